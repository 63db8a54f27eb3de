#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "types.h"
#include "vrel/pauli_string.h"

namespace Vrel {

/// Clifford-circuit simulator in the destabilizer/stabilizer tableau form.
///
/// The state of n qubits is described by n destabilizer rows D_i and n
/// stabilizer rows S_i, each a signed Pauli string; |0...0> has D_i = +X_i and
/// S_i = +Z_i. Gates conjugate every row, measurements collapse the tableau,
/// and probabilities and Pauli expectation values are read from the rows.
///
/// Memory layout: the 2n rows are stored transposed, qubit-major. For every
/// qubit j there is one X column and one Z column of 2 * ceil(n / 64) 64-bit
/// words; the first ceil(n / 64) words hold bit j of the destabilizer rows
/// (row i at bit i mod 64 of word i / 64), the next ceil(n / 64) words the
/// same for the stabilizer rows. The signs form one more such column. A gate
/// on qubit q then touches only the columns of q and updates 64 rows per word
/// operation, and row products update 64 target rows at once with bit-sliced
/// phase counters. Padding bits above n in each half are always zero.
///
/// Qubit arguments at or above n throw std::out_of_range ("Qubit index is
/// outside the register") and two-qubit gates on one qubit throw
/// std::invalid_argument, both before anything changes.
class StabilizerSimulator {
 public:
  using word_t = uint64_t;

  // Qubit counts from which the gate loops run as OpenMP loops (with the
  // multithreading flag on); the single-gate steps are cheapest, Sx is the
  // longest sequence.
  static constexpr size_t kThresholdSingleStep = 2048;  // X, Y, Z, H, S
  static constexpr size_t kThresholdMultiStep = 1024;   // Sdg, SxDag, K, CX, CY, CZ, Swap
  static constexpr size_t kThresholdSx = 512;
  static constexpr size_t kThresholdRowProduct = 1024;
  // A gate costs a few operations per 64-row word, far less than the start of
  // a parallel region; above its threshold a gate loop therefore also needs
  // this many row words per thread before a thread joins. A row product
  // divides its qubit positions among threads (see below).
  static constexpr size_t kGateWordsPerThread = 2048;
  // Word updates per thread of a row product. Timed on 8 shared cores: with
  // 8192 a measurement at n = 1024 took 158 us in parallel against 64 us
  // serially; the start and join of the team cost more than a few thousand
  // word updates per thread. With 65536 a thread joins only when it has about
  // 50 us of work: n = 1024 stays serial, n = 2048 takes two threads, n = 8192
  // all of them (about 2.7x faster than serial). The qubit threshold stays the
  // minimum below which the loop never runs in parallel.
  static constexpr size_t kRowProductWordsPerThread = 65536;

  /// The tableau of |0...0> on n qubits; the generator is seeded from the
  /// platform's random device. A tableau larger than the machine's physical
  /// memory throws Vrel::AllocationError (a std::bad_alloc naming the qubit
  /// count and the bytes) before anything is allocated, as does a failed
  /// allocation.
  explicit StabilizerSimulator(size_t num_qubits);
  StabilizerSimulator(const StabilizerSimulator&) = delete;
  StabilizerSimulator& operator=(const StabilizerSimulator&) = delete;
  virtual ~StabilizerSimulator() = default;

  size_t GetNumberOfQubits() const { return n_; }

  /// One-qubit Clifford gates (conjugation of every row).
  void ApplyX(Types::qubit_t q);
  void ApplyY(Types::qubit_t q);
  void ApplyZ(Types::qubit_t q);
  void ApplyH(Types::qubit_t q);
  void ApplyS(Types::qubit_t q);
  void ApplySdg(Types::qubit_t q);
  void ApplySx(Types::qubit_t q);
  void ApplySxDag(Types::qubit_t q);
  void ApplyK(Types::qubit_t q);
  /// Controlled gates; the target comes first.
  void ApplyCX(Types::qubit_t target, Types::qubit_t control);
  void ApplyCY(Types::qubit_t target, Types::qubit_t control);
  void ApplyCZ(Types::qubit_t target, Types::qubit_t control);
  /// SWAP of two qubits; swapping a qubit with itself does nothing.
  void ApplySwap(Types::qubit_t a, Types::qubit_t b);

  /// One gate of a decoded gate sequence (see ApplyOps).
  struct Op {
    enum class Code : uint8_t { X, Y, Z, H, S, Sdg, Sx, SxDag, K, CX, CY, CZ, Swap };
    Code code = Code::X;
    /// The qubit; the target of CX, CY and CZ; the first qubit of Swap.
    Types::qubit_t a = 0;
    /// The control of CX, CY and CZ; the second qubit of Swap; unused by the
    /// one-qubit gates.
    Types::qubit_t b = 0;
  };
  /// Applies the ops in order with the same effect as the one-gate methods,
  /// in one loop without a call per gate. Every op is checked first, as its
  /// method checks it (std::out_of_range for a qubit at or above n,
  /// std::invalid_argument for a controlled gate on one qubit or an unknown
  /// code); a bad op anywhere throws before anything changes.
  void ApplyOps(const Op* ops, size_t count);

  /// Measures Z_q and collapses the tableau; true means outcome 1. A random
  /// outcome takes one 64-bit draw from the generator.
  bool MeasureQubit(Types::qubit_t q);
  /// Measures Z_q like MeasureQubit, but a random outcome is `forced`
  /// instead of a draw (no generator use); `random` tells whether it was
  /// random. A deterministic outcome is returned as it is.
  bool MeasureQubitForced(Types::qubit_t q, bool forced, bool& random);
  /// Probability of basis state `basis_index` (bit j = qubit j; qubits from 64
  /// on are taken as 0). An index of 2^n or more (n < 64) has probability 0.
  /// The tableau is unchanged afterwards.
  double Probability(uint64_t basis_index);
  /// All 2^n probabilities, index ascending. More than 32 qubits throw
  /// std::runtime_error before any work.
  std::vector<double> AllProbabilities();
  /// <P> for the Pauli text (character i acts on qubit i, I/X/Y/Z in either
  /// case): +1, -1 or 0. The empty text and all-I texts give 1. Characters
  /// beyond the register give 0 unless they are I or Z. Any other character
  /// throws std::runtime_error "Invalid operator in the Pauli string".
  double ExpectationValue(const std::string& pauli);

  /// Back to |0...0>; the saved rows, the generator and the flag stay.
  void Reset();
  /// Keeps one copy of the rows (replacing an earlier one). A copy that
  /// cannot be allocated throws Vrel::AllocationError and leaves nothing
  /// saved; so do Clone, the sampling copy and Probability's copy.
  void SaveState();
  /// Rows <- the saved copy, which stays saved; nothing when none is saved.
  void RestoreState();
  void ClearSavedState();
  bool HasSavedState() const { return has_saved_; }
  /// Copies of the rows, the saved rows and the flag; the copy's generator
  /// is freshly seeded from the random device.
  std::unique_ptr<StabilizerSimulator> Clone() const;

  /// Reseeds the generator through a seed sequence of the seed's two 32-bit
  /// halves, low half first.
  void Seed(uint64_t seed);
  void SetMultithreading(bool enable) { enable_multithreading_ = enable; }
  bool GetMultithreading() const { return enable_multithreading_; }

  /// Row i of the destabilizers or stabilizers as a signed string (copies;
  /// i at or above n throws std::out_of_range).
  PauliStringXZWithSign GetDestabilizer(size_t i) const;
  PauliStringXZWithSign GetStabilizer(size_t i) const;

  /// The thread grains: minimum row words per thread of a parallel gate
  /// loop (see kGateWordsPerThread) and minimum word updates per thread of a
  /// parallel row product (see kRowProductWordsPerThread). A tuning knob,
  /// also lowered by tests to run the parallel paths on small tableaux;
  /// values below 1 count as 1. Clones keep them.
  void SetThreadGrains(size_t gate_words_per_thread, size_t row_product_words_per_thread) {
    gate_words_per_thread_ = gate_words_per_thread;
    row_product_words_per_thread_ = row_product_words_per_thread;
  }

  /// Measures the listed qubits in list order `shots` times, each time from
  /// the current state, and hands every shot's outcomes (list order) to
  /// `on_shot`. The rows and the saved rows stay as they are; the generator
  /// advances by one draw per random outcome of a shot. A listed qubit at or
  /// above n throws std::out_of_range before any draw. An empty list or 0
  /// shots calls nothing.
  void SampleMeasurements(const std::vector<Types::qubit_t>& qubits, size_t shots,
                          const std::function<void(const std::vector<bool>&)>& on_shot);
  /// The same sampling (same checks, same draws from the generator, so a
  /// seeded engine gives the same shots) tallied: `on_outcome` is called once
  /// per distinct outcome with its packed words (bit i = the i-th listed
  /// qubit, ceil(size / 64) words) and its shot count, in no fixed order. The
  /// per-shot work is the coin draws and one small lookup, never a vector of
  /// the whole outcome.
  void SampleMeasurementCounts(const std::vector<Types::qubit_t>& qubits, size_t shots,
                               const std::function<void(const word_t*, size_t)>& on_outcome);

 private:
  StabilizerSimulator(const StabilizerSimulator& other, bool /*clone_tag*/);
  /// The sampler behind both sampling methods: the reference passes on a
  /// copy, then either per-shot measurements (sink.Shot for each, then
  /// sink.Done) or the base and flip vectors (sink.FlipShots, which draws).
  template <class Sink>
  void RunSampler(const std::vector<Types::qubit_t>& qubits, size_t shots, Sink& sink);

  /// Bytes of the rows and signs of an n-qubit tableau (no overflow).
  static long double TableauBytes(size_t num_qubits);
  /// Throws AllocationError when an n-qubit tableau cannot be held.
  static void CheckTableauSize(size_t num_qubits);
  void CheckQubit(Types::qubit_t q) const;
  void CheckTwoQubits(Types::qubit_t a, Types::qubit_t b) const;
  /// Threads for a loop over `words` row words: 1 (serial) unless the flag
  /// is on, n is at or above the threshold and there is a grain of work for
  /// at least two threads.
  int TeamSize(size_t threshold, size_t words, size_t grain) const;
  word_t* XCol(size_t j) { return x_.data() + j * stride_; }
  word_t* ZCol(size_t j) { return z_.data() + j * stride_; }
  const word_t* XCol(size_t j) const { return x_.data() + j * stride_; }
  const word_t* ZCol(size_t j) const { return z_.data() + j * stride_; }

  // The word loops of one gate on unchecked qubits with a chosen team size;
  // ApplyOneQubit and ApplyTwoQubit check, size the team and call them.
  template <typename Step>
  void OneQubitKernel(Types::qubit_t q, int team, Step step);
  template <typename Step>
  void TwoQubitKernel(Types::qubit_t a, Types::qubit_t b, int team, Step step);
  template <typename Step>
  void ApplyOneQubit(Types::qubit_t q, size_t threshold, Step step);
  template <typename Step>
  void ApplyTwoQubit(Types::qubit_t a, Types::qubit_t b, size_t threshold, Step step);

  /// Rebuilds, when stale, the list of qubits whose X column has a set bit in
  /// some stabilizer row (the random qubits).
  void UpdateRandomQubits();
  /// Lowest stabilizer row with x_q set, or n when there is none.
  size_t FindAnticommutingRow(Types::qubit_t q) const;
  /// Every row selected by `mask` (2 * ceil(n / 64) words over all rows)
  /// becomes S_source * row, with the rowsum phase rule.
  void RowProduct(const std::vector<word_t>& mask, size_t source);
  /// Steps 2 to 4 of a random measurement of q with pivot row p: clears x_q
  /// from every other row and leaves S_p = +Z_q; returns nothing (the caller
  /// sets the sign).
  void CollapseOnto(Types::qubit_t q, size_t p);
  /// Outcome of Z_q when no stabilizer row has x_q set; tableau unchanged.
  bool DeterministicOutcome(Types::qubit_t q);
  /// k mod 4 of the sign sum for the product of the stabilizer rows selected
  /// by `selection` (ceil(n / 64) words), for a target Pauli whose Z bits are
  /// those of `pz`, or only z_zQubit when `pz` is null.
  unsigned ProductPhase(const std::vector<word_t>& selection, const PauliStringXZ* pz, size_t z_qubit, unsigned k);
  /// Parses a Pauli text of at most n characters; counts the Y letters.
  PauliStringXZ ParsePauliString(const std::string& text, unsigned& y_count) const;
  /// Probability scan from qubit k (see Probability).
  size_t ProbabilityScan(size_t k, uint64_t basis_index, double& p, size_t& next_qubit, size_t& next_row);

  bool enable_multithreading_ = true;
  size_t gate_words_per_thread_ = kGateWordsPerThread;
  size_t row_product_words_per_thread_ = kRowProductWordsPerThread;
  std::mt19937_64 rng_;

  size_t n_ = 0;
  size_t ws_ = 0;      // words per half column
  size_t stride_ = 0;  // words per column (both halves)
  std::vector<word_t> x_, z_, s_;
  std::vector<word_t> saved_x_, saved_z_, saved_s_;
  bool has_saved_ = false;

  // Qubits whose outcome is random, valid while random_valid_; every change of
  // the rows clears the flag.
  std::vector<size_t> random_qubits_;
  std::vector<uint8_t> is_random_;
  bool random_valid_ = false;
  // Scratch of the row product and of the phase sums.
  std::vector<word_t> scratch_mask_, scratch_lo_, scratch_hi_;
};

}  // namespace Vrel
