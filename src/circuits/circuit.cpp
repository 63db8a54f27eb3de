#include "circuits/circuit.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "circuits/conditional.h"
#include "circuits/delay.h"
#include "circuits/gate_sequence.h"
#include "circuits/quantum_gates.h"
#include "simulators/simulator.h"
#include "utils/interrupt.h"

namespace Circuits {

namespace {

template <typename Time>
void CheckNotEmpty(const std::shared_ptr<IOperation<Time>>& operation) {
  if (!operation) throw std::invalid_argument("A circuit operation must not be empty");
}

// A set of qubit or bit indices: a flat bitmap for the indices a register
// can actually have, a tree for anything beyond. Walking a circuit inserts
// and looks up every operation's indices, so the common case must not
// allocate per insertion.
class IndexSet {
 public:
  void Insert(uint64_t index) {
    if (index >= kFlatLimit) {
      sparse_.insert(index);
      return;
    }
    if (index >= flat_.size()) flat_.resize(std::max<size_t>(index + 1, 2 * flat_.size()), false);
    flat_[index] = true;
  }
  template <typename Indices>
  void InsertAll(const Indices& indices) {
    for (const auto i : indices) Insert(i);
  }
  bool Contains(uint64_t index) const {
    if (index >= kFlatLimit) return sparse_.count(index) != 0;
    return index < flat_.size() && flat_[index];
  }

 private:
  static constexpr uint64_t kFlatLimit = uint64_t{1} << 20;
  std::vector<bool> flat_;
  std::set<uint64_t> sparse_;
};

template <typename Indices>
bool AnyIn(const Indices& indices, const IndexSet& set) {
  for (const auto i : indices)
    if (set.Contains(i)) return true;
  return false;
}

}  // namespace

template <typename Time>
Circuit<Time>::Circuit(const OperationsVector& operations) : IOperation<Time>(0) {
  for (const auto& operation : operations) CheckNotEmpty(operation);
  operations_ = operations;
}

template <typename Time>
Circuit<Time>::Circuit(OperationsVector&& operations) : IOperation<Time>(0) {
  for (const auto& operation : operations) CheckNotEmpty(operation);
  operations_ = std::move(operations);
}

template <typename Time>
Circuit<Time>::Circuit(const Circuit& other) : IOperation<Time>(other), operations_(other.operations_) {}

template <typename Time>
Circuit<Time>::Circuit(Circuit&& other) noexcept
    : IOperation<Time>(other.GetDelay()), operations_(std::move(other.operations_)) {
  other.operations_.clear();
  other.decoded_.reset();
  other.run_view_.reset();
  NoteOperationEdit();
}

template <typename Time>
void Circuit<Time>::Execute(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& state) {
  state.Reset(false);
  if (!simulator) return;
  ExecuteOperations(simulator, state);
}

template <typename Time>
void Circuit<Time>::ExecuteOperations(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& state) {
  if (!simulator) return;
  NestingGuard guard;
  Utils::InterruptCheck interrupt;
  for (const auto& operation : operations_) {
    interrupt();
    // A nested circuit continues on the caller's register: clearing it here
    // would lose the outcomes that later conditions read.
    if (operation->GetType() == OperationType::Circuit) {
      if (auto nested = std::dynamic_pointer_cast<Circuit<Time>>(operation)) {
        nested->ExecuteOperations(simulator, state);
        continue;
      }
    }
    operation->Execute(simulator, state);
  }
}

// Prefix execution: an operation runs when nothing it depends on has been left
// out. `blocked` collects the qubits (and, for operations that read classical
// bits, the bit indices, in the same set of numbers) of everything that did
// not run; `touched` collects the qubits of everything seen, so that a reset
// runs only on qubits that nothing has acted on yet.
template <typename Time>
std::vector<bool> Circuit<Time>::ExecuteNonMeasurements(const std::shared_ptr<Simulators::ISimulator>& simulator,
                                                        OperationState& state, size_t* max_bond_dimension,
                                                        bool resets_follow_gates) {
  NestingGuard guard;
  IndexSet touched;
  IndexSet blocked;
  bool skipped = false;
  std::vector<bool> result;

  Utils::InterruptCheck interrupt;
  auto run = [&](const OperationPtr& operation) {
    if (!simulator) return;
    interrupt();
    operation->Execute(simulator, state);
    if (max_bond_dimension) {
      const size_t reached = simulator->GetMaxBondDimensionReached();
      if (reached > *max_bond_dimension) *max_bond_dimension = reached;
    }
  };

  for (const auto& operation : operations_) {
    const OperationQubits<Time> qubits(*operation);
    const OperationType type = operation->GetType();
    bool executed = false;

    switch (type) {
      case OperationType::Measurement:
      case OperationType::ConditionalMeasurement:
      case OperationType::Reserved:
      case OperationType::ConditionalReserved:
        blocked.InsertAll(qubits);
        break;
      case OperationType::Reset:
        if (!AnyIn(qubits, resets_follow_gates ? blocked : touched)) {
          run(operation);
          executed = true;
        } else {
          blocked.InsertAll(qubits);
        }
        break;
      case OperationType::Gate:
      case OperationType::QuantumChannel:
      case OperationType::Delay: {
        const std::vector<size_t> bits = operation->AffectedBits();
        if (!AnyIn(bits, blocked) && !AnyIn(qubits, blocked)) {
          run(operation);
          executed = true;
        } else {
          blocked.InsertAll(bits);
          blocked.InsertAll(qubits);
        }
        break;
      }
      default: {
        const std::vector<size_t> bits = operation->AffectedBits();
        blocked.InsertAll(bits);
        blocked.InsertAll(qubits);
        break;
      }
    }

    touched.InsertAll(qubits);

    if (executed) {
      if (skipped) result.push_back(true);
    } else {
      skipped = true;
      if (simulator && simulator->GetSimulationType() == Simulators::SimulationType::MatrixProductState &&
          simulator->TracksUpcomingGates() && type != OperationType::Reserved &&
          type != OperationType::ConditionalReserved && type != OperationType::NoType)
        simulator->SetUpcomingGateIndex(simulator->GetUpcomingGateIndex() + 1);
      result.push_back(false);
    }
  }
  return result;
}

template <typename Time>
typename Circuit<Time>::OperationPtr Circuit<Time>::Clone() const {
  NestingGuard guard;
  OperationsVector copies;
  copies.reserve(operations_.size());
  for (const auto& operation : operations_) copies.push_back(operation->Clone());
  return std::make_shared<Circuit<Time>>(copies);
}

template <typename Time>
typename Circuit<Time>::OperationPtr Circuit<Time>::Remap(const QubitsMap& qubits_map, const BitsMap& bits_map) const {
  NestingGuard guard;
  OperationsVector copies;
  copies.reserve(operations_.size());
  for (const auto& operation : operations_) copies.push_back(operation->Remap(qubits_map, bits_map));
  return std::make_shared<Circuit<Time>>(copies);
}

template <typename Time>
bool Circuit<Time>::CanAffectQuantumState() const {
  NestingGuard guard;
  for (const auto& operation : operations_)
    if (operation->CanAffectQuantumState()) return true;
  return false;
}

template <typename Time>
bool Circuit<Time>::NeedsEntanglement() const {
  NestingGuard guard;
  for (const auto& operation : operations_)
    if (operation->NeedsEntanglement()) return true;
  return false;
}

template <typename Time>
bool Circuit<Time>::IsClifford() const {
  NestingGuard guard;
  for (const auto& operation : operations_)
    if (!operation->IsClifford()) return false;
  return true;
}

template <typename Time>
bool Circuit<Time>::IsBranching() const {
  NestingGuard guard;
  for (const auto& operation : operations_)
    if (operation->IsBranching()) return true;
  return false;
}

template <typename Time>
std::set<Types::qubit_t> Circuit<Time>::GetQubits() const {
  NestingGuard guard;
  std::set<Types::qubit_t> qubits;
  for (const auto& operation : operations_) {
    const auto affected = operation->AffectedQubits();
    qubits.insert(affected.begin(), affected.end());
  }
  return qubits;
}

template <typename Time>
std::set<size_t> Circuit<Time>::GetBits() const {
  NestingGuard guard;
  std::set<size_t> bits;
  for (const auto& operation : operations_) {
    const auto affected = operation->AffectedBits();
    bits.insert(affected.begin(), affected.end());
  }
  return bits;
}

template <typename Time>
std::vector<Types::qubit_t> Circuit<Time>::AffectedQubits() const {
  const auto qubits = GetQubits();
  return {qubits.begin(), qubits.end()};
}

template <typename Time>
std::vector<size_t> Circuit<Time>::AffectedBits() const {
  const auto bits = GetBits();
  return {bits.begin(), bits.end()};
}

template <typename Time>
Types::qubit_t Circuit<Time>::GetMaxQubitIndex() const {
  if (const auto kept = KeptDecode()) return kept->max_qubit;
  NestingGuard guard;
  Types::qubit_t max_qubit = 0;
  for (const auto& operation : operations_)
    for (const auto q : OperationQubits<Time>(*operation))
      if (q > max_qubit) max_qubit = q;
  return max_qubit;
}

template <typename Time>
std::shared_ptr<const DecodedOperations> Circuit<Time>::KeptDecode() const {
  const std::lock_guard<std::mutex> lock(decode_mutex_);
  if (decoded_ && decoded_edits_ == OperationEditCount() && decoded_length_ == operations_.size()) return decoded_;
  return nullptr;
}

template <typename Time>
std::shared_ptr<const DecodedOperations> Circuit<Time>::GetDecodedOperations() const {
  const std::lock_guard<std::mutex> lock(decode_mutex_);
  uint64_t edits = 0;
  return DecodeLocked(edits);
}

template <typename Time>
std::shared_ptr<const DecodedOperations> Circuit<Time>::DecodeLocked(uint64_t& edits) const {
  // Read before the walk: an edit made meanwhile leaves the result stale.
  edits = OperationEditCount();
  if (decoded_ && decoded_edits_ == edits && decoded_length_ == operations_.size()) return decoded_;

  // One pass over the operation objects: scattered heap objects read through
  // virtual calls, the largest cost of a run of cheap gates, so everything a
  // run needs to know of them is taken at once.
  NestingGuard guard;
  auto decoded = std::make_shared<DecodedOperations>();
  Types::qubit_t max_qubit = 0;
  decoded->leading_end = DecodeLeadingGates(operations_, 0, decoded->leading, SIZE_MAX, &max_qubit);
  for (size_t i = decoded->leading_end; i < operations_.size(); ++i)
    for (const auto q : OperationQubits<Time>(*operations_[i])) max_qubit = std::max(max_qubit, q);
  decoded->max_qubit = max_qubit;
  decoded_ = std::move(decoded);
  decoded_edits_ = edits;
  decoded_length_ = operations_.size();
  return decoded_;
}

template <typename Time>
std::shared_ptr<Circuit<Time>> Circuit<Time>::MakeRunView() const {
  const std::lock_guard<std::mutex> lock(decode_mutex_);
  uint64_t edits = 0;
  DecodeLocked(edits);
  // Pointers that own nothing: copying an owning pointer costs an atomic
  // increment (and later a decrement) on every operation's count, a large
  // share of a fast run. The source holds no empty pointer, so the view
  // skips the constructor's check.
  if (run_view_ && run_view_->decoded_ == decoded_ && run_view_->operations_.size() == operations_.size()) {
    // The kept view lists these operations; a run may be reading it, so its
    // edit count moves under its own lock.
    const std::lock_guard<std::mutex> view_lock(run_view_->decode_mutex_);
    run_view_->decoded_edits_ = edits;
    return run_view_;
  }
  auto copy = std::make_shared<Circuit<Time>>();
  copy->operations_.reserve(operations_.size());
  for (const auto& operation : operations_) copy->operations_.emplace_back(std::shared_ptr<void>(), operation.get());
  // The view lists the very operations the decode was made from.
  copy->decoded_ = decoded_;
  copy->decoded_edits_ = edits;
  copy->decoded_length_ = copy->operations_.size();
  run_view_ = copy;
  return copy;
}

template <typename Time>
void Circuit<Time>::AddOperation(const OperationPtr& operation) {
  CheckNotEmpty(operation);
  if (OperationContains<Time>(*operation, this)) throw std::invalid_argument("A circuit cannot contain itself");
  AppendAndDecode(operation);
}

template <typename Time>
void Circuit<Time>::AddDelay(Types::qubit_t qubit, Time duration) {
  AppendAndDecode(std::make_shared<Delay<Time>>(qubit, duration));
}

template <typename Time>
void Circuit<Time>::AppendAndDecode(OperationPtr operation) {
  const std::lock_guard<std::mutex> lock(decode_mutex_);
  const size_t old_length = operations_.size();
  operations_.push_back(std::move(operation));
  // A circuit that holds this one changes too, so the length alone does not
  // tell every kept decode: the edit count moves on every append.
  const uint64_t before = OperationEditCount();
  NoteOperationEdit();
  const uint64_t after = OperationEditCount();
  // One step between the two readings is this append's own; any other edit
  // (of an operation anywhere) may have changed what the decode stands for.
  const bool only_this_edit = after == before + 1;
  // An empty list has the empty decode (and run view) at any edit count.
  if (!decoded_ && old_length == 0 && only_this_edit) {
    decoded_ = std::make_shared<DecodedOperations>();
    decoded_edits_ = before;
    decoded_length_ = 0;
    run_view_ = std::make_shared<Circuit<Time>>();
    run_view_->decoded_ = decoded_;
  }
  // A decode or view that a run holds is never changed under it: it is
  // dropped, and the next run makes them afresh. The kept view holds the
  // decode too.
  if (run_view_ && (run_view_.use_count() != 1 || run_view_->decoded_ != decoded_)) run_view_.reset();
  const long holders = run_view_ ? 2 : 1;
  const bool extend = decoded_ && only_this_edit && decoded_edits_ == before && decoded_length_ == old_length &&
                      decoded_.use_count() == holders;
  if (!extend) {
    decoded_.reset();
    run_view_.reset();
    return;
  }
  DecodedOperations& decoded = *decoded_;
  const IOperation<Time>& added = *operations_.back();
  size_t decoded_end = old_length;
  if (decoded.leading_end == old_length) {
    // At most one record; the scratch keeps its storage between appends.
    thread_local std::vector<GateRecord> records;
    decoded_end = DecodeLeadingGates(operations_, old_length, records, SIZE_MAX, &decoded.max_qubit);
    if (decoded_end > old_length) {
      if (!records.empty()) decoded.leading.push_back(records.front());
      decoded.leading_end = decoded_end;
    }
  }
  if (decoded_end == old_length)
    for (const auto q : OperationQubits<Time>(added)) decoded.max_qubit = std::max(decoded.max_qubit, q);
  decoded_edits_ = after;
  decoded_length_ = operations_.size();
  if (run_view_) {
    run_view_->operations_.emplace_back(std::shared_ptr<void>(), operations_.back().get());
    run_view_->decoded_edits_ = after;
    run_view_->decoded_length_ = operations_.size();
  }
}

template <typename Time>
bool OperationContains(const IOperation<Time>& root, const IOperation<Time>* target) {
  if (&root == target) return true;
  // Plain operations hold nothing; checking the type code first keeps the
  // casts off every appended gate.
  const OperationType type = root.GetType();
  if (type != OperationType::Circuit && !root.IsConditional()) return false;
  NestingGuard guard;
  if (const auto* circuit = dynamic_cast<const Circuit<Time>*>(&root)) {
    for (const auto& operation : circuit->GetOperations())
      if (OperationContains<Time>(*operation, target)) return true;
  } else if (const auto* conditional = dynamic_cast<const IConditionalOperation<Time>*>(&root)) {
    if (conditional->GetOperation() && OperationContains<Time>(*conditional->GetOperation(), target)) return true;
  }
  return false;
}

template class Circuit<double>;
template bool OperationContains<double>(const IOperation<double>&, const IOperation<double>*);

}  // namespace Circuits
