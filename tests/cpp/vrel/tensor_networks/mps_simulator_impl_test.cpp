#include "vrel/tensor_networks/mps_simulator_impl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "test_support/gate_catalog.h"

namespace {

using Vrel::TensorNetworks::MPSSimulatorImpl;
using M = Eigen::MatrixXcd;
using Complex = std::complex<double>;

using TestSupport::ExpectThrowWithMessage;

// Every one- and two-qubit gate kind on every site and neighbouring pair, in
// both orders, against the dense state evolved from the gate's definition.
TEST(MPSSimulatorImpl, EveryGateKindOnNeighbouringSitesMatchesTheDenseState) {
  const uint64_t seed = 7171;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  const size_t n = 6;
  MPSSimulatorImpl mps(n, 1);
  Eigen::VectorXcd psi = Eigen::VectorXcd::Zero(1 << n);
  psi[0] = 1;
  // Entangle first so that every bond carries several values.
  Vrel::Gates::HadamardGate<M> h;
  Vrel::Gates::CNOTGate<M> cx;
  for (size_t q = 0; q < n; ++q) {
    mps.ApplyGate(h, q);
    psi = TestSupport::ApplyLocal(h.GetRawOperatorMatrix(), {q}, psi);
  }
  for (const auto& entry : TestSupport::GateCatalog()) {
    const auto& g = *entry.gate;
    const size_t k = g.GetQubitsNumber();
    if (k == 3) continue;
    for (size_t s = 0; s + (k == 2 ? 1 : 0) < n; ++s) {
      std::vector<std::vector<size_t>> orders =
          k == 1 ? std::vector<std::vector<size_t>>{{s}} : std::vector<std::vector<size_t>>{{s, s + 1}, {s + 1, s}};
      for (const auto& qs : orders) {
        mps.ApplyGate(g, qs[0], k == 2 ? qs[1] : 0);
        psi = TestSupport::ApplyLocal(g.GetRawOperatorMatrix(), qs, psi);
        // A random rotation keeps the state generic between kinds.
        const M u = TestSupport::RandomUnitary(4, rng);
        Vrel::Gates::TwoQubitsGate<M> rnd(u);
        const size_t a = rng() % (n - 1);
        mps.ApplyGate(rnd, a, a + 1);
        psi = TestSupport::ApplyLocal(u, {a, a + 1}, psi);
        ASSERT_LT(TestSupport::MaxAbsDiff(mps.GetStateVector(), psi), 1e-9) << entry.name;
      }
    }
  }
  // The bond vectors stay normalised singular values, largest first.
  for (const auto& l : mps.GetLambdas()) {
    EXPECT_NEAR(l.norm(), 1.0, 1e-12);
    for (Eigen::Index i = 1; i < l.size(); ++i) EXPECT_GE(l[i - 1], l[i]);
  }
}

TEST(MPSSimulatorImpl, RefusesBadGatesBeforeChangingAnything) {
  MPSSimulatorImpl mps(3, 0);
  Vrel::Gates::CNOTGate<M> cx;
  Vrel::Gates::ToffoliGate<M> ccx;
  Vrel::Gates::HadamardGate<M> h;
  mps.ApplyGate(h, 0);
  const Eigen::VectorXcd before = mps.GetStateVector();
  ExpectThrowWithMessage<std::invalid_argument>([&] { mps.ApplyGate(ccx, 0, 1); }, "Three qubit gates not supported");
  ExpectThrowWithMessage<std::invalid_argument>([&] { mps.ApplyGate(cx, 0, 2); },
                                                "Two qubit gates need to act on adjacent qubits");
  ExpectThrowWithMessage<std::invalid_argument>([&] { mps.ApplyGate(cx, 0, 3); }, "Qubit index out of bounds");
  ExpectThrowWithMessage<std::invalid_argument>([&] { mps.ApplyGate(h, 3); }, "Qubit index out of bounds");
  ExpectThrowWithMessage<std::invalid_argument>([&] { mps.ApplyGate(h, -1); }, "Qubit index out of bounds");
  mps.ApplyGate(h, 1, 99);  // q1 is not read for a one-qubit gate
  mps.ApplyGate(h, 1, 99);
  EXPECT_LT(TestSupport::MaxAbsDiff(mps.GetStateVector(), before), 1e-12);
}

TEST(MPSSimulatorImpl, ReversedCnotAndSwapActOnTheRightSites) {
  MPSSimulatorImpl mps(2, 0);
  Vrel::Gates::CNOTGate<M> cx;
  Vrel::Gates::SwapGate<M> swap;
  mps.InitializeToBasisState(std::vector<bool>{true, false});  // site 0 = 1
  mps.ApplyGate(swap, 0, 1);
  EXPECT_NEAR(std::abs(mps.GetAmplitude(uint64_t{2})), 1.0, 1e-12);
  EXPECT_EQ(mps.GetBondDimensions(), std::vector<int64_t>{1});
  // (1, 0): qubit 0 of the gate (target) is site 1, the control is site 0.
  mps.InitializeToBasisState(uint64_t{1});
  mps.ApplyGate(cx, 1, 0);
  EXPECT_NEAR(std::abs(mps.GetAmplitude(uint64_t{3})), 1.0, 1e-12);
}

TEST(MPSSimulatorImpl, BondLimitAndThresholdTruncatePerMode) {
  const uint64_t seed = 99;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  const size_t n = 10;
  // A random brick circuit grows the middle bond towards 2^5.
  std::vector<std::pair<size_t, M>> layers;
  for (int depth = 0; depth < 8; ++depth)
    for (size_t a = depth % 2; a + 1 < n; a += 2) layers.push_back({a, TestSupport::RandomUnitary(4, rng)});
  const auto run = [&](MPSSimulatorImpl& mps) {
    for (const auto& [a, u] : layers) mps.ApplyGate(Vrel::Gates::TwoQubitsGate<M>(u), a, a + 1);
  };
  MPSSimulatorImpl exact(n, 0);
  run(exact);
  EXPECT_EQ(exact.GetMaxBondDimensionReached(), 32);
  const Eigen::VectorXcd reference = exact.GetStateVector();

  MPSSimulatorImpl capped(n, 0);
  capped.SetMaxBondDimension(4);
  run(capped);
  EXPECT_EQ(capped.GetMaxBondDimensionReached(), 4);
  const double fidelity_capped = std::norm(reference.dot(capped.GetStateVector()));
  EXPECT_LT(fidelity_capped, 0.999);
  EXPECT_NEAR(capped.GetStateVector().norm(), 1.0, 0.2);

  // discarded_weight: each split drops at most t of its weight, so the bond
  // stays below the exact one and the fidelity stays close to 1 for small t.
  MPSSimulatorImpl weight(n, 0);
  weight.SetTruncationMode(1);
  weight.SetSingularValueThreshold(1e-3);
  run(weight);
  const double fidelity_weight = std::norm(reference.dot(weight.GetStateVector()));
  EXPECT_GT(fidelity_weight, 1 - 50 * 1e-3);
  EXPECT_LE(weight.GetMaxBondDimensionReached(), 32);

  // relative_max with t = 1 keeps only the values equal to s_0: product state.
  MPSSimulatorImpl relative(n, 0);
  relative.SetTruncationMode(0);
  relative.SetSingularValueThreshold(1.0);
  run(relative);
  EXPECT_EQ(relative.GetMaxBondDimensionReached(), 1);

  // Bond vectors keep norm 1 after truncation.
  for (const auto& l : capped.GetLambdas()) EXPECT_NEAR(l.norm(), 1.0, 1e-12);

  // Trim cuts only the bonds above the limit, and nothing without the flag.
  MPSSimulatorImpl trimmed(n, 0);
  run(trimmed);
  trimmed.Trim();
  EXPECT_EQ(trimmed.GetMaxBondDimensionReached(), 32);
  trimmed.SetMaxBondDimension(8);
  const auto before = trimmed.GetBondDimensions();
  trimmed.Trim();
  const auto after = trimmed.GetBondDimensions();
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], std::min<int64_t>(before[i], 8)) << i;
}

TEST(MPSSimulatorImpl, RecanonicalizeKeepsTheState) {
  const uint64_t seed = 5;
  std::mt19937_64 rng(seed);
  MPSSimulatorImpl mps(5, 0);
  for (int i = 0; i < 12; ++i) {
    const size_t a = rng() % 4;
    mps.ApplyGate(Vrel::Gates::TwoQubitsGate<M>(TestSupport::RandomUnitary(4, rng)), a, a + 1);
  }
  const Eigen::VectorXcd before = mps.GetStateVector();
  mps.Recanonicalize();
  EXPECT_LT(TestSupport::MaxAbsDiff(mps.GetStateVector(), before), 1e-10);
}

TEST(MPSSimulatorImpl, SplitOfAZeroBlockKeepsOneZeroValue) {
  MPSSimulatorImpl mps(3, 0);
  mps.SplitTwoSites(Eigen::MatrixXcd::Zero(2, 2), 0, 1, true);
  ASSERT_EQ(mps.GetLambdas()[0].size(), 1);
  EXPECT_EQ(mps.GetLambdas()[0][0], 0.0);
  // A later split that divides by the zero weight sets elements to 0.
  Vrel::Gates::CNOTGate<M> cx;
  mps.ApplyGate(cx, 1, 2);
  for (const auto& g : mps.GetGammas())
    for (Eigen::Index i = 0; i < g.size(); ++i) EXPECT_TRUE(std::isfinite(std::abs(g.data()[i])));
}

TEST(MPSSimulatorImpl, MeasurementCollapsesAndKeepsTheCanonicalForm) {
  Vrel::Gates::HadamardGate<M> h;
  Vrel::Gates::CNOTGate<M> cx;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    MPSSimulatorImpl mps(4, 0);
    mps.Seed(seed);
    mps.ApplyGate(h, 0);
    mps.ApplyGate(cx, 1, 0);
    mps.ApplyGate(cx, 2, 1);
    EXPECT_NEAR(mps.GetQubitProbability(1, false), 0.5, 1e-12);
    const auto sample = mps.MeasureNoCollapse();
    EXPECT_EQ(sample.at(0), sample.at(1));
    EXPECT_EQ(sample.at(1), sample.at(2));
    EXPECT_FALSE(sample.at(3));
    const bool outcome = mps.MeasureQubit(0);
    EXPECT_NEAR(mps.GetQubitProbability(2, !outcome), 1.0, 1e-12);
    EXPECT_EQ(mps.GetBondDimensions(), (std::vector<int64_t>{1, 1, 1}));
    const auto rest = mps.Measure({1, 2, 3});
    EXPECT_EQ(rest.at(1), outcome);
    EXPECT_EQ(rest.at(2), outcome);
    EXPECT_FALSE(rest.at(3));
  }
  MPSSimulatorImpl fresh(3, 0);
  EXPECT_EQ(fresh.GetQubitProbability(0, true), 1.0);
  EXPECT_FALSE(fresh.MeasureQubit(0));
  EXPECT_EQ(fresh.GetZeroStateAmplitude(), Complex(1.0));
  EXPECT_TRUE(fresh.Measure({}).empty());
  ExpectThrowWithMessage<std::invalid_argument>([&] { fresh.MeasureQubit(3); }, "Qubit index out of bounds");
  // A bad site in a set is refused before anything collapses.
  fresh.ApplyGate(h, 0);
  ExpectThrowWithMessage<std::invalid_argument>([&] { fresh.Measure({0, 5}); }, "Qubit index out of bounds");
  EXPECT_NEAR(fresh.GetQubitProbability(0, true), 0.5, 1e-12);
  EXPECT_EQ(fresh.MeasureQubitsNoCollapse({2}).size(), 3u);
}

// Sampling with and without collapse draws from |amplitude|^2: each outcome
// count lies within five standard deviations of its expectation.
TEST(MPSSimulatorImpl, SamplingStatisticsMatchTheDenseProbabilities) {
  const uint64_t seed = 424242;
  SCOPED_TRACE(seed);
  std::mt19937_64 rng(seed);
  const size_t n = 4;
  MPSSimulatorImpl mps(n, 0);
  mps.Seed(seed);
  for (int i = 0; i < 10; ++i) {
    const size_t a = rng() % (n - 1);
    mps.ApplyGate(Vrel::Gates::TwoQubitsGate<M>(TestSupport::RandomUnitary(4, rng)), a, a + 1);
  }
  const Eigen::VectorXcd psi = mps.GetStateVector();
  const int shots = 20000;
  std::map<uint64_t, int> no_collapse, collapse;
  const auto state = mps.GetState();
  for (int s = 0; s < shots; ++s) {
    uint64_t x = 0;
    for (const auto& [site, bit] : mps.MeasureNoCollapse()) x |= uint64_t(bit) << site;
    ++no_collapse[x];
    uint64_t y = 0;
    for (const auto& [site, bit] : mps.Measure({0, 1, 2, 3})) y |= uint64_t(bit) << site;
    ++collapse[y];
    mps.SetState(state);
  }
  for (uint64_t x = 0; x < (1u << n); ++x) {
    const double p = std::norm(psi[x]);
    const double sigma = std::sqrt(shots * p * (1 - p)) + 1;
    EXPECT_NEAR(no_collapse[x], shots * p, 5 * sigma) << x;
    EXPECT_NEAR(collapse[x], shots * p, 5 * sigma) << x;
  }
}

TEST(MPSSimulatorImpl, ExpectationValuesOfOneQubitOperators) {
  const uint64_t seed = 31;
  std::mt19937_64 rng(seed);
  const size_t n = 5;
  MPSSimulatorImpl mps(n, 0);
  for (int i = 0; i < 14; ++i) {
    const size_t a = rng() % (n - 1);
    mps.ApplyGate(Vrel::Gates::TwoQubitsGate<M>(TestSupport::RandomUnitary(4, rng)), a, a + 1);
  }
  const Eigen::VectorXcd psi = mps.GetStateVector();
  using AG = Vrel::Gates::AppliedGate<M>;
  const M x = TestSupport::PauliMatrix("X"), y = TestSupport::PauliMatrix("Y"), z = TestSupport::PauliMatrix("Z");
  const std::vector<std::vector<AG>> cases = {
      {AG(z, 2)},           {AG(x, 0), AG(z, 4)},
      {AG(y, 1), AG(x, 3)}, {AG(x, 1), AG(y, 1)},  // several operators on one site act in list order
      {AG(z, 4)},
  };
  for (const auto& ops : cases) {
    Eigen::VectorXcd phi = psi;
    for (const auto& op : ops) phi = TestSupport::ApplyLocal(op.GetRawOperatorMatrix(), {op.GetQubit0()}, phi);
    const Complex expected = psi.dot(phi);
    const Complex got = mps.ExpectationValue(ops);
    EXPECT_NEAR(std::abs(got - expected), 0.0, 1e-10);
  }
  EXPECT_EQ(mps.ExpectationValue({}), Complex(1.0));
  ExpectThrowWithMessage<std::invalid_argument>(
      [&] { mps.ExpectationValue({AG(M::Identity(4, 4), 0, 1)}); },
      "Expectation value for ops applied on more than one qubit not supported yet");
  ExpectThrowWithMessage<std::invalid_argument>([&] { mps.ExpectationValue({AG(z, 5)}); }, "Qubit index out of bounds");
}

// A site holding NaN or an infinity cannot be split: the solvers would return
// no singular values and leave a bond of dimension 0. The gate is refused
// before the chain changes, in both solver sizes.
TEST(MPSSimulatorImpl, NonFiniteBlockIsRefusedBeforeTheSplit) {
  for (const double bad : {std::nan(""), HUGE_VAL}) {
    for (const int64_t width : {1, 16}) {
      MPSSimulatorImpl mps(4, 1);
      Vrel::Gates::HadamardGate<M> h;
      Vrel::Gates::CNOTGate<M> cx;
      for (int64_t q = 0; q < 4; ++q) mps.ApplyGate(h, q);
      auto gammas = mps.GetGammas();
      auto lambdas = mps.GetLambdas();
      // Widen bond 1 so that the block of sites 1 and 2 reaches the
      // divide-and-conquer size when width is 16.
      gammas[1] = Vrel::TensorNetworks::SiteTensor(1, 2, width);
      gammas[1].setConstant(Complex(0.1, 0.0));
      gammas[2] = Vrel::TensorNetworks::SiteTensor(width, 2, 1);
      gammas[2].setConstant(Complex(0.1, 0.0));
      lambdas[1] = Vrel::TensorNetworks::BondVector::Constant(width, 1.0 / std::sqrt(double(width)));
      gammas[1](0, 1, 0) = Complex(bad, 0.0);
      mps.SetChain(lambdas, gammas);
      const auto before = mps.GetBondDimensions();
      ExpectThrowWithMessage<std::runtime_error>(
          [&] { mps.ApplyGate(cx, 1, 2); },
          "Cannot split the bond: the two-site block holds non-finite values (NaN or infinity)");
      EXPECT_EQ(mps.GetBondDimensions(), before);
    }
  }
}

}  // namespace
