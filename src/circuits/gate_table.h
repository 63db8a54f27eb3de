#pragma once

#include <Eigen/Dense>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Circuits {

/// Gate kinds. Codes 0-15 are one-qubit gates, 16-27 two-qubit gates and
/// 28-29 three-qubit gates (callers derive the arity from the code this way);
/// `NoGate` (30) names no gate.
enum class QuantumGateType : int32_t {
  P = 0,
  X = 1,
  Y = 2,
  Z = 3,
  H = 4,
  S = 5,
  Sdg = 6,
  T = 7,
  Tdg = 8,
  Sx = 9,
  SxDag = 10,
  K = 11,
  Rx = 12,
  Ry = 13,
  Rz = 14,
  U = 15,
  Swap = 16,
  CX = 17,
  CY = 18,
  CZ = 19,
  CP = 20,
  CRx = 21,
  CRy = 22,
  CRz = 23,
  CH = 24,
  CSx = 25,
  CSxDag = 26,
  CU = 27,
  CSwap = 28,
  CCX = 29,
  NoGate = 30,
};

inline constexpr size_t kNumGateTypes = 30;

/// How a gate kind answers `IsClifford`.
enum class CliffordRule : uint8_t {
  Never,
  Always,
  /// Clifford only when the one angle lies within 1e-10 of pi/2 (a phase
  /// gate that is an S gate); a NaN angle is not Clifford.
  PhaseNearHalfPi,
};

/// Builds the gate's matrix from its parameters (in `GetParams` order), in
/// the local qubit order of the gate-matrix classes: the first qubit handed
/// to the gate is the least significant local bit and controls sit on the
/// most significant ones.
using GateMatrixBuilder = Eigen::MatrixXcd (*)(const std::vector<double>& params);

/// One builder per gate kind, backed by the Vrel::Gates classes. Builders of
/// fixed gates keep one process-wide matrix object (created on first use,
/// safely against concurrent first calls) and return a fresh copy; builders
/// of parameterised gates read exactly as many parameters as the table lists
/// and must be given at least that many.
namespace GateMatrices {
Eigen::MatrixXcd P(const std::vector<double>& params);
Eigen::MatrixXcd X(const std::vector<double>& params);
Eigen::MatrixXcd Y(const std::vector<double>& params);
Eigen::MatrixXcd Z(const std::vector<double>& params);
Eigen::MatrixXcd H(const std::vector<double>& params);
Eigen::MatrixXcd S(const std::vector<double>& params);
Eigen::MatrixXcd Sdg(const std::vector<double>& params);
Eigen::MatrixXcd T(const std::vector<double>& params);
Eigen::MatrixXcd Tdg(const std::vector<double>& params);
Eigen::MatrixXcd Sx(const std::vector<double>& params);
Eigen::MatrixXcd SxDag(const std::vector<double>& params);
Eigen::MatrixXcd K(const std::vector<double>& params);
Eigen::MatrixXcd Rx(const std::vector<double>& params);
Eigen::MatrixXcd Ry(const std::vector<double>& params);
Eigen::MatrixXcd Rz(const std::vector<double>& params);
Eigen::MatrixXcd U(const std::vector<double>& params);
Eigen::MatrixXcd Swap(const std::vector<double>& params);
Eigen::MatrixXcd CX(const std::vector<double>& params);
Eigen::MatrixXcd CY(const std::vector<double>& params);
Eigen::MatrixXcd CZ(const std::vector<double>& params);
Eigen::MatrixXcd CP(const std::vector<double>& params);
Eigen::MatrixXcd CRx(const std::vector<double>& params);
Eigen::MatrixXcd CRy(const std::vector<double>& params);
Eigen::MatrixXcd CRz(const std::vector<double>& params);
Eigen::MatrixXcd CH(const std::vector<double>& params);
Eigen::MatrixXcd CSx(const std::vector<double>& params);
Eigen::MatrixXcd CSxDag(const std::vector<double>& params);
Eigen::MatrixXcd CU(const std::vector<double>& params);
Eigen::MatrixXcd CSwap(const std::vector<double>& params);
Eigen::MatrixXcd CCX(const std::vector<double>& params);
}  // namespace GateMatrices

/// Everything the system fixes about one gate kind. Engines, the circuit
/// gates and the tests read this table instead of keeping their own lists.
struct GateInfo {
  QuantumGateType type;
  /// The kind's short name, as the enumeration spells it.
  const char* name;
  /// Qubits, in position order; for controlled gates the controls come first.
  size_t num_qubits;
  /// Parameters, in `GetParams` order: one angle, or theta, phi, lambda, gamma.
  size_t num_params;
  CliffordRule clifford;
  /// Whether the gate can turn a basis state into a superposition.
  bool branching;
  GateMatrixBuilder matrix;
};

// clang-format off
inline constexpr std::array<GateInfo, kNumGateTypes> kGateTable{{
    {QuantumGateType::P,      "P",      1, 1, CliffordRule::PhaseNearHalfPi, false, &GateMatrices::P},
    {QuantumGateType::X,      "X",      1, 0, CliffordRule::Always, false, &GateMatrices::X},
    {QuantumGateType::Y,      "Y",      1, 0, CliffordRule::Always, false, &GateMatrices::Y},
    {QuantumGateType::Z,      "Z",      1, 0, CliffordRule::Always, false, &GateMatrices::Z},
    {QuantumGateType::H,      "H",      1, 0, CliffordRule::Always, true,  &GateMatrices::H},
    {QuantumGateType::S,      "S",      1, 0, CliffordRule::Always, false, &GateMatrices::S},
    {QuantumGateType::Sdg,    "Sdg",    1, 0, CliffordRule::Always, false, &GateMatrices::Sdg},
    {QuantumGateType::T,      "T",      1, 0, CliffordRule::Never,  false, &GateMatrices::T},
    {QuantumGateType::Tdg,    "Tdg",    1, 0, CliffordRule::Never,  false, &GateMatrices::Tdg},
    {QuantumGateType::Sx,     "Sx",     1, 0, CliffordRule::Always, true,  &GateMatrices::Sx},
    {QuantumGateType::SxDag,  "SxDag",  1, 0, CliffordRule::Always, true,  &GateMatrices::SxDag},
    {QuantumGateType::K,      "K",      1, 0, CliffordRule::Always, true,  &GateMatrices::K},
    {QuantumGateType::Rx,     "Rx",     1, 1, CliffordRule::Never,  true,  &GateMatrices::Rx},
    {QuantumGateType::Ry,     "Ry",     1, 1, CliffordRule::Never,  true,  &GateMatrices::Ry},
    {QuantumGateType::Rz,     "Rz",     1, 1, CliffordRule::Never,  false, &GateMatrices::Rz},
    {QuantumGateType::U,      "U",      1, 4, CliffordRule::Never,  true,  &GateMatrices::U},
    {QuantumGateType::Swap,   "Swap",   2, 0, CliffordRule::Always, false, &GateMatrices::Swap},
    {QuantumGateType::CX,     "CX",     2, 0, CliffordRule::Always, false, &GateMatrices::CX},
    {QuantumGateType::CY,     "CY",     2, 0, CliffordRule::Always, false, &GateMatrices::CY},
    {QuantumGateType::CZ,     "CZ",     2, 0, CliffordRule::Always, false, &GateMatrices::CZ},
    {QuantumGateType::CP,     "CP",     2, 1, CliffordRule::Never,  false, &GateMatrices::CP},
    {QuantumGateType::CRx,    "CRx",    2, 1, CliffordRule::Never,  true,  &GateMatrices::CRx},
    {QuantumGateType::CRy,    "CRy",    2, 1, CliffordRule::Never,  true,  &GateMatrices::CRy},
    {QuantumGateType::CRz,    "CRz",    2, 1, CliffordRule::Never,  false, &GateMatrices::CRz},
    {QuantumGateType::CH,     "CH",     2, 0, CliffordRule::Never,  true,  &GateMatrices::CH},
    {QuantumGateType::CSx,    "CSx",    2, 0, CliffordRule::Never,  true,  &GateMatrices::CSx},
    {QuantumGateType::CSxDag, "CSxDag", 2, 0, CliffordRule::Never,  true,  &GateMatrices::CSxDag},
    {QuantumGateType::CU,     "CU",     2, 4, CliffordRule::Never,  true,  &GateMatrices::CU},
    {QuantumGateType::CSwap,  "CSwap",  3, 0, CliffordRule::Never,  false, &GateMatrices::CSwap},
    {QuantumGateType::CCX,    "CCX",    3, 0, CliffordRule::Never,  false, &GateMatrices::CCX},
}};
// clang-format on

/// True for the codes 0 to 29.
constexpr bool IsGateTypeCode(int64_t code) noexcept { return code >= 0 && code < static_cast<int64_t>(kNumGateTypes); }

/// The table row of a gate kind. Throws std::invalid_argument "Unknown gate
/// type code" for `NoGate` and any code outside 0 to 29.
const GateInfo& GetGateInfo(QuantumGateType type);

/// The Clifford answer of a gate kind for the given parameters (only the phase
/// gate depends on them). Throws as `GetGateInfo`, and std::invalid_argument
/// "Wrong number of gate parameters" when `params` does not have the kind's
/// parameter count.
bool IsCliffordGate(QuantumGateType type, const std::vector<double>& params);

/// The gate's matrix for the given parameters; the same checks and messages
/// as `IsCliffordGate`.
Eigen::MatrixXcd GetGateMatrix(QuantumGateType type, const std::vector<double>& params);

}  // namespace Circuits
