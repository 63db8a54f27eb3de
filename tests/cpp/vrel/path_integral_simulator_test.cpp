#include "vrel/path_integral_simulator.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "circuits/circuit.h"
#include "circuits/factory.h"
#include "circuits/gate_table.h"
#include "circuits/measurements.h"
#include "circuits/quantum_channel_operation.h"
#include "test_support/address_space.h"
#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "test_support/interrupt_host.h"
#include "vrel/allocation_error.h"

namespace {

using Vrel::BitString;
using Vrel::PathIntegralSimulator;
using Complex = std::complex<double>;
using Gate = PathIntegralSimulator::Gate;
using Circuit = Circuits::Circuit<double>;
using Factory = Circuits::CircuitFactory<double>;
using Circuits::QuantumGateType;
namespace ref = TestSupport;

const double kInvSqrt2 = 1.0 / std::sqrt(2.0);

BitString Key(uint64_t index, size_t n) {
  BitString b;
  b.count = n;
  b.words[0] = index;
  return b;
}

std::vector<bool> Bits(uint64_t index, size_t n) {
  std::vector<bool> bits(n);
  for (size_t i = 0; i < n && i < 64; ++i) bits[i] = (index >> i) & 1u;
  return bits;
}

std::shared_ptr<Circuit> ToCircuit(const std::vector<ref::GateCall>& calls) {
  auto circuit = std::make_shared<Circuit>();
  for (const auto& g : calls) {
    std::vector<size_t> q = g.qubits;
    q.resize(3, 0);
    circuit->AddOperation(
        Factory::CreateGate(g.type, q[0], q[1], q[2], g.params[0], g.params[1], g.params[2], g.params[3]));
  }
  return circuit;
}

// The reference state C|initial>, gate by gate from the textbook matrices.
Eigen::VectorXcd Reference(const std::vector<ref::GateCall>& calls, size_t n, uint64_t initial = 0) {
  Eigen::VectorXcd psi = Eigen::VectorXcd::Zero(Eigen::Index{1} << n);
  psi(static_cast<Eigen::Index>(initial)) = 1.0;
  for (const auto& g : calls) {
    const auto [m, qubits] = ref::LocalForm(g);
    psi = TestSupport::ApplyLocal(m, qubits, psi);
  }
  return psi;
}

double PauliReference(const Eigen::VectorXcd& psi, const std::string& pauli) {
  Eigen::VectorXcd phi = psi;
  for (size_t q = 0; q < pauli.size(); ++q) {
    if (pauli[q] == 'X') phi = TestSupport::ApplyLocal(ref::X(), {q}, phi);
    if (pauli[q] == 'Y') phi = TestSupport::ApplyLocal(ref::Y(), {q}, phi);
    if (pauli[q] == 'Z') phi = TestSupport::ApplyLocal(ref::Z(), {q}, phi);
  }
  return psi.dot(phi).real();
}

// Runs the circuit on the engine's own state map, gate by gate.
void Evolve(PathIntegralSimulator& engine, const std::shared_ptr<Circuit>& circuit, size_t n) {
  engine.SetNumberOfQubits(n);
  for (const Gate& g : engine.ConvertCircuit(circuit)) engine.ApplyGate(g);
}

// ---------------------------------------------------------------- small cases

TEST(PathIntegralSimulator, SparseStateBasics) {
  PathIntegralSimulator engine;
  engine.SetNumberOfQubits(3);
  EXPECT_EQ(engine.Amplitude(0), Complex(1.0));
  EXPECT_EQ(engine.Amplitude(5), Complex(0.0));
  EXPECT_EQ(engine.Amplitude(8), Complex(0.0));  // outside the register

  const Gate h(ref::H(), 0);
  engine.ApplyGate(h);
  EXPECT_NEAR(std::abs(engine.Amplitude(0) - kInvSqrt2), 0, 1e-15);
  EXPECT_NEAR(std::abs(engine.Amplitude(1) - kInvSqrt2), 0, 1e-15);
  // The cancelled amplitude stays in the map, exactly 0, until the next gate.
  engine.ApplyGate(h);
  EXPECT_NEAR(std::abs(engine.Amplitude(0) - 1.0), 0, 1e-15);
  ASSERT_EQ(engine.GetState().count(Key(1, 3)), 1u);
  EXPECT_EQ(engine.GetState().at(Key(1, 3)), Complex(0.0));
  engine.ApplyGate(Gate(ref::X(), 2));
  EXPECT_EQ(engine.GetState().size(), 1u);

  // Matrix entries of weight 0.5 pass a threshold of 0.3, inputs of 0.25 do not.
  PathIntegralSimulator coarse;
  coarse.SetThreshold(0.3);
  coarse.SetNumberOfQubits(3);
  coarse.ApplyGate(Gate(ref::H(), 0));
  coarse.ApplyGate(Gate(ref::H(), 1));
  EXPECT_EQ(coarse.GetState().size(), 4u);
  coarse.ApplyGate(Gate(ref::X(), 2));
  EXPECT_TRUE(coarse.GetState().empty());
  EXPECT_EQ(coarse.Amplitude(0), Complex(0.0));
}

TEST(PathIntegralSimulator, SplitsTheCircuitIntoHeadAndTransposedTail) {
  PathIntegralSimulator engine;
  engine.SetNumberOfQubits(2);
  const Gate h(ref::H(), 0);
  const Gate cx(ref::Controlled(ref::X()), 1, 0);
  engine.SetCircuit({h, cx});
  ASSERT_EQ(engine.GetHeadGates().size(), 1u);
  ASSERT_EQ(engine.GetTailGates().size(), 1u);
  EXPECT_EQ(engine.GetTailGates()[0].GetRawOperatorMatrix(), cx.GetRawOperatorMatrix().transpose());
  EXPECT_EQ(engine.GetTailGates()[0].GetQubit0(), 1u);
  EXPECT_NEAR(std::abs(engine.TransitionAmplitude(Bits(0, 2), Bits(3, 2)) - kInvSqrt2), 0, 1e-15);
  EXPECT_EQ(engine.TransitionAmplitude(Bits(0, 2), Bits(2, 2)), Complex(0.0));

  // No gates: 1 between equal states, else 0.
  engine.SetCircuit({});
  EXPECT_TRUE(engine.GetHeadGates().empty() && engine.GetTailGates().empty());
  EXPECT_EQ(engine.TransitionAmplitude(Bits(2, 2), Bits(2, 2)), Complex(1.0));
  EXPECT_EQ(engine.TransitionAmplitude(Bits(2, 2), Bits(1, 2)), Complex(0.0));

  // A lone Y (not branching, not symmetric) goes whole into the tail; the
  // transposition keeps <1|Y|0> = i.
  engine.SetCircuit({Gate(ref::Y(), 0)});
  EXPECT_TRUE(engine.GetHeadGates().empty());
  EXPECT_NEAR(std::abs(engine.TransitionAmplitude(Bits(0, 2), Bits(1, 2)) - Complex(0, 1)), 0, 1e-15);

  // Splitting off: everything in the head, answered by the path sum.
  engine.SetSplitLimit(0);
  engine.SetCircuit({h, cx});
  EXPECT_EQ(engine.GetHeadGates().size(), 2u);
  EXPECT_TRUE(engine.GetTailGates().empty());
  EXPECT_NEAR(std::abs(engine.TransitionAmplitude(Bits(0, 2), Bits(3, 2)) - kInvSqrt2), 0, 1e-15);

  // A split limit of 1 with four branching gates: the tail stops at the
  // second branching gate from the end.
  engine.SetSplitLimit(1);
  engine.SetCircuit({h, Gate(ref::H(), 1), cx, Gate(ref::H(), 0), Gate(ref::X(), 1), Gate(ref::H(), 1)});
  EXPECT_EQ(engine.GetTailGates().size(), 2u);
  EXPECT_EQ(engine.GetHeadGates().size(), 4u);

  // The engine's own head list handed back in: the first four gates again,
  // split once more.
  engine.SetCircuit(engine.GetHeadGates());
  EXPECT_EQ(engine.GetHeadGates().size() + engine.GetTailGates().size(), 4u);
  EXPECT_EQ(engine.GetTailGates().size(), 2u);  // H(0) branching, then CX; H(1) stops the walk
}

TEST(PathIntegralSimulator, MeasurementAndExpectationValues) {
  PathIntegralSimulator engine;
  engine.Seed(7);
  engine.SetNumberOfQubits(2);
  engine.GetState().clear();
  engine.GetState()[Key(0, 2)] = kInvSqrt2;
  engine.GetState()[Key(3, 2)] = kInvSqrt2;
  const bool outcome = engine.MeasureQubit(0);
  ASSERT_EQ(engine.GetState().size(), 1u);
  EXPECT_EQ(engine.GetState().begin()->first.Get(1), outcome);
  EXPECT_NEAR(std::abs(engine.GetState().begin()->second - 1.0), 0, 1e-15);

  engine.GetState().clear();
  engine.GetState()[Key(1, 2)] = 1.0;
  EXPECT_DOUBLE_EQ(engine.ExpectationValue("Z"), -1.0);
  EXPECT_DOUBLE_EQ(engine.ExpectationValue("zI"), -1.0);
  engine.GetState().clear();
  engine.GetState()[Key(0, 2)] = 1.0;
  EXPECT_DOUBLE_EQ(engine.ExpectationValue("X"), 0.0);
  engine.GetState()[Key(0, 2)] = 0.5;
  EXPECT_DOUBLE_EQ(engine.ExpectationValue(""), 0.25);
}

// ---------------------------------------------------------------- against the dense reference

TEST(PathIntegralSimulator, RandomCircuitsOfEveryGateKindMatchTheDenseReference) {
  for (size_t n : {3, 6, 10}) {
    const uint64_t seed = 1700 + n;
    std::printf("seed %llu, n = %zu\n", static_cast<unsigned long long>(seed), n);
    std::mt19937_64 rng(seed);
    const auto calls = ref::RandomNamedCircuit(n, 150, rng);
    const auto circuit = ToCircuit(calls);
    const Eigen::VectorXcd psi = Reference(calls, n);

    PathIntegralSimulator engine;
    engine.SetThreshold(0.0);
    Evolve(engine, circuit, n);
    for (Eigen::Index i = 0; i < psi.size(); ++i) {
      const Complex a = engine.Amplitude(static_cast<uint64_t>(i));
      ASSERT_NEAR(std::abs(a - psi(i)), 0, 1e-10) << "n = " << n << ", index " << i;
      ASSERT_NEAR(std::norm(a), std::norm(psi(i)), 1e-10);
    }
    std::uniform_int_distribution<int> letter(0, 3);
    for (int t = 0; t < 12; ++t) {
      std::string pauli(n, 'I');
      for (char& c : pauli) c = "IXYZ"[letter(rng)];
      EXPECT_NEAR(engine.ExpectationValue(pauli), PauliReference(psi, pauli), 1e-10) << pauli;
    }

    // Generic matrices reach the same map: a random unitary on two qubits.
    const Eigen::MatrixXcd u = TestSupport::RandomUnitary(4, rng);
    engine.ApplyGate(Gate(u, n - 1, 0));
    const Eigen::VectorXcd phi = TestSupport::ApplyLocal(u, {n - 1, 0}, psi);
    for (Eigen::Index i = 0; i < phi.size(); ++i)
      ASSERT_NEAR(std::abs(engine.Amplitude(static_cast<uint64_t>(i)) - phi(i)), 0, 1e-10);
  }
}

TEST(PathIntegralSimulator, TransitionAmplitudesMatchWithAndWithoutSplitting) {
  for (size_t n : {4, 7, 10}) {
    const uint64_t seed = 2900 + n;
    std::printf("seed %llu, n = %zu\n", static_cast<unsigned long long>(seed), n);
    std::mt19937_64 rng(seed);
    // One gate of each kind keeps the path sum small (13 branching gates).
    const auto calls = ref::RandomNamedCircuit(n, 32, rng);
    const auto circuit = ToCircuit(calls);
    std::uniform_int_distribution<uint64_t> index(0, (uint64_t{1} << n) - 1);
    for (uint64_t initial : {uint64_t{0}, index(rng)}) {
      const Eigen::VectorXcd psi = Reference(calls, n, initial);
      Eigen::Index best = 0;
      psi.cwiseAbs().maxCoeff(&best);
      std::vector<uint64_t> finals = {static_cast<uint64_t>(best), index(rng), index(rng), index(rng)};
      for (uint64_t limit : {PathIntegralSimulator::kNoSplitLimit, uint64_t{0}, uint64_t{2}}) {
        PathIntegralSimulator engine;
        engine.SetSplitLimit(limit);
        engine.SetNumberOfQubits(n);
        engine.SetCircuit(engine.ConvertCircuit(circuit));
        if (limit != 0) {
          EXPECT_FALSE(engine.GetTailGates().empty());
        }
        for (uint64_t f : finals) {
          const Complex a = engine.TransitionAmplitude(Bits(initial, n), Bits(f, n));
          EXPECT_NEAR(std::abs(a - psi(static_cast<Eigen::Index>(f))), 0, 1e-10)
              << "n = " << n << ", split limit " << limit << ", " << initial << " -> " << f;
        }
      }
    }
  }
}

TEST(PathIntegralSimulator, WideRegistersKeepTheirAmplitudes) {
  // A GHZ chain over 200 qubits with a phase: two amplitudes of 1/sqrt 2.
  constexpr size_t n = 200;
  auto circuit = std::make_shared<Circuit>();
  circuit->AddOperation(Factory::CreateGate(QuantumGateType::H, 0));
  for (size_t q = 0; q + 1 < n; ++q) circuit->AddOperation(Factory::CreateGate(QuantumGateType::CX, q, q + 1));
  circuit->AddOperation(Factory::CreateGate(QuantumGateType::S, n - 1));
  std::vector<bool> ones(n, true), zeros(n, false), other(n, true);
  other[130] = false;
  for (uint64_t limit : {PathIntegralSimulator::kNoSplitLimit, uint64_t{0}}) {
    PathIntegralSimulator engine;
    engine.SetSplitLimit(limit);
    engine.SetNumberOfQubits(n);
    engine.SetCircuit(engine.ConvertCircuit(circuit));
    EXPECT_NEAR(std::abs(engine.TransitionAmplitude(zeros, ones) - Complex(0, kInvSqrt2)), 0, 1e-14);
    EXPECT_NEAR(std::abs(engine.TransitionAmplitude(zeros, zeros) - kInvSqrt2), 0, 1e-14);
    EXPECT_EQ(engine.TransitionAmplitude(zeros, other), Complex(0.0));
  }
  PathIntegralSimulator engine;
  Evolve(engine, circuit, n);
  EXPECT_EQ(engine.GetState().size(), 2u);
  // (|0...0> + i |1...1>) / sqrt 2
  EXPECT_NEAR(engine.ExpectationValue(std::string(n - 1, 'Z')), 0.0, 1e-14);
  EXPECT_NEAR(engine.ExpectationValue(std::string(n, 'Z')), 1.0, 1e-14);
  EXPECT_NEAR(engine.ExpectationValue("ZZ"), 1.0, 1e-14);
  EXPECT_NEAR(engine.ExpectationValue(std::string(n, 'X')), 0.0, 1e-14);
  EXPECT_NEAR(engine.ExpectationValue(std::string(n - 1, 'X') + "Y"), 1.0, 1e-14);
  EXPECT_NEAR(engine.ExpectationValue(std::string(n - 1, 'x') + "y" + "ZZ"), 1.0, 1e-14);
}

TEST(PathIntegralSimulator, TruncationErrorFallsAsTheThresholdDrops) {
  constexpr size_t n = 10;
  const uint64_t seed = 4242;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  // Small rotations everywhere: many branches of small weight, which is
  // what the threshold cuts.
  std::vector<ref::GateCall> calls;
  std::uniform_real_distribution<double> small(-0.6, 0.6);
  std::uniform_int_distribution<size_t> qubit(0, n - 1);
  for (int layer = 0; layer < 6; ++layer) {
    for (size_t q = 0; q < n; ++q)
      calls.push_back({layer % 2 ? QuantumGateType::Ry : QuantumGateType::Rx, {q}, {small(rng), 0, 0, 0}, {}});
    for (size_t q = layer % 2; q + 1 < n; q += 2) calls.push_back({QuantumGateType::CX, {q, q + 1}, {0, 0, 0, 0}, {}});
    calls.push_back({QuantumGateType::T, {qubit(rng)}, {0, 0, 0, 0}, {}});
  }
  const auto circuit = ToCircuit(calls);
  const Eigen::VectorXcd psi = Reference(calls, n);
  const uint64_t target = 0;

  std::printf("%10s %10s %14s %14s\n", "threshold", "entries", "state error", "amplitude err");
  double previous_state = INFINITY, previous_amplitude = INFINITY;
  for (double threshold : {1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-8, 1e-10, 0.0}) {
    PathIntegralSimulator engine;
    engine.SetThreshold(threshold);
    Evolve(engine, circuit, n);
    double state_error = 0.0;
    for (Eigen::Index i = 0; i < psi.size(); ++i)
      state_error += std::norm(engine.Amplitude(static_cast<uint64_t>(i)) - psi(i));
    state_error = std::sqrt(state_error);
    const size_t entries = engine.GetState().size();
    engine.SetCircuit(engine.ConvertCircuit(circuit));
    const double amplitude_error = std::abs(engine.TransitionAmplitude(Bits(0, n), Bits(target, n)) - psi(0));
    std::printf("%10.0e %10zu %14.3e %14.3e\n", threshold, entries, state_error, amplitude_error);
    EXPECT_LE(state_error, previous_state + 1e-12) << threshold;
    EXPECT_LE(amplitude_error, previous_amplitude + 1e-12) << threshold;
    previous_state = state_error;
    previous_amplitude = amplitude_error;
    if (threshold == 1e-2) {
      EXPECT_GT(state_error, 1e-3);
    }
    if (threshold == 0.0) {
      EXPECT_LT(state_error, 1e-12);
      EXPECT_LT(amplitude_error, 1e-12);
    }
  }
}

// ---------------------------------------------------------------- conversion

TEST(PathIntegralSimulator, ConvertCircuitMapsQubitsAndRefusesWhatItCannotRepresent) {
  PathIntegralSimulator engine;
  using Measure = Circuits::MeasurementOperation<double>;
  // CX (control 0, target 1) followed by a final measurement: only the CX,
  // as (target, control).
  auto circuit = std::make_shared<Circuit>();
  circuit->AddOperation(Factory::CreateGate(QuantumGateType::CX, 0, 1));
  circuit->AddOperation(std::make_shared<Measure>(Measure::QubitBitPairs{{0, 0}, {1, 1}}));
  auto gates = engine.ConvertCircuit(circuit);
  ASSERT_EQ(gates.size(), 1u);
  EXPECT_EQ(gates[0].GetQubit0(), 1u);
  EXPECT_EQ(gates[0].GetQubit1(), 0u);
  EXPECT_EQ(gates[0].GetRawOperatorMatrix(), ref::Controlled(ref::X()));
  EXPECT_TRUE(engine.ConvertCircuit(nullptr).empty());

  // A Toffoli's controls land high; nested circuits and delays are walked.
  auto nested = std::make_shared<Circuit>();
  nested->AddOperation(Factory::CreateGate(QuantumGateType::CCX, 2, 0, 1));
  nested->AddOperation(Factory::CreateDelay(1, 5.0));
  auto outer = std::make_shared<Circuit>();
  outer->AddOperation(Factory::CreateGate(QuantumGateType::H, 3));
  outer->AddOperation(nested);
  outer->AddOperation(std::make_shared<Measure>(Measure::QubitBitPairs{{3, 0}}));
  outer->AddOperation(Factory::CreateGate(QuantumGateType::X, 2));  // not on the measured qubit
  gates = engine.ConvertCircuit(outer);
  ASSERT_EQ(gates.size(), 3u);
  EXPECT_EQ(gates[1].GetQubit0(), 1u);
  EXPECT_EQ(gates[1].GetQubit1(), 0u);
  EXPECT_EQ(gates[1].GetQubit2(), 2u);

  struct Case {
    const char* name;
    Circuits::IOperation<double>::OperationPtr op;
    const char* message;
  };
  const Circuits::QuantumChannel flip({std::sqrt(0.9) * ref::Matrix::Identity(2, 2), std::sqrt(0.1) * ref::X()});
  const std::vector<Case> refused = {
      {"reset", Factory::CreateReset({0}), "The path integral simulator does not support resets"},
      {"measurement", std::make_shared<Measure>(Measure::QubitBitPairs{{0, 0}}),
       "The path integral simulator does not support mid-circuit measurements"},
      {"conditional gate",
       Factory::CreateConditionalGate(Factory::CreateGate(QuantumGateType::X, 1),
                                      Factory::CreateEqualCondition({0}, {true})),
       "The path integral simulator does not support conditional operations"},
      {"channel", std::make_shared<Circuits::QuantumChannelOperation<double>>(std::vector<Types::qubit_t>{0}, flip),
       "The path integral simulator does not support quantum channels"},
  };
  for (const Case& c : refused) {
    // Each refused operation sits before a gate on qubit 0, inside a nested circuit.
    auto inner = std::make_shared<Circuit>();
    inner->AddOperation(c.op);
    auto bad = std::make_shared<Circuit>();
    bad->AddOperation(Factory::CreateGate(QuantumGateType::H, 0));
    bad->AddOperation(inner);
    bad->AddOperation(Factory::CreateGate(QuantumGateType::H, 0));
    try {
      engine.ConvertCircuit(bad);
      ADD_FAILURE() << c.name << " was converted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

TEST(PathIntegralSimulator, ConvertedGatesCarryTheirParameters) {
  // Every kind once, at n = 5, through the transition amplitude of a
  // circuit against the reference: the same check as the random circuits,
  // on the smallest register that holds every kind, from every start state.
  constexpr size_t n = 5;
  std::mt19937_64 rng(99);
  const auto calls = ref::RandomNamedCircuit(n, 30, rng);
  const auto circuit = ToCircuit(calls);
  PathIntegralSimulator engine;
  engine.SetNumberOfQubits(n);
  engine.SetCircuit(engine.ConvertCircuit(circuit));
  for (uint64_t i = 0; i < (uint64_t{1} << n); ++i) {
    const Eigen::VectorXcd column = Reference(calls, n, i);
    for (uint64_t f = 0; f < (uint64_t{1} << n); ++f)
      ASSERT_NEAR(std::abs(engine.TransitionAmplitude(Bits(i, n), Bits(f, n)) - column(static_cast<Eigen::Index>(f))),
                  0, 1e-12);
  }
}

// ---------------------------------------------------------------- regressions

TEST(PathIntegralSimulator, SamplingDrawsFromTheWeightPresentAfterPruning) {
  // Half the weight is gone; the rest is 0.3 : 0.2. Handing the missing half
  // to one entry would give that entry 0.8 instead of 0.6.
  const uint64_t seed = 31337;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  PathIntegralSimulator engine;
  engine.Seed(seed);
  engine.SetNumberOfQubits(1);
  engine.GetState().clear();
  engine.GetState()[Key(0, 1)] = std::sqrt(0.3);
  engine.GetState()[Key(1, 1)] = std::sqrt(0.2);
  constexpr int shots = 20000;
  int ones = 0;
  for (int s = 0; s < shots; ++s) ones += engine.MeasureNoCollapse().Get(0);
  const double p = 0.4, sigma = std::sqrt(p * (1 - p) / shots);
  EXPECT_NEAR(ones / double(shots), p, 5 * sigma);
  EXPECT_EQ(engine.GetState().size(), 2u);

  // Everything pruned: a clear error instead of a read of a missing entry.
  engine.GetState().clear();
  EXPECT_THROW(engine.MeasureNoCollapse(), std::runtime_error);
  EXPECT_THROW(engine.MeasureQubit(0), std::runtime_error);
  engine.GetState()[Key(0, 1)] = 0.0;
  EXPECT_THROW(engine.MeasureNoCollapse(), std::runtime_error);
}

TEST(PathIntegralSimulator, QubitIndicesAndPauliTextsAreChecked) {
  PathIntegralSimulator engine;
  EXPECT_THROW(engine.SetNumberOfQubits(1025), std::length_error);
  engine.SetNumberOfQubits(1024);
  engine.ApplyGate(Gate(ref::X(), 1023));  // the last bit of the last word
  EXPECT_TRUE(engine.GetState().begin()->first.Get(1023));
  const auto before = engine.GetState();
  EXPECT_THROW(engine.ApplyGate(Gate(ref::X(), 1024)), std::out_of_range);
  EXPECT_THROW(engine.ApplyGate(Gate(ref::Controlled(ref::X()), 5, 5000)), std::out_of_range);
  EXPECT_THROW(engine.ApplyGate(Gate(ref::Controlled(ref::X()), 5, 5)), std::invalid_argument);
  EXPECT_THROW(engine.ApplyGate(Gate(ref::Matrix::Identity(3, 3), 0)), std::invalid_argument);
  EXPECT_THROW(engine.ApplyGate(Gate(ref::Matrix::Identity(16, 16), 0, 1, 2)), std::invalid_argument);
  EXPECT_THROW(engine.MeasureQubit(1024), std::out_of_range);
  EXPECT_EQ(engine.GetState(), before);

  engine.SetNumberOfQubits(3);
  engine.SetCircuit({Gate(ref::H(), 0)});
  EXPECT_THROW(engine.SetCircuit({Gate(ref::H(), 1), Gate(ref::X(), 3)}), std::out_of_range);
  EXPECT_EQ(engine.GetHeadGates().size() + engine.GetTailGates().size(), 1u);  // unchanged
  EXPECT_THROW(engine.TransitionAmplitude(Bits(0, 2), Bits(0, 3)), std::invalid_argument);
  EXPECT_THROW(engine.TransitionAmplitude(Bits(0, 3), Bits(0, 4)), std::invalid_argument);

  // Texts longer than the register: the qubits beyond are |0>.
  engine.SetNumberOfQubits(1);
  engine.ApplyGate(Gate(ref::X(), 0));
  EXPECT_DOUBLE_EQ(engine.ExpectationValue("ZIZ"), -1.0);
  EXPECT_DOUBLE_EQ(engine.ExpectationValue("Z" + std::string(3000, 'z')), -1.0);
  EXPECT_DOUBLE_EQ(engine.ExpectationValue("ZIX"), 0.0);
  EXPECT_DOUBLE_EQ(engine.ExpectationValue("Z" + std::string(3000, 'I') + "y"), 0.0);
  for (const std::string& bad : std::vector<std::string>{"A", "ZQ", "I I", "Z" + std::string(2000, 'I') + "2"}) {
    try {
      engine.ExpectationValue(bad);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Invalid operator in the Pauli string");
    }
  }
  EXPECT_THROW(engine.SetThreshold(std::nan("")), std::invalid_argument);
  EXPECT_THROW(engine.SetThreshold(-1e-3), std::invalid_argument);
  EXPECT_THROW(engine.SetThreshold(INFINITY), std::invalid_argument);
  EXPECT_EQ(engine.GetThreshold(), PathIntegralSimulator::kDefaultThreshold);
}

TEST(PathIntegralSimulator, LongCircuitsDoNotExhaustTheStack) {
  // 100001 gates through the path sum: an explicit stack, not recursion.
  PathIntegralSimulator engine;
  engine.SetSplitLimit(0);
  engine.SetNumberOfQubits(2);
  std::vector<Gate> gates;
  for (int i = 0; i < 50000; ++i) {
    gates.emplace_back(ref::X(), 0);
    gates.emplace_back(ref::Controlled(ref::X()), 1, 0);
  }
  gates.emplace_back(ref::H(), 1);
  engine.SetCircuit(gates);
  EXPECT_NEAR(std::abs(engine.TransitionAmplitude(Bits(0, 2), Bits(2, 2)) - kInvSqrt2), 0, 1e-14);
}

TEST(PathIntegralSimulator, CloneCopiesContentAndSeedsRepeat) {
  PathIntegralSimulator engine;
  engine.SetThreshold(1e-9);
  engine.SetSplitLimit(3);
  engine.SetNumberOfQubits(3);
  engine.ApplyGate(Gate(ref::H(), 0));
  engine.SaveState();
  engine.ApplyGate(Gate(ref::H(), 1));
  engine.SetCircuit({Gate(ref::H(), 2), Gate(ref::Y(), 0)});
  engine.ApplyGate(Gate(ref::H(), 1));
  const auto copy = engine.Clone();
  EXPECT_EQ(copy->GetNumberOfQubits(), 3u);
  EXPECT_EQ(copy->GetThreshold(), 1e-9);
  EXPECT_EQ(copy->GetSplitLimit(), 3u);
  EXPECT_EQ(copy->GetState(), engine.GetState());
  EXPECT_EQ(copy->GetSavedState(), engine.GetSavedState());
  EXPECT_EQ(copy->GetTailGates().size(), engine.GetTailGates().size());
  copy->RestoreState();
  EXPECT_EQ(copy->GetState().size(), 2u);

  PathIntegralSimulator a, b;
  for (auto* e : {&a, &b}) {
    e->Seed(0x123456789abcdefULL);
    e->SetNumberOfQubits(4);
    for (size_t q = 0; q < 4; ++q) e->ApplyGate(Gate(ref::H(), q));
  }
  for (int s = 0; s < 50; ++s) EXPECT_EQ(a.MeasureNoCollapse(), b.MeasureNoCollapse());
}

TEST(PathIntegralSimulator, InterruptStopsALongPathSumAndTheEngineRunsAgain) {
  // 60 Hadamards on one qubit without splitting: 2^60 paths, none pruned.
  PathIntegralSimulator engine;
  engine.SetSplitLimit(0);
  engine.SetNumberOfQubits(1);
  engine.SetCircuit(std::vector<Gate>(60, Gate(ref::H(), 0)));
  TestSupport::ExpectInterruptedMidRun([&] { engine.TransitionAmplitude(Bits(0, 1), Bits(0, 1)); });

  // The same engine answers a random circuit as the dense reference does.
  const uint64_t seed = 2951;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const size_t n = 4;
  const auto calls = ref::RandomNamedCircuit(n, 32, rng);
  const Eigen::VectorXcd psi = Reference(calls, n);
  engine.SetNumberOfQubits(n);
  engine.SetCircuit(engine.ConvertCircuit(ToCircuit(calls)));
  for (uint64_t f = 0; f < (uint64_t{1} << n); ++f)
    EXPECT_NEAR(std::abs(engine.TransitionAmplitude(Bits(0, n), Bits(f, n)) - psi(static_cast<Eigen::Index>(f))), 0,
                1e-10)
        << f;
}

TEST(PathIntegralSimulator, InterruptStopsOneGateOnALargeMapAndLeavesTheMap) {
  // 2^18 entries, then two gates on new qubits that double the map, each
  // far longer than the poll interval: the check within the gate stops it,
  // and the map is the one before that gate.
  constexpr size_t k = 18;
  PathIntegralSimulator engine;
  engine.SetNumberOfQubits(64);
  for (size_t q = 0; q < k; ++q) engine.ApplyGate(Gate(ref::H(), q));
  ASSERT_EQ(engine.GetState().size(), size_t{1} << k);
  TestSupport::ExpectInterruptedMidRun([&] {
    engine.ApplyGate(Gate(ref::H(), k));
    engine.ApplyGate(Gate(ref::H(), k + 1));
  });
  const size_t size = engine.GetState().size();
  EXPECT_GE(size, size_t{1} << k);
  double norm = 0.0;
  for (const auto& [key, amplitude] : engine.GetState()) norm += std::norm(amplitude);
  EXPECT_NEAR(norm, 1.0, 1e-9);
  engine.ApplyGate(Gate(ref::H(), 63));
  EXPECT_EQ(engine.GetState().size(), 2 * size);
}

TEST(PathIntegralSimulator, NonFiniteGateParametersAreRefusedWhenConverting) {
  // Every parametrised kind of the gate table, each parameter in turn, with
  // NaN and both infinities: the simulators' refusal, before any gate is kept.
  const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  size_t kinds = 0;
  for (const auto& info : Circuits::kGateTable) {
    if (info.num_params == 0) continue;
    ++kinds;
    for (size_t position = 0; position < info.num_params; ++position) {
      for (double value : values) {
        double params[4] = {0.3, 0.3, 0.3, 0.3};
        params[position] = value;
        auto circuit = std::make_shared<Circuit>();
        circuit->AddOperation(Factory::CreateGate(QuantumGateType::H, 0));
        circuit->AddOperation(Factory::CreateGate(info.type, 0, 1, 2, params[0], params[1], params[2], params[3]));
        PathIntegralSimulator engine;
        engine.SetNumberOfQubits(3);
        SCOPED_TRACE(std::string(info.name) + " parameter " + std::to_string(position) + " = " + std::to_string(value));
        ref::ExpectThrowWithMessage<std::invalid_argument>([&] { engine.ConvertCircuit(circuit); },
                                                           "Gate operator contains a non-finite value");
      }
    }
  }
  EXPECT_GE(kinds, 10u);
}

TEST(PathIntegralSimulator, ExpectationOfAStateWithoutWeightIsRefused) {
  const std::string no_mass = "Cannot measure a state with no probability mass";
  PathIntegralSimulator engine;
  engine.SetNumberOfQubits(2);
  // Everything pruned: no value says anything about the state.
  engine.SetThreshold(1.0);
  engine.ApplyGate(Gate(ref::H(), 0));
  ASSERT_TRUE(engine.GetState().empty());
  for (const char* pauli : {"ZZ", "XI", "", "II", "IIX", "IIZ"})
    ref::ExpectThrowWithMessage<std::runtime_error>([&] { engine.ExpectationValue(pauli); }, no_mass);

  // Four entries of weight 1/4 under threshold 0.3: applying a Pauli string
  // as gates drops them all, while the identity still reads their weight.
  engine.SetThreshold(0.0);
  engine.SetNumberOfQubits(2);
  engine.ApplyGate(Gate(ref::H(), 0));
  engine.ApplyGate(Gate(ref::H(), 1));
  engine.SetThreshold(0.3);
  for (const char* pauli : {"ZZ", "XI", "YY", "IIX"})
    ref::ExpectThrowWithMessage<std::runtime_error>([&] { engine.ExpectationValue(pauli); }, no_mass);
  EXPECT_NEAR(engine.ExpectationValue("II"), 1.0, 1e-12);
  EXPECT_NEAR(engine.ExpectationValue("IIZ"), 1.0, 1e-12);
  // Below the threshold the values are those of |++>.
  engine.SetThreshold(0.2);
  EXPECT_NEAR(engine.ExpectationValue("XX"), 1.0, 1e-12);
  EXPECT_NEAR(engine.ExpectationValue("ZI"), 0.0, 1e-12);
  EXPECT_EQ(engine.ExpectationValue("IIX"), 0.0);
}

TEST(PathIntegralSimulator, MapsStayWithinHalfOfTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
  // The cost of an entry, from the budget under a limit of 1 GiB.
  double per_entry = 0.0;
  {
    const TestSupport::AddressSpaceCap gib(uint64_t{1} << 30);
    ASSERT_TRUE(gib.ok());
    per_entry = double(uint64_t{1} << 29) / double(PathIntegralSimulator::MapEntryBudget());
  }
  ASSERT_GT(per_entry, double(sizeof(Vrel::BitStringMap::value_type)));

  // A state of s = 2^k entries and a budget of 2.5 s: a Hadamard on a new
  // qubit (3 s held during the gate) must be refused, one on a qubit already
  // in superposition (its output merges back into s entries, 2 s held) must
  // run, although both could produce 2 s entries for all a bound knows.
  const uint64_t in_use = TestSupport::MappedBytes();
  size_t k = 16;
  while (k < 20 && 5.0 * double(size_t{1} << k) * per_entry < 2.0 * double(in_use)) ++k;
  const size_t s = size_t{1} << k;
  if (5.0 * double(s) * per_entry < 2.0 * double(in_use))
    GTEST_SKIP() << "the process already holds " << in_use << " bytes of address space";
  const uint64_t cap = static_cast<uint64_t>(5.0 * double(s) * per_entry);
  const TestSupport::AddressSpaceCap limit(cap);
  ASSERT_TRUE(limit.ok());
  const size_t budget = PathIntegralSimulator::MapEntryBudget();
  ASSERT_GE(budget, 2 * s);
  ASSERT_LT(budget, 3 * s);

  PathIntegralSimulator engine;
  engine.SetNumberOfQubits(40);
  for (size_t q = 0; q < k; ++q) engine.ApplyGate(Gate(ref::H(), q));
  ASSERT_EQ(engine.GetState().size(), s);

  const std::string message = ref::MessageOf<Vrel::AllocationError>([&] { engine.ApplyGate(Gate(ref::H(), k)); });
  EXPECT_NE(message.find("path-integral state maps: they would hold more than " + std::to_string(budget) + " entries"),
            std::string::npos)
      << message;
  EXPECT_NE(message.find("path_integral_threshold (now 1e-15)"), std::string::npos) << message;
  // The bytes named are half of the limit, to within one entry.
  const size_t open = message.find(" entries (") + 10;
  const double bytes = std::stod(message.substr(open, message.find(' ', open) - open));
  EXPECT_LE(bytes, cap / 2.0);
  EXPECT_GT(bytes, cap / 2.0 - per_entry - 1.0);
  // Refused before the map changed.
  ASSERT_EQ(engine.GetState().size(), s);
  for (const auto& [key, amplitude] : engine.GetState())
    ASSERT_NEAR(std::abs(amplitude - std::pow(kInvSqrt2, double(k))), 0.0, 1e-12);

  // The merging Hadamard and a permutation fit, and give their exact
  // results: H H = 1 leaves the entries with qubit 0 set at exactly 0, and
  // the next gate drops them.
  engine.ApplyGate(Gate(ref::H(), 0));
  ASSERT_EQ(engine.GetState().size(), s);
  engine.ApplyGate(Gate(ref::X(), k));
  ASSERT_EQ(engine.GetState().size(), s / 2);
  for (const auto& [key, amplitude] : engine.GetState()) {
    ASSERT_TRUE(key.Get(k) && !key.Get(0));
    ASSERT_NEAR(std::abs(amplitude - std::pow(kInvSqrt2, double(k - 1))), 0.0, 1e-12);
  }

  // A dense three-qubit gate may give eight outputs per entry. On qubits
  // (0, 1, 2), all in superposition, its outputs merge into the s entries
  // there are; on (0, 1, k) half of the local inputs are absent and it
  // gives 2 s entries, refused.
  std::mt19937_64 rng(4242);
  const Gate dense(ref::RandomUnitary(8, rng), 0, 1, k);
  const Gate merging(dense.GetRawOperatorMatrix(), 0, 1, 2);
  PathIntegralSimulator fresh;
  fresh.SetNumberOfQubits(40);
  for (size_t q = 0; q < k; ++q) fresh.ApplyGate(Gate(ref::H(), q));
  EXPECT_THROW(fresh.ApplyGate(dense), Vrel::AllocationError);
  ASSERT_EQ(fresh.GetState().size(), s);
  fresh.ApplyGate(merging);
  EXPECT_EQ(fresh.GetState().size(), s);
  double norm = 0.0;
  for (const auto& [key, amplitude] : fresh.GetState()) norm += std::norm(amplitude);
  EXPECT_NEAR(norm, 1.0, 1e-10);
#endif
}

}  // namespace
