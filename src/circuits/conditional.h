#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "circuits/operation.h"

namespace Circuits {

/// A classical condition over a list of bits; always held by shared pointer.
class ICondition : public std::enable_shared_from_this<ICondition> {
 public:
  explicit ICondition(const std::vector<size_t>& bits) : bits_(bits) {}
  virtual ~ICondition() = default;

  virtual bool IsConditionMet(const OperationState& state) const = 0;
  virtual std::shared_ptr<ICondition> Clone() const = 0;
  /// A copy whose bits are re-indexed through the map (indices that are not
  /// keys keep their values).
  virtual std::shared_ptr<ICondition> Remap(const BitsMap& bits_map) const = 0;

  const std::vector<size_t>& GetBits() const { return bits_; }

 protected:
  std::vector<size_t> bits_;
};

/// Holds when the register's bits at the listed indices equal the expected
/// values position by position. A bit beyond the register reads as false;
/// lists of unequal length never hold; two empty lists always hold.
class EqualCondition : public ICondition {
 public:
  EqualCondition(const std::vector<size_t>& bits, const std::vector<bool>& expected_values)
      : ICondition(bits), expected_values_(expected_values) {}

  bool IsConditionMet(const OperationState& state) const override;
  std::shared_ptr<ICondition> Clone() const override;
  std::shared_ptr<ICondition> Remap(const BitsMap& bits_map) const override;

  const std::vector<bool>& GetExpectedValues() const { return expected_values_; }

 private:
  std::vector<bool> expected_values_;
};

/// Runs the wrapped operation only when the condition holds.
///
/// Built with an empty operation or condition it executes nothing. When the
/// condition does not hold, the simulator's upcoming-gate cursor is advanced
/// so that the skipped operation still counts as passed.
template <typename Time = double>
class IConditionalOperation : public IOperation<Time> {
 public:
  using OperationPtr = typename IOperation<Time>::OperationPtr;

  /// Stores both pointers unchanged, without the type rules of `SetOperation`.
  IConditionalOperation(const OperationPtr& operation, const std::shared_ptr<ICondition>& condition, Time delay = 0)
      : IOperation<Time>(delay), operation_(operation), condition_(condition) {}

  /// A wrapped circuit runs on the register as it stands: the condition has
  /// just read it, so the circuit must not clear it.
  void Execute(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& state) override;

  /// The wrapped operation's qubits; empty when there is none.
  std::vector<Types::qubit_t> AffectedQubits() const override;
  /// The condition's bits (not a wrapped measurement's targets); empty when
  /// there is no condition.
  std::vector<size_t> AffectedBits() const override;
  /// The wrapped operation's answer; true when there is none.
  bool IsClifford() const override;
  /// The wrapped operation's answer; false when there is none.
  bool IsBranching() const override;

  /// Replaces the wrapped operation. Ignored silently: an empty pointer, an
  /// operation that is or holds this conditional operation, a gate unless this is a conditional gate,
  /// a measurement unless this is a conditional measurement, and a type-2
  /// operation unless this is of type 5. Every other type is accepted (and
  /// noted as an operation edit).
  void SetOperation(const OperationPtr& operation);

  const OperationPtr& GetOperation() const { return operation_; }
  const std::shared_ptr<ICondition>& GetCondition() const { return condition_; }

 protected:
  /// Deep copies of the wrapped operation and the condition (empty stays
  /// empty), for `Clone` of the subclasses.
  OperationPtr CloneOperation() const;
  std::shared_ptr<ICondition> CloneCondition() const;
  /// The wrapped operation remapped with both maps, and the condition with
  /// the bit map, for `Remap` of the subclasses. The remapped operation is
  /// installed as it is, whatever its type, so that a copy never keeps acting
  /// on the old qubits.
  OperationPtr RemapOperation(const QubitsMap& qubits_map, const BitsMap& bits_map) const;
  std::shared_ptr<ICondition> RemapCondition(const BitsMap& bits_map) const;

 private:
  OperationPtr operation_;
  std::shared_ptr<ICondition> condition_;
};

/// A conditional operation that wraps a gate (type 3).
template <typename Time = double>
class ConditionalGate : public IConditionalOperation<Time> {
 public:
  using OperationPtr = typename IOperation<Time>::OperationPtr;

  ConditionalGate(const OperationPtr& operation, const std::shared_ptr<ICondition>& condition, Time delay = 0)
      : IConditionalOperation<Time>(operation, condition, delay) {}

  OperationType GetType() const override { return OperationType::ConditionalGate; }
  OperationPtr Clone() const override;
  OperationPtr Remap(const QubitsMap& qubits_map, const BitsMap& bits_map) const override;
};

/// A conditional operation that wraps a measurement (type 4).
template <typename Time = double>
class ConditionalMeasurement : public IConditionalOperation<Time> {
 public:
  using OperationPtr = typename IOperation<Time>::OperationPtr;

  ConditionalMeasurement(const OperationPtr& operation, const std::shared_ptr<ICondition>& condition, Time delay = 0)
      : IConditionalOperation<Time>(operation, condition, delay) {}

  OperationType GetType() const override { return OperationType::ConditionalMeasurement; }
  OperationPtr Clone() const override;
  OperationPtr Remap(const QubitsMap& qubits_map, const BitsMap& bits_map) const override;
};

}  // namespace Circuits
