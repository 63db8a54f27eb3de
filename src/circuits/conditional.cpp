/*
 * Decides whether an operation runs from classical bits, and wraps gates, measurements or circuits
 * so they run only when that decision holds. An EqualCondition reads its bits from the operation
 * state and compares them with fixed values. Clone and Remap build new conditions instead of
 * changing the old one. IConditionalOperation stores one wrapped operation and one condition.
 * Execute checks the condition, then either runs the wrapped operation or advances the simulator's
 * upcoming-gate index. Queries and copies go to the wrapped operation inside a NestingGuard, and
 * the two subclasses build their copies from the protected helpers.
 */
#include "circuits/conditional.h"

#include "circuits/circuit.h"
#include "simulators/simulator.h"

namespace Circuits {

bool EqualCondition::IsConditionMet(const OperationState& state) const {
  // For example, bits {0, 2} with expected values {true, false} hold when bit 0 reads 1 and bit 2
  // reads 0.
  const std::vector<bool> values = state.ReadBits(bits_);
  return values == expected_values_;
}

std::shared_ptr<ICondition> EqualCondition::Clone() const {
  return std::make_shared<EqualCondition>(bits_, expected_values_);
}

std::shared_ptr<ICondition> EqualCondition::Remap(const BitsMap& bits_map) const {
  // The loop edits a local copy, so this condition keeps its own indices. For example, bits {3, 5}
  // with map {3→0} give {0, 5}.
  std::vector<size_t> bits = bits_;
  for (auto& b : bits) {
    if (auto it = bits_map.find(b); it != bits_map.end()) b = it->second;
  }
  return std::make_shared<EqualCondition>(bits, expected_values_);
}

template <typename Time>
void IConditionalOperation<Time>::Execute(const std::shared_ptr<Simulators::ISimulator>& simulator,
                                          OperationState& state) {
  // With no condition or no operation it returns before the cursor step below, so the simulator's
  // upcoming-gate index does not move either.
  if (!condition_ || !operation_) return;
  NestingGuard guard;
  if (condition_->IsConditionMet(state)) {
    // A wrapped circuit runs its operations through ExecuteOperations on the same state. Any other
    // operation runs through its own Execute.
    if (auto circuit = std::dynamic_pointer_cast<Circuit<Time>>(operation_))
      circuit->ExecuteOperations(simulator, state);
    else
      operation_->Execute(simulator, state);
  } else if (simulator) {
    // With no simulator, an unmet condition has no effect at all.
    simulator->IncrementUpcomingGateIndex();
  }
}

template <typename Time>
std::vector<Types::qubit_t> IConditionalOperation<Time>::AffectedQubits() const {
  if (!operation_) return {};
  NestingGuard guard;
  return operation_->AffectedQubits();
}

template <typename Time>
std::vector<size_t> IConditionalOperation<Time>::AffectedBits() const {
  if (!condition_) return {};
  return condition_->GetBits();
}

template <typename Time>
bool IConditionalOperation<Time>::IsClifford() const {
  if (!operation_) return true;
  NestingGuard guard;
  return operation_->IsClifford();
}

template <typename Time>
bool IConditionalOperation<Time>::IsBranching() const {
  if (!operation_) return false;
  NestingGuard guard;
  return operation_->IsBranching();
}

template <typename Time>
void IConditionalOperation<Time>::SetOperation(const OperationPtr& operation) {
  // Refusing an operation that holds this one keeps the tree free of cycles.
  if (!operation || OperationContains<Time>(*operation, this)) return;
  // The checks run before anything is stored, so a refused operation leaves the current one in
  // place.
  const OperationType own = this->GetType();
  switch (operation->GetType()) {
    case OperationType::Gate:
      // For example, a gate given to a ConditionalMeasurement returns here, and operation_ is left
      // unchanged.
      if (own != OperationType::ConditionalGate) return;
      break;
    case OperationType::Measurement:
      if (own != OperationType::ConditionalMeasurement) return;
      break;
    case OperationType::Reserved:
      if (own != OperationType::ConditionalReserved) return;
      break;
    default:
      break;
  }
  // Only an accepted operation reaches these two steps, so the edit is noted only when operation_
  // actually changes.
  operation_ = operation;
  NoteOperationEdit();
}

template <typename Time>
typename IConditionalOperation<Time>::OperationPtr IConditionalOperation<Time>::CloneOperation() const {
  if (!operation_) return nullptr;
  NestingGuard guard;
  return operation_->Clone();
}

template <typename Time>
std::shared_ptr<ICondition> IConditionalOperation<Time>::CloneCondition() const {
  return condition_ ? condition_->Clone() : nullptr;
}

template <typename Time>
typename IConditionalOperation<Time>::OperationPtr IConditionalOperation<Time>::RemapOperation(
    const QubitsMap& qubits_map, const BitsMap& bits_map) const {
  if (!operation_) return nullptr;
  NestingGuard guard;
  return operation_->Remap(qubits_map, bits_map);
}

template <typename Time>
std::shared_ptr<ICondition> IConditionalOperation<Time>::RemapCondition(const BitsMap& bits_map) const {
  return condition_ ? condition_->Remap(bits_map) : nullptr;
}

template <typename Time>
typename ConditionalGate<Time>::OperationPtr ConditionalGate<Time>::Clone() const {
  // The copy is built with the constructor, not with SetOperation, so the cloned operation is
  // stored without the type checks. The delay is copied as it is.
  return std::make_shared<ConditionalGate<Time>>(this->CloneOperation(), this->CloneCondition(), this->GetDelay());
}

template <typename Time>
typename ConditionalGate<Time>::OperationPtr ConditionalGate<Time>::Remap(const QubitsMap& qubits_map,
                                                                          const BitsMap& bits_map) const {
  return std::make_shared<ConditionalGate<Time>>(this->RemapOperation(qubits_map, bits_map),
                                                 this->RemapCondition(bits_map), this->GetDelay());
}

template <typename Time>
typename ConditionalMeasurement<Time>::OperationPtr ConditionalMeasurement<Time>::Clone() const {
  return std::make_shared<ConditionalMeasurement<Time>>(this->CloneOperation(), this->CloneCondition(),
                                                        this->GetDelay());
}

template <typename Time>
typename ConditionalMeasurement<Time>::OperationPtr ConditionalMeasurement<Time>::Remap(const QubitsMap& qubits_map,
                                                                                        const BitsMap& bits_map) const {
  return std::make_shared<ConditionalMeasurement<Time>>(this->RemapOperation(qubits_map, bits_map),
                                                        this->RemapCondition(bits_map), this->GetDelay());
}

// The member templates are defined in this source file, so only these explicit instantiations for
// double exist for other code to link against.
template class IConditionalOperation<double>;
template class ConditionalGate<double>;
template class ConditionalMeasurement<double>;

}  // namespace Circuits
