// The simple simulator running circuits on the in-module engines.

#include "core/simple_simulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "circuits/circuit.h"
#include "circuits/conditional.h"
#include "circuits/measurements.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"
#include "test_support/interrupt_host.h"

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
// an estimate reads, and so do the gates after it; a measurement still
// leaves out what follows on its qubits.
TEST(SimpleSimulatorTest, EstimateAndProjectionKeepResetsAfterGates) {
  for (SimulationType type : {SimulationType::Statevector, SimulationType::DensityMatrix}) {
    auto network = Make(2, type);
    auto c = std::make_shared<Circuit>();
    c->AddOperation(std::make_shared<Circuits::XGate<double>>(0));
    c->AddOperation(std::make_shared<Circuits::HadamardGate<double>>(0));
    c->AddOperation(std::make_shared<Circuits::Reset<double>>(std::vector<Types::qubit_t>{0}));
    c->AddOperation(std::make_shared<Circuits::XGate<double>>(0));
    c->AddOperation(std::make_shared<Circuits::XGate<double>>(1));
    c->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
        Circuits::MeasurementOperation<double>::QubitBitPairs{{1, 1}}));
    c->AddOperation(std::make_shared<Circuits::Reset<double>>(std::vector<Types::qubit_t>{1}));
    const auto values = network->Estimate(c, nullptr, {"ZI", "IZ"});
    EXPECT_NEAR(values[0], -1.0, 1e-12);
    EXPECT_NEAR(values[1], -1.0, 1e-12);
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
  std::function<void(SimpleSimulator&)> longRun;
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
    TestSupport::ExpectInterruptedMidRun([&] { c.longRun(*network); });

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
