#include "circuits/gate_table.h"

#include <cmath>
#include <complex>
#include <stdexcept>

namespace Circuits {

namespace {

constexpr double kHalfPi = 1.5707963267948966;

void CheckParams(const GateInfo& info, const std::vector<double>& params) {
  if (params.size() != info.num_params) throw std::invalid_argument("Wrong number of gate parameters");
}

}  // namespace

const GateInfo& GetGateInfo(QuantumGateType type) {
  const auto code = static_cast<int64_t>(type);
  if (!IsGateTypeCode(code)) throw std::invalid_argument("Unknown gate type code");
  return kGateTable[static_cast<size_t>(code)];
}

bool IsCliffordGate(QuantumGateType type, const std::vector<double>& params) {
  const GateInfo& info = GetGateInfo(type);
  CheckParams(info, params);
  switch (info.clifford) {
    case CliffordRule::Always:
      return true;
    case CliffordRule::Never:
      return false;
    case CliffordRule::PhaseNearHalfPi:
      // Written as "within" rather than "not farther than" so that a NaN
      // angle, for which every comparison fails, is not Clifford.
      return std::abs(params[0] - kHalfPi) <= 1e-10;
  }
  return false;
}

Eigen::MatrixXcd GetGateMatrix(QuantumGateType type, const std::vector<double>& params) {
  const GateInfo& info = GetGateInfo(type);
  CheckParams(info, params);
  return info.matrix(params);
}

}  // namespace Circuits
