#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "types.h"
#include "vrel/clifford_frame.h"
#include "vrel/pauli_string.h"

namespace Vrel {

/// How a frame is normalised after a step that mixes its components.
///
/// Exact mode (0) only drops components whose amplitude is exactly zero.
/// Approximate mode (1) also drops components whose magnitude is at most
/// `tolerance` times the frame's norm, keeps at most `component_limit` of the
/// largest (0 = no limit) and renormalises what is left.
struct ExtendedStabilizerOptions {
  uint8_t mode = 0;
  double tolerance = 0.0;
  uint64_t component_limit = 0;

  /// Throws std::invalid_argument for an unknown mode, a tolerance that is
  /// not finite or negative, approximate mode without tolerance or limit,
  /// and exact mode with either.
  void Validate() const;
};

/// Pure-state simulator for Clifford circuits with a few non-Clifford gates.
///
/// The state is U * sum_k c_k |x_k> in one CliffordFrame: Clifford gates
/// rewrite U's tableau only; a rotation exp(-i theta/2 P) by an angle that is
/// not a multiple of pi/2 is carried into label coordinates (P' = U^dagger P U)
/// and splits every component x into x and x XOR (X part of P'), so the
/// component count at most doubles per non-Clifford rotation and never grows
/// under Cliffords. Gates are exact up to a global phase.
///
/// Every operation checks its qubits and angles before it changes anything:
/// a qubit at or above n throws std::out_of_range "Qubit index is outside the
/// register", equal qubits of a multi-qubit gate std::invalid_argument "A
/// two-qubit gate needs two distinct qubits", an angle that is not finite
/// std::invalid_argument "Rotation angle must be finite". All operations are
/// single-threaded.
class ExtendedStabilizerSimulator {
 public:
  using word_t = uint64_t;

  /// One frame |0...0> of n qubits; the generator is seeded from the random
  /// device. Invalid options throw (see ExtendedStabilizerOptions::Validate)
  /// and nothing is built.
  explicit ExtendedStabilizerSimulator(size_t num_qubits,
                                       const ExtendedStabilizerOptions& options = ExtendedStabilizerOptions{});
  /// Copies frames, saved frames, options and the generator's full state.
  ExtendedStabilizerSimulator(const ExtendedStabilizerSimulator& other);
  ExtendedStabilizerSimulator& operator=(const ExtendedStabilizerSimulator&) = delete;

  /// A copy that continues the same random sequence as this engine.
  std::unique_ptr<ExtendedStabilizerSimulator> Clone() const;
  /// A copy whose generator is seeded from one 64-bit draw of this engine's
  /// generator: measuring it does not replay this engine's draws, and this
  /// engine advances, so successive samplings of an unchanged state are
  /// independent while seeded runs stay reproducible.
  std::unique_ptr<ExtendedStabilizerSimulator> CloneForSampling();

  /// Back to one frame |0...0> of n qubits; the saved copy is dropped, the
  /// options and the generator stay.
  void Reset(size_t num_qubits);
  /// Keeps a copy of the frames and options (replacing an earlier one). A
  /// copy that cannot be allocated throws Vrel::AllocationError and leaves
  /// nothing saved (as the copies of Clone and CloneForSampling throw).
  void SaveState();
  /// Frames and options <- the saved copy, which stays saved; nothing when
  /// nothing is saved. When the copy cannot be allocated it throws
  /// Vrel::AllocationError and leaves no frame (every operation then refuses
  /// until Reset).
  void RestoreState();

  size_t GetNumberOfQubits() const { return frames_.empty() ? 0 : frames_.front().GetNumberOfQubits(); }
  /// Components of the first frame (0 when there is none).
  size_t ComponentCount() const { return frames_.empty() ? 0 : frames_.front().ComponentCount(); }
  const ExtendedStabilizerOptions& GetOptions() const { return options_; }

  /// Throws unless both qubits are inside the register and distinct.
  void ValidateQubits(Types::qubit_t q0, Types::qubit_t q1) const;

  // Clifford gates.
  void ApplyH(Types::qubit_t q);
  void ApplyS(Types::qubit_t q);
  void ApplyX(Types::qubit_t q);
  void ApplyY(Types::qubit_t q);
  void ApplyZ(Types::qubit_t q);
  void ApplyK(Types::qubit_t q);
  void ApplySx(Types::qubit_t q);
  void ApplySXDG(Types::qubit_t q);
  /// CNOT; the target comes first.
  void ApplyCX(Types::qubit_t target, Types::qubit_t control);
  /// Controlled Y; the target comes first.
  void ApplyCY(Types::qubit_t target, Types::qubit_t control);
  void ApplyCZ(Types::qubit_t q0, Types::qubit_t q1);
  void ApplySwap(Types::qubit_t q0, Types::qubit_t q1);

  /// exp(-i theta/2 P) with P = X_q (about_x) or Z_q.
  void ApplyPauliRotation(Types::qubit_t q, double theta, bool about_x);
  /// exp(-i theta/2 P) for a Pauli string of n qubits (a string of another
  /// size throws std::invalid_argument "Pauli and Clifford basis dimensions
  /// do not match").
  void ApplyPauliRotation(const PauliStringXZ& pauli, double theta);
  void ApplyRy(Types::qubit_t q, double theta);
  /// exp(-i k pi/4 P) as a Clifford: tableau update and a global phase.
  void ApplyQuarterTurns(const PauliStringXZ& pauli, int64_t k);
  /// Whether theta is exactly k * (pi/2) in double precision, and k.
  static std::pair<bool, int64_t> IsQuarterTurn(double theta);
  /// e^{-i k pi/4}.
  static std::complex<double> QuarterTurnPhase(int64_t k);

  // Composite gates (exact up to a global phase).
  void ApplyCS(Types::qubit_t q0, Types::qubit_t q1);
  void ApplyCSDG(Types::qubit_t q0, Types::qubit_t q1);
  void ApplyCCX(Types::qubit_t control0, Types::qubit_t control1, Types::qubit_t target);
  void ApplyCH(Types::qubit_t control, Types::qubit_t target);
  void ApplyCP(Types::qubit_t control, Types::qubit_t target, double theta);
  void ApplyCRX(Types::qubit_t control, Types::qubit_t target, double theta);
  void ApplyCRY(Types::qubit_t control, Types::qubit_t target, double theta);
  void ApplyCRZ(Types::qubit_t control, Types::qubit_t target, double theta);
  void ApplyCSwap(Types::qubit_t control, Types::qubit_t q0, Types::qubit_t q1);
  /// Rz(lambda), Ry(theta), Rz(phi); gamma is a global phase and is ignored.
  void ApplyU(Types::qubit_t q, double theta, double phi, double lambda, double gamma);
  /// Controlled U3(theta, phi, lambda) with the phase e^{i gamma} on the
  /// control's 1 subspace.
  void ApplyCU(Types::qubit_t control, Types::qubit_t target, double theta, double phi, double lambda, double gamma);

  /// Measures Z_q on the first frame and collapses it; true means 1. A
  /// random outcome takes one draw unless `forced` gives it. A forced
  /// outcome of probability zero throws std::runtime_error "Cannot normalize
  /// a zero-probability measurement outcome" and changes nothing.
  bool Measure(Types::qubit_t q, std::optional<bool> forced = std::nullopt);
  /// <P> of the first frame for a Pauli text (character i on qubit i, I X Y
  /// Z in either case, at most n characters).
  double ExpectationValue(const std::string& text);

  /// The normalisation after a mixing step (see ExtendedStabilizerOptions).
  /// Failures leave amplitudes and labels as they were.
  static void NormalizeFrame(CliffordFrame& frame, const ExtendedStabilizerOptions& options);
  /// Reorders `keep` so that its first `limit` entries are the largest
  /// weights (equal weights: smaller index first).
  static void SelectLargestComponents(std::vector<uint64_t>& keep, size_t limit, const std::vector<double>& weights);

  /// Throws Vrel::AllocationError (a std::bad_alloc) when a frame of
  /// `components` components of `words` label words could not fit in the
  /// machine's physical memory. A branching step checks the doubled count
  /// before it grows the frame, so a circuit with too many non-Clifford
  /// rotations is refused instead of exhausting the machine.
  static void CheckFrameCapacity(uint64_t components, size_t words, size_t num_qubits);

  /// Read access to the frames for tests and owners.
  const std::vector<CliffordFrame>& Frames() const { return frames_; }

  /// The engine's generator (the owner may reseed it directly).
  std::mt19937_64 rng_;
  /// Set by the owner like every engine's; this engine runs single-threaded.
  bool enable_multithreading_ = true;

 private:
  void CheckQubit(Types::qubit_t q) const;
  /// Range of every qubit first, then that they are pairwise distinct.
  void CheckQubits(std::initializer_list<Types::qubit_t> qubits) const;
  static void CheckAngles(std::initializer_list<double> angles);

  // Tableau steps without checks, on every frame.
  void H(Types::qubit_t q);
  void S(Types::qubit_t q);
  void Z(Types::qubit_t q);
  void X(Types::qubit_t q);
  void CX(Types::qubit_t control, Types::qubit_t target);
  void Rz(Types::qubit_t q, double theta) { ApplyPauliRotation(q, theta, false); }
  void CV(Types::qubit_t a, Types::qubit_t b);

  void BranchRotation(CliffordFrame& frame, const PauliDescriptor& d, std::complex<double> a, std::complex<double> b);

  bool MeasureSingleComponent(Types::qubit_t q, std::optional<bool> forced);
  bool MeasureDiagonal(CliffordFrame& frame, const PauliDescriptor& p, std::optional<bool> forced);
  bool MeasureBranching(CliffordFrame& frame, Types::qubit_t q, const PauliDescriptor& p, std::optional<bool> forced);
  std::pair<std::complex<double>, std::complex<double>> PairAmplitudes(const CliffordFrame& frame,
                                                                       const PauliDescriptor& p, int64_t lo,
                                                                       int64_t hi) const;
  bool ChooseOutcome(double p0, double p1, std::optional<bool> forced);
  double ExpectationOfMapped(CliffordFrame& frame, const PauliDescriptor& p);

  std::vector<CliffordFrame> frames_;
  std::vector<CliffordFrame> saved_frames_;
  ExtendedStabilizerOptions options_;
  ExtendedStabilizerOptions saved_options_;
  PauliDescriptor descriptor_;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};
};

}  // namespace Vrel
