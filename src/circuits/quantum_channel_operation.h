#pragma once

#include <memory>
#include <vector>

#include "circuits/operation.h"
#include "circuits/quantum_channel.h"

namespace Circuits {

/// Applies an explicit Kraus channel to one or two distinct target qubits;
/// target i is the channel's i-th qubit. Holds its own copy of the record.
template <typename Time = double>
class QuantumChannelOperation : public IOperation<Time> {
 public:
  /// Throws std::invalid_argument, checking in this order: "The number of
  /// channel targets does not match its Kraus operators", "Tavrin circuit
  /// channels support only one or two qubits", "Quantum-channel target qubits
  /// must be distinct".
  QuantumChannelOperation(const std::vector<Types::qubit_t>& qubits, const QuantumChannel& channel, Time delay = 0);

  /// Calls `ApplyQuantumChannel`; simulators that cannot evolve a channel
  /// exactly throw.
  void Execute(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& state) override;
  OperationType GetType() const override { return OperationType::QuantumChannel; }
  typename IOperation<Time>::OperationPtr Clone() const override;
  /// Throws the constructor's "distinct" error when the map sends two targets
  /// to one index.
  typename IOperation<Time>::OperationPtr Remap(const QubitsMap& qubits_map, const BitsMap& bits_map) const override;
  bool CanAffectQuantumState() const override { return true; }
  bool NeedsEntanglement() const override { return qubits_.size() == 2; }
  std::vector<Types::qubit_t> AffectedQubits() const override { return qubits_; }
  bool IsClifford() const override { return false; }

  const QuantumChannel& GetChannel() const { return channel_; }

 private:
  std::vector<Types::qubit_t> qubits_;
  QuantumChannel channel_;
};

}  // namespace Circuits
