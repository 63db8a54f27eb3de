#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "circuits/gate_sequence.h"
#include "circuits/operation.h"

namespace Circuits {

/// What a run reads of a circuit's operations, gathered in one pass over
/// them (see `Circuit::GetDecodedOperations`).
struct DecodedOperations {
  /// The largest qubit index of any operation (nested ones included); 0 when
  /// none touches a qubit.
  Types::qubit_t max_qubit = 0;
  /// The operations [0, leading_end) are gates and delays, and `leading`
  /// holds the records of those gates in order: what `DecodeLeadingGates`
  /// reads from index 0 without a record limit.
  size_t leading_end = 0;
  std::vector<GateRecord> leading;
};

/// An ordered list of operations, itself an operation.
///
/// The list holds shared pointers: the same operation object may appear more
/// than once and in several circuits, and a circuit may hold circuits. It
/// never holds an empty pointer. Walks into nested circuits are bounded by
/// `NestingGuard`.
template <typename Time = double>
class Circuit : public IOperation<Time> {
 public:
  using OperationPtr = typename IOperation<Time>::OperationPtr;
  using OperationsVector = std::vector<OperationPtr>;

  Circuit() = default;
  /// Shares the given operations (pointers copied, operations not); delay 0.
  /// Throws std::invalid_argument "A circuit operation must not be empty"
  /// when an entry is empty.
  explicit Circuit(const OperationsVector& operations);
  /// The same, taking the list over instead of copying it.
  explicit Circuit(OperationsVector&& operations);
  /// Shares the source's operations and copies its delay.
  Circuit(const Circuit& other);
  /// Takes the source's list over (leaving it empty) and copies the delay.
  Circuit(Circuit&& other) noexcept;

  /// Clears the whole register (its size stays), then, when the simulator is
  /// not empty, executes the operations in order. A circuit nested in this
  /// one runs on the same register without clearing it again.
  void Execute(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& state) override;

  /// Executes the operations in order on the register as it stands, without
  /// clearing it: the body of a nested or condition-gated circuit. An empty
  /// simulator applies nothing.
  void ExecuteOperations(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& state);

  /// Prefix execution: runs, in order, everything that does not depend on a
  /// measurement outcome, and leaves the rest for the caller.
  ///
  /// Measurements (and the reserved codes 2 and 5) never run and block their
  /// qubits. A reset runs when no earlier operation has touched its qubits,
  /// else it blocks them. A gate, channel or delay runs when none of its
  /// qubits and bits is blocked, else it blocks them. Conditional gates,
  /// untyped operations and nested circuits never run and block their qubits
  /// and bits (qubit and bit indices share one blocked set). On a
  /// matrix-product-state simulator that tracks upcoming gates the cursor
  /// steps over each operation left out (except codes 2, 5 and 7).
  ///
  /// Entry k of the result stands for the operation at index (operation
  /// count - result length + k): true when it ran, false when it was left
  /// out. Operations before the first one left out have no entry, so an empty
  /// result means that everything ran. The register is not cleared. When
  /// `max_bond_dimension` is given it is raised (never lowered) to the
  /// simulator's `GetMaxBondDimensionReached` after each executed operation.
  /// An empty simulator applies nothing but counts every runnable operation
  /// as run.
  ///
  /// With `resets_follow_gates` a reset also runs after gates on its qubits,
  /// as long as no left-out operation blocks them: the state an estimate
  /// reads then includes the resets of a sampled noise trajectory.
  std::vector<bool> ExecuteNonMeasurements(const std::shared_ptr<Simulators::ISimulator>& simulator,
                                           OperationState& state, size_t* max_bond_dimension = nullptr,
                                           bool resets_follow_gates = false);

  OperationType GetType() const override { return OperationType::Circuit; }
  /// Every operation cloned in order into a new circuit (delay 0); nothing is
  /// shared, also when the list holds one object twice.
  OperationPtr Clone() const override;
  /// Every operation remapped in order into a new circuit (delay 0).
  OperationPtr Remap(const QubitsMap& qubits_map, const BitsMap& bits_map) const override;

  bool CanAffectQuantumState() const override;
  bool NeedsEntanglement() const override;
  /// Every operation's qubits (bits), each once, ascending.
  std::vector<Types::qubit_t> AffectedQubits() const override;
  std::vector<size_t> AffectedBits() const override;
  /// True when every operation is (so true when empty).
  bool IsClifford() const override;
  bool IsBranching() const override;

  /// Appends the pointer (shared, not copied). Throws std::invalid_argument
  /// "A circuit operation must not be empty" for an empty pointer and "A
  /// circuit cannot contain itself" when the operation is this circuit or
  /// holds it (directly or through nested circuits and conditional
  /// operations); nothing changes.
  void AddOperation(const OperationPtr& operation);
  /// Appends a new delay; a negative, infinite or NaN duration throws
  /// std::invalid_argument "Delay duration must be finite and nonnegative"
  /// before anything is appended.
  void AddDelay(Types::qubit_t qubit, Time duration);

  const OperationsVector& GetOperations() const { return operations_; }
  size_t GetNumberOfOperations() const { return operations_.size(); }

  /// The largest qubit index of any operation; 0 when none touches a qubit.
  /// The qubit count of a circuit is this value plus one. Read from the kept
  /// decode when there is one, else from a walk that keeps nothing.
  Types::qubit_t GetMaxQubitIndex() const;

  /// The operations as a run reads them, from one pass over the operation
  /// objects. The result is kept and handed out again while neither this
  /// circuit's length nor the process-wide `OperationEditCount` has changed,
  /// so runs of an unchanged circuit read no operation object again; any
  /// edit of any operation anywhere only makes the next call decode afresh.
  /// Appending to a circuit whose kept decode is current and held by nobody
  /// else extends that decode by the new operation, so that a circuit built
  /// operation by operation is decoded as it is built and its first run
  /// reads no operation object either. Safe to call from several threads at
  /// once; a result once handed out never changes.
  std::shared_ptr<const DecodedOperations> GetDecodedOperations() const;

  /// A circuit listing this one's operations through pointers that own
  /// nothing (no reference count is touched) and sharing its decode. Valid
  /// only while this circuit lives and holds its operations. The view is
  /// kept with the decode and handed out again while both stand for the
  /// circuit as it is (appends extend it like the decode while nobody else
  /// holds it), so a run copies no pointer list; runs only read it.
  std::shared_ptr<Circuit> MakeRunView() const;
  std::set<Types::qubit_t> GetQubits() const;
  std::set<size_t> GetBits() const;

 private:
  /// The kept decode when it is still valid, else null; takes the lock.
  std::shared_ptr<const DecodedOperations> KeptDecode() const;
  /// GetDecodedOperations with the lock held; `edits` is the edit count the
  /// result stands for.
  std::shared_ptr<const DecodedOperations> DecodeLocked(uint64_t& edits) const;
  /// Appends the operation and notes the edit; extends the kept decode by it
  /// when that decode stood for the list before the append and nobody else
  /// holds it, else leaves it to be made afresh.
  void AppendAndDecode(OperationPtr operation);

  OperationsVector operations_;
  // The kept decode, valid while the edit count and the length are those
  // it was made at.
  mutable std::mutex decode_mutex_;
  mutable std::shared_ptr<DecodedOperations> decoded_;
  mutable uint64_t decoded_edits_ = 0;
  mutable size_t decoded_length_ = 0;
  // The kept run view; it shares `decoded_` and lists the same operations.
  mutable std::shared_ptr<Circuit> run_view_;
};

/// True when `target` is `root` or is held, at any depth, by the circuits and
/// conditional operations under `root`. Bounded by `NestingGuard`.
template <typename Time>
bool OperationContains(const IOperation<Time>& root, const IOperation<Time>* target);

}  // namespace Circuits
