/*
 * Checks the qubit-mapped MPOSimulator, which takes gates and channels on any pair of qubits and
 * moves qubits between sites as it goes, against the dense DensityMatrixSimulator. RunNoisyCircuit
 * feeds both engines the same random gates on mostly distant qubits, each followed by a library
 * channel, so the qubit-to-site map changes throughout. The tests then compare matrices, traces,
 * probabilities, partial traces, Pauli expectations, fidelities and sampling statistics. Other
 * tests cover swap routing and meeting-bond choice, overlap between engines with different maps,
 * snapshots and clones, and validation that throws before any qubit moves.
 */
#include "vrel/tensor_networks/mpo_simulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "noise/kraus_channels.h"
#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "test_support/gate_catalog.h"
#include "vrel/density_matrix_simulator.h"

namespace {

using Vrel::DensityMatrixSimulator;
using Vrel::TensorNetworks::MPOSimulator;
using Vrel::TensorNetworks::MPOSimulatorState;
using M = Eigen::MatrixXcd;
using Complex = std::complex<double>;

using TestSupport::ExpectThrowWithMessage;

// The channels of the noise library, one- and two-qubit.
std::vector<std::pair<std::string, std::vector<M>>> LibraryChannels() {
  // Each entry pairs a display name for SCOPED_TRACE with the channel's Kraus matrices; the
  // two-qubit channels have 4x4 operators.
  return {
      {"amplitude damping", noise::AmplitudeDampingChannel(0.3).kraus_operators},
      {"phase damping", noise::PhaseDampingChannel(0.45).kraus_operators},
      {"generalized amplitude damping", noise::GeneralizedAmplitudeDampingChannel(0.2, 0.3).kraus_operators},
      {"depolarizing", noise::PauliChannel(0.05, 0.07, 0.11).kraus_operators},
      {"thermal relaxation", noise::ThermalRelaxationChannel(50.0, 100.0, 120.0, 0.1).kraus_operators},
      {"two-qubit depolarizing", noise::TwoQubitDepolarizingChannel(0.12).kraus_operators},
      {"correlated phase flip", noise::CorrelatedPhaseFlipChannel(0.2, 0.6).kraus_operators},
  };
}

// A noisy random circuit on both engines: every one- and two-qubit gate kind
// on random (mostly distant) qubits, each followed by a library channel on
// its qubits, so the qubit map moves all the time.
void RunNoisyCircuit(size_t n, size_t length, std::mt19937_64& rng, MPOSimulator& mpo, DensityMatrixSimulator& dm) {
  const auto catalog = TestSupport::GateCatalog();
  const auto channels = LibraryChannels();
  for (size_t step = 0; step < length; ++step) {
    const auto& entry = catalog[rng() % catalog.size()];
    const size_t k = entry.gate->GetQubitsNumber();
    // A skipped three-qubit gate uses up one draw only; a, b and the channel are not drawn for it.
    if (k == 3) continue;
    const size_t a = rng() % n;
    size_t b = rng() % n;
    while (b == a) b = rng() % n;
    mpo.ApplyGate(*entry.gate, a, k == 2 ? b : 0);
    dm.ApplyGate(*entry.gate, a, k == 2 ? b : 0);
    const auto& [name, kraus] = channels[rng() % channels.size()];
    // Arity is read from the first operator: 4 rows means two qubits.
    const size_t arity = kraus.front().rows() == 4 ? 2 : 1;
    mpo.ApplyKrausChannel(kraus, a, arity == 2 ? b : 0);
    dm.ApplyChannel(kraus, a, arity == 2 ? b : 0);
  }
}

TEST(MPOSimulator, NoisyCircuitsOnDistantQubitsMatchTheDensityMatrixEngine) {
  for (const uint64_t seed : {11u, 12u, 13u}) {
    SCOPED_TRACE(seed);
    std::mt19937_64 rng(seed);
    const size_t n = 3 + seed % 4;  // 6, 3, 4 qubits
    MPOSimulator mpo(n, 0);
    DensityMatrixSimulator dm(n, 1);
    RunNoisyCircuit(n, 40, rng, mpo, dm);
    const M ref = dm.GetDensityMatrix();
    EXPECT_LT(TestSupport::MaxAbsDiff(mpo.GetDensityMatrix(), ref), 1e-10);
    EXPECT_LT(TestSupport::MaxAbsDiff(mpo.GetNormalizedDensityMatrix(), ref), 1e-10);
    EXPECT_NEAR(std::abs(mpo.Trace() - dm.Trace()), 0.0, 1e-10);
    EXPECT_NEAR(std::abs(mpo.TraceOfSquare() - dm.TraceOfSquare()), 0.0, 1e-10);
    EXPECT_NEAR(mpo.Purity(), dm.TraceOfSquare().real(), 1e-10);
    EXPECT_LT(mpo.HermiticityResidual(), 1e-10);
    for (uint64_t i = 0; i < (uint64_t{1} << n); ++i) {
      // The off-diagonal column (i * 5 + 3) mod 2^n spreads the checks over the matrix. For n = 3
      // and i = 1 it gives column 0.
      EXPECT_NEAR(mpo.GetBasisStateProbability(i), ref(i, i).real(), 1e-10);
      EXPECT_NEAR(std::abs(mpo.GetMatrixElement(i, (i * 5 + 3) % (uint64_t{1} << n)) - ref(i, (i * 5 + 3) % (1 << n))),
                  0.0, 1e-10);
    }
    for (size_t q = 0; q < n; ++q) {
      // Entry (1, 1) of the one-qubit dense reduced matrix is the probability of reading 1, which
      // the false argument is compared against.
      EXPECT_NEAR(mpo.GetQubitProbability(q, false), dm.PartialTrace({q})(1, 1).real(), 1e-10);
    }
    // Partial traces in the caller's qubit order, reversed and scattered.
    for (const std::vector<int64_t>& keep : std::vector<std::vector<int64_t>>{{}, {0}, {2, 0}, {1, 2, 0}}) {
      std::vector<uint64_t> keep_u(keep.begin(), keep.end());
      EXPECT_LT(TestSupport::MaxAbsDiff(mpo.PartialTrace(keep), dm.PartialTrace(keep_u)), 1e-10);
    }
    // Pauli expectation values against the dense trace.
    std::string word(n, 'I');
    // Each qubit gets a random letter from IXYZ, drawn from the shared generator.
    for (size_t q = 0; q < n; ++q) word[q] = "IXYZ"[rng() % 4];
    EXPECT_NEAR(std::abs(mpo.ExpectationValue(word) - dm.ExpectationValue(word)), 0.0, 1e-10);
    // PauliStringTrace is compared with Tr(P rho) built densely from the same word.
    EXPECT_NEAR(std::abs(mpo.PauliStringTrace(word) - (TestSupport::PauliMatrix(word) * ref).trace()), 0.0, 1e-10);
    // Fidelity with a random pure state.
    const Eigen::VectorXcd psi = TestSupport::RandomState(n, rng);
    EXPECT_NEAR(mpo.FidelityWithStatevector(psi), dm.FidelityWithStatevector(psi), 1e-10);
  }
}

TEST(MPOSimulator, EveryLibraryChannelOnEveryPlacementMatchesTheDensityMatrix) {
  const size_t n = 4;
  std::mt19937_64 rng(99);
  for (const auto& [name, kraus] : LibraryChannels()) {
    SCOPED_TRACE(name);
    const size_t arity = kraus.front().rows() == 4 ? 2 : 1;
    for (const auto& qs : TestSupport::Placements(arity, n)) {
      MPOSimulator mpo(n, 0);
      // Strict mode makes any library channel whose operators fail completeness throw here.
      mpo.SetKrausCompletenessCheckMode(2);
      DensityMatrixSimulator dm(n, 1);
      // A generic entangled start so that every Kraus term matters.
      for (size_t q = 0; q + 1 < n; ++q) {
        Vrel::Gates::TwoQubitsGate<M> u(TestSupport::RandomUnitary(4, rng));
        mpo.ApplyGate(u, q, q + 1);
        dm.ApplyGate(u, q, q + 1);
      }
      mpo.ApplyKrausChannel(kraus, qs[0], arity == 2 ? qs[1] : 0);
      dm.ApplyChannel(kraus, qs[0], arity == 2 ? qs[1] : 0);
      EXPECT_LT(TestSupport::MaxAbsDiff(mpo.GetDensityMatrix(), dm.GetDensityMatrix()), 1e-10);
      // Every library channel is trace preserving, so the trace stays 1.
      EXPECT_NEAR(mpo.Trace().real(), 1.0, 1e-10);
    }
  }
}

TEST(MPOSimulator, AppliedGateChannelsAndResetsMatchTheDensityMatrix) {
  const size_t n = 5;
  MPOSimulator mpo(n, 0);
  DensityMatrixSimulator dm(n, 1);
  std::mt19937_64 rng(5);
  for (size_t q = 0; q + 1 < n; ++q) {
    Vrel::Gates::TwoQubitsGate<M> u(TestSupport::RandomUnitary(4, rng));
    mpo.ApplyGate(u, q, q + 1);
    dm.ApplyGate(u, q, q + 1);
  }
  // The gate form names its qubits in every operator.
  std::vector<Vrel::Gates::AppliedGate<M>> gates;
  // Each AppliedGate carries qubits 4 and 1, matching the dense call below.
  for (const auto& k : noise::TwoQubitDepolarizingChannel(0.2).kraus_operators) gates.emplace_back(k, 4, 1);
  mpo.ApplyKrausChannel(gates);
  dm.ApplyChannel(noise::TwoQubitDepolarizingChannel(0.2).kraus_operators, 4, 1);
  mpo.ApplyReset(2);
  dm.ApplyReset(2);
  EXPECT_LT(TestSupport::MaxAbsDiff(mpo.GetDensityMatrix(), dm.GetDensityMatrix()), 1e-10);
  // After the reset, qubit 2 is certain, and the true argument reads a probability of 1.
  EXPECT_NEAR(mpo.GetQubitProbability(2, true), 1.0, 1e-12);

  // Changing one operator's second qubit to 3 breaks the common-qubits rule for the list.
  gates[1].SetQubit1(3);
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.ApplyKrausChannel(gates); },
                                                "All Kraus operators need to act on the same qubits");
  std::vector<M> mixed = {M::Identity(2, 2), M::Identity(4, 4)};
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.ApplyKrausChannel(mixed, 0, 1); },
                                                "All Kraus operators need to have the same number of qubits");
  // An empty channel checks nothing, not even the qubits.
  mpo.ApplyKrausChannel(std::vector<M>{}, 99, 99);
  // Qubit 5 is one past the end of a five-qubit register.
  ExpectThrowWithMessage<std::out_of_range>([&] { mpo.ApplyReset(5); }, "Qubit index out of bounds");
  ExpectThrowWithMessage<std::invalid_argument>(
      [&] { mpo.ApplyKrausChannel(noise::TwoQubitDepolarizingChannel(0.1).kraus_operators, 1, 1); },
      "Two-qubit operators require distinct qubits");
}

TEST(MPOSimulator, MeasurementStatisticsAndPostCollapseStateMatchTheDensityMatrix) {
  const uint64_t seed = 2024;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  const size_t n = 4;
  MPOSimulator mpo(n, 0);
  DensityMatrixSimulator dm(n, 1);
  RunNoisyCircuit(n, 20, rng, mpo, dm);
  const M ref = dm.GetDensityMatrix();

  // Sampling without collapse: distribution of the outcomes of qubits {1, 3}
  // against the dense marginal, within five standard deviations.
  mpo.Reseed(seed);
  const int shots = 20000;
  std::map<int, int> counts;
  for (int s = 0; s < shots; ++s) {
    const auto out = mpo.MeasureQubitsNoCollapse({1, 3});
    ASSERT_EQ(out.size(), 2u);
    // Qubit 1 sets bit 0 and qubit 3 sets bit 1, matching the index order assumed for the dense
    // PartialTrace({1, 3}).
    counts[(out.at(1) ? 1 : 0) + (out.at(3) ? 2 : 0)]++;
  }
  const M reduced = dm.PartialTrace({1, 3});
  for (int o = 0; o < 4; ++o) {
    const double p = reduced(o, o).real();
    // The tolerance is five binomial standard deviations; the extra 1e-9 lets an outcome with p =
    // 0 pass with zero counts.
    EXPECT_NEAR(counts[o] / double(shots), p, 5 * std::sqrt(p * (1 - p) / shots) + 1e-9) << "outcome " << o;
  }
  EXPECT_LT(TestSupport::MaxAbsDiff(mpo.GetDensityMatrix(), ref), 1e-10);  // rho untouched

  // Collapse: the post-measurement state is the dense projection.
  MPOSimulator copy(n, 0);
  // The copy starts from a snapshot of mpo, so collapsing it is measured against the uncollapsed
  // reference.
  copy.SetState(mpo.GetState());
  const bool bit = copy.MeasureQubit(2);
  M projected = ref;
  for (Eigen::Index i = 0; i < ref.rows(); ++i)
    for (Eigen::Index j = 0; j < ref.cols(); ++j)
      if (((i >> 2) & 1) != bit || ((j >> 2) & 1) != bit) projected(i, j) = 0;
  projected /= projected.trace();
  EXPECT_LT(TestSupport::MaxAbsDiff(copy.GetDensityMatrix(), projected), 1e-10);
  EXPECT_NEAR(copy.Trace().real(), 1.0, 1e-12);

  // Collapse statistics of one qubit over fresh copies.
  int ones = 0;
  const int trials = 4000;
  for (int t = 0; t < trials; ++t) {
    // Each trial restores the same snapshot, so the outcomes are independent draws of qubit 0.
    copy.SetState(mpo.GetState());
    ones += copy.MeasureQubit(0) ? 1 : 0;
  }
  const double p1 = dm.PartialTrace({0})(1, 1).real();
  EXPECT_NEAR(ones / double(trials), p1, 5 * std::sqrt(p1 * (1 - p1) / trials) + 1e-9);
}

TEST(MPOSimulator, MovesFollowTheCheapestBondTheFixedRuleAndTheChooser) {
  // Five qubits, all bonds 1, optimized swapping: the pair meets at bond 0.
  MPOSimulator a(5, 0);
  std::vector<std::vector<int64_t>> reports;
  a.SetBondObserver([&](const std::vector<int64_t>& d) { reports.push_back(d); });
  Vrel::Gates::ControlledZGate<M> cz;
  a.ApplyGate(cz, 0, 4);
  // Three swaps bring qubit 4 from site 4 down to site 1, beside qubit 0, which pushes qubits 1 to
  // 3 up one site each.
  EXPECT_EQ(a.GetQubitsMap(), (std::vector<int64_t>{0, 2, 3, 4, 1}));
  EXPECT_EQ(reports.size(), 4u);  // three swap steps and the operator

  // The fixed rule: qubit 0 moves next to site 2, then qubit 4 comes down.
  MPOSimulator b(5, 0);
  b.SetOptimizedSwapping(false);
  b.ApplyGate(cz, 0, 4);
  // Under the fixed rule qubit 0 ends on site 1 and qubit 4 on site 2, so the pair meets at bond
  // 1.
  EXPECT_EQ(b.GetQubitsMap()[0], 1);
  EXPECT_EQ(b.GetQubitsMap()[4], 2);

  // A chooser outside the pair's range falls back to the cheapest bond.
  MPOSimulator c(5, 0);
  c.SetMeetingBondChooser([](const std::vector<int64_t>&) { return -1; });
  c.ApplyGate(cz, 0, 4);
  EXPECT_EQ(c.GetQubitsMap(), a.GetQubitsMap());
  MPOSimulator d(5, 0);
  // Choosing bond 2 places the pair on sites 2 and 3.
  d.SetMeetingBondChooser([](const std::vector<int64_t>&) { return 2; });
  d.ApplyGate(cz, 0, 4);
  EXPECT_EQ(d.GetQubitsMap()[0], 2);
  EXPECT_EQ(d.GetQubitsMap()[4], 3);

  // Move to front keeps the set's site order.
  MPOSimulator e(4, 0);
  e.MoveQubitsToFront({3, 1});
  // The site-inverse map puts qubit 1 before qubit 3, following their current sites rather than
  // the argument order {3, 1}.
  EXPECT_EQ(e.GetQubitsMapInv()[0], 1);
  EXPECT_EQ(e.GetQubitsMapInv()[1], 3);
  e.Clear();
  // Clear brings the map back to identity.
  EXPECT_EQ(e.GetQubitsMap(), (std::vector<int64_t>{0, 1, 2, 3}));
}

TEST(MPOSimulator, OverlapComparesQubitsWhateverTheirSites) {
  MPOSimulator a(3, 0), b(3, 0);
  Vrel::Gates::PauliXGate<M> x;
  Vrel::Gates::ControlledZGate<M> cz;
  a.ApplyGate(x, 0);
  // CZ adds no phase to |100>, so a holds the same state as b but with qubits on different sites.
  a.ApplyGate(cz, 0, 2);
  b.ApplyGate(x, 0);
  ASSERT_NE(a.GetQubitsMap(), b.GetQubitsMap());
  EXPECT_NEAR(std::abs(a.Overlap(b) - 1.0), 0.0, 1e-12);
  MPOSimulator c(3, 0);
  // c is |000> and b is |100>, which are orthogonal, so the overlap is 0.
  EXPECT_NEAR(std::abs(c.Overlap(b)), 0.0, 1e-12);
  // Same maps: the tensor path against the dense one.
  std::mt19937_64 rng(3);
  MPOSimulator p(4, 0), q(4, 0);
  DensityMatrixSimulator dp(4, 1), dq(4, 1);
  RunNoisyCircuit(4, 6, rng, p, dp);
  q.SetState(p.GetState());
  RunNoisyCircuit(4, 6, rng, q, dq);
  if (p.GetQubitsMap() != q.GetQubitsMap()) q.SetInitialQubitMap(q.GetQubitsMap());
  const Complex dense =
      (p.GetNormalizedDensityMatrix().array() * q.GetNormalizedDensityMatrix().array().conjugate()).sum();
  EXPECT_NEAR(std::abs(p.Overlap(q) - dense), 0.0, 1e-10);
  // The register sizes are 3 and 4.
  ExpectThrowWithMessage<std::invalid_argument>([&] { a.Overlap(p); }, "MPO register sizes do not match");
}

TEST(MPOSimulator, SnapshotsAndClonesAreIndependentAndCarryTheMaps) {
  std::mt19937_64 rng(8);
  MPOSimulator a(5, 0);
  DensityMatrixSimulator dm(5, 1);
  int calls = 0;
  a.SetBondObserver([&](const std::vector<int64_t>&) { ++calls; });
  // A five-site density MPO needs at most 4^2 = 16 on any bond, so a limit of 64 is set without
  // ever cutting, and the clone can still match the dense state to 1e-10.
  a.SetMaxBondDimension(64);
  a.SetKrausCompletenessCheckMode(1);
  RunNoisyCircuit(5, 12, rng, a, dm);
  // The state is saved before cloning; the saved copy travels with the clone and is restored from
  // it below.
  a.SaveState();
  auto clone = a.Clone();
  EXPECT_EQ(clone->GetQubitsMap(), a.GetQubitsMap());
  EXPECT_EQ(clone->GetKrausCompletenessCheckMode(), 1);
  EXPECT_LT(TestSupport::MaxAbsDiff(clone->GetDensityMatrix(), dm.GetDensityMatrix()), 1e-10);
  // The clone's hooks are empty: its owner installs its own, and this
  // engine's owner is not told about the clone's bonds.
  const int before = calls;
  Vrel::Gates::CNOTGate<M> cx;
  // A CNOT on the distant qubits 0 and 4 makes the clone swap; the bond observer's count must stay
  // unchanged.
  clone->ApplyGate(cx, 0, 4);
  EXPECT_EQ(calls, before);
  EXPECT_LT(TestSupport::MaxAbsDiff(a.GetDensityMatrix(), dm.GetDensityMatrix()), 1e-10);
  // Restoring the saved copy in the clone gives back the state at saving.
  clone->SetState(clone->GetSavedState());
  EXPECT_LT(TestSupport::MaxAbsDiff(clone->GetDensityMatrix(), dm.GetDensityMatrix()), 1e-10);

  // Snapshot validation.
  auto state = std::static_pointer_cast<MPOSimulatorState>(a.GetState());
  MPOSimulator two(2, 0);
  auto bad = std::make_shared<MPOSimulatorState>();
  bad->gammas = std::static_pointer_cast<MPOSimulatorState>(two.GetState())->gammas;
  bad->lambdas = std::static_pointer_cast<MPOSimulatorState>(two.GetState())->lambdas;
  bad->qubits_map = {0, 1};
  // map[0] = 0 but inv[0] = 1, so the two maps are not inverses.
  bad->qubits_map_inv = {1, 0};
  ExpectThrowWithMessage<std::invalid_argument>([&] { two.SetState(bad); }, "MPO state qubit maps are not inverses");
  // A five-qubit snapshot cannot be loaded into a two-qubit engine.
  ExpectThrowWithMessage<std::invalid_argument>([&] { two.SetState(state); },
                                                "MPO state qubit or bond count does not match the simulator");
  ExpectThrowWithMessage<std::invalid_argument>([&] { two.SetInitialQubitMap({1, 1}); },
                                                "Initial qubit map must be a permutation");
  ExpectThrowWithMessage<std::invalid_argument>([&] { two.SetInitialQubitMap({0}); },
                                                "Initial qubit-map size must match the number of qubits");
  two.SetState(MPOSimulator::StatePtr());  // null: nothing
}

TEST(MPOSimulator, WrapperChecksRunBeforeAnythingMoves) {
  MPOSimulator a(4, 0);
  Vrel::Gates::CNOTGate<M> cx;
  // Qubit 4 is past the end of a four-qubit register.
  ExpectThrowWithMessage<std::out_of_range>([&] { a.ApplyGate(cx, 0, 4); }, "Qubit index out of bounds");
  ExpectThrowWithMessage<std::invalid_argument>([&] { a.ApplyGate(cx, 2, 2); },
                                                "Two-qubit operators require distinct qubits");
  Vrel::Gates::AppliedGate<M> three(M::Identity(3, 3), 0);
  ExpectThrowWithMessage<std::invalid_argument>([&] { a.ApplyOperator(three); },
                                                "MPO operators must be finite 2x2 or 4x4 matrices");
  M nan = M::Identity(2, 2);
  nan(0, 1) = std::nan("");
  ExpectThrowWithMessage<std::invalid_argument>([&] { a.ApplyOperator(Vrel::Gates::AppliedGate<M>(nan, 0)); },
                                                "MPO operator contains a non-finite value");
  ExpectThrowWithMessage<std::out_of_range>([&] { a.Measure({1, 7}); }, "Qubit index out of bounds");
  ExpectThrowWithMessage<std::invalid_argument>([&] { a.ExpectationValue("ZZ"); },
                                                "Pauli string length must match the number of qubits");
  // Five bits describe a five-qubit basis state, which is too many for four qubits.
  ExpectThrowWithMessage<std::out_of_range>([&] { a.GetMatrixElement(std::vector<bool>(5), std::vector<bool>(1)); },
                                            "Qubit index is outside the register");
  // The map is still identity, so none of the refused calls moved a qubit.
  EXPECT_EQ(a.GetQubitsMap(), (std::vector<int64_t>{0, 1, 2, 3}));
  // Indices past the matrix read as 0 instead of aliasing onto low entries.
  EXPECT_EQ(a.GetMatrixElement(16, 16), Complex(0.0, 0.0));
  EXPECT_EQ(a.GetBasisStateProbability(uint64_t{16}), 0.0);
  // The fresh register is |0000><0000|, so entry (0, 0) is 1.
  EXPECT_EQ(a.GetMatrixElement(0, 0), Complex(1.0, 0.0));
}

}  // namespace
