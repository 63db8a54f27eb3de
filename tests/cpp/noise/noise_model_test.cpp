/*
 * Unit tests for noise::NoiseModel. They check which presence queries each setter turns on, and
 * that bad input is refused with an exact message and leaves nothing stored. They also check that
 * derived values (rotation angles, decay probabilities, OU band parameters) follow their formulas,
 * that T1 and thermal relaxation cannot both act on a qubit and a refused setter rolls back, and
 * cover Kraus-channel replacement, compute_damping and copy independence. kQueries with
 * TrueQueries turns every query into one set of names, so a test compares the whole set at once;
 * Apply with PlusState applies a channel to |+><+| to read off how much coherence survives.
 */
#include "noise/noise_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "noise/kraus_channels.h"
#include "test_support/expect_throw.h"

using noise::NoiseModel;
using Matrix = Eigen::MatrixXcd;

namespace {

// Infinite times are legal for T1, T2 and T_phi (meaning no decay) but not for probabilities, gate
// times or angles; NaN is refused everywhere the tests try it.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = std::numbers::pi;

// Every query that reports whether a kind of noise is present, by name.
const std::vector<std::pair<std::string, std::function<bool(const NoiseModel&)>>> kQueries = {
    {"has_any", [](const NoiseModel& m) { return m.has_any(); }},
    {"has_coherent", [](const NoiseModel& m) { return m.has_coherent(); }},
    {"has_correlated", [](const NoiseModel& m) { return m.has_correlated(); }},
    {"has_crosstalk", [](const NoiseModel& m) { return m.has_crosstalk(); }},
    {"has_idle_noise", [](const NoiseModel& m) { return m.has_idle_noise(); }},
    {"has_readout_error", [](const NoiseModel& m) { return m.has_readout_error(); }},
    {"has_t1", [](const NoiseModel& m) { return m.has_t1(); }},
    {"has_thermal_relaxation", [](const NoiseModel& m) { return m.has_thermal_relaxation(); }},
    {"has_any_2q_depolarizing", [](const NoiseModel& m) { return m.has_any_2q_depolarizing(); }},
    {"has_1q_gate_noise", [](const NoiseModel& m) { return m.has_1q_gate_noise(); }},
    {"has_2q_gate_noise", [](const NoiseModel& m) { return m.has_2q_gate_noise(); }},
    {"has_additional_quantum_channels", [](const NoiseModel& m) { return m.has_additional_quantum_channels(); }},
    {"has_thermal_in_sampled_overdephasing_regime",
     [](const NoiseModel& m) { return m.has_thermal_in_sampled_overdephasing_regime(); }},
    {"requires_exact_quantum_channels", [](const NoiseModel& m) { return m.requires_exact_quantum_channels(); }},
    {"compute_damping_covers_model", [](const NoiseModel& m) { return m.compute_damping_covers_model(); }},
};

// Returns the names of the queries that hold; because the full set is compared, a query that turns
// true unexpectedly fails a test as surely as one that stays false.
std::set<std::string> TrueQueries(const NoiseModel& model) {
  std::set<std::string> names;
  for (const auto& [name, query] : kQueries)
    if (query(model)) names.insert(name);
  return names;
}

// One refused setter call and the exact what() text it must raise.
struct BadCall {
  std::function<void(NoiseModel&)> call;
  std::string message;
};

// Each case runs on its own fresh model, so an earlier refusal cannot leave state that changes a
// later case; has_any staying false after the throw proves the setter stored nothing partial
// before raising.
void ExpectRefusedAndUnchanged(const std::vector<BadCall>& cases) {
  for (const BadCall& c : cases) {
    NoiseModel model;
    // The exception must be std::invalid_argument carrying exactly c.message; the message is also
    // streamed into the follow-up check so a failure names its case.
    TestSupport::ExpectThrowWithMessage<std::invalid_argument>([&] { c.call(model); }, c.message);
    EXPECT_FALSE(model.has_any()) << c.message;
  }
}

// Computes the Kraus sum, the sum of K rho K^dagger over the channel's operators; each operator
// must be square with rho's dimension or the Eigen products do not match.
Matrix Apply(const Circuits::QuantumChannel& channel, const Matrix& rho) {
  Matrix out = Matrix::Zero(rho.rows(), rho.cols());
  for (const Matrix& k : channel.kraus_operators) out += k * rho * k.adjoint();
  return out;
}

// Density matrix of |+>, every entry 0.5; after a dephasing-type channel entry (0, 1) is 0.5 times
// the coherence factor, e.g. 0.5 * exp(-1e-7 / 5e-5) = about 0.499.
Matrix PlusState() { return Matrix::Constant(2, 2, 0.5); }

}  // namespace

// An empty model counts as covered by compute_damping; every getter falls back to 0.0, nullptr or
// 1.0 for qubits with nothing stored.
TEST(NoiseModel, NewModelIsEmpty) {
  const NoiseModel model;
  EXPECT_EQ(TrueQueries(model), std::set<std::string>{"compute_damping_covers_model"});
  EXPECT_EQ(model.get_t1_2q(0), 0.0);
  EXPECT_EQ(model.get_t1_for_gate(0, false), 0.0);
  EXPECT_EQ(model.get_2q_depolarizing(0, 1), 0.0);
  EXPECT_EQ(model.get_thermal_relaxation(0, true), nullptr);
  EXPECT_EQ(model.get_correlated_phase_flip(0, 1), nullptr);
  EXPECT_EQ(model.compute_damping("XYZ"), 1.0);
  EXPECT_NO_THROW(model.CheckT1DoubleCounting());
}

TEST(NoiseModel, QueryTruthTable) {
  using Set = std::set<std::string>;
  // Plain Pauli noise keeps compute_damping_covers_model true, and so does readout error; every
  // other kind of noise in the rows drops it.
  const Set covers = {"has_any", "compute_damping_covers_model"};
  // Some rows pin down edge cases: zero crosstalk strength and a zero 2Q T1 probability still
  // count as present, set_phase_damping sets only has_any, an empty OU band list still counts as
  // correlated, and idle noise with T2 = 1.5e-4 above T1 = 1e-4 (but below 2*T1) enters the
  // overdephasing regime and needs exact channels while T2 = 5e-5 does not.
  const std::vector<std::pair<std::function<void(NoiseModel&)>, Set>> rows = {
      {[](NoiseModel& m) { m.set_depolarizing(0, 0.01); }, covers},
      {[](NoiseModel& m) { m.set_all_dephasing(3, 0.01); }, covers},
      {[](NoiseModel& m) { m.set_readout_error_symmetric(0, 0.01); },
       {"has_any", "has_readout_error", "compute_damping_covers_model"}},
      {[](NoiseModel& m) { m.set_coherent_rotation(0, 0.1, 0, 0); }, {"has_any", "has_coherent"}},
      {[](NoiseModel& m) { m.set_all_coherent_depolarizing(2, 0.01); }, {"has_any", "has_coherent"}},
      {[](NoiseModel& m) { m.set_correlated_ar1(0, 0.5, 0.1); }, {"has_any", "has_correlated"}},
      {[](NoiseModel& m) { m.set_multi_correlated_ou(0, {}, 1e-7); }, {"has_any", "has_correlated"}},
      {[](NoiseModel& m) { m.set_crosstalk(0, 0, 0.0); }, {"has_any", "has_crosstalk"}},
      {[](NoiseModel& m) { m.set_idle_noise(0, 1e-4, 5e-5); }, {"has_any", "has_idle_noise"}},
      {[](NoiseModel& m) { m.set_idle_noise(0, 1e-4, 1.5e-4); },
       {"has_any", "has_idle_noise", "has_thermal_in_sampled_overdephasing_regime", "requires_exact_quantum_channels"}},
      {[](NoiseModel& m) { m.set_t1(0, 0.01); }, {"has_any", "has_t1"}},
      {[](NoiseModel& m) { m.set_t1_2q(0, 0.0); }, {"has_any", "has_t1"}},
      {[](NoiseModel& m) { m.set_thermal_relaxation(0, 1e-7, 1e-4, 5e-5); }, {"has_any", "has_thermal_relaxation"}},
      {[](NoiseModel& m) { m.set_thermal_relaxation_2q(0, 1e-7, 1e-4, 1.5e-4); },
       {"has_any", "has_thermal_relaxation", "has_thermal_in_sampled_overdephasing_regime",
        "requires_exact_quantum_channels"}},
      {[](NoiseModel& m) { m.set_2q_depolarizing(0, 1, 0.01); }, {"has_any", "has_any_2q_depolarizing"}},
      {[](NoiseModel& m) { m.set_1q_gate_depolarizing(0, 0.01); }, {"has_any", "has_1q_gate_noise"}},
      {[](NoiseModel& m) { m.set_all_2q_gate_depolarizing(2, 0.01); }, {"has_any", "has_2q_gate_noise"}},
      {[](NoiseModel& m) { m.set_phase_damping(0, 0.1); }, {"has_any"}},
      {[](NoiseModel& m) { m.set_generalized_amplitude_damping(0, 0.1, 0.05); },
       {"has_any", "has_additional_quantum_channels", "requires_exact_quantum_channels"}},
      {[](NoiseModel& m) { m.set_correlated_phase_flip(0, 1, 0.1); },
       {"has_any", "has_additional_quantum_channels", "requires_exact_quantum_channels"}},
      {[](NoiseModel& m) { m.set_kraus_channel({0}, {Matrix::Identity(2, 2)}); },
       {"has_any", "has_additional_quantum_channels", "requires_exact_quantum_channels"}},
      // Loops over no qubit store nothing.
      {[](NoiseModel& m) { m.set_all_depolarizing(0, 0.1); }, {"compute_damping_covers_model"}},
      {[](NoiseModel& m) { m.set_all_readout_error(-2, 0.1); }, {"compute_damping_covers_model"}},
      {[](NoiseModel& m) { m.set_all_correlated_ou(0, 1.0, 0.5, 1e-7); }, {"compute_damping_covers_model"}},
  };
  // A fresh model per row keeps each row's query set to what its single setter turned on; the row
  // index is streamed to identify failures.
  for (size_t r = 0; r < rows.size(); ++r) {
    NoiseModel model;
    rows[r].first(model);
    EXPECT_EQ(TrueQueries(model), rows[r].second) << "row " << r;
  }
}

// The three suffixes are shared by many setters; each message's prefix names the parameter that
// was checked.
TEST(NoiseModel, SettersRefuseBadInputWithTheirMessageAndStoreNothing) {
  const std::string prob = " must be finite and in [0, 1]";
  const std::string time = " must be positive (infinity is allowed)";
  const std::string nonneg = " must be finite and nonnegative";
  // Several cases pass more than one bad value to show check order: set_qubit_noise reports Y (2 >
  // 1) before the NaN Z; idle noise reports T1 before T2; distinct qubits are checked before the
  // probability; qubit or band counts before power. The sum case fails at 1 + 1e-11, while 0.5 +
  // 0.5 + 1e-13 is accepted later, so the allowed excess over one lies between those two. A 0.5 *
  // I Kraus operator sums to 0.25 * I, not the identity; two targets need 4x4 operators, not 2x2.
  ExpectRefusedAndUnchanged({
      {[](NoiseModel& m) { m.set_qubit_noise(0, kNaN, 2, 3); }, "Pauli X probability" + prob},
      {[](NoiseModel& m) { m.set_qubit_noise(0, 0.1, 2, kNaN); }, "Pauli Y probability" + prob},
      {[](NoiseModel& m) { m.set_qubit_noise(0, 0.5, 0.5, 1e-11); },
       "Pauli error probabilities must sum to at most one"},
      {[](NoiseModel& m) { m.set_depolarizing(0, 1.5); }, "Depolarizing probability" + prob},
      {[](NoiseModel& m) { m.set_dephasing(0, -0.1); }, "Dephasing probability" + prob},
      {[](NoiseModel& m) { m.set_bit_flip(0, kInf); }, "Bit-flip probability" + prob},
      {[](NoiseModel& m) { m.set_all_depolarizing(3, kNaN); }, "Depolarizing probability" + prob},
      {[](NoiseModel& m) { m.set_all_dephasing(3, 2.0); }, "Dephasing probability" + prob},
      {[](NoiseModel& m) { m.set_1q_gate_depolarizing(0, 2.0); }, "1Q-gate depolarizing probability" + prob},
      {[](NoiseModel& m) { m.set_all_2q_gate_depolarizing(2, 2.0); }, "2Q-gate depolarizing probability" + prob},
      {[](NoiseModel& m) { m.set_coherent_bit_flip(0, 2.0); }, "Coherent bit-flip probability" + prob},
      {[](NoiseModel& m) { m.set_coherent_dephasing(0, 2.0); }, "Coherent dephasing probability" + prob},
      {[](NoiseModel& m) { m.set_all_coherent_depolarizing(2, 2.0); }, "Coherent depolarizing probability" + prob},
      {[](NoiseModel& m) { m.set_t1(0, 1.1); }, "T1 decay probability" + prob},
      {[](NoiseModel& m) { m.set_t1_2q(0, -1); }, "2Q T1 decay probability" + prob},
      // set_all_t1 and set_all_readout_error check once, before any qubit.
      {[](NoiseModel& m) { m.set_all_t1(0, kNaN); }, "T1 decay probability" + prob},
      {[](NoiseModel& m) { m.set_all_readout_error(-1, 2.0); }, "Readout error probability" + prob},
      {[](NoiseModel& m) { m.set_t1_from_time(0, -1e-9, 0.0); }, "T1 gate time" + nonneg},
      {[](NoiseModel& m) { m.set_t1_from_time(0, 3e-8, 0.0); }, "T1" + time},
      {[](NoiseModel& m) { m.set_t1_from_time(0, 3e-8, kNaN); }, "T1" + time},
      {[](NoiseModel& m) { m.set_t1_2q_from_time(0, kInf, 1.0); }, "2Q T1 gate time" + nonneg},
      {[](NoiseModel& m) { m.set_t1_2q_from_time(0, 1e-9, -1.0); }, "T1" + time},
      {[](NoiseModel& m) { m.set_phase_damping(0, 1.5); }, "Phase-damping probability" + prob},
      {[](NoiseModel& m) { m.set_phase_damping_from_time(0, kNaN, 0.0); }, "Phase-damping gate time" + nonneg},
      {[](NoiseModel& m) { m.set_phase_damping_from_time(0, 1e-9, 0.0); }, "T_phi" + time},
      {[](NoiseModel& m) { m.set_generalized_amplitude_damping(0, 0.1, 1.5); },
       "Quantum-channel probabilities must be finite and in [0, 1]"},
      {[](NoiseModel& m) { m.set_thermal_relaxation(0, -1.0, 0.0, 0.0); },
       "Thermal-relaxation duration must be finite and nonnegative"},
      {[](NoiseModel& m) { m.set_thermal_relaxation_2q(0, 1e-7, 1e-4, 2.5e-4); },
       "Thermal relaxation requires T2 <= 2*T1"},
      {[](NoiseModel& m) { m.set_idle_noise(0, 0.0, kNaN, 2.0, kNaN); }, "Idle T1" + time},
      {[](NoiseModel& m) { m.set_idle_noise(0, 1e-4, kNaN, 2.0, kNaN); }, "Idle T2" + time},
      {[](NoiseModel& m) { m.set_idle_noise(0, 1e-4, 1e-4, 2.0, kNaN); }, "Idle excited population" + prob},
      {[](NoiseModel& m) { m.set_idle_noise(0, 1e-4, 2.5e-4, 0.0, kNaN); }, "Thermal relaxation requires T2 <= 2*T1"},
      {[](NoiseModel& m) { m.set_idle_noise(0, 1e-4, 1e-4, 0.0, kInf); }, "Idle detuning_hz must be finite"},
      {[](NoiseModel& m) { m.set_2q_depolarizing(1, 1, 2.0); }, "Two-qubit depolarizing qubits must be distinct"},
      {[](NoiseModel& m) { m.set_2q_depolarizing(0, 1, 2.0); }, "Two-qubit depolarizing probability" + prob},
      {[](NoiseModel& m) { m.set_correlated_phase_flip(2, 2, 2.0); }, "Correlated phase-flip qubits must be distinct"},
      {[](NoiseModel& m) { m.set_correlated_phase_flip(0, 1, 0.1, 1.5); },
       "Quantum-channel probabilities must be finite and in [0, 1]"},
      {[](NoiseModel& m) { m.set_readout_error(0, 2.0, 3.0); }, "P(measure 1 | prepared 0)" + prob},
      {[](NoiseModel& m) { m.set_readout_error(0, 0.1, 3.0); }, "P(measure 0 | prepared 1)" + prob},
      {[](NoiseModel& m) { m.set_readout_error_symmetric(0, kNaN); }, "Readout error probability" + prob},
      {[](NoiseModel& m) { m.set_correlated_ou(0, -1.0, 0.0, 0.0); },
       "OU diffusion coefficient must be finite and nonnegative"},
      {[](NoiseModel& m) { m.set_correlated_ou(0, 1.0, kInf, 0.0); },
       "OU correlation time (alpha) must be finite and positive"},
      {[](NoiseModel& m) { m.add_correlated_ou_band(0, 1.0, 0.5, 0.0); }, "OU gate time must be finite and positive"},
      {[](NoiseModel& m) { m.set_multi_correlated_ou(0, {{1.0, 0.5}, {1.0, -0.5}}, 1e-7); },
       "OU correlation time (alpha) must be finite and positive"},
      {[](NoiseModel& m) { m.set_all_multi_correlated_ou(0, {{1.0, 0.5}}, 1e-7); },
       "Correlated-noise qubit count must be positive"},
      {[](NoiseModel& m) { m.set_all_multi_correlated_ou(3, {{kNaN, 0.5}}, 1e-7); },
       "OU diffusion coefficient must be finite and nonnegative"},
      {[](NoiseModel& m) { m.set_all_correlated_ou(3, 1.0, 0.5, kNaN); }, "OU gate time must be finite and positive"},
      {[](NoiseModel& m) { m.set_all_correlated_from_power(0, -1.0, 0.0, 0.0); },
       "Correlated-noise qubit count must be positive"},
      {[](NoiseModel& m) { m.set_all_correlated_from_power(2, -1.0, 0.0, 0.0); },
       "Total noise power must be finite and nonnegative"},
      {[](NoiseModel& m) { m.set_all_correlated_from_power(2, 1.0, 0.0, 0.0); },
       "OU correlation time (alpha) must be finite and positive"},
      {[](NoiseModel& m) { m.set_all_correlated_from_power(2, 1.0, 0.5, -1.0); },
       "OU gate time must be finite and positive"},
      {[](NoiseModel& m) { m.set_1_over_f_noise(0, kNaN, 0.0, 0.0, 0, 0.0); }, "Number of bands must be positive"},
      {[](NoiseModel& m) { m.set_1_over_f_noise(0, kNaN, 0.0, 0.0, 2, 0.0); },
       "Total power must be finite and nonnegative"},
      {[](NoiseModel& m) { m.set_1_over_f_noise(0, 1.0, 0.0, 0.0, 2, 0.0); }, "f_min must be finite and positive"},
      {[](NoiseModel& m) { m.set_1_over_f_noise(0, 1.0, 1e3, 1e3, 2, 0.0); }, "f_max must be greater than f_min"},
      {[](NoiseModel& m) { m.set_1_over_f_noise(0, 1.0, 1e3, kInf, 2, 0.0); }, "f_max must be greater than f_min"},
      {[](NoiseModel& m) { m.set_1_over_f_noise(0, 1.0, 1e3, 1e6, 2, kInf); }, "gate_time must be finite and positive"},
      {[](NoiseModel& m) { m.set_kraus_channel({}, {Matrix::Identity(2, 2)}); },
       "NoiseModel Kraus channels support one or two targets"},
      {[](NoiseModel& m) { m.set_kraus_channel({0, 1, 2}, {Matrix::Identity(8, 8)}); },
       "NoiseModel Kraus channels support one or two targets"},
      {[](NoiseModel& m) { m.set_kraus_channel({1, 1}, {Matrix::Identity(4, 4)}); },
       "NoiseModel Kraus-channel targets must be distinct"},
      {[](NoiseModel& m) { m.set_kraus_channel({0}, {0.5 * Matrix::Identity(2, 2)}); },
       "Kraus operators do not define a trace-preserving channel"},
      {[](NoiseModel& m) { m.set_kraus_channel({0, 1}, {Matrix::Identity(2, 2)}); },
       "Kraus dimensions do not match the configured targets"},
  });
}

// Regression: non-finite angles, strengths and AR(1) parameters used to be
// stored unchecked and would turn every later result into NaN.
TEST(NoiseModel, UncheckedSettersRefuseNonFiniteValues) {
  // Only phi is limited to finite values (a negative phi is accepted below), while sigma_eta must
  // also be nonnegative.
  ExpectRefusedAndUnchanged({
      {[](NoiseModel& m) { m.set_coherent_rotation(0, kNaN, 0, 0); }, "Coherent rotation angles must be finite"},
      {[](NoiseModel& m) { m.set_coherent_rotation(0, 0, kInf, 0); }, "Coherent rotation angles must be finite"},
      {[](NoiseModel& m) { m.set_coherent_rotation(0, 0, 0, -kInf); }, "Coherent rotation angles must be finite"},
      {[](NoiseModel& m) { m.set_crosstalk(0, 1, kNaN); }, "Crosstalk strength must be finite"},
      {[](NoiseModel& m) { m.set_crosstalk(0, 1, kInf); }, "Crosstalk strength must be finite"},
      {[](NoiseModel& m) { m.set_correlated_ar1(0, kNaN, 0.1); }, "AR(1) phi must be finite"},
      {[](NoiseModel& m) { m.set_correlated_ar1(0, kInf, 0.1); }, "AR(1) phi must be finite"},
      {[](NoiseModel& m) { m.set_correlated_ar1(0, 0.5, -0.1); }, "AR(1) sigma_eta must be finite and nonnegative"},
      {[](NoiseModel& m) { m.set_correlated_ar1(0, 0.5, kNaN); }, "AR(1) sigma_eta must be finite and nonnegative"},
  });
  // Finite values, negative angles and zero included, are stored as given.
  NoiseModel model;
  // crosstalk_strength is keyed by the second qubit argument first, so set_crosstalk(0, 1, ...)
  // lands at [1][0]; a zero sigma_eta still creates one band.
  model.set_coherent_rotation(1, -0.1, 0.0, 7.0);
  model.set_crosstalk(0, 1, -0.02);
  model.set_correlated_ar1(0, -0.5, 0.0);
  EXPECT_EQ(model.coherent_angles().at(1).rx, -0.1);
  EXPECT_EQ(model.crosstalk_strength().at(1).at(0), -0.02);
  EXPECT_EQ(model.correlated_bands().at(0).size(), 1u);
}

// Regression: idle noise with T2 > 2*T1 (or infinite T2 with finite T1) was
// accepted, and every exact build of a delay then failed on it.
TEST(NoiseModel, IdleNoiseRefusesWhatTheThermalChannelRefuses) {
  // All three T2 values exceed 2*T1 = 2e-4, the last by a relative 1e-9, so the bound has no
  // tolerance at that scale; the channel constructor refuses the same values, which is why the
  // setter must refuse them.
  for (double t2 : {kInf, 2.5e-4, 2e-4 * (1 + 1e-9)}) {
    NoiseModel model;
    try {
      model.set_idle_noise(0, 1e-4, t2);
      ADD_FAILURE() << "accepted T2 = " << t2;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Thermal relaxation requires T2 <= 2*T1");
      EXPECT_THROW(noise::ThermalRelaxationChannel(1e-6, 1e-4, t2, 0.0), std::invalid_argument);
    }
    EXPECT_FALSE(model.has_idle_noise());
  }
  // Accepted boundary cases: T2 exactly 2*T1, infinite T1 with finite T2, and both infinite;
  // omitted excited population and detuning default to 0.
  NoiseModel model;
  model.set_idle_noise(0, 1e-4, 2e-4);
  model.set_idle_noise(1, kInf, 1e-4, 0.1, 1000.0);
  model.set_idle_noise(2, kInf, kInf);
  const noise::IdleNoise idle = model.idle_noise().at(1);
  EXPECT_EQ(idle.t1, kInf);
  EXPECT_EQ(idle.t2, 1e-4);
  EXPECT_EQ(idle.excited_population, 0.1);
  EXPECT_EQ(idle.detuning_hz, 1000.0);
  EXPECT_EQ(model.idle_noise().at(0).excited_population, 0.0);
  EXPECT_EQ(model.idle_noise().at(0).detuning_hz, 0.0);
  // Every accepted set of values builds its channel.
  for (const auto& [qubit, n] : model.idle_noise())
    EXPECT_NO_THROW(noise::ThermalRelaxationChannel(1e-6, n.t1, n.t2, n.excited_population));
}

// Every Pauli setter replaces the qubit's whole (px, py, pz) triple rather than merging:
// depolarizing p splits into p/3 each, so 0.3 gives 0.1 apiece, and a later bit flip zeroes py and
// pz.
TEST(NoiseModel, PauliSettersStoreWholeTriples) {
  NoiseModel model;
  model.set_depolarizing(0, 0.3);
  const noise::PauliProbabilities d = model.pauli_noise().at(0);
  EXPECT_EQ(d.px, 0.3 / 3.0);
  EXPECT_EQ(d.py, 0.3 / 3.0);
  EXPECT_EQ(d.pz, 0.3 / 3.0);
  model.set_bit_flip(0, 0.2);
  EXPECT_EQ(model.pauli_noise().at(0).px, 0.2);
  EXPECT_EQ(model.pauli_noise().at(0).py, 0.0);
  EXPECT_EQ(model.pauli_noise().at(0).pz, 0.0);
  // The sum is one plus 1e-13, inside the tolerance, and pz is stored as given rather than
  // rescaled.
  model.set_qubit_noise(0, 0.5, 0.5, 1e-13);
  EXPECT_EQ(model.pauli_noise().at(0).pz, 1e-13);
  // set_all_dephasing(3, ...) writes qubits 0, 1 and 2, overwriting qubit 0's bit-flip triple with
  // px = 0.
  model.set_all_dephasing(3, 0.1);
  EXPECT_EQ(model.pauli_noise().size(), 3u);
  EXPECT_EQ(model.pauli_noise().at(2).pz, 0.1);
  EXPECT_EQ(model.pauli_noise().at(0).px, 0.0);
  // Gate-specific layers split the same way (0.03 / 3 = 0.01, 0.06 / 3 = 0.02), accept negative
  // qubit keys, and leave pauli_noise untouched.
  model.set_all_1q_gate_depolarizing(2, 0.03);
  model.set_2q_gate_depolarizing(-5, 0.06);
  EXPECT_EQ(model.gate_1q_pauli().at(1).py, 0.01);
  EXPECT_EQ(model.gate_2q_pauli().at(-5).pz, 0.02);
  EXPECT_TRUE(model.pauli_noise().count(0));
}

// Both checked conversions agree with angle = 2*asin(sqrt(p)): p = 0.25 gives 2*(pi/6) = pi/3 on
// rz and p = 0.5 gives 2*(pi/4) = pi/2 on rx; the other axes stay 0.
TEST(NoiseModel, CoherentSettersConvertProbabilitiesToAngles) {
  NoiseModel model;
  model.set_coherent_depolarizing(0, 0.25);
  EXPECT_EQ(model.coherent_angles().at(0).rx, 0.0);
  EXPECT_NEAR(model.coherent_angles().at(0).rz, kPi / 3, 1e-15);
  model.set_coherent_bit_flip(1, 0.5);
  EXPECT_NEAR(model.coherent_angles().at(1).rx, kPi / 2, 1e-15);
  EXPECT_EQ(model.coherent_angles().at(1).rz, 0.0);
  model.set_coherent_dephasing(2, 0.0);
  EXPECT_EQ(model.coherent_angles().at(2).rz, 0.0);
  // set_coherent_rotation overwrites qubit 0's entry from set_coherent_depolarizing with the raw
  // angles.
  model.set_coherent_rotation(0, 0.1, 0.2, 0.3);
  EXPECT_EQ(model.coherent_angles().at(0).ry, 0.2);
}

// The decay probability is 1 - exp(-t / T1): 30 ns over 100 us gives 1 - exp(-3e-4), about 3.0e-4,
// and an infinite T1 gives exactly 0.
TEST(NoiseModel, TimeSettersUseTheDecayFormulas) {
  NoiseModel model;
  model.set_t1_from_time(0, 30e-9, 100e-6);
  EXPECT_NEAR(model.t1_gamma().at(0), 1 - std::exp(-30e-9 / 100e-6), 1e-15);
  model.set_t1_from_time(1, 30e-9, kInf);
  EXPECT_EQ(model.t1_gamma().at(1), 0.0);
  model.set_t1_2q_from_time(0, 40e-9, 100e-6);
  EXPECT_NEAR(model.get_t1_2q(0), 1 - std::exp(-40e-9 / 100e-6), 1e-15);
  // get_t1_for_gate with false returns the 1Q value even though a 2Q value is stored for qubit 0.
  EXPECT_NEAR(model.get_t1_for_gate(0, false), 1 - std::exp(-30e-9 / 100e-6), 1e-15);
  EXPECT_EQ(model.get_t1_2q(1), 0.0);  // falls back to the all-gates value

  // Phase damping from T_phi: coherence factor exp(-t / T_phi) on the channel,
  // and a Z-flip probability with the same factor.
  for (double t_phi : {1e-6, 5e-5, kInf}) {
    // Repeated calls on qubit 3 replace its entry each time; t = 1e-7 with T_phi = 1e-6 gives
    // factor exp(-0.1), about 0.905, and flip probability (1 - 0.905) / 2, about 0.048.
    model.set_phase_damping_from_time(3, 1e-7, t_phi);
    // std::exp(-t / inf) is already 1, but the branch keeps the expected value exact for the
    // infinite case.
    const double factor = std::isinf(t_phi) ? 1.0 : std::exp(-1e-7 / t_phi);
    const Matrix out = Apply(model.phase_damping_channel().at(3), PlusState());
    EXPECT_NEAR(out(0, 1).real(), 0.5 * factor, 1e-15);
    EXPECT_NEAR(1 - 2 * model.phase_flip_probability().at(3), factor, 1e-15);
  }
  // A damping parameter of 1 maps to flip probability 0.5, where 1 - 2p = 0 and coherence is gone
  // completely.
  model.set_phase_damping(4, 1.0);
  EXPECT_EQ(model.phase_flip_probability().at(4), 0.5);
}

// The 1Q and 2Q thermal entries of one qubit are separate, each with its own gate time, and the 2Q
// excited population defaults to 0.
TEST(NoiseModel, ChannelSettersStoreTheirChannelsAndParameters) {
  NoiseModel model;
  model.set_thermal_relaxation(0, 1e-7, 1e-4, 5e-5, 0.02);
  model.set_thermal_relaxation_2q(0, 3e-7, 1e-4, 5e-5);
  const noise::ThermalParams p = model.thermal_params().at(0);
  EXPECT_EQ(p.gate_time_s, 1e-7);
  EXPECT_EQ(p.t1_s, 1e-4);
  EXPECT_EQ(p.t2_s, 5e-5);
  EXPECT_EQ(p.excited_population, 0.02);
  EXPECT_EQ(model.thermal_2q_params().at(0).excited_population, 0.0);
  const Matrix one_q = Apply(*model.get_thermal_relaxation(0, false), PlusState());
  const Matrix two_q = Apply(*model.get_thermal_relaxation(0, true), PlusState());
  // Off-diagonal decay is exp(-t / T2): 1e-7 / 5e-5 = 0.002 for the 1Q channel and 0.006 for the
  // 2Q one with its 3e-7 gate time.
  EXPECT_NEAR(one_q(0, 1).real(), 0.5 * std::exp(-1e-7 / 5e-5), 1e-14);
  EXPECT_NEAR(two_q(0, 1).real(), 0.5 * std::exp(-3e-7 / 5e-5), 1e-14);
  model.set_thermal_relaxation(1, 1e-7, 1e-4, 5e-5);
  // With no 2Q thermal entry for qubit 1, the 2Q lookup returns the address of the stored 1Q
  // channel itself rather than a copy.
  EXPECT_EQ(model.get_thermal_relaxation(1, true), &model.thermal_channel().at(1));

  // Generalized amplitude damping is stored as four Kraus operators.
  model.set_generalized_amplitude_damping(2, 0.1, 0.05);
  EXPECT_EQ(model.gad_channel().at(2).kraus_operators.size(), 4u);

  // The flip is looked up as an unordered pair: (5, 3) and (3, 5) both find it, and repeated
  // lookups return the same pointer.
  model.set_correlated_phase_flip(3, 5, 0.1);
  const Circuits::QuantumChannel* flip = model.get_correlated_phase_flip(5, 3);
  ASSERT_NE(flip, nullptr);
  EXPECT_EQ(flip, model.get_correlated_phase_flip(5, 3));
  ASSERT_EQ(flip->kraus_operators.size(), 2u);  // default correlation 1: II and ZZ only
  EXPECT_NE(model.get_correlated_phase_flip(3, 5), nullptr);
  EXPECT_EQ(model.get_correlated_phase_flip(3, 4), nullptr);

  // 2Q depolarizing is symmetric in its qubits too, with 0.0 for any pair never set.
  model.set_2q_depolarizing(0, 1, 0.01);
  EXPECT_EQ(model.get_2q_depolarizing(1, 0), 0.01);
  EXPECT_EQ(model.get_2q_depolarizing(0, 2), 0.0);
  model.set_crosstalk(0, 2, 0.03);
  EXPECT_EQ(model.crosstalk_strength().at(2).at(0), 0.03);

  // Readout error is asymmetric; set_all_readout_error(2, ...) then overwrites qubit 0 with 0.01
  // in both directions and adds qubit 1.
  model.set_readout_error(0, 0.003, 0.06);
  EXPECT_EQ(model.readout_error().at(0).p_meas1_prep0, 0.003);
  EXPECT_EQ(model.readout_error().at(0).p_meas0_prep1, 0.06);
  model.set_all_readout_error(2, 0.01);
  EXPECT_EQ(model.readout_error().at(0).p_meas0_prep1, 0.01);
  EXPECT_EQ(model.readout_error().size(), 2u);
}

// Arguments are (qubit, noise amplitude, alpha, gate time); theta = 1 / (alpha * gate) = 1 / 5e-8
// = 2e7, so phi = exp(-theta * gate) = exp(-2), the stationary sigma is 15 / sqrt(2 * theta) and
// sigma_eta = stationary_sigma * sqrt(1 - phi^2) = ... * sqrt(1 - exp(-4)).
TEST(NoiseModel, CorrelatedBandsFollowTheOUDiscretisation) {
  NoiseModel model;
  model.set_correlated_ou(0, 15.0, 0.5, 100e-9);
  ASSERT_EQ(model.correlated_bands().at(0).size(), 1u);
  const noise::OUBand ou = model.correlated_bands().at(0)[0];
  EXPECT_NEAR(ou.phi, std::exp(-2.0), 1e-15);
  EXPECT_NEAR(ou.theta, 2e7, 1e-6);
  EXPECT_NEAR(ou.stationary_sigma, 15.0 / std::sqrt(4e7), 1e-15);
  EXPECT_NEAR(ou.sigma_eta, ou.stationary_sigma * std::sqrt(1 - std::exp(-4.0)), 1e-15);
  EXPECT_EQ(ou.gate_time, 100e-9);
  // All three flags default to true.
  EXPECT_TRUE(ou.after_1q && ou.after_2q && ou.stationary_init);

  // add_correlated_ou_band appends to the qubit's list instead of replacing it; the flags are
  // after_1q, after_2q, stationary_init in that order.
  model.add_correlated_ou_band(0, 1.0, 2.0, 1e-7, false, true, false);
  ASSERT_EQ(model.correlated_bands().at(0).size(), 2u);
  const noise::OUBand added = model.correlated_bands().at(0)[1];
  EXPECT_FALSE(added.after_1q);
  EXPECT_TRUE(added.after_2q);
  EXPECT_FALSE(added.stationary_init);
  // Adding to a qubit with no list starts one.
  model.add_correlated_ou_band(7, 1.0, 2.0, 1e-7);
  EXPECT_EQ(model.correlated_bands().at(7).size(), 1u);

  // set_correlated_ar1 replaces the whole list, so the two OU bands give way to one; theta =
  // -ln(0.135), about 2.0, the stationary sigma is sigma_eta / sqrt(1 - phi^2), and gate_time is
  // 1.0, one step per gate.
  model.set_correlated_ar1(0, 0.135, 2.35e-3, true, true, false);
  ASSERT_EQ(model.correlated_bands().at(0).size(), 1u);
  const noise::OUBand ar = model.correlated_bands().at(0)[0];
  EXPECT_EQ(ar.phi, 0.135);
  EXPECT_EQ(ar.sigma_eta, 2.35e-3);
  EXPECT_NEAR(ar.stationary_sigma, 2.35e-3 / std::sqrt(1 - 0.135 * 0.135), 1e-18);
  EXPECT_NEAR(ar.theta, -std::log(0.135), 1e-15);
  EXPECT_EQ(ar.gate_time, 1.0);
  EXPECT_FALSE(ar.stationary_init);
  // phi = 1 would divide by zero in 1 - phi^2; the test expects the stationary sigma to equal
  // sigma_eta and theta to be 1.0 here.
  model.set_correlated_ar1(1, 1.0, 0.2);
  EXPECT_EQ(model.correlated_bands().at(1)[0].stationary_sigma, 0.2);
  EXPECT_EQ(model.correlated_bands().at(1)[0].theta, 1.0);

  // The list is replaced again; the second pair (2.0, 4.0) has alpha 4, so phi = exp(-1 / 4) =
  // exp(-0.25).
  model.set_multi_correlated_ou(0, {{1.0, 0.5}, {2.0, 4.0}}, 1e-7, true, false, true);
  ASSERT_EQ(model.correlated_bands().at(0).size(), 2u);
  EXPECT_NEAR(model.correlated_bands().at(0)[1].phi, std::exp(-0.25), 1e-15);
  EXPECT_FALSE(model.correlated_bands().at(0)[1].after_2q);
  // An empty band list clears the qubit's bands but keeps its key, which is why at(0) still
  // succeeds.
  model.set_multi_correlated_ou(0, {}, 1e-7);
  EXPECT_TRUE(model.correlated_bands().at(0).empty());
}

// The total power is spread over n = 4 qubits, keys 0 to 3; the two flags set after_1q true and
// after_2q false, and stationary_init keeps its default.
TEST(NoiseModel, PowerAndOneOverFSettersDistributeThePower) {
  NoiseModel model;
  const int n = 4;
  const double power = 1e-3, alpha = 0.5, gate = 100e-9;
  model.set_all_correlated_from_power(n, power, alpha, gate, true, false);
  ASSERT_EQ(model.correlated_bands().size(), 4u);
  // P_tot = N * sigma^2 * pi * alpha * gate_time, and variance = sigma^2 / (2 theta).
  const double sigma = std::sqrt(power / (n * kPi * alpha * gate));
  const noise::OUBand band = model.correlated_bands().at(3)[0];
  EXPECT_NEAR(band.stationary_sigma, sigma * std::sqrt(alpha * gate / 2), 1e-15);
  EXPECT_FALSE(band.after_2q);
  EXPECT_TRUE(band.stationary_init);

  // Log-spaced bands, both ends included: alpha_i = 1 / (2 pi f_i gate_time).
  model.set_1_over_f_noise(9, 2.0, 1e3, 1e6, 4, gate);
  const auto& bands = model.correlated_bands().at(9);
  ASSERT_EQ(bands.size(), 4u);
  const double freqs[] = {1e3, 1e4, 1e5, 1e6};
  for (int i = 0; i < 4; ++i) {
    const double a = 1 / (2 * kPi * freqs[i] * gate);
    EXPECT_NEAR(bands[i].phi, std::exp(-1 / a), 1e-12) << i;
    const double s = std::sqrt((2.0 / 4) / (kPi * a * gate));
    EXPECT_NEAR(bands[i].stationary_sigma, s * std::sqrt(a * gate / 2), 1e-12 * s) << i;
  }
  // With a single band, its frequency is the geometric mean of the ends, sqrt(1e3 * 1e5) = 1e4.
  model.set_1_over_f_noise(10, 2.0, 1e3, 1e5, 1, gate);
  EXPECT_NEAR(model.correlated_bands().at(10)[0].phi, std::exp(-2 * kPi * 1e4 * gate), 1e-12);
}

// Whichever of the two setters runs second throws, and its message names the qubit, negative keys
// included.
TEST(NoiseModel, T1DoubleCountingIsRefusedWithTheMessage) {
  {
    NoiseModel model;
    model.set_t1(0, 0.01);
    try {
      model.set_thermal_relaxation(0, 1e-7, 1e-4, 5e-5);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(),
                   "set_t1 and set_thermal_relaxation both apply after 1-qubit gates on qubit 0; they would "
                   "double-count T1. Use set_thermal_relaxation only.");
    }
  }
  {
    NoiseModel model;
    model.set_thermal_relaxation_2q(-3, 1e-7, 1e-4, 5e-5);
    try {
      model.set_t1_2q(-3, 0.01);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(),
                   "T1 and thermal relaxation both apply after 2-qubit gates on qubit -3; they would double-count "
                   "T1. Use set_thermal_relaxation / set_thermal_relaxation_2q only.");
    }
  }
  // A zero probability, or T1 on another qubit, is no conflict.
  NoiseModel model;
  // A zero T1 probability does not conflict, and T1 on qubit 1 does not conflict with thermal
  // relaxation on qubit 0.
  model.set_t1(0, 0.0);
  model.set_thermal_relaxation(0, 1e-7, 1e-4, 5e-5);
  model.set_t1(1, 0.2);
  EXPECT_NO_THROW(model.CheckT1DoubleCounting());
}

// Regression: the conflicting value used to stay stored after the setter
// raised, so every later noisy build failed with the same message.
TEST(NoiseModel, RefusedT1OrThermalSetterLeavesTheModelAsItWas) {
  // After the refusal no thermal entry or parameters remain, so the standing check passes again.
  NoiseModel model;
  model.set_t1(0, 0.01);
  EXPECT_THROW(model.set_thermal_relaxation(0, 1e-7, 1e-4, 5e-5), std::invalid_argument);
  EXPECT_FALSE(model.has_thermal_relaxation());
  EXPECT_TRUE(model.thermal_params().empty());
  EXPECT_NO_THROW(model.CheckT1DoubleCounting());

  // Zeroing T1 first is what lets thermal relaxation be set on the same qubit.
  model.set_t1(0, 0.0);
  model.set_thermal_relaxation(0, 1e-7, 1e-4, 5e-5);
  // A refused T1 keeps the earlier value of the same qubit.
  EXPECT_THROW(model.set_t1(0, 0.3), std::invalid_argument);
  EXPECT_EQ(model.t1_gamma().at(0), 0.0);
  // 1 - exp(-1e-7 / 1e-4) is nonzero, so the time-based setter conflicts just like set_t1.
  EXPECT_THROW(model.set_t1_from_time(0, 1e-7, 1e-4), std::invalid_argument);
  EXPECT_EQ(model.t1_gamma().at(0), 0.0);
  // set_all_t1 stores nothing at all when one qubit conflicts.
  EXPECT_THROW(model.set_all_t1(5, 0.02), std::invalid_argument);
  EXPECT_EQ(model.t1_gamma().size(), 1u);
  EXPECT_NO_THROW(model.CheckT1DoubleCounting());

  // The 2Q fallback conflicts too, and rolls back the same way.
  NoiseModel two;
  two.set_t1_2q(1, 0.01);
  EXPECT_THROW(two.set_thermal_relaxation(1, 1e-7, 1e-4, 5e-5), std::invalid_argument);
  EXPECT_FALSE(two.has_thermal_relaxation());
  two.set_thermal_relaxation_2q(2, 1e-7, 1e-4, 5e-5);
  // The refused call leaves qubit 2 with no 2Q T1 entry at all, not a zero one.
  EXPECT_THROW(two.set_t1_2q_from_time(2, 1e-7, 1e-4), std::invalid_argument);
  EXPECT_FALSE(two.t1_2q_gamma().count(2));
  EXPECT_NO_THROW(two.CheckT1DoubleCounting());
}

// Entries are matched by their exact ordered target list: {2, 0} is a separate entry from {0, 2},
// the third call replaces entry 0 in place, and {1} is appended, giving three.
TEST(NoiseModel, KrausChannelsReplaceByExactTargetList) {
  NoiseModel model;
  Matrix x = Matrix::Zero(4, 4);
  x(0, 1) = x(1, 0) = x(2, 3) = x(3, 2) = 1;  // X on targets[0]
  model.set_kraus_channel({0, 2}, {Matrix::Identity(4, 4)});
  model.set_kraus_channel({2, 0}, {Matrix::Identity(4, 4)});
  model.set_kraus_channel({0, 2}, {x});
  model.set_kraus_channel({1}, {Matrix::Identity(2, 2)});
  ASSERT_EQ(model.kraus_channels().size(), 3u);
  EXPECT_EQ(model.kraus_channels()[0].targets, (std::vector<uint64_t>{0, 2}));
  EXPECT_EQ((model.kraus_channels()[0].channel.kraus_operators[0] - x).norm(), 0.0);
  EXPECT_EQ(model.kraus_channels()[1].targets, (std::vector<uint64_t>{2, 0}));
  // num_qubits follows the number of targets.
  EXPECT_EQ(model.kraus_channels()[2].channel.num_qubits, 1u);
}

TEST(NoiseModel, ComputeDampingUsesOnlyTheAllGatesPauliLayer) {
  NoiseModel model;
  model.set_depolarizing(0, 0.03);
  EXPECT_NEAR(model.compute_damping("ZI"), 0.96, 1e-15);
  EXPECT_NEAR(model.compute_damping("zi"), 0.96, 1e-15);
  // I, an empty string and unrecognised characters such as '?' contribute a factor 1, and
  // lowercase letters count like uppercase.
  EXPECT_EQ(model.compute_damping("IZ"), 1.0);
  EXPECT_EQ(model.compute_damping(""), 1.0);
  // A pure bit flip of 0.1 damps Z and Y by 1 - 2 * 0.1 = 0.8 and leaves X alone; factors of
  // different qubits multiply.
  model.set_qubit_noise(1, 0.1, 0.0, 0.0);
  EXPECT_NEAR(model.compute_damping("IZ"), 0.8, 1e-15);
  EXPECT_NEAR(model.compute_damping("Iy"), 0.8, 1e-15);
  EXPECT_EQ(model.compute_damping("IX"), 1.0);
  EXPECT_NEAR(model.compute_damping("XY"), 0.96 * 0.8, 1e-15);
  EXPECT_NEAR(model.compute_damping("X?Z"), 0.96, 1e-15);
  // Gate-specific depolarizing and T1 leave the result unchanged.
  model.set_1q_gate_depolarizing(1, 0.5);
  model.set_t1(0, 0.5);
  EXPECT_NEAR(model.compute_damping("XY"), 0.96 * 0.8, 1e-15);

  NoiseModel covered;
  covered.set_readout_error_symmetric(0, 0.1);
  covered.set_depolarizing(0, 0.1);
  EXPECT_TRUE(covered.compute_damping_covers_model());
  // Crosstalk, even with zero strength, drops coverage.
  covered.set_crosstalk(0, 1, 0.0);
  EXPECT_FALSE(covered.compute_damping_covers_model());
}

// A copy must hold its own Kraus channels and Pauli entries: replacing the copy's {0} channel and
// depolarizing value leaves the original's identity operator and 0.1 / 3 intact.
TEST(NoiseModel, CopiesAreIndependent) {
  NoiseModel model;
  model.set_kraus_channel({0}, {Matrix::Identity(2, 2)});
  model.set_depolarizing(0, 0.1);
  NoiseModel copy = model;
  copy.set_kraus_channel({0}, {noise::PauliMatrix(1)});
  copy.set_depolarizing(0, 0.2);
  EXPECT_EQ(model.kraus_channels()[0].channel.kraus_operators[0], Matrix::Identity(2, 2));
  EXPECT_NEAR(model.pauli_noise().at(0).px, 0.1 / 3, 1e-17);
  // The moved-to model keeps the copy's replaced operator.
  NoiseModel moved = std::move(copy);
  EXPECT_EQ(moved.kraus_channels()[0].channel.kraus_operators[0], noise::PauliMatrix(1));
}
