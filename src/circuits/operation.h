#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "types.h"

namespace Simulators {
class ISimulator;
}

namespace Circuits {

/// What kind of circuit element an operation is (the result of `GetType`).
/// Codes 2 and 5 belong to no class; the structural rules still treat them
/// as "writes classical bits without touching the quantum state" and its
/// conditional form.
enum class OperationType : int32_t {
  Gate = 0,
  Measurement = 1,
  Reserved = 2,
  ConditionalGate = 3,
  ConditionalMeasurement = 4,
  ConditionalReserved = 5,
  Reset = 6,
  NoType = 7,
  Circuit = 8,
  QuantumChannel = 9,
  Delay = 10,
};

/// Old index -> new index. An index that is not a key keeps its value.
using QubitsMap = std::unordered_map<Types::qubit_t, Types::qubit_t>;
using BitsMap = std::unordered_map<size_t, size_t>;

/// The classical register that `Execute` reads and writes: entry i is
/// classical bit i. Its owner sizes it; operations never change the size.
class OperationState {
 public:
  OperationState() = default;
  /// A register of `num_bits` bits, all set to `value`.
  explicit OperationState(size_t num_bits, bool value = false);
  /// A register holding exactly these bits.
  explicit OperationState(std::vector<bool> bits);

  /// Sets every bit to `value`; the size stays.
  void Reset(bool value = false);

  /// Entry i is the bit at indices[i], or false when that index is not below
  /// the register's size.
  std::vector<bool> ReadBits(const std::vector<size_t>& indices) const;

  size_t GetNumBits() const { return bits_.size(); }
  const std::vector<bool>& GetAllBits() const { return bits_; }

  /// Reads one bit; throws std::out_of_range "Classical bit index is outside
  /// the register" for an index at or beyond the size.
  bool GetBit(size_t index) const;
  /// Writes one bit; the same check and message as `GetBit`, before anything
  /// changes.
  void SetBit(size_t index, bool value);

 private:
  std::vector<bool> bits_;
};

/// Counts, process-wide, the changes of what a walk over a circuit reads: an
/// operation appended to any circuit, a circuit emptied by a move, a gate's
/// qubit set, a measurement's pairs replaced, a conditional operation's
/// wrapped operation replaced. A circuit keeps its decoded operations (see
/// `Circuit::GetDecodedOperations`) only while this count stands still, so
/// every mutator of an operation that changes its type, qubits, bits or
/// parameters must call `NoteOperationEdit` after the change. One count for
/// everything keeps the check O(1): an operation does not know the circuits
/// that hold it, and an edit anywhere merely makes the next run decode again.
void NoteOperationEdit();
uint64_t OperationEditCount();

/// Bounds the recursion through nested circuits and conditional operations.
///
/// Every operation that walks into the operations it holds keeps one guard
/// alive for the duration of the walk. A tree nested deeper than
/// `kMaxNestingDepth` (or one that contains itself) makes the walk throw
/// std::length_error "Circuit nesting is deeper than 1000 levels" instead of
/// exhausting the stack. The depth is counted per thread.
class NestingGuard {
 public:
  static constexpr size_t kMaxNestingDepth = 1000;
  NestingGuard();
  ~NestingGuard();
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
};

/// Base of every circuit element; always held by shared pointer.
///
/// The virtual operations keep a fixed order (simulators built elsewhere
/// rely on it): destructor, Execute, GetType, Clone, Remap,
/// CanAffectQuantumState, NeedsEntanglement, IsConditional, AffectedQubits,
/// AffectedBits, SetDelay, IsClifford, IsBranching.
template <typename Time = double>
class IOperation : public std::enable_shared_from_this<IOperation<Time>> {
 public:
  using OperationPtr = std::shared_ptr<IOperation<Time>>;

  explicit IOperation(Time delay = 0) : delay_(delay) {}
  virtual ~IOperation() = default;

  /// Performs the operation on the simulator and the classical register.
  /// Simulator exceptions pass out unchanged; nothing is rolled back. An
  /// empty simulator pointer applies nothing.
  virtual void Execute(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& state) = 0;

  virtual OperationType GetType() const { return OperationType::NoType; }

  /// A new, independent deep copy.
  virtual OperationPtr Clone() const = 0;

  /// A copy with qubits and classical bits re-indexed through the maps;
  /// indices that are not keys keep their values.
  virtual OperationPtr Remap(const QubitsMap& qubits_map, const BitsMap& bits_map) const = 0;

  /// True for gates, measurements, conditional gates and measurements,
  /// resets, circuits and quantum channels.
  virtual bool CanAffectQuantumState() const;

  /// True for gates, conditional gates and channels acting on two or more
  /// qubits; a measurement or reset of several qubits is not entangling.
  virtual bool NeedsEntanglement() const;

  /// True exactly for the conditional type codes 3, 4 and 5.
  virtual bool IsConditional() const;

  virtual std::vector<Types::qubit_t> AffectedQubits() const { return {}; }
  virtual std::vector<size_t> AffectedBits() const { return {}; }

  /// Stores the duration in seconds, unchecked (a delay operation checks).
  virtual void SetDelay(Time delay) { delay_ = delay; }

  /// Whether the operation maps Pauli operators to Pauli operators.
  virtual bool IsClifford() const { return false; }
  /// Whether it can turn a computational basis state into a superposition.
  virtual bool IsBranching() const { return false; }

  Time GetDelay() const { return delay_; }

 protected:
  IOperation(const IOperation& other) = default;
  IOperation(IOperation&& other) = default;
  IOperation& operator=(const IOperation&) = default;
  IOperation& operator=(IOperation&&) = default;

 private:
  Time delay_;
};

}  // namespace Circuits
