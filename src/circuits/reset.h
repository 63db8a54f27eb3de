#pragma once

#include <memory>
#include <vector>

#include "circuits/operation.h"
#include "circuits/quantum_gates.h"

namespace Circuits {

/// Puts qubits into 0, and then into 1 those whose one-flag is set.
template <typename Time = double>
class Reset : public IOperation<Time> {
 public:
  explicit Reset(const std::vector<Types::qubit_t>& qubits = {});
  /// No checks: the flags pair with the qubits by position, and flags beyond
  /// the qubits (or qubits beyond the flags) are simply not set to 1.
  Reset(const std::vector<Types::qubit_t>& qubits, Time delay, const std::vector<bool>& one_flags);

  /// Calls `ApplyReset` with the qubits, then applies an X to each qubit
  /// whose one-flag is set. That X is not an operation of the circuit, so on
  /// a simulator that tracks upcoming gates the cursor is stepped back after
  /// each one.
  void Execute(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& state) override;
  OperationType GetType() const override { return OperationType::Reset; }
  typename IOperation<Time>::OperationPtr Clone() const override;
  typename IOperation<Time>::OperationPtr Remap(const QubitsMap& qubits_map, const BitsMap& bits_map) const override;
  std::vector<Types::qubit_t> AffectedQubits() const override { return qubits_; }
  bool IsClifford() const override { return true; }

  const std::vector<bool>& GetOneFlags() const { return one_flags_; }

 private:
  std::vector<Types::qubit_t> qubits_;
  std::vector<bool> one_flags_;
};

}  // namespace Circuits
