#pragma once

#include <memory>
#include <vector>

#include "circuits/operation.h"

namespace Circuits {

/// An idle period of one qubit. The duration (seconds) is the operation's
/// delay, always finite and not below 0. Executing it touches nothing; idle
/// noise reads the duration with `GetDelay`.
template <typename Time = double>
class Delay : public IOperation<Time> {
 public:
  /// Throws std::invalid_argument "Delay duration must be finite and
  /// nonnegative" for a negative, infinite or NaN duration.
  Delay(Types::qubit_t qubit, Time duration);

  void Execute(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& state) override {}
  OperationType GetType() const override { return OperationType::Delay; }
  typename IOperation<Time>::OperationPtr Clone() const override;
  typename IOperation<Time>::OperationPtr Remap(const QubitsMap& qubits_map, const BitsMap& bits_map) const override;
  bool CanAffectQuantumState() const override { return false; }
  bool NeedsEntanglement() const override { return false; }
  std::vector<Types::qubit_t> AffectedQubits() const override { return {qubit_}; }
  /// The constructor's check and message, then stores the duration.
  void SetDelay(Time duration) override;
  bool IsClifford() const override { return true; }

  /// Throws the constructor's exception unless the duration is finite and
  /// not below 0 (negative zero passes).
  static void CheckDuration(Time duration);

 private:
  Types::qubit_t qubit_;
};

}  // namespace Circuits
