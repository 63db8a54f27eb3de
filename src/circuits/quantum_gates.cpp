#include "circuits/quantum_gates.h"

#include <array>
#include <stdexcept>

#include "simulators/simulator.h"

namespace Circuits {

namespace {

// The one place where a gate kind meets the simulator operation that applies
// it; qubits in position order, parameters in GetParams order.
void ApplyGateKind(Simulators::ISimulator& sim, QuantumGateType type, const Types::qubit_t* q, const double* p) {
  switch (type) {
    case QuantumGateType::P:
      sim.ApplyP(q[0], p[0]);
      break;
    case QuantumGateType::X:
      sim.ApplyX(q[0]);
      break;
    case QuantumGateType::Y:
      sim.ApplyY(q[0]);
      break;
    case QuantumGateType::Z:
      sim.ApplyZ(q[0]);
      break;
    case QuantumGateType::H:
      sim.ApplyH(q[0]);
      break;
    case QuantumGateType::S:
      sim.ApplyS(q[0]);
      break;
    case QuantumGateType::Sdg:
      sim.ApplySDG(q[0]);
      break;
    case QuantumGateType::T:
      sim.ApplyT(q[0]);
      break;
    case QuantumGateType::Tdg:
      sim.ApplyTDG(q[0]);
      break;
    case QuantumGateType::Sx:
      sim.ApplySx(q[0]);
      break;
    case QuantumGateType::SxDag:
      sim.ApplySxDAG(q[0]);
      break;
    case QuantumGateType::K:
      sim.ApplyK(q[0]);
      break;
    case QuantumGateType::Rx:
      sim.ApplyRx(q[0], p[0]);
      break;
    case QuantumGateType::Ry:
      sim.ApplyRy(q[0], p[0]);
      break;
    case QuantumGateType::Rz:
      sim.ApplyRz(q[0], p[0]);
      break;
    case QuantumGateType::U:
      sim.ApplyU(q[0], p[0], p[1], p[2], p[3]);
      break;
    case QuantumGateType::Swap:
      sim.ApplySwap(q[0], q[1]);
      break;
    case QuantumGateType::CX:
      sim.ApplyCX(q[0], q[1]);
      break;
    case QuantumGateType::CY:
      sim.ApplyCY(q[0], q[1]);
      break;
    case QuantumGateType::CZ:
      sim.ApplyCZ(q[0], q[1]);
      break;
    case QuantumGateType::CP:
      sim.ApplyCP(q[0], q[1], p[0]);
      break;
    case QuantumGateType::CRx:
      sim.ApplyCRx(q[0], q[1], p[0]);
      break;
    case QuantumGateType::CRy:
      sim.ApplyCRy(q[0], q[1], p[0]);
      break;
    case QuantumGateType::CRz:
      sim.ApplyCRz(q[0], q[1], p[0]);
      break;
    case QuantumGateType::CH:
      sim.ApplyCH(q[0], q[1]);
      break;
    case QuantumGateType::CSx:
      sim.ApplyCSx(q[0], q[1]);
      break;
    case QuantumGateType::CSxDag:
      sim.ApplyCSxDAG(q[0], q[1]);
      break;
    case QuantumGateType::CU:
      sim.ApplyCU(q[0], q[1], p[0], p[1], p[2], p[3]);
      break;
    case QuantumGateType::CSwap:
      sim.ApplyCSwap(q[0], q[1], q[2]);
      break;
    case QuantumGateType::CCX:
      sim.ApplyCCX(q[0], q[1], q[2]);
      break;
    case QuantumGateType::NoGate:
      break;
  }
}

}  // namespace

template <typename Time>
void IQuantumGate<Time>::Execute(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& /*state*/) {
  if (!simulator) return;
  const QuantumGateType type = GetGateType();
  const GateInfo& info = GetGateInfo(type);
  // A gate always carries the table's counts; the check keeps a faulty
  // subclass from reading past its lists.
  if (GetNumQubits() != info.numQubits) throw std::logic_error("Gate qubit or parameter count does not match its kind");
  // Qubits on the stack and parameters only for gates that have them: this
  // runs once per gate of every circuit, so it must not allocate.
  std::array<Types::qubit_t, 3> qubits{};
  for (size_t i = 0; i < info.numQubits; ++i) qubits[i] = GetQubit(static_cast<int>(i));
  if (info.numParams == 0) {
    ApplyGateKind(*simulator, type, qubits.data(), nullptr);
    return;
  }
  const std::vector<double> params = GetParams();
  if (params.size() != info.numParams) throw std::logic_error("Gate qubit or parameter count does not match its kind");
  ApplyGateKind(*simulator, type, qubits.data(), params.data());
}

template <typename Time>
bool IQuantumGate<Time>::IsClifford() const {
  return IsCliffordGate(GetGateType(), GetParams());
}

template <typename Time>
bool IQuantumGate<Time>::IsBranching() const {
  return GetGateInfo(GetGateType()).branching;
}

template <typename Time>
Eigen::MatrixXcd IQuantumGate<Time>::GetMatrix() const {
  return GetGateMatrix(GetGateType(), GetParams());
}

// Remap looks every position up with the source's qubits, so a map that
// exchanges two indices exchanges them.
template <typename Time>
typename IOperation<Time>::OperationPtr SingleQubitGate<Time>::Remap(const QubitsMap& qubitsMap, const BitsMap&) const {
  auto copy = std::static_pointer_cast<IQuantumGate<Time>>(this->Clone());
  if (auto it = qubitsMap.find(qubit_); it != qubitsMap.end()) copy->SetQubit(it->second, 0);
  return copy;
}

template <typename Time>
typename IOperation<Time>::OperationPtr TwoQubitsGate<Time>::Remap(const QubitsMap& qubitsMap, const BitsMap&) const {
  auto copy = std::static_pointer_cast<IQuantumGate<Time>>(this->Clone());
  for (int position = 0; position < 2; ++position) {
    if (auto it = qubitsMap.find(GetQubit(position)); it != qubitsMap.end()) copy->SetQubit(it->second, position);
  }
  return copy;
}

template <typename Time>
void TwoQubitsGate<Time>::SetQubit(Types::qubit_t qubit, int position) {
  if (position == 0)
    qubit0_ = qubit;
  else if (position == 1)
    qubit1_ = qubit;
}

template <typename Time>
Types::qubit_t TwoQubitsGate<Time>::GetQubit(int position) const {
  if (position == 0) return qubit0_;
  if (position == 1) return qubit1_;
  return kInvalidGatePosition;
}

template <typename Time>
typename IOperation<Time>::OperationPtr ThreeQubitsGate<Time>::Remap(const QubitsMap& qubitsMap, const BitsMap&) const {
  auto copy = std::static_pointer_cast<IQuantumGate<Time>>(this->Clone());
  for (int position = 0; position < 3; ++position) {
    if (auto it = qubitsMap.find(GetQubit(position)); it != qubitsMap.end()) copy->SetQubit(it->second, position);
  }
  return copy;
}

template <typename Time>
void ThreeQubitsGate<Time>::SetQubit(Types::qubit_t qubit, int position) {
  if (position == 0)
    qubit0_ = qubit;
  else if (position == 1)
    qubit1_ = qubit;
  else if (position == 2)
    qubit2_ = qubit;
}

template <typename Time>
Types::qubit_t ThreeQubitsGate<Time>::GetQubit(int position) const {
  if (position == 0) return qubit0_;
  if (position == 1) return qubit1_;
  if (position == 2) return qubit2_;
  return kInvalidGatePosition;
}

template <typename Time>
XGate<Time>::XGate(Types::qubit_t qubit, Time delay) : SingleQubitGate<Time>(qubit, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr XGate<Time>::Clone() const {
  return std::make_shared<XGate<Time>>(this->GetQubit(0), this->GetDelay());
}

template <typename Time>
YGate<Time>::YGate(Types::qubit_t qubit, Time delay) : SingleQubitGate<Time>(qubit, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr YGate<Time>::Clone() const {
  return std::make_shared<YGate<Time>>(this->GetQubit(0), this->GetDelay());
}

template <typename Time>
ZGate<Time>::ZGate(Types::qubit_t qubit, Time delay) : SingleQubitGate<Time>(qubit, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr ZGate<Time>::Clone() const {
  return std::make_shared<ZGate<Time>>(this->GetQubit(0), this->GetDelay());
}

template <typename Time>
HadamardGate<Time>::HadamardGate(Types::qubit_t qubit, Time delay) : SingleQubitGate<Time>(qubit, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr HadamardGate<Time>::Clone() const {
  return std::make_shared<HadamardGate<Time>>(this->GetQubit(0), this->GetDelay());
}

template <typename Time>
KGate<Time>::KGate(Types::qubit_t qubit, Time delay) : SingleQubitGate<Time>(qubit, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr KGate<Time>::Clone() const {
  return std::make_shared<KGate<Time>>(this->GetQubit(0), this->GetDelay());
}

template <typename Time>
SGate<Time>::SGate(Types::qubit_t qubit, Time delay) : SingleQubitGate<Time>(qubit, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr SGate<Time>::Clone() const {
  return std::make_shared<SGate<Time>>(this->GetQubit(0), this->GetDelay());
}

template <typename Time>
SdgGate<Time>::SdgGate(Types::qubit_t qubit, Time delay) : SingleQubitGate<Time>(qubit, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr SdgGate<Time>::Clone() const {
  return std::make_shared<SdgGate<Time>>(this->GetQubit(0), this->GetDelay());
}

template <typename Time>
TGate<Time>::TGate(Types::qubit_t qubit, Time delay) : SingleQubitGate<Time>(qubit, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr TGate<Time>::Clone() const {
  return std::make_shared<TGate<Time>>(this->GetQubit(0), this->GetDelay());
}

template <typename Time>
TdgGate<Time>::TdgGate(Types::qubit_t qubit, Time delay) : SingleQubitGate<Time>(qubit, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr TdgGate<Time>::Clone() const {
  return std::make_shared<TdgGate<Time>>(this->GetQubit(0), this->GetDelay());
}

template <typename Time>
SxGate<Time>::SxGate(Types::qubit_t qubit, Time delay) : SingleQubitGate<Time>(qubit, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr SxGate<Time>::Clone() const {
  return std::make_shared<SxGate<Time>>(this->GetQubit(0), this->GetDelay());
}

template <typename Time>
SxDagGate<Time>::SxDagGate(Types::qubit_t qubit, Time delay) : SingleQubitGate<Time>(qubit, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr SxDagGate<Time>::Clone() const {
  return std::make_shared<SxDagGate<Time>>(this->GetQubit(0), this->GetDelay());
}

template <typename Time>
PhaseGate<Time>::PhaseGate(Types::qubit_t qubit, double angle, Time delay)
    : SingleQubitGate<Time>(qubit, delay), angle_(angle) {}

template <typename Time>
typename IOperation<Time>::OperationPtr PhaseGate<Time>::Clone() const {
  return std::make_shared<PhaseGate<Time>>(this->GetQubit(0), angle_, this->GetDelay());
}

template <typename Time>
UGate<Time>::UGate(Types::qubit_t qubit, double theta, double phi, double lambda, double gamma, Time delay)
    : SingleQubitGate<Time>(qubit, delay), theta_(theta), phi_(phi), lambda_(lambda), gamma_(gamma) {}

template <typename Time>
typename IOperation<Time>::OperationPtr UGate<Time>::Clone() const {
  return std::make_shared<UGate<Time>>(this->GetQubit(0), theta_, phi_, lambda_, gamma_, this->GetDelay());
}

template <typename Time>
RxGate<Time>::RxGate(Types::qubit_t qubit, double angle, Time delay) : RotationGate<Time>(qubit, angle, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr RxGate<Time>::Clone() const {
  return std::make_shared<RxGate<Time>>(this->GetQubit(0), this->GetAngle(), this->GetDelay());
}

template <typename Time>
RyGate<Time>::RyGate(Types::qubit_t qubit, double angle, Time delay) : RotationGate<Time>(qubit, angle, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr RyGate<Time>::Clone() const {
  return std::make_shared<RyGate<Time>>(this->GetQubit(0), this->GetAngle(), this->GetDelay());
}

template <typename Time>
RzGate<Time>::RzGate(Types::qubit_t qubit, double angle, Time delay) : RotationGate<Time>(qubit, angle, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr RzGate<Time>::Clone() const {
  return std::make_shared<RzGate<Time>>(this->GetQubit(0), this->GetAngle(), this->GetDelay());
}

template <typename Time>
CXGate<Time>::CXGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay)
    : TwoQubitsGate<Time>(qubit0, qubit1, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CXGate<Time>::Clone() const {
  return std::make_shared<CXGate<Time>>(this->GetQubit(0), this->GetQubit(1), this->GetDelay());
}

template <typename Time>
CYGate<Time>::CYGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay)
    : TwoQubitsGate<Time>(qubit0, qubit1, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CYGate<Time>::Clone() const {
  return std::make_shared<CYGate<Time>>(this->GetQubit(0), this->GetQubit(1), this->GetDelay());
}

template <typename Time>
CZGate<Time>::CZGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay)
    : TwoQubitsGate<Time>(qubit0, qubit1, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CZGate<Time>::Clone() const {
  return std::make_shared<CZGate<Time>>(this->GetQubit(0), this->GetQubit(1), this->GetDelay());
}

template <typename Time>
CHGate<Time>::CHGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay)
    : TwoQubitsGate<Time>(qubit0, qubit1, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CHGate<Time>::Clone() const {
  return std::make_shared<CHGate<Time>>(this->GetQubit(0), this->GetQubit(1), this->GetDelay());
}

template <typename Time>
CSxGate<Time>::CSxGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay)
    : TwoQubitsGate<Time>(qubit0, qubit1, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CSxGate<Time>::Clone() const {
  return std::make_shared<CSxGate<Time>>(this->GetQubit(0), this->GetQubit(1), this->GetDelay());
}

template <typename Time>
CSxDagGate<Time>::CSxDagGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay)
    : TwoQubitsGate<Time>(qubit0, qubit1, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CSxDagGate<Time>::Clone() const {
  return std::make_shared<CSxDagGate<Time>>(this->GetQubit(0), this->GetQubit(1), this->GetDelay());
}

template <typename Time>
SwapGate<Time>::SwapGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Time delay)
    : TwoQubitsGate<Time>(qubit0, qubit1, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr SwapGate<Time>::Clone() const {
  return std::make_shared<SwapGate<Time>>(this->GetQubit(0), this->GetQubit(1), this->GetDelay());
}

template <typename Time>
CPGate<Time>::CPGate(Types::qubit_t control, Types::qubit_t target, double angle, Time delay)
    : TwoQubitsGate<Time>(control, target, delay), angle_(angle) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CPGate<Time>::Clone() const {
  return std::make_shared<CPGate<Time>>(this->GetQubit(0), this->GetQubit(1), angle_, this->GetDelay());
}

template <typename Time>
CUGate<Time>::CUGate(Types::qubit_t control, Types::qubit_t target, double theta, double phi, double lambda,
                     double gamma, Time delay)
    : TwoQubitsGate<Time>(control, target, delay), theta_(theta), phi_(phi), lambda_(lambda), gamma_(gamma) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CUGate<Time>::Clone() const {
  return std::make_shared<CUGate<Time>>(this->GetQubit(0), this->GetQubit(1), theta_, phi_, lambda_, gamma_,
                                        this->GetDelay());
}

template <typename Time>
CRxGate<Time>::CRxGate(Types::qubit_t control, Types::qubit_t target, double angle, Time delay)
    : ControlledRotationGate<Time>(control, target, angle, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CRxGate<Time>::Clone() const {
  return std::make_shared<CRxGate<Time>>(this->GetQubit(0), this->GetQubit(1), this->GetAngle(), this->GetDelay());
}

template <typename Time>
CRyGate<Time>::CRyGate(Types::qubit_t control, Types::qubit_t target, double angle, Time delay)
    : ControlledRotationGate<Time>(control, target, angle, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CRyGate<Time>::Clone() const {
  return std::make_shared<CRyGate<Time>>(this->GetQubit(0), this->GetQubit(1), this->GetAngle(), this->GetDelay());
}

template <typename Time>
CRzGate<Time>::CRzGate(Types::qubit_t control, Types::qubit_t target, double angle, Time delay)
    : ControlledRotationGate<Time>(control, target, angle, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CRzGate<Time>::Clone() const {
  return std::make_shared<CRzGate<Time>>(this->GetQubit(0), this->GetQubit(1), this->GetAngle(), this->GetDelay());
}

template <typename Time>
CCXGate<Time>::CCXGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Types::qubit_t qubit2, Time delay)
    : ThreeQubitsGate<Time>(qubit0, qubit1, qubit2, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CCXGate<Time>::Clone() const {
  return std::make_shared<CCXGate<Time>>(this->GetQubit(0), this->GetQubit(1), this->GetQubit(2), this->GetDelay());
}

template <typename Time>
CSwapGate<Time>::CSwapGate(Types::qubit_t qubit0, Types::qubit_t qubit1, Types::qubit_t qubit2, Time delay)
    : ThreeQubitsGate<Time>(qubit0, qubit1, qubit2, delay) {}

template <typename Time>
typename IOperation<Time>::OperationPtr CSwapGate<Time>::Clone() const {
  return std::make_shared<CSwapGate<Time>>(this->GetQubit(0), this->GetQubit(1), this->GetQubit(2), this->GetDelay());
}

template class IGateOperation<double>;
template class IQuantumGate<double>;
template class SingleQubitGate<double>;
template class TwoQubitsGate<double>;
template class ThreeQubitsGate<double>;
template class XGate<double>;
template class YGate<double>;
template class ZGate<double>;
template class HadamardGate<double>;
template class KGate<double>;
template class SGate<double>;
template class SdgGate<double>;
template class TGate<double>;
template class TdgGate<double>;
template class SxGate<double>;
template class SxDagGate<double>;
template class PhaseGate<double>;
template class UGate<double>;
template class RotationGate<double>;
template class RxGate<double>;
template class RyGate<double>;
template class RzGate<double>;
template class CXGate<double>;
template class CYGate<double>;
template class CZGate<double>;
template class CHGate<double>;
template class CSxGate<double>;
template class CSxDagGate<double>;
template class SwapGate<double>;
template class CPGate<double>;
template class CUGate<double>;
template class ControlledRotationGate<double>;
template class CRxGate<double>;
template class CRyGate<double>;
template class CRzGate<double>;
template class CCXGate<double>;
template class CSwapGate<double>;

}  // namespace Circuits
