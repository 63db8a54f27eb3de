/*
 * Holds three things: the classical register type, the process-wide edit counter and a per-thread
 * nesting counter. It also gives the default answers IOperation derives from its type code. The
 * register clamps reads in ReadBits but throws on single-bit access out of range. NestingGuard
 * raises the depth when it is built and lowers it when it is destroyed, so each nested walk keeps
 * one alive on the stack.
 */
#include "circuits/operation.h"

#include <atomic>
#include <stdexcept>
#include <utility>

namespace Circuits {

OperationState::OperationState(size_t num_bits, bool value) : bits_(num_bits, value) {}

OperationState::OperationState(std::vector<bool> bits) : bits_(std::move(bits)) {}

void OperationState::Reset(bool value) { bits_.assign(bits_.size(), value); }

std::vector<bool> OperationState::ReadBits(const std::vector<size_t>& indices) const {
  // Indices past the register read as false instead of throwing, unlike GetBit.
  std::vector<bool> result(indices.size(), false);
  for (size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] < bits_.size()) result[i] = bits_[indices[i]];
  }
  return result;
}

bool OperationState::GetBit(size_t index) const {
  if (index >= bits_.size()) throw std::out_of_range("Classical bit index is outside the register");
  return bits_[index];
}

void OperationState::SetBit(size_t index, bool value) {
  if (index >= bits_.size()) throw std::out_of_range("Classical bit index is outside the register");
  bits_[index] = value;
}

namespace {
// The depth is per thread, so walks on different threads never share one count.
thread_local size_t nesting_depth = 0;
// Only compared for equality: relaxed order is enough, since a circuit that
// is edited on one thread while another runs it is a race in any case.
std::atomic<uint64_t> operation_edits{0};
}  // namespace

void NoteOperationEdit() { operation_edits.fetch_add(1, std::memory_order_relaxed); }

uint64_t OperationEditCount() { return operation_edits.load(std::memory_order_relaxed); }

NestingGuard::NestingGuard() {
  // The check comes before the increment: a constructor that throws runs no destructor, so the
  // depth stays balanced.
  if (nesting_depth >= kMaxNestingDepth) throw std::length_error("Circuit nesting is deeper than 1000 levels");
  ++nesting_depth;
}

NestingGuard::~NestingGuard() { --nesting_depth; }

template <typename Time>
bool IOperation<Time>::CanAffectQuantumState() const {
  // The default case covers Reserved, ConditionalReserved, NoType and Delay.
  switch (GetType()) {
    case OperationType::Gate:
    case OperationType::Measurement:
    case OperationType::ConditionalGate:
    case OperationType::ConditionalMeasurement:
    case OperationType::Reset:
    case OperationType::Circuit:
    case OperationType::QuantumChannel:
      return true;
    default:
      return false;
  }
}

template <typename Time>
bool IOperation<Time>::NeedsEntanglement() const {
  const OperationType type = GetType();
  if (type != OperationType::Gate && type != OperationType::ConditionalGate && type != OperationType::QuantumChannel)
    return false;
  // This counts list entries. A two-qubit CX gives 2 and is entangling; a one-qubit channel gives
  // 1 and is not.
  return AffectedQubits().size() >= 2;
}

template <typename Time>
bool IOperation<Time>::IsConditional() const {
  const OperationType type = GetType();
  return type == OperationType::ConditionalGate || type == OperationType::ConditionalMeasurement ||
         type == OperationType::ConditionalReserved;
}

template class IOperation<double>;

}  // namespace Circuits
