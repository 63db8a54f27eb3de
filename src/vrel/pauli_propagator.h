#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "utils/interrupt.h"
#include "vrel/pauli_operators.h"
#include "vrel/pauli_string.h"
#include "vrel/thread_pool.h"

namespace Vrel {

/// Terms with equal letters are one key, whatever their coefficients.
using PauliStringSet = std::unordered_set<PauliStringXZWithCoefficient, PauliStringHash, PauliStringEqual>;

/// Heisenberg-picture Pauli propagation.
///
/// The engine holds no state vector. Gates are recorded as `Operator`s in
/// circuit order, starting from |0...0>. A value <psi|O|psi> is computed by
/// writing O as a list of weighted Pauli strings, conjugating the list by the
/// operators from the last to the first (rotations and projectors split terms
/// in two) and summing the terms' values on |0...0>.
///
/// Approximation: at every `steps_between_trims_`-th operator position terms
/// with |coefficient| <= T or weight above W are dropped; at every
/// `gates_between_deduplications_`-th position equal strings are merged (with
/// the same cuts). A period of 0 or less, or kPeriodOff, switches the step
/// off. With a thread pool, long lists are summed in chunks on the pool and,
/// while deduplication is off, splitting operators on large lists hand their
/// split-off terms to pool tasks that propagate them independently (with
/// deduplication on they stay in one list, so that they can still merge).
///
/// Memory: every list that an evaluation or a sample builds is checked
/// against a byte limit before it grows (the term lists double per rotation
/// when nothing bounds them). Past the limit the call throws AllocationError
/// (a std::bad_alloc) with a sentence naming the term count reached and the
/// settings that bound the growth; the engine and its pool stay usable. The
/// limit is `memory_limit_bytes_` when set, else half of what the process can
/// still allocate (`MemoryHeadroom`) when a list first grows large.
///
/// Qubit arguments must lie in [0, n): others throw std::out_of_range
/// ("Qubit index is outside the register"); the qubits of a multi-qubit gate
/// must differ (std::invalid_argument). Both are checked before anything is
/// recorded. The engine is used by one thread at a time.
class PauliPropagator {
 public:
  using Term = PauliStringXZWithCoefficient;
  using TermList = std::vector<Term>;
  using OperatorList = std::vector<std::unique_ptr<Operator>>;

  static constexpr int32_t kPeriodOff = 2147483647;
  static constexpr uint64_t kNoWeightLimit = ~uint64_t{0};
  /// A conditional probability at or below this is taken as exactly zero:
  /// evaluations carry rounding of this order even for impossible outcomes.
  static constexpr double kZeroProbability = 1e-14;

  /// No qubits, no operators, no pool; the generator seeded from the
  /// platform's random device.
  PauliPropagator();
  PauliPropagator(const PauliPropagator&) = delete;
  PauliPropagator& operator=(const PauliPropagator&) = delete;

  // ---- settings ----
  int32_t GetNumberOfQubits() const { return num_qubits_; }
  /// A negative count throws std::invalid_argument.
  void SetNumberOfQubits(int32_t n);
  double GetCoefficientThreshold() const { return coefficient_threshold_; }
  /// A NaN, infinite or negative threshold throws std::invalid_argument
  /// ("Pauli-propagator coefficient threshold must be finite and
  /// non-negative") and leaves the threshold unchanged: no |coefficient|
  /// compares above NaN, so it would silently drop every term.
  void SetCoefficientThreshold(double threshold);
  uint64_t GetPauliWeightThreshold() const { return weight_threshold_; }
  void SetPauliWeightThreshold(uint64_t threshold) { weight_threshold_ = threshold; }
  int32_t GetStepsBetweenTrims() const { return steps_between_trims_; }
  void SetStepsBetweenTrims(int32_t steps) { steps_between_trims_ = steps; }
  int32_t GetGatesBetweenDeduplications() const { return gates_between_deduplications_; }
  void SetGatesBetweenDeduplications(int32_t gates) { gates_between_deduplications_ = gates; }
  /// Gives the engine a pool of the default size (true) or none (false); an
  /// earlier pool is stopped and destroyed.
  void SetMultithreading(bool enable);
  bool HasThreadPool() const { return pool_ != nullptr; }
  /// Reseeds the generator through a seed sequence of the seed's two 32-bit
  /// halves, low half first.
  void Seed(uint64_t seed);

  // ---- operator list ----
  const OperatorList& GetOperators() const { return operators_; }
  size_t GetNumberOfOperators() const { return operators_.size(); }
  /// Destroys every operator from position `count` on (nothing when the list
  /// is not longer).
  void TruncateOperators(size_t count);
  void ClearOperators() { operators_.clear(); }

  // ---- gate recording (append only; the control comes first) ----
  void ApplyX(int32_t q);
  void ApplyY(int32_t q);
  void ApplyZ(int32_t q);
  void ApplyH(int32_t q);
  void ApplyK(int32_t q);
  void ApplyS(int32_t q);
  void ApplySDG(int32_t q);
  void ApplySX(int32_t q);
  void ApplySXDG(int32_t q);
  void ApplyCX(int32_t control, int32_t target);
  void ApplyCY(int32_t control, int32_t target);
  void ApplyCZ(int32_t control, int32_t target);
  void ApplySWAP(int32_t a, int32_t b);
  void ApplyRX(int32_t q, double theta);
  void ApplyRY(int32_t q, double theta);
  void ApplyRZ(int32_t q, double theta);
  void ApplyCP(int32_t control, int32_t target, double lambda);
  void ApplyCRX(int32_t control, int32_t target, double theta);
  void ApplyCRY(int32_t control, int32_t target, double theta);
  void ApplyCRZ(int32_t control, int32_t target, double theta);
  void ApplyCS(int32_t control, int32_t target);
  void ApplyCSDG(int32_t control, int32_t target);
  void ApplyCH(int32_t control, int32_t target);
  void ApplyCCX(int32_t control1, int32_t control2, int32_t target);
  void ApplyCSwap(int32_t control, int32_t a, int32_t b);
  void ApplyCU(int32_t control, int32_t target, double theta, double phi, double lambda, double gamma);

  // ---- evaluation ----
  /// <O> for the Pauli text O (character i acts on qubit i; I, X, Y, Z in
  /// either case). Any other character throws std::invalid_argument
  /// ("Invalid operator in the Pauli string"). Characters beyond the register
  /// act on |0>: an X or Y there gives 0.0, I or Z nothing.
  double ExpectationValue(const std::string& text);
  /// `term` resized to n qubits and appended to `scratch`, then Evaluate.
  double EvaluateTerm(const Term& term, TermList& scratch);
  /// Every term copied into `scratch` (resized to n qubits), then Evaluate.
  double EvaluateTerms(const TermList& terms, TermList& scratch);
  /// Propagates `list` backwards through every operator (the list is
  /// consumed) and returns the sum of the final terms' values on |0...0>.
  /// Terms must have n qubits. Uses the pool when the engine has one.
  double Evaluate(TermList& list);
  double EvaluateSerial(TermList& list);

  /// Stable filter: keeps terms with |coefficient| > T and, when W < n,
  /// weight at most W. NaN coefficients are dropped.
  void Trim(TermList& list) const;
  /// Merges terms with equal letters (summing coefficients), skipping terms
  /// over the weight cut, and keeps the merged terms with |coefficient| > T.
  /// A sum of exactly 0 is dropped even with T = 0. The merged terms keep
  /// the order of their first occurrences; coefficients are summed in list
  /// order.
  void Deduplicate(TermList& list) const;
  /// Sum of the terms' values on |0...0>, in list order; through the pool in
  /// chunks when allowed and the list is long enough.
  double SumExpectationValues(const TermList& list, bool may_use_pool = true);

  /// A new engine with the same qubit count, settings, pool constants,
  /// memory limit and a deep copy of the operators; its own pool when this
  /// one has one; its generator freshly seeded from the random device.
  std::unique_ptr<PauliPropagator> Clone() const;
  OperatorList CloneOperators() const;

  // ---- measurement and sampling ----
  /// (1 + <Z_q>) / 2 and (1 - <Z_q>) / 2, with every recorded operator.
  double ProbabilityOfZero(int32_t q);
  double ProbabilityOfOne(int32_t q);
  /// Probability of basis state b (qubit i = bit i of b; qubits from 64 on
  /// are 0), clamped to [0, 1]. The operator list is the same afterwards,
  /// also when an evaluation throws.
  double Probability(uint64_t b);
  /// Collapsing measurement: one outcome per listed qubit, in order; each
  /// outcome is recorded as a projector, so later values are conditioned on
  /// it. A NaN probability throws std::runtime_error before its projector is
  /// recorded.
  std::vector<bool> Measure(const std::vector<int32_t>& qubits);
  /// One draw from the joint distribution of the listed qubits; the operator
  /// list is unchanged. Sampling k qubits builds 2^(k-1) terms for the last
  /// one when no trim bounds them: a list that would not fit under the
  /// memory limit throws AllocationError before any is built.
  std::vector<bool> Sample(const std::vector<int32_t>& qubits);
  /// `shots` draws from the joint distribution of the listed qubits, handed
  /// to `record` one shot at a time (outcomes in list order); the operator
  /// list is unchanged. The outcomes are those of `shots` calls of Sample
  /// from the same generator state: the same draw per qubit, in the same
  /// order, against the same conditional probabilities. A conditional
  /// depends only on the outcomes listed before it, so it is evaluated once
  /// per pattern of earlier outcomes that a shot reaches (at most 2^k - 1
  /// for k qubits) and reused by every later shot with that pattern. The
  /// memory refusals of Sample apply; no refused step records its shot.
  /// At most `sample_patterns_maximum_` patterns are kept.
  void SampleShots(const std::vector<int32_t>& qubits, size_t shots,
                   const std::function<void(const std::vector<bool>&)>& record);

  // ---- memory ----
  /// Bytes this process can still allocate: the smallest of the physical
  /// memory less its resident size, the memory the kernel reports available
  /// (MemAvailable) and, under an address-space limit (RLIMIT_AS), that limit
  /// less its mapped size. A quantity the system does not report counts as
  /// unlimited.
  static uint64_t MemoryHeadroom();
  /// Bytes one term of `num_qubits` qubits takes in a list: the string
  /// itself and its two bit vectors' heap blocks.
  static uint64_t TermBytes(size_t num_qubits);

  // Pool tuning constants (the smallest sizes at which the pool is used and
  // the chunk sizes); tests lower them to reach the threaded paths.
  uint64_t parallel_sum_minimum_ = 4096;
  uint64_t sum_chunk_ = 2048;
  uint64_t parallel_apply_minimum_ = 256;
  uint64_t apply_chunk_ = 128;
  /// Bytes the term lists of one evaluation (or one sample) may hold; 0
  /// derives the limit from `MemoryHeadroom`. Tests set it to reach the
  /// refusals without exhausting the machine.
  uint64_t memory_limit_bytes_ = 0;
  /// Outcome patterns whose conditional SampleShots keeps for later shots
  /// (16 bytes each); past them it evaluates for the shot alone. Tests lower
  /// it to reach that path.
  uint64_t sample_patterns_maximum_ = uint64_t{1} << 20;

  /// The engine's generator (the owner may reseed it).
  std::mt19937_64 rng_;

 private:
  /// The memory that one evaluation's lists hold (the caller's list, branch
  /// lists, deduplication sets and the bookkeeping of pool tasks), checked
  /// against the limit before anything grows. Thread-safe.
  class TermBudget {
   public:
    TermBudget(uint64_t term_bytes, uint64_t configured_limit)
        : term_bytes_(term_bytes), configured_limit_(configured_limit) {}
    /// Takes `terms` terms and `extra_bytes` of bookkeeping, or throws
    /// AllocationError (taking nothing) when that would pass the limit.
    void Take(uint64_t terms, uint64_t extra_bytes = 0);
    void Give(uint64_t terms, uint64_t extra_bytes = 0) noexcept;
    /// The refusal for an allocation that failed although the budget allowed
    /// it (other processes took the memory meanwhile).
    [[noreturn]] void ThrowFailed() const;

   private:
    uint64_t Limit();
    [[noreturn]] void ThrowRefused(uint64_t more_terms, uint64_t bytes, uint64_t limit) const;

    const uint64_t term_bytes_;
    const uint64_t configured_limit_;
    std::atomic<uint64_t> bytes_{0};
    std::atomic<uint64_t> terms_{0};
    std::atomic<uint64_t> peak_terms_{0};
    std::once_flag derive_once_;
    std::atomic<uint64_t> derived_limit_{0};
  };

  /// The share of a budget that one list holds (its capacity); given back
  /// when the lease goes. Move-only; a lease without a budget counts nothing.
  class TermLease {
   public:
    explicit TermLease(TermBudget* budget = nullptr) : budget_(budget) {}
    TermLease(TermLease&& other) noexcept : budget_(other.budget_), terms_(other.terms_) { other.terms_ = 0; }
    TermLease& operator=(TermLease&& other) noexcept;
    TermLease(const TermLease&) = delete;
    TermLease& operator=(const TermLease&) = delete;
    ~TermLease() { Release(); }
    /// Makes the lease cover `terms` terms; growing it may throw
    /// AllocationError, shrinking never throws.
    void Cover(uint64_t terms);
    void Release() noexcept;

   private:
    TermBudget* budget_;
    uint64_t terms_ = 0;
  };

  /// Shared by one threaded evaluation and every branch task it spawns.
  struct EvaluationState {
    EvaluationState(uint64_t term_bytes, uint64_t configured_limit) : budget(term_bytes, configured_limit) {}
    std::mutex mutex;
    std::condition_variable done;
    int64_t pending = 0;
    std::vector<std::future<double>> results;
    TermBudget budget;
    // Set when any part of the evaluation failed or was interrupted: the
    // other parts stop at their next operator instead of growing further.
    std::atomic<bool> failed{false};
    // The evaluating thread polls for an interrupt; branch tasks stop once
    // it was interrupted.
    Utils::InterruptWatch interrupt;
    bool Abandoned() const { return failed.load(std::memory_order_relaxed) || interrupt.Stopped(); }
  };

  void CheckQubit(int32_t q) const;
  void CheckDistinct(int32_t a, int32_t b) const;
  void CheckDistinct(int32_t a, int32_t b, int32_t c) const;
  void Record(std::unique_ptr<Operator> op) { operators_.push_back(std::move(op)); }
  void ApplyAt(const Operator& op, TermList& list, TermLease& lease) const;
  /// Deduplication or trim after operator position a.
  void PostStep(TermList& list, int64_t position, TermBudget* budget) const;
  void Deduplicate(TermList& list, TermBudget* budget) const;
  /// The merge of `Deduplicate`, with list positions of type `Position`.
  template <typename Position>
  void MergeEqualStrings(TermList& list) const;
  bool Drops(const Term& term) const;
  double EvaluateThreaded(TermList& list);
  double PropagateFrom(TermList& list, TermLease& lease, int64_t start, const std::shared_ptr<EvaluationState>& state,
                       bool in_pool);
  void ApplyOperatorParallel(int64_t position, TermList& list, const std::shared_ptr<EvaluationState>& state,
                             bool in_pool);
  double BranchTask(TermList& terms, TermLease& lease, int64_t position, const std::shared_ptr<EvaluationState>& state);
  /// Throws AllocationError when a sampling step over `terms` terms cannot
  /// fit under the memory limit.
  void CheckSampleTerms(size_t num_sampled, long double terms) const;
  /// The limit of one budget, as `TermBudget` derives it (for checks made
  /// before a budget exists).
  uint64_t MemoryLimit(uint64_t held_bytes) const;
  double Uniform();
  Term SingleZ(int32_t q) const;

  int32_t num_qubits_ = 0;
  int32_t steps_between_trims_ = kPeriodOff;
  int32_t gates_between_deduplications_ = kPeriodOff;
  OperatorList operators_;
  double coefficient_threshold_ = 0.0;
  uint64_t weight_threshold_ = kNoWeightLimit;
  std::unique_ptr<ThreadPool> pool_;
};

}  // namespace Vrel
