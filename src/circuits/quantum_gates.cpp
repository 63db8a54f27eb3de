/*
 * Connects gate objects to the simulator. ApplyGateKind switches on the gate kind and calls the
 * matching simulator operation, and both the gate classes and plain gate records go through it.
 * IQuantumGate answers Execute, IsClifford, IsBranching and GetMatrix from the gate table through
 * its kind, so subclasses supply only the kind, the qubits and the parameters. The Remap methods
 * clone the gate and write the mapped qubits into the copy. The two- and three-qubit SetQubit
 * methods note an operation edit on each call.
 */
#include "circuits/quantum_gates.h"

#include <array>
#include <stdexcept>

#include "circuits/gate_sequence.h"
#include "simulators/simulator.h"

namespace Circuits {

namespace {

// The one place where a gate kind meets the simulator operation that applies
// it; qubits in position order, parameters in GetParams order.
void ApplyGateKind(Simulators::ISimulator& sim, QuantumGateType type, const Types::qubit_t* q, const double* p) {
  // q must hold the kind's qubit count and p its parameter count. p is read only by kinds with
  // parameters, which lets callers pass null for the rest; NoGate applies nothing.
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
      // The parameters pass in the table order theta, phi, lambda, gamma.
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
      // The control is q[0], since the table puts controls first.
      sim.ApplyCU(q[0], q[1], p[0], p[1], p[2], p[3]);
      break;
    case QuantumGateType::CSwap:
      sim.ApplyCSwap(q[0], q[1], q[2]);
      break;
    case QuantumGateType::CCX:
      // q[0] and q[1] are the controls and q[2] is the target.
      sim.ApplyCCX(q[0], q[1], q[2]);
      break;
    case QuantumGateType::NoGate:
      break;
  }
}

}  // namespace

void ApplyGateRecord(Simulators::ISimulator& simulator, const GateRecord& record) {
  // The record's buffers go straight through, and nothing here compares their sizes with the
  // table, so the record must hold the kind's counts.
  ApplyGateKind(simulator, record.type, record.qubits.data(), record.params.data());
}

template <typename Time>
void IQuantumGate<Time>::Execute(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& /*state*/) {
  if (!simulator) return;
  const QuantumGateType type = GetGateType();
  // Throws for NoGate or an unknown code before any qubit is read.
  const GateInfo& info = GetGateInfo(type);
  // A gate always carries the table's counts; the check keeps a faulty
  // subclass from reading past its lists.
  if (GetNumQubits() != info.num_qubits)
    throw std::logic_error("Gate qubit or parameter count does not match its kind");
  // Qubits on the stack and parameters only for gates that have them: this
  // runs once per gate of every circuit, so it must not allocate.
  std::array<Types::qubit_t, 3> qubits{};
  // Three qubits is the table's largest count, so the fixed array always has room.
  for (size_t i = 0; i < info.num_qubits; ++i) qubits[i] = GetQubit(static_cast<int>(i));
  if (info.num_params == 0) {
    // Fixed gates pass null parameters, which ApplyGateKind never reads for them.
    ApplyGateKind(*simulator, type, qubits.data(), nullptr);
    return;
  }
  // Only parameterised gates pay for the vector that GetParams returns.
  const std::vector<double> params = GetParams();
  if (params.size() != info.num_params) throw std::logic_error("Gate qubit or parameter count does not match its kind");
  ApplyGateKind(*simulator, type, qubits.data(), params.data());
}

template <typename Time>
bool IQuantumGate<Time>::IsClifford() const {
  // IsCliffordGate throws when GetParams lacks the kind's count. For P it answers true only for an
  // angle within 1e-10 of pi/2.
  return IsCliffordGate(GetGateType(), GetParams());
}

template <typename Time>
bool IQuantumGate<Time>::IsBranching() const {
  return GetGateInfo(GetGateType()).branching;
}

template <typename Time>
Eigen::MatrixXcd IQuantumGate<Time>::GetMatrix() const {
  // Each call builds a fresh matrix through the table's builder.
  return GetGateMatrix(GetGateType(), GetParams());
}

// Remap looks every position up with the source's qubits, so a map that
// exchanges two indices exchanges them.
template <typename Time>
typename IOperation<Time>::OperationPtr SingleQubitGate<Time>::Remap(const QubitsMap& qubits_map,
                                                                     const BitsMap&) const {
  // The source stays untouched: only a qubit found in the map is written into the clone.
  auto copy = std::static_pointer_cast<IQuantumGate<Time>>(this->Clone());
  if (auto it = qubits_map.find(qubit_); it != qubits_map.end()) copy->SetQubit(it->second, 0);
  return copy;
}

template <typename Time>
typename IOperation<Time>::OperationPtr TwoQubitsGate<Time>::Remap(const QubitsMap& qubits_map, const BitsMap&) const {
  auto copy = std::static_pointer_cast<IQuantumGate<Time>>(this->Clone());
  for (int position = 0; position < 2; ++position) {
    // Example: qubits (0, 1) with the map {0→1, 1→0} give (1, 0), because each lookup reads the
    // source and not the partly updated copy.
    if (auto it = qubits_map.find(GetQubit(position)); it != qubits_map.end()) copy->SetQubit(it->second, position);
  }
  return copy;
}

template <typename Time>
void TwoQubitsGate<Time>::SetQubit(Types::qubit_t qubit, int position) {
  if (position == 0)
    qubit0_ = qubit;
  else if (position == 1)
    qubit1_ = qubit;
  // An edit is noted even for a position outside 0 and 1, which changes no field.
  NoteOperationEdit();
}

template <typename Time>
Types::qubit_t TwoQubitsGate<Time>::GetQubit(int position) const {
  if (position == 0) return qubit0_;
  if (position == 1) return qubit1_;
  // Any other position answers kInvalidGatePosition rather than throwing.
  return kInvalidGatePosition;
}

template <typename Time>
typename IOperation<Time>::OperationPtr ThreeQubitsGate<Time>::Remap(const QubitsMap& qubits_map,
                                                                     const BitsMap&) const {
  auto copy = std::static_pointer_cast<IQuantumGate<Time>>(this->Clone());
  for (int position = 0; position < 3; ++position) {
    // Uses the same per-position lookup on the source as the two-qubit case.
    if (auto it = qubits_map.find(GetQubit(position)); it != qubits_map.end()) copy->SetQubit(it->second, position);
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
  // As in the two-qubit case, an edit is noted on every call, including positions outside 0 to 2.
  NoteOperationEdit();
}

template <typename Time>
Types::qubit_t ThreeQubitsGate<Time>::GetQubit(int position) const {
  if (position == 0) return qubit0_;
  if (position == 1) return qubit1_;
  if (position == 2) return qubit2_;
  return kInvalidGatePosition;
}

// Only Time = double gets these member definitions; another time type would find none at link
// time.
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
