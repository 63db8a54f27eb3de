/*
 * Tests the shared MPS engine behaviour through MPSSimulatorImpl: construction limits, basis-state
 * setup and its refusals, reads of amplitudes and probabilities beyond the register, dense state
 * expansion, saved-state copy and exchange, probability clamping with the outcome rule, printing,
 * and seeded sampling. Each test builds its own engine and compares what it reads against Basis
 * vectors or against sums taken directly from the chain tensors. Several checks confirm that a
 * refused call leaves the previous state in place.
 */
#include "vrel/tensor_networks/mps_simulator_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <sstream>

#include "vrel/tensor_networks/mps_simulator_impl.h"

namespace {

using Vrel::TensorNetworks::MPSSimulatorBase;
using Vrel::TensorNetworks::MPSSimulatorImpl;
using Complex = std::complex<double>;

// Dense reference with a single 1 at index, where bit i of index is site i; for example Basis(3,
// 5) sets entry 0b101, so sites 0 and 2 hold 1.
Eigen::VectorXcd Basis(size_t n, uint64_t index) {
  Eigen::VectorXcd v = Eigen::VectorXcd::Zero(Eigen::Index(1) << n);
  v[index] = 1;
  return v;
}

TEST(MPSSimulatorBase, ConstructionAndBasisStates) {
  EXPECT_THROW(MPSSimulatorImpl(0, 0), std::invalid_argument);
  // EXPECT_THROW checks only the type, so a second construction is caught here to compare the
  // message text.
  try {
    MPSSimulatorImpl bad(0, 0);
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "MPSSimulator requires at least one qubit");
  }
  MPSSimulatorImpl mps(3, 0);
  EXPECT_EQ(mps.GetNumberOfQubits(), 3u);
  // A product state of three sites needs two inner bonds of dimension 1, and each site tensor is
  // shaped (left bond, physical 2, right bond).
  EXPECT_EQ(mps.GetBondDimensions(), (std::vector<int64_t>{1, 1}));
  for (const auto& g : mps.GetGammas()) {
    EXPECT_EQ(g.dimension(0), 1);
    EXPECT_EQ(g.dimension(1), 2);
    EXPECT_EQ(g.dimension(2), 1);
  }
  EXPECT_EQ(mps.GetStateVector(), Basis(3, 0));
  mps.InitializeToBasisState(uint64_t{5});
  EXPECT_EQ(mps.GetStateVector(), Basis(3, 5));
  mps.InitializeToAllOnes();
  EXPECT_EQ(mps.GetStateVector(), Basis(3, 7));
  mps.InitializeToSingleOne(1);
  EXPECT_EQ(mps.GetStateVector(), Basis(3, 2));
  // Site 7 lies outside the three sites, so the chain is only cleared to all zeros.
  mps.InitializeToSingleOne(7);  // outside: the cleared state
  EXPECT_EQ(mps.GetStateVector(), Basis(3, 0));
  mps.InitializeToBasisState(std::vector<bool>{true, true});  // shorter vector: the rest 0
  EXPECT_EQ(mps.GetStateVector(), Basis(3, 3));
  try {
    mps.InitializeToBasisState(std::vector<bool>{true, false, false, true});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Basis state has more bits than the MPS register");
  }
  // The refused four-bit vector left the earlier state (index 3) in place.
  EXPECT_EQ(mps.GetStateVector(), Basis(3, 3));
}

// An integer basis state that does not fit the register used to be ignored
// silently; it is refused like a bit vector that is too long.
TEST(MPSSimulatorBase, RegressionBasisIndexThatDoesNotFitIsRefused) {
  MPSSimulatorImpl mps(3, 0);
  // 6 = 0b110 fits three sites; 8 would need a fourth bit and is refused with the bit-vector
  // message.
  mps.InitializeToBasisState(uint64_t{6});
  try {
    mps.InitializeToBasisState(uint64_t{8});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Basis state has more bits than the MPS register");
  }
  EXPECT_EQ(mps.GetStateVector(), Basis(3, 6));
  MPSSimulatorImpl wide(64, 0);
  // With 64 sites every bit of a uint64_t maps to a site, so the all-ones value is accepted.
  wide.InitializeToBasisState(~uint64_t{0});  // every bit fits 64 sites
  EXPECT_EQ(wide.GetBasisStateProbability(std::vector<bool>(64, true)), 1.0);
}

// An amplitude index at or above 2^n used to be read through its low bits
// only, aliasing it onto a basis state of the register.
TEST(MPSSimulatorBase, RegressionAmplitudeIndexBeyondTheRegisterIsZero) {
  MPSSimulatorImpl mps(3, 0);
  mps.InitializeToBasisState(uint64_t{1});
  EXPECT_EQ(mps.GetAmplitude(uint64_t{1}), Complex(1.0));
  // 9 = 0b1001 would alias to state 1 through its low three bits; it must read as zero instead.
  EXPECT_EQ(mps.GetAmplitude(uint64_t{9}), Complex(0.0));
  EXPECT_EQ(mps.GetBasisStateProbability(uint64_t{9}), 0.0);
  EXPECT_EQ(mps.GetBasisStateProbability(uint64_t{1}), 1.0);
  // A bit vector shorter than n counts missing bits as 0.
  EXPECT_EQ(mps.GetAmplitude(std::vector<bool>{true}), Complex(1.0));
}

TEST(MPSSimulatorBase, StateVectorExpansionEdgeCases) {
  MPSSimulatorImpl one(1, 0);
  EXPECT_EQ(one.GetStateVector(), Basis(1, 0));
  one.InitializeToAllOnes();
  EXPECT_EQ(one.GetStateVector(), Basis(1, 1));
  MPSSimulatorImpl two(2, 0);
  two.InitializeToBasisState(uint64_t{2});  // site 0 = 0, site 1 = 1
  EXPECT_EQ(two.GetStateVector(), Basis(2, 2));
  // Expansion is refused already at 32 sites, so the limit for building 2^n entries lies below 32.
  for (size_t n : {32u, 33u}) {
    MPSSimulatorImpl big(n, 0);
    try {
      big.GetStateVector();
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Too many qubits to compute the state vector");
    }
  }
  // For two sites, amplitude i is sum_k site0(0, b0, k) bond(k) site1(k, b1, 0).
  Vrel::Gates::HadamardGate<Eigen::MatrixXcd> h;
  Vrel::Gates::ControlledRyGate<Eigen::MatrixXcd> cry(0.9);
  two.Clear();
  two.ApplyGate(h, 0);
  two.ApplyGate(cry, 1, 0);
  const auto& g0 = two.GetGammas()[0];
  const auto& g1 = two.GetGammas()[1];
  const auto& l = two.GetLambdas()[0];
  const Eigen::VectorXcd v = two.GetStateVector();
  for (int i = 0; i < 4; ++i) {
    Complex sum = 0;
    // The outer bonds have dimension 1, so only index 0 is used left of site 0 and right of site
    // 1; i & 1 selects site 0's bit.
    for (Eigen::Index k = 0; k < l.size(); ++k) sum += g0(0, i & 1, k) * l[k] * g1(k, i >> 1, 0);
    EXPECT_NEAR(std::abs(v[i] - sum), 0.0, 1e-14);
  }
}

TEST(MPSSimulatorBase, SavedStatesCopyAndExchangeTheChain) {
  Vrel::Gates::HadamardGate<Eigen::MatrixXcd> h;
  Vrel::Gates::CNOTGate<Eigen::MatrixXcd> cx;
  MPSSimulatorImpl mps(3, 0);
  mps.ApplyGate(h, 0);
  mps.ApplyGate(cx, 1, 0);
  const Eigen::VectorXcd bell = mps.GetStateVector();
  // SetState without the exchange flag copies the snapshot, so the same snapshot restores the Bell
  // state twice.
  auto saved = mps.GetState();
  mps.ApplyGate(cx, 2, 1);
  mps.SetState(saved);
  EXPECT_LT((mps.GetStateVector() - bell).norm(), 1e-14);
  mps.ApplyGate(h, 2);
  mps.SetState(saved);  // the copy stays usable
  EXPECT_LT((mps.GetStateVector() - bell).norm(), 1e-14);
  mps.ApplyGate(h, 2);
  const Eigen::VectorXcd current = mps.GetStateVector();
  auto exchange = mps.GetState();
  MPSSimulatorImpl other(1, 0);
  other.SetState(exchange, true);  // taking over: the snapshot holds other's old chain
  EXPECT_EQ(other.GetNumberOfQubits(), 3u);
  EXPECT_LT((other.GetStateVector() - current).norm(), 1e-14);
  // After the exchange, the snapshot holds the one-site chain that other had before.
  EXPECT_EQ(static_cast<Vrel::TensorNetworks::MPSSimulatorBaseState&>(*exchange).gammas.size(), 1u);
  MPSSimulatorBase::StatePtr none;
  // A null snapshot is ignored in both modes, and the three-qubit chain stays.
  other.SetState(none);
  other.SetState(none, true);
  EXPECT_EQ(other.GetNumberOfQubits(), 3u);
  // A snapshot whose chain does not fit together is refused.
  auto broken = std::make_shared<Vrel::TensorNetworks::MPSSimulatorBaseState>();
  // Two default site tensors do not form a chain; the refusal keeps the current three qubits.
  broken->gammas.resize(2);
  MPSSimulatorBase::StatePtr broken_ptr = broken;
  EXPECT_THROW(other.SetState(broken_ptr), std::invalid_argument);
  EXPECT_EQ(other.GetNumberOfQubits(), 3u);
}

TEST(MPSSimulatorBase, ProbabilityChecksAndOutcomeRule) {
  using B = MPSSimulatorBase;
  std::ostringstream captured;
  // std::cerr is captured to count warnings and is restored before the text check, so later
  // failures print normally.
  auto* old = std::cerr.rdbuf(captured.rdbuf());
  // Deviations of 5e-6 above 1 and 5e-10 below 0 are clamped without a warning, while 1e-4 and
  // 1e-8 are clamped with one warning each.
  EXPECT_EQ(B::CheckMpsMeasurementProbability(1 + 5e-6), 1.0);
  EXPECT_EQ(B::CheckMpsMeasurementProbability(-5e-10), 0.0);
  EXPECT_TRUE(captured.str().empty());
  EXPECT_EQ(B::CheckMpsMeasurementProbability(1 + 1e-4), 1.0);
  EXPECT_EQ(B::CheckMpsMeasurementProbability(-1e-8), 0.0);
  std::cerr.rdbuf(old);
  EXPECT_EQ(captured.str(),
            "Invalid measurement probability produced by the MPS state\n"
            "Invalid measurement probability produced by the MPS state\n");
  // These four cases fit a rule where the outcome is true while the first value stays at or below
  // one minus the second.
  EXPECT_TRUE(B::DecideOutcome(0.0, 0.3));
  EXPECT_FALSE(B::DecideOutcome(1.0, 0.3));
  EXPECT_FALSE(B::DecideOutcome(0.8, 0.3));  // 0.8 > 0.7
  EXPECT_TRUE(B::DecideOutcome(0.6, 0.3));
}

TEST(MPSSimulatorBase, PrintOfOneSite) {
  MPSSimulatorImpl one(1, 0);
  std::ostringstream captured;
  auto* old = std::cout.rdbuf(captured.rdbuf());
  one.Print();
  std::cout.rdbuf(old);
  // One site in state 0: site 0 prints a matrix for each physical index, 1 for index 0 and 0 for
  // index 1.
  EXPECT_EQ(captured.str(), "\nGamma 0:\n\nPhys index 0 matrix: \n(1,0) \n\nPhys index 1 matrix: \n(0,0) \n\n");
}

TEST(MPSSimulatorBase, SeedMakesStreamsRepeatable) {
  Vrel::Gates::HadamardGate<Eigen::MatrixXcd> h;
  std::vector<bool> first, second;
  for (auto* out : {&first, &second}) {
    MPSSimulatorImpl mps(6, 0);
    // Both engines get the same seed and the same uniform six-qubit state, so equal sequences over
    // 20 samples show that the draws depend only on the seed.
    mps.Seed(77);
    for (size_t q = 0; q < 6; ++q) mps.ApplyGate(h, q);
    for (int s = 0; s < 20; ++s)
      for (const auto& [site, bit] : mps.MeasureNoCollapse()) out->push_back(bit);
  }
  EXPECT_EQ(first, second);
}

}  // namespace
