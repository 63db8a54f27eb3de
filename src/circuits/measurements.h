#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "circuits/operation.h"

namespace Circuits {

/// Measures qubits[i] into classical bit bits[i], for every position i.
template <typename Time = double>
class MeasurementOperation : public IOperation<Time> {
 public:
  using QubitBitPairs = std::vector<std::pair<Types::qubit_t, size_t>>;

  explicit MeasurementOperation(const QubitBitPairs& qubits_and_bits = {}, Time delay = 0);

  /// Calls `MeasureMany` with the measured qubits and writes the outcomes
  /// (`WriteResults`); a measurement of no qubit does nothing.
  void Execute(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& state) override;
  OperationType GetType() const override { return OperationType::Measurement; }
  typename IOperation<Time>::OperationPtr Clone() const override;
  typename IOperation<Time>::OperationPtr Remap(const QubitsMap& qubits_map, const BitsMap& bits_map) const override;
  /// The measured qubits in pair order.
  std::vector<Types::qubit_t> AffectedQubits() const override { return qubits_; }
  /// The target bits in pair order.
  std::vector<size_t> AffectedBits() const override { return bits_; }
  bool IsClifford() const override { return true; }

  virtual size_t GetNumQubits() const { return qubits_.size(); }

  /// Replaces both lists by the pairs' first and second members, in order.
  /// Notes an operation edit, so no circuit holding it runs a stale decode.
  void SetQubitsAndBits(const QubitBitPairs& qubits_and_bits);

  /// Writes outcome i (false when there are fewer outcomes) into bits[i] for
  /// every measured position; targets at or beyond the register's size are
  /// dropped, extra outcomes ignored, and a later position naming the same
  /// bit wins.
  void WriteResults(const std::vector<bool>& outcomes, OperationState& state) const;

 private:
  void AssignPairs(const QubitBitPairs& qubits_and_bits);

  std::vector<Types::qubit_t> qubits_;
  std::vector<size_t> bits_;
};

}  // namespace Circuits
