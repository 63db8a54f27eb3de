/*
 * Binds a validated channel record to target qubits and passes both to the simulator on Execute.
 * The constructor checks the target count against the record's num_qubits. Clone and Remap go back
 * through the constructor, so every copy is checked again.
 */
#include "circuits/quantum_channel_operation.h"

#include <stdexcept>

#include "simulators/simulator.h"

namespace Circuits {

template <typename Time>
QuantumChannelOperation<Time>::QuantumChannelOperation(const std::vector<Types::qubit_t>& qubits,
                                                       const QuantumChannel& channel, Time delay)
    : IOperation<Time>(delay), qubits_(qubits), channel_(channel) {
  // The record's count comes from the operator size, so 4x4 operators need exactly two targets. A
  // valid record has at least one qubit, so an empty target list already fails here.
  if (qubits_.size() != channel_.num_qubits)
    throw std::invalid_argument("The number of channel targets does not match its Kraus operators");
  if (qubits_.empty() || qubits_.size() > 2)
    throw std::invalid_argument("Tavrin circuit channels support only one or two qubits");
  if (qubits_.size() == 2 && qubits_[0] == qubits_[1])
    throw std::invalid_argument("Quantum-channel target qubits must be distinct");
}

template <typename Time>
void QuantumChannelOperation<Time>::Execute(const std::shared_ptr<Simulators::ISimulator>& simulator,
                                            OperationState& state) {
  if (!simulator) return;
  // The classical register is neither read nor written.
  simulator->ApplyQuantumChannel(qubits_, channel_);
}

template <typename Time>
typename IOperation<Time>::OperationPtr QuantumChannelOperation<Time>::Clone() const {
  return std::make_shared<QuantumChannelOperation<Time>>(qubits_, channel_, this->GetDelay());
}

template <typename Time>
typename IOperation<Time>::OperationPtr QuantumChannelOperation<Time>::Remap(const QubitsMap& qubits_map,
                                                                             const BitsMap&) const {
  std::vector<Types::qubit_t> qubits = qubits_;
  for (auto& q : qubits) {
    // Each target is looked up by its own old value, so the map {0→1, 1→0} exchanges the two
    // targets.
    if (auto it = qubits_map.find(q); it != qubits_map.end()) q = it->second;
  }
  return std::make_shared<QuantumChannelOperation<Time>>(qubits, channel_, this->GetDelay());
}

template class QuantumChannelOperation<double>;

}  // namespace Circuits
