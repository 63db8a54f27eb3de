#pragma once

// The noisy-circuit builders: each turns a clean circuit and a noise model
// into one noisy circuit, a clone of the clean one with noise operations
// inserted after its gates and delays. In exact mode the Markovian layers
// become Kraus-channel operations (for engines that hold a mixed state); in
// sampled mode every layer is drawn once from the caller's generator and
// inserted as gates and resets (one trajectory of a pure-state run).

#include <memory>
#include <random>
#include <utility>

#include "circuits/circuit.h"
#include "noise/noise_model.h"

namespace noise {

using CircuitPtr = std::shared_ptr<Circuits::Circuit<double>>;

/// One uniform double in [0, 1) from two successive 32-bit outputs x1, x2:
/// (x2 * 2^21 + floor(x1 / 2^11)) * 2^-53. Every draw of the noise layer goes
/// through this, so that a seed fixes every build and readout step.
double DrawUniform(std::mt19937& rng);

/// Standard normal deviates in pairs by the polar method over `DrawUniform`:
/// the first request draws (u1, u2) until 0 < s = w1^2 + w2^2 < 1 with
/// w1, w2 != 0, returns w1 * k and keeps w2 * k for the next request.
class NormalSource {
 public:
  explicit NormalSource(std::mt19937& rng) : rng_(rng) {}
  double Next();

 private:
  std::mt19937& rng_;
  bool has_spare_ = false;
  double spare_ = 0.0;
};

/// Probability (1 - n) * (1 - exp(-t / T1)) of the sampled thermal decay to
/// 0 (0 for an infinite T1).
double ThermalResetProbability(double t, double t1, double t2, double n);
/// The Z probability that, with a reset of probability r = 1 - exp(-t / T1),
/// gives the coherence decay exp(-t / T2); 0 where none can (T2 >= T1).
double ThermalZFlipProbability(double t, double t1, double t2, double n);

/// Advances one fluctuator band over an idle interval t (seconds for OU
/// bands) from state x: returns the new state and the phase accumulated over
/// the interval (divided by the band's gate time), drawn jointly from their
/// exact Gaussian law. t <= 1e-15 returns (x, 0) without drawing.
std::pair<double, double> EvolveOUBand(const OUBand& band, double x, double t, std::mt19937& rng);

/// The Markovian noisy circuit: after every plain gate T1, thermal
/// relaxation, phase damping, the all-gates and gate-type Pauli layers, the
/// exact-only channels (exact mode) and two-qubit depolarizing; after every
/// delay the qubit's idle noise. Throws std::invalid_argument for a T1
/// double count and, in sampled mode, for a model that only an exact backend
/// can run; nothing is built then. An exact build draws nothing.
CircuitPtr BuildNoisyCircuit(const CircuitPtr& circuit, const NoiseModel& model, std::mt19937& rng, bool exact);

/// Coherent over-rotations only: after every plain gate each of its qubits
/// with coherent angles gets Rx, Ry, Rz with signs drawn once per qubit and
/// build. No model check; never throws for the model.
CircuitPtr BuildCoherentNoiseCircuit(const CircuitPtr& circuit, const NoiseModel& model, std::mt19937& rng);

/// Every layer of the model: correlated dephasing (fluctuators carried from
/// gate to gate and across delays), coherent rotations, spectator crosstalk,
/// idle noise, then the Markovian layers in the mode given. The correlated,
/// coherent and crosstalk layers are always sampled into rotations. The same
/// checks and failures as `BuildNoisyCircuit`.
CircuitPtr BuildFullNoiseCircuit(const CircuitPtr& circuit, const NoiseModel& model, std::mt19937& rng, bool exact);

}  // namespace noise
