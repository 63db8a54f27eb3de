/*
 * Turns each shot an engine reports into a packed outcome over the listed qubits and adds it to
 * one OutcomeCounter. For lists of at most 64 qubits, the constructor chooses once how a basis
 * index becomes an outcome: a single shift and mask when the qubits (mod 64) form an ascending
 * run, otherwise one lookup table per byte of the index. Wider lists are packed bit by bit into
 * words_ on every call. Bit vectors and packed words skip this translation. Measured shots also
 * notify the state's observers.
 */
#include "simulators/private/outcome_tally.h"

#include <algorithm>
#include <stdexcept>

namespace Simulators::Private {

namespace {

// SampleCounts keeps the first 64 listed qubits (the rest fall off the top
// of its integer outcome), so its tally need not hold more.
size_t TallyWidth(const IState::QubitList& qubits, bool packs) {
  return packs ? std::min<size_t>(qubits.size(), 64) : qubits.size();
}

}  // namespace

OutcomeTally::OutcomeTally(IState& state, const IState::QubitList& qubits, size_t shots, bool packs)
    : state_(state),
      qubits_(qubits),
      packs_(packs),
      counter_(TallyWidth(qubits, packs), shots),
      words_(counter_.Words(), 0) {
  const size_t width = counter_.NumBits();
  // Above 64 bits no run or table is built; AddIndex then packs each index into words_ qubit by
  // qubit.
  if (width > 64) return;
  // Bit i of an index-drawn outcome is bit (qubit_i mod 64) of the index.
  bool run = width > 0;
  // Example: qubits {3, 4, 5} form a run with shift 3 and mask 0b111, so index 40 (0b101000) gives
  // (40 >> 3) & 7 = 5, i.e. qubits 3 and 5 set.
  for (size_t i = 1; i < width && run; ++i) run = qubits[i] % 64 == qubits[0] % 64 + i;
  if (run) {
    run_ = true;
    run_shift_ = static_cast<unsigned>(qubits[0] % 64);
    // Shifting by 64 is undefined in C++, so the full-width mask is written out.
    run_mask_ = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    return;
  }
  Types::qubit_t highest = 0;
  for (size_t i = 0; i < width; ++i) highest = std::max<Types::qubit_t>(highest, qubits[i] % 64);
  // Tables are built only up to the byte holding the highest listed qubit; with highest qubit 10
  // that is 10 / 8 + 1 = 2 tables.
  table_bytes_ = static_cast<size_t>(highest / 8 + 1);
  tables_.assign(table_bytes_, {});
  for (size_t b = 0; b < table_bytes_; ++b)
    for (size_t value = 0; value < 256; ++value) {
      uint64_t bits = 0;
      for (size_t i = 0; i < width; ++i) {
        const Types::qubit_t q = qubits[i] % 64;
        // Example: for qubits {9, 2}, entries of table 1 whose value has bit 1 set carry outcome
        // bit 0, and entries of table 0 with bit 2 set carry outcome bit 1.
        if (q / 8 == b && ((value >> (q % 8)) & 1u)) bits |= uint64_t{1} << i;
      }
      tables_[b][value] = bits;
    }
}

void OutcomeTally::AddIndex(uint64_t index, size_t count) {
  const size_t width = counter_.NumBits();
  if (width <= 64) {
    uint64_t outcome;
    if (run_) {
      outcome = (index >> run_shift_) & run_mask_;
    } else {
      outcome = 0;
      // Index bytes past table_bytes_ hold no listed qubit, so skipping them loses nothing.
      for (size_t b = 0; b < table_bytes_; ++b) outcome |= tables_[b][(index >> (8 * b)) & 0xFFu];
    }
    counter_.Add(outcome, count);
    return;
  }
  std::fill(words_.begin(), words_.end(), 0);
  for (size_t i = 0; i < width; ++i)
    if ((index >> (qubits_[i] % 64)) & 1u) words_[i / 64] |= uint64_t{1} << (i % 64);
  counter_.Add(words_.data(), count);
}

void OutcomeTally::PackBools(const std::vector<bool>& outcomes) {
  std::fill(words_.begin(), words_.end(), 0);
  // Booleans past the counter's width are dropped; positions with no boolean stay 0 because the
  // words were cleared first.
  const size_t n = std::min(outcomes.size(), counter_.NumBits());
  for (size_t i = 0; i < n; ++i)
    if (outcomes[i]) words_[i / 64] |= uint64_t{1} << (i % 64);
}

void OutcomeTally::AddOutcome(const std::vector<bool>& outcomes, size_t count) {
  PackBools(outcomes);
  counter_.Add(words_.data(), count);
}

void OutcomeTally::AddMeasuredShot(const std::vector<bool>& outcomes) {
  AddOutcome(outcomes, 1);
  TellObservers();
}

void OutcomeTally::CheckWidth(size_t num_bits) const {
  // Packed words must carry exactly one bit per listed qubit.
  if (num_bits != qubits_.size())
    throw std::invalid_argument("The packed outcome does not have one bit per sampled qubit");
}

void OutcomeTally::AddWords(const uint64_t* words, size_t num_bits, size_t count) {
  CheckWidth(num_bits);
  counter_.Add(words, count);
}

void OutcomeTally::AddMeasuredWords(const uint64_t* words, size_t num_bits) {
  AddWords(words, num_bits, 1);
  TellObservers();
}

void OutcomeTally::TellObservers() {
  // A measured shot is told once, although notification is paused around
  // the whole run.
  state_.SetNotifyObservers(true);
  // Notification is switched back off right after, so the rest of the run stays silent.
  state_.NotifyObservers(qubits_);
  state_.SetNotifyObservers(false);
}

}  // namespace Simulators::Private
