/*
 * Implements a measurement that keeps two parallel lists, measured qubits and target classical
 * bits, split from the given pairs. Execute hands the qubit list to the simulator in one
 * MeasureMany call, and WriteResults copies outcome i into bit i of the register. Clone and Remap
 * rebuild the pairs and go through the constructor, which notes no operation edit.
 * SetQubitsAndBits notes one after replacing the lists.
 */
#include "circuits/measurements.h"

#include "simulators/simulator.h"

namespace Circuits {

template <typename Time>
MeasurementOperation<Time>::MeasurementOperation(const QubitBitPairs& qubits_and_bits, Time delay)
    : IOperation<Time>(delay) {
  // No edit to note: a measurement being made is in no circuit yet, and a
  // noted edit would make the circuit it is appended to decode afresh.
  AssignPairs(qubits_and_bits);
}

template <typename Time>
void MeasurementOperation<Time>::SetQubitsAndBits(const QubitBitPairs& qubits_and_bits) {
  AssignPairs(qubits_and_bits);
  // The edit is noted after both lists are replaced, so a circuit that rechecks the count decodes
  // the new pairs.
  NoteOperationEdit();
}

template <typename Time>
void MeasurementOperation<Time>::AssignPairs(const QubitBitPairs& qubits_and_bits) {
  // Both lists are built in locals and moved in only at the end, so a failed allocation leaves the
  // old lists whole.
  std::vector<Types::qubit_t> qubits(qubits_and_bits.size());
  std::vector<size_t> bits(qubits_and_bits.size());
  for (size_t i = 0; i < qubits_and_bits.size(); ++i) {
    qubits[i] = qubits_and_bits[i].first;
    bits[i] = qubits_and_bits[i].second;
  }
  qubits_ = std::move(qubits);
  bits_ = std::move(bits);
}

template <typename Time>
void MeasurementOperation<Time>::WriteResults(const std::vector<bool>& outcomes, OperationState& state) const {
  for (size_t i = 0; i < qubits_.size(); ++i) {
    const bool value = i < outcomes.size() ? static_cast<bool>(outcomes[i]) : false;
    // Example: bits {0, 3}, a two-bit register and outcomes {true, false}: bit 0 becomes true and
    // the write to bit 3 is skipped.
    if (bits_[i] < state.GetNumBits()) state.SetBit(bits_[i], value);
  }
}

template <typename Time>
void MeasurementOperation<Time>::Execute(const std::shared_ptr<Simulators::ISimulator>& simulator,
                                         OperationState& state) {
  // Neither an empty measurement nor a null simulator touches the register.
  if (qubits_.empty() || !simulator) return;
  const std::vector<bool> outcomes = simulator->MeasureMany(qubits_);
  WriteResults(outcomes, state);
}

template <typename Time>
typename IOperation<Time>::OperationPtr MeasurementOperation<Time>::Clone() const {
  QubitBitPairs pairs(qubits_.size());
  for (size_t i = 0; i < qubits_.size(); ++i) pairs[i] = {qubits_[i], bits_[i]};
  return std::make_shared<MeasurementOperation<Time>>(pairs, this->GetDelay());
}

template <typename Time>
typename IOperation<Time>::OperationPtr MeasurementOperation<Time>::Remap(const QubitsMap& qubits_map,
                                                                          const BitsMap& bits_map) const {
  QubitBitPairs pairs(qubits_.size());
  for (size_t i = 0; i < qubits_.size(); ++i) {
    const auto q = qubits_map.find(qubits_[i]);
    const auto b = bits_map.find(bits_[i]);
    // Example: the map {2→7} on pairs (2,0),(5,1) gives (7,0),(5,1); the bit map is applied the
    // same way.
    pairs[i] = {q == qubits_map.end() ? qubits_[i] : q->second, b == bits_map.end() ? bits_[i] : b->second};
  }
  return std::make_shared<MeasurementOperation<Time>>(pairs, this->GetDelay());
}

template class MeasurementOperation<double>;

}  // namespace Circuits
