/*
 * Checks the private Zendra simulator against a dense Eigen reference, working mostly through the
 * test adapter. Random circuits are applied to a reference vector and also replayed into adapters.
 * The tests then compare probabilities, amplitudes, Pauli expectations, reduced density matrices
 * and sampling statistics. Further tests pin down behaviour that is not numeric: clone and seed
 * derivation, configuration storage, engines left behind by a method change, allocation order,
 * observer notification and refusal messages. Every test builds its own simulators, so tests share
 * no state. Sampling tests rely on string seeds for reproducibility and on binomial tolerances for
 * the statistics.
 */
#include "simulators/private/zendra_simulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

#include "circuits/quantum_channel.h"
#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "test_support/zendra_adapter.h"

namespace {

using Simulators::SimulationType;
using Simulators::SimulatorType;
using Simulators::Private::ZendraSimulator;
namespace ref = TestSupport;

// Exact text that every mixed-state diagnostic is expected to throw when the current type has no
// density matrix. Several tests reuse it.
constexpr const char* kMixedStateMessage = "Mixed-state diagnostics require density_matrix or matrix_product_operator";

// The two types that have dense engines. Tests loop over this pair so that both engines must show
// the same observable behaviour.
constexpr SimulationType kDenseTypes[] = {SimulationType::Statevector, SimulationType::DensityMatrix};

using TestSupport::CountingObserver;
using TestSupport::ExpectThrowWithMessage;
using TestSupport::MakeAdapter;

// Reduced density matrix of |psi><psi| on `keep` (keep[0] = low bit).
ref::Matrix ReferencePartialTrace(const ref::Vector& psi, const std::vector<size_t>& keep, size_t n) {
  // Full 2^n by 2^n projector. For the four-qubit tests that is 16 by 16, which is small enough to
  // trace naively.
  const ref::Matrix rho = psi * psi.adjoint();
  // The output dimension depends only on how many qubits are kept. For example, keep = {2, 0}
  // gives a 4 by 4 matrix whatever n is.
  ref::Matrix out = ref::Matrix::Zero(Eigen::Index{1} << keep.size(), Eigen::Index{1} << keep.size());
  // Bit mask of the kept qubits. For example, {2, 0} gives 0b101.
  uint64_t keep_mask = 0;
  for (size_t q : keep) keep_mask |= uint64_t{1} << q;
  // Visits all (i, j) pairs in rho. Only some of them contribute to the reduced matrix.
  for (Eigen::Index i = 0; i < rho.rows(); ++i)
    for (Eigen::Index j = 0; j < rho.cols(); ++j) {
      // An entry contributes only when i and j agree on every traced-out bit, which is the delta
      // over the discarded qubits in a partial trace.
      if ((static_cast<uint64_t>(i) & ~keep_mask) != (static_cast<uint64_t>(j) & ~keep_mask)) continue;
      // b and c are the compact row and column indices of the reduced matrix.
      Eigen::Index b = 0, c = 0;
      // Gathers the kept bits so that keep[l] lands at bit l. With keep = {2, 0}, i = 0b101 maps
      // to b = 3 and i = 0b100 maps to b = 1.
      for (size_t l = 0; l < keep.size(); ++l) {
        b |= ((i >> keep[l]) & 1) << l;
        c |= ((j >> keep[l]) & 1) << l;
      }
      // Entries that differ only on traced-out bits fold into the same (b, c) cell and are summed.
      out(b, c) += rho(i, j);
    }
  return out;
}

// ------------------------------------------- random circuits vs reference

class RandomCircuitTest : public ::testing::TestWithParam<uint64_t> {};

// Both dense types must agree with the dense reference on every query after the same random
// circuit.
TEST_P(RandomCircuitTest, StatevectorAndDensityMatrixAgreeWithDenseReference) {
  const uint64_t seed = GetParam();
  // Prints the seed so that a failing instance can be rerun by hand.
  std::printf("random circuit seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  constexpr size_t n = 4;
  // The same 96-gate list drives the reference and both simulators, so any disagreement lies in
  // the simulator.
  const auto circuit = ref::RandomCircuit(n, 96, rng);

  ref::Vector psi = ref::ZeroState(n);
  // Reference evolution, applying each gate directly to the dense vector.
  for (const auto& g : circuit) ref::Apply(psi, g, n);

  auto sv = MakeAdapter(SimulationType::Statevector, n);
  auto dm = MakeAdapter(SimulationType::DensityMatrix, n);
  // Each gate is replayed into both adapters in the same order as the reference.
  for (const auto& g : circuit) {
    ref::Replay(*sv, g);
    ref::Replay(*dm, g);
  }

  const auto sv_probabilities = sv->AllProbabilities();
  const auto dm_probabilities = dm->AllProbabilities();
  // The full distribution must have 2^n = 16 entries, one per basis index.
  ASSERT_EQ(sv_probabilities.size(), size_t{1} << n);
  ASSERT_EQ(dm_probabilities.size(), size_t{1} << n);
  std::vector<uint64_t> indices;
  for (uint64_t i = 0; i < (uint64_t{1} << n); ++i) {
    // Born rule: the reference probability is the squared modulus of the amplitude.
    const double expected = std::norm(psi(static_cast<Eigen::Index>(i)));
    EXPECT_NEAR(sv_probabilities[i], expected, 1e-10) << "index " << i;
    EXPECT_NEAR(dm_probabilities[i], expected, 1e-10) << "index " << i;
    EXPECT_NEAR(sv->Probability(i), expected, 1e-10);
    EXPECT_NEAR(dm->Probability(i), expected, 1e-10);
    const auto amplitude = sv->Amplitude(i);
    EXPECT_NEAR(std::abs(amplitude - psi(static_cast<Eigen::Index>(i))), 0.0, 1e-10) << "index " << i;
    // On the state vector the raw and the processed amplitude are required to match exactly, not
    // just within tolerance.
    EXPECT_EQ(sv->AmplitudeRaw(i), amplitude);
    // Multiplying by the odd number 7 modulo 16 permutes every index. The list therefore covers
    // all outcomes but in a scrambled order, so Probabilities must follow the requested order. For
    // example, i = 3 gives 21 mod 16 = 5.
    indices.push_back((i * 7) % (uint64_t{1} << n));
  }
  // Index 16 has no basis state in a four-qubit register.
  indices.push_back(uint64_t{1} << n);  // outside the register: probability 0
  const auto sv_list = sv->Probabilities(indices);
  const auto dm_list = dm->Probabilities(indices);
  // k + 1 < size stops before the out-of-register index, which is checked on its own below.
  for (size_t k = 0; k + 1 < indices.size(); ++k) {
    EXPECT_NEAR(sv_list[k], std::norm(psi(static_cast<Eigen::Index>(indices[k]))), 1e-10);
    EXPECT_NEAR(dm_list[k], sv_list[k], 1e-10);
  }
  EXPECT_EQ(sv_list.back(), 0.0);
  EXPECT_EQ(dm_list.back(), 0.0);
  // ProjectOnZero is compared as a complex number, so it must return the |0...0> amplitude itself
  // rather than its probability.
  EXPECT_NEAR(std::abs(sv->ProjectOnZero() - psi(0)), 0.0, 1e-10);

  // Lowercase letters are drawn as well, and the simulators must give the same value as the
  // reference for them.
  const char letters[] = "IXYZixyz";
  std::uniform_int_distribution<int> letter(0, 7);
  for (int t = 0; t < 24; ++t) {
    std::string pauli;
    // One letter per qubit; the first letter applies to qubit 0.
    for (size_t q = 0; q < n; ++q) pauli += letters[letter(rng)];
    const double expected = ref::PauliExpectation(psi, pauli, n);
    EXPECT_NEAR(sv->ExpectationValue(pauli), expected, 1e-10) << pauli;
    EXPECT_NEAR(dm->ExpectationValue(pauli), expected, 1e-10) << pauli;
    // A shorter string acts as the identity on the remaining qubits.
    const std::string prefix = pauli.substr(0, 2);
    // Only the density matrix is checked for the two-letter prefix, against a reference also
    // evaluated on all n qubits.
    EXPECT_NEAR(dm->ExpectationValue(prefix), ref::PauliExpectation(psi, prefix, n), 1e-10) << prefix;
  }

  // Mixed-state diagnostics of the pure state.
  EXPECT_NEAR(std::abs(dm->DensityMatrixTrace() - 1.0), 0.0, 1e-10);
  // The circuit only applies gates, so the density matrix stays pure and its purity and trace of
  // the square are both 1.
  EXPECT_NEAR(dm->DensityMatrixPurity(), 1.0, 1e-10);
  EXPECT_NEAR(dm->DensityMatrixTraceOfSquare(), 1.0, 1e-10);
  EXPECT_LT(dm->DensityMatrixHermiticityResidual(), 1e-10);
  EXPECT_TRUE(dm->IsDensityMatrixHermitian(1e-9));
  // Copies the Eigen amplitudes into the std::vector form that the fidelity call takes.
  const std::vector<std::complex<double>> psi_list(psi.data(), psi.data() + psi.size());
  EXPECT_NEAR(dm->FidelityWithStatevector(psi_list), 1.0, 1e-10);
  // Order matters: qubit 2 becomes the low bit of the reduced matrix. The reference is called with
  // the same ordering.
  const std::vector<size_t> keep = {2, 0};
  const ref::Matrix reduced = dm->PartialTrace({2, 0});
  EXPECT_LT((reduced - ReferencePartialTrace(psi, keep, n)).norm(), 1e-10);
}

// Four fixed seeds give four independent random circuits.
INSTANTIATE_TEST_SUITE_P(Seeds, RandomCircuitTest, ::testing::Values(1u, 2u, 3u, 20261215u));

// ----------------------------------------------------------------- sampling

TEST(ZendraSampling, CountsFollowTheBornRuleInBothPackings) {
  std::mt19937_64 rng(77);
  constexpr size_t n = 3;
  const auto circuit = ref::RandomCircuit(n, 40, rng);
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : circuit) ref::Apply(psi, g, n);

  // Outcome bit 0 is qubit 2 and bit 1 is qubit 0, in the order listed.
  const std::vector<Types::qubit_t> qubits = {2, 0};
  std::vector<double> expected(4, 0.0);
  for (Eigen::Index i = 0; i < psi.size(); ++i) {
    // Packs the reference index the same way the simulator packs samples. For example, i = 0b001
    // (qubit 0 set) goes to outcome 2, and i = 0b100 goes to outcome 1.
    const size_t outcome = ((i >> 2) & 1) | (((i >> 0) & 1) << 1);
    expected[outcome] += std::norm(psi(i));
  }

  constexpr size_t shots = 20000;
  for (SimulationType type : kDenseTypes) {
    // The seed string makes the sample counts deterministic from run to run.
    auto sim = MakeAdapter(type, n, "4242");
    for (const auto& g : circuit) ref::Replay(*sim, g);
    const auto before = sim->AllProbabilities();

    // SampleCounts keys results by packed integer, SampleCountsMany by bit vector. Both are asked
    // for the same number of shots.
    const auto counts = sim->SampleCounts(qubits, shots);
    const auto many = sim->SampleCountsMany(qubits, shots);
    std::vector<size_t> packed(4, 0), unpacked(4, 0);
    size_t total = 0;
    // Every outcome key must fit the two-bit packing, and the counts must add up to the shot
    // total.
    for (const auto& [outcome, count] : counts) {
      ASSERT_LT(outcome, 4u);
      packed[outcome] += count;
      total += count;
    }
    EXPECT_EQ(total, shots);
    total = 0;
    for (const auto& [bits, count] : many) {
      ASSERT_EQ(bits.size(), 2u);
      // bits[0] belongs to the first listed qubit (2) and is therefore weighted 1, matching the
      // packed form.
      unpacked[(bits[0] ? 1 : 0) | (bits[1] ? 2 : 0)] += count;
      total += count;
    }
    EXPECT_EQ(total, shots);
    for (size_t o = 0; o < 4; ++o) {
      const double mean = shots * expected[o];
      // Five binomial standard deviations plus one count. The extra count lets zero-probability
      // outcomes pass with tolerance 1. With p = 0.5 and 20000 shots, sigma is about 70.7, giving
      // a tolerance of about 354.6.
      const double tolerance = 5.0 * std::sqrt(shots * expected[o] * (1 - expected[o])) + 1.0;
      EXPECT_NEAR(static_cast<double>(packed[o]), mean, tolerance) << "type " << static_cast<int>(type);
      EXPECT_NEAR(static_cast<double>(unpacked[o]), mean, tolerance) << "type " << static_cast<int>(type);
    }
    // Sampling leaves the state as it was.
    EXPECT_EQ(sim->AllProbabilities(), before);

    // One shot takes the no-collapse path and still counts one outcome.
    const auto single = sim->SampleCounts(qubits, 1);
    // A single shot must yield one outcome holding the whole count.
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single.begin()->second, 1u);

    // Many no-collapse draws over all qubits follow the full distribution.
    std::vector<size_t> full(8, 0);
    constexpr size_t draws = 8000;
    for (size_t d = 0; d < draws; ++d) {
      // A no-collapse draw over all three qubits returns the full basis index, so it must be below
      // 8.
      const uint64_t index = sim->MeasureNoCollapse();
      ASSERT_LT(index, 8u);
      ++full[index];
      // The bit-vector variant is only checked for length here; its draws are not tallied.
      const auto bits = sim->MeasureNoCollapseMany();
      ASSERT_EQ(bits.size(), n);
    }
    for (size_t i = 0; i < 8; ++i) {
      const double p = std::norm(psi(static_cast<Eigen::Index>(i)));
      // Same five-sigma-plus-one tolerance, scaled to 8000 draws.
      EXPECT_NEAR(static_cast<double>(full[i]), draws * p, 5.0 * std::sqrt(draws * p * (1 - p)) + 1.0);
    }
  }
}

// Zero shots or an empty qubit list must return an empty map without notifying. A real sample
// notifies once with the sampled qubits.
TEST(ZendraSampling, EmptyListOrZeroShotsReturnsNothingAndNotifiesNobody) {
  for (SimulationType type : kDenseTypes) {
    auto sim = MakeAdapter(type, 2);
    auto observer = std::make_shared<CountingObserver>();
    sim->RegisterObserver(observer);
    EXPECT_TRUE(sim->SampleCounts({0, 1}, 0).empty());
    EXPECT_TRUE(sim->SampleCounts({}, 10).empty());
    EXPECT_TRUE(sim->SampleCountsMany({0}, 0).empty());
    EXPECT_EQ(observer->calls, 0);
    sim->SampleCounts({1}, 5);
    EXPECT_EQ(observer->calls, 1);
    EXPECT_EQ(observer->last, (std::vector<Types::qubit_t>{1}));
  }
}

// Two fresh runs with the same seed must give identical counts and identical collapse outcomes.
TEST(ZendraSampling, SeededRunsAreReproducible) {
  std::mt19937_64 rng(5);
  const auto circuit = ref::RandomCircuit(3, 32, rng);
  for (SimulationType type : kDenseTypes) {
    // Each call builds a new adapter, so the seed alone determines the random stream.
    auto run = [&](const char* seed) {
      auto sim = MakeAdapter(type, 3, seed);
      for (const auto& g : circuit) ref::Replay(*sim, g);
      auto counts = sim->SampleCounts({0, 1, 2}, 500);
      std::vector<bool> measured;
      for (int i = 0; i < 8; ++i) {
        // Collapsing measurements consume the generator after sampling, so both kinds of
        // randomness are covered.
        const auto bits = sim->MeasureMany({0, 1, 2});
        measured.insert(measured.end(), bits.begin(), bits.end());
        // Cycles H over qubits 0, 1 and 2, so later measurements start from superpositions rather
        // than a fixed basis state.
        sim->ApplyH(static_cast<Types::qubit_t>(i % 3));
      }
      return std::make_pair(counts, measured);
    };
    EXPECT_EQ(run("99"), run("99"));
  }
}

TEST(ZendraSampling, SeedSetAfterInitializeReseedsEverything) {
  for (SimulationType type : kDenseTypes) {
    auto a = MakeAdapter(type, 2);
    auto b = MakeAdapter(type, 2);
    for (auto* sim : {a.get(), b.get()}) {
      sim->ApplyH(0);
      sim->ApplyH(1);
      // The seed is set after gates have been applied. It must still reseed both generators so
      // that a and b draw the same.
      sim->SetSeed(31337);
    }
    // The configured seed reads back as its decimal string.
    EXPECT_EQ(a->GetConfiguration("seed"), "31337");
    EXPECT_EQ(a->SampleCounts({0, 1}, 300), b->SampleCounts({0, 1}, 300));
    EXPECT_EQ(a->MeasureMany({0, 1}), b->MeasureMany({0, 1}));
  }
}

TEST(ZendraSampling, SaveAndRestoreAroundCollapse) {
  std::mt19937_64 rng(11);
  const auto circuit = ref::RandomCircuit(3, 32, rng);
  for (SimulationType type : kDenseTypes) {
    auto sim = MakeAdapter(type, 3, "8");
    for (const auto& g : circuit) ref::Replay(*sim, g);
    const auto before = sim->AllProbabilities();
    // Takes a snapshot that the later RestoreState calls return to.
    sim->SaveState();
    for (int round = 0; round < 2; ++round) {
      // Measuring all three qubits collapses to a basis state. The comparison below therefore
      // relies on the saved state having more than one nonzero probability.
      sim->Measure({0, 1, 2});
      EXPECT_NE(sim->AllProbabilities(), before);
      // Restoring twice in a loop shows the snapshot survives a restore and can be used again.
      sim->RestoreState();
      const auto after = sim->AllProbabilities();
      for (size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(after[i], before[i], 1e-14);
    }
    // Samples drawn between save and restore leave the saved state intact.
    sim->SampleCounts({0, 2}, 100);
    sim->RestoreState();
    EXPECT_EQ(sim->AllProbabilities().size(), before.size());
  }
}

// ------------------------------------------------------------------- clones

TEST(ZendraClone, CopyIsDeepAndIndependent) {
  std::mt19937_64 rng(21);
  const auto circuit = ref::RandomCircuit(3, 32, rng);
  for (SimulationType type : kDenseTypes) {
    auto sim = MakeAdapter(type, 3);
    // An arbitrary key is stored before cloning to show the whole configuration map is copied.
    sim->Configure("custom_key", "custom value");
    for (const auto& g : circuit) ref::Replay(*sim, g);
    auto observer = std::make_shared<CountingObserver>();
    sim->RegisterObserver(observer);
    sim->SetUpcomingGateIndex(4);

    auto copy = sim->Clone();
    // Clone must keep the concrete simulator class, not only the interface.
    ASSERT_NE(dynamic_cast<ZendraSimulator*>(copy.get()), nullptr);
    EXPECT_EQ(copy->GetSimulationType(), type);
    EXPECT_EQ(copy->GetNumberOfQubits(), 3u);
    EXPECT_EQ(copy->GetConfiguration("custom_key"), "custom value");
    EXPECT_EQ(copy->GetUpcomingGateIndex(), 4u);
    // The copy starts with exactly the same distribution as the source.
    EXPECT_EQ(copy->AllProbabilities(), sim->AllProbabilities());

    const auto source_before = sim->AllProbabilities();
    // Gates on the copy must leave the source's distribution unchanged, which shows the engine is
    // not shared.
    copy->ApplyX(0);
    copy->ApplyH(2);
    EXPECT_EQ(sim->AllProbabilities(), source_before);
    EXPECT_EQ(observer->calls, 0);  // observers are not copied
  }
}

// A clone gets a derived seed, not the source's own. Each further clone from the same source
// advances a counter, so one source yields different seeds while equal sources yield equal
// sequences.
TEST(ZendraClone, SeededClonesGetDistinctReproducibleSeeds) {
  auto a = MakeAdapter(SimulationType::Statevector, 2, "7");
  auto b = MakeAdapter(SimulationType::Statevector, 2, "7");
  const std::string a1 = a->Clone()->GetConfiguration("seed");
  const std::string a2 = a->Clone()->GetConfiguration("seed");
  // The derived seed must differ from the source seed, and successive clones must differ from each
  // other.
  EXPECT_NE(a1, "7");
  EXPECT_NE(a1, a2);
  // A second source with the same seed reproduces a's first and second clone seeds in order.
  EXPECT_EQ(b->Clone()->GetConfiguration("seed"), a1);
  EXPECT_EQ(b->Clone()->GetConfiguration("seed"), a2);
  // Setting the seed again restarts the sequence.
  a->Configure("seed", "7");
  // Reconfiguring the seed resets the counter, so the first derived seed comes back.
  EXPECT_EQ(a->Clone()->GetConfiguration("seed"), a1);

  // The derivation is SplitMix64 over seed + (k + 1) * golden gamma.
  uint64_t z = 7 + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  EXPECT_EQ(a1, std::to_string(z));

  auto unseeded = MakeAdapter(SimulationType::Statevector, 2);
  // An unseeded source produces unseeded clones, whose seed reads back as empty.
  EXPECT_EQ(unseeded->Clone()->GetConfiguration("seed"), "");

  // Clones of one seeded source sample reproducibly.
  auto c = MakeAdapter(SimulationType::DensityMatrix, 2, "7");
  auto d = MakeAdapter(SimulationType::DensityMatrix, 2, "7");
  c->ApplyH(0);
  d->ApplyH(0);
  // Equal sources, each cloned for the first time, give clones that sample identically.
  EXPECT_EQ(c->Clone()->SampleCounts({0, 1}, 200), d->Clone()->SampleCounts({0, 1}, 200));
}

TEST(ZendraClone, CloneKeepsTheSourcesMultithreadingSetting) {
  for (SimulationType type : kDenseTypes) {
    auto sim = MakeAdapter(type, 2);
    // Multithreading is switched off before cloning and back on before a second clone. The copies
    // must follow the source each time.
    sim->SetMultithreading(false);
    auto copy = sim->Clone();
    EXPECT_FALSE(copy->GetMultithreading());
    sim->SetMultithreading(true);
    EXPECT_TRUE(sim->Clone()->GetMultithreading());
  }
}

// ---------------------------------------------------------- configuration

TEST(ZendraConfiguration, MethodRoundTripsAndUnknownNamesAreIgnored) {
  const char* names[] = {"statevector",    "matrix_product_state", "stabilizer",
                         "tensor_network", "pauli_propagator",     "extended_stabilizer",
                         "path_integral",  "density_matrix",       "matrix_product_operator"};
  ZendraSimulator sim;
  EXPECT_EQ(sim.GetConfiguration("method"), "statevector");
  for (int t = 0; t < 9; ++t) {
    sim.Configure("method", names[t]);
    EXPECT_EQ(sim.GetConfiguration("method"), names[t]);
    EXPECT_EQ(static_cast<int>(sim.GetSimulationType()), t);
  }
  // An unrecognised spelling leaves the last valid method in place.
  sim.Configure("method", "tensor_network");
  sim.Configure("method", "TensorNetwork");
  EXPECT_EQ(sim.GetConfiguration("method"), "tensor_network");
  // An empty method value keeps the current type, but the map then has no "method" entry.
  sim.Configure("method", "");
  EXPECT_EQ(sim.GetSimulationType(), SimulationType::TensorNetwork);
  EXPECT_EQ(sim.GetConfigurationMap().count("method"), 0u);
}

TEST(ZendraConfiguration, KeyTable) {
  ZendraSimulator sim;
  // Seeds take the standard unsigned conversion: leading blanks are fine.
  sim.Configure("seed", " 12");
  EXPECT_EQ(sim.GetConfiguration("seed"), " 12");
  // The expected exception types and messages are those raised by std::stoull itself.
  ExpectThrowWithMessage<std::invalid_argument>([&] { sim.Configure("seed", "abc"); }, "invalid stoull argument");
  // Twenty-three digits exceed the unsigned 64-bit range, which holds at most 20 digits.
  ExpectThrowWithMessage<std::out_of_range>([&] { sim.Configure("seed", "99999999999999999999999"); },
                                            "stoull argument out of range");
  // The store validates the truncation modes itself.
  ExpectThrowWithMessage<std::invalid_argument>([&] { sim.Configure("matrix_product_state_truncation_mode", "fast"); },
                                                "Invalid truncation mode: expected relative_max or discarded_weight");
  // A rejected truncation mode leaves no entry behind.
  EXPECT_EQ(sim.GetConfigurationMap().count("matrix_product_state_truncation_mode"), 0u);
  sim.Configure("matrix_product_state_truncation_mode", "discarded_weight");
  // Keys of engines that do not exist yet, and unknown keys, are stored.
  sim.Configure("matrix_product_state_max_bond_dimension", "8");
  sim.Configure("pauli_propagator_coefficient_threshold", "1e-6");
  sim.Configure("matrix_product_operator_kraus_completeness_check", "sometimes");
  sim.Configure("no_such_key", "whatever");
  EXPECT_EQ(sim.GetConfiguration("matrix_product_state_max_bond_dimension"), "8");
  EXPECT_EQ(sim.GetConfiguration("matrix_product_operator_kraus_completeness_check"), "sometimes");
  EXPECT_EQ(sim.GetConfiguration("no_such_key"), "whatever");
  // A key that was never set reads back as an empty string.
  EXPECT_EQ(sim.GetConfiguration("missing"), "");
  // "max_simulators" is never stored.
  sim.Configure("max_simulators", "3");
  EXPECT_EQ(sim.GetConfigurationMap().count("max_simulators"), 0u);
  // Stored settings survive Clear and are re-applied by Initialize.
  sim.AllocateQubits(2);
  sim.Initialize();
  sim.Clear();
  EXPECT_EQ(sim.GetConfiguration("seed"), " 12");
  EXPECT_EQ(sim.GetConfiguration("no_such_key"), "whatever");
}

// The operator key is chosen only when the type is matrix_product_operator and that key has been
// configured. Otherwise the state key is returned.
TEST(ZendraConfiguration, MaxBondDimensionKeyFollowsTheType) {
  ZendraSimulator sim;
  EXPECT_EQ(sim.MaxBondDimensionKey(), "matrix_product_state_max_bond_dimension");
  sim.Configure("method", "matrix_product_operator");
  EXPECT_EQ(sim.MaxBondDimensionKey(), "matrix_product_state_max_bond_dimension");
  sim.Configure("matrix_product_operator_max_bond_dimension", "4");
  EXPECT_EQ(sim.MaxBondDimensionKey(), "matrix_product_operator_max_bond_dimension");
  sim.Configure("method", "matrix_product_state");
  EXPECT_EQ(sim.MaxBondDimensionKey(), "matrix_product_state_max_bond_dimension");
}

// A seed that fails parsing must not overwrite or create the stored value.
TEST(ZendraConfiguration, RejectedSeedIsNotStored) {
  ZendraSimulator sim;
  EXPECT_THROW(sim.Configure("seed", "abc"), std::invalid_argument);
  EXPECT_EQ(sim.GetConfigurationMap().count("seed"), 0u);

  sim.Configure("seed", "5");
  EXPECT_THROW(sim.Configure("seed", "not a number"), std::invalid_argument);
  // The earlier valid seed stays in place after a later rejected one.
  EXPECT_EQ(sim.GetConfiguration("seed"), "5");
  // Neither Initialize nor Clone trips over the rejected value.
  sim.AllocateQubits(2);
  EXPECT_NO_THROW(sim.Initialize());
  std::unique_ptr<Simulators::ISimulator> copy;
  EXPECT_NO_THROW(copy = sim.Clone());
  // Cloning derives a nonempty seed from the valid stored "5".
  EXPECT_NE(copy->GetConfiguration("seed"), "");
}

// ------------------------------------------------------------ stale engines

TEST(ZendraStaleEngine, EngineOfAnotherTypeIsNeverUsedAfterMethodChange) {
  // Probability(1) = 1 after X on qubit 0, which proves the state vector engine exists before the
  // method change.
  auto sim = MakeAdapter(SimulationType::Statevector, 2);
  sim->ApplyX(0);
  ASSERT_EQ(sim->Probability(1), 1.0);

  // Changing the method does not convert the state. The old engine stays behind but belongs to a
  // different type.
  sim->Configure("method", "density_matrix");
  // The state vector no longer answers for the density-matrix type.
  EXPECT_THROW(sim->Probability(1), std::runtime_error);
  EXPECT_THROW(sim->AllProbabilities(), std::runtime_error);
  EXPECT_THROW(sim->Measure({0}), std::runtime_error);
  EXPECT_THROW(sim->ApplyH(0), std::runtime_error);
  ExpectThrowWithMessage<std::runtime_error>([&] { sim->DensityMatrixTrace(); }, kMixedStateMessage);
  EXPECT_NO_THROW(sim->Reset());
  // Qubits can be added again while the new type has no engine.
  EXPECT_EQ(sim->AllocateQubits(1), 2u);
  sim->Initialize();
  EXPECT_EQ(sim->GetNumberOfQubits(), 3u);
  // Initialize builds a fresh three-qubit density matrix in |000>.
  EXPECT_EQ(sim->Probability(0), 1.0);
  EXPECT_NEAR(std::abs(sim->DensityMatrixTrace() - 1.0), 0.0, 1e-14);

  // The other way round: a density matrix left behind answers no diagnostic.
  sim->Configure("method", "statevector");
  // Switching back to statevector leaves the density matrix behind, and it answers no diagnostic.
  ExpectThrowWithMessage<std::runtime_error>([&] { sim->DensityMatrixPurity(); }, kMixedStateMessage);
  EXPECT_THROW(sim->Probability(0), std::runtime_error);
  // Initialize builds a new state vector. The X and Reset that follow show Reset returns it to
  // |0...0>.
  sim->Initialize();
  sim->ApplyX(1);
  sim->Reset();
  EXPECT_EQ(sim->Probability(0), 1.0);

  // Setting the type it already has keeps the engine.
  sim->ApplyX(2);
  sim->Configure("method", "statevector");
  EXPECT_EQ(sim->Probability(4), 1.0);
}

// --------------------------------------------------- engines not yet built

TEST(ZendraUnavailableEngines, TypeRefusalsKeepTheirMessages) {
  // No qubits are allocated, yet each call fails with a type-specific message, so the type checks
  // come before any state check.
  ZendraSimulator sim;
  sim.Configure("method", "stabilizer");
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sim.ApplyT(0); }, "ZendraSimulator::ApplyT: The stabilizer simulator does not support non-clifford gates.");
  // The stabilizer refuses pi/4, which is not a Clifford phase.
  ExpectThrowWithMessage<std::runtime_error>([&] { sim.ApplyP(0, 3.141592653589793 / 4); },
                                             "ZendraSimulator::ApplyP: Invalid phase shift angle for a Clifford gate.");
  // Even an offset of 1e-9 from pi/2 is refused, so the Clifford angle test is tighter than that.
  ExpectThrowWithMessage<std::runtime_error>([&] { sim.ApplyP(0, 1.5707963267948966 + 1e-9); },
                                             "ZendraSimulator::ApplyP: Invalid phase shift angle for a Clifford gate.");
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sim.ApplyCCX(0, 1, 2); },
      "ZendraSimulator::ApplyCCX: The stabilizer simulator does not support the CCX gate.");
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sim.ApplyCSxDAG(0, 1); },
      "ZendraSimulator::ApplyCSxDAG: The stabilizer simulator does not support the CSxDag gate.");
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sim.Amplitude(0); },
      "ZendraState::Amplitude: Invalid simulation type for obtaining the amplitude of the specified outcome.");
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sim.Probabilities({0}); },
      "ZendraState::Probabilities: Invalid simulation type for obtaining probabilities.");
  ExpectThrowWithMessage<std::runtime_error>([&] { sim.ApplyGenericOneQubitGate(0, ref::X()); },
                                             "ZendraSimulator::ApplyGenericOneQubitGate: Unsupported simulation type.");

  // The same generic-gate refusal text is expected for the two-qubit form on the Pauli propagator
  // type.
  sim.Configure("method", "pauli_propagator");
  ExpectThrowWithMessage<std::runtime_error>([&] { sim.ApplyGenericTwoQubitGate(0, 1, ref::SwapMatrix()); },
                                             "ZendraSimulator::ApplyGenericTwoQubitGate: Unsupported simulation type.");
  sim.Configure("method", "tensor_network");
  // The tensor network type refuses full probabilities with the shared message, but amplitudes
  // with a message of its own.
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sim.AllProbabilities(); },
      "ZendraState::AllProbabilities: Invalid simulation type for obtaining probabilities.");
  ExpectThrowWithMessage<std::runtime_error>([&] { sim.Amplitude(0); },
                                             "ZendraState::Amplitude: Not supported for the tensor network simulator.");
  sim.Configure("method", "density_matrix");
  // Both mixed-state types refuse amplitudes, each with its own wording.
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sim.Amplitude(3); },
      "ZendraState::Amplitude: Amplitudes are not defined for the density matrix simulator.");
  sim.Configure("method", "matrix_product_operator");
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sim.Amplitude(0); },
      "ZendraState::Amplitude: Amplitudes are not defined for the matrix product operator simulator.");
}

// ---------------------------------------------------------------- lifecycle

TEST(ZendraLifecycle, AllocationInitialisationAndClear) {
  ZendraSimulator sim;
  // Defaults of a newly constructed simulator, including the two bond growth factors 1.0 and 0.65.
  EXPECT_EQ(sim.GetType(), SimulatorType::Zendra);
  EXPECT_TRUE(sim.IsZendraBased());
  EXPECT_TRUE(sim.TracksUpcomingGates());
  EXPECT_EQ(sim.GetReservedInt(), -1);
  EXPECT_EQ(sim.GetSwapBondGrowthFactor(), 1.0);
  EXPECT_EQ(sim.GetGateBondGrowthFactor(), 0.65);

  // With no qubits, Initialize creates no engine, so Probability still throws.
  sim.Initialize();  // no qubits: nothing is created
  EXPECT_EQ(sim.GetMaxBondDimensionReached(), 0u);
  EXPECT_THROW(sim.Probability(0), std::runtime_error);

  // Before initialisation, AllocateQubits returns the previous count: 0 first, then 3.
  EXPECT_EQ(sim.AllocateQubits(3), 0u);
  EXPECT_EQ(sim.AllocateQubits(2), 3u);
  sim.Initialize();
  // Once an engine exists, allocation returns 0 and the count stays at 5.
  EXPECT_EQ(sim.AllocateQubits(1), 0u);
  EXPECT_EQ(sim.GetNumberOfQubits(), 5u);
  EXPECT_EQ(sim.Probability(0), 1.0);
  sim.ApplyX(4);
  // A second Initialize discards the X and starts again from |0...0>.
  sim.Initialize();  // a fresh engine
  EXPECT_EQ(sim.Probability(0), 1.0);

  sim.SetUpcomingGateIndex(3);
  sim.Configure("method", "density_matrix");
  // Clear drops the qubits and the gate index but keeps the configured type.
  sim.Clear();
  EXPECT_EQ(sim.GetNumberOfQubits(), 0u);
  EXPECT_EQ(sim.GetUpcomingGateIndex(), 0u);
  EXPECT_EQ(sim.GetSimulationType(), SimulationType::DensityMatrix);
  EXPECT_EQ(sim.AllocateQubits(2), 0u);
  sim.Initialize();
  EXPECT_EQ(sim.Probability(0), 1.0);

  // Qubit 2, or 5 and 9, lie outside the two-qubit register and must raise out_of_range.
  EXPECT_THROW(sim.ApplyX(2), std::out_of_range);  // the engine checks gate qubits
  EXPECT_THROW(sim.Measure({2}), std::out_of_range);
  EXPECT_THROW(sim.SampleCounts({0, 5}, 3), std::out_of_range);
  EXPECT_THROW(sim.ApplyReset({9}), std::out_of_range);
}

TEST(ZendraLifecycle, LayoutHookFields) {
  ZendraSimulator sim;
  // The lookahead setters are only required to be accepted here; nothing reads them back.
  sim.SetLookaheadDepth(1);
  sim.SetLookaheadGreedyDepth(3);
  sim.SetLookaheadGreedyDepth(0);
  sim.SetSwapBondGrowthFactor(0.9);
  sim.SetGateBondGrowthFactor(0.4);
  EXPECT_EQ(sim.GetSwapBondGrowthFactor(), 0.9);
  EXPECT_EQ(sim.GetGateBondGrowthFactor(), 0.4);
  sim.SetUpcomingGateIndex(7);
  sim.IncrementUpcomingGateIndex();
  EXPECT_EQ(sim.GetUpcomingGateIndex(), 8u);
  // Replacing the upcoming gates with an empty list resets the index from 8 to 0.
  sim.SetUpcomingGates({});
  EXPECT_EQ(sim.GetUpcomingGateIndex(), 0u);
  // The lookahead bond choice returns -1 here, where the upcoming gate list is empty.
  EXPECT_EQ(sim.ChooseMeetingBondByLookahead({1, 2}), -1);
  auto observer = std::make_shared<CountingObserver>();
  sim.RegisterObserver(observer);
  sim.AllocateQubits(2);
  sim.Initialize();
  sim.ApplyH(0);
  // A single H gives exactly one notification to the registered observer.
  EXPECT_EQ(observer->calls, 1);  // no gate-counter observer replaced it
  sim.SetUpcomingGateIndex(5);
  // Reset also resets the upcoming gate index.
  sim.Reset();
  EXPECT_EQ(sim.GetUpcomingGateIndex(), 0u);
}

TEST(ZendraLifecycle, InitialisationForms) {
  for (SimulationType type : kDenseTypes) {
    auto sim = MakeAdapter(type, 1);
    // The register grows from 1 to 3 qubits and is loaded with basis index 5 (0b101).
    sim->InitializeToBasisState(3, uint64_t{5});
    EXPECT_EQ(sim->GetNumberOfQubits(), 3u);
    EXPECT_NEAR(sim->Probability(5), 1.0, 1e-15);
    // The vector form is shorter than the register. Its single true entry sets bit 0, and the
    // other qubits stay 0, giving index 1.
    sim->InitializeToBasisState(3, std::vector<bool>{true});
    EXPECT_NEAR(sim->Probability(1), 1.0, 1e-15);
    // A zero qubit count is ignored: the register keeps 3 qubits.
    sim->InitializeToBasisState(0, uint64_t{1});  // nothing happens
    EXPECT_EQ(sim->GetNumberOfQubits(), 3u);

    // A vector of the wrong length is refused before anything changes.
    EXPECT_THROW(sim->InitializeState(2, std::vector<std::complex<double>>(3)), std::invalid_argument);
    EXPECT_EQ(sim->GetNumberOfQubits(), 3u);
    EXPECT_NEAR(sim->Probability(1), 1.0, 1e-15);

    // |0.6|^2 = 0.36 and |0.8i|^2 = 0.64, so the probabilities can be checked exactly.
    const std::vector<std::complex<double>> amplitudes = {{0.6, 0.0}, {0.0, 0.0}, {0.0, 0.0}, {0.0, 0.8}};
    sim->InitializeState(2, amplitudes);
    EXPECT_NEAR(sim->Probability(0), 0.36, 1e-12);
    EXPECT_NEAR(sim->Probability(3), 0.64, 1e-12);
    Eigen::VectorXcd moved(4);
    moved << 0.0, std::complex<double>(0.0, 1.0), 0.0, 0.0;
    // The moved vector puts all weight on index 1, where qubit 0 is 1. Z on the first character's
    // qubit therefore gives -1.
    sim->InitializeState(2, std::move(moved));
    EXPECT_NEAR(sim->Probability(1), 1.0, 1e-12);
    EXPECT_NEAR(sim->ExpectationValue("ZI"), -1.0, 1e-12);
  }

  auto sv = MakeAdapter(SimulationType::Statevector, 1);
  // Regression: a basis state that does not fit was |000> on the state
  // vector and |111> on the stabilizer; refused everywhere, nothing changed.
  EXPECT_THROW(sv->InitializeToBasisState(3, uint64_t{9}), std::invalid_argument);
  EXPECT_EQ(sv->Probability(0), 1.0);
  auto stab = MakeAdapter(SimulationType::Stabilizer, 2);
  stab->ApplyX(1);
  // For two qubits the largest valid index is 3, so 7 is refused. The earlier X on qubit 1, giving
  // index 2, survives.
  EXPECT_THROW(stab->InitializeToBasisState(2, uint64_t{7}), std::invalid_argument);
  EXPECT_EQ(stab->Probability(2), 1.0);
  stab->InitializeToBasisState(2, uint64_t{1});
  EXPECT_EQ(stab->Probability(1), 1.0);
  // The state vector refuses mixtures with the exact type message.
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sv->InitializeToMixtureOfBasisStates(2, std::vector<std::pair<uint64_t, double>>{{0, 1.0}}); },
      "ZendraState::InitializeToMixtureOfBasisStates: Invalid simulation type for initializing to a mixture of "
      "basis states.");
  EXPECT_EQ(sv->Probability(0), 1.0);  // refused after a fresh initialisation

  auto dm = MakeAdapter(SimulationType::DensityMatrix, 1);
  EXPECT_THROW(dm->InitializeToBasisState(3, uint64_t{9}), std::invalid_argument);
  // The weight for index 7 (outside two qubits) and the negative weight are dropped, leaving
  // weights 1 on index 0 and 3 on index 1. Normalised, that gives 0.25 and 0.75, and purity 0.25^2
  // + 0.75^2 = 0.625.
  dm->InitializeToMixtureOfBasisStates(2, std::vector<std::pair<uint64_t, double>>{{0, 1}, {1, 3}, {7, 5}, {1, -2}});
  EXPECT_NEAR(dm->Probability(0), 0.25, 1e-15);
  EXPECT_NEAR(dm->Probability(1), 0.75, 1e-15);
  EXPECT_NEAR(dm->DensityMatrixPurity(), 0.625, 1e-15);
}

TEST(ZendraLifecycle, MeasurementPackingAndReset) {
  for (SimulationType type : kDenseTypes) {
    auto sim = MakeAdapter(type, 3);
    sim->ApplyX(2);
    // Bit 0 of the result is qubit 2 (set) and bit 1 is qubit 0 (clear), so the packed value is 1.
    EXPECT_EQ(sim->Measure({2, 0}), 1u);  // bit 0 is qubit 2
    // A repeated qubit is measured and reported at each of its positions.
    EXPECT_EQ(sim->MeasureMany({0, 2, 2}), (std::vector<bool>{false, true, true}));
    // With only qubit 2 set, the full index is 0b100 = 4 and the bit list has true at position 2.
    EXPECT_EQ(sim->MeasureNoCollapse(), 4u);
    EXPECT_EQ(sim->MeasureNoCollapseMany(), (std::vector<bool>{false, false, true}));

    sim->ApplyH(0);
    // Reset on the listed qubits sends both the X and the H back to 0, leaving |000>.
    sim->ApplyReset({2, 0});
    EXPECT_NEAR(sim->Probability(0), 1.0, 1e-12);
    sim->ApplyX(1);
    sim->Reset();
    EXPECT_NEAR(sim->Probability(0), 1.0, 1e-15);
  }
}

TEST(ZendraLifecycle, ExpectationValueEdges) {
  for (SimulationType type : kDenseTypes) {
    auto sim = MakeAdapter(type, 1);
    sim->ApplyH(0);
    // An empty string is the identity and must give exactly 1.
    EXPECT_EQ(sim->ExpectationValue(""), 1.0);
    // X on |+> gives 1 and Z on an unallocated |0> gives 1, so the product is 1.
    EXPECT_NEAR(sim->ExpectationValue("XZ"), 1.0, 1e-12);  // beyond the register Z acts on |0>
    EXPECT_NEAR(sim->ExpectationValue("xi"), 1.0, 1e-12);
    // X beyond the register has zero expectation on |0>, and the result must be exactly 0.0.
    EXPECT_EQ(sim->ExpectationValue("XX"), 0.0);
    EXPECT_NEAR(sim->ExpectationValue("Z"), 0.0, 1e-12);
    // Only Pauli letters are accepted; any other character throws invalid_argument.
    EXPECT_THROW(sim->ExpectationValue("A"), std::invalid_argument);
  }
}

// ------------------------------------------------------------ notifications

TEST(ZendraObservers, OneNotificationPerRequestedOperationAndFlagRestoredAfterFailure) {
  for (SimulationType type : kDenseTypes) {
    auto sim = MakeAdapter(type, 3);
    auto observer = std::make_shared<CountingObserver>();
    sim->RegisterObserver(observer);
    // A three-qubit gate is one requested operation, so it must give one notification, with the
    // qubits in call order.
    sim->ApplyCCX(0, 1, 2);
    EXPECT_EQ(observer->calls, 1);
    EXPECT_EQ(observer->last, (std::vector<Types::qubit_t>{0, 1, 2}));
    sim->ApplyCSwap(2, 0, 1);
    sim->ApplyCU(1, 0, 0.1, 0.2, 0.3, 0.4);
    EXPECT_EQ(observer->calls, 3);
    // After CSwap and CU, the last notification carries CU's qubits as passed, control first.
    EXPECT_EQ(observer->last, (std::vector<Types::qubit_t>{1, 0}));
    // Nop and no-collapse measurement do not notify; Measure and ApplyReset each notify once.
    sim->ApplyNop();
    sim->MeasureNoCollapse();
    EXPECT_EQ(observer->calls, 3);
    sim->Measure({0, 1});
    sim->ApplyReset({2});
    EXPECT_EQ(observer->calls, 5);
    // A gate whose control and target coincide is refused before any notification.
    EXPECT_THROW(sim->ApplyCX(0, 0), std::invalid_argument);
    EXPECT_EQ(observer->calls, 5);  // a refused gate notifies nobody
    sim->InitializeToBasisState(3, uint64_t{5});
    EXPECT_EQ(observer->calls, 5);  // loaded directly, not through X gates
    // Notification must be switched back on once all these calls return.
    EXPECT_TRUE(sim->GetNotifyObservers());
  }

  // A measurement that fails inside the engine still switches notification
  // back on (an all-zero vector has nothing to collapse onto).
  auto zero = MakeAdapter(SimulationType::Statevector, 1);
  // An all-zero vector is accepted as input. The measurement that follows then fails inside the
  // engine.
  zero->InitializeState(1, std::vector<std::complex<double>>{0.0, 0.0});
  auto watcher = std::make_shared<CountingObserver>();
  zero->RegisterObserver(watcher);
  EXPECT_THROW(zero->Measure({0}), std::runtime_error);
  EXPECT_TRUE(zero->GetNotifyObservers());
  zero->InitializeToBasisState(1, std::vector<bool>{true});
  EXPECT_EQ(watcher->calls, 1);

  // A decomposition that fails part-way still switches notification back on.
  ZendraSimulator mpo;
  // The MPO type is set with no qubits, so the CCX fails part-way through its gate sequence.
  mpo.Configure("method", "matrix_product_operator");
  EXPECT_THROW(mpo.ApplyCCX(0, 1, 2), std::runtime_error);
  EXPECT_TRUE(mpo.GetNotifyObservers());
}

// ---------------------------------------------------------------- channels

TEST(ZendraChannels, KrausEvolutionMatchesTheReference) {
  std::mt19937_64 rng(99);
  constexpr size_t n = 3;
  const auto circuit = ref::RandomCircuit(n, 32, rng);
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : circuit) ref::Apply(psi, g, n);
  // The reference channel evolution works on the full density matrix built from the pure state.
  ref::Matrix rho = psi * psi.adjoint();

  auto dm = MakeAdapter(SimulationType::DensityMatrix, n);
  for (const auto& g : circuit) ref::Replay(*dm, g);
  auto observer = std::make_shared<CountingObserver>();
  dm->RegisterObserver(observer);

  // Amplitude damping on qubit 1.
  const double gamma = 0.3;
  // Amplitude damping with gamma 0.3 as a pair of 2 by 2 Kraus operators.
  std::vector<ref::Matrix> damping = {ref::Mat2(1, 0, 0, std::sqrt(1 - gamma)), ref::Mat2(0, std::sqrt(gamma), 0, 0)};
  ref::Matrix next = ref::Matrix::Zero(rho.rows(), rho.cols());
  // Reference map rho -> sum of K rho K^dagger, with each K embedded on qubit 1.
  for (const auto& k : damping) next += ref::Embed(k, n, {1}) * rho * ref::Embed(k, n, {1}).adjoint();
  rho = next;
  // A channel counts as one requested operation and notifies once.
  dm->ApplyQuantumChannel({1}, Circuits::QuantumChannel(std::vector<ref::Matrix>(damping)));
  EXPECT_EQ(observer->calls, 1);

  // A mixture of two unitaries on qubits (2, 0); qubit 2 is the low local bit.
  const double p = 0.35;
  // The weights p and 1 - p sum to 1, so the scaled unitaries form a complete Kraus set.
  std::vector<ref::Matrix> mixture = {std::sqrt(p) * ref::RandomUnitary(4, rng),
                                      std::sqrt(1 - p) * ref::RandomUnitary(4, rng)};
  next.setZero();
  // Embedding with {2, 0} uses the same target order as the simulator call, so qubit 2 is the low
  // local bit in both.
  for (const auto& k : mixture) next += ref::Embed(k, n, {2, 0}) * rho * ref::Embed(k, n, {2, 0}).adjoint();
  rho = next;
  dm->ApplyQuantumChannel({2, 0}, Circuits::QuantumChannel(std::vector<ref::Matrix>(mixture)));
  EXPECT_EQ(observer->calls, 2);
  EXPECT_EQ(observer->last, (std::vector<Types::qubit_t>{2, 0}));

  const auto probabilities = dm->AllProbabilities();
  for (Eigen::Index i = 0; i < rho.rows(); ++i) EXPECT_NEAR(probabilities[i], rho(i, i).real(), 1e-10);
  // Purity uses Tr(rho^dagger rho) and the trace of the square uses Tr(rho^2). Both are checked
  // against the reference.
  EXPECT_NEAR(dm->DensityMatrixPurity(), (rho.adjoint() * rho).trace().real(), 1e-10);
  EXPECT_NEAR(dm->DensityMatrixTraceOfSquare(), (rho * rho).trace().real(), 1e-10);
  EXPECT_NEAR(std::abs(dm->DensityMatrixTrace() - 1.0), 0.0, 1e-10);
  const ref::Matrix pauli_z0 = ref::Embed(ref::Z(), n, {0}), pauli_x1 = ref::Embed(ref::X(), n, {1});
  // "ZXI" puts Z on qubit 0, X on qubit 1 and identity on qubit 2, which matches the embedded
  // reference operators.
  EXPECT_NEAR(dm->ExpectationValue("ZXI"), (pauli_z0 * pauli_x1 * rho).trace().real(), 1e-10);

  // Overlap with a second adapter holding the pure state.
  auto pure = MakeAdapter(SimulationType::DensityMatrix, n);
  for (const auto& g : circuit) ref::Replay(*pure, g);
  const ref::Matrix sigma = psi * psi.adjoint();
  // The overlap is expected to equal Tr(sigma^dagger rho) against the pure density matrix.
  EXPECT_NEAR(std::abs(dm->DensityMatrixOverlap(*pure) - (sigma.adjoint() * rho).trace()), 0.0, 1e-10);
}

TEST(ZendraChannels, RefusalsAndChecks) {
  // Identity Kraus sets on one, two and three qubits, used to trigger each validation in turn.
  const std::vector<ref::Matrix> identity = {ref::Matrix::Identity(2, 2)};
  const Circuits::QuantumChannel one{std::vector<ref::Matrix>(identity)};
  const Circuits::QuantumChannel two(std::vector<ref::Matrix>{ref::Matrix::Identity(4, 4)});
  const Circuits::QuantumChannel three(std::vector<ref::Matrix>{ref::Matrix::Identity(8, 8)});

  auto sv = MakeAdapter(SimulationType::Statevector, 2);
  // Channels are refused on the state vector type with its own message.
  EXPECT_FALSE(sv->SupportsQuantumChannels());
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sv->ApplyQuantumChannel({0}, one); },
      "Zendra quantum channels require density_matrix or matrix_product_operator simulation");

  ZendraSimulator fresh;
  // Qubits are allocated but Initialize is never called, so the channel finds no density matrix.
  fresh.Configure("method", "density_matrix");
  fresh.AllocateQubits(2);
  EXPECT_TRUE(fresh.SupportsQuantumChannels());
  ExpectThrowWithMessage<std::runtime_error>([&] { fresh.ApplyQuantumChannel({0}, one); },
                                             "Zendra density-matrix state is not initialized");

  auto dm = MakeAdapter(SimulationType::DensityMatrix, 3);
  // A 2 by 2 Kraus operator implies one target, so two targets are refused.
  ExpectThrowWithMessage<std::invalid_argument>([&] { dm->ApplyQuantumChannel({0, 1}, one); },
                                                "The number of channel targets does not match its Kraus operators");
  ExpectThrowWithMessage<std::invalid_argument>([&] { dm->ApplyQuantumChannel({1, 1}, two); },
                                                "Quantum-channel target qubits must be distinct");
  // An 8 by 8 Kraus set is well formed, but only one- and two-qubit channels are accepted.
  ExpectThrowWithMessage<std::invalid_argument>([&] { dm->ApplyQuantumChannel({0, 1, 2}, three); },
                                                "Zendra supports only one- and two-qubit local channels");
  // Qubit 3 lies outside the three-qubit register.
  ExpectThrowWithMessage<std::invalid_argument>([&] { dm->ApplyQuantumChannel({3}, one); },
                                                "Quantum-channel qubit is out of range");

  // Overlap is refused when the other simulator is a state vector.
  ExpectThrowWithMessage<std::invalid_argument>([&] { dm->DensityMatrixOverlap(*sv); },
                                                "Density-matrix overlap requires two density matrices or two MPOs");
  // The MPO-only maintenance calls are refused on a dense density matrix, with the messages shown.
  ExpectThrowWithMessage<std::runtime_error>([&] { dm->TrimMPO(); }, "Zendra MPO is not initialized");
  ExpectThrowWithMessage<std::runtime_error>([&] { dm->RecanonicalizeMPO(); }, "Zendra MPO is not initialized");
  ExpectThrowWithMessage<std::runtime_error>([&] { dm->RestoreDensityMatrixTrace(); },
                                             "Trace restoration is only available for Zendra MPO");
  ExpectThrowWithMessage<std::runtime_error>([&] { dm->HermitizeDensityMatrix(); },
                                             "Hermitization is only available for Zendra MPO");
  // Partial trace, fidelity and hermiticity checks are all refused on the state vector type, each
  // with its own message.
  ExpectThrowWithMessage<std::runtime_error>([&] { sv->PartialTrace({0}); },
                                             "Partial trace requires density_matrix or matrix_product_operator");
  ExpectThrowWithMessage<std::runtime_error>([&] { sv->FidelityWithStatevector({1.0, 0.0, 0.0, 0.0}); },
                                             "Mixed-state fidelity requires density_matrix or matrix_product_operator");
  ExpectThrowWithMessage<std::runtime_error>([&] { sv->IsDensityMatrixHermitian(1e-9); }, kMixedStateMessage);
}

}  // namespace
