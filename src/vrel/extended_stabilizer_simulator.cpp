/*
 * Simulates a quantum register as a list of Clifford frames, each pairing a Clifford basis tableau
 * with a sparse list of computational-basis labels and complex amplitudes. Clifford gates only
 * rewrite each frame's tableau. A Pauli rotation that is not a whole number of quarter turns maps
 * the Pauli through the tableau and, when the mapped operator flips bits, pairs each label with a
 * partner, after which NormalizeFrame drops zero components and, in approximate mode, small ones.
 * Measurement and expectation values use only the first frame, choosing a path by whether the
 * mapped operator has an X part. Public Apply* methods check qubits and angles before calling the
 * unchecked primitives, so an invalid argument is refused before any gate step runs.
 */
#include "vrel/extended_stabilizer_simulator.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "utils/bit_words.h"
#include "utils/entropy.h"
#include "utils/interrupt.h"
#include "utils/memory_headroom.h"
#include "vrel/allocation_error.h"

namespace Vrel {

namespace {

using cd = std::complex<double>;
using word_t = ExtendedStabilizerSimulator::word_t;

// An angle of pi/4, passed to Rz in the controlled-S decompositions and in ApplyCH.
constexpr double kQuarterPi = std::numbers::pi / 4;

using Utils::BitWords::AndParity;
using Utils::BitWords::Any;

// Lowest set bit of a row of w words (w * 64 when none is set).
size_t LowestBit(const word_t* row, size_t w) { return Utils::BitWords::FirstSet(row, w, w * Utils::BitWords::kBits); }

// Indexed by a count of factors of i taken modulo 4: i^0, i^1, i^2, i^3.
const cd kPowersOfI[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};

// Norm of the weights selected by `pick` as scale * sqrt(sum), the scaled
// sum of squares that neither overflows nor underflows for finite weights.
template <typename Pick>
double ScaledNorm(size_t count, Pick pick) {
  // Starting sum at 1 with scale 0 makes the first nonzero weight take the else branch, leaving
  // scale = w and sum = 1. With no nonzero weight the result is 0 * sqrt(1) = 0.
  double scale = 0.0, sum = 1.0;
  for (size_t i = 0; i < count; ++i) {
    const double w = pick(i);
    if (w == 0.0) continue;
    // A weight no larger than the current scale adds its squared ratio. A larger one rescales the
    // sum to the new maximum. For weights 3, 4: scale 3, sum 1; then r = 0.75, sum = 1.5625, scale
    // 4, giving 4 * 1.25 = 5.
    if (w <= scale) {
      const double r = w / scale;
      sum += r * r;
    } else {
      const double r = scale / w;
      sum = 1.0 + sum * r * r;
      scale = w;
    }
  }
  return scale * std::sqrt(sum);
}

}  // namespace

// ---------------------------------------------------------------- options

void ExtendedStabilizerOptions::Validate() const {
  // Mode 0 is exact and must leave both pruning parameters at zero. Mode 1 needs at least one of a
  // positive tolerance or a nonzero component limit. Any other mode is refused.
  if (mode > 1) throw std::invalid_argument("Unknown approximation mode");
  if (!std::isfinite(tolerance) || tolerance < 0.0)
    throw std::invalid_argument("Component amplitude tolerance must be finite and nonnegative");
  if (mode == 1 && tolerance == 0.0 && component_limit == 0)
    throw std::invalid_argument("Approximate mode needs a tolerance or component limit");
  if (mode == 0 && (tolerance != 0.0 || component_limit != 0))
    throw std::invalid_argument("Exact mode cannot specify pruning parameters");
}

// ---------------------------------------------------------------- lifecycle

ExtendedStabilizerSimulator::ExtendedStabilizerSimulator(size_t num_qubits, const ExtendedStabilizerOptions& options)
    : rng_(Utils::FreshSeed()), options_(options), saved_options_{0, 0.0, 0} {
  // Options are validated before the first frame is built, so a bad option throws without
  // allocating a tableau.
  options_.Validate();
  frames_.emplace_back(num_qubits);
}

namespace {

// Bytes of the amplitudes, labels and tableaux of a list of frames.
long double FramesBytes(const std::vector<CliffordFrame>& frames) {
  long double bytes = 0;
  // Each component costs one amplitude plus one label of WordsPerRow 8-byte words, and each frame
  // adds its tableau.
  for (const CliffordFrame& f : frames)
    bytes += static_cast<long double>(f.ComponentCount()) * (sizeof(cd) + 8.0L * f.labels_.WordsPerRow()) +
             CliffordBasis::TableauBytes(f.GetNumberOfQubits());
  return bytes;
}

// A state that fits once may not fit twice: sampling measures a copy, and a
// saved state is another.
[[noreturn]] void ThrowCopyError(const char* what, const std::vector<CliffordFrame>& frames) {
  // The qubit count comes from the first frame, or 0 when there is none.
  throw AllocationError(what, frames.empty() ? 0 : frames.front().GetNumberOfQubits(), FramesBytes(frames));
}

}  // namespace

// This function-try-block turns a std::bad_alloc from copying any member into an AllocationError
// that carries the byte estimate of the source frames.
ExtendedStabilizerSimulator::ExtendedStabilizerSimulator(const ExtendedStabilizerSimulator& other) try
    : rng_(other.rng_),
      enable_multithreading_(other.enable_multithreading_),
      frames_(other.frames_),
      saved_frames_(other.saved_frames_),
      options_(other.options_),
      saved_options_(other.saved_options_),
      uniform_(other.uniform_) {
} catch (const std::bad_alloc&) {
  ThrowCopyError("a copy of an extended stabilizer state", other.frames_);
}

// The copy keeps the same generator state, so the clone and this object draw the same outcome
// sequence.
std::unique_ptr<ExtendedStabilizerSimulator> ExtendedStabilizerSimulator::Clone() const {
  return std::make_unique<ExtendedStabilizerSimulator>(*this);
}

std::unique_ptr<ExtendedStabilizerSimulator> ExtendedStabilizerSimulator::CloneForSampling() {
  auto copy = std::make_unique<ExtendedStabilizerSimulator>(*this);
  // The clone is reseeded from this generator's next draw, so the two diverge and this object's
  // own stream advances by one value.
  copy->rng_.seed(rng_());
  // Resetting clears any state the distribution has cached, so the clone's first draw depends only
  // on its new seed.
  copy->uniform_.reset();
  return copy;
}

void ExtendedStabilizerSimulator::Reset(size_t num_qubits) {
  frames_.clear();
  saved_frames_.clear();
  // Dropping the saved frames makes RestoreState a no-op until the next SaveState, and
  // saved_options_ is set to the current options.
  saved_options_ = options_;
  frames_.emplace_back(num_qubits);
}

void ExtendedStabilizerSimulator::SaveState() {
  // Element-wise copy assignment reuses the storage of earlier saved frames.
  try {
    // Resizing first trims or extends the saved list, so that afterwards it holds exactly one
    // frame per live frame.
    saved_frames_.resize(frames_.size());
    for (size_t i = 0; i < frames_.size(); ++i) saved_frames_[i] = frames_[i];
  } catch (const std::bad_alloc&) {
    // Leave nothing half-saved: a restore then changes nothing.
    saved_frames_.clear();
    ThrowCopyError("a saved copy of an extended stabilizer state", frames_);
  }
  saved_options_ = options_;
}

void ExtendedStabilizerSimulator::RestoreState() {
  // With nothing saved, both the frames and the options stay as they are.
  if (saved_frames_.empty()) return;
  try {
    frames_.resize(saved_frames_.size());
    for (size_t i = 0; i < saved_frames_.size(); ++i) frames_[i] = saved_frames_[i];
  } catch (const std::bad_alloc&) {
    // A frame assigned half-way breaks its own invariants: drop the frames,
    // so that until the next Reset every operation refuses cleanly.
    frames_.clear();
    ThrowCopyError("a restored copy of an extended stabilizer state", saved_frames_);
  }
  // Options are restored only after every frame copied, so a failed restore leaves the current
  // options in place.
  options_ = saved_options_;
}

// ---------------------------------------------------------------- checks

void ExtendedStabilizerSimulator::CheckQubit(Types::qubit_t q) const {
  // An empty frame list happens only after a failed RestoreState. Treating it as out of range
  // makes every checked operation refuse until Reset.
  if (frames_.empty() || q >= GetNumberOfQubits()) throw std::out_of_range("Qubit index is outside the register");
}

void ExtendedStabilizerSimulator::CheckQubits(std::initializer_list<Types::qubit_t> qubits) const {
  for (Types::qubit_t q : qubits) CheckQubit(q);
  // The pairwise scan also rejects repeats among the three qubits of ApplyCCX and ApplyCSwap,
  // under the same message.
  for (auto i = qubits.begin(); i != qubits.end(); ++i)
    for (auto j = i + 1; j != qubits.end(); ++j)
      if (*i == *j) throw std::invalid_argument("A two-qubit gate needs two distinct qubits");
}

void ExtendedStabilizerSimulator::CheckAngles(std::initializer_list<double> angles) {
  for (double a : angles)
    if (!std::isfinite(a)) throw std::invalid_argument("Rotation angle must be finite");
}

void ExtendedStabilizerSimulator::ValidateQubits(Types::qubit_t q0, Types::qubit_t q1) const { CheckQubits({q0, q1}); }

// ---------------------------------------------------------------- Clifford gates

void ExtendedStabilizerSimulator::H(Types::qubit_t q) {
  // The unchecked primitives loop over every frame without bounds checks. Callers check the qubit
  // first. Index 0 selects the X image and 1 the Z image: H exchanges them.
  for (auto& f : frames_) f.basis_.SwapImages(0, q, 1, q);
}

void ExtendedStabilizerSimulator::S(Types::qubit_t q) {
  // S^dagger X S = -Y = -i X Z, so M(X_q) <- -i M(X_q) M(Z_q).
  for (auto& f : frames_) f.basis_.MultiplyImages(0, q, 0, q, 1, q, 3);
}

void ExtendedStabilizerSimulator::Z(Types::qubit_t q) {
  // Conjugating by Z negates X_q, so only the sign of its image flips. X does the same to the Z
  // image.
  for (auto& f : frames_) f.basis_.FlipSign(0, q);
}

void ExtendedStabilizerSimulator::X(Types::qubit_t q) {
  for (auto& f : frames_) f.basis_.FlipSign(1, q);
}

void ExtendedStabilizerSimulator::CX(Types::qubit_t control, Types::qubit_t target) {
  // The tableau routine takes the target first.
  for (auto& f : frames_) f.basis_.ApplyCX(target, control);
}

void ExtendedStabilizerSimulator::CV(Types::qubit_t a, Types::qubit_t b) {
  // Built from H, ApplyCS and H on qubit b. ApplyCS repeats the qubit check, which the callers
  // have already passed.
  H(b);
  ApplyCS(a, b);
  H(b);
}

void ExtendedStabilizerSimulator::ApplyH(Types::qubit_t q) {
  CheckQubit(q);
  H(q);
}

void ExtendedStabilizerSimulator::ApplyS(Types::qubit_t q) {
  CheckQubit(q);
  S(q);
}

void ExtendedStabilizerSimulator::ApplyX(Types::qubit_t q) {
  CheckQubit(q);
  X(q);
}

void ExtendedStabilizerSimulator::ApplyY(Types::qubit_t q) {
  CheckQubit(q);
  // The product Z X equals Y up to a global phase factor.
  X(q);
  Z(q);
}

void ExtendedStabilizerSimulator::ApplyZ(Types::qubit_t q) {
  CheckQubit(q);
  Z(q);
}

void ExtendedStabilizerSimulator::ApplyK(Types::qubit_t q) {
  CheckQubit(q);
  Z(q);
  S(q);
  H(q);
  S(q);
}

void ExtendedStabilizerSimulator::ApplySx(Types::qubit_t q) {
  CheckQubit(q);
  Z(q);
  S(q);
  H(q);
  Z(q);
  S(q);
}

void ExtendedStabilizerSimulator::ApplySXDG(Types::qubit_t q) {
  CheckQubit(q);
  S(q);
  H(q);
  S(q);
}

void ExtendedStabilizerSimulator::ApplyCX(Types::qubit_t target, Types::qubit_t control) {
  ValidateQubits(target, control);
  CX(control, target);
}

void ExtendedStabilizerSimulator::ApplyCY(Types::qubit_t target, Types::qubit_t control) {
  ValidateQubits(target, control);
  // Z equals S squared, so Z followed by S acts as S dagger. The sequence is S dagger, CX, S on
  // the target.
  Z(target);
  S(target);
  CX(control, target);
  S(target);
}

void ExtendedStabilizerSimulator::ApplyCZ(Types::qubit_t q0, Types::qubit_t q1) {
  ValidateQubits(q1, q0);
  // Conjugating the target of a CX by H gives CZ, which is symmetric in its qubits, so the order
  // of the check does not matter.
  H(q1);
  CX(q0, q1);
  H(q1);
}

void ExtendedStabilizerSimulator::ApplySwap(Types::qubit_t q0, Types::qubit_t q1) {
  ValidateQubits(q0, q1);
  // Three CX gates with alternating control and target exchange the two qubits.
  CX(q1, q0);
  CX(q0, q1);
  CX(q1, q0);
}

// ---------------------------------------------------------------- rotations

std::pair<bool, int64_t> ExtendedStabilizerSimulator::IsQuarterTurn(double theta) {
  // An angle counts as a whole number k of quarter turns (multiples of pi/2) only when k * (pi/2)
  // reproduces theta exactly in double arithmetic.
  const double h = std::acos(-1.0) * 0.5;
  const double ratio = theta / h;
  // The negated comparison also rejects NaN. The bound 2^63 keeps the cast to int64_t in range.
  if (!(std::fabs(ratio) < 9223372036854775808.0)) return {false, 0};
  const int64_t k = static_cast<int64_t>(std::round(ratio));
  // For theta = pi, ratio 2 gives k = 2 and 2 * (pi/2) == pi holds exactly. For theta = pi/4,
  // ratio 0.5 rounds to 1, and pi/2 != pi/4, so the result is false.
  return {static_cast<double>(k) * h == theta, k};
}

std::complex<double> ExtendedStabilizerSimulator::QuarterTurnPhase(int64_t k) {
  const double s = 1.0 / std::sqrt(2.0);
  static const int64_t kEight = 8;
  // Returns e^{-i k pi/4}, which has period 8 in k. The double modulus maps negative k into 0..7:
  // k = -1 gives 7 and the phase (s, s).
  const int64_t r = ((k % kEight) + kEight) % kEight;
  switch (r) {
    case 0:
      return {1, 0};
    case 1:
      return {s, -s};
    case 2:
      return {0, -1};
    case 3:
      return {-s, -s};
    case 4:
      return {-1, 0};
    case 5:
      return {-s, s};
    case 6:
      return {0, 1};
    default:
      return {s, s};
  }
}

void ExtendedStabilizerSimulator::ApplyQuarterTurns(const PauliStringXZ& pauli, int64_t k) {
  if (pauli.GetNumberOfQubits() != GetNumberOfQubits())
    throw std::invalid_argument("Pauli and Clifford basis dimensions do not match");
  // The Clifford part repeats every four quarter turns: r = 1 or 2 applies one or two forward
  // quarter turns, r = 3 one inverse turn, and r = 0 none. k = -5 gives r = 3.
  const int64_t r = ((k % 4) + 4) % 4;
  const cd phase = QuarterTurnPhase(k);
  for (auto& f : frames_) {
    if (r == 1 || r == 2) f.basis_.ApplyPauliQuarterTurn(pauli, false);
    if (r == 2) f.basis_.ApplyPauliQuarterTurn(pauli, false);
    if (r == 3) f.basis_.ApplyPauliQuarterTurn(pauli, true);
    // The scalar with period 8 is applied to every amplitude, because the Clifford steps repeat
    // with period 4.
    for (auto& c : f.amplitudes_) c *= phase;
  }
}

void ExtendedStabilizerSimulator::ApplyPauliRotation(Types::qubit_t q, double theta, bool about_x) {
  // The qubit is checked first, so that every path (zero angle, quarter turn,
  // branching) refuses a bad qubit the same way.
  CheckQubit(q);
  CheckAngles({theta});
  // A zero angle returns after the checks, without touching any frame.
  if (theta == 0.0) return;
  const auto [quarter, k] = IsQuarterTurn(theta);
  if (quarter) {
    PauliStringXZ p(GetNumberOfQubits());
    if (about_x)
      p.SetX(q, true);
    else
      p.SetZ(q, true);
    ApplyQuarterTurns(p, k);
    return;
  }
  // exp(-i theta P / 2) equals a I + b P with a = cos(theta/2) and b = -i sin(theta/2).
  // BranchRotation applies that combination to the Pauli as the frame's basis maps it.
  const cd a(std::cos(theta / 2), 0.0);
  const cd b(0.0, -std::sin(theta / 2));
  for (auto& f : frames_) {
    // The image of X_q or Z_q in this frame's tableau is the single-qubit Pauli as that frame's
    // labels see it. descriptor_ is shared scratch and is rebuilt for each frame.
    descriptor_.FromImage(about_x ? f.basis_.ImageOfX(q) : f.basis_.ImageOfZ(q));
    BranchRotation(f, descriptor_, a, b);
  }
}

void ExtendedStabilizerSimulator::ApplyPauliRotation(const PauliStringXZ& pauli, double theta) {
  if (pauli.GetNumberOfQubits() != GetNumberOfQubits())
    throw std::invalid_argument("Pauli and Clifford basis dimensions do not match");
  CheckAngles({theta});
  if (theta == 0.0) return;
  const auto [quarter, k] = IsQuarterTurn(theta);
  if (quarter) {
    ApplyQuarterTurns(pauli, k);
    return;
  }
  const cd a(std::cos(theta / 2), 0.0);
  const cd b(0.0, -std::sin(theta / 2));
  for (auto& f : frames_) {
    descriptor_.FromPauli(f.basis_.Conjugate(pauli));
    BranchRotation(f, descriptor_, a, b);
  }
}

void ExtendedStabilizerSimulator::ApplyRy(Types::qubit_t q, double theta) {
  CheckQubit(q);
  // The qubit is checked before GetNumberOfQubits sizes the Pauli, which sets both X and Z on q.
  PauliStringXZ p(GetNumberOfQubits());
  p.SetX(q, true);
  p.SetZ(q, true);
  ApplyPauliRotation(p, theta);
}

void ExtendedStabilizerSimulator::CheckFrameCapacity(uint64_t components, size_t words, size_t num_qubits) {
  // Per component: the amplitude, the label, about two index slots and the
  // scratch of a later measurement (an amplitude, a label and a pair).
  const long double per_component = 2.0L * (sizeof(cd) + 8.0L * words) + 2.0L * sizeof(int64_t) + 16.0L;
  const long double bytes = per_component * static_cast<long double>(components);
  const uint64_t physical = Utils::PhysicalMemoryBytes();
  // Any estimate above total physical memory is refused before the frame is touched.
  if (physical == 0) return;  // unknown: leave it to the allocator
  if (bytes > static_cast<long double>(physical))
    throw AllocationError("an extended stabilizer frame", num_qubits, bytes);
}

void ExtendedStabilizerSimulator::BranchRotation(CliffordFrame& frame, const PauliDescriptor& d, cd a, cd b) {
  auto& amps = frame.amplitudes_;
  auto& labels = frame.labels_;
  if (!d.HasX()) {
    // P' is diagonal: every component is an eigenvector.
    Utils::InterruptCheck interrupt;
    for (size_t k = 0; k < amps.size(); ++k) {
      interrupt();
      // A diagonal mapped Pauli multiplies each component by a + b times its phase at that label.
      // The label set stays the same.
      amps[k] *= a + b * d.PhaseAt(labels.Row(k));
    }
  } else {
    const size_t count = amps.size();
    // Branching can at most double the component count, because each label gains at most one
    // partner, x XOR xp.
    CheckFrameCapacity(2 * static_cast<uint64_t>(count), labels.WordsPerRow(), frame.GetNumberOfQubits());
    try {
      // Reserving everything up front means an allocation failure is reported before any amplitude
      // or label has changed.
      amps.reserve(2 * count);
      labels.Reserve(2 * count);
      frame.PrepareIndex(2 * count);
    } catch (const std::bad_alloc&) {
      throw AllocationError("an extended stabilizer frame", frame.GetNumberOfQubits(),
                            2.0L * count * (sizeof(cd) + 8.0L * labels.WordsPerRow()));
    }
    const word_t* xp = d.X();
    // Each step leaves amplitudes, labels and index consistent with one
    // another, so a run stopped between two steps unwinds from a frame that
    // can still be copied, reset or destroyed.
    Utils::InterruptCheck interrupt;
    for (size_t j = 0; j < count; ++j) {
      interrupt();
      // Find looks up the partner label, row j XOR xp, and returns its row or a negative value
      // when it is absent.
      const int64_t t = frame.index_.Find(labels, labels.Row(j), xp);
      // Without a partner, the component keeps a * c and a new partner row receives b * phase(x_j)
      // * c. The loop stops at the original count, so appended rows are not revisited.
      if (t < 0) {
        const cd cj = amps[j];
        amps[j] = a * cj;
        const cd partner = b * d.PhaseAt(labels.Row(j)) * cj;
        labels.AppendXor(labels.Row(j), xp);
        amps.push_back(partner);
        frame.index_.Insert(labels, labels.RowCount() - 1);
      } else if (static_cast<size_t>(t) > j) {
        const cd cj = amps[j], ct = amps[t];
        amps[j] = a * cj + b * d.PhaseAt(labels.Row(t)) * ct;
        amps[t] = a * ct + b * d.PhaseAt(labels.Row(j)) * cj;
      }
    }
  }
  // Pairs can cancel, and mode 1 may prune, so every branching or diagonal step ends by
  // normalising the frame.
  NormalizeFrame(frame, options_);
}

// ---------------------------------------------------------------- composite gates

void ExtendedStabilizerSimulator::ApplyCS(Types::qubit_t q0, Types::qubit_t q1) {
  CheckQubits({q0, q1});
  // Qubits are checked once here. The internal primitives that follow do not check.
  Rz(q0, kQuarterPi);
  Rz(q1, kQuarterPi);
  CX(q0, q1);
  Rz(q1, -kQuarterPi);
  CX(q0, q1);
}

void ExtendedStabilizerSimulator::ApplyCSDG(Types::qubit_t q0, Types::qubit_t q1) {
  CheckQubits({q0, q1});
  CX(q0, q1);
  Rz(q1, kQuarterPi);
  CX(q0, q1);
  Rz(q0, -kQuarterPi);
  Rz(q1, -kQuarterPi);
}

void ExtendedStabilizerSimulator::ApplyCCX(Types::qubit_t control0, Types::qubit_t control1, Types::qubit_t target) {
  CheckQubits({control0, control1, target});
  H(target);
  ApplyCS(control1, target);
  H(target);
  CX(control0, control1);
  H(target);
  ApplyCSDG(control1, target);
  H(target);
  CX(control0, control1);
  H(target);
  ApplyCS(control0, target);
  H(target);
}

void ExtendedStabilizerSimulator::ApplyCH(Types::qubit_t control, Types::qubit_t target) {
  CheckQubits({control, target});
  H(target);
  Z(target);
  S(target);
  CX(control, target);
  H(target);
  Rz(target, kQuarterPi);
  CX(control, target);
  Rz(target, kQuarterPi);
  H(target);
  S(target);
  X(target);
  S(control);
}

void ExtendedStabilizerSimulator::ApplyCP(Types::qubit_t control, Types::qubit_t target, double theta) {
  CheckQubits({control, target});
  // All angles are checked before the first step, so a bad angle leaves the state unchanged.
  CheckAngles({theta, theta / 2});
  Rz(control, theta / 2);
  CX(control, target);
  Rz(target, -theta / 2);
  CX(control, target);
  Rz(target, theta / 2);
}

void ExtendedStabilizerSimulator::ApplyCRX(Types::qubit_t control, Types::qubit_t target, double theta) {
  CheckQubits({control, target});
  CheckAngles({theta, theta / 2});
  H(target);
  CX(control, target);
  Rz(target, -theta / 2);
  CX(control, target);
  Rz(target, theta / 2);
  H(target);
}

void ExtendedStabilizerSimulator::ApplyCRY(Types::qubit_t control, Types::qubit_t target, double theta) {
  CheckQubits({control, target});
  CheckAngles({theta, theta / 2});
  ApplyRy(target, theta / 2);
  CX(control, target);
  ApplyRy(target, -theta / 2);
  CX(control, target);
}

void ExtendedStabilizerSimulator::ApplyCRZ(Types::qubit_t control, Types::qubit_t target, double theta) {
  CheckQubits({control, target});
  CheckAngles({theta, theta / 2});
  Rz(target, theta / 2);
  CX(control, target);
  Rz(target, -theta / 2);
  CX(control, target);
}

void ExtendedStabilizerSimulator::ApplyCSwap(Types::qubit_t control, Types::qubit_t q0, Types::qubit_t q1) {
  CheckQubits({control, q0, q1});
  const double pi = std::numbers::pi;
  CX(q1, q0);
  CV(q0, q1);
  CX(control, q0);
  Rz(q1, pi);
  Rz(q0, -pi / 2);
  CV(q0, q1);
  CX(control, q0);
  Rz(q1, pi);
  CV(control, q1);
  CX(q1, q0);
}

void ExtendedStabilizerSimulator::ApplyU(Types::qubit_t q, double theta, double phi, double lambda, double gamma) {
  CheckQubit(q);
  CheckAngles({theta, phi, lambda});
  Rz(q, lambda);
  ApplyRy(q, theta);
  Rz(q, phi);
}

void ExtendedStabilizerSimulator::ApplyCU(Types::qubit_t control, Types::qubit_t target, double theta, double phi,
                                          double lambda, double gamma) {
  CheckQubits({control, target});
  // Every angle that a step will use is checked before the first step.
  CheckAngles({theta, phi, lambda, gamma, (lambda - phi) / 2, (phi + lambda) / 2, -theta / 2, theta / 2});
  if (gamma != 0.0) Rz(control, gamma);
  Rz(target, (lambda - phi) / 2);
  Rz(control, (phi + lambda) / 2);
  CX(control, target);
  ApplyU(target, -theta / 2, 0, -(phi + lambda) / 2, 0);
  CX(control, target);
  ApplyU(target, theta / 2, phi, 0, 0);
}

// ---------------------------------------------------------------- normalisation

void ExtendedStabilizerSimulator::SelectLargestComponents(std::vector<uint64_t>& keep, size_t limit,
                                                          const std::vector<double>& weights) {
  // With a limit at least as large as the list, the order of keep is left as it is.
  if (limit >= keep.size()) return;
  std::nth_element(keep.begin(), keep.begin() + static_cast<std::ptrdiff_t>(limit), keep.end(),
                   [&weights](uint64_t a, uint64_t b) {
                     // Ties are broken by lower index, so the selection is deterministic among
                     // equal weights.
                     if (weights[a] != weights[b]) return weights[a] > weights[b];
                     return a < b;
                   });
}

void ExtendedStabilizerSimulator::NormalizeFrame(CliffordFrame& frame, const ExtendedStabilizerOptions& options) {
  auto& amps = frame.amplitudes_;
  auto& labels = frame.labels_;
  const size_t count = amps.size();
  // Rows are copied forward in index order, and j never exceeds k, so no kept row is overwritten
  // before it is moved. The label index is marked stale afterwards.
  auto compact = [&](auto keep_it) {
    size_t j = 0;
    for (size_t k = 0; k < count; ++k) {
      if (!keep_it(k)) continue;
      amps[j] = amps[k];
      labels.MoveRow(k, j);
      ++j;
    }
    amps.resize(j);
    labels.Truncate(j);
    frame.index_.valid_ = false;
  };

  if (options.mode == 0) {
    // Count first: a frame that cancelled entirely must be left as it was.
    // The passes that only read poll for an interrupt; the compaction that
    // follows moves rows and is not stopped half-way.
    Utils::InterruptCheck interrupt;
    size_t zeros = 0;
    for (const cd& c : amps) {
      interrupt();
      zeros += (c.real() == 0.0 && c.imag() == 0.0);
    }
    if (zeros == count) throw std::runtime_error("A frame operation cancelled every component");
    // No exact zero means nothing to compact. Exact mode never rescales amplitudes.
    if (zeros == 0) return;
    compact([&](size_t k) { return amps[k].real() != 0.0 || amps[k].imag() != 0.0; });
    return;
  }

  auto& w = frame.weights_;
  w.resize(count);
  size_t non_zero = 0, leader = 0;
  Utils::InterruptCheck interrupt;
  for (size_t k = 0; k < count; ++k) {
    interrupt();
    // hypot gives the modulus without overflow in the intermediate squares.
    w[k] = std::hypot(amps[k].real(), amps[k].imag());
    if (!std::isfinite(w[k])) throw std::runtime_error("A frame contains a non-finite amplitude");
    if (w[k] != 0.0) ++non_zero;
    // The strict comparison makes the leader the first component of largest modulus.
    if (w[k] > w[leader]) leader = k;
  }
  const double norm = ScaledNorm(count, [&](size_t k) { return w[k]; });
  if (non_zero == 0 || !(norm > 0.0)) throw std::runtime_error("A frame operation cancelled every component");

  auto& keep = frame.keep_;
  keep.clear();
  // The cut is relative to the frame norm. Moduli 0.6, 0.8 and 0 with tolerance 0.7 give norm 1
  // and cut 0.7, so only the second component is kept.
  const double cut = norm * options.tolerance;
  for (size_t k = 0; k < count; ++k)
    if (w[k] > cut) keep.push_back(k);
  // If the tolerance removes everything, the largest component is kept, so an approximate frame is
  // never emptied. In the example above, tolerance 0.9 keeps the 0.8 component.
  if (keep.empty()) keep.push_back(leader);
  if (options.component_limit != 0 && keep.size() > options.component_limit) {
    SelectLargestComponents(keep, options.component_limit, w);
    keep.resize(options.component_limit);
    // Sorting the selected indices ascending keeps keep[i] >= i, which the in-place move below
    // needs.
    std::sort(keep.begin(), keep.end());
  }
  const double kept_norm = ScaledNorm(keep.size(), [&](size_t i) { return w[keep[i]]; });
  if (!(kept_norm > 0.0)) throw std::runtime_error("Approximation retained a zero-norm state");

  size_t kept_non_zero = 0;
  for (uint64_t k : keep) kept_non_zero += (w[k] != 0.0);
  if (keep.size() < count) {
    for (size_t i = 0; i < keep.size(); ++i) {
      amps[i] = amps[keep[i]];
      labels.MoveRow(keep[i], i);
    }
    amps.resize(keep.size());
    labels.Truncate(keep.size());
    frame.index_.valid_ = false;
  }
  // If every nonzero component survived, only exact zeros were dropped, the norm is unchanged, and
  // the amplitudes are left unscaled.
  if (non_zero == kept_non_zero) return;
  const double inv = 1.0 / kept_norm;
  // Otherwise the kept components are rescaled to unit norm.
  for (cd& c : amps) c *= inv;
}

// ---------------------------------------------------------------- measurement

bool ExtendedStabilizerSimulator::ChooseOutcome(double p0, double p1, std::optional<bool> forced) {
  if (forced) return *forced;
  // A forced outcome is returned even when its probability is zero. Callers check that afterwards.
  const double p = std::clamp(p1 / (p0 + p1), 0.0, 1.0);
  if (p >= 1.0) return true;
  // A random number is drawn only when the outcome is uncertain, so certain outcomes leave the
  // generator untouched.
  if (p > 0.0) return p > uniform_(rng_);
  return false;
}

bool ExtendedStabilizerSimulator::Measure(Types::qubit_t q, std::optional<bool> forced) {
  CheckQubit(q);
  CliffordFrame& frame = frames_.front();
  // A single-component frame skips the pairing passes and the index entirely.
  if (frame.ComponentCount() == 1) return MeasureSingleComponent(q, forced);
  descriptor_.FromImage(frame.basis_.ImageOfZ(q));
  // A mapped Z image with an X part mixes labels and needs pairing. Otherwise each component
  // already has a definite outcome.
  if (descriptor_.HasX()) return MeasureBranching(frame, q, descriptor_, forced);
  return MeasureDiagonal(frame, descriptor_, forced);
}

bool ExtendedStabilizerSimulator::MeasureSingleComponent(Types::qubit_t q, std::optional<bool> forced) {
  CliffordFrame& frame = frames_.front();
  const auto view = frame.basis_.ImageOfZ(q);
  const size_t w = view.words;
  word_t* x = frame.labels_.Row(0);
  if (!Any(view.x, w)) {
    // Without an X part the outcome is certain: the image's sign XOR the parity of its Z bits over
    // the label.
    const bool m = view.Sign() != bool(AndParity(view.z, x, w));
    // The other outcome has probability zero: refuse it as the several-
    // component cases do.
    if (forced && *forced != m) throw std::runtime_error("Cannot normalize a zero-probability measurement outcome");
    return m;
  }
  const size_t a = LowestBit(view.x, w);
  // With an X part both outcomes are equally likely for a single basis state.
  const bool m = forced ? *forced : (uniform_(rng_) < 0.5);
  cd c = frame.amplitudes_[0];
  if (Utils::BitWords::Get(x, a)) {
    // The component sits on the partner of the new basis state: its
    // coordinate carries the measured image's phase at x, times -1 for m = 1.
    const unsigned odd = (AndParity(view.z, x, w) + unsigned(view.Sign()) + unsigned(m)) & 1U;
    unsigned ys = 0;
    // ys counts the positions where the image has both an X and a Z bit. i^ys comes from
    // kPowersOfI, so ys = 5 gives i.
    for (size_t i = 0; i < w; ++i) ys += static_cast<unsigned>(std::popcount(view.x[i] & view.z[i]));
    c *= (odd ? -1.0 : 1.0) * kPowersOfI[ys & 3U];
  }
  // RebaseLabel updates both the tableau and the label for the measured outcome. The amplitude is
  // written back afterwards, and the index is marked stale.
  frame.basis_.RebaseLabel(q, m, x, w);
  frame.amplitudes_[0] = c;
  frame.index_.valid_ = false;
  return m;
}

bool ExtendedStabilizerSimulator::MeasureDiagonal(CliffordFrame& frame, const PauliDescriptor& p,
                                                  std::optional<bool> forced) {
  auto& amps = frame.amplitudes_;
  auto& labels = frame.labels_;
  const size_t count = amps.size();
  // P' = +-Z^z: component k has outcome 1 exactly when its phase is -1.
  auto outcome = [&](size_t k) { return p.PhaseAt(labels.Row(k)).real() < 0.0; };
  double p0 = 0.0, p1 = 0.0;
  Utils::InterruptCheck interrupt;
  for (size_t k = 0; k < count; ++k) {
    interrupt();
    (outcome(k) ? p1 : p0) += std::norm(amps[k]);
  }
  // The negated test also catches a NaN total.
  if (!(p0 + p1 > 0.0)) throw std::runtime_error("Cannot measure a frame with zero total probability");
  const bool m = ChooseOutcome(p0, p1, forced);
  const double w = m ? p1 : p0;
  if (!(w > 0.0)) throw std::runtime_error("Cannot normalize a zero-probability measurement outcome");
  // The kept components are divided by the square root of their probability: p0 = 0.25 and p1 =
  // 0.75 with m = 1 scale each by 1 / sqrt(0.75).
  const double inv = 1.0 / std::sqrt(w);
  size_t j = 0;
  for (size_t k = 0; k < count; ++k) {
    // Components of the other outcome are dropped. Moves go forward in index order, as in
    // NormalizeFrame.
    if (outcome(k) != m) continue;
    amps[j] = amps[k] * inv;
    labels.MoveRow(k, j);
    ++j;
  }
  if (j == 0) throw std::runtime_error("Measurement removed every frame component");
  amps.resize(j);
  labels.Truncate(j);
  frame.index_.valid_ = false;
  return m;
}

std::pair<cd, cd> ExtendedStabilizerSimulator::PairAmplitudes(const CliffordFrame& frame, const PauliDescriptor& p,
                                                              int64_t lo, int64_t hi) const {
  const double s = 1.0 / std::sqrt(2.0);
  // A missing member of a pair counts as zero amplitude. The results are (c_lo + g) / sqrt(2) and
  // (c_lo - g) / sqrt(2), where g is the upper component's amplitude times its phase.
  const cd c_lo = lo >= 0 ? frame.amplitudes_[lo] : cd(0.0, 0.0);
  const cd g = hi >= 0 ? p.PhaseAt(frame.labels_.Row(hi)) * frame.amplitudes_[hi] : cd(0.0, 0.0);
  return {s * (c_lo + g), s * (c_lo - g)};
}

bool ExtendedStabilizerSimulator::MeasureBranching(CliffordFrame& frame, Types::qubit_t q, const PauliDescriptor& p,
                                                   std::optional<bool> forced) {
  const size_t count = frame.ComponentCount();
  const size_t w = p.Words();
  const word_t* xp = p.X();
  // Bit a, the lowest set bit of xp, always differs between a label and its partner. Which side
  // has it clear decides the lower member of each pair.
  const size_t a = LowestBit(xp, w);
  auto& labels = frame.labels_;
  // The index must cover every row before partners are looked up.
  frame.PrepareIndex(count);

  // Pair each label with its partner under X^xp; the member with bit a clear
  // is the low one.
  auto& pairs = frame.pairs_;
  pairs.clear();
  // Everything up to the rebase works on scratch storage: a run stopped in
  // these passes leaves the frame as it was.
  Utils::InterruptCheck interrupt;
  for (size_t i = 0; i < count; ++i) {
    interrupt();
    const int64_t f = frame.index_.Find(labels, labels.Row(i), xp);
    if (Utils::BitWords::Get(labels.Row(i), a)) {
      // An upper label is listed only when its partner is absent. Otherwise the pair was already
      // listed from its lower member, so each pair appears exactly once.
      if (f < 0) pairs.emplace_back(-1, static_cast<int64_t>(i));
    } else {
      pairs.emplace_back(static_cast<int64_t>(i), f);
    }
  }
  double p0 = 0.0, p1 = 0.0;
  for (const auto& [lo, hi] : pairs) {
    interrupt();
    const auto [plus, minus] = PairAmplitudes(frame, p, lo, hi);
    p0 += std::norm(plus);
    p1 += std::norm(minus);
  }
  // The negated test also catches a NaN total.
  if (!(p0 + p1 > 0.0)) throw std::runtime_error("Cannot measure a frame with zero total probability");
  const bool m = ChooseOutcome(p0, p1, forced);
  const double wm = m ? p1 : p0;
  if (!(wm > 0.0)) throw std::runtime_error("Cannot normalize a zero-probability measurement outcome");

  const double inv = 1.0 / std::sqrt(wm);
  auto& new_amps = frame.scratch_amplitudes_;
  auto& new_labels = frame.scratch_labels_;
  new_amps.clear();
  // The scratch rows are rebuilt only when the label width changed. Otherwise their storage is
  // reused after Clear.
  if (new_labels.BitCount() != labels.BitCount()) {
    PackedBitRows fresh(labels.BitCount());
    new_labels.Swap(fresh);
  }
  new_labels.Clear();
  new_labels.Reserve(pairs.size());
  for (const auto& [lo, hi] : pairs) {
    interrupt();
    const auto [plus, minus] = PairAmplitudes(frame, p, lo, hi);
    // Each pair yields at most one component, so the new frame never has more components than
    // pairs.
    const cd v = (m ? minus : plus) * inv;
    if (v.real() == 0.0 && v.imag() == 0.0) continue;
    new_amps.push_back(v);
    if (lo >= 0)
      new_labels.AppendXor(labels.Row(lo), nullptr);
    else
      new_labels.AppendXor(labels.Row(hi), xp);
    new_labels.SetBit(new_labels.RowCount() - 1, a, m);
  }
  if (new_amps.empty()) throw std::runtime_error("Measurement removed every frame component");
  // The tableau is rebased only after every step that can throw has passed, so a refused
  // measurement leaves both tableau and frame unchanged.
  frame.basis_.Rebase(q);
  frame.amplitudes_.swap(new_amps);
  labels.Swap(new_labels);
  frame.index_.valid_ = false;
  // The swaps hand the old amplitudes and labels to the scratch fields for reuse. NormalizeFrame
  // then drops components in mode 1 under the tolerance or limit.
  NormalizeFrame(frame, options_);
  return m;
}

// ---------------------------------------------------------------- expectation values

double ExtendedStabilizerSimulator::ExpectationValue(const std::string& text) {
  const size_t n = GetNumberOfQubits();
  // A shorter string leaves the remaining qubits as identity. Letters are matched
  // case-insensitively.
  if (text.size() > n) throw std::invalid_argument("Pauli string is longer than the register");
  PauliStringXZ pauli(n);
  bool identity = true;
  for (size_t i = 0; i < text.size(); ++i) {
    switch (std::toupper(static_cast<unsigned char>(text[i]))) {
      case 'I':
        break;
      case 'X':
        pauli.SetX(i, true);
        identity = false;
        break;
      case 'Y':
        pauli.SetX(i, true);
        pauli.SetZ(i, true);
        identity = false;
        break;
      case 'Z':
        pauli.SetZ(i, true);
        identity = false;
        break;
      default:
        throw std::runtime_error("Invalid operator in the Pauli string");
    }
  }
  // The identity gives 1 without reading any frame.
  if (identity) return 1.0;
  CliffordFrame& frame = frames_.front();
  descriptor_.FromPauli(frame.basis_.Conjugate(pauli));
  return ExpectationOfMapped(frame, descriptor_);
}

double ExtendedStabilizerSimulator::ExpectationOfMapped(CliffordFrame& frame, const PauliDescriptor& p) {
  const auto& amps = frame.amplitudes_;
  const auto& labels = frame.labels_;
  double sum = 0.0;
  if (p.HasX()) {
    // A single component cannot pair with its partner, because the partner label always differs,
    // so the result is 0.
    if (amps.size() == 1) return 0.0;
    frame.PrepareIndex(amps.size());
    Utils::InterruptCheck interrupt;
    for (size_t i = 0; i < amps.size(); ++i) {
      interrupt();
      const int64_t t = frame.index_.Find(labels, labels.Row(i), p.X());
      // Each member of a present pair contributes once, so both cross terms of the sum over the
      // pair are counted.
      if (t >= 0) sum += (p.PhaseAt(labels.Row(i)) * std::conj(amps[t]) * amps[i]).real();
    }
    return sum;
  }
  Utils::InterruptCheck interrupt;
  for (size_t k = 0; k < amps.size(); ++k) {
    interrupt();
    // For a diagonal mapped Pauli, each component adds its probability times the real part of its
    // phase.
    sum += std::norm(amps[k]) * p.PhaseAt(labels.Row(k)).real();
  }
  return sum;
}

}  // namespace Vrel
