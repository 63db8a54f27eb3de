#include "vrel/pauli_propagator.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <utility>

#include "utils/bit_words.h"
#include "utils/entropy.h"
#include "utils/interrupt.h"
#include "utils/memory_headroom.h"
#include "utils/random.h"
#include "vrel/allocation_error.h"

namespace Vrel {

namespace {

constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

bool PeriodActive(int32_t period) { return period > 0 && period != PauliPropagator::kPeriodOff; }

// Below this many bytes a budget never asks the system what is left:
// reading it costs a file read, and small evaluations run by the thousand
// (one per sampled qubit and shot).
constexpr uint64_t kUncheckedBytes = uint64_t{16} << 20;

// What one pool task keeps until its evaluation ends: its packaged state
// (with the captured, by then empty, list) and its future in the result
// list.
constexpr uint64_t kTaskBytes = 256;

// The settings that bound the term lists, named as the user sets them.
constexpr const char* kGrowthAdvice =
    "; bound their growth with pp_steps_between_deduplications, or with pp_coefficient_threshold or "
    "pp_pauli_weight_threshold and pp_steps_between_trims";

// A hash of a term's letters for the merge table: the 64-bit words of both
// bit vectors mixed a word at a time (the bits above n are always zero).
uint64_t TermKeyHash(const PauliStringXZ& term) {
  const auto& x = term.XWords();
  const auto& z = term.ZWords();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ x.size();
  for (size_t w = 0; w < x.size(); ++w) {
    h = (h ^ x[w]) * 0xBF58476D1CE4E5B9ull;
    h = (h ^ (h >> 29) ^ z[w]) * 0x94D049BB133111EBull;
    h ^= h >> 32;
  }
  return h ^ (h >> 31);
}

// Same letters; both terms have the same qubit count within one list.
bool SameLetters(const PauliStringXZ& a, const PauliStringXZ& b) {
  const auto& ax = a.XWords();
  const auto& bx = b.XWords();
  const auto& az = a.ZWords();
  const auto& bz = b.ZWords();
  if (ax.size() != bx.size() || a.GetNumberOfQubits() != b.GetNumberOfQubits()) return false;
  for (size_t w = 0; w < ax.size(); ++w)
    if (ax[w] != bx[w] || az[w] != bz[w]) return false;
  return true;
}

std::string Count(long double value) { return AllocationError::FormatBytes(value); }

// The budget limit when none is configured: what the evaluation already
// holds plus half of what the process can still allocate. The other half is
// room for what no budget sees (the allocator's slack across the pool
// threads' arenas, the recorded operators, the host program), and it leaves
// the rest of the machine to others.
uint64_t DerivedLimit(uint64_t held_bytes) {
  const uint64_t headroom = PauliPropagator::MemoryHeadroom() / 2;
  return held_bytes > ~uint64_t{0} - headroom ? ~uint64_t{0} : held_bytes + headroom;
}

// Runs `record` so that a failure midway (an allocation) leaves the operator
// list as it was: a gate is recorded whole or not at all.
template <typename F>
void RecordAll(PauliPropagator& engine, F&& record) {
  const size_t mark = engine.GetNumberOfOperators();
  try {
    record();
  } catch (...) {
    engine.TruncateOperators(mark);
    throw;
  }
}

// Scope guard of a branch task: whatever happens, the task leaves the
// pending count and wakes the waiting caller, so an exception reaches the
// caller through the task's future instead of leaving it waiting forever.
template <typename State>
struct PendingGuard {
  State& state;
  ~PendingGuard() {
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      --state.pending;
    }
    state.done.notify_all();
  }
};

}  // namespace

PauliPropagator::PauliPropagator() { rng_.seed(Utils::FreshSeed()); }

void PauliPropagator::SetNumberOfQubits(int32_t n) {
  if (n < 0) throw std::invalid_argument("The number of qubits must not be negative");
  num_qubits_ = n;
}

void PauliPropagator::SetCoefficientThreshold(double threshold) {
  if (!std::isfinite(threshold) || threshold < 0.0)
    throw std::invalid_argument("Pauli-propagator coefficient threshold must be finite and non-negative");
  coefficient_threshold_ = threshold;
}

void PauliPropagator::SetMultithreading(bool enable) {
  pool_.reset();
  if (enable) pool_ = std::make_unique<ThreadPool>(0);
}

void PauliPropagator::Seed(uint64_t seed) { Utils::SeedFromHalves(rng_, seed); }

void PauliPropagator::TruncateOperators(size_t count) {
  if (operators_.size() > count) operators_.resize(count);
}

// ---------------------------------------------------------------- memory

uint64_t PauliPropagator::MemoryHeadroom() {
  // The kernel's estimate of what can still be allocated without swapping
  // counts what other processes hold as well: for lists that double per
  // rotation on a shared machine it is the tighter bound.
  const uint64_t available = Utils::AvailableMemoryBytes();
  const uint64_t headroom = Utils::MemoryHeadroomBytes();
  return available == 0 ? headroom : std::min(headroom, available);
}

uint64_t PauliPropagator::TermBytes(size_t num_qubits) {
  const uint64_t words = Utils::BitWords::WordCount(num_qubits);
  // Short bit vectors live inside the string. A longer one is one heap
  // block; glibc's allocator gives a request of b bytes a chunk of
  // max(32, b + 8 rounded up to 16) bytes.
  if (words <= PauliWords::kInlineWords) return sizeof(Term);
  const uint64_t block = std::max<uint64_t>(32, (words * sizeof(Utils::BitWord) + 8 + 15) / 16 * 16);
  return sizeof(Term) + 2 * block;
}

uint64_t PauliPropagator::MemoryLimit(uint64_t held_bytes) const {
  return memory_limit_bytes_ != 0 ? memory_limit_bytes_ : DerivedLimit(held_bytes);
}

uint64_t PauliPropagator::TermBudget::Limit() {
  if (configured_limit_ != 0) return configured_limit_;
  std::call_once(derive_once_, [this]() { derived_limit_.store(DerivedLimit(bytes_.load())); });
  return derived_limit_.load();
}

void PauliPropagator::TermBudget::Take(uint64_t terms, uint64_t extra_bytes) {
  const uint64_t bytes = terms * term_bytes_ + extra_bytes;
  const uint64_t total = bytes_.fetch_add(bytes) + bytes;
  if (configured_limit_ != 0 || total > kUncheckedBytes) {
    const uint64_t limit = Limit();
    if (total > limit) {
      bytes_.fetch_sub(bytes);
      ThrowRefused(terms, total, limit);
    }
  }
  const uint64_t held = terms_.fetch_add(terms) + terms;
  uint64_t peak = peak_terms_.load();
  while (held > peak && !peak_terms_.compare_exchange_weak(peak, held)) {
  }
}

void PauliPropagator::TermBudget::Give(uint64_t terms, uint64_t extra_bytes) noexcept {
  bytes_.fetch_sub(terms * term_bytes_ + extra_bytes);
  terms_.fetch_sub(terms);
}

void PauliPropagator::TermBudget::ThrowRefused(uint64_t more_terms, uint64_t bytes, uint64_t limit) const {
  throw AllocationError("Not enough memory for the Pauli propagator's term lists: they held " + Count(terms_.load()) +
                        " terms and needed " + Count(more_terms) + " more (" + AllocationError::FormatBytes(bytes) +
                        " bytes in all, more than their limit of " + AllocationError::FormatBytes(limit) + " bytes)" +
                        kGrowthAdvice);
}

void PauliPropagator::TermBudget::ThrowFailed() const {
  throw AllocationError(
      "Not enough memory for the Pauli propagator's term lists: an allocation failed after they "
      "had reached " +
      Count(peak_terms_.load()) + " terms" + kGrowthAdvice);
}

PauliPropagator::TermLease& PauliPropagator::TermLease::operator=(TermLease&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = other.budget_;
    terms_ = other.terms_;
    other.terms_ = 0;
  }
  return *this;
}

void PauliPropagator::TermLease::Cover(uint64_t terms) {
  if (budget_ == nullptr) return;
  if (terms > terms_) {
    budget_->Take(terms - terms_);
  } else if (terms < terms_) {
    budget_->Give(terms_ - terms);
  }
  terms_ = terms;
}

void PauliPropagator::TermLease::Release() noexcept {
  if (budget_ != nullptr && terms_ != 0) budget_->Give(terms_);
  terms_ = 0;
}

// ---------------------------------------------------------------- recording

void PauliPropagator::CheckQubit(int32_t q) const {
  if (q < 0 || q >= num_qubits_) throw std::out_of_range("Qubit index is outside the register");
}

void PauliPropagator::CheckDistinct(int32_t a, int32_t b) const {
  CheckQubit(a);
  CheckQubit(b);
  if (a == b) throw std::invalid_argument("The two qubits of a two-qubit gate must differ");
}

void PauliPropagator::CheckDistinct(int32_t a, int32_t b, int32_t c) const {
  CheckQubit(a);
  CheckQubit(b);
  CheckQubit(c);
  if (a == b || a == c || b == c) throw std::invalid_argument("The three qubits of a three-qubit gate must differ");
}

#define VREL_RECORD_ONE(Method, Class)      \
  void PauliPropagator::Method(int32_t q) { \
    CheckQubit(q);                          \
    Record(std::make_unique<Class>(q));     \
  }

VREL_RECORD_ONE(ApplyX, OperatorX)
VREL_RECORD_ONE(ApplyY, OperatorY)
VREL_RECORD_ONE(ApplyZ, OperatorZ)
VREL_RECORD_ONE(ApplyH, OperatorH)
VREL_RECORD_ONE(ApplyK, OperatorK)
VREL_RECORD_ONE(ApplyS, OperatorS)
VREL_RECORD_ONE(ApplySDG, OperatorSDG)
VREL_RECORD_ONE(ApplySX, OperatorSX)
VREL_RECORD_ONE(ApplySXDG, OperatorSXDG)
#undef VREL_RECORD_ONE

#define VREL_RECORD_ROTATION(Method, Class)               \
  void PauliPropagator::Method(int32_t q, double theta) { \
    CheckQubit(q);                                        \
    Record(std::make_unique<Class>(q, theta));            \
  }

VREL_RECORD_ROTATION(ApplyRX, OperatorRX)
VREL_RECORD_ROTATION(ApplyRY, OperatorRY)
VREL_RECORD_ROTATION(ApplyRZ, OperatorRZ)
#undef VREL_RECORD_ROTATION

// The controlled operators store [target, control].
void PauliPropagator::ApplyCX(int32_t control, int32_t target) {
  CheckDistinct(control, target);
  Record(std::make_unique<OperatorCX>(target, control));
}

void PauliPropagator::ApplyCY(int32_t control, int32_t target) {
  CheckDistinct(control, target);
  Record(std::make_unique<OperatorCY>(target, control));
}

void PauliPropagator::ApplyCZ(int32_t control, int32_t target) {
  CheckDistinct(control, target);
  Record(std::make_unique<OperatorCZ>(target, control));
}

void PauliPropagator::ApplySWAP(int32_t a, int32_t b) {
  CheckDistinct(a, b);
  Record(std::make_unique<OperatorSWAP>(a, b));
}

namespace {
// Unchecked building blocks of the decompositions, in circuit order.
struct Recorder {
  PauliPropagator::OperatorList& ops;
  void H(int32_t q) { ops.push_back(std::make_unique<OperatorH>(q)); }
  void S(int32_t q) { ops.push_back(std::make_unique<OperatorS>(q)); }
  void SDG(int32_t q) { ops.push_back(std::make_unique<OperatorSDG>(q)); }
  void X(int32_t q) { ops.push_back(std::make_unique<OperatorX>(q)); }
  void CX(int32_t c, int32_t t) { ops.push_back(std::make_unique<OperatorCX>(t, c)); }
  void RY(int32_t q, double a) { ops.push_back(std::make_unique<OperatorRY>(q, a)); }
  void RZ(int32_t q, double a) { ops.push_back(std::make_unique<OperatorRZ>(q, a)); }
  void CS(int32_t c, int32_t t) {
    RZ(c, kQuarterPi);
    RZ(t, kQuarterPi);
    CX(c, t);
    RZ(t, -kQuarterPi);
    CX(c, t);
  }
  void CSDG(int32_t c, int32_t t) {
    CX(c, t);
    RZ(t, kQuarterPi);
    CX(c, t);
    RZ(c, -kQuarterPi);
    RZ(t, -kQuarterPi);
  }
};
}  // namespace

void PauliPropagator::ApplyCP(int32_t c, int32_t t, double lambda) {
  CheckDistinct(c, t);
  RecordAll(*this, [&]() {
    Recorder r{operators_};
    r.RZ(c, lambda / 2);
    r.CX(c, t);
    r.RZ(t, -lambda / 2);
    r.CX(c, t);
    r.RZ(t, lambda / 2);
  });
}

void PauliPropagator::ApplyCRX(int32_t c, int32_t t, double theta) {
  CheckDistinct(c, t);
  RecordAll(*this, [&]() {
    Recorder r{operators_};
    r.H(t);
    r.CX(c, t);
    r.RZ(t, -theta / 2);
    r.CX(c, t);
    r.RZ(t, theta / 2);
    r.H(t);
  });
}

void PauliPropagator::ApplyCRY(int32_t c, int32_t t, double theta) {
  CheckDistinct(c, t);
  RecordAll(*this, [&]() {
    Recorder r{operators_};
    r.RY(t, theta / 2);
    r.CX(c, t);
    r.RY(t, -theta / 2);
    r.CX(c, t);
  });
}

void PauliPropagator::ApplyCRZ(int32_t c, int32_t t, double theta) {
  CheckDistinct(c, t);
  RecordAll(*this, [&]() {
    Recorder r{operators_};
    r.RZ(t, theta / 2);
    r.CX(c, t);
    r.RZ(t, -theta / 2);
    r.CX(c, t);
  });
}

void PauliPropagator::ApplyCS(int32_t c, int32_t t) {
  CheckDistinct(c, t);
  RecordAll(*this, [&]() { Recorder{operators_}.CS(c, t); });
}

void PauliPropagator::ApplyCSDG(int32_t c, int32_t t) {
  CheckDistinct(c, t);
  RecordAll(*this, [&]() { Recorder{operators_}.CSDG(c, t); });
}

void PauliPropagator::ApplyCH(int32_t c, int32_t t) {
  CheckDistinct(c, t);
  RecordAll(*this, [&]() {
    Recorder r{operators_};
    r.H(t);
    r.SDG(t);
    r.CX(c, t);
    r.H(t);
    r.RZ(t, kQuarterPi);
    r.CX(c, t);
    r.RZ(t, kQuarterPi);
    r.H(t);
    r.S(t);
    r.X(t);
    r.S(c);
  });
}

void PauliPropagator::ApplyCCX(int32_t c1, int32_t c2, int32_t t) {
  CheckDistinct(c1, c2, t);
  RecordAll(*this, [&]() {
    Recorder r{operators_};
    r.H(t);
    r.CS(c2, t);
    r.H(t);
    r.CX(c1, c2);
    r.H(t);
    r.CSDG(c2, t);
    r.H(t);
    r.CX(c1, c2);
    r.H(t);
    r.CS(c1, t);
    r.H(t);
  });
}

void PauliPropagator::ApplyCSwap(int32_t c, int32_t a, int32_t b) {
  CheckDistinct(c, a, b);
  RecordAll(*this, [&]() {
    Recorder r{operators_};
    r.CX(b, a);
    r.H(b);
    r.CS(a, b);
    r.H(b);
    r.CX(c, a);
    r.RZ(b, kPi);
    r.RZ(a, -kHalfPi);
    r.H(b);
    r.CS(a, b);
    r.H(b);
    r.CX(c, a);
    r.RZ(b, kPi);
    r.H(b);
    r.CS(c, b);
    r.H(b);
    r.CX(b, a);
  });
}

void PauliPropagator::ApplyCU(int32_t c, int32_t t, double theta, double phi, double lambda, double gamma) {
  CheckDistinct(c, t);
  RecordAll(*this, [&]() {
    Recorder r{operators_};
    if (!(gamma == 0.0)) r.RZ(c, gamma);
    r.RZ(t, (lambda - phi) / 2);
    r.RZ(c, (phi + lambda) / 2);
    r.CX(c, t);
    r.RZ(t, -(phi + lambda) / 2);
    r.RY(t, -theta / 2);
    r.RZ(t, 0.0);
    r.CX(c, t);
    r.RZ(t, 0.0);
    r.RY(t, theta / 2);
    r.RZ(t, phi);
  });
}

// ---------------------------------------------------------------- evaluation

double PauliPropagator::ExpectationValue(const std::string& text) {
  for (char ch : text)
    if (!IsPauliLetter(ch)) throw std::invalid_argument("Invalid operator in the Pauli string");
  const size_t n = static_cast<size_t>(num_qubits_);
  Term term(n);
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const bool x = ch == 'X' || ch == 'x' || ch == 'Y' || ch == 'y';
    const bool z = ch == 'Z' || ch == 'z' || ch == 'Y' || ch == 'y';
    if (i >= n) {
      // Qubits beyond the register are |0>: X and Y there have value 0.
      if (x) return 0.0;
      continue;
    }
    if (x) term.SetX(i, true);
    if (z) term.SetZ(i, true);
  }
  TermList scratch;
  return EvaluateTerm(term, scratch);
}

double PauliPropagator::EvaluateTerm(const Term& term, TermList& scratch) {
  scratch.push_back(term);
  scratch.back().Resize(static_cast<size_t>(num_qubits_));
  return Evaluate(scratch);
}

double PauliPropagator::EvaluateTerms(const TermList& terms, TermList& scratch) {
  scratch.reserve(scratch.size() + terms.size());
  for (const Term& term : terms) {
    scratch.push_back(term);
    scratch.back().Resize(static_cast<size_t>(num_qubits_));
  }
  return Evaluate(scratch);
}

double PauliPropagator::Evaluate(TermList& list) { return pool_ ? EvaluateThreaded(list) : EvaluateSerial(list); }

void PauliPropagator::ApplyAt(const Operator& op, TermList& list, TermLease& lease) const {
  const size_t k = list.size();
  // A splitting operator appends at most one term per term: with room for
  // 2k the terms being rewritten never move while the pass runs. The lease
  // follows the list's capacity and is checked before the list grows.
  if (op.IsSplitting() && list.capacity() < 2 * k) {
    lease.Cover(2 * static_cast<uint64_t>(k));
    list.reserve(2 * k);
  }
  for (size_t i = 0; i < k; ++i) op.Apply(list[i], list);
}

void PauliPropagator::PostStep(TermList& list, int64_t position, TermBudget* budget) const {
  if (PeriodActive(gates_between_deduplications_) && position % gates_between_deduplications_ == 0)
    Deduplicate(list, budget);
  else if (PeriodActive(steps_between_trims_) && position % steps_between_trims_ == 0)
    Trim(list);
}

double PauliPropagator::EvaluateSerial(TermList& list) {
  TermBudget budget(TermBytes(static_cast<size_t>(num_qubits_)), memory_limit_bytes_);
  TermLease lease(&budget);
  try {
    lease.Cover(list.capacity());
    Utils::InterruptCheck interrupt;
    for (int64_t a = static_cast<int64_t>(operators_.size()) - 1; a >= 0; --a) {
      interrupt();
      ApplyAt(*operators_[static_cast<size_t>(a)], list, lease);
      PostStep(list, a, &budget);
    }
  } catch (const AllocationError&) {
    throw;
  } catch (const std::bad_alloc&) {
    budget.ThrowFailed();
  }
  return SumExpectationValues(list, false);
}

bool PauliPropagator::Drops(const Term& term) const {
  if (!(std::abs(term.GetCoefficient()) > coefficient_threshold_)) return true;
  return weight_threshold_ < static_cast<uint64_t>(num_qubits_) && term.Weight() > weight_threshold_;
}

void PauliPropagator::Trim(TermList& list) const {
  list.erase(std::remove_if(list.begin(), list.end(), [this](const Term& t) { return Drops(t); }), list.end());
}

void PauliPropagator::Deduplicate(TermList& list) const { Deduplicate(list, nullptr); }

void PauliPropagator::Deduplicate(TermList& list, TermBudget* budget) const {
  const size_t size = list.size();
  if (size == 0) return;
  // The table (at most 4 slots of 8 or 16 bytes per term) and the marks
  // take less than a term per term: one term per term covers them.
  TermLease table_lease(budget);
  table_lease.Cover(size);
  if (size < (size_t{1} << 32) - 1)
    MergeEqualStrings<uint32_t>(list);
  else
    MergeEqualStrings<uint64_t>(list);
}

template <typename Position>
void PauliPropagator::MergeEqualStrings(TermList& list) const {
  // Equal strings are merged into their first occurrence, in place: an open
  // addressing table of list positions finds them, so no term is copied or
  // moved into a node of its own, and the survivors keep the order of their
  // first occurrences. Each merged coefficient is summed in list order.
  const bool weight_cut = weight_threshold_ < static_cast<uint64_t>(num_qubits_);
  const size_t size = list.size();
  size_t slots = 16;
  while (slots < 2 * size) slots *= 2;
  const size_t mask = slots - 1;
  struct Slot {
    Position tag;                // the high bits of the hash
    Position position_plus_one;  // 0: empty
  };
  constexpr int kTagShift = 64 - 8 * static_cast<int>(sizeof(Position));
  std::vector<Slot> table(slots, Slot{0, 0});
  // kept[i]: term i is the first of its letters (and not over the weight cut).
  std::vector<uint8_t> kept(size, 0);
  // The table is far larger than the caches on long lists: the hashes are
  // computed a few terms ahead and their slots fetched meanwhile.
  constexpr size_t kAhead = 16;
  uint64_t ahead[kAhead];
  for (size_t i = 0; i < std::min(size, kAhead); ++i) {
    ahead[i] = TermKeyHash(list[i]);
    __builtin_prefetch(&table[static_cast<size_t>(ahead[i]) & mask]);
  }
  for (size_t i = 0; i < size; ++i) {
    const uint64_t hash = ahead[i % kAhead];
    if (i + kAhead < size) {
      const uint64_t next = TermKeyHash(list[i + kAhead]);
      ahead[i % kAhead] = next;
      __builtin_prefetch(&table[static_cast<size_t>(next) & mask]);
    }
    Term& term = list[i];
    if (weight_cut && term.Weight() > weight_threshold_) continue;
    const auto tag = static_cast<Position>(hash >> kTagShift);
    size_t slot = static_cast<size_t>(hash) & mask;
    for (;;) {
      Slot& entry = table[slot];
      if (entry.position_plus_one == 0) {
        entry = Slot{tag, static_cast<Position>(i + 1)};
        kept[i] = 1;
        break;
      }
      if (entry.tag == tag) {
        Term& first = list[static_cast<size_t>(entry.position_plus_one) - 1];
        if (SameLetters(first, term)) {
          first.SetCoefficient(first.GetCoefficient() + term.GetCoefficient());
          break;
        }
      }
      slot = (slot + 1) & mask;
    }
  }
  table = {};
  size_t out = 0;
  for (size_t i = 0; i < size; ++i) {
    if (kept[i] == 0 || !(std::abs(list[i].GetCoefficient()) > coefficient_threshold_)) continue;
    if (out != i) list[out] = std::move(list[i]);
    ++out;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(out), list.end());
}

double PauliPropagator::SumExpectationValues(const TermList& list, bool may_use_pool) {
  const size_t size = list.size();
  const size_t chunk = static_cast<size_t>(std::max<uint64_t>(sum_chunk_, 1));
  if (!pool_ || !may_use_pool || size < parallel_sum_minimum_ || size <= chunk) {
    double total = 0.0;
    for (const Term& term : list) total += term.ExpectationValue();
    return total;
  }
  std::vector<std::future<double>> parts;
  parts.reserve((size + chunk - 1) / chunk);
  std::exception_ptr failure;
  try {
    for (size_t start = 0; start < size; start += chunk) {
      const size_t end = std::min(size, start + chunk);
      parts.push_back(pool_->Enqueue([&list, start, end]() {
        double partial = 0.0;
        for (size_t i = start; i < end; ++i) partial += list[i].ExpectationValue();
        return partial;
      }));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The chunks read `list`: every one must be finished before this returns.
  double total = 0.0;
  for (auto& part : parts) {
    try {
      total += part.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return total;
}

double PauliPropagator::EvaluateThreaded(TermList& list) {
  auto state = std::make_shared<EvaluationState>(TermBytes(static_cast<size_t>(num_qubits_)), memory_limit_bytes_);
  double total = 0.0;
  std::exception_ptr failure;
  try {
    TermLease lease(&state->budget);
    lease.Cover(list.capacity());
    total = PropagateFrom(list, lease, static_cast<int64_t>(operators_.size()) - 1, state, false);
  } catch (...) {
    failure = std::current_exception();
    // The branch tasks stop at their next operator instead of growing on.
    state->failed.store(true);
  }
  // Branch tasks read the operators and this engine: wait for all of them,
  // also when the caller's own part failed. The tasks only read this
  // thread's interrupt flag, so the wait polls for it (outside the lock: the
  // host's poll may take a lock of its own) and stops them when it is set.
  std::vector<std::future<double>> results;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(state->mutex);
      if (state->done.wait_for(lock, Utils::kInterruptPollInterval, [&state]() { return state->pending == 0; })) {
        results = std::move(state->results);
        break;
      }
    }
    if (state->interrupt.Poll()) state->failed.store(true);
  }
  // Every task that failed for itself holds its exception; the ones that
  // stopped because of it returned nothing of use. The first failure wins.
  for (auto& result : results) {
    try {
      const double value = result.get();
      total += value;
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const AllocationError&) {
      throw;
    } catch (const std::bad_alloc&) {
      state->budget.ThrowFailed();
    }
  }
  // Interrupted while waiting: the stopped tasks' sums are partial.
  state->interrupt.ThrowIfStopped();
  return total;
}

double PauliPropagator::PropagateFrom(TermList& list, TermLease& lease, int64_t start,
                                      const std::shared_ptr<EvaluationState>& state, bool in_pool) {
  // Branches are never merged with each other. Without deduplication that
  // loses nothing (every other step acts term by term), but with it the
  // split-off terms must stay in this list: propagated apart, equal strings
  // from different branches would never merge again, and the branch lists
  // together grow as if deduplication were off.
  const bool branches = !PeriodActive(gates_between_deduplications_);
  Utils::InterruptCheck interrupt;
  for (int64_t a = start; a >= 0; --a) {
    if (!in_pool) interrupt();
    // Another part of the evaluation failed or it was interrupted: the
    // evaluation throws that, and no partial sum from here is ever used.
    // Stopping without an exception of its own keeps thousands of stopped
    // tasks from each holding one (under memory exhaustion the runtime's
    // reserve for exceptions would run out and end the process).
    if (state->Abandoned()) return 0.0;
    const Operator& op = *operators_[static_cast<size_t>(a)];
    if (!branches || list.size() < parallel_apply_minimum_ || !op.IsSplitting())
      ApplyAt(op, list, lease);
    else
      ApplyOperatorParallel(a, list, state, in_pool);
    PostStep(list, a, &state->budget);
  }
  // Inside a pool task the sum stays on this thread: waiting here for chunks
  // queued to the same pool could leave every worker waiting and none free
  // to run the chunks.
  return SumExpectationValues(list, !in_pool);
}

void PauliPropagator::ApplyOperatorParallel(int64_t position, TermList& list,
                                            const std::shared_ptr<EvaluationState>& state, bool in_pool) {
  const Operator& op = *operators_[static_cast<size_t>(position)];
  const size_t k = list.size();
  const size_t chunk = static_cast<size_t>(std::max<uint64_t>(apply_chunk_, 1));
  // One operator on a long list hands out many chunks: the caller's thread
  // polls between them (a pool thread never polls; it reads the flag).
  Utils::InterruptCheck interrupt;
  for (size_t start = 0; start < k; start += chunk) {
    if (!in_pool) interrupt();
    if (state->Abandoned()) return;
    const size_t end = std::min(k, start + chunk);
    TermLease branch_lease(&state->budget);
    branch_lease.Cover(end - start);
    TermList branch;
    branch.reserve(end - start);
    for (size_t i = start; i < end; ++i) op.Apply(list[i], branch);
    if (branch.empty()) continue;
    // Never given back: the budget ends with the evaluation.
    state->budget.Take(0, kTaskBytes);
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      ++state->pending;
    }
    std::future<double> result;
    try {
      result =
          pool_->Enqueue([this, state, position, terms = std::move(branch), lease = std::move(branch_lease)]() mutable {
            return BranchTask(terms, lease, position, state);
          });
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        --state->pending;
      }
      state->done.notify_all();
      throw;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->results.push_back(std::move(result));
  }
}

double PauliPropagator::BranchTask(TermList& terms, TermLease& lease, int64_t position,
                                   const std::shared_ptr<EvaluationState>& state) {
  // Children are counted (in PropagateFrom) before this guard uncounts the
  // task itself, so the count reaches 0 only when every branch is done. It
  // is destroyed last, after the branch's memory has been given back.
  PendingGuard<EvaluationState> guard{*state};
  // The task's own working copy of the branch, freed when the task ends:
  // the captured list lives on in the task's state as long as its future,
  // which is until the whole evaluation ends.
  TermList branch = std::move(terms);
  TermLease branch_lease = std::move(lease);
  try {
    return PropagateFrom(branch, branch_lease, position - 1, state, true);
  } catch (...) {
    state->failed.store(true);
    throw;
  }
}

// ---------------------------------------------------------------- copies

PauliPropagator::OperatorList PauliPropagator::CloneOperators() const {
  OperatorList copy;
  copy.reserve(operators_.size());
  for (const auto& op : operators_) copy.push_back(op->Clone());
  return copy;
}

std::unique_ptr<PauliPropagator> PauliPropagator::Clone() const {
  auto copy = std::make_unique<PauliPropagator>();
  copy->num_qubits_ = num_qubits_;
  copy->steps_between_trims_ = steps_between_trims_;
  copy->gates_between_deduplications_ = gates_between_deduplications_;
  copy->coefficient_threshold_ = coefficient_threshold_;
  copy->weight_threshold_ = weight_threshold_;
  copy->parallel_sum_minimum_ = parallel_sum_minimum_;
  copy->sum_chunk_ = sum_chunk_;
  copy->parallel_apply_minimum_ = parallel_apply_minimum_;
  copy->apply_chunk_ = apply_chunk_;
  copy->memory_limit_bytes_ = memory_limit_bytes_;
  copy->sample_patterns_maximum_ = sample_patterns_maximum_;
  copy->operators_ = CloneOperators();
  if (pool_) copy->pool_ = std::make_unique<ThreadPool>(0);
  return copy;
}

// ---------------------------------------------------------------- measurement

double PauliPropagator::Uniform() { return Utils::Uniform53(rng_); }

PauliPropagator::Term PauliPropagator::SingleZ(int32_t q) const {
  Term term(static_cast<size_t>(num_qubits_));
  term.SetZ(static_cast<Types::qubit_t>(q), true);
  return term;
}

double PauliPropagator::ProbabilityOfZero(int32_t q) {
  CheckQubit(q);
  TermList list;
  list.push_back(SingleZ(q));
  return (1.0 + Evaluate(list)) / 2.0;
}

double PauliPropagator::ProbabilityOfOne(int32_t q) {
  CheckQubit(q);
  TermList list;
  list.push_back(SingleZ(q));
  return (1.0 - Evaluate(list)) / 2.0;
}

double PauliPropagator::Probability(uint64_t b) {
  const int32_t n = num_qubits_;
  if (n == 0 || (n < 64 && b >= (uint64_t{1} << n))) return 0.0;
  // The temporary projectors go on every exit, the exceptional ones too.
  struct Restore {
    PauliPropagator& engine;
    size_t mark;
    ~Restore() { engine.TruncateOperators(mark); }
  } restore{*this, operators_.size()};
  auto bit = [b](int32_t i) { return i < 64 && ((b >> i) & 1U) != 0; };
  double product = 1.0;
  for (int32_t i = 0; i + 1 < n; ++i) {
    const bool d = bit(i);
    const double c = d ? ProbabilityOfOne(i) : ProbabilityOfZero(i);
    if (std::abs(c) <= kZeroProbability) return 0.0;
    Record(std::make_unique<Projector>(i, d ? 1 : 0, 0.5 / c));
    product *= c;
  }
  const double c = bit(n - 1) ? ProbabilityOfOne(n - 1) : ProbabilityOfZero(n - 1);
  if (std::abs(c) <= kZeroProbability) return 0.0;
  return std::clamp(c * product, 0.0, 1.0);
}

std::vector<bool> PauliPropagator::Measure(const std::vector<int32_t>& qubits) {
  for (int32_t q : qubits) CheckQubit(q);
  const size_t mark = operators_.size();
  std::vector<bool> outcomes;
  outcomes.reserve(qubits.size());
  try {
    for (int32_t q : qubits) {
      const double g = ProbabilityOfOne(q);
      if (std::isnan(g)) throw std::runtime_error("The probability of a measurement outcome is not a number");
      const bool one = g > Uniform();
      const double p = one ? g : 1.0 - g;
      Record(std::make_unique<Projector>(q, one ? 1 : 0, 0.5 / p));
      outcomes.push_back(one);
    }
  } catch (...) {
    // A measurement is recorded whole or not at all.
    TruncateOperators(mark);
    throw;
  }
  return outcomes;
}

void PauliPropagator::CheckSampleTerms(size_t num_sampled, long double terms) const {
  // A step holds its terms three times: the product A, its copy times Z_q
  // and the evaluation's scratch copy of that, before the copy grows.
  const long double bytes = 3.0L * terms * static_cast<long double>(TermBytes(static_cast<size_t>(num_qubits_)));
  if (memory_limit_bytes_ == 0 && bytes <= static_cast<long double>(kUncheckedBytes)) return;
  const uint64_t limit = MemoryLimit(0);
  if (bytes > static_cast<long double>(limit))
    throw AllocationError("Not enough memory to sample " + std::to_string(num_sampled) +
                          " qubits with the Pauli propagator: it builds " + Count(terms) + " terms (" +
                          AllocationError::FormatBytes(bytes) + " bytes) for a qubit, more than their limit of " +
                          AllocationError::FormatBytes(limit) +
                          " bytes; sample fewer qubits at a time, or let pp_pauli_weight_threshold and "
                          "pp_steps_between_trims bound the terms");
}

namespace {

// One pattern of outcomes of the sampled qubits before some position j: g =
// <A Z_q> for the qubit at j, given that pattern, and the patterns one
// outcome longer (index 0 when no shot reached them yet: the root, pattern
// of length 0, sits at 0 and is nobody's successor).
struct SampleNode {
  double g;
  uint32_t next[2] = {0, 0};
};

constexpr uint32_t kNoNode = ~uint32_t{0};

// S = A Z_q: every term of A with its z_q bit flipped, coefficient kept.
PauliPropagator::TermList TimesZ(const PauliPropagator::TermList& a, Types::qubit_t q) {
  PauliPropagator::TermList s;
  s.reserve(a.size());
  for (const PauliPropagator::Term& term : a) {
    s.push_back(term);
    s.back().SetZ(q, !s.back().GetZ(q));
  }
  return s;
}

}  // namespace

// A is the product over the qubits sampled so far of (I + (-1)^outcome Z),
// as a sum of Z-strings (unnormalised); c is its value <A>. At position j,
// g = <A Z_q> gives the conditional probability of outcome 1,
// (1 - g / c) / 2, and A grows by S = A Z_q, negated for outcome 1 (after
// the trim of S, at the positions the trim period picks).
//
// A, and so g, depend on the outcomes before j only: each g is kept in a
// tree of outcome patterns and evaluated only the first time a shot
// reaches its pattern. The shot then builds its A (no evaluations: a few
// list copies) and goes on evaluating down to its last qubit, as every
// deeper pattern is new too. The draws and the arithmetic on g and c are
// those of the shot-by-shot loop, so a seed gives the same outcomes.
void PauliPropagator::SampleShots(const std::vector<int32_t>& qubits, size_t shots,
                                  const std::function<void(const std::vector<bool>&)>& record) {
  for (int32_t q : qubits) CheckQubit(q);
  if (shots == 0) return;
  const size_t k = qubits.size();
  const size_t n = static_cast<size_t>(num_qubits_);
  const bool trims = weight_threshold_ < static_cast<uint64_t>(num_qubits_) && PeriodActive(steps_between_trims_);
  const auto trim_period = static_cast<size_t>(std::max(steps_between_trims_, 1));
  // Without a trim A doubles per qubit, and the last qubit evaluates
  // 2^(k-1) terms: refuse before building any when they cannot fit. With
  // trims the growth depends on the qubits' weights; each step is checked.
  if (!trims && k > 1) CheckSampleTerms(k, std::ldexp(1.0L, static_cast<int>(std::min<size_t>(k - 1, 16000))));
  // A <- A + (-1)^one S, S consumed.
  auto extend = [&](TermList& a, TermList& s, size_t j, bool one) {
    if (trims && j % trim_period == 0) Trim(s);
    a.reserve(a.size() + s.size());
    for (Term& term : s) {
      if (one) term.SetCoefficient(-term.GetCoefficient());
      a.push_back(std::move(term));
    }
  };
  std::vector<SampleNode> nodes;
  const size_t kept_maximum = static_cast<size_t>(std::min<uint64_t>(sample_patterns_maximum_, kNoNode - 1));
  std::vector<bool> outcomes(k);
  TermList a;
  // A shot that finds all its conditionals kept evaluates nothing, so the
  // loop checks for an interrupt itself.
  Utils::InterruptCheck interrupt;
  for (size_t shot = 0; shot < shots; ++shot) {
    interrupt();
    bool built = false;  // whether `a` holds this shot's A at position j
    // The kept pattern of the outcomes before j (kNoNode when it is not
    // kept) and that of position j itself (kNoNode when it is new).
    uint32_t parent = kNoNode;
    uint32_t node = nodes.empty() ? kNoNode : 0;
    double c = 1.0;
    for (size_t j = 0; j < k; ++j) {
      const auto q = static_cast<Types::qubit_t>(qubits[j]);
      double g;
      TermList s;
      if (node != kNoNode) {
        g = nodes[node].g;
      } else {
        if (!built) {
          // The first new pattern of this shot: its A from the outcomes
          // before it, step by step as the extensions below build it.
          a.clear();
          a.emplace_back(n);
          for (size_t i = 0; i < j; ++i) {
            if (trims) CheckSampleTerms(k, static_cast<long double>(a.size()));
            TermList earlier = TimesZ(a, static_cast<Types::qubit_t>(qubits[i]));
            extend(a, earlier, i, outcomes[i]);
          }
          built = true;
        }
        if (trims) CheckSampleTerms(k, static_cast<long double>(a.size()));
        s = TimesZ(a, q);
        {
          TermList scratch;
          g = EvaluateTerms(s, scratch);
        }
        // Past the bound (16 bytes a pattern; the default needs a million
        // evaluations to reach it) a conditional serves its shot alone.
        if ((j == 0 || parent != kNoNode) && nodes.size() < kept_maximum) {
          nodes.push_back(SampleNode{g});
          node = static_cast<uint32_t>(nodes.size() - 1);
          if (j > 0) nodes[parent].next[outcomes[j - 1] ? 1 : 0] = node;
        }
      }
      const double h = (1.0 - g / c) * 0.5;
      const bool one = h > Uniform();
      outcomes[j] = one;
      c = one ? c - g : c + g;
      if (j + 1 == k) break;
      if (built) extend(a, s, j, one);
      parent = node;
      node = parent == kNoNode ? kNoNode : nodes[parent].next[one ? 1 : 0];
      if (node == 0) node = kNoNode;
    }
    record(outcomes);
  }
}

std::vector<bool> PauliPropagator::Sample(const std::vector<int32_t>& qubits) {
  std::vector<bool> outcomes;
  SampleShots(qubits, 1, [&outcomes](const std::vector<bool>& shot) { outcomes = shot; });
  return outcomes;
}

}  // namespace Vrel
