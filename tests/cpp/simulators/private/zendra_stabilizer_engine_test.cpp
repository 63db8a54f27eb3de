// The Zendra adapter on the Stabilizer simulation type, checked against the
// dense reference and against the adapter's own state-vector engine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "circuits/gate_sequence.h"
#include "simulators/private/zendra_simulator.h"
#include "test_support/dense_reference.h"
#include "test_support/zendra_adapter.h"

namespace {

using Simulators::SimulationType;
using Simulators::Private::ZendraSimulator;
namespace ref = TestSupport;

using ref::CountingObserver;
using ref::MakeAdapter;

// The kinds the gate table calls Clifford with every angle at pi/2: the fixed
// Clifford kinds and the phase pi/2.
std::vector<Circuits::QuantumGateType> CliffordKinds() {
  std::vector<Circuits::QuantumGateType> kinds;
  for (const auto& row : Circuits::kGateTable)
    if (Circuits::IsCliffordGate(row.type, std::vector<double>(row.num_params, ref::kPi / 2)))
      kinds.push_back(row.type);
  return kinds;
}

// Random Clifford calls over those kinds, each at least once.
std::vector<ref::GateCall> RandomCliffordCircuit(size_t n, size_t count, std::mt19937_64& rng) {
  const std::vector<Circuits::QuantumGateType> kinds = CliffordKinds();
  std::uniform_int_distribution<size_t> pick(0, std::size(kinds) - 1);
  std::vector<ref::GateCall> calls;
  for (size_t c = 0; c < count; ++c) {
    ref::GateCall g;
    g.type = kinds[c < std::size(kinds) ? c : pick(rng)];
    std::vector<size_t> pool(n);
    for (size_t i = 0; i < n; ++i) pool[i] = i;
    std::shuffle(pool.begin(), pool.end(), rng);
    // Each call's qubits are the first Arity entries of a fresh shuffle of 0..n-1, so a
    // multi-qubit gate never repeats a qubit; n must be at least the largest arity.
    g.qubits.assign(pool.begin(), pool.begin() + static_cast<long>(ref::Arity(g)));
    // Every call carries pi/2 in all four parameter slots; kinds with fewer parameters ignore the
    // rest, as Record copies only the gate's own count.
    g.params = {ref::kPi / 2, 0, 0, 0};
    calls.push_back(std::move(g));
  }
  // Shuffling afterwards scatters the once-each calls through the circuit instead of leaving them
  // at its start.
  std::shuffle(calls.begin(), calls.end(), rng);
  return calls;
}

class StabilizerCircuitTest : public ::testing::TestWithParam<uint64_t> {};

TEST_P(StabilizerCircuitTest, CliffordCircuitsAgreeWithTheDenseReference) {
  const uint64_t seed = GetParam();
  // The seed is printed so a failing run can be repeated.
  std::printf("clifford circuit seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  constexpr size_t n = 5;
  const auto circuit = RandomCliffordCircuit(n, 80, rng);
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : circuit) ref::Apply(psi, g, n);

  // The tableau and the state-vector engine get the same calls, so any disagreement points at one
  // engine, with the dense vector psi deciding which.
  auto tableau = MakeAdapter(SimulationType::Stabilizer, n);
  auto sv = MakeAdapter(SimulationType::Statevector, n);
  for (const auto& g : circuit) {
    ref::Replay(*tableau, g);
    ref::Replay(*sv, g);
  }

  const auto all = tableau->AllProbabilities();
  // The tableau must still report all 2^n basis probabilities; for n = 5 that is 32 entries.
  ASSERT_EQ(all.size(), size_t{1} << n);
  const auto dense = sv->AllProbabilities();
  for (uint64_t i = 0; i < all.size(); ++i) {
    const double expected = std::norm(psi(static_cast<Eigen::Index>(i)));
    EXPECT_NEAR(all[i], expected, 1e-12) << "index " << i;
    EXPECT_NEAR(tableau->Probability(i), expected, 1e-12);
    EXPECT_NEAR(dense[i], expected, 1e-12);
  }

  // Letters are drawn from upper and lower case alike, and the result is checked against both the
  // dense reference and the state-vector engine.
  const char letters[] = "IXYZixyz";
  std::uniform_int_distribution<int> letter(0, 7);
  for (int t = 0; t < 40; ++t) {
    std::string pauli;
    for (size_t q = 0; q < n; ++q) pauli += letters[letter(rng)];
    EXPECT_NEAR(tableau->ExpectationValue(pauli), ref::PauliExpectation(psi, pauli, n), 1e-10) << pauli;
    EXPECT_NEAR(tableau->ExpectationValue(pauli), sv->ExpectationValue(pauli), 1e-10) << pauli;
  }
  // An empty Pauli string has an exact expectation of 1.
  EXPECT_EQ(tableau->ExpectationValue(""), 1.0);
  EXPECT_EQ(tableau->ExpectationValue("IIIIIX"), 0.0);  // X beyond the register
}

INSTANTIATE_TEST_SUITE_P(Seeds, StabilizerCircuitTest, ::testing::Values(1u, 2u, 3u, 4u));

TEST(ZendraStabilizer, SamplingFollowsTheBornRuleAndLeavesTheStateAlone) {
  std::mt19937_64 rng(17);
  constexpr size_t n = 4;
  const auto circuit = RandomCliffordCircuit(n, 40, rng);
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : circuit) ref::Apply(psi, g, n);
  // The third argument is the seed string; the same string is reused below to show repeatability.
  auto sim = MakeAdapter(SimulationType::Stabilizer, n, "123");
  for (const auto& g : circuit) ref::Replay(*sim, g);
  // Snapshot taken before any sampling, compared exactly at the end to show sampling does not
  // collapse the tableau.
  const auto before = sim->AllProbabilities();

  // Outcome bit j is qubits[j], so bit 0 is qubit 3, bit 1 is qubit 0 and bit 2 is qubit 1.
  const std::vector<Types::qubit_t> qubits = {3, 0, 1};
  std::vector<double> expected(8, 0.0);
  for (Eigen::Index i = 0; i < psi.size(); ++i)
    expected[((i >> 3) & 1) | (((i >> 0) & 1) << 1) | (((i >> 1) & 1) << 2)] += std::norm(psi(i));

  auto observer = std::make_shared<CountingObserver>();
  // The observer is registered after the circuit, so it records only what sampling notifies.
  sim->RegisterObserver(observer);
  constexpr size_t shots = 6000;
  const auto counts = sim->SampleCounts(qubits, shots);
  EXPECT_EQ(observer->seen.size(), shots + 1);  // one per shot, one at the end
  const auto many = sim->SampleCountsMany(qubits, shots);
  std::vector<size_t> packed(8, 0), unpacked(8, 0);
  // at() throws if an outcome is 8 or more, which would mean more bits than listed qubits.
  for (const auto& [outcome, count] : counts) packed.at(outcome) += count;
  for (const auto& [bits, count] : many) unpacked.at(bits[0] | (bits[1] << 1) | (bits[2] << 2)) += count;
  for (size_t o = 0; o < 8; ++o) {
    // Five binomial standard deviations plus one shot: for p = 0.25 and 6000 shots that is 5 *
    // sqrt(1125) + 1, about 168.7. The extra shot keeps the bound above zero when p is 0 or 1.
    const double tolerance = 5.0 * std::sqrt(shots * expected[o] * (1 - expected[o])) + 1.0;
    EXPECT_NEAR(static_cast<double>(packed[o]), shots * expected[o], tolerance) << o;
    EXPECT_NEAR(static_cast<double>(unpacked[o]), shots * expected[o], tolerance) << o;
  }
  EXPECT_EQ(sim->AllProbabilities(), before);

  // The same seed gives the same samples and measurements.
  auto again = MakeAdapter(SimulationType::Stabilizer, n, "123");
  // The replica repeats the same calls in the same order as sim, SampleCounts then
  // SampleCountsMany, so both generators are at the same point when MeasureMany is compared.
  for (const auto& g : circuit) ref::Replay(*again, g);
  EXPECT_EQ(again->SampleCounts(qubits, shots), counts);
  EXPECT_EQ(again->SampleCountsMany(qubits, shots), many);
  EXPECT_EQ(again->MeasureMany({0, 1, 2, 3}), sim->MeasureMany({0, 1, 2, 3}));
}

// Many shots go through the reference-and-flips sampler, a few shots through
// per-shot measurement; both follow the dense distribution, also for a list
// that names a qubit twice (the second reading repeats the first).
TEST(ZendraStabilizer, SampledListsFollowTheDenseDistributionOnBothPaths) {
  for (uint64_t seed : {5u, 6u, 7u}) {
    std::printf("sampling seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    // Nine qubits and a ten-entry list with qubit 2 twice gives 1024 outcome keys; every key whose
    // bits 1 and 2 differ has probability zero.
    constexpr size_t n = 9;
    const auto circuit = RandomCliffordCircuit(n, 150, rng);
    ref::Vector psi = ref::ZeroState(n);
    for (const auto& g : circuit) ref::Apply(psi, g, n);
    auto sim = MakeAdapter(SimulationType::Stabilizer, n, "77");
    for (const auto& g : circuit) ref::Replay(*sim, g);
    const std::vector<Types::qubit_t> qubits = {8, 2, 2, 5, 0, 1, 3, 4, 6, 7};
    std::vector<double> expected(size_t{1} << qubits.size(), 0.0);
    for (Eigen::Index i = 0; i < psi.size(); ++i) {
      size_t key = 0;
      // Key bit j is the value of qubits[j] in basis index i, so the repeated qubit fills two key
      // bits with the same value.
      for (size_t j = 0; j < qubits.size(); ++j) key |= ((static_cast<size_t>(i) >> qubits[j]) & 1U) << j;
      expected[key] += std::norm(psi(i));
    }
    constexpr size_t shots = 40000;
    const auto counts = sim->SampleCounts(qubits, shots);
    size_t total = 0;
    for (const auto& [outcome, count] : counts) {
      total += count;
      // Any outcome with zero dense probability fails at once, which catches a second reading of
      // qubit 2 that differs from the first.
      ASSERT_GT(expected.at(outcome), 1e-12) << outcome;
    }
    EXPECT_EQ(total, shots);
    for (size_t o = 0; o < expected.size(); ++o) {
      const auto it = counts.find(o);
      const double seen = it == counts.end() ? 0.0 : static_cast<double>(it->second);
      const double tolerance = 5.0 * std::sqrt(shots * expected[o] * (1 - expected[o])) + 1.0;
      EXPECT_NEAR(seen, shots * expected[o], tolerance) << o;
    }
    // One and two shots take the per-shot measurement path; only support is checked, since so few
    // shots say nothing about frequencies.
    for (size_t few : {1u, 2u}) {
      const auto small = sim->SampleCountsMany(qubits, few);
      size_t got = 0;
      for (const auto& [bits, count] : small) {
        got += count;
        size_t key = 0;
        for (size_t j = 0; j < bits.size(); ++j) key |= static_cast<size_t>(bits[j]) << j;
        EXPECT_GT(expected.at(key), 1e-12);
      }
      EXPECT_EQ(got, few);
    }
  }
}

// The Bell pair on qubits 0 and 1 is saved, then X on qubit 2 changes the live state. Sampling in
// between must not replace the caller's saved copy, so restoring returns to the probabilities
// taken before the X.
TEST(ZendraStabilizer, SamplingKeepsTheCallersSavedState) {
  auto sim = MakeAdapter(SimulationType::Stabilizer, 3);
  sim->ApplyH(0);
  sim->ApplyCX(0, 1);
  const auto saved = sim->AllProbabilities();
  sim->SaveState();
  sim->ApplyX(2);
  sim->SampleCounts({0, 1, 2}, 50);
  sim->SampleCountsMany({2}, 50);
  sim->RestoreState();
  EXPECT_EQ(sim->AllProbabilities(), saved);
}

// Seed "9" fixes the measurement outcomes of this run.
TEST(ZendraStabilizer, MeasurementResetSaveRestoreAndClone) {
  auto sim = MakeAdapter(SimulationType::Stabilizer, 3, "9");
  sim->ApplyH(0);
  sim->ApplyCX(0, 1);
  sim->SaveState();
  for (int round = 0; round < 20; ++round) {
    // On the Bell pair both bits always agree, so the packed outcome is 0b00 or 0b11.
    const size_t outcome = sim->Measure({0, 1});
    EXPECT_TRUE(outcome == 0 || outcome == 3) << outcome;
    EXPECT_EQ(sim->Probability(outcome), 1.0);
    // Restoring twenty times shows the saved copy survives each restore and each collapse.
    sim->RestoreState();
    EXPECT_NEAR(sim->Probability(3), 0.5, 1e-12);
  }

  // The clone must report the Stabilizer type and the same distribution, and gates on it must
  // leave the original alone.
  auto copy = sim->Clone();
  EXPECT_EQ(copy->GetSimulationType(), SimulationType::Stabilizer);
  EXPECT_EQ(copy->AllProbabilities(), sim->AllProbabilities());
  copy->ApplyX(2);
  EXPECT_NEAR(sim->Probability(3), 0.5, 1e-12);
  // Index 7 is 0b111: the clone's Bell pair with qubit 2 flipped.
  EXPECT_NEAR(copy->Probability(7), 0.5, 1e-12);

  sim->ApplyX(2);
  // After resetting qubits 2 and 0 only qubit 1 can be 1, so only 0b000 and 0b010 keep weight,
  // summing exactly to 1.
  sim->ApplyReset({2, 0});
  EXPECT_EQ(sim->Probability(0b000) + sim->Probability(0b010), 1.0);
  sim->Reset();
  EXPECT_EQ(sim->Probability(0), 1.0);

  sim->SetMultithreading(false);
  // A clone carries over the multithreading setting.
  EXPECT_FALSE(sim->Clone()->GetMultithreading());
}

TEST(ZendraStabilizer, PhaseAndRefusals) {
  auto a = MakeAdapter(SimulationType::Stabilizer, 1);
  auto b = MakeAdapter(SimulationType::Stabilizer, 1);
  a->ApplyH(0);
  b->ApplyH(0);
  // This phase angle must act exactly as S, so the two adapters' Y expectations match exactly.
  a->ApplyP(0, 1.5707963267948966);
  b->ApplyS(0);
  EXPECT_EQ(a->ExpectationValue("Y"), b->ExpectationValue("Y"));
  EXPECT_EQ(a->ExpectationValue("Y"), 1.0);

  // Refused gates must leave the upcoming gate index, here 2, and the state untouched.
  a->SetUpcomingGateIndex(2);
  EXPECT_THROW(a->ApplyT(0), std::runtime_error);
  EXPECT_THROW(a->ApplyP(0, 3.141592653589793 / 4), std::runtime_error);
  EXPECT_THROW(a->ApplyRx(0, 0.1), std::runtime_error);
  EXPECT_EQ(a->GetUpcomingGateIndex(), 2u);
  EXPECT_EQ(a->ExpectationValue("Y"), 1.0);  // nothing was applied

  try {
    a->MeasureNoCollapse();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "ZendraState::MeasureNoCollapse: Invalid simulation type for measuring all the qubits without collapsing "
              "the state.");
  }
  EXPECT_THROW(a->MeasureNoCollapseMany(), std::runtime_error);
  EXPECT_THROW(a->Probabilities({0}), std::runtime_error);
  EXPECT_THROW(a->Amplitude(0), std::runtime_error);
  EXPECT_THROW(a->ApplyGenericOneQubitGate(0, ref::H()), std::runtime_error);
  EXPECT_THROW(a->InitializeState(1, std::vector<std::complex<double>>{1.0, 0.0}), std::runtime_error);
  // CX with the same qubit twice raises invalid_argument, and qubit 1 on a one-qubit register
  // raises out_of_range.
  EXPECT_THROW(a->ApplyCX(0, 0), std::invalid_argument);
  EXPECT_THROW(a->Measure({1}), std::out_of_range);
}

// Every non-Clifford operation is refused with its own message, before the
// tableau changes and without a notification.
TEST(ZendraStabilizer, NonCliffordGatesAreRefusedWithTheirMessages) {
  using Call = std::function<void(ZendraSimulator&)>;
  // Every message is the prefix followed by the case's own text.
  const std::string pre = "ZendraSimulator::";
  const std::pair<Call, std::string> cases[] = {
      {[](ZendraSimulator& s) { s.ApplyT(0); },
       "ApplyT: The stabilizer simulator does not support non-clifford gates."},
      {[](ZendraSimulator& s) { s.ApplyTDG(0); },
       "ApplyTDG: The stabilizer simulator does not support non-clifford gates."},
      {[](ZendraSimulator& s) { s.ApplyRx(0, 0.5); },
       "ApplyRx: The stabilizer simulator does not support the Rx gate."},
      {[](ZendraSimulator& s) { s.ApplyRy(0, 0.5); },
       "ApplyRy: The stabilizer simulator does not support the Ry gate."},
      {[](ZendraSimulator& s) { s.ApplyRz(0, 0.5); },
       "ApplyRz: The stabilizer simulator does not support the Rz gate."},
      {[](ZendraSimulator& s) { s.ApplyU(0, 0.1, 0.2, 0.3, 0.4); },
       "ApplyU: The stabilizer simulator does not support the U gate."},
      {[](ZendraSimulator& s) { s.ApplyCP(0, 1, 0.5); },
       "ApplyCP: The stabilizer simulator does not support the CP gate."},
      {[](ZendraSimulator& s) { s.ApplyCRx(0, 1, 0.5); },
       "ApplyCRx: The stabilizer simulator does not support the CRx gate."},
      {[](ZendraSimulator& s) { s.ApplyCRy(0, 1, 0.5); },
       "ApplyCRy: The stabilizer simulator does not support the CRy gate."},
      {[](ZendraSimulator& s) { s.ApplyCRz(0, 1, 0.5); },
       "ApplyCRz: The stabilizer simulator does not support the CRz gate."},
      {[](ZendraSimulator& s) { s.ApplyCH(0, 1); }, "ApplyCH: The stabilizer simulator does not support the CH gate."},
      {[](ZendraSimulator& s) { s.ApplyCSx(0, 1); },
       "ApplyCSx: The stabilizer simulator does not support the CSx gate."},
      {[](ZendraSimulator& s) { s.ApplyCSxDAG(0, 1); },
       "ApplyCSxDAG: The stabilizer simulator does not support the CSxDag gate."},
      {[](ZendraSimulator& s) { s.ApplyCU(0, 1, 0.1, 0.2, 0.3, 0.4); },
       "ApplyCU: The stabilizer simulator does not support the CU gate."},
      {[](ZendraSimulator& s) { s.ApplyCCX(0, 1, 2); },
       "ApplyCCX: The stabilizer simulator does not support the CCX gate."},
      {[](ZendraSimulator& s) { s.ApplyCSwap(0, 1, 2); },
       "ApplyCSwap: The stabilizer simulator does not support the CSwap gate."},
  };
  // Each case gets a fresh Bell pair on qubits 0 and 1, with the observer registered only after
  // that setup, so any notification would come from the refused call.
  for (const auto& [call, message] : cases) {
    auto sim = MakeAdapter(SimulationType::Stabilizer, 3);
    sim->ApplyH(0);
    sim->ApplyCX(0, 1);
    const auto before = sim->AllProbabilities();
    auto observer = std::make_shared<CountingObserver>();
    sim->RegisterObserver(observer);
    try {
      call(*sim);
      ADD_FAILURE() << message;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), pre + message);
    }
    EXPECT_EQ(sim->AllProbabilities(), before) << message;
    // XXI is 1 only on the untouched Bell pair; this checks phases, which the probabilities alone
    // would miss.
    EXPECT_EQ(sim->ExpectationValue("XXI"), 1.0) << message;
    EXPECT_TRUE(observer->seen.empty()) << message;
  }
}

// Every whole multiple of pi/2 is a Clifford phase (identity, S, Z, Sdg);
// on |+> the phase lambda gives <X> = cos(lambda) and <Y> = sin(lambda).
TEST(ZendraStabilizer, PhaseAtMultiplesOfHalfPiIsClifford) {
  const double h = ref::kPi / 2;
  // Accepted angles include offsets up to 9e-11 from a multiple of pi/2, while refused ones below
  // sit 1e-9 away, so the Clifford tolerance lies between those two.
  const double accepted[] = {0.0,    h,      2 * h,     3 * h,  4 * h,         5 * h,         -h, -2 * h, -3 * h,
                             -4 * h, -7 * h, h + 1e-11, -1e-11, 2 * h - 9e-11, 40 * h + 5e-11};
  for (double lambda : accepted) {
    auto sim = MakeAdapter(SimulationType::Stabilizer, 2);
    auto observer = std::make_shared<CountingObserver>();
    sim->ApplyH(1);
    // H is applied before the observer is registered, so exactly one notification, naming qubit 1,
    // is expected from ApplyP.
    sim->RegisterObserver(observer);
    ASSERT_NO_THROW(sim->ApplyP(1, lambda)) << lambda;
    // Exact comparison with rounded cos and sin: for lambda = 3 pi/2, cos rounds to 0 and sin to
    // -1, so <X> = 0 and <Y> = -1, the Sdg case.
    EXPECT_EQ(sim->ExpectationValue("IX"), std::round(std::cos(lambda))) << lambda;
    EXPECT_EQ(sim->ExpectationValue("IY"), std::round(std::sin(lambda))) << lambda;
    EXPECT_EQ(sim->ExpectationValue("ZI"), 1.0) << lambda;
    ASSERT_EQ(observer->seen.size(), 1u);
    EXPECT_EQ(observer->seen[0], (std::vector<Types::qubit_t>{1}));
  }
  // NaN and both infinities take the non-finite path; the rest are finite angles off a quarter
  // turn.
  const double refused[] = {h + 1e-9, -h - 1e-9, 0.3, ref::kPi / 4, 1e-9, std::nan(""), INFINITY, -INFINITY};
  for (double lambda : refused) {
    auto sim = MakeAdapter(SimulationType::Stabilizer, 1);
    sim->ApplyH(0);
    try {
      sim->ApplyP(0, lambda);
      ADD_FAILURE() << lambda;
    } catch (const std::runtime_error& e) {
      // The exception type depends on finiteness: runtime_error only for finite angles,
      // invalid_argument only for non-finite ones.
      EXPECT_TRUE(std::isfinite(lambda)) << lambda;
      EXPECT_EQ(std::string(e.what()), "ZendraSimulator::ApplyP: Invalid phase shift angle for a Clifford gate.");
    } catch (const std::invalid_argument& e) {
      // Non-finite angles are refused alike on every engine, before the
      // engine sees them.
      EXPECT_FALSE(std::isfinite(lambda)) << lambda;
      EXPECT_EQ(std::string(e.what()), "Gate operator contains a non-finite value");
    }
    EXPECT_EQ(sim->ExpectationValue("X"), 1.0) << lambda;  // unchanged
  }
  auto sim = MakeAdapter(SimulationType::Stabilizer, 1);
  // Qubit 1 is outside a one-qubit register, so even the accepted angles 0 and pi are refused with
  // out_of_range.
  EXPECT_THROW(sim->ApplyP(1, 0.0), std::out_of_range);
  EXPECT_THROW(sim->ApplyP(1, ref::kPi), std::out_of_range);
}

TEST(ZendraStabilizer, BasisStateLoadedThroughXGates) {
  ZendraSimulator sim;
  // A bare simulator chooses the stabilizer engine by configuration string instead of through
  // MakeAdapter.
  sim.Configure("method", "stabilizer");
  auto observer = std::make_shared<CountingObserver>();
  sim.RegisterObserver(observer);
  // 5 is 0b101, so the basis state is loaded as X on qubit 0 and then qubit 2, one notification
  // each, in ascending order.
  sim.InitializeToBasisState(3, uint64_t{5});
  EXPECT_EQ(sim.Probability(5), 1.0);
  ASSERT_EQ(observer->seen.size(), 2u);
  EXPECT_EQ(observer->seen[0], (std::vector<Types::qubit_t>{0}));
  EXPECT_EQ(observer->seen[1], (std::vector<Types::qubit_t>{2}));
  EXPECT_EQ(sim.AllocateQubits(2), 0u);  // the engine exists: the register is fixed
}

}  // namespace

// ---------------------------------------------------------------- gate sequences

namespace sequences {

using Circuits::GateRecord;
using Circuits::QuantumGateType;

// Copies only as many qubits and parameters as the gate table gives for the kind; the call must
// hold at least that many qubits.
GateRecord Record(const ref::GateCall& g) {
  GateRecord r;
  r.type = g.type;
  const auto& info = Circuits::GetGateInfo(r.type);
  r.num_qubits = static_cast<uint8_t>(info.num_qubits);
  r.num_params = static_cast<uint8_t>(info.num_params);
  for (size_t k = 0; k < info.num_qubits; ++k) r.qubits[k] = g.qubits[k];
  for (size_t k = 0; k < info.num_params; ++k) r.params[k] = g.params[k];
  return r;
}

// The integer is cast straight to QuantumGateType, so these kind numbers follow the enum's order.
ref::GateCall Call(int kind, std::vector<size_t> qubits, double angle = 0.0) {
  ref::GateCall g;
  g.type = static_cast<QuantumGateType>(kind);
  g.qubits = std::move(qubits);
  g.params = {angle, 0, 0, 0};
  return g;
}

// The state seen through every query the tableau answers.
void ExpectSameState(ZendraSimulator& a, ZendraSimulator& b, size_t n, std::mt19937_64& rng) {
  // Both simulators must agree exactly, with no tolerance, on probabilities and on sixty random
  // Pauli expectations.
  EXPECT_EQ(a.AllProbabilities(), b.AllProbabilities());
  for (int t = 0; t < 60; ++t) {
    std::string pauli;
    // Drawing from the shared generator moves it on, so later draws by the caller depend on this
    // call.
    for (size_t q = 0; q < n; ++q) pauli += "IXYZ"[rng() % 4];
    ASSERT_EQ(a.ExpectationValue(pauli), b.ExpectationValue(pauli)) << pauli;
  }
}

TEST(ZendraStabilizerSequences, ASequenceActsAsItsGateCallsOneByOne) {
  const uint64_t seed = 902;
  std::printf("sequence seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  constexpr size_t n = 6;
  auto calls = RandomCliffordCircuit(n, 150, rng);
  // Phases at every quarter turn, the identity among them, and beyond 2 pi.
  for (double k : {0.0, 1.0, 2.0, 3.0, -1.0, 4.0, 7.0}) calls.push_back(Call(0, {rng() % n}, k * ref::kPi / 2));
  // Shuffling again scatters the appended phases among the random Clifford calls.
  std::shuffle(calls.begin(), calls.end(), rng);
  std::vector<GateRecord> records;
  for (const auto& g : calls) records.push_back(Record(g));

  auto batched = MakeAdapter(SimulationType::Stabilizer, n);
  auto single = MakeAdapter(SimulationType::Stabilizer, n);
  // Only an engine with its own sequence pass answers true here; the one-by-one adapter is the
  // control.
  ASSERT_TRUE(batched->TakesGateSequences());
  batched->ApplyGateSequence(records.data(), records.size());
  for (const auto& g : calls) ref::Replay(*single, g);
  ExpectSameState(*batched, *single, n, rng);

  // The dense reference agrees too.
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : calls) ref::Apply(psi, g, n);
  const auto all = batched->AllProbabilities();
  for (uint64_t i = 0; i < all.size(); ++i) EXPECT_NEAR(all[i], std::norm(psi(static_cast<Eigen::Index>(i))), 1e-12);
}

// A record that the one-gate path refuses raises that path's very error, with
// the gates before it applied and none after it, as gate calls one by one do.
TEST(ZendraStabilizerSequences, RefusedRecordsRaiseTheOneGateErrorsInPlace) {
  // Each case pairs a label, shown through SCOPED_TRACE, with the one bad call placed between two
  // valid stretches.
  struct Case {
    const char* name;
    ref::GateCall bad;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"T", Call(7, {1})},
      {"Rx", Call(12, {2}, 0.3)},
      {"CCX", Call(29, {0, 1, 2})},
      {"phase off a quarter turn", Call(0, {3}, 0.3)},
      {"phase not finite", Call(0, {3}, nan)},
      {"repeated qubits", Call(17, {2, 2})},
      {"repeated swap qubits", Call(16, {4, 4})},
      {"qubit outside", Call(4, {6})},
      {"control outside", Call(19, {9, 1})},
  };
  std::mt19937_64 rng(31);
  constexpr size_t n = 6;
  // The same before and after stretches are used for every case, so only the bad record differs.
  const auto before = RandomCliffordCircuit(n, 30, rng);
  const auto after = RandomCliffordCircuit(n, 30, rng);
  // Fresh adapters per case, so a state left over from an earlier refusal cannot leak in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<GateRecord> records;
    for (const auto& g : before) records.push_back(Record(g));
    records.push_back(Record(c.bad));
    for (const auto& g : after) records.push_back(Record(g));

    auto batched = MakeAdapter(SimulationType::Stabilizer, n);
    auto single = MakeAdapter(SimulationType::Stabilizer, n);
    std::string expected, got;
    for (const auto& g : before) ref::Replay(*single, g);
    try {
      ref::Replay(*single, c.bad);
    } catch (const std::exception& e) {
      // The dynamic type name and the message are joined, so the batch must raise the same
      // exception type with the same text.
      expected = std::string(typeid(e).name()) + ": " + e.what();
    }
    // The one-gate path must refuse the bad call; otherwise the comparison below would pass
    // vacuously.
    ASSERT_FALSE(expected.empty());
    try {
      batched->ApplyGateSequence(records.data(), records.size());
    } catch (const std::exception& e) {
      got = std::string(typeid(e).name()) + ": " + e.what();
    }
    EXPECT_EQ(got, expected);
    // The batch matches the single path only if it applied every gate of the before stretch and
    // none of the after stretch.
    ExpectSameState(*batched, *single, n, rng);
  }
}

// Both paths must report the same qubit lists in the same order, one notification per record.
TEST(ZendraStabilizerSequences, ObserversHearOfEveryGate) {
  std::mt19937_64 rng(44);
  constexpr size_t n = 5;
  const auto calls = RandomCliffordCircuit(n, 40, rng);
  std::vector<GateRecord> records;
  for (const auto& g : calls) records.push_back(Record(g));
  auto batched = MakeAdapter(SimulationType::Stabilizer, n);
  auto single = MakeAdapter(SimulationType::Stabilizer, n);
  auto heard_batched = std::make_shared<CountingObserver>();
  auto heard_single = std::make_shared<CountingObserver>();
  batched->RegisterObserver(heard_batched);
  single->RegisterObserver(heard_single);
  EXPECT_FALSE(batched->TakesGateSequences());
  batched->ApplyGateSequence(records.data(), records.size());
  for (const auto& g : calls) ref::Replay(*single, g);
  // One notification per record, forty in all.
  EXPECT_EQ(heard_batched->seen.size(), calls.size());
  EXPECT_EQ(heard_batched->seen, heard_single->seen);
  ExpectSameState(*batched, *single, n, rng);
  // Engines without a sequence pass take the gates one by one.
  EXPECT_FALSE(MakeAdapter(SimulationType::Statevector, n)->TakesGateSequences());
}

}  // namespace sequences
