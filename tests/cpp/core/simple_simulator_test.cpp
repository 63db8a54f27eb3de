// The simple simulator running circuits on the in-module engines.

#include "core/simple_simulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "circuits/circuit.h"
#include "circuits/conditional.h"
#include "circuits/factory.h"
#include "circuits/measurements.h"
#include "circuits/quantum_channel_operation.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"
#include "test_support/dense_reference.h"
#include "test_support/interrupt_host.h"
#include "test_support/shot_statistics.h"

namespace {

using Circuit = Circuits::Circuit<double>;
using Simulators::SimulationType;
using Simulators::SimulatorType;

std::shared_ptr<SimpleSimulator> Make(size_t n, SimulationType type, SimulatorType sim = SimulatorType::Zendra) {
  auto network = std::make_shared<SimpleSimulator>(n);
  network->SetCandidate(sim, type);
  network->Configure("seed", "1234");
  network->CreateSimulator(0, 1, 0);
  return network;
}

std::shared_ptr<Circuit> Bell(bool measure) {
  auto c = std::make_shared<Circuit>();
  c->AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
  c->AddOperation(std::make_shared<Circuits::CXGate<double>>(0, 1));
  if (measure)
    c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
        Circuits::MeasurementOperation<double>::QubitBitPairs{{0, 0}, {1, 1}}));
  return c;
}

// |count - shots p| within five standard deviations of a binomial.
void ExpectCount(uint64_t count, int64_t shots, double p) {
  const double sigma = std::sqrt(shots * p * (1 - p));
  EXPECT_LE(std::abs(static_cast<double>(count) - shots * p), 5 * sigma + 1e-9) << "p=" << p;
}

class SimpleSimulatorMethods : public ::testing::TestWithParam<SimulationType> {};

TEST_P(SimpleSimulatorMethods, BellCountsAndExpectations) {
  const int64_t shots = 20000;
  auto network = Make(2, GetParam());
  ASSERT_NE(network->GetSimulator(), nullptr);
  const auto counts = network->Execute(Bell(true), nullptr, shots);
  ASSERT_EQ(counts.size(), 2u);
  ExpectCount(counts.at({false, false}), shots, 0.5);
  ExpectCount(counts.at({true, true}), shots, 0.5);

  // The same network runs again from |00>.
  const auto values = network->Estimate(Bell(true), nullptr, {"ZZ", "XX", "YY", "ZI", "", "iz"});
  ASSERT_EQ(values.size(), 6u);
  EXPECT_NEAR(values[0], 1.0, 1e-12);
  EXPECT_NEAR(values[1], 1.0, 1e-12);
  EXPECT_NEAR(values[2], -1.0, 1e-12);
  EXPECT_NEAR(values[3], 0.0, 1e-12);
  EXPECT_NEAR(values[4], 1.0, 1e-12);
  EXPECT_NEAR(values[5], 0.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Dense, SimpleSimulatorMethods,
                         ::testing::Values(SimulationType::Statevector, SimulationType::DensityMatrix));

TEST(SimpleSimulatorTest, MeasurementsIntoChosenBits) {
  // X on qubit 1 measured into bit 3: outcome 0001 on four bits.
  auto network = Make(2, SimulationType::Statevector);
  auto c = std::make_shared<Circuit>();
  c->AddOperation(std::make_shared<Circuits::XGate<double>>(1));
  c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
      Circuits::MeasurementOperation<double>::QubitBitPairs{{1, 3}, {0, 0}}));
  const auto counts = network->Execute(c, nullptr, 10);
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts.begin()->first, (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(counts.begin()->second, 10u);
}

TEST(SimpleSimulatorTest, MidCircuitMeasurementRunsShotByShot) {
  // H, measure q0 -> b0, then X on q1 when b0 is 1, measure q1 -> b1:
  // the outcomes are 00 and 11 only, about half each.
  const int64_t shots = 4000;
  for (auto type : {SimulationType::Statevector, SimulationType::DensityMatrix}) {
    auto network = Make(2, type);
    auto c = std::make_shared<Circuit>();
    c->AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
    c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
        Circuits::MeasurementOperation<double>::QubitBitPairs{{0, 0}}));
    auto condition = std::make_shared<Circuits::EqualCondition>(std::vector<size_t>{0}, std::vector<bool>{true});
    c->AddOperation(
        std::make_shared<Circuits::ConditionalGate<double>>(std::make_shared<Circuits::XGate<double>>(1), condition));
    c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
        Circuits::MeasurementOperation<double>::QubitBitPairs{{1, 1}}));
    const auto counts = network->Execute(c, nullptr, shots);
    ASSERT_EQ(counts.size(), 2u);
    ExpectCount(counts.at({false, false}), shots, 0.5);
    ExpectCount(counts.at({true, true}), shots, 0.5);
  }
}

TEST(SimpleSimulatorTest, ResetBeforeMeasurement) {
  auto network = Make(1, SimulationType::Statevector);
  auto c = std::make_shared<Circuit>();
  c->AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
  c->AddOperation(std::make_shared<Circuits::Reset<double>>(std::vector<Types::qubit_t>{0}));
  c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
      Circuits::MeasurementOperation<double>::QubitBitPairs{{0, 0}}));
  const auto counts = network->Execute(c, nullptr, 200);
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts.begin()->first, std::vector<bool>{false});
}

// A reset after gates (as a sampled T1 decay puts it) belongs to the state
// an estimate reads, and so do the gates after it. A reset after a
// measurement of its qubit is refused on a pure state (the state would
// depend on the outcome) and runs after the measurement's channel on the
// density matrix.
TEST(SimpleSimulatorTest, EstimateAndProjectionKeepResetsAfterGates) {
  for (SimulationType type : {SimulationType::Statevector, SimulationType::DensityMatrix}) {
    auto network = Make(2, type);
    auto c = std::make_shared<Circuit>();
    c->AddOperation(std::make_shared<Circuits::XGate<double>>(0));
    c->AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
    c->AddOperation(std::make_shared<Circuits::Reset<double>>(std::vector<Types::qubit_t>{0}));
    c->AddOperation(std::make_shared<Circuits::XGate<double>>(0));
    c->AddOperation(std::make_shared<Circuits::XGate<double>>(1));
    const auto values = network->Estimate(c, nullptr, {"ZI", "IZ"});
    EXPECT_NEAR(values[0], -1.0, 1e-12);
    EXPECT_NEAR(values[1], -1.0, 1e-12);
    c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
        Circuits::MeasurementOperation<double>::QubitBitPairs{{1, 1}}));
    c->AddOperation(std::make_shared<Circuits::Reset<double>>(std::vector<Types::qubit_t>{1}));
    if (type == SimulationType::Statevector) {
      EXPECT_THROW(network->Estimate(c, nullptr, {"ZI", "IZ"}), std::invalid_argument);
    } else {
      const auto measured = network->Estimate(c, nullptr, {"ZI", "IZ"});
      EXPECT_NEAR(measured[0], -1.0, 1e-12);
      EXPECT_NEAR(measured[1], 1.0, 1e-12);
    }
  }
  // The projection on |00> as well: H, reset leaves |0>.
  auto network = Make(2, SimulationType::Statevector);
  auto c = std::make_shared<Circuit>();
  c->AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
  c->AddOperation(std::make_shared<Circuits::Reset<double>>(std::vector<Types::qubit_t>{0}));
  EXPECT_NEAR(std::abs(network->ProjectOnZero(c, nullptr)), 1.0, 1e-12);
}

TEST(SimpleSimulatorTest, NoMeasurementOrNoShotGivesNoCounts) {
  auto network = Make(2, SimulationType::Statevector);
  EXPECT_TRUE(network->Execute(Bell(false), nullptr, 100).empty());
  EXPECT_TRUE(network->Execute(Bell(true), nullptr, 0).empty());
  EXPECT_TRUE(network->Execute(Bell(true), nullptr, -5).empty());
}

TEST(SimpleSimulatorTest, StatevectorAndProjection) {
  auto network = Make(2, SimulationType::Statevector);
  const auto amplitudes = network->GetStatevector(Bell(true), nullptr);
  ASSERT_EQ(amplitudes.size(), 4u);
  EXPECT_NEAR(std::abs(amplitudes[0] - std::sqrt(0.5)), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(amplitudes[1]), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(amplitudes[2]), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(amplitudes[3] - std::sqrt(0.5)), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(network->ProjectOnZero(Bell(false), nullptr) - std::sqrt(0.5)), 0.0, 1e-12);
}

TEST(SimpleSimulatorTest, DensityMatrixHasNoStatevector) {
  auto network = Make(2, SimulationType::DensityMatrix);
  EXPECT_TRUE(network->GetStatevector(Bell(false), nullptr).empty());
}

TEST(SimpleSimulatorTest, BadInputIsRefused) {
  auto network = Make(2, SimulationType::Statevector);
  auto far = std::make_shared<Circuit>();
  far->AddOperation(std::make_shared<Circuits::XGate<double>>(2));
  EXPECT_THROW(network->Estimate(far, nullptr, {"Z"}), std::out_of_range);
  EXPECT_THROW(network->Execute(far, nullptr, 1), std::out_of_range);
  EXPECT_THROW(network->Estimate(Bell(false), nullptr, {"ZQ"}), std::invalid_argument);
  EXPECT_THROW(network->Execute(nullptr, nullptr, 1), std::invalid_argument);
}

TEST(SimpleSimulatorTest, ReportsTheSimulatorInUse) {
  auto network = Make(1, SimulationType::DensityMatrix);
  EXPECT_EQ(network->GetSimulatorType(), 0);
  EXPECT_EQ(network->GetSimulationType(), 7);
  EXPECT_LT(network->GetGpuDevice(), 0);
  EXPECT_LT(network->QueryGpuDevice(), 0);
  EXPECT_EQ(network->GetMaxBondDimensionReached(), 0u);
}

TEST(SimpleSimulatorTest, SettingsReachTheSimulator) {
  auto network = std::make_shared<SimpleSimulator>(1);
  network->SetCandidate(SimulatorType::Zendra, SimulationType::Statevector);
  network->Configure("seed", "7");
  network->Configure("custom_key", "a");
  network->Configure("custom_key", "b");
  EXPECT_THROW(network->Configure("gpu_device", "-1"), std::invalid_argument);
  network->CreateSimulator(0, 1, 0);
  ASSERT_NE(network->GetSimulator(), nullptr);
  EXPECT_EQ(network->GetSimulator()->GetConfiguration("seed"), "7");
  EXPECT_EQ(network->GetSimulator()->GetConfiguration("custom_key"), "b");
  EXPECT_EQ(network->GetSimulator()->GetNumberOfQubits(), 1u);
}

TEST(SimpleSimulatorTest, SameSeedSameCounts) {
  auto run = [] {
    auto c = std::make_shared<Circuit>();
    for (Types::qubit_t q = 0; q < 3; ++q) c->AddOperation(std::make_shared<Circuits::HadamardGate<double>>(q));
    c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
        Circuits::MeasurementOperation<double>::QubitBitPairs{{0, 0}, {1, 1}, {2, 2}}));
    return Make(3, SimulationType::Statevector)->Execute(c, nullptr, 1000);
  };
  EXPECT_EQ(run(), run());
}

// A circuit keeps its decode between runs: every way of changing it between
// two runs on the stabilizer (the decoded path) must give what the state
// vector gives for a fresh circuit of the same operations.
TEST(SimpleSimulatorTest, StabilizerRunsOfAChangedCircuitFollowTheChange) {
  using T = Circuits::QuantumGateType;
  using Factory = Circuits::CircuitFactory<double>;
  const uint64_t seed = 9151;
  std::printf("changed circuit seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const size_t n = 6;
  const std::vector<T> one = {T::X, T::Y, T::Z, T::H, T::S, T::Sdg, T::Sx, T::SxDag, T::K};
  const std::vector<T> two = {T::CX, T::CY, T::CZ, T::Swap};
  auto random_gate = [&] {
    const Types::qubit_t a = rng() % n;
    const Types::qubit_t b = (a + 1 + rng() % (n - 1)) % n;
    if (rng() % 2) return Factory::CreateGate(one[rng() % one.size()], a);
    return Factory::CreateGate(two[rng() % two.size()], a, b);
  };
  std::vector<std::string> observables;
  for (int k = 0; k < 24; ++k) {
    std::string text;
    for (size_t q = 0; q < n; ++q) text += "IXYZ"[rng() % 4];
    observables.push_back(text);
  }

  auto stabilizer = Make(n, SimulationType::Stabilizer);
  auto dense = Make(n, SimulationType::Statevector);
  auto circuit = std::make_shared<Circuit>();
  for (int k = 0; k < 80; ++k) circuit->AddOperation(random_gate());
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    const auto ours = stabilizer->Estimate(circuit, nullptr, observables);
    const auto fresh = std::make_shared<Circuit>(circuit->GetOperations());
    const auto reference = dense->Estimate(fresh, nullptr, observables);
    ASSERT_EQ(ours.size(), reference.size());
    for (size_t k = 0; k < ours.size(); ++k) EXPECT_NEAR(ours[k], reference[k], 1e-9) << observables[k];
  };
  check("first run");
  check("unchanged");
  for (int k = 0; k < 20; ++k) circuit->AddOperation(random_gate());
  check("gates appended");
  bool moved = false;
  for (const auto& op : circuit->GetOperations()) {
    auto gate = std::static_pointer_cast<Circuits::IQuantumGate<double>>(op);
    if (gate->GetNumQubits() == 1 && gate->GetGateType() != T::Z) {
      gate->SetQubit((gate->GetQubit(0) + 1) % n);
      moved = true;
      break;
    }
  }
  ASSERT_TRUE(moved);
  check("qubit of a held gate changed");
  auto nested = std::make_shared<Circuit>();
  nested->AddOperation(random_gate());
  circuit->AddOperation(nested);
  circuit->AddOperation(random_gate());
  check("nested circuit appended");
  nested->AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
  check("nested circuit grown");
  circuit->AddDelay(3, 1.0);
  circuit->AddOperation(random_gate());
  check("delay and gate appended");

  // A qubit moved outside the register is refused, not run from the old
  // decode; moved back, the circuit runs again.
  auto first = std::static_pointer_cast<Circuits::IQuantumGate<double>>(circuit->GetOperations()[0]);
  const Types::qubit_t kept = first->GetQubit(0);
  first->SetQubit(n + 2, 0);
  EXPECT_THROW(stabilizer->Estimate(circuit, nullptr, observables), std::out_of_range);
  first->SetQubit(kept, 0);
  check("qubit moved back");

  // Sampling reads the same decode: deterministic outcomes follow an X moved
  // between two runs.
  auto sampled = std::make_shared<Circuit>();
  auto x = std::make_shared<Circuits::XGate<double>>(1);
  sampled->AddOperation(x);
  sampled->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
      Circuits::MeasurementOperation<double>::QubitBitPairs{{0, 0}, {1, 1}, {2, 2}}));
  const auto before = stabilizer->Execute(sampled, nullptr, 10);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before.begin()->first, (std::vector<bool>{false, true, false}));
  x->SetQubit(2);
  const auto after = stabilizer->Execute(sampled, nullptr, 10);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.begin()->first, (std::vector<bool>{false, false, true}));
}

// Counts the notifications of the simulator in use: a run per shot notifies
// every operation of every shot, a joint sample a handful of times.
class CountingObserver : public Simulators::ISimulatorObserver {
 public:
  void Update(const std::vector<Types::qubit_t>&) override { ++calls; }
  size_t calls = 0;
};

TEST(SimpleSimulatorTest, OperationsAfterTheLastReadOfAQubitAreLeftOut) {
  // H, CX, read q0, then H and a reset on q0 (never read again), read q1,
  // then X on q1: the Bell counts, drawn as one joint sample. X between two
  // reads of the same qubit keeps the run per shot (the reads always differ).
  const int64_t shots = 4000;
  using Pairs = Circuits::MeasurementOperation<double>::QubitBitPairs;
  for (auto type : {SimulationType::Statevector, SimulationType::DensityMatrix}) {
    auto network = Make(2, type);
    auto observer = std::make_shared<CountingObserver>();
    network->GetSimulator()->RegisterObserver(observer);
    auto c = Bell(false);
    c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{0, 0}}));
    c->AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
    c->AddOperation(std::make_shared<Circuits::Reset<double>>(std::vector<Types::qubit_t>{0}));
    c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{1, 1}}));
    c->AddOperation(std::make_shared<Circuits::XGate<double>>(1));
    const auto counts = network->Execute(c, nullptr, shots);
    ASSERT_EQ(counts.size(), 2u);
    ExpectCount(counts.at({false, false}), shots, 0.5);
    ExpectCount(counts.at({true, true}), shots, 0.5);
    EXPECT_LT(observer->calls, 10u);

    auto flip = std::make_shared<Circuit>();
    flip->AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
    flip->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{0, 0}}));
    flip->AddOperation(std::make_shared<Circuits::XGate<double>>(0));
    flip->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{0, 1}}));
    observer->calls = 0;
    const auto flipped = network->Execute(flip, nullptr, shots);
    ASSERT_EQ(flipped.size(), 2u);
    ExpectCount(flipped.at({true, false}), shots, 0.5);
    ExpectCount(flipped.at({false, true}), shots, 0.5);
    EXPECT_GE(observer->calls, static_cast<size_t>(shots));
  }
}

TEST(SimpleSimulatorTest, PackedCountsMatchTheBitVectorCounts) {
  // Qubit 1 (set) into bit 3 and qubit 0 into bit 0: outcome 0001 on four
  // bits, packed as the word 0b1000; a Bell pair packs as 0b00 and 0b11; a
  // run per shot converts its counts.
  using Pairs = Circuits::MeasurementOperation<double>::QubitBitPairs;
  auto network = Make(2, SimulationType::Statevector);
  auto c = std::make_shared<Circuit>();
  c->AddOperation(std::make_shared<Circuits::XGate<double>>(1));
  c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{1, 3}, {0, 0}}));
  const auto packed = network->ExecutePacked(c, nullptr, 10);
  EXPECT_EQ(packed.num_bits, 4u);
  EXPECT_EQ(packed.words, std::vector<uint64_t>{0b1000});
  EXPECT_EQ(packed.counts, std::vector<uint64_t>{10});

  const auto bell = network->ExecutePacked(Bell(true), nullptr, 3000);
  EXPECT_EQ(bell.num_bits, 2u);
  std::map<uint64_t, uint64_t> seen;
  for (size_t e = 0; e < bell.Size(); ++e) seen[bell.words[e]] += bell.counts[e];
  ASSERT_EQ(seen.size(), 2u);
  ExpectCount(seen.at(0b00), 3000, 0.5);
  ExpectCount(seen.at(0b11), 3000, 0.5);

  auto per_shot = std::make_shared<Circuit>();
  per_shot->AddOperation(std::make_shared<Circuits::XGate<double>>(0));
  per_shot->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{0, 0}}));
  per_shot->AddOperation(std::make_shared<Circuits::XGate<double>>(0));
  per_shot->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{0, 1}}));
  const auto converted = network->ExecutePacked(per_shot, nullptr, 7);
  EXPECT_EQ(converted.num_bits, 2u);
  EXPECT_EQ(converted.words, std::vector<uint64_t>{0b01});
  EXPECT_EQ(converted.counts, std::vector<uint64_t>{7});
}

// Four qubits with a mid-circuit measurement, a conditioned X, a reset of an
// entangled qubit and gates after it, every qubit measured at the end (bit 0
// written twice): its shots run one by one.
std::shared_ptr<Circuit> DynamicCircuit() {
  using Pairs = Circuits::MeasurementOperation<double>::QubitBitPairs;
  auto c = std::make_shared<Circuit>();
  const double angles[4] = {0.7, 1.9, 2.4, 0.3};
  for (Types::qubit_t q = 0; q < 4; ++q) c->AddOperation(std::make_shared<Circuits::RyGate<double>>(q, angles[q]));
  c->AddOperation(std::make_shared<Circuits::CXGate<double>>(0, 1));
  c->AddOperation(std::make_shared<Circuits::CXGate<double>>(1, 2));
  c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{0, 0}}));
  auto condition = std::make_shared<Circuits::EqualCondition>(std::vector<size_t>{0}, std::vector<bool>{true});
  c->AddOperation(
      std::make_shared<Circuits::ConditionalGate<double>>(std::make_shared<Circuits::XGate<double>>(3), condition));
  c->AddOperation(std::make_shared<Circuits::Reset<double>>(std::vector<Types::qubit_t>{1}));
  c->AddOperation(std::make_shared<Circuits::RyGate<double>>(1, 1.1));
  c->AddOperation(std::make_shared<Circuits::CXGate<double>>(2, 1));
  c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{0, 0}, {1, 1}, {2, 2}}));
  c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{3, 3}, {0, 4}}));
  return c;
}

std::shared_ptr<SimpleSimulator> MakeSeeded(size_t n, SimulationType type, const char* seed, bool threads) {
  auto network = std::make_shared<SimpleSimulator>(n);
  network->SetCandidate(SimulatorType::Zendra, type);
  network->Configure("seed", seed);
  network->CreateSimulator(0, 1, 0);
  network->GetSimulator()->SetMultithreading(threads);
  return network;
}

// Shots of a small dense state run on per-thread copies, each shot with its
// own stream: a seeded run gives the same counts with one thread or a team,
// on the same network again, and on a fresh one; another seed gives others.
TEST(SimpleSimulatorTest, SeededDynamicShotsAreTheSameWhateverTheThreads) {
  const int64_t shots = 3000;
  for (auto type : {SimulationType::Statevector, SimulationType::DensityMatrix}) {
    auto team = MakeSeeded(4, type, "2718", true);
    const auto counts = team->Execute(DynamicCircuit(), nullptr, shots);
    EXPECT_EQ(counts, team->Execute(DynamicCircuit(), nullptr, shots));
    EXPECT_EQ(counts, MakeSeeded(4, type, "2718", false)->Execute(DynamicCircuit(), nullptr, shots));
    EXPECT_EQ(counts, MakeSeeded(4, type, "2718", true)->Execute(DynamicCircuit(), nullptr, shots));
    EXPECT_NE(counts, MakeSeeded(4, type, "2719", true)->Execute(DynamicCircuit(), nullptr, shots));
    uint64_t total = 0;
    for (const auto& [outcome, count] : counts) total += count;
    EXPECT_EQ(total, static_cast<uint64_t>(shots));
  }
}

// The copies against the shot-by-shot loop on one simulator (the matrix
// product state takes that path): two-sample chi-square over the outcomes,
// bound five standard deviations above its mean.
TEST(SimpleSimulatorTest, DynamicShotsOnCopiesFollowTheSerialLoop) {
  const int64_t shots = 20000;
  const auto serial =
      MakeSeeded(4, SimulationType::MatrixProductState, "31", true)->Execute(DynamicCircuit(), nullptr, shots);
  for (auto type : {SimulationType::Statevector, SimulationType::DensityMatrix}) {
    const auto copies = MakeSeeded(4, type, "32", true)->Execute(DynamicCircuit(), nullptr, shots);
    std::map<std::vector<bool>, std::pair<double, double>> both;
    for (const auto& [outcome, count] : serial) both[outcome].first = static_cast<double>(count);
    for (const auto& [outcome, count] : copies) both[outcome].second = static_cast<double>(count);
    double chi = 0;
    for (const auto& [outcome, pair] : both)
      chi += (pair.first - pair.second) * (pair.first - pair.second) / (pair.first + pair.second);
    const double dof = static_cast<double>(both.size()) - 1;
    EXPECT_LT(chi, dof + 5 * std::sqrt(2 * dof)) << "seeds 31 and 32, " << both.size() << " outcomes";
    // Bit 4 copies qubit 0 from the same closing measurement as bit 0.
    for (const auto& [outcome, count] : copies) EXPECT_EQ(outcome[0], outcome[4]);
  }
}

// Blocks of three qubits, written block after block: per block RY on each
// qubit and CX(0, 1) twice, a measurement of its first qubit into bit
// 3 * blocks + b, RY on its first two qubits and CX(1, 2), and every qubit
// measured into the bit of its index at the end.
constexpr size_t kBlocks = 2;
const double kBlockAngles[kBlocks][8] = {{0.7, 1.9, 2.4, 0.3, 1.2, 2.8, 0.5, 1.6},
                                         {2.2, 0.4, 1.1, 2.9, 0.8, 1.5, 2.6, 0.9}};

std::shared_ptr<Circuit> BlocksCircuit() {
  using Pairs = Circuits::MeasurementOperation<double>::QubitBitPairs;
  auto c = std::make_shared<Circuit>();
  for (size_t b = 0; b < kBlocks; ++b) {
    const auto q = static_cast<Types::qubit_t>(3 * b);
    const double* a = kBlockAngles[b];
    for (int layer = 0; layer < 2; ++layer) {
      for (Types::qubit_t k = 0; k < 3; ++k)
        c->AddOperation(std::make_shared<Circuits::RyGate<double>>(q + k, a[3 * layer + k]));
      c->AddOperation(std::make_shared<Circuits::CXGate<double>>(q, q + 1));
    }
    c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{q, 3 * kBlocks + b}}));
    c->AddOperation(std::make_shared<Circuits::RyGate<double>>(q, a[6]));
    c->AddOperation(std::make_shared<Circuits::RyGate<double>>(q + 1, a[7]));
    c->AddOperation(std::make_shared<Circuits::CXGate<double>>(q + 1, q + 2));
  }
  Pairs all;
  for (size_t q = 0; q < 3 * kBlocks; ++q) all.emplace_back(static_cast<Types::qubit_t>(q), q);
  c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(all));
  return c;
}

// The exact distribution of BlocksCircuit's register (bit k of a key is
// classical bit k), from a dense state of each block: the blocks are
// independent, so the register's distribution is the product of theirs.
std::map<uint64_t, double> BlocksDistribution() {
  namespace ref = TestSupport;
  const ref::Matrix cx = ref::Controlled(ref::X());
  std::map<uint64_t, double> exact{{0, 1.0}};
  for (size_t b = 0; b < kBlocks; ++b) {
    const double* a = kBlockAngles[b];
    ref::Vector psi = ref::ZeroState(3);
    for (int layer = 0; layer < 2; ++layer) {
      for (size_t k = 0; k < 3; ++k) psi = ref::ApplyLocal(ref::Ry(a[3 * layer + k]), {k}, psi);
      psi = ref::ApplyLocal(cx, {1, 0}, psi);
    }
    std::map<uint64_t, double> block;
    for (uint64_t m : {0, 1}) {
      ref::Vector branch = psi;
      for (Eigen::Index i = 0; i < branch.size(); ++i)
        if ((static_cast<uint64_t>(i) & 1u) != m) branch(i) = 0;
      const double p = branch.squaredNorm();
      if (p < 1e-14) continue;
      branch /= std::sqrt(p);
      branch = ref::ApplyLocal(ref::Ry(a[6]), {0}, branch);
      branch = ref::ApplyLocal(ref::Ry(a[7]), {1}, branch);
      branch = ref::ApplyLocal(cx, {2, 1}, branch);
      for (Eigen::Index i = 0; i < branch.size(); ++i)
        block[static_cast<uint64_t>(i) << (3 * b) | m << (3 * kBlocks + b)] += p * std::norm(branch(i));
    }
    std::map<uint64_t, double> product;
    for (const auto& [key, p] : exact)
      for (const auto& [bits, q] : block) product[key | bits] += p * q;
    exact = std::move(product);
  }
  return exact;
}

std::shared_ptr<SimpleSimulator> MakeComposite(size_t n, const char* seed, bool threads) {
  auto network = std::make_shared<SimpleSimulator>(n);
  network->SetCandidate(SimulatorType::CompositeZendra, SimulationType::Statevector);
  if (seed != nullptr) network->Configure("seed", seed);
  network->CreateSimulator(0, 1, 0);
  network->GetSimulator()->SetMultithreading(threads);
  return network;
}

std::map<uint64_t, size_t> Keyed(const INetwork::Counts& counts) {
  std::map<uint64_t, size_t> keyed;
  for (const auto& [outcome, count] : counts) {
    uint64_t key = 0;
    for (size_t k = 0; k < outcome.size(); ++k) key |= uint64_t{outcome[k]} << k;
    keyed[key] += count;
  }
  return keyed;
}

// The composite runs dynamic shots on per-thread copies too, each shot from
// the saved state reseeded with the shot's own seed: the same counts with one
// thread or a team, again and on a fresh network; another seed gives others.
TEST(SimpleSimulatorTest, SeededCompositeShotsAreTheSameWhateverTheThreads) {
  const int64_t shots = 2000;
  const std::pair<size_t, std::function<std::shared_ptr<Circuit>()>> cases[] = {{4, DynamicCircuit},
                                                                                {3 * kBlocks, BlocksCircuit}};
  for (const auto& [n, make] : cases) {
    auto team = MakeComposite(n, "2718", true);
    const auto counts = team->Execute(make(), nullptr, shots);
    EXPECT_EQ(counts, team->Execute(make(), nullptr, shots));
    EXPECT_EQ(counts, MakeComposite(n, "2718", false)->Execute(make(), nullptr, shots));
    EXPECT_EQ(counts, MakeComposite(n, "2718", true)->Execute(make(), nullptr, shots));
    EXPECT_NE(counts, MakeComposite(n, "2719", true)->Execute(make(), nullptr, shots));
    uint64_t total = 0;
    for (const auto& [outcome, count] : counts) total += count;
    EXPECT_EQ(total, static_cast<uint64_t>(shots));
  }
}

// Seeded and unseeded, on one thread and a team: the composite's counts of
// the blocks (whose later blocks' gates run ahead of the shots) follow the
// exact distribution; the conditioned and reset circuit follows the state
// vector's shots (two-sample chi-square, five standard deviations).
TEST(SimpleSimulatorTest, CompositeDynamicShotsFollowTheExactDistribution) {
  const int64_t shots = 20000;
  const auto exact = BlocksDistribution();
  for (const char* seed : {"47", static_cast<const char*>(nullptr)}) {
    for (bool threads : {false, true}) {
      std::printf("seed %s, threads %d\n", seed ? seed : "none", threads);
      TestSupport::ExpectCountsFollow(
          Keyed(MakeComposite(3 * kBlocks, seed, threads)->Execute(BlocksCircuit(), nullptr, shots)), exact,
          static_cast<size_t>(shots));
    }
  }
  const auto dense = MakeSeeded(4, SimulationType::Statevector, "48", true)->Execute(DynamicCircuit(), nullptr, shots);
  const auto composite = MakeComposite(4, "49", true)->Execute(DynamicCircuit(), nullptr, shots);
  std::map<std::vector<bool>, std::pair<double, double>> both;
  for (const auto& [outcome, count] : dense) both[outcome].first = static_cast<double>(count);
  for (const auto& [outcome, count] : composite) both[outcome].second = static_cast<double>(count);
  double chi = 0;
  for (const auto& [outcome, pair] : both)
    chi += (pair.first - pair.second) * (pair.first - pair.second) / (pair.first + pair.second);
  const double dof = static_cast<double>(both.size()) - 1;
  EXPECT_LT(chi, dof + 5 * std::sqrt(2 * dof)) << "seeds 48 and 49, " << both.size() << " outcomes";
}

// A shot that fails (a channel the state vector cannot apply, after a
// mid-circuit measurement) stops the run with its own exception; the network
// runs the next circuit normally.
TEST(SimpleSimulatorTest, FailingShotOnACopyIsRethrown) {
  using Pairs = Circuits::MeasurementOperation<double>::QubitBitPairs;
  auto network = MakeSeeded(2, SimulationType::Statevector, "5", true);
  auto c = std::make_shared<Circuit>();
  c->AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
  c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{0, 0}}));
  Eigen::MatrixXcd k0 = Eigen::MatrixXcd::Identity(2, 2);
  std::vector<Eigen::MatrixXcd> operators{k0};
  c->AddOperation(std::make_shared<Circuits::QuantumChannelOperation<double>>(
      std::vector<Types::qubit_t>{1}, Circuits::QuantumChannel(std::move(operators))));
  c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(Pairs{{1, 1}}));
  EXPECT_THROW(network->Execute(c, nullptr, 64), std::runtime_error);
  const auto counts = network->Execute(Bell(true), nullptr, 100);
  ASSERT_EQ(counts.size(), 2u);
}

TEST(SimpleSimulatorTest, NoCandidateNoSimulator) {
  SimpleSimulator network(1);
  network.CreateSimulator(0, 1, 0);
  EXPECT_EQ(network.GetSimulator(), nullptr);
  EXPECT_EQ(network.GetSimulatorType(), -1);
  EXPECT_THROW(network.Estimate(Bell(false), nullptr, {"Z"}), std::runtime_error);
}

}  // namespace

namespace {

struct InterruptCase {
  std::string name;
  SimulationType type;
  size_t qubits;
  // A run that would take far longer than the test allows.
  std::function<void(SimpleSimulator&)> long_run;
};

std::shared_ptr<Circuit> RepeatedH(size_t copies) {
  // One gate object shared by every position: a long circuit that costs
  // only its pointers.
  auto c = std::make_shared<Circuit>();
  auto h = std::make_shared<Circuits::HadamardGate<double>>(0);
  for (size_t i = 0; i < copies; ++i) c->AddOperation(h);
  return c;
}

std::shared_ptr<Circuit> MidCircuitBell() {
  auto c = std::make_shared<Circuit>();
  c->AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
  c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
      Circuits::MeasurementOperation<double>::QubitBitPairs{{0, 0}}));
  c->AddOperation(std::make_shared<Circuits::CXGate<double>>(0, 1));
  c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
      Circuits::MeasurementOperation<double>::QubitBitPairs{{1, 1}}));
  return c;
}

TEST(SimpleSimulatorTest, InterruptStopsALongRunAndTheNetworkRunsAgain) {
  const std::vector<InterruptCase> cases = {
      {"gates of an estimate", SimulationType::Statevector, 14,
       [](SimpleSimulator& n) { n.Estimate(RepeatedH(2000000), nullptr, {"Z"}); }},
      {"gates of a state vector", SimulationType::DensityMatrix, 7,
       [](SimpleSimulator& n) { n.GetStatevector(RepeatedH(2000000), nullptr); }},
      {"shots of a dynamic circuit", SimulationType::Statevector, 2,
       [](SimpleSimulator& n) { n.Execute(MidCircuitBell(), nullptr, int64_t{1} << 40); }},
      {"shots on a density matrix", SimulationType::DensityMatrix, 2,
       [](SimpleSimulator& n) { n.Execute(MidCircuitBell(), nullptr, int64_t{1} << 40); }},
      {"shots on a matrix product state", SimulationType::MatrixProductState, 2,
       [](SimpleSimulator& n) { n.Execute(MidCircuitBell(), nullptr, int64_t{1} << 40); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto network = Make(c.qubits, c.type);
    TestSupport::ExpectInterruptedMidRun([&] { c.long_run(*network); });

    // The same network runs a Bell circuit afterwards, from |0...0>.
    const int64_t shots = 4000;
    const auto counts = network->Execute(Bell(true), nullptr, shots);
    uint64_t total = 0;
    for (const auto& [bits, count] : counts) {
      total += count;
      EXPECT_EQ(bits[0], bits[1]);
      for (size_t q = 2; q < bits.size(); ++q) EXPECT_FALSE(bits[q]);
    }
    EXPECT_EQ(total, static_cast<uint64_t>(shots));
    const auto values = network->Estimate(Bell(false), nullptr, {"ZZ", "XX"});
    EXPECT_NEAR(values[0], 1.0, 1e-12);
    EXPECT_NEAR(values[1], 1.0, 1e-12);
  }
}

}  // namespace
