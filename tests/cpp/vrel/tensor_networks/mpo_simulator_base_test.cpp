/*
 * Tests the MPO simulator through MPOSimulatorImpl, comparing its read-outs with dense matrices
 * built in the test or by TestSupport helpers. The tests cover construction and basis states,
 * classical mixtures, trace restoration, diagnostics such as purity, partial trace, Pauli
 * expectations and fidelity, the caps on dense read-outs, sampling, and state snapshots. Each test
 * builds its own engines and drives them only through public calls. Refused calls are checked
 * twice: for the exception type and message, and, where a density matrix is captured first, for
 * leaving the previous chain unchanged.
 */
#include "vrel/tensor_networks/mpo_simulator_base.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>

#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "vrel/tensor_networks/mpo_simulator_impl.h"

namespace {

using Vrel::TensorNetworks::ClampMpoProbability;
using Vrel::TensorNetworks::MPOSimulatorBaseState;
using Vrel::TensorNetworks::MPOSimulatorImpl;
using Vrel::TensorNetworks::MPOSimulatorState;
using M = Eigen::MatrixXcd;
using Complex = std::complex<double>;

using TestSupport::ExpectThrowWithMessage;

// Builds the expected density matrix of a basis state or classical mixture; for example {0, 0, 0,
// 0, 1, 0, 0, 0} has its single 1 at basis index 4 of three qubits.
M Diagonal(const std::vector<double>& d) {
  M m = M::Zero(d.size(), d.size());
  for (size_t i = 0; i < d.size(); ++i) m(i, i) = d[i];
  return m;
}

TEST(MPOSimulatorBase, FreshEngineAndBasisStates) {
  // A register of zero qubits is refused in the constructor itself.
  ExpectThrowWithMessage<std::invalid_argument>([] { MPOSimulatorImpl(0, 1); },
                                                "MPOSimulator requires at least one qubit");
  // A one-site chain has no bonds. IsHermitian fails at tolerance 0.0 even though the residual is
  // exactly 0.0.
  MPOSimulatorImpl one(1, 1);
  EXPECT_EQ(one.Trace(), Complex(1.0, 0.0));
  EXPECT_TRUE(one.GetBondDimensions().empty());
  EXPECT_EQ(one.GetQubitProbability(0, true), 1.0);
  EXPECT_EQ(one.Purity(), 1.0);
  EXPECT_EQ(one.HermiticityResidual(), 0.0);
  EXPECT_FALSE(one.IsHermitian(0.0));

  MPOSimulatorImpl mpo(3, 1);
  mpo.InitializeToBasisState(uint64_t{4});
  EXPECT_EQ(mpo.GetDensityMatrix(), Diagonal({0, 0, 0, 0, 1, 0, 0, 0}));
  // Four bits for a three-qubit register is refused with the same message as the integer 8, which
  // needs four bits.
  ExpectThrowWithMessage<std::invalid_argument>(
      [&] { mpo.InitializeToBasisState(std::vector<bool>{false, false, true, false}); },
      "Basis state has more bits than the MPO register");
  // An integer that does not fit is refused the same way (it used to leave
  // the previous state silently).
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.InitializeToBasisState(uint64_t{8}); },
                                                "Basis state has more bits than the MPO register");
  EXPECT_EQ(mpo.GetBasisStateProbability(uint64_t{4}), 1.0);
  // Both -1 and 3 lie outside the three-qubit register, and each leaves basis state 0.
  mpo.InitializeToSingleOne(-1);
  EXPECT_EQ(mpo.GetBasisStateProbability(uint64_t{0}), 1.0);
  mpo.InitializeToSingleOne(3);
  EXPECT_EQ(mpo.GetBasisStateProbability(uint64_t{0}), 1.0);
  mpo.InitializeToAllOnes();
  EXPECT_EQ(mpo.GetBasisStateProbability(uint64_t{7}), 1.0);
  // Indices past the matrix read as 0 (no aliasing onto low entries).
  EXPECT_EQ(mpo.GetMatrixElement(15, 15), Complex(0.0, 0.0));
}

// Mixtures are merged by basis state, normalised by their total weight, and checked in full before
// the chain changes.
TEST(MPOSimulatorBase, MixturesMergeNormaliseAndRefuseBadEntries) {
  MPOSimulatorImpl mpo(2, 1);
  // The two {false, true} entries merge into weight 1 + 3 = 4, equal to the 4 of {true}, so each
  // distinct state gets 0.5. Two distinct states need a bond of dimension 2.
  mpo.InitializeToMixtureOfBasisStates(
      MPOSimulatorImpl::BasisMixture{{{false, true}, 1.0}, {{false, true}, 3.0}, {{true}, 4.0}});
  EXPECT_EQ(mpo.GetBondDimensions(), std::vector<int64_t>{2});
  EXPECT_LT(TestSupport::MaxAbsDiff(mpo.GetDensityMatrix(), Diagonal({0, 0.5, 0.5, 0})), 1e-15);

  // The extra {2, 0.0} entry adds no weight, so the four equal weights give purity 4 × 0.25² =
  // 0.25.
  mpo.InitializeToMixtureOfBasisStates(
      MPOSimulatorImpl::IndexMixture{{0, 1.0}, {1, 1.0}, {2, 1.0}, {3, 1.0}, {2, 0.0}});
  EXPECT_NEAR(mpo.Purity(), 0.25, 1e-14);
  for (uint64_t i = 0; i < 4; ++i) EXPECT_NEAR(mpo.GetBasisStateProbability(i), 0.25, 1e-15);

  // Captured so the five refusals below can be shown to leave the chain untouched.
  const M before = mpo.GetDensityMatrix();
  // A zero weight and a negative weight leave no positive weight to normalise by.
  ExpectThrowWithMessage<std::invalid_argument>(
      [&] { mpo.InitializeToMixtureOfBasisStates(MPOSimulatorImpl::IndexMixture{{0, 0.0}, {1, -2.0}}); },
      "Mixture must contain at least one valid positive weight");
  ExpectThrowWithMessage<std::invalid_argument>(
      [&] { mpo.InitializeToMixtureOfBasisStates(MPOSimulatorImpl::BasisMixture{}); },
      "Mixture must contain at least one valid positive weight");
  ExpectThrowWithMessage<std::invalid_argument>(
      [&] { mpo.InitializeToMixtureOfBasisStates(MPOSimulatorImpl::IndexMixture{{0, 1.0}, {1, std::nan("")}}); },
      "Mixture weights must be finite");
  // Entries that do not fit the register are refused, not silently dropped.
  ExpectThrowWithMessage<std::invalid_argument>(
      [&] { mpo.InitializeToMixtureOfBasisStates(MPOSimulatorImpl::IndexMixture{{0, 1.0}, {4, 1.0}}); },
      "Mixture basis state has more bits than the MPO register");
  ExpectThrowWithMessage<std::invalid_argument>(
      [&] { mpo.InitializeToMixtureOfBasisStates(MPOSimulatorImpl::BasisMixture{{{false, false, true}, 1.0}}); },
      "Mixture basis state has more bits than the MPO register");
  EXPECT_EQ(mpo.GetDensityMatrix(), before);
  // Huge finite weights do not overflow the sum.
  mpo.InitializeToMixtureOfBasisStates(MPOSimulatorImpl::IndexMixture{{0, 1e308}, {3, 1e308}});
  EXPECT_NEAR(mpo.GetBasisStateProbability(uint64_t{3}), 0.5, 1e-15);
}

TEST(MPOSimulatorBase, RestoreTraceDividesByTheRealPartAndRefusesUnsafeTraces) {
  MPOSimulatorImpl mpo(2, 1);
  Vrel::Gates::HadamardGate<M> h;
  mpo.ApplyGate(h, 0);
  // A trace with a rounding-sized imaginary part: dividing by the complex
  // trace would rotate every element by its phase.
  mpo.ScaleSite(0, Complex(0.5, 1e-9));
  const M before = mpo.GetDensityMatrix();
  mpo.RestoreTrace();
  // Division by the real part 0.5 only, so no element picks up the trace's phase.
  EXPECT_LT(TestSupport::MaxAbsDiff(mpo.GetDensityMatrix(), M(before / 0.5)), 1e-15);
  EXPECT_NEAR(mpo.Trace().real(), 1.0, 1e-15);

  // The traces here become 0, -1, 1e-17 and i. None is safely positive: i has real part 0, and
  // 1e-17 counts as too small.
  for (const Complex f : {Complex(0.0, 0.0), Complex(-1.0, 0.0), Complex(1e-17, 0.0), Complex(0.0, 1.0)}) {
    MPOSimulatorImpl bad(2, 1);
    bad.ScaleSite(0, f);
    const M b = bad.GetDensityMatrix();
    ExpectThrowWithMessage<std::runtime_error>(
        [&] { bad.RestoreTrace(); }, "Cannot restore trace of an MPO operator whose trace is not safely positive");
    // The failed restore leaves every element as it was.
    EXPECT_EQ(bad.GetDensityMatrix(), b);
    ExpectThrowWithMessage<std::runtime_error>(
        [&] { bad.Purity(); }, "Cannot compute purity of an MPO operator whose trace is not safely positive");
  }
}

TEST(MPOSimulatorBase, DiagnosticsAgreeWithTheDenseMatrix) {
  std::mt19937_64 rng(21);
  const size_t n = 4;
  MPOSimulatorImpl mpo(n, 1);
  for (int r = 0; r < 2; ++r)
    for (size_t q = 0; q + 1 < n; ++q) {
      Vrel::Gates::TwoQubitsGate<M> u(TestSupport::RandomUnitary(4, rng));
      mpo.ApplyGate(u, q, q + 1);
      mpo.ApplyKrausChannel({M::Identity(2, 2) * std::sqrt(0.7), TestSupport::PauliMatrix("Z") * std::sqrt(0.3)}, q);
    }
  mpo.ScaleSite(0, 0.8);  // a trace of 0.8, as after truncation
  const M rho = mpo.GetDensityMatrix();
  const M unit = rho / rho.trace();
  // Trace and TraceOfSquare use the raw operator of trace 0.8. Purity and the normalised matrix
  // divide by the trace.
  EXPECT_NEAR(std::abs(mpo.Trace() - rho.trace()), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(mpo.TraceOfSquare() - (rho * rho).trace()), 0.0, 1e-12);
  EXPECT_NEAR(mpo.Purity(), (unit * unit).trace().real(), 1e-12);
  EXPECT_LT(TestSupport::MaxAbsDiff(mpo.GetNormalizedDensityMatrix(), unit), 1e-12);
  // Reduced matrix of sites {3, 1}: bit 0 belongs to site 3.
  M reduced = M::Zero(4, 4);
  // Sums unit(i, j) over pairs that agree on the traced bits 0 and 2. Bit 3 goes to reduced bit 0
  // and bit 1 to reduced bit 1, the order given by {3, 1}.
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      const bool same_traced = ((i ^ j) & 0b0101) == 0;
      if (!same_traced) continue;
      const int ri = ((i >> 3) & 1) | (((i >> 1) & 1) << 1), rj = ((j >> 3) & 1) | (((j >> 1) & 1) << 1);
      reduced(ri, rj) += unit(i, j);
    }
  EXPECT_LT(TestSupport::MaxAbsDiff(mpo.PartialTrace({3, 1}), reduced), 1e-12);
  // Keeping no qubits leaves the 1 × 1 trace of the normalised operator.
  EXPECT_LT(TestSupport::MaxAbsDiff(mpo.PartialTrace({}), M::Ones(1, 1)), 1e-12);
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.PartialTrace({0, 0}); },
                                                "Duplicate qubit index in keepQubits");
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.PartialTrace({0, 1, 2, 3, 9}); },
                                                "Keep qubits set size exceeds total qubits");
  // Lower-case letters are accepted and read like their upper-case forms.
  const std::string word = "xYzI";
  EXPECT_NEAR(std::abs(mpo.ExpectationValue(word) - (TestSupport::PauliMatrix("XYZI") * unit).trace()), 0.0, 1e-12);
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.ExpectationValue("ZAII"); },
                                                "Invalid operator in the Pauli string");
  const Eigen::VectorXcd psi = TestSupport::RandomState(n, rng);
  EXPECT_NEAR(mpo.FidelityWithStatevector(psi), (psi.adjoint() * unit * psi)(0, 0).real(), 1e-12);
  // Four qubits need 2^4 = 16 amplitudes, not 17.
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.FidelityWithStatevector(Eigen::VectorXcd::Zero(17)); },
                                                "Statevector dimension does not match the register");

  // Values a rounding distance outside [0, 1] snap to the edge, while 1.00001 is far enough out to
  // pass through unchanged.
  EXPECT_EQ(ClampMpoProbability(1.0000000000005), 1.0);
  EXPECT_EQ(ClampMpoProbability(1.00001), 1.00001);
  EXPECT_EQ(ClampMpoProbability(-1e-13), 0.0);
}

TEST(MPOSimulatorBase, LargeRegistersRefuseDenseReadOutsBeyondTheirCaps) {
  // At 14 qubits the full matrix is refused. A partial trace over 2 sites, giving a 4 × 4 result,
  // is still allowed.
  MPOSimulatorImpl big(14, 1);
  ExpectThrowWithMessage<std::runtime_error>([&] { big.GetDensityMatrix(); },
                                             "Too many qubits to build the full density matrix");
  // The partial trace keeps at most 13 qubits instead of allocating 4^k.
  std::vector<int64_t> keep(14);
  for (int64_t i = 0; i < 14; ++i) keep[i] = i;
  ExpectThrowWithMessage<std::length_error>([&] { big.PartialTrace(keep); },
                                            "Partial trace keeps more than 13 qubits, the limit of dense read-outs");
  EXPECT_EQ(big.PartialTrace({13, 0}).rows(), 4);
  // The fidelity refuses a work array beyond its cap instead of overflowing.
  MPOSimulatorImpl wide(70, 1);
  // A vector of 4 amplitudes cannot match 70 qubits, and this is reported before any work array is
  // sized.
  ExpectThrowWithMessage<std::invalid_argument>([&] { wide.FidelityWithStatevector(Eigen::VectorXcd::Zero(4)); },
                                                "Statevector dimension does not match the register");
  MPOSimulatorImpl mid(22, 1);
  // The nine-state mixture widens the bonds, so 2^22 amplitudes times the bond width passes the
  // 2^25 cap. The 14-qubit product state below stays under it.
  mid.InitializeToMixtureOfBasisStates(MPOSimulatorImpl::IndexMixture{
      {0, 1.0}, {5, 1.0}, {9, 1.0}, {12, 1.0}, {17, 1.0}, {33, 1.0}, {65, 1.0}, {129, 1.0}, {257, 1.0}});
  ExpectThrowWithMessage<std::length_error>([&] { mid.FidelityWithStatevector(Eigen::VectorXcd::Zero(1 << 22)); },
                                            "Fidelity with a state vector needs more than 2^25 amplitude-bond entries");
  Eigen::VectorXcd psi = Eigen::VectorXcd::Zero(1 << 14);
  psi[0] = 1.0;
  EXPECT_NEAR(big.FidelityWithStatevector(psi), 1.0, 1e-14);
}

TEST(MPOSimulatorBase, SamplingFollowsTheDiagonalAndRefusesAZeroTrace) {
  const uint64_t seed = 555;
  SCOPED_TRACE(seed);
  MPOSimulatorImpl mpo(2, 1);
  // Only 00 and 11 carry weight, so both bits always agree and each outcome has probability 0.5.
  mpo.InitializeToMixtureOfBasisStates(MPOSimulatorImpl::IndexMixture{{0, 1.0}, {3, 1.0}});
  mpo.Reseed(seed);
  int ones = 0;
  const int shots = 4000;
  for (int s = 0; s < shots; ++s) {
    const auto out = mpo.MeasureNoCollapse();
    ASSERT_EQ(out.at(0), out.at(1));
    ones += out.at(0);
  }
  // Five standard deviations: sqrt(0.25 / 4000) ≈ 0.0079, so the allowed band is about ±0.04.
  EXPECT_NEAR(ones / double(shots), 0.5, 5 * std::sqrt(0.25 / shots));
  // Only the requested site is returned; the conditioning sites are dropped.
  MPOSimulatorImpl five(5, 1);
  EXPECT_EQ(five.MeasureQubitsNoCollapse({2}).size(), 1u);
  EXPECT_TRUE(five.MeasureQubitsNoCollapse({}).empty());
  // Index 5 is one past the last site of a five-qubit register.
  ExpectThrowWithMessage<std::out_of_range>([&] { five.MeasureQubitsNoCollapse({5}); }, "Qubit index out of bounds");

  // Past 52 fair bits the probability of the drawn prefix is below 2^-52;
  // every later site must still be a fair coin, not pinned to 1.
  MPOSimulatorImpl wide(80, 1);
  for (int q = 0; q < 80; ++q) wide.ApplyGate(Vrel::Gates::HadamardGate<M>(), q);
  wide.Reseed(seed);
  std::vector<int> wide_ones(80, 0);
  const int wide_shots = 1000;
  for (int s = 0; s < wide_shots; ++s)
    for (const auto& [site, bit] : wide.MeasureQubitsNoCollapse({60, 79})) wide_ones[site] += bit;
  for (int site : {60, 79}) EXPECT_NEAR(wide_ones[site] / double(wide_shots), 0.5, 5 * std::sqrt(0.25 / wide_shots));

  // Equal reseeds give equal draws.
  MPOSimulatorImpl a(3, 1), b(3, 2);
  Vrel::Gates::HadamardGate<M> h;
  for (int q = 0; q < 3; ++q) {
    a.ApplyGate(h, q);
    b.ApplyGate(h, q);
  }
  a.Reseed(42);
  b.Reseed(42);
  for (int s = 0; s < 20; ++s) EXPECT_EQ(a.MeasureNoCollapse(), b.MeasureNoCollapse());

  // The zero operator has nothing to sample: an error, not an empty success.
  MPOSimulatorImpl zero(2, 1);
  Vrel::Operators::OneProjection<M> p1;
  // Projecting qubit 0 of the fresh state onto one leaves an operator of trace zero.
  zero.ApplyOperator(p1, 0);
  ExpectThrowWithMessage<std::runtime_error>([&] { zero.MeasureNoCollapse(); },
                                             "Cannot sample an MPO state whose trace is zero");
  ExpectThrowWithMessage<std::runtime_error>([&] { zero.MeasureQubitsNoCollapse({1}); },
                                             "Cannot sample an MPO state whose trace is zero");
}

TEST(MPOSimulatorBase, SnapshotsAreValidatedBeforeTheyReplaceTheChain) {
  MPOSimulatorImpl mpo(3, 1);
  Vrel::Gates::HadamardGate<M> h;
  Vrel::Gates::CNOTGate<M> cx;
  mpo.ApplyGate(h, 0);
  mpo.ApplyGate(cx, 1, 0);
  // A snapshot taken before Clear restores the same density matrix when set back.
  auto saved = mpo.GetState();
  const M rho = mpo.GetDensityMatrix();
  mpo.Clear();
  mpo.SetState(saved);
  EXPECT_EQ(mpo.GetDensityMatrix(), rho);

  // A plain MPOSimulatorState is not the base-state type this engine takes.
  auto derived = std::make_shared<MPOSimulatorState>();
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.SetState(derived); },
                                                "State type is incompatible with MPOSimulatorImpl");
  auto small = MPOSimulatorImpl(2, 1).GetState();
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.SetState(small); },
                                                "MPO state dimensions do not match the simulator");
  // A copy of the valid snapshot with one gamma entry set to NaN, so only the finiteness check can
  // reject it.
  auto bad = std::make_shared<MPOSimulatorBaseState>(*std::static_pointer_cast<MPOSimulatorBaseState>(saved));
  bad->gammas[1](0, 0, 0, 0) = std::nan("");
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.SetState(bad); },
                                                "MPO state contains a non-finite tensor value");
  bad = std::make_shared<MPOSimulatorBaseState>(*std::static_pointer_cast<MPOSimulatorBaseState>(saved));
  // A negative singular value on bond 0 is rejected as an invalid bond.
  bad->lambdas[0][0] = -1.0;
  ExpectThrowWithMessage<std::invalid_argument>([&] { mpo.SetState(bad); }, "MPO state contains an invalid bond");
  // An empty pointer is ignored, and the chain stays as it was.
  mpo.SetState(Vrel::TensorNetworks::MPOSimulatorInterface::StatePtr());
  EXPECT_EQ(mpo.GetDensityMatrix(), rho);
  // The taking form moves the chain in.
  mpo.Clear();
  // The rvalue overload takes the snapshot over instead of copying it.
  mpo.SetState(std::move(saved));
  EXPECT_EQ(mpo.GetDensityMatrix(), rho);
}

}  // namespace
