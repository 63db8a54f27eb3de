#include "vrel/stabilizer_simulator.h"

#include <omp.h>

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "utils/bit_words.h"
#include "utils/entropy.h"
#include "utils/interrupt.h"
#include "utils/memory_headroom.h"
#include "utils/random.h"
#include "vrel/allocation_error.h"

namespace Vrel {

namespace {

using word_t = StabilizerSimulator::word_t;
namespace BW = Utils::BitWords;
using BW::Fill;

// Conjugation steps on 64 rows at once: x and z are the words of one qubit's
// X and Z columns, s the sign word of the same 64 rows. The sign tests use
// the bits before the update, exactly as the per-string rules do.
struct StepX {
  void operator()(word_t&, word_t& z, word_t& s) const { s ^= z; }
};
struct StepY {
  void operator()(word_t& x, word_t& z, word_t& s) const { s ^= x ^ z; }
};
struct StepZ {
  void operator()(word_t& x, word_t&, word_t& s) const { s ^= x; }
};
struct StepH {
  void operator()(word_t& x, word_t& z, word_t& s) const {
    s ^= x & z;
    std::swap(x, z);
  }
};
struct StepS {
  void operator()(word_t& x, word_t& z, word_t& s) const {
    s ^= x & z;
    z ^= x;
  }
};
// CNOT with target t and control c (the Aaronson-Gottesman rule).
inline void StepCX(word_t& xt, word_t& zt, word_t& xc, word_t& zc, word_t& s) {
  s ^= xc & zt & ~(xt ^ zc);
  xt ^= xc;
  zc ^= zt;
}

// The multi-step gates of the table, as steps on the same words.
struct StepSdg {
  void operator()(word_t& x, word_t& z, word_t& s) const {
    StepZ{}(x, z, s);
    StepS{}(x, z, s);
  }
};
struct StepSx {
  void operator()(word_t& x, word_t& z, word_t& s) const {
    StepZ{}(x, z, s);
    StepS{}(x, z, s);
    StepH{}(x, z, s);
    StepZ{}(x, z, s);
    StepS{}(x, z, s);
  }
};
struct StepSxDag {
  void operator()(word_t& x, word_t& z, word_t& s) const {
    StepS{}(x, z, s);
    StepH{}(x, z, s);
    StepS{}(x, z, s);
  }
};
struct StepK {
  void operator()(word_t& x, word_t& z, word_t& s) const {
    StepZ{}(x, z, s);
    StepS{}(x, z, s);
    StepH{}(x, z, s);
    StepS{}(x, z, s);
  }
};
// Two-qubit steps: (xt, zt) are the target's (or first qubit's) words.
struct StepCXT {
  void operator()(word_t& xt, word_t& zt, word_t& xc, word_t& zc, word_t& s) const { StepCX(xt, zt, xc, zc, s); }
};
struct StepCY {
  void operator()(word_t& xt, word_t& zt, word_t& xc, word_t& zc, word_t& s) const {
    StepZ{}(xt, zt, s);
    StepS{}(xt, zt, s);
    StepCX(xt, zt, xc, zc, s);
    StepS{}(xt, zt, s);
  }
};
// CZ is H(t) CX(t, c) H(t) folded into one step: X on either qubit picks up
// Z on the other, and the sign flips for X_t X_c against an odd number of
// Z's, i.e. for XY and YX. The conjugation is unique, so the tableau is the
// one the three steps give.
struct StepCZ {
  void operator()(word_t& xt, word_t& zt, word_t& xc, word_t& zc, word_t& s) const {
    s ^= xt & xc & (zt ^ zc);
    zt ^= xc;
    zc ^= xt;
  }
};
// SWAP exchanges the letters of the two qubits and never changes a sign (the
// net effect of its three CX steps).
struct StepSwap {
  void operator()(word_t& xa, word_t& za, word_t& xb, word_t& zb, word_t&) const {
    std::swap(xa, xb);
    std::swap(za, zb);
  }
};

// Inclusive prefix XOR inside one word: bit i becomes the XOR of bits 0..i.
inline word_t PrefixXor(word_t v) {
  v ^= v << 1;
  v ^= v << 2;
  v ^= v << 4;
  v ^= v << 8;
  v ^= v << 16;
  v ^= v << 32;
  return v;
}

}  // namespace

StabilizerSimulator::StabilizerSimulator(size_t num_qubits)
    : n_(num_qubits), ws_(BW::WordCount(num_qubits)), stride_(2 * ws_) {
  CheckTableauSize(num_qubits);
  try {
    x_.assign(n_ * stride_, 0);
    z_.assign(n_ * stride_, 0);
    s_.assign(stride_, 0);
  } catch (const std::bad_alloc&) {
    throw AllocationError("a stabilizer tableau", num_qubits, TableauBytes(num_qubits));
  }
  Reset();
  rng_.seed(Utils::FreshSeed());
}

long double StabilizerSimulator::TableauBytes(size_t num_qubits) {
  // The X and Z columns (n columns of 2 ceil(n / 64) words each) and the sign
  // column, in long double so that no qubit count overflows the product.
  const long double stride = 2.0L * static_cast<long double>(BW::WordCount(num_qubits));
  return (2.0L * static_cast<long double>(num_qubits) + 1.0L) * stride * sizeof(word_t);
}

void StabilizerSimulator::CheckTableauSize(size_t num_qubits) {
  // A tableau that the machine cannot hold is refused before the first
  // byte: zero-filling one larger than physical memory would push the
  // machine into swap before any allocation failed, and a word count past
  // what a vector can address would not even reach the allocator.
  const long double bytes = TableauBytes(num_qubits);
  const long double max_words = static_cast<long double>(std::vector<word_t>().max_size());
  const uint64_t physical = Utils::PhysicalMemoryBytes();
  const bool beyond_memory = physical > 0 && bytes > static_cast<long double>(physical);
  if (beyond_memory || bytes / sizeof(word_t) > max_words)
    throw AllocationError("a stabilizer tableau", num_qubits, bytes);
}

StabilizerSimulator::StabilizerSimulator(const StabilizerSimulator& other, bool) try
    : enable_multithreading_(other.enable_multithreading_),
      gate_words_per_thread_(other.gate_words_per_thread_),
      row_product_words_per_thread_(other.row_product_words_per_thread_),
      n_(other.n_),
      ws_(other.ws_),
      stride_(other.stride_),
      x_(other.x_),
      z_(other.z_),
      s_(other.s_),
      saved_x_(other.saved_x_),
      saved_z_(other.saved_z_),
      saved_s_(other.saved_s_),
      has_saved_(other.has_saved_) {
  rng_.seed(Utils::FreshSeed());
} catch (const std::bad_alloc&) {
  // A tableau that fits once may not fit twice (sampling works on a copy).
  throw AllocationError("a copy of a stabilizer tableau", other.n_,
                        TableauBytes(other.n_) * (other.has_saved_ ? 2 : 1));
}

std::unique_ptr<StabilizerSimulator> StabilizerSimulator::Clone() const {
  return std::unique_ptr<StabilizerSimulator>(new StabilizerSimulator(*this, true));
}

void StabilizerSimulator::Seed(uint64_t seed) { Utils::SeedFromHalves(rng_, seed); }

void StabilizerSimulator::CheckQubit(Types::qubit_t q) const {
  if (q >= n_) throw std::out_of_range("Qubit index is outside the register");
}

void StabilizerSimulator::CheckTwoQubits(Types::qubit_t a, Types::qubit_t b) const {
  CheckQubit(a);
  CheckQubit(b);
  if (a == b) throw std::invalid_argument("The two qubits of a two-qubit gate must differ");
}

int StabilizerSimulator::TeamSize(size_t threshold, size_t words, size_t grain) const {
  if (!enable_multithreading_ || n_ < threshold) return 1;
  const size_t by_work = words / std::max<size_t>(grain, 1);
  return static_cast<int>(std::min<size_t>(static_cast<size_t>(omp_get_max_threads()), by_work));
}

void StabilizerSimulator::Reset() {
  std::fill(x_.begin(), x_.end(), 0);
  std::fill(z_.begin(), z_.end(), 0);
  std::fill(s_.begin(), s_.end(), 0);
  for (size_t i = 0; i < n_; ++i) {
    BW::SetOne(XCol(i), i);        // D_i = +X_i
    BW::SetOne(ZCol(i) + ws_, i);  // S_i = +Z_i
  }
  random_valid_ = false;
}

void StabilizerSimulator::SaveState() {
  try {
    saved_x_ = x_;
    saved_z_ = z_;
    saved_s_ = s_;
  } catch (const std::bad_alloc&) {
    // What was saved before is gone either way; leave nothing half-saved.
    ClearSavedState();
    throw AllocationError("a saved copy of a stabilizer tableau", n_, TableauBytes(n_));
  }
  has_saved_ = true;
}

void StabilizerSimulator::RestoreState() {
  if (!has_saved_) return;
  // Same sizes, so these copies reuse the existing storage.
  std::copy(saved_x_.begin(), saved_x_.end(), x_.begin());
  std::copy(saved_z_.begin(), saved_z_.end(), z_.begin());
  std::copy(saved_s_.begin(), saved_s_.end(), s_.begin());
  random_valid_ = false;
}

void StabilizerSimulator::ClearSavedState() {
  std::vector<word_t>().swap(saved_x_);
  std::vector<word_t>().swap(saved_z_);
  std::vector<word_t>().swap(saved_s_);
  has_saved_ = false;
}

PauliStringXZWithSign StabilizerSimulator::GetDestabilizer(size_t i) const {
  if (i >= n_) throw std::out_of_range("Row index is outside the tableau");
  PauliStringXZWithSign row(n_);
  for (size_t j = 0; j < n_; ++j) {
    row.SetX(j, BW::Get(XCol(j), i));
    row.SetZ(j, BW::Get(ZCol(j), i));
  }
  row.SetSign(BW::Get(s_.data(), i));
  return row;
}

PauliStringXZWithSign StabilizerSimulator::GetStabilizer(size_t i) const {
  if (i >= n_) throw std::out_of_range("Row index is outside the tableau");
  PauliStringXZWithSign row(n_);
  for (size_t j = 0; j < n_; ++j) {
    row.SetX(j, BW::Get(XCol(j) + ws_, i));
    row.SetZ(j, BW::Get(ZCol(j) + ws_, i));
  }
  row.SetSign(BW::Get(s_.data() + ws_, i));
  return row;
}

// ---------------------------------------------------------------- gates

namespace {

// The serial word loops of the gates. The columns of distinct qubits and the
// sign column never overlap, so the pointers are restrict: the loops then
// vectorise without run-time overlap checks, which on a tableau of a few
// hundred qubits cost as much as the loop itself. Inlined into the dispatch
// of ApplyOps, where a call per gate would be a large share of a gate.
template <typename Step>
[[gnu::always_inline]] inline void OneQubitLoop(word_t* __restrict x, word_t* __restrict z, word_t* __restrict s,
                                                size_t words, Step step) {
  for (size_t w = 0; w < words; ++w) step(x[w], z[w], s[w]);
}

template <typename Step>
[[gnu::always_inline]] inline void TwoQubitLoop(word_t* __restrict xa, word_t* __restrict za, word_t* __restrict xb,
                                                word_t* __restrict zb, word_t* __restrict s, size_t words, Step step) {
  for (size_t w = 0; w < words; ++w) step(xa[w], za[w], xb[w], zb[w], s[w]);
}

}  // namespace

template <typename Step>
void StabilizerSimulator::OneQubitKernel(Types::qubit_t q, int team, Step step) {
  word_t* X = XCol(q);
  word_t* Z = ZCol(q);
  word_t* S = s_.data();
  const size_t words = stride_;
  // The serial loop is kept separate from the OpenMP one so that small
  // tableaux pay nothing for the parallel machinery.
  if (team > 1) {
#pragma omp parallel for schedule(static) num_threads(team)
    for (size_t w = 0; w < words; ++w) step(X[w], Z[w], S[w]);
  } else {
    OneQubitLoop(X, Z, S, words, step);
  }
}

template <typename Step>
void StabilizerSimulator::TwoQubitKernel(Types::qubit_t a, Types::qubit_t b, int team, Step step) {
  word_t* XA = XCol(a);
  word_t* ZA = ZCol(a);
  word_t* XB = XCol(b);
  word_t* ZB = ZCol(b);
  word_t* S = s_.data();
  const size_t words = stride_;
  if (team > 1) {
#pragma omp parallel for schedule(static) num_threads(team)
    for (size_t w = 0; w < words; ++w) step(XA[w], ZA[w], XB[w], ZB[w], S[w]);
  } else {
    TwoQubitLoop(XA, ZA, XB, ZB, S, words, step);
  }
}

template <typename Step>
void StabilizerSimulator::ApplyOneQubit(Types::qubit_t q, size_t threshold, Step step) {
  CheckQubit(q);
  OneQubitKernel(q, TeamSize(threshold, stride_, gate_words_per_thread_), step);
  random_valid_ = false;
}

template <typename Step>
void StabilizerSimulator::ApplyTwoQubit(Types::qubit_t a, Types::qubit_t b, size_t threshold, Step step) {
  CheckTwoQubits(a, b);
  TwoQubitKernel(a, b, TeamSize(threshold, stride_, gate_words_per_thread_), step);
  random_valid_ = false;
}

void StabilizerSimulator::ApplyX(Types::qubit_t q) { ApplyOneQubit(q, kThresholdSingleStep, StepX{}); }
void StabilizerSimulator::ApplyY(Types::qubit_t q) { ApplyOneQubit(q, kThresholdSingleStep, StepY{}); }
void StabilizerSimulator::ApplyZ(Types::qubit_t q) { ApplyOneQubit(q, kThresholdSingleStep, StepZ{}); }
void StabilizerSimulator::ApplyH(Types::qubit_t q) { ApplyOneQubit(q, kThresholdSingleStep, StepH{}); }
void StabilizerSimulator::ApplyS(Types::qubit_t q) { ApplyOneQubit(q, kThresholdSingleStep, StepS{}); }

void StabilizerSimulator::ApplySdg(Types::qubit_t q) { ApplyOneQubit(q, kThresholdMultiStep, StepSdg{}); }
void StabilizerSimulator::ApplySx(Types::qubit_t q) { ApplyOneQubit(q, kThresholdSx, StepSx{}); }
void StabilizerSimulator::ApplySxDag(Types::qubit_t q) { ApplyOneQubit(q, kThresholdMultiStep, StepSxDag{}); }
void StabilizerSimulator::ApplyK(Types::qubit_t q) { ApplyOneQubit(q, kThresholdMultiStep, StepK{}); }

void StabilizerSimulator::ApplyCX(Types::qubit_t target, Types::qubit_t control) {
  ApplyTwoQubit(target, control, kThresholdMultiStep, StepCXT{});
}

void StabilizerSimulator::ApplyCY(Types::qubit_t target, Types::qubit_t control) {
  ApplyTwoQubit(target, control, kThresholdMultiStep, StepCY{});
}

void StabilizerSimulator::ApplyCZ(Types::qubit_t target, Types::qubit_t control) {
  ApplyTwoQubit(target, control, kThresholdMultiStep, StepCZ{});
}

void StabilizerSimulator::ApplySwap(Types::qubit_t a, Types::qubit_t b) {
  CheckQubit(a);
  CheckQubit(b);
  if (a == b) return;
  ApplyTwoQubit(a, b, kThresholdMultiStep, StepSwap{});
}

void StabilizerSimulator::ApplyOps(const Op* ops, size_t count) {
  using Code = Op::Code;
  // Every op is checked before the first one runs; the checks are inline
  // compares, the messages those of the one-gate methods.
  bool bad = false;
  for (size_t i = 0; i < count; ++i) {
    const Op& op = ops[i];
    const bool two = op.code >= Code::CX;
    bad |= op.code > Code::Swap || op.a >= n_ || (two && (op.b >= n_ || (op.a == op.b && op.code != Code::Swap)));
  }
  if (bad) {
    for (size_t i = 0; i < count; ++i) {
      const Op& op = ops[i];
      if (op.code > Code::Swap) throw std::invalid_argument("Unknown Clifford op code");
      if (op.code == Code::Swap) {
        CheckQubit(op.a);
        CheckQubit(op.b);
      } else if (op.code >= Code::CX) {
        CheckTwoQubits(op.a, op.b);
      } else {
        CheckQubit(op.a);
      }
    }
  }
  if (count == 0) return;
  // A gate leaves the rows whole, so a run stopped between two ops leaves a
  // consistent tableau (that of the ops applied so far).
  random_valid_ = false;
  Utils::InterruptCheck interrupt;
  // The team sizes depend only on the tableau, so they are chosen once.
  const size_t grain = gate_words_per_thread_;
  const int single = TeamSize(kThresholdSingleStep, stride_, grain);
  const int multi = TeamSize(kThresholdMultiStep, stride_, grain);
  const int sx = TeamSize(kThresholdSx, stride_, grain);
  if (single == 1 && multi == 1 && sx == 1) {
    // Every gate serial: the word loops are inlined into the dispatch.
    word_t* const x = x_.data();
    word_t* const z = z_.data();
    word_t* const sg = s_.data();
    const size_t words = stride_;
    for (size_t i = 0; i < count; ++i) {
      interrupt();
      const Op& op = ops[i];
      // A one-qubit op's second qubit is unused and need not be valid.
      const size_t b = op.code >= Code::CX ? op.b : op.a;
      word_t* const xa = x + op.a * words;
      word_t* const za = z + op.a * words;
      word_t* const xb = x + b * words;
      word_t* const zb = z + b * words;
      switch (op.code) {
        case Code::X:
          OneQubitLoop(xa, za, sg, words, StepX{});
          break;
        case Code::Y:
          OneQubitLoop(xa, za, sg, words, StepY{});
          break;
        case Code::Z:
          OneQubitLoop(xa, za, sg, words, StepZ{});
          break;
        case Code::H:
          OneQubitLoop(xa, za, sg, words, StepH{});
          break;
        case Code::S:
          OneQubitLoop(xa, za, sg, words, StepS{});
          break;
        case Code::Sdg:
          OneQubitLoop(xa, za, sg, words, StepSdg{});
          break;
        case Code::Sx:
          OneQubitLoop(xa, za, sg, words, StepSx{});
          break;
        case Code::SxDag:
          OneQubitLoop(xa, za, sg, words, StepSxDag{});
          break;
        case Code::K:
          OneQubitLoop(xa, za, sg, words, StepK{});
          break;
        case Code::CX:
          TwoQubitLoop(xa, za, xb, zb, sg, words, StepCXT{});
          break;
        case Code::CY:
          TwoQubitLoop(xa, za, xb, zb, sg, words, StepCY{});
          break;
        case Code::CZ:
          TwoQubitLoop(xa, za, xb, zb, sg, words, StepCZ{});
          break;
        case Code::Swap:
          if (op.a != op.b) TwoQubitLoop(xa, za, xb, zb, sg, words, StepSwap{});
          break;
      }
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    interrupt();
    const Op& op = ops[i];
    switch (op.code) {
      case Code::X:
        OneQubitKernel(op.a, single, StepX{});
        break;
      case Code::Y:
        OneQubitKernel(op.a, single, StepY{});
        break;
      case Code::Z:
        OneQubitKernel(op.a, single, StepZ{});
        break;
      case Code::H:
        OneQubitKernel(op.a, single, StepH{});
        break;
      case Code::S:
        OneQubitKernel(op.a, single, StepS{});
        break;
      case Code::Sdg:
        OneQubitKernel(op.a, multi, StepSdg{});
        break;
      case Code::Sx:
        OneQubitKernel(op.a, sx, StepSx{});
        break;
      case Code::SxDag:
        OneQubitKernel(op.a, multi, StepSxDag{});
        break;
      case Code::K:
        OneQubitKernel(op.a, multi, StepK{});
        break;
      case Code::CX:
        TwoQubitKernel(op.a, op.b, multi, StepCXT{});
        break;
      case Code::CY:
        TwoQubitKernel(op.a, op.b, multi, StepCY{});
        break;
      case Code::CZ:
        TwoQubitKernel(op.a, op.b, multi, StepCZ{});
        break;
      case Code::Swap:
        if (op.a != op.b) TwoQubitKernel(op.a, op.b, multi, StepSwap{});
        break;
    }
  }
}

// ---------------------------------------------------------------- measurement

void StabilizerSimulator::UpdateRandomQubits() {
  if (random_valid_) return;
  random_qubits_.clear();
  is_random_.assign(n_, 0);
  for (size_t j = 0; j < n_; ++j) {
    if (BW::Any(XCol(j) + ws_, ws_)) {
      is_random_[j] = 1;
      random_qubits_.push_back(j);
    }
  }
  random_valid_ = true;
}

size_t StabilizerSimulator::FindAnticommutingRow(Types::qubit_t q) const {
  return BW::FirstSet(XCol(q) + ws_, ws_, n_);
}

void StabilizerSimulator::RowProduct(const std::vector<word_t>& mask, size_t source) {
  // The source row's letters, gathered once; I letters contribute nothing.
  struct Letter {
    size_t qubit;
    unsigned kind;  // 1 = X, 2 = Z, 3 = Y
  };
  std::vector<Letter> letters;
  const size_t source_row = ws_ * BW::kBits + source;  // bit index within a whole column
  for (size_t j = 0; j < n_; ++j) {
    const unsigned kind = static_cast<unsigned>(BW::Get(XCol(j), source_row)) |
                          (static_cast<unsigned>(BW::Get(ZCol(j), source_row)) << 1);
    if (kind) letters.push_back({j, kind});
  }
  const word_t source_sign = Fill(BW::Get(s_.data(), source_row));

  const word_t* m = mask.data();
  const size_t words = stride_;

  // Every selected target row h gets the phase sum of g(source, h) over the
  // qubits, kept as a 2-bit counter per row in two bit planes (lo, hi), and
  // then the bits of the source XORed in. The counters of 64 rows are
  // updated with a handful of word operations. `work` handles the letters
  // [l0, l1) with its own counters.
  auto work = [&](size_t l0, size_t l1, word_t* lo, word_t* hi) {
    for (size_t l = l0; l < l1; ++l) {
      const Letter& letter = letters[l];
      word_t* X = XCol(letter.qubit);
      word_t* Z = ZCol(letter.qubit);
      for (size_t w = 0; w < words; ++w) {
        const word_t mw = m[w];
        if (!mw) continue;
        const word_t x2 = X[w], z2 = Z[w];
        word_t plus, minus;
        switch (letter.kind) {
          case 1:  // source X: g = z2 (2 x2 - 1)
            plus = x2 & z2;
            minus = ~x2 & z2;
            X[w] = x2 ^ mw;
            break;
          case 2:  // source Z: g = x2 (1 - 2 z2)
            plus = x2 & ~z2;
            minus = x2 & z2;
            Z[w] = z2 ^ mw;
            break;
          default:  // source Y: g = z2 - x2
            plus = z2 & ~x2;
            minus = x2 & ~z2;
            X[w] = x2 ^ mw;
            Z[w] = z2 ^ mw;
            break;
        }
        plus &= mw;
        minus &= mw;
        const word_t carry = lo[w] & plus;
        lo[w] ^= plus;
        hi[w] ^= carry;
        const word_t borrow = ~lo[w] & minus;
        lo[w] ^= minus;
        hi[w] ^= borrow;
      }
    }
  };

  // The qubit positions are divided among the threads: each thread owns
  // whole columns, so no two threads write one storage word, and keeps its
  // own counters, which are added (mod 4) afterwards.
  const size_t grain = std::max<size_t>(1, row_product_words_per_thread_ / std::max<size_t>(words, 1));
  const int team = TeamSize(kThresholdRowProduct, letters.size(), grain);
  scratch_lo_.assign(words * static_cast<size_t>(std::max(team, 1)), 0);
  scratch_hi_.assign(words * static_cast<size_t>(std::max(team, 1)), 0);
  word_t* lo = scratch_lo_.data();
  word_t* hi = scratch_hi_.data();
  if (team > 1) {
#pragma omp parallel num_threads(team)
    {
      const size_t threads = static_cast<size_t>(omp_get_num_threads());
      const size_t id = static_cast<size_t>(omp_get_thread_num());
      const size_t chunk = (letters.size() + threads - 1) / threads;
      const size_t l0 = std::min(letters.size(), id * chunk);
      const size_t l1 = std::min(letters.size(), l0 + chunk);
      work(l0, l1, lo + id * words, hi + id * words);
    }
    for (int t = 1; t < team; ++t) {
      const word_t* tlo = lo + static_cast<size_t>(t) * words;
      const word_t* thi = hi + static_cast<size_t>(t) * words;
      for (size_t w = 0; w < words; ++w) {
        // 2-bit counters: (lo, hi) + (tlo, thi) mod 4.
        hi[w] ^= thi[w] ^ (lo[w] & tlo[w]);
        lo[w] ^= tlo[w];
      }
    }
  } else {
    work(0, letters.size(), lo, hi);
  }
  // e = 2 sign_h + 2 sign_r + sum g; the new sign is set when e mod 4 != 0.
  for (size_t w = 0; w < words; ++w) {
    const word_t mw = m[w];
    if (!mw) continue;
    const word_t h = hi[w] ^ s_[w] ^ source_sign;
    s_[w] = (s_[w] & ~mw) | ((lo[w] | h) & mw);
  }
  random_valid_ = false;
}

void StabilizerSimulator::CollapseOnto(Types::qubit_t q, size_t p) {
  // Within a whole column D_p is bit p and S_p bit sp.
  const size_t sp = ws_ * BW::kBits + p;
  // Every row with x_q set except S_p itself is multiplied by S_p.
  scratch_mask_.assign(XCol(q), XCol(q) + stride_);
  BW::Clear(scratch_mask_.data(), sp);
  RowProduct(scratch_mask_, p);

  // D_p <- S_p, then S_p <- +Z_q.
  for (size_t j = 0; j < n_; ++j) {
    word_t* X = XCol(j);
    word_t* Z = ZCol(j);
    BW::CopyBit(X, p, X, sp);
    BW::CopyBit(Z, p, Z, sp);
    BW::Clear(X, sp);
    BW::Clear(Z, sp);
  }
  BW::CopyBit(s_.data(), p, s_.data(), sp);
  BW::Clear(s_.data(), sp);
  BW::SetOne(ZCol(q), sp);
  random_valid_ = false;
}

unsigned StabilizerSimulator::ProductPhase(const std::vector<word_t>& selection, const PauliStringXZ* pz,
                                           size_t z_qubit, unsigned k) {
  UpdateRandomQubits();
  const word_t* sel = selection.data();
  const word_t* signs = s_.data() + ws_;
  for (size_t w = 0; w < ws_; ++w) k += 2U * static_cast<unsigned>(std::popcount(sel[w] & signs[w]));
  // Only qubits on which some stabilizer carries X or Y contribute: the
  // per-qubit terms need x_j(S_i) set. For every such qubit j the selected
  // rows are folded in ascending order, d_j being P's z_j XOR the z_j of the
  // selected rows before the current one (an exclusive prefix XOR).
  for (size_t j : random_qubits_) {
    const word_t* X = XCol(j) + ws_;
    const word_t* Z = ZCol(j) + ws_;
    const word_t dz = Fill(pz ? pz->GetZ(j) : j == z_qubit);
    word_t carry = 0;
    for (size_t w = 0; w < ws_; ++w) {
      const word_t sw = sel[w];
      if (!sw) continue;
      const word_t zs = sw & Z[w];
      const word_t a = sw & X[w];
      if (a) {
        const word_t d = PrefixXor(zs) ^ zs ^ carry ^ dz;
        k += static_cast<unsigned>(std::popcount(a & Z[w])) + 2U * static_cast<unsigned>(std::popcount(a & d));
      }
      carry ^= Fill(std::popcount(zs) & 1);
    }
  }
  return k & 3U;
}

bool StabilizerSimulator::DeterministicOutcome(Types::qubit_t q) {
  // Z_q is the product of the stabilizers S_i whose destabilizer D_i has
  // x_q set; its sign is the outcome.
  scratch_mask_.assign(XCol(q), XCol(q) + ws_);
  return ProductPhase(scratch_mask_, nullptr, q, 0) != 0;
}

bool StabilizerSimulator::MeasureQubit(Types::qubit_t q) {
  CheckQubit(q);
  const size_t p = FindAnticommutingRow(q);
  if (p == n_) return DeterministicOutcome(q);
  CollapseOnto(q, p);
  // One 64-bit draw: its upper 53 bits as a uniform double in [0, 1).
  const double u = Utils::Uniform53(rng_);
  const bool outcome = u < 0.5;
  if (outcome) BW::SetOne(s_.data() + ws_, p);
  return outcome;
}

bool StabilizerSimulator::MeasureQubitForced(Types::qubit_t q, bool forced, bool& random) {
  CheckQubit(q);
  const size_t p = FindAnticommutingRow(q);
  random = p != n_;
  if (!random) return DeterministicOutcome(q);
  CollapseOnto(q, p);
  if (forced) BW::SetOne(s_.data() + ws_, p);
  return forced;
}

// ---------------------------------------------------------------- probabilities

size_t StabilizerSimulator::ProbabilityScan(size_t k, uint64_t basis_index, double& p, size_t& next_qubit,
                                            size_t& next_row) {
  UpdateRandomQubits();
  size_t c = 0;
  Utils::InterruptCheck interrupt;
  for (size_t i = k; i < n_; ++i) {
    interrupt();
    if (is_random_[i]) {
      if (c == 0) {
        next_qubit = i;
        next_row = FindAnticommutingRow(i);
      }
      ++c;
    } else {
      const bool desired = i < 64 && ((basis_index >> i) & 1U);
      if (DeterministicOutcome(i) != desired) {
        p = 0.0;
        return 0;
      }
    }
  }
  if (c == 1) {
    // A single random qubit left contributes 1/2 without being forced.
    p *= 0.5;
    return 0;
  }
  return c;
}

double StabilizerSimulator::Probability(uint64_t basis_index) {
  // An index with a bit set at or above n names no basis state.
  if (n_ < 64 && (basis_index >> n_) != 0) return 0.0;
  double p = 1.0;
  size_t next_qubit = 0, next_row = 0;
  size_t remaining = ProbabilityScan(0, basis_index, p, next_qubit, next_row);
  if (remaining != 0 && p != 0.0) {
    std::vector<word_t> keep_x, keep_z, keep_s;
    try {
      keep_x = x_;
      keep_z = z_;
      keep_s = s_;
    } catch (const std::bad_alloc&) {
      throw AllocationError("a copy of a stabilizer tableau", n_, TableauBytes(n_));
    }
    // The rows go back however the loop ends, an interrupt included.
    struct PutBack {
      StabilizerSimulator& self;
      std::vector<word_t>&x, &z, &s;
      ~PutBack() {
        self.x_.swap(x);
        self.z_.swap(z);
        self.s_.swap(s);
        self.random_valid_ = false;
      }
    } put_back{*this, keep_x, keep_z, keep_s};
    Utils::InterruptCheck interrupt;
    do {
      interrupt();
      p *= 0.5;
      CollapseOnto(next_qubit, next_row);
      const bool desired = next_qubit < 64 && ((basis_index >> next_qubit) & 1U);
      if (desired) BW::SetOne(s_.data() + ws_, next_row);
      remaining = ProbabilityScan(next_qubit + 1, basis_index, p, next_qubit, next_row);
    } while (p != 0.0 && remaining != 0);
  }
  return p;
}

std::vector<double> StabilizerSimulator::AllProbabilities() {
  if (n_ > 32) throw std::runtime_error("The simulator has too many qubits for computing all probabilities");
  const uint64_t count = uint64_t{1} << n_;
  std::vector<double> result(count);
  Utils::InterruptCheck interrupt;
  for (uint64_t k = 0; k < count; ++k) {
    interrupt();
    result[k] = Probability(k);
  }
  return result;
}

// ---------------------------------------------------------------- expectation values

PauliStringXZ StabilizerSimulator::ParsePauliString(const std::string& text, unsigned& y_count) const {
  const size_t len = std::min(text.size(), n_);
  PauliStringXZ p(n_);
  y_count = 0;
  for (size_t i = 0; i < len; ++i) {
    switch (text[i]) {
      case 'I':
      case 'i':
        break;
      case 'X':
      case 'x':
        p.SetX(i, true);
        break;
      case 'Y':
      case 'y':
        p.SetX(i, true);
        p.SetZ(i, true);
        ++y_count;
        break;
      case 'Z':
      case 'z':
        p.SetZ(i, true);
        break;
      default:
        throw std::runtime_error("Invalid operator in the Pauli string");
    }
  }
  return p;
}

double StabilizerSimulator::ExpectationValue(const std::string& pauli) {
  if (pauli.empty()) return 1.0;
  for (char c : pauli)
    if (!IsPauliLetter(c)) throw std::runtime_error("Invalid operator in the Pauli string");
  // Letters beyond the register act on |0>: I and Z keep the value, X and Y
  // make it 0.
  for (size_t i = n_; i < pauli.size(); ++i) {
    const char c = pauli[i];
    if (c != 'I' && c != 'i' && c != 'Z' && c != 'z') return 0.0;
  }
  unsigned y_count = 0;
  const PauliStringXZ p = ParsePauliString(pauli, y_count);
  std::vector<size_t> support;
  for (size_t j = 0; j < n_; ++j)
    if (p.GetX(j) || p.GetZ(j)) support.push_back(j);
  if (support.empty()) return 1.0;

  // Anticommutation of P with 64 rows at once: the parity of the symplectic
  // products over P's support, accumulated column by column.
  auto anticommuting = [&](size_t offset) {
    std::vector<word_t> acc(ws_, 0);
    for (size_t j : support) {
      if (p.GetX(j)) {
        const word_t* Z = ZCol(j) + offset;
        for (size_t w = 0; w < ws_; ++w) acc[w] ^= Z[w];
      }
      if (p.GetZ(j)) {
        const word_t* X = XCol(j) + offset;
        for (size_t w = 0; w < ws_; ++w) acc[w] ^= X[w];
      }
    }
    return acc;
  };
  for (word_t w : anticommuting(ws_))
    if (w) return 0.0;
  // P commutes with every stabilizer, so it is +-(product of the S_i whose
  // D_i anticommute with P).
  const std::vector<word_t> selection = anticommuting(0);
  const unsigned k = ProductPhase(selection, &p, 0, y_count);
  return k != 0 ? -1.0 : 1.0;
}

namespace {

// One fair outcome from one 64-bit draw: its upper 53 bits as a uniform
// double in [0, 1), outcome 1 below one half, exactly as a measurement draws.
inline bool DrawOne(std::mt19937_64& rng) { return Utils::Uniform53(rng) < 0.5; }

// Hash of a packed bit row for the sampling tallies (splitmix finaliser
// folded over the words).
struct WordsHash {
  size_t operator()(const std::vector<word_t>& words) const noexcept {
    uint64_t h = 0x9e3779b97f4a7c15ULL * (words.size() + 1);
    for (word_t w : words) {
      uint64_t x = w + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
      x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
      h ^= x ^ (x >> 31);
    }
    return static_cast<size_t>(h);
  }
};
using WordsTally = std::unordered_map<std::vector<word_t>, size_t, WordsHash>;

}  // namespace

template <class Sink>
void StabilizerSimulator::RunSampler(const std::vector<Types::qubit_t>& qubits, size_t shots, Sink& sink) {
  for (Types::qubit_t q : qubits) CheckQubit(q);
  if (qubits.empty() || shots == 0) return;
  // Sampling works on a copy of the tableau, so the rows and the saved rows
  // stay untouched; the copy draws from this engine's stream, which then
  // continues where the copy left it.
  //
  // Measuring the list in order, the outcome vector is an affine function
  // over GF(2) of the r random outcomes, and which measurements are random
  // does not depend on earlier outcomes. So r + 1 passes (all random
  // outcomes 0, then each one alone set to 1) give the base outcome and r
  // flip vectors, and each shot is the base XOR the flips of r fair coin
  // draws. That replaces a tableau copy and a full measurement per shot by
  // r words-wide XORs; with fewer shots than r + 1 the shots are measured
  // one by one on the copy instead.
  StabilizerSimulator work(*this, true);
  work.rng_ = rng_;
  work.SaveState();
  const size_t m = qubits.size();
  std::vector<bool> outcomes(m);
  // Every pass measures the whole list, each measurement a row product over
  // the tableau: the run may stop between any two.
  Utils::InterruptCheck interrupt;
  // Reference pass: every random outcome forced to 0.
  size_t r = 0;
  for (size_t i = 0; i < m; ++i) {
    interrupt();
    bool random = false;
    outcomes[i] = work.MeasureQubitForced(qubits[i], false, random);
    if (random) ++r;
  }
  if (shots <= r + 1) {
    for (size_t shot = 0; shot < shots; ++shot) {
      work.RestoreState();
      for (size_t i = 0; i < m; ++i) {
        interrupt();
        outcomes[i] = work.MeasureQubit(qubits[i]);
      }
      sink.Shot(outcomes);
    }
    sink.Done();
  } else {
    const size_t words = BW::WordCount(m);
    std::vector<word_t> base(words, 0), flips(r * words, 0);
    for (size_t i = 0; i < m; ++i)
      if (outcomes[i]) BW::SetOne(base.data(), i);
    for (size_t k = 0; k < r; ++k) {
      work.RestoreState();
      size_t seen = 0;
      word_t* flip = flips.data() + k * words;
      for (size_t i = 0; i < m; ++i) {
        interrupt();
        bool random = false;
        const bool bit = work.MeasureQubitForced(qubits[i], seen == k, random);
        if (random) ++seen;
        if (bit != BW::Get(base.data(), i)) BW::SetOne(flip, i);
      }
    }
    sink.FlipShots(base, flips, r, shots, work.rng_);
  }
  rng_ = work.rng_;
}

void StabilizerSimulator::SampleMeasurements(const std::vector<Types::qubit_t>& qubits, size_t shots,
                                             const std::function<void(const std::vector<bool>&)>& on_shot) {
  struct Sink {
    const std::function<void(const std::vector<bool>&)>& on_shot;
    void Shot(const std::vector<bool>& outcomes) { on_shot(outcomes); }
    void Done() {}
    void FlipShots(const std::vector<word_t>& base, const std::vector<word_t>& flips, size_t r, size_t shots,
                   std::mt19937_64& rng) {
      const size_t words = base.size();
      std::vector<word_t> shot_bits(words);
      std::vector<bool> outcomes(on_shot_size);
      Utils::InterruptCheck interrupt;
      for (size_t shot = 0; shot < shots; ++shot) {
        interrupt();
        std::copy(base.begin(), base.end(), shot_bits.begin());
        for (size_t k = 0; k < r; ++k)
          if (DrawOne(rng)) BW::XorInto(shot_bits.data(), flips.data() + k * words, words);
        for (size_t i = 0; i < outcomes.size(); ++i) outcomes[i] = BW::Get(shot_bits.data(), i);
        on_shot(outcomes);
      }
    }
    size_t on_shot_size;
  } sink{on_shot, qubits.size()};
  RunSampler(qubits, shots, sink);
}

void StabilizerSimulator::SampleMeasurementCounts(const std::vector<Types::qubit_t>& qubits, size_t shots,
                                                  const std::function<void(const word_t*, size_t)>& on_outcome) {
  struct Sink {
    const std::function<void(const word_t*, size_t)>& on_outcome;
    size_t m;
    WordsTally tally{};
    std::vector<word_t> key{};
    void Shot(const std::vector<bool>& outcomes) {
      key.assign(BW::WordCount(m), 0);
      for (size_t i = 0; i < m; ++i)
        if (outcomes[i]) BW::SetOne(key.data(), i);
      CountShots(tally, key, 1, m, key.size() * sizeof(word_t));
    }
    void Done() {
      for (const auto& [words, count] : tally) on_outcome(words.data(), count);
    }
    void FlipShots(const std::vector<word_t>& base, const std::vector<word_t>& flips, size_t r, size_t shots,
                   std::mt19937_64& rng) {
      // A shot is fixed by its r coin outcomes; tallying those (r bits
      // instead of m) keeps the per-shot work at r draws and one small
      // lookup, and each distinct pattern becomes an outcome once.
      const size_t words = base.size();
      key.assign(BW::WordCount(r), 0);
      Utils::InterruptCheck interrupt;
      for (size_t shot = 0; shot < shots; ++shot) {
        interrupt();
        std::fill(key.begin(), key.end(), 0);
        for (size_t k = 0; k < r; ++k)
          if (DrawOne(rng)) BW::SetOne(key.data(), k);
        CountShots(tally, key, 1, m, key.size() * sizeof(word_t));
      }
      std::vector<word_t> outcome(words);
      for (const auto& [pattern, count] : tally) {
        interrupt();
        std::copy(base.begin(), base.end(), outcome.begin());
        BW::ForEachSet(pattern.data(), pattern.size(),
                       [&](size_t k) { BW::XorInto(outcome.data(), flips.data() + k * words, words); });
        on_outcome(outcome.data(), count);
      }
    }
  } sink{on_outcome, qubits.size()};
  RunSampler(qubits, shots, sink);
}

}  // namespace Vrel
