#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
  void SetCoefficientThreshold(double threshold) { coefficient_threshold_ = threshold; }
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
  /// A sum of exactly 0 is dropped even with T = 0.
  void Deduplicate(TermList& list) const;
  /// Sum of the terms' values on |0...0>, in list order; through the pool in
  /// chunks when allowed and the list is long enough.
  double SumExpectationValues(const TermList& list, bool may_use_pool = true);

  /// A new engine with the same qubit count, settings, pool constants and a
  /// deep copy of the operators; its own pool when this one has one; its
  /// generator freshly seeded from the random device.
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
  /// list is unchanged.
  std::vector<bool> Sample(const std::vector<int32_t>& qubits);

  // Pool tuning constants (the smallest sizes at which the pool is used and
  // the chunk sizes); tests lower them to reach the threaded paths.
  uint64_t parallel_sum_minimum_ = 4096;
  uint64_t sum_chunk_ = 2048;
  uint64_t parallel_apply_minimum_ = 256;
  uint64_t apply_chunk_ = 128;

  /// The engine's generator (the owner may reseed it).
  std::mt19937_64 rng_;

 private:
  /// Shared by one threaded evaluation and every branch task it spawns.
  struct EvaluationState {
    std::mutex mutex;
    std::condition_variable done;
    int64_t pending = 0;
    std::vector<std::future<double>> results;
    // The evaluating thread polls for an interrupt; branch tasks stop once
    // it was interrupted.
    Utils::InterruptWatch interrupt;
  };

  void CheckQubit(int32_t q) const;
  void CheckDistinct(int32_t a, int32_t b) const;
  void CheckDistinct(int32_t a, int32_t b, int32_t c) const;
  void Record(std::unique_ptr<Operator> op) { operators_.push_back(std::move(op)); }
  void ApplyAt(const Operator& op, TermList& list) const;
  /// Deduplication or trim after operator position a.
  void PostStep(TermList& list, int64_t position) const;
  bool Drops(const Term& term) const;
  double EvaluateThreaded(TermList& list);
  double PropagateFrom(TermList& list, int64_t start, const std::shared_ptr<EvaluationState>& state, bool in_pool);
  void ApplyOperatorParallel(int64_t position, TermList& list, const std::shared_ptr<EvaluationState>& state);
  double BranchTask(TermList& branch, int64_t position, const std::shared_ptr<EvaluationState>& state);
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
