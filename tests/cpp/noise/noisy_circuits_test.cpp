#include "noise/noisy_circuits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "circuits/delay.h"
#include "circuits/gate_table.h"
#include "circuits/measurements.h"
#include "circuits/quantum_channel_operation.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"

using noise::NoiseModel;
using Circuit = Circuits::Circuit<double>;
using CircuitPtr = std::shared_ptr<Circuit>;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = std::numbers::pi;

CircuitPtr Make(std::initializer_list<std::shared_ptr<Circuits::IOperation<double>>> operations) {
  auto circuit = std::make_shared<Circuit>();
  for (const auto& op : operations) circuit->AddOperation(op);
  return circuit;
}

template <typename Gate, typename... Args>
std::shared_ptr<Circuits::IOperation<double>> G(Args... args) {
  return std::make_shared<Gate>(args...);
}

std::shared_ptr<Circuits::IOperation<double>> Wait(Types::qubit_t q, double d) {
  return std::make_shared<Circuits::Delay<double>>(q, d);
}

// One line per operation: "X 0", "Rz(0.005) 1", "channel4 0,1", "reset 0".
std::vector<std::string> Describe(const Circuit& circuit) {
  std::vector<std::string> lines;
  for (const auto& op : circuit.GetOperations()) {
    std::string qubits;
    for (auto q : op->AffectedQubits()) {
      if (!qubits.empty()) qubits.push_back(',');
      qubits.append(std::to_string(q));
    }
    std::string name;
    if (const auto* gate = dynamic_cast<const Circuits::IQuantumGate<double>*>(op.get())) {
      name = Circuits::GetGateInfo(gate->GetGateType()).name;
      if (!gate->GetParams().empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "(%.6g)", gate->GetParams()[0]);
        name += text;
      }
    } else if (const auto* channel = dynamic_cast<const Circuits::QuantumChannelOperation<double>*>(op.get())) {
      name = "channel" + std::to_string(channel->GetChannel().kraus_operators.size());
    } else if (op->GetType() == Circuits::OperationType::Reset) {
      name = "reset";
    } else if (op->GetType() == Circuits::OperationType::Delay) {
      name = "delay";
    } else if (op->GetType() == Circuits::OperationType::Measurement) {
      name = "measure";
    } else {
      name = "other";
    }
    lines.push_back(name + " " + qubits);
  }
  return lines;
}

// The number of uniform draws a build made: each takes two 32-bit outputs.
int DrawsMade(std::mt19937 before, const std::mt19937& after) {
  for (int draws = 0; draws < 100000; ++draws) {
    if (before == after) return draws;
    before.discard(2);
  }
  return -1;
}

TEST(NoisyCircuitBuilder, ExactDepolarizingAfterHadamardIsOneFourOperatorChannel) {
  NoiseModel model;
  model.set_depolarizing(0, 0.3);
  std::mt19937 rng(1);
  const std::mt19937 before = rng;
  const auto noisy = noise::BuildNoisyCircuit(Make({G<Circuits::HadamardGate<double>>(0)}), model, rng, true);
  EXPECT_EQ(Describe(*noisy), (std::vector<std::string>{"H 0", "channel4 0"}));
  EXPECT_EQ(rng, before);
}

TEST(NoisyCircuitBuilder, ReadoutOnlyModelCopiesTheCircuitAndDrawsNothing) {
  NoiseModel model;
  model.set_readout_error(0, 0.2, 0.1);
  const auto clean = Make({G<Circuits::HadamardGate<double>>(0), G<Circuits::CXGate<double>>(0, 1), Wait(1, 1e-6),
                           std::make_shared<Circuits::MeasurementOperation<double>>(
                               Circuits::MeasurementOperation<double>::QubitBitPairs{{0, 0}, {1, 1}})});
  for (bool exact : {true, false}) {
    std::mt19937 rng(7);
    const std::mt19937 before = rng;
    const auto noisy = noise::BuildNoisyCircuit(clean, model, rng, exact);
    EXPECT_EQ(Describe(*noisy), Describe(*clean));
    EXPECT_EQ(rng, before);
    // Clones, not shared operations.
    EXPECT_NE(noisy->GetOperations()[0], clean->GetOperations()[0]);
  }
}

TEST(NoisyCircuitBuilder, ExactGateLayersInTheirOrder) {
  NoiseModel model;
  model.set_t1(0, 0.1);
  model.set_phase_damping(0, 0.2);
  model.set_depolarizing(0, 0.03);
  model.set_1q_gate_depolarizing(0, 0.01);
  model.set_2q_gate_depolarizing(1, 0.02);
  model.set_thermal_relaxation(1, 50e-9, 80e-6, 60e-6);
  model.set_2q_depolarizing(0, 1, 0.05);
  model.set_generalized_amplitude_damping(2, 0.1, 0.05);
  model.set_correlated_phase_flip(0, 1, 0.1, 0.5);
  model.set_kraus_channel({2, 0}, {Eigen::Matrix4cd::Identity()});
  model.set_kraus_channel({1}, {Eigen::Matrix2cd::Identity()});
  std::mt19937 rng(3);
  const auto noisy =
      noise::BuildNoisyCircuit(Make({G<Circuits::HadamardGate<double>>(0), G<Circuits::CXGate<double>>(0, 1),
                                     G<Circuits::CXGate<double>>(0, 2), G<Circuits::CCXGate<double>>(0, 1, 2)}),
                               model, rng, true);
  EXPECT_EQ(Describe(*noisy),
            (std::vector<std::string>{// H: T1 (2 operators), phase damping, all-gates Pauli, 1q-gate Pauli.
                                      "H 0", "channel2 0", "channel2 0", "channel4 0", "channel4 0",
                                      // CX(0, 1): per qubit, then the pair's correlated flip and depolarizing.
                                      "CX 0,1", "channel2 0", "channel2 0", "channel4 0", "channel3 1", "channel4 1",
                                      "channel1 1", "channel4 0,1", "channel16 0,1",
                                      // CX(0, 2): the custom channel keeps its own target order.
                                      "CX 0,2", "channel2 0", "channel2 0", "channel4 0", "channel4 2", "channel1 2,0",
                                      // CCX: no gate-type Pauli and no pair layers.
                                      "CCX 0,1,2", "channel2 0", "channel2 0", "channel4 0", "channel3 1", "channel1 1",
                                      "channel4 2"}));
}

TEST(NoisyCircuitBuilder, SampledModeRefusesWhatOnlyExactRunsCanDo) {
  const auto clean = Make({G<Circuits::XGate<double>>(0)});
  NoiseModel gad;
  gad.set_generalized_amplitude_damping(0, 0.1, 0.0);
  NoiseModel overdephasing;
  overdephasing.set_thermal_relaxation(0, 1e-7, 1e-5, 1.5e-5);
  std::mt19937 rng(1);
  for (const auto& [model, message] :
       {std::pair{&gad,
                  "Generalized amplitude damping, correlated phase flips and arbitrary Kraus channels require a "
                  "density-matrix or MPO exact-noise backend"},
        std::pair{&overdephasing,
                  "Thermal relaxation with T2 > T1 cannot be realized by the sampled reset+Z mixture (it over-dephases "
                  "as exp(-t/T1)). Use a density-matrix or MPO exact-noise backend"}}) {
    for (auto build : {+[](const CircuitPtr& c, const NoiseModel& m, std::mt19937& r) {
                         return noise::BuildNoisyCircuit(c, m, r, false);
                       },
                       +[](const CircuitPtr& c, const NoiseModel& m, std::mt19937& r) {
                         return noise::BuildFullNoiseCircuit(c, m, r, false);
                       }}) {
      try {
        build(clean, *model, rng);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), message);
      }
    }
    EXPECT_NO_THROW(noise::BuildNoisyCircuit(clean, *model, rng, true));
  }
}

TEST(NoisyCircuitBuilder, IdleNoiseOfDelays) {
  NoiseModel model;
  model.set_idle_noise(0, 50e-6, 70e-6, 0.0, 1000.0);
  std::mt19937 rng(1);
  auto noisy = noise::BuildNoisyCircuit(Make({Wait(0, 1e-15), Wait(0, 1e-6), Wait(1, 1e-6)}), model, rng, true);
  EXPECT_EQ(Describe(*noisy),
            (std::vector<std::string>{"delay 0", "delay 0", "channel3 0", "Rz(0.00628319) 0", "delay 1"}));
  // Sampled: the relaxation draw, then the dephasing draw when no reset.
  NoiseModel within;
  within.set_idle_noise(0, 50e-6, 40e-6, 0.0, 1000.0);
  std::mt19937 sampled(2);
  const auto lines = Describe(*noise::BuildNoisyCircuit(Make({Wait(0, 1e-6)}), within, sampled, false));
  EXPECT_EQ(lines.back(), "Rz(0.00628319) 0");
}

// How many uniform draws each sampled layer costs: the order of draws is
// what a seed reproduces.
TEST(NoisyCircuitBuilder, SampledDrawCounts) {
  struct Case {
    const char* name;
    std::function<void(NoiseModel&)> setup;
    CircuitPtr circuit;
    int draws;
  };
  const auto five_x = Make({G<Circuits::XGate<double>>(0), G<Circuits::XGate<double>>(0), G<Circuits::XGate<double>>(0),
                            G<Circuits::XGate<double>>(0), G<Circuits::XGate<double>>(0)});
  const auto cx = Make({G<Circuits::CXGate<double>>(0, 1), G<Circuits::CXGate<double>>(1, 0)});
  const std::vector<Case> cases = {
      {"T1 after every gate", [](NoiseModel& m) { m.set_t1(0, 0.3); }, five_x, 5},
      {"T1 of 0 draws nothing", [](NoiseModel& m) { m.set_t1(0, 0.0); }, five_x, 0},
      {"all-gates and 1q Pauli",
       [](NoiseModel& m) {
         m.set_depolarizing(0, 0.1);
         m.set_1q_gate_depolarizing(0, 0.1);
       },
       five_x, 10},
      {"1q Pauli skipped on 2q gates", [](NoiseModel& m) { m.set_1q_gate_depolarizing(0, 0.1); }, cx, 0},
      {"2q depolarizing", [](NoiseModel& m) { m.set_2q_depolarizing(0, 1, 0.2); }, cx, 2},
      {"pure-dephasing thermal: reset draw and Z draw",
       [](NoiseModel& m) { m.set_thermal_relaxation(0, 1e-7, kInf, 1e-5); }, five_x, 10},
      {"phase damping", [](NoiseModel& m) { m.set_phase_damping(0, 0.3); }, five_x, 5},
      {"idle without T1: Z draw only", [](NoiseModel& m) { m.set_idle_noise(0, kInf, 1e-5); },
       Make({Wait(0, 1e-6), Wait(0, 1e-16), Wait(1, 1e-6)}), 1},
  };
  for (const Case& c : cases) {
    NoiseModel model;
    c.setup(model);
    std::mt19937 rng(11);
    const std::mt19937 before = rng;
    noise::BuildNoisyCircuit(c.circuit, model, rng, false);
    EXPECT_EQ(DrawsMade(before, rng), c.draws) << c.name;
  }
}

TEST(NoisyCircuitBuilder, SeededSampledBuildsAreReproducible) {
  NoiseModel model;
  model.set_all_depolarizing(3, 0.3);
  model.set_all_t1(3, 0.2);
  model.set_2q_depolarizing(0, 1, 0.3);
  model.set_coherent_rotation(2, 0.01, 0.02, 0.03);
  model.set_correlated_ar1(1, 0.9, 0.05);
  const auto clean = Make({G<Circuits::HadamardGate<double>>(0), G<Circuits::CXGate<double>>(0, 1),
                           G<Circuits::CXGate<double>>(1, 2), G<Circuits::RyGate<double>>(2, 0.4)});
  for (auto build : {+[](const CircuitPtr& c, const NoiseModel& m, std::mt19937& r) {
                       return noise::BuildNoisyCircuit(c, m, r, false);
                     },
                     +[](const CircuitPtr& c, const NoiseModel& m, std::mt19937& r) {
                       return noise::BuildFullNoiseCircuit(c, m, r, false);
                     },
                     +[](const CircuitPtr& c, const NoiseModel& m, std::mt19937& r) {
                       return noise::BuildCoherentNoiseCircuit(c, m, r);
                     }}) {
    std::mt19937 a(42), b(42);
    std::vector<std::vector<std::string>> first, second;
    for (int i = 0; i < 20; ++i) first.push_back(Describe(*build(clean, model, a)));
    for (int i = 0; i < 20; ++i) second.push_back(Describe(*build(clean, model, b)));
    EXPECT_EQ(first, second);
  }
}

// The documented draw, written from its definition rather than taken from the
// code under test: two successive outputs x1, x2 of the generator give
// u = (x2 * 2^21 + floor(x1 / 2^11)) * 2^-53.
double DocumentedUniform(std::mt19937& generator) {
  const uint64_t x1 = generator();
  const uint64_t x2 = generator();
  return static_cast<double>(x2 * 2097152u + x1 / 2048u) / 9007199254740992.0;
}

// Which draw decides which operation: std::mt19937's output is fixed by the
// C++ standard, so a generator of the test's own with the same seed, put
// through the builder's documented rule (per qubit of a gate: T1 reset when
// gamma > u, the all-gates then the gate-type Pauli layer with X when px > u,
// Y when px + py > u, Z when px + py + pz > u; per pair of a two-qubit gate one
// draw u < p picks Pauli k = min(trunc(15 u / p), 14) + 1, k div 4 on the first
// qubit and k mod 4 on the second), says what each seed's build must contain.
TEST(NoisyCircuitBuilder, SeededDrawsDecideTheOperations) {
  NoiseModel model;
  model.set_t1(0, 0.3);
  model.set_t1(1, 0.2);
  model.set_depolarizing(0, 0.45);
  model.set_qubit_noise(1, 0.1, 0.2, 0.3);
  model.set_1q_gate_depolarizing(1, 0.3);
  model.set_2q_depolarizing(0, 1, 0.6);
  const double t1[] = {0.3, 0.2};
  const noise::PauliProbabilities all_gates[] = {{0.15, 0.15, 0.15}, {0.1, 0.2, 0.3}};
  const noise::PauliProbabilities one_qubit_gates[] = {{0, 0, 0}, {0.1, 0.1, 0.1}};
  const auto clean = Make({G<Circuits::HadamardGate<double>>(0), G<Circuits::XGate<double>>(0),
                           G<Circuits::CXGate<double>>(0, 1), G<Circuits::XGate<double>>(1)});
  const char* const kPauliNames[] = {"", "X", "Y", "Z"};

  std::set<std::string> seen;
  for (const uint32_t seed : {1u, 2u, 3u, 42u, 2026u, 5489u, 4000000000u}) {
    std::mt19937 reference(seed);
    std::vector<std::string> expected;
    const auto pauli_layer = [&](int q, const noise::PauliProbabilities& p) {
      const double sum = p.px + p.py + p.pz;
      if (!(sum > 0)) return;
      const double u = DocumentedUniform(reference);
      const int index = p.px > u ? 1 : p.px + p.py > u ? 2 : sum > u ? 3 : 0;
      if (index) expected.push_back(std::string(kPauliNames[index]) + " " + std::to_string(q));
    };
    for (const auto& gate : clean->GetOperations()) {
      expected.push_back(Describe(*Make({gate}))[0]);
      const auto qubits = gate->AffectedQubits();
      for (const auto q : qubits) {
        if (t1[q] > DocumentedUniform(reference)) expected.push_back("reset " + std::to_string(q));
        pauli_layer(static_cast<int>(q), all_gates[q]);
        if (qubits.size() == 1) pauli_layer(static_cast<int>(q), one_qubit_gates[q]);
      }
      if (qubits.size() == 2) {
        const double u = DocumentedUniform(reference);
        if (u < 0.6) {
          const int k = static_cast<int>(std::min(std::trunc(u / 0.6 * 15), 14.0)) + 1;
          if (k / 4) expected.push_back(std::string(kPauliNames[k / 4]) + " " + std::to_string(qubits[0]));
          if (k % 4) expected.push_back(std::string(kPauliNames[k % 4]) + " " + std::to_string(qubits[1]));
        }
      }
    }
    std::mt19937 rng(seed);
    EXPECT_EQ(Describe(*noise::BuildNoisyCircuit(clean, model, rng, false)), expected) << "seed " << seed;
    // The build made exactly the draws the rule names, no more.
    EXPECT_EQ(rng, reference) << "seed " << seed;
    seen.insert(expected.begin(), expected.end());
  }
  // The seeds between them exercise every branch of the rule.
  for (const char* op : {"reset 0", "reset 1", "X 0", "Y 0", "Z 0", "X 1", "Y 1", "Z 1"})
    EXPECT_TRUE(seen.count(op)) << op;
}

TEST(FullNoiseBuilder, CoherentSignsAreDrawnOncePerQubitAndBuild) {
  NoiseModel model;
  model.set_coherent_rotation(0, 0.01, 0.0, 0.0);
  const auto clean = Make({G<Circuits::XGate<double>>(0), G<Circuits::HadamardGate<double>>(0),
                           G<Circuits::CXGate<double>>(1, 0), G<Circuits::XGate<double>>(1)});
  int positive = 0;
  for (uint32_t seed = 0; seed < 40; ++seed) {
    std::mt19937 rng(seed);
    const std::mt19937 before = rng;
    const auto lines = Describe(*noise::BuildCoherentNoiseCircuit(clean, model, rng));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(DrawsMade(before, rng), 3);
    EXPECT_TRUE(lines[1] == "Rx(0.01) 0" || lines[1] == "Rx(-0.01) 0") << lines[1];
    EXPECT_EQ(lines[3], lines[1]);
    EXPECT_EQ(lines[5], lines[1]);
    positive += lines[1] == "Rx(0.01) 0";
  }
  EXPECT_GT(positive, 5);
  EXPECT_LT(positive, 35);
}

TEST(FullNoiseBuilder, CrosstalkOnSpectatorsOnly) {
  NoiseModel model;
  model.set_crosstalk(0, 1, 0.005);
  model.set_crosstalk(0, 2, 0.25);
  model.set_crosstalk(1, 2, 0.5);
  // Beyond the clean circuit: no rotation on a qubit that stays |0>.
  model.set_crosstalk(0, 40, 1.0);
  model.set_crosstalk(0, -3, 1.0);
  std::mt19937 rng(5);
  const auto noisy = noise::BuildFullNoiseCircuit(
      Make({G<Circuits::XGate<double>>(0), G<Circuits::CXGate<double>>(0, 1), G<Circuits::XGate<double>>(2)}), model,
      rng, false);
  EXPECT_EQ(Describe(*noisy), (std::vector<std::string>{"X 0", "Rz(0.005) 1", "Rz(0.25) 2", "CX 0,1", "Rz(0.75) 2",
                                                        "X 2", "Rz(0.25) 0", "Rz(0.5) 1"}));
}

TEST(FullNoiseBuilder, Ar1FlagsChooseWhichGatesGetTheRotation) {
  NoiseModel model;
  model.set_correlated_ar1(0, 0.9, 0.1, /*after_1q=*/false, /*after_2q=*/true, /*stationary_init=*/false);
  std::mt19937 rng(9);
  const auto lines = Describe(*noise::BuildFullNoiseCircuit(
      Make({G<Circuits::XGate<double>>(0), G<Circuits::XGate<double>>(0), G<Circuits::CXGate<double>>(0, 1)}), model,
      rng, true));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "X 0");
  EXPECT_EQ(lines[1], "X 0");
  EXPECT_EQ(lines[2], "CX 0,1");
  EXPECT_EQ(lines[3].substr(0, 3), "Rz(");
}

// The inserted rotation after gate k is the fluctuator's state x_k; with a
// stationary start every x_k has the stationary variance, and neighbours are
// correlated by phi.
void ExpectStationaryAr1(const NoiseModel& model, double phi, double stationary_sigma, uint32_t seed) {
  std::cout << "seed " << seed << "\n";
  constexpr int kBuilds = 4000;
  constexpr int kGates = 6;
  std::vector<Circuits::Circuit<double>::OperationPtr> gates;
  auto clean = std::make_shared<Circuit>();
  for (int k = 0; k < kGates; ++k) clean->AddOperation(G<Circuits::XGate<double>>(0));
  std::mt19937 rng(seed);
  double sum_first = 0, sum_first_sq = 0, sum_last_sq = 0, sum_lag = 0;
  for (int b = 0; b < kBuilds; ++b) {
    const auto noisy = noise::BuildFullNoiseCircuit(clean, model, rng, false);
    std::vector<double> x;
    for (const auto& op : noisy->GetOperations())
      if (const auto* rz = dynamic_cast<const Circuits::RzGate<double>*>(op.get())) x.push_back(rz->GetAngle());
    ASSERT_EQ(x.size(), static_cast<size_t>(kGates));
    sum_first += x[0];
    sum_first_sq += x[0] * x[0];
    sum_last_sq += x[kGates - 1] * x[kGates - 1];
    sum_lag += x[kGates - 2] * x[kGates - 1];
  }
  const double var = stationary_sigma * stationary_sigma;
  // Standard errors of the sample moments of Gaussian variables.
  const double se_mean = stationary_sigma / std::sqrt(kBuilds);
  const double se_var = var * std::sqrt(2.0 / kBuilds);
  const double se_lag = var * std::sqrt((1 + phi * phi) / kBuilds);
  EXPECT_NEAR(sum_first / kBuilds, 0.0, 5 * se_mean);
  EXPECT_NEAR(sum_first_sq / kBuilds, var, 5 * se_var);
  EXPECT_NEAR(sum_last_sq / kBuilds, var, 5 * se_var);
  EXPECT_NEAR(sum_lag / kBuilds, phi * var, 5 * se_lag);
}

TEST(FullNoiseBuilder, Ar1FluctuatorHasItsStationaryStatistics) {
  NoiseModel model;
  model.set_correlated_ar1(0, 0.8, 0.03);
  ExpectStationaryAr1(model, 0.8, 0.03 / std::sqrt(1 - 0.64), 2024);
}

TEST(FullNoiseBuilder, OrnsteinUhlenbeckBandHasItsStationaryStatistics) {
  NoiseModel model;
  const double sigma = 15.0, alpha = 2.0, gate_time = 100e-9;
  model.set_correlated_ou(0, sigma, alpha, gate_time);
  const double theta = 1 / (alpha * gate_time);
  ExpectStationaryAr1(model, std::exp(-1 / alpha), sigma / std::sqrt(2 * theta), 77);
}

// The exact law of an OU process over an interval t, from its covariance
// Cov(x_u, x_v | x_0) = s^2 (e^{-theta|u-v|} - e^{-theta(u+v)}) integrated:
// x_t has mean x g and variance s^2 (1 - g^2); the phase (the integral over
// the gate time c) has mean x (1 - g) / (theta c), variance
// s^2 (2f - 2(1 - g) - (1 - g)^2) / (theta c)^2 and covariance
// s^2 (1 - g)^2 / (theta c) with x_t, where f = theta t and g = e^{-f}.
TEST(FullNoiseBuilder, EvolveOUBandDrawsTheJointLawOfStateAndPhase) {
  const noise::OUBand band = noise::MakeOUParams(10.0, 3.0, 50e-9, true, true, true);
  const double x0 = 0.7 * band.stationary_sigma;
  const double s2 = band.stationary_sigma * band.stationary_sigma;
  const double c = band.gate_time;
  for (double f : {0.3, 2.0}) {
    const double t = f / band.theta;
    const double g = std::exp(-f);
    const double mean_x = x0 * g, var_x = s2 * (1 - g * g);
    const double mean_p = x0 * (1 - g) / (band.theta * c);
    const double var_p = s2 * (2 * f - 2 * (1 - g) - (1 - g) * (1 - g)) / std::pow(band.theta * c, 2);
    const double cov = s2 * (1 - g) * (1 - g) / (band.theta * c);
    const uint32_t seed = 31 + static_cast<uint32_t>(f * 10);
    std::cout << "seed " << seed << "\n";
    std::mt19937 rng(seed);
    constexpr int kDraws = 20000;
    double sx = 0, sp = 0, sxx = 0, spp = 0, sxp = 0;
    for (int i = 0; i < kDraws; ++i) {
      const auto [x, p] = noise::EvolveOUBand(band, x0, t, rng);
      sx += x;
      sp += p;
      sxx += (x - mean_x) * (x - mean_x);
      spp += (p - mean_p) * (p - mean_p);
      sxp += (x - mean_x) * (p - mean_p);
    }
    const double n = kDraws;
    EXPECT_NEAR(sx / n, mean_x, 5 * std::sqrt(var_x / n)) << f;
    EXPECT_NEAR(sp / n, mean_p, 5 * std::sqrt(var_p / n)) << f;
    EXPECT_NEAR(sxx / n, var_x, 5 * var_x * std::sqrt(2 / n)) << f;
    EXPECT_NEAR(spp / n, var_p, 5 * var_p * std::sqrt(2 / n)) << f;
    EXPECT_NEAR(sxp / n, cov, 5 * std::sqrt(var_x * var_p / n)) << f;
  }
}

TEST(FullNoiseBuilder, EvolveOUBandSeriesMeetsTheClosedForm) {
  const noise::OUBand band = noise::MakeOUParams(10.0, 3.0, 50e-9, true, true, true);
  std::mt19937 rng(1);
  const std::mt19937 before = rng;
  EXPECT_EQ(noise::EvolveOUBand(band, 0.4, 0.0, rng), std::make_pair(0.4, 0.0));
  EXPECT_EQ(rng, before);
  // Just below and just above the switch to the series: the same draws give
  // (nearly) the same state and phase.
  const double below = 0.99999e-4 / band.theta, above = 1.00001e-4 / band.theta;
  std::mt19937 a(5), b(5);
  const auto [xa, pa] = noise::EvolveOUBand(band, 0.4, below, a);
  const auto [xb, pb] = noise::EvolveOUBand(band, 0.4, above, b);
  EXPECT_NEAR(xa, xb, 1e-4 * std::abs(xb) + 1e-6 * band.stationary_sigma);
  EXPECT_NEAR(pa, pb, 1e-3 * std::abs(pb));
}

TEST(FullNoiseBuilder, DelaysCarryTheFluctuatorAndIgnoreTheGateFlags) {
  NoiseModel model;
  model.set_correlated_ou(0, 15.0, 0.5, 100e-9, false, false);
  std::mt19937 rng(3);
  const auto lines =
      Describe(*noise::BuildFullNoiseCircuit(Make({G<Circuits::XGate<double>>(0), Wait(0, 1e-7)}), model, rng, true));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "delay 0");
  EXPECT_EQ(lines[2].substr(0, 3), "Rz(");
}

TEST(NoiseDraws, UniformAndNormalMoments) {
  std::mt19937 rng(123);
  std::cout << "seed 123\n";
  constexpr int kDraws = 100000;
  double su = 0, suu = 0;
  for (int i = 0; i < kDraws; ++i) {
    const double u = noise::DrawUniform(rng);
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    su += u;
    suu += u * u;
  }
  EXPECT_NEAR(su / kDraws, 0.5, 5 * std::sqrt(1.0 / 12 / kDraws));
  EXPECT_NEAR(suu / kDraws, 1.0 / 3, 5 * std::sqrt(4.0 / 45 / kDraws));
  noise::NormalSource normal(rng);
  double sz = 0, szz = 0, sprod = 0;
  for (int i = 0; i < kDraws; ++i) {
    const double z1 = normal.Next(), z2 = normal.Next();
    sz += z1 + z2;
    szz += z1 * z1 + z2 * z2;
    sprod += z1 * z2;
  }
  EXPECT_NEAR(sz / (2 * kDraws), 0.0, 5 / std::sqrt(2.0 * kDraws));
  EXPECT_NEAR(szz / (2 * kDraws), 1.0, 5 * std::sqrt(2.0 / (2 * kDraws)));
  EXPECT_NEAR(sprod / kDraws, 0.0, 5 / std::sqrt(1.0 * kDraws));
}

// Exact values for a seed, from what the standard fixes: the 10000th output
// of a default-constructed std::mt19937 is 4123659995 ([rand.predef]), and
// the draws are defined on the generator's outputs: u from two outputs as
// DocumentedUniform says, normal deviates by the polar method over those u
// (w = 2u - 1 until 0 < s = w1^2 + w2^2 < 1, then w1 k and w2 k with
// k = sqrt(-2 ln(s) / s)). No std distribution is involved, so the values
// are the same with every standard library; only std::log, which IEEE 754
// does not require to be correctly rounded, may differ by an ulp, hence the
// relative tolerance on the deviates.
TEST(NoiseDraws, UniformAndNormalValuesFollowFromTheStandardGenerator) {
  std::mt19937 standard;
  standard.discard(9999);
  EXPECT_EQ(standard(), 4123659995u);

  for (const uint32_t seed : {5489u, 123u, 0u, 4294967295u}) {
    std::mt19937 rng(seed), reference(seed);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(noise::DrawUniform(rng), DocumentedUniform(reference)) << seed << " " << i;

    noise::NormalSource normal(rng);
    for (int pair = 0; pair < 500; ++pair) {
      double w1 = 0, w2 = 0, s = 0;
      do {
        w1 = 2 * DocumentedUniform(reference) - 1;
        w2 = 2 * DocumentedUniform(reference) - 1;
        s = w1 * w1 + w2 * w2;
      } while (s >= 1 || w1 == 0 || w2 == 0);
      const double k = std::sqrt(-2 * std::log(s) / s);
      const double z1 = normal.Next();
      // The second of the pair comes without a draw.
      const std::mt19937 after_first = rng;
      const double z2 = normal.Next();
      ASSERT_EQ(rng, after_first);
      ASSERT_NEAR(z1, w1 * k, 4e-16 * std::abs(w1 * k)) << seed << " " << pair;
      ASSERT_NEAR(z2, w2 * k, 4e-16 * std::abs(w2 * k)) << seed << " " << pair;
    }
    EXPECT_EQ(rng, reference) << seed;
  }
}

TEST(NoiseDraws, ThermalProbabilities) {
  // Pure dephasing (T1 infinite): 1 - 2z = exp(-t / T2).
  EXPECT_NEAR(1 - 2 * noise::ThermalZFlipProbability(1e-6, kInf, 1e-5, 0), std::exp(-0.1), 1e-15);
  EXPECT_EQ(noise::ThermalResetProbability(1e-6, kInf, 1e-5, 0), 0.0);
  // With relaxation: (1 - r)(1 - 2z) = exp(-t / T2).
  const double r = 1 - std::exp(-1e-6 / 2e-5);
  EXPECT_NEAR((1 - r) * (1 - 2 * noise::ThermalZFlipProbability(1e-6, 2e-5, 1.5e-5, 0.1)), std::exp(-1e-6 / 1.5e-5),
              1e-15);
  EXPECT_NEAR(noise::ThermalResetProbability(1e-6, 2e-5, 1.5e-5, 0.1), 0.9 * r, 1e-15);
  // T2 above T1: no Z probability can reproduce the decay.
  EXPECT_EQ(noise::ThermalZFlipProbability(1e-6, 1e-5, 1.5e-5, 0), 0.0);
}

}  // namespace
