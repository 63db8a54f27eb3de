#pragma once

// The description of hardware noise that the noisy runs apply to a clean
// circuit: tables keyed by qubit index (some by qubit pair) holding every
// noise kind's parameters, plus a list of custom Kraus channels.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circuits/quantum_channel.h"

namespace noise {

/// Probabilities of an X, Y and Z error.
struct PauliProbabilities {
  double px = 0.0;
  double py = 0.0;
  double pz = 0.0;
};

/// Coherent over-rotation angles in radians.
struct CoherentAngles {
  double rx = 0.0;
  double ry = 0.0;
  double rz = 0.0;
};

/// Readout confusion: P(measure 1 | prepared 0) and P(measure 0 | prepared 1).
struct ReadoutError {
  double p_meas1_prep0 = 0.0;
  double p_meas0_prep1 = 0.0;
};

/// Relaxation, dephasing and detuning during delays (seconds, Hz).
struct IdleNoise {
  double t1 = 0.0;
  double t2 = 0.0;
  double excited_population = 0.0;
  double detuning_hz = 0.0;
};

/// The parameters a thermal-relaxation channel was built from (seconds).
struct ThermalParams {
  double gate_time_s = 0.0;
  double t1_s = 0.0;
  double t2_s = 0.0;
  double excited_population = 0.0;
};

/// One correlated-dephasing fluctuator band: an AR(1) process with factor phi
/// per gate and innovation sigma_eta, whose stationary standard deviation is
/// stationary_sigma; theta (per second for OU bands) and gate_time (seconds; 1
/// for AR(1) bands) carry it across delays.
struct OUBand {
  double phi = 0.0;
  double sigma_eta = 0.0;
  double stationary_sigma = 0.0;
  double theta = 0.0;
  double gate_time = 0.0;
  bool stationary_init = true;
  bool after_1q = true;
  bool after_2q = true;
};

/// One band from Ornstein-Uhlenbeck parameters: sigma the diffusion
/// coefficient, alpha the correlation time in units of gate_time (seconds).
/// Throws std::invalid_argument for a negative or non-finite sigma, a
/// non-positive or non-finite alpha or gate_time.
OUBand MakeOUParams(double sigma, double alpha, double gate_time, bool stationary_init, bool after_1q, bool after_2q);

/// A noise model: a plain value filled only through its setters.
///
/// Every setter validates its arguments first and throws
/// std::invalid_argument with a fixed message, leaving the model as it was;
/// this includes the T1 consistency check of the T1 and thermal setters,
/// which judges the model as it would be after the store and stores nothing
/// on failure. A setter that writes an existing key replaces its value;
/// nothing is ever removed. Qubit indices are the caller's signed values and
/// are not compared with any circuit.
///
/// The setters for "all qubits" [0, num_qubits) store one entry per qubit, so
/// they refuse a num_qubits above kMaxQubitCount with std::invalid_argument
/// before storing anything; when memory runs out part way they put the table
/// back as it was and throw Vrel::AllocationError (a std::bad_alloc) with a
/// sentence saying how much they needed.
class NoiseModel {
 public:
  /// The largest num_qubits an "all qubits" setter takes: the largest
  /// register that a program can declare (qasm::kMaxRegisterTotal), so that
  /// every qubit a circuit can measure can carry noise, while a count that no
  /// circuit reaches cannot exhaust memory one table entry at a time.
  static constexpr int32_t kMaxQubitCount = int32_t{1} << 24;

  template <typename Value>
  using QubitTable = std::unordered_map<int32_t, Value>;
  template <typename Value>
  using PairTable = std::unordered_map<int32_t, std::unordered_map<int32_t, Value>>;

  /// A custom channel on one or two qubits (targets in the caller's order).
  struct KrausChannelEntry {
    std::vector<uint64_t> targets;
    Circuits::QuantumChannel channel;
  };

  NoiseModel() = default;

  // Pauli layers.
  void set_qubit_noise(int32_t qubit, double px, double py, double pz);
  void set_depolarizing(int32_t qubit, double p);
  void set_dephasing(int32_t qubit, double p);
  void set_bit_flip(int32_t qubit, double p);
  void set_all_depolarizing(int32_t num_qubits, double p);
  void set_all_dephasing(int32_t num_qubits, double p);
  void set_1q_gate_depolarizing(int32_t qubit, double p);
  void set_2q_gate_depolarizing(int32_t qubit, double p);
  void set_all_1q_gate_depolarizing(int32_t num_qubits, double p);
  void set_all_2q_gate_depolarizing(int32_t num_qubits, double p);

  // Coherent over-rotations (the angle made from p is 2 asin(sqrt(p))).
  void set_coherent_rotation(int32_t qubit, double rx, double ry, double rz);
  void set_coherent_bit_flip(int32_t qubit, double p);
  void set_coherent_dephasing(int32_t qubit, double p);
  void set_coherent_depolarizing(int32_t qubit, double p);
  void set_all_coherent_dephasing(int32_t num_qubits, double p);
  void set_all_coherent_depolarizing(int32_t num_qubits, double p);

  // T1 decay probabilities.
  void set_t1(int32_t qubit, double gamma);
  void set_t1_2q(int32_t qubit, double gamma);
  void set_all_t1(int32_t num_qubits, double gamma);
  void set_t1_from_time(int32_t qubit, double gate_time_s, double t1_time_s);
  void set_t1_2q_from_time(int32_t qubit, double gate_time_s, double t1_time_s);

  // Phase damping, amplitude damping and thermal relaxation channels.
  void set_phase_damping(int32_t qubit, double gamma);
  void set_phase_damping_from_time(int32_t qubit, double gate_time_s, double t_phi_s);
  void set_generalized_amplitude_damping(int32_t qubit, double gamma, double excited_population);
  void set_thermal_relaxation(int32_t qubit, double gate_time_s, double t1_s, double t2_s,
                              double excited_population = 0.0);
  void set_thermal_relaxation_2q(int32_t qubit, double gate_time_s, double t1_s, double t2_s,
                                 double excited_population = 0.0);

  // Idle, pair and readout noise.
  void set_idle_noise(int32_t qubit, double t1, double t2, double excited_population = 0.0, double detuning_hz = 0.0);
  void set_2q_depolarizing(int32_t q1, int32_t q2, double p);
  void set_crosstalk(int32_t q1, int32_t q2, double strength);
  void set_correlated_phase_flip(int32_t q1, int32_t q2, double probability, double correlation = 1.0);
  void set_readout_error(int32_t qubit, double p_meas1_prep0, double p_meas0_prep1);
  void set_readout_error_symmetric(int32_t qubit, double p_error);
  void set_all_readout_error(int32_t num_qubits, double p_error);

  // Correlated (time-correlated) dephasing.
  void set_correlated_ar1(int32_t qubit, double phi, double sigma_eta, bool after_1q = true, bool after_2q = true,
                          bool stationary_init = true);
  void set_correlated_ou(int32_t qubit, double sigma, double alpha, double gate_time, bool after_1q = true,
                         bool after_2q = true, bool stationary_init = true);
  void add_correlated_ou_band(int32_t qubit, double sigma, double alpha, double gate_time, bool after_1q = true,
                              bool after_2q = true, bool stationary_init = true);
  void set_multi_correlated_ou(int32_t qubit, const std::vector<std::pair<double, double>>& bands, double gate_time,
                               bool after_1q = true, bool after_2q = true, bool stationary_init = true);
  void set_all_multi_correlated_ou(int32_t num_qubits, const std::vector<std::pair<double, double>>& bands,
                                   double gate_time, bool after_1q = true, bool after_2q = true,
                                   bool stationary_init = true);
  void set_all_correlated_ou(int32_t num_qubits, double sigma, double alpha, double gate_time, bool after_1q = true,
                             bool after_2q = true, bool stationary_init = true);
  void set_all_correlated_from_power(int32_t num_qubits, double power, double alpha, double gate_time,
                                     bool after_1q = true, bool after_2q = true);
  void set_1_over_f_noise(int32_t qubit, double total_power, double f_min, double f_max, int32_t num_bands,
                          double gate_time, bool after_1q = true, bool after_2q = true, bool stationary_init = true);

  /// A custom one- or two-qubit channel; for two targets the matrix index has
  /// targets[0] as its least significant bit. Replaces the channel of an
  /// entry with exactly the same target list, else appends an entry.
  void set_kraus_channel(const std::vector<uint64_t>& targets, std::vector<Circuits::QuantumChannel::Matrix> kraus);

  // Queries (none throws).
  bool has_any() const;
  bool has_coherent() const { return !coherent_angles_.empty(); }
  bool has_correlated() const { return !correlated_bands_.empty(); }
  bool has_crosstalk() const { return !crosstalk_strength_.empty(); }
  bool has_idle_noise() const { return !idle_noise_.empty(); }
  bool has_readout_error() const { return !readout_error_.empty(); }
  bool has_t1() const { return !t1_gamma_.empty() || !t1_2q_gamma_.empty(); }
  bool has_thermal_relaxation() const { return !thermal_channel_.empty() || !thermal_2q_channel_.empty(); }
  bool has_any_2q_depolarizing() const { return !depolarizing_2q_.empty(); }
  bool has_1q_gate_noise() const { return !gate_1q_pauli_.empty(); }
  bool has_2q_gate_noise() const { return !gate_2q_pauli_.empty(); }
  /// Channels that only an exact (density-matrix or MPO) run can apply.
  bool has_additional_quantum_channels() const;
  /// Some thermal or idle layer has finite T1, T2 with T2 > T1, where the
  /// sampled reset + Z mixture cannot reproduce the coherence decay.
  bool has_thermal_in_sampled_overdephasing_regime() const;
  bool requires_exact_quantum_channels() const;
  /// The 2Q-gate T1 probability, falling back to the all-gates one, else 0.
  double get_t1_2q(int32_t qubit) const;
  double get_t1_for_gate(int32_t qubit, bool is_2q) const;
  /// The two-qubit depolarizing probability of the pair, else 0.
  double get_2q_depolarizing(int32_t q1, int32_t q2) const;
  /// The correlated phase-flip channel of the pair, or null.
  const Circuits::QuantumChannel* get_correlated_phase_flip(int32_t q1, int32_t q2) const;
  /// The 2Q-gate thermal channel when is_2q and set, else the all-gates one, or null.
  const Circuits::QuantumChannel* get_thermal_relaxation(int32_t qubit, bool is_2q) const;

  /// Product over the observable's positions of the damping that the
  /// all-gates Pauli layer, applied once, gives that Pauli letter.
  double compute_damping(const std::string& pauli_string) const;
  /// True when only the all-gates Pauli layer and readout error are set.
  bool compute_damping_covers_model() const;

  /// Throws std::invalid_argument when T1 decay and thermal relaxation would
  /// both apply after the same kind of gate on one qubit. Qubits are examined
  /// in ascending order, so the message names the lowest conflicting qubit.
  void CheckT1DoubleCounting() const;

  // Read access for the noisy-circuit builders and drivers.
  const QubitTable<PauliProbabilities>& pauli_noise() const { return pauli_noise_; }
  const QubitTable<CoherentAngles>& coherent_angles() const { return coherent_angles_; }
  const QubitTable<double>& t1_gamma() const { return t1_gamma_; }
  const QubitTable<double>& t1_2q_gamma() const { return t1_2q_gamma_; }
  const PairTable<double>& crosstalk_strength() const { return crosstalk_strength_; }
  const QubitTable<ReadoutError>& readout_error() const { return readout_error_; }
  const PairTable<double>& depolarizing_2q() const { return depolarizing_2q_; }
  const QubitTable<PauliProbabilities>& gate_1q_pauli() const { return gate_1q_pauli_; }
  const QubitTable<PauliProbabilities>& gate_2q_pauli() const { return gate_2q_pauli_; }
  const QubitTable<std::vector<OUBand>>& correlated_bands() const { return correlated_bands_; }
  const QubitTable<IdleNoise>& idle_noise() const { return idle_noise_; }
  const QubitTable<Circuits::QuantumChannel>& phase_damping_channel() const { return phase_damping_channel_; }
  const QubitTable<double>& phase_flip_probability() const { return phase_flip_probability_; }
  const QubitTable<Circuits::QuantumChannel>& gad_channel() const { return gad_channel_; }
  const QubitTable<Circuits::QuantumChannel>& thermal_channel() const { return thermal_channel_; }
  const QubitTable<Circuits::QuantumChannel>& thermal_2q_channel() const { return thermal_2q_channel_; }
  const QubitTable<ThermalParams>& thermal_params() const { return thermal_params_; }
  const QubitTable<ThermalParams>& thermal_2q_params() const { return thermal_2q_params_; }
  const PairTable<Circuits::QuantumChannel>& correlated_phase_flip_channel() const {
    return correlated_phase_flip_channel_;
  }
  const std::vector<KrausChannelEntry>& kraus_channels() const { return kraus_channels_; }

 private:
  // Runs `store`, then the T1 consistency check; when the check fails every
  // guard puts back what it remembered before the exception propagates, so a
  // refused setter leaves no conflicting value behind.
  template <typename Store, typename... Guards>
  void StoreCheckingT1(Store&& store, Guards&&... guards);

  QubitTable<PauliProbabilities> pauli_noise_;
  QubitTable<CoherentAngles> coherent_angles_;
  QubitTable<double> t1_gamma_;
  QubitTable<double> t1_2q_gamma_;
  PairTable<double> crosstalk_strength_;
  QubitTable<ReadoutError> readout_error_;
  PairTable<double> depolarizing_2q_;
  QubitTable<PauliProbabilities> gate_1q_pauli_;
  QubitTable<PauliProbabilities> gate_2q_pauli_;
  QubitTable<std::vector<OUBand>> correlated_bands_;
  QubitTable<IdleNoise> idle_noise_;
  QubitTable<Circuits::QuantumChannel> phase_damping_channel_;
  QubitTable<double> phase_flip_probability_;
  QubitTable<Circuits::QuantumChannel> gad_channel_;
  QubitTable<Circuits::QuantumChannel> thermal_channel_;
  QubitTable<Circuits::QuantumChannel> thermal_2q_channel_;
  QubitTable<ThermalParams> thermal_params_;
  QubitTable<ThermalParams> thermal_2q_params_;
  PairTable<Circuits::QuantumChannel> correlated_phase_flip_channel_;
  std::vector<KrausChannelEntry> kraus_channels_;
};

}  // namespace noise
