// The Zendra adapter on the ExtendedStabilizer simulation type, checked
// against the dense reference and against the adapter's state-vector engine.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "simulators/private/zendra_simulator.h"
#include "test_support/dense_reference.h"
#include "test_support/zendra_adapter.h"

namespace {

using Simulators::SimulationType;
using Simulators::Private::ZendraSimulator;
namespace ref = TestSupport;

using ref::CountingObserver;
using ref::MakeAdapter;

// Each character is drawn with rng() % 4 from "IXYZ", which consumes n draws. Later draws from the
// same rng therefore depend on how many strings were made before them.
std::string RandomPauli(size_t n, std::mt19937_64& rng) {
  std::string s(n, 'I');
  for (auto& c : s) c = "IXYZ"[rng() % 4];
  return s;
}

// Each parameter is the seed of one random named-gate circuit.
class ExtendedStabilizerCircuitTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(ExtendedStabilizerCircuitTest, NamedGatesAgreeWithTheDenseReference) {
  const uint64_t seed = GetParam();
  std::printf("circuit seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  constexpr size_t n = 5;
  const auto circuit = ref::RandomNamedCircuit(n, 70, rng);
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : circuit) ref::Apply(psi, g, n);
  // Every gate is replayed on both adapters in the same order. The state-vector adapter serves as
  // a second reference for the expectation values.
  auto ext = MakeAdapter(SimulationType::ExtendedStabilizer, n);
  auto sv = MakeAdapter(SimulationType::Statevector, n);
  for (const auto& g : circuit) {
    ref::Replay(*ext, g);
    ref::Replay(*sv, g);
  }
  const auto all = ext->AllProbabilities();
  // With n = 5 there are 32 basis states.
  ASSERT_EQ(all.size(), size_t{1} << n);
  // Indices 32 and 1000 lie outside the 32 states of the register and must give 0 rather than
  // throw.
  std::vector<uint64_t> some = {0, 3, 17, 31, 32, 1000};
  const auto listed = ext->Probabilities(some);
  for (uint64_t i = 0; i < all.size(); ++i) {
    // Agreement with the dense reference is checked to 1e-9. Agreement between Probability and
    // AllProbabilities within the adapter is checked to 1e-12.
    EXPECT_NEAR(all[i], std::norm(psi(static_cast<Eigen::Index>(i))), 1e-9) << "index " << i;
    EXPECT_NEAR(ext->Probability(i), all[i], 1e-12);
  }
  // For example, some[k] = 17 must equal all[17], while some[k] = 1000 must equal 0.
  for (size_t k = 0; k < some.size(); ++k) EXPECT_NEAR(listed[k], some[k] < 32 ? all[some[k]] : 0.0, 1e-12);
  for (int k = 0; k < 30; ++k) {
    const std::string p = RandomPauli(n, rng);
    // Each of the 30 random Pauli strings is checked against both the dense reference and the
    // state-vector adapter.
    EXPECT_NEAR(ext->ExpectationValue(p), ref::PauliExpectation(psi, p, n), 1e-9) << p;
    EXPECT_NEAR(ext->ExpectationValue(p), sv->ExpectationValue(p), 1e-9) << p;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ExtendedStabilizerCircuitTest, ::testing::Values(11, 12, 13));

TEST(ZendraExtendedStabilizerTest, SamplingFollowsTheDenseDistribution) {
  const uint64_t seed = 808;
  std::printf("sampling seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  constexpr size_t n = 4;
  const auto circuit = ref::RandomNamedCircuit(n, 40, rng);
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : circuit) ref::Apply(psi, g, n);
  // The adapter seed fixes the sample stream, so the counts repeat from run to run.
  auto ext = MakeAdapter(SimulationType::ExtendedStabilizer, n, "808");
  for (const auto& g : circuit) ref::Replay(*ext, g);
  const size_t shots = 20000;
  // Qubits listed out of order and one twice: bit i is the i-th listed.
  const std::vector<Types::qubit_t> list = {2, 0, 3, 1, 2};
  const auto counts = ext->SampleCounts(list, shots);
  std::vector<double> marginal(16, 0.0);
  for (uint64_t i = 0; i < 16; ++i) {
    uint64_t key = 0;
    // Bit b of the key is the qubit list[b] of basis index i. For i = 5 (qubits 0 and 2 set) the
    // bits are 1, 1, 0, 0, 1, which gives key 19. Every qubit appears in the list, so distinct i
    // give distinct keys.
    for (size_t b = 0; b < list.size(); ++b) key |= ((i >> list[b]) & 1) << b;
    const double p = std::norm(psi(static_cast<Eigen::Index>(i)));
    const auto it = counts.find(key);
    const double got = it == counts.end() ? 0.0 : double(it->second);
    // The tolerance is five binomial standard deviations plus one. For an index with p = 0, that
    // leaves room for at most one count.
    EXPECT_NEAR(got, shots * p, 5 * std::sqrt(shots * p * (1 - p)) + 1) << "index " << i;
  }
  size_t total = 0;
  for (const auto& [k, c] : counts) total += c;
  // The counts over all keys must add up to the number of shots.
  EXPECT_EQ(total, shots);
  // Sampling leaves the state as it was.
  EXPECT_NEAR(ext->ExpectationValue("ZZZZ"), ref::PauliExpectation(psi, "ZZZZ", n), 1e-9);
}

TEST(ZendraExtendedStabilizerTest, NonCollapsingDrawsAreIndependentAndSeeded) {
  // Repeated samplings of one unchanged state must not replay one stream,
  // and a seeded adapter must repeat the whole sequence.
  auto draws = [](const char* seed) {
    // Thirty H gates give a uniform distribution over 2^30 outcomes, and the T gates change phases
    // only, so any two independent draws coincide with probability about 2^-30.
    auto ext = MakeAdapter(SimulationType::ExtendedStabilizer, 30, seed);
    for (size_t q = 0; q < 30; ++q) ext->ApplyH(q);
    for (size_t q = 0; q < 8; ++q) ext->ApplyT(q);  // 256 components
    std::vector<uint64_t> out;
    // Three non-collapsing draws on the unchanged state come first, then two single-shot samplings
    // of qubits 0 to 19, each keeping the key of its only entry.
    for (int k = 0; k < 3; ++k) out.push_back(ext->MeasureNoCollapse());
    const std::vector<Types::qubit_t> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    for (int k = 0; k < 2; ++k) out.push_back(ext->SampleCounts(all, 1).begin()->first);
    return out;
  };
  // Two adapters share seed 99 and a third uses seed 100. The seed-99 and seed-100 sequences
  // differ unless all five draws coincide.
  const auto a = draws("99"), b = draws("99"), c = draws("100");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_NE(a[0], a[1]);
  EXPECT_NE(a[1], a[2]);
  // Over 20 uniform qubits, two independent draws would match with probability about 2^-20.
  EXPECT_NE(a[3], a[4]);
}

// Every gate, measurement and reset call notifies the observer once.
TEST(ZendraExtendedStabilizerTest, MeasureResetAndObservers) {
  auto ext = MakeAdapter(SimulationType::ExtendedStabilizer, 3, "5");
  auto observer = std::make_shared<CountingObserver>();
  ext->RegisterObserver(observer);
  ext->ApplyX(2);
  EXPECT_EQ(ext->Measure({2, 0}), 1U);  // bit 0 is qubit 2
  ext->ApplyH(1);
  ext->ApplyT(1);
  // The reset returns qubits 1 and 2 to |0> whatever H, T and X left on them. Qubit 0 was never
  // changed, so ZZZ is 1 and measuring all three gives 0.
  ext->ApplyReset({1, 2});
  EXPECT_NEAR(ext->ExpectationValue("ZZZ"), 1.0, 1e-12);
  EXPECT_EQ(ext->Measure({0, 1, 2}), 0U);
  // There are six notifications, from X, Measure, H, T, ApplyReset and Measure. The last one lists
  // the measured qubits in the order given.
  EXPECT_EQ(observer->seen.size(), 6U);
  EXPECT_EQ(observer->seen.back(), (std::vector<Types::qubit_t>{0, 1, 2}));
  // An empty qubit list or zero shots return an empty map and send no notification, so the count
  // stays at six.
  EXPECT_TRUE(ext->SampleCounts({}, 10).empty());
  EXPECT_TRUE(ext->SampleCounts({0}, 0).empty());
  EXPECT_EQ(observer->seen.size(), 6U);
}

TEST(ZendraExtendedStabilizerTest, RefusalsAndLimits) {
  auto ext = MakeAdapter(SimulationType::ExtendedStabilizer, 2);
  // Catches any std::exception, which is wider than the runtime_error of the engine test, and
  // requires the exact text.
  auto expect_message = [](const std::function<void()>& f, const std::string& message) {
    try {
      f();
      ADD_FAILURE() << "no exception for " << message;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  };
  expect_message([&] { ext->Amplitude(0); },
                 "ZendraState::Amplitude: Amplitudes are not exposed by the extended stabilizer simulator.");
  expect_message([&] { ext->ApplyGenericOneQubitGate(0, ref::H()); },
                 "ZendraSimulator::ApplyGenericOneQubitGate: Unsupported simulation type.");
  expect_message([&] { ext->ApplyGenericTwoQubitGate(0, 1, ref::SwapMatrix()); },
                 "ZendraSimulator::ApplyGenericTwoQubitGate: Unsupported simulation type.");
  // A rotation on a qubit outside the register fails the same way for every
  // angle, the zero angle and the quarter turns included.
  for (double angle : {0.0, ref::kPi / 2, 0.3}) {
    // The register has two qubits, so indices 2 and 5 are outside it.
    expect_message([&] { ext->ApplyRz(2, angle); }, "Qubit index is outside the register");
    expect_message([&] { ext->ApplyRx(5, angle); }, "Qubit index is outside the register");
    expect_message([&] { ext->ApplyP(2, angle); }, "Qubit index is outside the register");
  }
  expect_message([&] { ext->ApplyT(2); }, "Qubit index is outside the register");
  expect_message([&] { ext->ApplySDG(9); }, "Qubit index is outside the register");
  // A control equal to its target is refused by the simulator with its own message.
  expect_message([&] { ext->ApplyCSx(0, 0); }, "ZendraSimulator::ApplyCSx: the qubits of a gate must be distinct.");
  // An index beyond 2^2 - 1 gives probability 0 rather than throwing.
  EXPECT_EQ(ext->Probability(4), 0.0);
  EXPECT_EQ(ext->ExpectationValue("IIZ"), 1.0);  // beyond the register: |0>
  // A qubit beyond the register counts as |0>, whose X expectation is 0.
  EXPECT_EQ(ext->ExpectationValue("IIX"), 0.0);
  // The state is still |00>.
  EXPECT_EQ(ext->Probability(0), 1.0);

  // With 64 qubits, enumerating basis states is refused, but gates and non-collapsing measurement
  // still work.
  auto wide = MakeAdapter(SimulationType::ExtendedStabilizer, 64);
  expect_message([&] { wide->Probability(0); }, "ZendraState: Too many qubits for enumerating basis states.");
  expect_message([&] { wide->AllProbabilities(); }, "ZendraState: Too many qubits for enumerating basis states.");
  wide->ApplyX(63);
  EXPECT_EQ(wide->MeasureNoCollapseMany().back(), true);
}

TEST(ZendraExtendedStabilizerTest, SaveRestoreCloneAndSeedRule) {
  auto ext = MakeAdapter(SimulationType::ExtendedStabilizer, 3, "7");
  ext->ApplyH(0);
  ext->ApplyT(0);
  ext->SaveState();
  ext->ApplyX(1);
  // Restoring drops the X on qubit 1, so IZI is back to 1.
  ext->RestoreState();
  EXPECT_NEAR(ext->ExpectationValue("IZI"), 1.0, 1e-12);
  auto copy = ext->Clone();
  // The clone starts equal, and the X applied to it afterwards must leave the original's IIZ at 1.
  EXPECT_NEAR(copy->ExpectationValue("XII"), ext->ExpectationValue("XII"), 1e-15);
  copy->ApplyX(2);
  EXPECT_NEAR(ext->ExpectationValue("IIZ"), 1.0, 1e-12);
  // Reset returns the register to |000>, so index 0 has probability exactly 1.
  ext->Reset();
  EXPECT_EQ(ext->Probability(0), 1.0);
  // Seeds that differ only above the low 32 bits give the same draws: the
  // engine takes the low 32 bits.
  auto run = [](const char* seed) {
    auto e = MakeAdapter(SimulationType::ExtendedStabilizer, 20, seed);
    for (size_t q = 0; q < 20; ++q) e->ApplyH(q);
    return e->Measure({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
  };
  EXPECT_EQ(run("5"), run("4294967301"));  // 5 + 2^32
  // Seeds with different low bits give different outcomes; 20 uniform qubits coincide with
  // probability about 2^-20.
  EXPECT_NE(run("5"), run("6"));
}

TEST(ZendraExtendedStabilizerTest, OperationsTheTypeStillRefuses) {
  // With its engine in place, the type keeps the refusals of the slots
  // that do not take these operations, with the same texts.
  const char* mixed = "Mixed-state diagnostics require density_matrix or matrix_product_operator";
  // Uses the same 0.1 bit flip as the engine test, so the refusal comes from the type and not from
  // the channel.
  Eigen::MatrixXcd k0 = Eigen::MatrixXcd::Identity(2, 2) * std::sqrt(0.9);
  Eigen::MatrixXcd k1(2, 2);
  k1 << 0, std::sqrt(0.1), std::sqrt(0.1), 0;
  const Circuits::QuantumChannel flip({k0, k1});
  struct Row {
    const char* what;
    std::function<void(ZendraSimulator&)> call;
    std::string message;
  };
  // ProjectOnZero fails through the Amplitude refusal, and TrimMPO answers with the MPO "not
  // initialized" text, not a type refusal.
  const std::vector<Row> rows = {
      {"InitializeState", [](ZendraSimulator& s) { s.InitializeState(2, Simulators::IState::ComplexVector(4, 0.5)); },
       "ZendraState::InitializeState: Invalid simulation type for initializing the state."},
      {"InitializeToMixtureOfBasisStates",
       [](ZendraSimulator& s) {
         s.InitializeToMixtureOfBasisStates(2, std::vector<std::pair<uint64_t, double>>{{0, 0.5}, {3, 0.5}});
       },
       "ZendraState::InitializeToMixtureOfBasisStates: Invalid simulation type for initializing to a mixture of "
       "basis states."},
      {"ProjectOnZero", [](ZendraSimulator& s) { s.ProjectOnZero(); },
       "ZendraState::Amplitude: Amplitudes are not exposed by the extended stabilizer simulator."},
      {"ApplyQuantumChannel", [&](ZendraSimulator& s) { s.ApplyQuantumChannel({0}, flip); },
       "Zendra quantum channels require density_matrix or matrix_product_operator simulation"},
      {"DensityMatrixTrace", [](ZendraSimulator& s) { s.DensityMatrixTrace(); }, mixed},
      {"DensityMatrixPurity", [](ZendraSimulator& s) { s.DensityMatrixPurity(); }, mixed},
      {"PartialTrace", [](ZendraSimulator& s) { s.PartialTrace({0}); },
       "Partial trace requires density_matrix or matrix_product_operator"},
      {"RestoreDensityMatrixTrace", [](ZendraSimulator& s) { s.RestoreDensityMatrixTrace(); },
       "Trace restoration is only available for Zendra MPO"},
      {"TrimMPO", [](ZendraSimulator& s) { s.TrimMPO(); }, "Zendra MPO is not initialized"},
  };
  // Each row gets a fresh three-qubit adapter, so no row's call can change what the next row sees.
  for (const Row& row : rows) {
    auto ext = MakeAdapter(SimulationType::ExtendedStabilizer, 3);
    try {
      row.call(*ext);
      ADD_FAILURE() << row.what << ": no exception";
    } catch (const std::exception& e) {
      // The row's name is streamed with the failure so it shows which operation's text differed.
      EXPECT_EQ(std::string(e.what()), row.message) << row.what;
    }
  }
}

}  // namespace
