/*
 * Turns type codes and plain values into operation objects. CreateGate picks the concrete gate
 * class with a switch. The other creators pass their arguments straight to one constructor, so
 * each one's checks are the constructor's own. Only the double instantiation is built here.
 */
#include "circuits/factory.h"

#include "circuits/delay.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"

namespace Circuits {

template <typename Time>
typename CircuitFactory<Time>::OperationPtr CircuitFactory<Time>::CreateGate(QuantumGateType type, Types::qubit_t q0,
                                                                             Types::qubit_t q1, Types::qubit_t q2,
                                                                             double p0, double p1, double p2,
                                                                             double p3) {
  // Each case forwards only the qubits and parameters its gate takes. For example, CreateGate(CRx,
  // 0, 1, 2, 0.5) builds CRxGate(0, 1, 0.5), and q2 is dropped.
  switch (type) {
    case QuantumGateType::P:
      return std::make_shared<PhaseGate<Time>>(q0, p0);
    case QuantumGateType::X:
      return std::make_shared<XGate<Time>>(q0);
    case QuantumGateType::Y:
      return std::make_shared<YGate<Time>>(q0);
    case QuantumGateType::Z:
      return std::make_shared<ZGate<Time>>(q0);
    case QuantumGateType::H:
      return std::make_shared<HadamardGate<Time>>(q0);
    case QuantumGateType::S:
      return std::make_shared<SGate<Time>>(q0);
    case QuantumGateType::Sdg:
      return std::make_shared<SdgGate<Time>>(q0);
    case QuantumGateType::T:
      return std::make_shared<TGate<Time>>(q0);
    case QuantumGateType::Tdg:
      return std::make_shared<TdgGate<Time>>(q0);
    case QuantumGateType::Sx:
      return std::make_shared<SxGate<Time>>(q0);
    case QuantumGateType::SxDag:
      return std::make_shared<SxDagGate<Time>>(q0);
    case QuantumGateType::K:
      return std::make_shared<KGate<Time>>(q0);
    case QuantumGateType::Rx:
      return std::make_shared<RxGate<Time>>(q0, p0);
    case QuantumGateType::Ry:
      return std::make_shared<RyGate<Time>>(q0, p0);
    case QuantumGateType::Rz:
      return std::make_shared<RzGate<Time>>(q0, p0);
    case QuantumGateType::U:
      // U and CU are the only kinds here that take all four parameters, p0 to p3.
      return std::make_shared<UGate<Time>>(q0, p0, p1, p2, p3);
    case QuantumGateType::Swap:
      return std::make_shared<SwapGate<Time>>(q0, q1);
    case QuantumGateType::CX:
      return std::make_shared<CXGate<Time>>(q0, q1);
    case QuantumGateType::CY:
      return std::make_shared<CYGate<Time>>(q0, q1);
    case QuantumGateType::CZ:
      return std::make_shared<CZGate<Time>>(q0, q1);
    case QuantumGateType::CP:
      return std::make_shared<CPGate<Time>>(q0, q1, p0);
    case QuantumGateType::CRx:
      return std::make_shared<CRxGate<Time>>(q0, q1, p0);
    case QuantumGateType::CRy:
      return std::make_shared<CRyGate<Time>>(q0, q1, p0);
    case QuantumGateType::CRz:
      return std::make_shared<CRzGate<Time>>(q0, q1, p0);
    case QuantumGateType::CH:
      return std::make_shared<CHGate<Time>>(q0, q1);
    case QuantumGateType::CSx:
      return std::make_shared<CSxGate<Time>>(q0, q1);
    case QuantumGateType::CSxDag:
      return std::make_shared<CSxDagGate<Time>>(q0, q1);
    case QuantumGateType::CU:
      return std::make_shared<CUGate<Time>>(q0, q1, p0, p1, p2, p3);
    case QuantumGateType::CSwap:
      // CSwap and CCX are the only kinds here that use q2.
      return std::make_shared<CSwapGate<Time>>(q0, q1, q2);
    case QuantumGateType::CCX:
      return std::make_shared<CCXGate<Time>>(q0, q1, q2);
    // Any code not listed above, including NoGate, ends here with an empty pointer instead of an
    // exception.
    default:
      return nullptr;
  }
}

template <typename Time>
typename CircuitFactory<Time>::OperationPtr CircuitFactory<Time>::CreateConditionalGate(
    const OperationPtr& gate, const std::shared_ptr<ICondition>& condition) {
  // No delay is passed, so the wrapper gets the constructor's default of 0. The gate pointer is
  // stored without any check of its type.
  return std::make_shared<ConditionalGate<Time>>(gate, condition);
}

template <typename Time>
typename CircuitFactory<Time>::OperationPtr CircuitFactory<Time>::CreateConditionalMeasurement(
    const OperationPtr& measurement, const std::shared_ptr<ICondition>& condition) {
  return std::make_shared<ConditionalMeasurement<Time>>(measurement, condition);
}

template <typename Time>
typename CircuitFactory<Time>::OperationPtr CircuitFactory<Time>::CreateDelay(Types::qubit_t qubit, Time duration) {
  // A bad duration throws from the Delay constructor, and this call lets that exception pass on to
  // the caller.
  return std::make_shared<Delay<Time>>(qubit, duration);
}

template <typename Time>
std::shared_ptr<ICondition> CircuitFactory<Time>::CreateEqualCondition(const std::vector<size_t>& bits,
                                                                       const std::vector<bool>& values) {
  return std::make_shared<EqualCondition>(bits, values);
}

template <typename Time>
typename CircuitFactory<Time>::OperationPtr CircuitFactory<Time>::CreateReset(const std::vector<Types::qubit_t>& qubits,
                                                                              const std::vector<bool>& one_flags) {
  // The reset is built with delay 0, and one_flags is passed on as given, including when it is
  // empty.
  return std::make_shared<Reset<Time>>(qubits, Time(0), one_flags);
}

// Only CircuitFactory<double> is instantiated, because the member definitions live in this source
// file.
template class CircuitFactory<double>;

}  // namespace Circuits
