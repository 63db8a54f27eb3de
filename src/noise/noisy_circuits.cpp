/*
 * Turns a clean circuit and a NoiseModel into a new circuit in which each gate or delay is
 * followed by the noise the model gives it. In exact mode that noise is quantum-channel
 * operations; otherwise it is X, Y, Z, Rz and reset gates chosen by draws from the caller's
 * generator. NoiseInserter holds the model, the generator and the output circuit, and it
 * implements each noise kind. The three builders walk the clean operations in order, append a
 * clone of each, then call the inserter's steps in a fixed order. Because every choice consumes
 * draws in call order, reordering steps changes which circuit a given seed yields.
 */
#include "noise/noisy_circuits.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <vector>

#include "circuits/delay.h"
#include "circuits/quantum_channel_operation.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"
#include "noise/kraus_channels.h"
#include "utils/random.h"

namespace noise {

// Every uniform draw in this file goes through here, so the order of calls decides which random
// number each step consumes.
double DrawUniform(std::mt19937& rng) { return Utils::Uniform53(rng); }

// Marsaglia's polar method: each accepted point yields two independent standard normals; one is
// returned and the other is cached for the next call.
double NormalSource::Next() {
  if (has_spare_) {
    has_spare_ = false;
    return spare_;
  }
  double w1 = 0.0, w2 = 0.0, s = 0.0;
  do {
    w1 = 2.0 * DrawUniform(rng_) - 1.0;
    w2 = 2.0 * DrawUniform(rng_) - 1.0;
    s = w1 * w1 + w2 * w2;
  } while (s >= 1.0 || w1 == 0.0 || w2 == 0.0);
  const double k = std::sqrt(-2.0 * std::log(s) / s);
  spare_ = w2 * k;
  has_spare_ = true;
  return w1 * k;
}

namespace {

// 1-exp(-t/t1), computed through expm1 so that small ratios keep their precision. For example,
// t/t1=0.001 gives about 0.0009995. An infinite t1 means no decay.
double ResetProbability(double t, double t1) { return std::isinf(t1) ? 0.0 : -std::expm1(-t / t1); }

}  // namespace

// Of the total reset probability r, the share (1-n) lands in the ground state;
// AddThermalRelaxation gives the remaining r·n to the excited state.
double ThermalResetProbability(double t, double t1, double t2, double n) { return (1.0 - n) * ResetProbability(t, t1); }

// Picks the Z-flip probability p with 1-2p = exp(-t/t2)/(1-r), i.e. the coherence still to remove
// after resets. For t=1, t1=10 and t2=5 that ratio is e^-0.1≈0.905, so p≈0.048. It gives 0 when r
// reaches 1, or when the ratio is at least 1 or is not finite.
double ThermalZFlipProbability(double t, double t1, double t2, double n) {
  const double r = ResetProbability(t, t1);
  if (1.0 - r <= 0.0) return 0.0;
  const double coherence = std::isinf(t2) ? 1.0 : std::exp(-t / t2);
  const double b = coherence / (1.0 - r);
  return std::isfinite(b) && b < 1.0 ? (1.0 - b) / 2.0 : 0.0;
}

// Advances one fluctuator exactly over time t. It returns the new state together with the integral
// of the state over the interval divided by c, drawn jointly from their Gaussian law using two
// fresh normals. With f=1, sigma=theta=c=t=1 and x=0.5, the mean phase is 0.316, the state
// variance is 0.865, and the phase variance is 0.336 before conditioning and 0.152 after.
std::pair<double, double> EvolveOUBand(const OUBand& band, double x, double t, std::mt19937& rng) {
  // A negligible interval leaves the state unchanged and consumes no draws.
  if (t <= 1e-15) return {x, 0.0};
  // A non-positive gate_time is treated as 1.
  const double c = band.gate_time > 0.0 ? band.gate_time : 1.0;
  const double sigma = band.stationary_sigma;
  const double theta = band.theta;
  const double f = theta * t;
  const double g = std::exp(-f);
  const double h = std::exp(-2.0 * f);
  double cov = sigma * sigma / (c * theta);  // covariance of the new state with the phase
  const double m = 2.0 * sigma * sigma;
  double mean = 0.0;      // mean phase given x
  double variance = 0.0;  // phase variance given x
  if (f < 1e-4) {
    // The closed forms below cancel catastrophically for small f.
    const double a = 1.0 - f / 2.0;
    // The product a·f approximates 1-exp(-f), so cov becomes the same squared factor as in the
    // closed form.
    cov *= (a * f) * (a * f);
    mean = (f * f / 6.0 + a - f * f * f / 24.0) * t * x / c;
    variance = (1.0 / 3.0 - f / 4.0 + (7.0 / 60.0) * f * f) * f * f * t * m / (c * c * theta);
  } else {
    const double a = 1.0 - g;
    cov *= a * a;
    mean = x / (c * theta) * a;
    variance = (f - 2.0 * a + (1.0 - h) / 2.0) * m / (theta * c * c * theta);
  }
  NormalSource normal(rng);
  const double z1 = normal.Next();
  const double z2 = normal.Next();
  // Variance of the new state given x; the clamp absorbs rounding when h is just above 1.
  const double state_variance = std::max(0.0, 1.0 - h) * sigma * sigma;
  const double v = std::sqrt(state_variance);
  // Conditions the phase on z1 (the Schur complement), so that the phase stays correlated with the
  // new state. This is skipped when the state barely moves.
  if (state_variance > 1e-20) variance = std::max(variance - cov * cov / state_variance, 0.0);
  const double next = v * z1 + x * g;
  double phase = std::sqrt(std::max(variance, 0.0)) * z2 + mean;
  // With v near zero the z1 term is dropped rather than dividing by almost nothing.
  if (v > 1e-12) phase += (cov / v) * z1;
  return {next, phase};
}

namespace {

using Circuits::OperationType;
using Circuits::QuantumChannel;
using qubit_t = Types::qubit_t;
using OperationPtr = std::shared_ptr<Circuits::IOperation<double>>;

// The model keys qubits by the caller's signed 32-bit values; a circuit qubit
// beyond that range matches no entry.
template <typename Value>
const Value* Find(const NoiseModel::QubitTable<Value>& table, qubit_t qubit) {
  if (qubit > static_cast<qubit_t>(INT32_MAX)) return nullptr;
  const auto it = table.find(static_cast<int32_t>(qubit));
  return it == table.end() ? nullptr : &it->second;
}

// Guards each cast to the int32_t keys that the model's pair and fallback getters take.
bool InModelRange(qubit_t qubit) { return qubit <= static_cast<qubit_t>(INT32_MAX); }

// Only sampled builds call this; both checks throw before anything is built.
void RefuseWhatSampledRunsCannotDo(const NoiseModel& model) {
  if (model.has_additional_quantum_channels())
    throw std::invalid_argument(
        "Generalized amplitude damping, correlated phase flips and arbitrary Kraus channels require a "
        "density-matrix or MPO exact-noise backend");
  if (model.has_thermal_in_sampled_overdephasing_regime())
    throw std::invalid_argument(
        "Thermal relaxation with T2 > T1 cannot be realized by the sampled reset+Z mixture (it over-dephases as "
        "exp(-t/T1)). Use a density-matrix or MPO exact-noise backend");
}

// The noise-insertion steps shared by the builders. It appends to the
// circuit it makes and draws only from the generator it was given.
class NoiseInserter {
 public:
  // The model and generator are held by reference and must outlive the inserter; the output
  // circuit starts empty.
  NoiseInserter(const NoiseModel& model, std::mt19937& rng, bool exact)
      : model_(model), rng_(rng), exact_(exact), circuit_(std::make_shared<Circuits::Circuit<double>>()) {}

  const CircuitPtr& Circuit() const { return circuit_; }
  const NoiseModel& Model() const { return model_; }
  std::mt19937& Rng() { return rng_; }
  bool Exact() const { return exact_; }
  double Draw() { return DrawUniform(rng_); }

  void Append(const OperationPtr& operation) { circuit_->AddOperation(operation); }

  template <typename Gate, typename... Args>
  void AddGate(qubit_t qubit, Args... args) {
    circuit_->AddOperation(std::make_shared<Gate>(qubit, args...));
  }

  void AddReset(qubit_t qubit) {
    circuit_->AddOperation(std::make_shared<Circuits::Reset<double>>(std::vector<qubit_t>{qubit}));
  }

  void AddChannel(const std::vector<qubit_t>& qubits, const QuantumChannel& channel) {
    circuit_->AddOperation(std::make_shared<Circuits::QuantumChannelOperation<double>>(qubits, channel));
  }

  // Index 0 is the identity, and 1, 2, 3 are X, Y, Z; any other index appends nothing. This lets
  // one number 0..15 encode a pair through k/4 and k%4.
  void AppendPauliGate(qubit_t qubit, int index) {
    switch (index) {
      case 1:
        AddGate<Circuits::XGate<double>>(qubit);
        break;
      case 2:
        AddGate<Circuits::YGate<double>>(qubit);
        break;
      case 3:
        AddGate<Circuits::ZGate<double>>(qubit);
        break;
      default:
        break;
    }
  }

  // A Pauli layer in the build's mode.
  void AddPauli(qubit_t qubit, const PauliProbabilities& p) {
    if (exact_) {
      if (p.px == 0.0 && p.py == 0.0 && p.pz == 0.0) return;
      AddChannel({qubit}, PauliChannel(p.px, p.py, p.pz));
      return;
    }
    // One uniform u chooses X below px, Y below px+py, Z below the sum, and nothing otherwise. For
    // example, px=0.1, py=0.05, pz=0.2 and u=0.12 give Y. A zero or NaN sum draws nothing.
    const double sum = p.px + p.py + p.pz;
    if (!(sum > 0.0)) return;
    const double u = Draw();
    if (p.px > u)
      AppendPauliGate(qubit, 1);
    else if (p.px + p.py > u)
      AppendPauliGate(qubit, 2);
    else if (sum > u)
      AppendPauliGate(qubit, 3);
  }

  void AddSampled2QDepolarizing(qubit_t q1, qubit_t q2, double p) {
    if (p <= 0.0) return;
    const double u = Draw();
    if (u >= p) return;
    // Maps u<p uniformly onto the 15 non-identity Pauli pairs. With p=0.3 and u=0.1, u/p·15
    // truncates to 5, so k=6: X on q1 (6/4=1) and Y on q2 (6%4=2). The min keeps a ratio that
    // rounds to 1 from reaching 16.
    const int k = static_cast<int>(std::min(std::trunc((u / p) * 15.0), 14.0)) + 1;
    AppendPauliGate(q1, k / 4);
    AppendPauliGate(q2, k % 4);
  }

  // Two-qubit gates use the 2Q value with its fallback to the all-gates table; gates of any other
  // size read only the all-gates table. A sampled run resets with probability gamma and draws only
  // when gamma is positive.
  void AddT1(qubit_t qubit, bool two) {
    double gamma = 0.0;
    if (two) {
      if (InModelRange(qubit)) gamma = model_.get_t1_2q(static_cast<int32_t>(qubit));
    } else if (const double* value = Find(model_.t1_gamma(), qubit)) {
      gamma = *value;
    }
    if (exact_) {
      if (gamma != 0.0) AddChannel({qubit}, AmplitudeDampingChannel(gamma));
    } else if (gamma > 0.0 && gamma > Draw()) {
      AddReset(qubit);
    }
  }

  // The exact and sampled paths read separate tables: the stored channel in one case, the stored
  // Z-flip probability in the other.
  void AddPhaseDamping(qubit_t qubit) {
    if (exact_) {
      if (const QuantumChannel* channel = Find(model_.phase_damping_channel(), qubit)) AddChannel({qubit}, *channel);
      return;
    }
    const double* b = Find(model_.phase_flip_probability(), qubit);
    if (b && *b > 0.0 && *b > Draw()) AddGate<Circuits::ZGate<double>>(qubit);
  }

  void AddThermalRelaxation(qubit_t qubit, bool two) {
    if (exact_) {
      if (!InModelRange(qubit)) return;
      if (const QuantumChannel* channel = model_.get_thermal_relaxation(static_cast<int32_t>(qubit), two))
        AddChannel({qubit}, *channel);
      return;
    }
    // The 2Q parameters apply only to two-qubit gates that have them; otherwise the all-gates
    // parameters apply.
    const ThermalParams* params = two ? Find(model_.thermal_2q_params(), qubit) : nullptr;
    if (!params) params = Find(model_.thermal_params(), qubit);
    if (!params) return;
    const double t = params->gate_time_s, t1 = params->t1_s, t2 = params->t2_s, n = params->excited_population;
    const double r = ResetProbability(t, t1);
    const double a = ThermalResetProbability(t, t1, t2, n);
    const double u = Draw();
    // One draw splits the reset probability r into bands: [0,a) resets to |0>, and [a,r) resets
    // then applies X. With r=0.1 and n=0.2 those bands are [0,0.08) and [0.08,0.1). Only when no
    // reset happens is a second draw made for a Z flip.
    if (a > u) {
      AddReset(qubit);
    } else if (r * n + a > u) {
      AddReset(qubit);
      AddGate<Circuits::XGate<double>>(qubit);
    } else {
      const double z = ThermalZFlipProbability(t, t1, t2, n);
      if (z > 0.0 && z > Draw()) AddGate<Circuits::ZGate<double>>(qubit);
    }
  }

  // Relaxation, dephasing and detuning of one qubit over a delay of d > 1e-15.
  void AddIdleNoise(qubit_t qubit, double d) {
    // The sampled path draws for the excited-state X only after a reset, and tries a Z flip only
    // without one. In both modes the detuning adds Rz(2π·f·d) after the relaxation; 1 kHz over 1
    // µs gives about 0.00628 rad.
    const IdleNoise* idle = Find(model_.idle_noise(), qubit);
    if (!idle) return;
    if (exact_) {
      AddChannel({qubit}, ThermalRelaxationChannel(d, idle->t1, idle->t2, idle->excited_population));
    } else {
      const double r = ResetProbability(d, idle->t1);
      bool reset = false;
      if (r > 0.0 && r > Draw()) {
        reset = true;
        AddReset(qubit);
        if (idle->excited_population > 0.0 && idle->excited_population > Draw())
          AddGate<Circuits::XGate<double>>(qubit);
      }
      if (!reset) {
        const double z = ThermalZFlipProbability(d, idle->t1, idle->t2, idle->excited_population);
        if (z > 0.0 && z > Draw()) AddGate<Circuits::ZGate<double>>(qubit);
      }
    }
    if (std::abs(idle->detuning_hz) > 1e-12)
      AddGate<Circuits::RzGate<double>>(qubit, idle->detuning_hz * 2.0 * M_PI * d);
  }

  // The layer is chosen by qubit count: two qubits use the 2Q table and one qubit uses the 1Q
  // table; other sizes add nothing.
  void AddGateTypePauli(const std::vector<qubit_t>& qubits, qubit_t qubit) {
    const PauliProbabilities* p = nullptr;
    if (qubits.size() == 2)
      p = Find(model_.gate_2q_pauli(), qubit);
    else if (qubits.size() == 1)
      p = Find(model_.gate_1q_pauli(), qubit);
    if (p) AddPauli(qubit, *p);
  }

  void AddAllGatesPauli(qubit_t qubit) {
    if (const PauliProbabilities* p = Find(model_.pauli_noise(), qubit)) AddPauli(qubit, *p);
  }

  // Channels only an exact run can apply: per qubit its GAD channel and the
  // custom channels on exactly that qubit, then for a pair its correlated
  // phase flip and the custom channels on exactly the pair (either order).
  void AddExactOnlyChannels(const std::vector<qubit_t>& qubits) {
    for (qubit_t q : qubits) {
      if (const QuantumChannel* gad = Find(model_.gad_channel(), q)) AddChannel({q}, *gad);
      for (const auto& entry : model_.kraus_channels())
        if (entry.targets.size() == 1 && entry.targets[0] == q) AddChannel({q}, entry.channel);
    }
    if (qubits.size() != 2) return;
    if (InModelRange(qubits[0]) && InModelRange(qubits[1]))
      if (const QuantumChannel* flip =
              model_.get_correlated_phase_flip(static_cast<int32_t>(qubits[0]), static_cast<int32_t>(qubits[1])))
        AddChannel({qubits[0], qubits[1]}, *flip);
    for (const auto& entry : model_.kraus_channels()) {
      if (entry.targets.size() != 2) continue;
      const bool same = entry.targets[0] == qubits[0] && entry.targets[1] == qubits[1];
      const bool swapped = entry.targets[0] == qubits[1] && entry.targets[1] == qubits[0];
      // The channel is placed on the entry's own target order, not the gate's, so targets[0]
      // remains the least significant bit of its matrix.
      if (same || swapped) AddChannel({entry.targets[0], entry.targets[1]}, entry.channel);
    }
  }

  // Gates of any size other than two, or with a qubit beyond the model's key range, get no pair
  // noise.
  void Add2QDepolarizing(const std::vector<qubit_t>& qubits) {
    if (qubits.size() != 2 || !InModelRange(qubits[0]) || !InModelRange(qubits[1])) return;
    const double p = model_.get_2q_depolarizing(static_cast<int32_t>(qubits[0]), static_cast<int32_t>(qubits[1]));
    if (exact_) {
      if (p != 0.0) AddChannel({qubits[0], qubits[1]}, TwoQubitDepolarizingChannel(p));
    } else if (p > 0.0) {
      AddSampled2QDepolarizing(qubits[0], qubits[1], p);
    }
  }

 private:
  const NoiseModel& model_;
  std::mt19937& rng_;
  bool exact_;
  CircuitPtr circuit_;
};

// Runs before any draw or output. The T1 double-counting check applies in both modes.
void CheckBuild(const CircuitPtr& circuit, const NoiseModel& model, bool exact) {
  if (!circuit) throw std::invalid_argument("Circuit is null.");
  model.CheckT1DoubleCounting();
  if (!exact) RefuseWhatSampledRunsCannotDo(model);
}

// The coherent over-rotations of one qubit, with signs drawn at the qubit's
// first request in the build (three draws, x, y, z, even for zero angles).
class CoherentRotations {
 public:
  void Add(NoiseInserter& inserter, qubit_t qubit) {
    const CoherentAngles* angles = Find(inserter.Model().coherent_angles(), qubit);
    if (!angles) return;
    auto it = signs_.find(qubit);
    if (it == signs_.end()) {
      std::array<double, 3> signs{};
      // Each sign is +1 or -1 with probability 1/2. Draws happen only for qubits that have angles,
      // and the signs are reused for every later gate on that qubit within the same build.
      for (double& sign : signs) sign = inserter.Draw() < 0.5 ? 1.0 : -1.0;
      it = signs_.emplace(qubit, signs).first;
    }
    const auto& s = it->second;
    // Angles of magnitude 1e-15 or below add no gate, though their signs were still drawn.
    if (std::abs(angles->rx) > 1e-15) inserter.AddGate<Circuits::RxGate<double>>(qubit, angles->rx * s[0]);
    if (std::abs(angles->ry) > 1e-15) inserter.AddGate<Circuits::RyGate<double>>(qubit, angles->ry * s[1]);
    if (std::abs(angles->rz) > 1e-15) inserter.AddGate<Circuits::RzGate<double>>(qubit, angles->rz * s[2]);
  }

 private:
  std::map<qubit_t, std::array<double, 3>> signs_;
};

}  // namespace

// After each gate, every qubit gets T1, thermal relaxation, phase damping, all-gates Pauli and
// gate-type Pauli in that order, followed by the pair-level noise. Operations that are neither
// gates nor delays are copied with no noise. Coherent, correlated and crosstalk noise are never
// added here.
CircuitPtr BuildNoisyCircuit(const CircuitPtr& circuit, const NoiseModel& model, std::mt19937& rng, bool exact) {
  CheckBuild(circuit, model, exact);
  NoiseInserter noise(model, rng, exact);
  for (const auto& operation : circuit->GetOperations()) {
    noise.Append(operation->Clone());
    const OperationType type = operation->GetType();
    if (type == OperationType::Delay) {
      const double d = operation->GetDelay();
      // Delays too short for AddIdleNoise's precondition add nothing.
      if (d <= 1e-15) continue;
      for (qubit_t q : operation->AffectedQubits()) noise.AddIdleNoise(q, d);
    } else if (type == OperationType::Gate) {
      const std::vector<qubit_t> qubits = operation->AffectedQubits();
      const bool two = qubits.size() == 2;
      for (qubit_t q : qubits) {
        noise.AddT1(q, two);
        noise.AddThermalRelaxation(q, two);
        noise.AddPhaseDamping(q);
        noise.AddAllGatesPauli(q);
        noise.AddGateTypePauli(qubits, q);
      }
      if (exact) noise.AddExactOnlyChannels(qubits);
      noise.Add2QDepolarizing(qubits);
    }
  }
  return noise.Circuit();
}

// Only coherent rotations are added, so no model checks run and exact mode is not used.
CircuitPtr BuildCoherentNoiseCircuit(const CircuitPtr& circuit, const NoiseModel& model, std::mt19937& rng) {
  if (!circuit) throw std::invalid_argument("Circuit is null.");
  NoiseInserter noise(model, rng, false);
  CoherentRotations coherent;
  for (const auto& operation : circuit->GetOperations()) {
    noise.Append(operation->Clone());
    if (operation->GetType() != OperationType::Gate) continue;
    for (qubit_t q : operation->AffectedQubits()) coherent.Add(noise, q);
  }
  return noise.Circuit();
}

// Like BuildNoisyCircuit, but per gate the correlated-dephasing Rz comes first, then coherent
// rotations, crosstalk, and the incoherent layers. Delays also evolve the fluctuators before idle
// noise.
CircuitPtr BuildFullNoiseCircuit(const CircuitPtr& circuit, const NoiseModel& model, std::mt19937& rng, bool exact) {
  CheckBuild(circuit, model, exact);
  NoiseInserter noise(model, rng, exact);
  CoherentRotations coherent;
  NormalSource normal(rng);
  // Fluctuator states, one per band, created at the qubit's first touch.
  std::map<qubit_t, std::vector<double>> fluctuators;
  // An empty band list counts as no correlated dephasing.
  const auto bands_of = [&](qubit_t q) -> const std::vector<OUBand>* {
    const std::vector<OUBand>* bands = Find(model.correlated_bands(), q);
    return bands && !bands->empty() ? bands : nullptr;
  };
  // A qubit's states are created at its first delay or gate. Stationary bands start from a normal
  // scaled by stationary_sigma, others at 0, so first-touch order shapes the draw sequence.
  const auto state_of = [&](qubit_t q, const std::vector<OUBand>& bands) -> std::vector<double>& {
    auto it = fluctuators.find(q);
    if (it != fluctuators.end()) return it->second;
    std::vector<double> state;
    state.reserve(bands.size());
    for (const OUBand& band : bands)
      state.push_back(band.stationary_init ? normal.Next() * band.stationary_sigma : 0.0);
    return fluctuators.emplace(q, std::move(state)).first->second;
  };
  // A spectator that the clean circuit does not hold stays in |0>, where an
  // Rz is a global phase only; leaving it out keeps a model entry for a far
  // qubit index from widening the register of every run.
  const qubit_t clean_qubits = circuit->GetOperations().empty() ? 0 : circuit->GetMaxQubitIndex() + 1;

  for (const auto& operation : circuit->GetOperations()) {
    noise.Append(operation->Clone());
    const OperationType type = operation->GetType();
    if (type == OperationType::Delay) {
      const double d = operation->GetDelay();
      if (d <= 1e-15) continue;
      for (qubit_t q : operation->AffectedQubits()) {
        if (const std::vector<OUBand>* bands = bands_of(q)) {
          std::vector<double>& state = state_of(q, *bands);
          double sum = 0.0;
          for (size_t b = 0; b < bands->size(); ++b) {
            // Over a delay every band evolves and contributes, whatever its after_1q and after_2q
            // flags; the summed phase becomes a single Rz.
            const auto [next, phase] = EvolveOUBand((*bands)[b], state[b], d, rng);
            state[b] = next;
            sum += phase;
          }
          if (std::abs(sum) > 1e-18) noise.AddGate<Circuits::RzGate<double>>(q, sum);
        }
        noise.AddIdleNoise(q, d);
      }
      continue;
    }
    if (type != OperationType::Gate) continue;
    const std::vector<qubit_t> qubits = operation->AffectedQubits();
    const bool two = qubits.size() == 2;

    for (qubit_t q : qubits) {
      const std::vector<OUBand>* bands = bands_of(q);
      if (!bands) continue;
      std::vector<double>& state = state_of(q, *bands);
      double sum = 0.0;
      for (size_t b = 0; b < bands->size(); ++b) {
        const OUBand& band = (*bands)[b];
        // Each gate advances every band by one AR(1) step, x ← φx + σ_η·z; for example φ=0.9,
        // x=0.1, σ_η=0.01 and z=0.5 give 0.095. Only bands enabled for the gate's size add to the
        // Rz, and gates of three or more qubits count as two-qubit.
        state[b] = state[b] * band.phi + normal.Next() * band.sigma_eta;
        if ((band.after_1q && qubits.size() == 1) || (band.after_2q && qubits.size() >= 2)) sum += state[b];
      }
      if (std::abs(sum) > 1e-18) noise.AddGate<Circuits::RzGate<double>>(q, sum);
    }

    for (qubit_t q : qubits) coherent.Add(noise, q);

    // Strengths from all gate qubits are summed per spectator. Spectators outside the clean
    // register or on the gate itself are skipped, and the map emits Rz gates in ascending
    // spectator order. For example, 0.01 from one qubit and 0.02 from the other give a single
    // Rz(0.03).
    std::map<qubit_t, double> spectators;
    for (qubit_t q : qubits) {
      if (!InModelRange(q)) continue;
      const auto row = model.crosstalk_strength().find(static_cast<int32_t>(q));
      if (row == model.crosstalk_strength().end()) continue;
      for (const auto& [spectator, strength] : row->second) {
        if (spectator < 0 || static_cast<qubit_t>(spectator) >= clean_qubits) continue;
        const qubit_t s = static_cast<qubit_t>(spectator);
        if (std::find(qubits.begin(), qubits.end(), s) != qubits.end()) continue;
        spectators[s] += strength;
      }
    }
    for (const auto& [s, angle] : spectators) noise.AddGate<Circuits::RzGate<double>>(s, angle);

    // Unlike BuildNoisyCircuit, each layer runs over all the gate's qubits before the next layer
    // starts, so multi-qubit gates consume draws in a different order.
    for (qubit_t q : qubits) {
      noise.AddT1(q, two);
      noise.AddThermalRelaxation(q, two);
      noise.AddPhaseDamping(q);
    }
    for (qubit_t q : qubits) noise.AddAllGatesPauli(q);
    for (qubit_t q : qubits) noise.AddGateTypePauli(qubits, q);
    if (exact) noise.AddExactOnlyChannels(qubits);
    noise.Add2QDepolarizing(qubits);
  }
  return noise.Circuit();
}

}  // namespace noise
