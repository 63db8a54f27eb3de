/*
 * Tests the Zendra adapter in its MatrixProductOperator mode. The main check runs the same noisy
 * random circuit on an MPO adapter and on a density-matrix adapter, then compares their
 * probabilities, traces, purity, partial traces, fidelity, Pauli expectations and overlaps. Other
 * tests check sampling against the dense marginal, seeded repeatability, save and restore, reset
 * as a channel, configuration keys reaching the engine, and clone independence. They also check
 * the exact refusal messages when no engine exists or an operation is undefined for this type, and
 * one gate sequence against a dense state vector. NoisyRun draws both the circuit and the channel
 * qubits from one RNG, so a seed fixes the whole run.
 */
#include "simulators/private/zendra_mpo_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "circuits/quantum_channel.h"
#include "noise/kraus_channels.h"
#include "simulators/private/zendra_simulator.h"
#include "test_support/dense_reference.h"
#include "test_support/expect_throw.h"
#include "test_support/zendra_adapter.h"

namespace {

using Simulators::SimulationType;
using Simulators::Private::ZendraSimulator;
namespace ref = TestSupport;

// Expected text of the mixed-state diagnostic refusal; the uninitialized-engine test checks the
// trace call against it.
constexpr const char* kMixedStateMessage = "Mixed-state diagnostics require density_matrix or matrix_product_operator";

using TestSupport::CountingObserver;
using TestSupport::ExpectThrowWithMessage;
using TestSupport::MakeAdapter;

// The same noisy random circuit (every gate kind of the interface, three-qubit
// gates included) on an MPO adapter and a density-matrix adapter.
void NoisyRun(ZendraSimulator& mpo, ZendraSimulator& dm, size_t n, size_t length, std::mt19937_64& rng) {
  // The circuit consumes draws from rng before the channel qubits below are drawn, so one seed
  // reproduces gates and channel placements together.
  const auto circuit = ref::RandomCircuit(n, length, rng);
  // Both channels are built once and reused at every step: single-qubit amplitude damping with
  // 0.15, and two-qubit depolarizing with 0.1.
  const Circuits::QuantumChannel damping = noise::AmplitudeDampingChannel(0.15);
  const Circuits::QuantumChannel depolarizing = noise::TwoQubitDepolarizingChannel(0.1);
  for (size_t i = 0; i < circuit.size(); ++i) {
    ref::Replay(mpo, circuit[i]);
    ref::Replay(dm, circuit[i]);
    const Types::qubit_t a = rng() % n;
    Types::qubit_t b = rng() % n;
    while (b == a) b = rng() % n;
    // Channels alternate by step: step 0 damps qubit a, step 1 depolarizes (a, b), step 2 damps
    // again, and so on. Each channel goes to both adapters in the same order.
    if (i % 2 == 0) {
      mpo.ApplyQuantumChannel({a}, damping);
      dm.ApplyQuantumChannel({a}, damping);
    } else {
      mpo.ApplyQuantumChannel({a, b}, depolarizing);
      dm.ApplyQuantumChannel({a, b}, depolarizing);
    }
  }
}

TEST(ZendraMpoEngine, NoisyCircuitsMatchTheDensityMatrixAdapter) {
  // Each seed gets fresh adapters. The seed is printed so that a failing run can be replayed.
  for (const uint64_t seed : {5u, 6u}) {
    std::printf("noisy circuit seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    constexpr size_t n = 5;
    auto mpo = MakeAdapter(SimulationType::MatrixProductOperator, n);
    auto dm = MakeAdapter(SimulationType::DensityMatrix, n);
    NoisyRun(*mpo, *dm, n, 60, rng);

    const auto p_mpo = mpo->AllProbabilities();
    const auto p_dm = dm->AllProbabilities();
    ASSERT_EQ(p_mpo.size(), p_dm.size());
    for (size_t i = 0; i < p_dm.size(); ++i) {
      EXPECT_NEAR(p_mpo[i], p_dm[i], 1e-10) << i;
      // Probability(i) is checked separately from AllProbabilities, so both read paths must agree
      // with the dense result.
      EXPECT_NEAR(mpo->Probability(i), p_dm[i], 1e-10);
    }
    // With n = 5, the index 1 << 5 = 32 lies just outside the register, and the MPO must report
    // exactly 0 rather than throw.
    EXPECT_EQ(mpo->Probability(uint64_t{1} << n), 0.0);
    // The trace is complex, so the magnitude of the difference is compared.
    EXPECT_NEAR(std::abs(mpo->DensityMatrixTrace() - dm->DensityMatrixTrace()), 0.0, 1e-10);
    // Purity on the MPO is compared with the trace of rho squared on the density matrix, so the
    // two must be the same quantity.
    EXPECT_NEAR(mpo->DensityMatrixPurity(), dm->DensityMatrixTraceOfSquare(), 1e-10);
    EXPECT_NEAR(mpo->DensityMatrixTraceOfSquare(), dm->DensityMatrixTraceOfSquare(), 1e-10);
    EXPECT_LT(mpo->DensityMatrixHermiticityResidual(), 1e-10);
    EXPECT_TRUE(mpo->IsDensityMatrixHermitian(1e-9));
    // The reduced matrices over qubits 3 and 0 are compared entry-wise through the norm of their
    // difference.
    EXPECT_LT((mpo->PartialTrace({3, 0}) - dm->PartialTrace({3, 0})).norm(), 1e-10);
    // The first column of a random 32 by 32 unitary gives a normalised random pure state for the
    // fidelity check.
    const ref::Vector psi = ref::RandomUnitary(Eigen::Index{1} << n, rng).col(0);
    const std::vector<std::complex<double>> psi_list(psi.data(), psi.data() + psi.size());
    EXPECT_NEAR(mpo->FidelityWithStatevector(psi_list), dm->FidelityWithStatevector(psi_list), 1e-10);
    // The strings differ in length and case, including ones shorter than the register, and both
    // adapters must read each one the same way.
    for (const std::string pauli : {"ZIXYZ", "xx", "IIIIZ", "y"})
      EXPECT_NEAR(mpo->ExpectationValue(pauli), dm->ExpectationValue(pauli), 1e-10) << pauli;

    // Overlap of two MPO adapters against the two density matrices.
    auto mpo2 = MakeAdapter(SimulationType::MatrixProductOperator, n);
    auto dm2 = MakeAdapter(SimulationType::DensityMatrix, n);
    // The second pair continues the same rng stream, so its 20-step circuit differs from the first
    // pair's.
    NoisyRun(*mpo2, *dm2, n, 20, rng);
    EXPECT_NEAR(std::abs(mpo->DensityMatrixOverlap(*mpo2) - dm->DensityMatrixOverlap(*dm2)), 0.0, 1e-10);
    // Mixing an MPO with a density-matrix adapter is refused with invalid_argument.
    ExpectThrowWithMessage<std::invalid_argument>([&] { mpo->DensityMatrixOverlap(*dm); },
                                                  "Density-matrix overlap requires two density matrices or two MPOs");
  }
}

TEST(ZendraMpoEngine, SamplingMeasurementAndResetFollowTheDensityMatrix) {
  const uint64_t seed = 77;
  std::printf("sampling seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  constexpr size_t n = 4;
  // The third argument fixes the sampling seed. The rebuilt adapter further down uses the same
  // one.
  auto mpo = MakeAdapter(SimulationType::MatrixProductOperator, n, "1234");
  auto dm = MakeAdapter(SimulationType::DensityMatrix, n);
  NoisyRun(*mpo, *dm, n, 16, rng);
  auto observer = std::make_shared<CountingObserver>();
  // The observer is registered after the noisy run, so it counts only the two sampling calls
  // below.
  mpo->RegisterObserver(observer);

  // Counts of qubits (3, 1) against the dense marginal, both packings.
  const size_t shots = 20000;
  // The diagonal of the reduced matrix over qubits (3, 1) gives the outcome probabilities that the
  // counts are checked against.
  const ref::Matrix marginal = dm->PartialTrace({3, 1});
  const auto counts = mpo->SampleCounts({3, 1}, shots);
  const auto many = mpo->SampleCountsMany({3, 1}, shots);
  EXPECT_EQ(observer->calls, 2);
  // Bit 0 of o is qubit 3 (listed first) and bit 1 is qubit 1. For example, o = 2 means qubit 3
  // reads 0 and qubit 1 reads 1. The vector<bool> key below uses the same order.
  for (uint64_t o = 0; o < 4; ++o) {
    const double p = marginal(o, o).real();
    // Five binomial standard deviations. For p = 0.25 this gives 5 * sqrt(0.1875 / 20000) ≈
    // 0.0153. The extra 1e-9 keeps the bound positive when p is 0 or 1.
    const double tol = 5 * std::sqrt(p * (1 - p) / shots) + 1e-9;
    const auto it = counts.find(o);
    // An outcome that was never drawn is absent from the map and counts as 0.
    EXPECT_NEAR((it == counts.end() ? 0 : it->second) / double(shots), p, tol) << o;
    const auto jt = many.find(std::vector<bool>{bool(o & 1), bool(o & 2)});
    EXPECT_NEAR((jt == many.end() ? 0 : jt->second) / double(shots), p, tol) << o;
  }
  // Draws without collapse leave rho alone.
  const auto before = mpo->AllProbabilities();
  for (int i = 0; i < 10; ++i) mpo->MeasureNoCollapse();
  // Exact equality: draws without collapse must not touch the stored operator at all.
  EXPECT_EQ(mpo->AllProbabilities(), before);

  // Equal seeds give equal samples.
  auto again = MakeAdapter(SimulationType::MatrixProductOperator, n, "1234");
  std::mt19937_64 rng2(seed);
  auto dm_again = MakeAdapter(SimulationType::DensityMatrix, n);
  // The same seeds rebuild the same noisy state on a second adapter.
  NoisyRun(*again, *dm_again, n, 16, rng2);
  mpo->Configure("seed", "99");
  // Both are reseeded because mpo has already drawn samples and again has not; without this their
  // sample streams would not line up.
  again->Configure("seed", "99");
  EXPECT_EQ(mpo->SampleCounts({0, 1, 2, 3}, 200), again->SampleCounts({0, 1, 2, 3}, 200));

  // Save, collapse, restore.
  mpo->SaveState();
  // Qubit 2 is listed twice. After the first read collapses it, the second read must give the same
  // bit.
  const auto outcome = mpo->MeasureMany({2, 0, 2});
  EXPECT_EQ(outcome[0], outcome[2]);
  const ref::Matrix collapsed = mpo->PartialTrace({2, 0});
  // In the reduced matrix over (2, 0), qubit 2 is bit 0 and qubit 0 is bit 1. For outcome {1, 0,
  // 1} the entry at (1, 1) must carry all the weight.
  EXPECT_NEAR(
      collapsed((outcome[0] ? 1 : 0) + (outcome[1] ? 2 : 0), (outcome[0] ? 1 : 0) + (outcome[1] ? 2 : 0)).real(), 1.0,
      1e-10);
  mpo->RestoreState();
  const auto restored = mpo->AllProbabilities();
  // The restored probabilities must match those recorded before the draws without collapse.
  for (size_t i = 0; i < before.size(); ++i) EXPECT_NEAR(restored[i], before[i], 1e-12);

  // Reset is the channel, not a measurement: populations move to 0.
  mpo->ApplyReset({1});
  dm->ApplyReset({1});
  const auto reset_mpo = mpo->AllProbabilities();
  const auto reset_dm = dm->AllProbabilities();
  for (size_t i = 0; i < reset_dm.size(); ++i) EXPECT_NEAR(reset_mpo[i], reset_dm[i], 1e-10);
}

TEST(ZendraMpoEngine, KeysReachTheEngine) {
  auto sim = MakeAdapter(SimulationType::MatrixProductOperator, 6);
  // Only the state key is set. MaxBondDimensionKey below shows it governs the MPO until the
  // operator-specific key is set.
  sim->Configure("matrix_product_state_max_bond_dimension", "2");
  // With restoration on, the trace stays at 1 even though the cap of 2 truncates.
  sim->Configure("matrix_product_operator_restore_trace_after_truncation", "true");
  // Strict completeness checking is switched on before the channel below.
  sim->Configure("matrix_product_operator_kraus_completeness_check", "strict");
  std::mt19937_64 rng(3);
  // Uneven angles keep the Schmidt spectra free of ties: which of two equal
  // singular values a truncation keeps is decided by rounding, and differs
  // between builds with and without fused multiply-add.
  for (int r = 0; r < 3; ++r)
    for (size_t q = 0; q + 1 < 6; ++q) {
      sim->ApplyRy(q, 1.1 + 0.13 * q + 0.07 * r);
      sim->ApplyCX(q, q + 1);
      sim->ApplyRy(q + 1, 0.3 + q);
    }
  // The cap holds: the bond dimension never exceeds 2.
  EXPECT_LE(sim->GetMaxBondDimensionReached(), 2);
  EXPECT_NEAR(sim->DensityMatrixTrace().real(), 1.0, 1e-12);
  // Channel records are complete by construction, so strict mode accepts them.
  EXPECT_NO_THROW(sim->ApplyQuantumChannel({0}, noise::PhaseDampingChannel(0.2)));
  EXPECT_EQ(sim->MaxBondDimensionKey(), "matrix_product_state_max_bond_dimension");
  sim->Configure("matrix_product_operator_max_bond_dimension", "4");
  // Setting the operator-specific key makes it the one reported from then on.
  EXPECT_EQ(sim->MaxBondDimensionKey(), "matrix_product_operator_max_bond_dimension");
  // The maintenance operations run on the engine.
  EXPECT_NO_THROW(sim->TrimMPO());
  EXPECT_NO_THROW(sim->RecanonicalizeMPO());
  sim->HermitizeDensityMatrix();
  // After hermitization the residual drops below 1e-10.
  EXPECT_LT(sim->DensityMatrixHermiticityResidual(), 1e-10);
  sim->RestoreDensityMatrixTrace();
  EXPECT_NEAR(sim->DensityMatrixTrace().real(), 1.0, 1e-12);

  // "True" is not "true": restoration stays off, and the trace drifts.
  auto off = MakeAdapter(SimulationType::MatrixProductOperator, 6);
  off->Configure("matrix_product_operator_max_bond_dimension", "1");
  // The value is capitalised, and the adapter accepts it without error while leaving restoration
  // off.
  off->Configure("matrix_product_operator_restore_trace_after_truncation", "True");
  for (size_t q = 0; q + 1 < 6; ++q) {
    off->ApplyH(q);
    off->ApplyCX(q, q + 1);
    off->ApplyRx(q, 0.7);
  }
  // A cap of 1 with restoration off moves the trace at least 1e-6 away from 1.
  EXPECT_GT(std::abs(off->DensityMatrixTrace().real() - 1.0), 1e-6);
  // A cap of 1 is reached exactly, so truncation did occur.
  EXPECT_EQ(off->GetMaxBondDimensionReached(), 1);
}

TEST(ZendraMpoEngine, ClonesAreIndependentAndReportToTheirOwnAdapter) {
  std::mt19937_64 rng(11);
  constexpr size_t n = 4;
  auto mpo = MakeAdapter(SimulationType::MatrixProductOperator, n);
  auto dm = MakeAdapter(SimulationType::DensityMatrix, n);
  NoisyRun(*mpo, *dm, n, 10, rng);
  auto copy = mpo->Clone();
  // Clone returns the interface type; the cast reaches the Zendra-specific calls, and a failed
  // cast stops the test.
  auto* clone = dynamic_cast<ZendraSimulator*>(copy.get());
  ASSERT_NE(clone, nullptr);
  const auto p = mpo->AllProbabilities();
  EXPECT_EQ(clone->AllProbabilities(), p);
  const int64_t reached = mpo->GetMaxBondDimensionReached();
  for (size_t q = 0; q + 1 < n; ++q) clone->ApplyCX(q, q + 1);
  clone->ApplyH(0);
  EXPECT_EQ(mpo->AllProbabilities(), p);
  // The gates applied to the clone change neither the source's probabilities nor its recorded
  // maximum bond dimension.
  EXPECT_EQ(mpo->GetMaxBondDimensionReached(), reached);
  mpo.reset();  // the clone's hooks never reach the destroyed source
  clone->ApplyCX(0, 3);
  // The clone keeps running and reporting on its own after its source is gone.
  EXPECT_GE(clone->GetMaxBondDimensionReached(), 1);
}

TEST(ZendraMpoEngine, RefusalsWithAndWithoutAnEngine) {
  // This adapter is built by hand and never initialized, so no engine exists. The calls below
  // reach the refusal paths.
  ZendraSimulator fresh;
  fresh.Configure("method", "matrix_product_operator");
  fresh.AllocateQubits(3);
  // Channel support follows the configured method even before an engine exists.
  EXPECT_TRUE(fresh.SupportsQuantumChannels());
  const Circuits::QuantumChannel flip = noise::PauliChannel(0.1, 0.0, 0.0);
  ExpectThrowWithMessage<std::runtime_error>([&] { fresh.ApplyQuantumChannel({0}, flip); },
                                             "Zendra MPO state is not initialized");
  ExpectThrowWithMessage<std::runtime_error>([&] { fresh.DensityMatrixTrace(); }, kMixedStateMessage);
  ExpectThrowWithMessage<std::runtime_error>([&] { fresh.PartialTrace({0}); },
                                             "Partial trace requires density_matrix or matrix_product_operator");
  ExpectThrowWithMessage<std::runtime_error>([&] { fresh.FidelityWithStatevector({1.0}); },
                                             "Mixed-state fidelity requires density_matrix or matrix_product_operator");
  ExpectThrowWithMessage<std::runtime_error>([&] { fresh.RestoreDensityMatrixTrace(); },
                                             "Trace restoration is only available for Zendra MPO");
  ExpectThrowWithMessage<std::runtime_error>([&] { fresh.HermitizeDensityMatrix(); },
                                             "Hermitization is only available for Zendra MPO");
  ExpectThrowWithMessage<std::runtime_error>([&] { fresh.TrimMPO(); }, "Zendra MPO is not initialized");
  ExpectThrowWithMessage<std::runtime_error>([&] { fresh.RecanonicalizeMPO(); }, "Zendra MPO is not initialized");
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { fresh.ApplyH(0); }, "ZendraSimulator::ApplyH: the matrix_product_operator engine is not initialized");
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { fresh.Measure({0}); }, "ZendraState::Measure: the matrix_product_operator engine is not initialized");

  auto sim = MakeAdapter(SimulationType::MatrixProductOperator, 3);
  // Amplitude and ProjectOnZero share one refusal for the MPO type.
  const std::string amplitude =
      "ZendraState::Amplitude: Amplitudes are not defined for the matrix product operator simulator.";
  ExpectThrowWithMessage<std::runtime_error>([&] { sim->Amplitude(0); }, amplitude);
  ExpectThrowWithMessage<std::runtime_error>([&] { sim->ProjectOnZero(); }, amplitude);
  ExpectThrowWithMessage<std::runtime_error>(
      [&] { sim->InitializeState(3, Simulators::IState::ComplexVector(8, 0.0)); },
      "ZendraState::InitializeState: Invalid simulation type for initializing the state.");
  // Initial states the engine loads itself.
  sim->InitializeToBasisState(3, uint64_t{5});
  EXPECT_NEAR(sim->Probability(5), 1.0, 1e-12);
  ExpectThrowWithMessage<std::invalid_argument>([&] { sim->InitializeToBasisState(3, uint64_t{8}); },
                                                "Basis state is outside the register");
  // The weights 1 and 3 are normalised by their sum, so state 6 gets 3 / 4 = 0.75.
  sim->InitializeToMixtureOfBasisStates(3, std::vector<std::pair<uint64_t, double>>{{1, 1.0}, {6, 3.0}});
  EXPECT_NEAR(sim->Probability(6), 0.75, 1e-12);
  sim->InitializeToMixtureOfBasisStates(
      3, std::vector<std::pair<std::vector<bool>, double>>{{{true, true}, 1.0}, {{false, false, true}, 1.0}});
  EXPECT_NEAR(sim->Probability(3), 0.5, 1e-12);
  EXPECT_NEAR(sim->Probability(4), 0.5, 1e-12);
  // CCX arrives decomposed: one notification, the right result.
  auto observer = std::make_shared<CountingObserver>();
  // Index 3 sets qubits 0 and 1, so CCX with those controls flips qubit 2 and gives 7.
  sim->InitializeToBasisState(3, uint64_t{3});
  sim->RegisterObserver(observer);
  sim->ApplyCCX(0, 1, 2);
  // Only the requested CCX is notified, even though it arrives decomposed.
  EXPECT_EQ(observer->calls, 1);
  EXPECT_NEAR(sim->Probability(7), 1.0, 1e-10);
  // The control (qubit 2) is set, but qubits 0 and 1 are both 1, so the swap leaves index 7.
  sim->ApplyCSwap(2, 0, 1);
  EXPECT_NEAR(sim->Probability(7), 1.0, 1e-10);
  sim->ApplyX(1);
  sim->ApplyCSwap(2, 0, 1);
  // After X(1) the state is 0b101. With the control set, qubits 0 and 1 are exchanged, giving
  // 0b110.
  EXPECT_NEAR(sim->Probability(0b110), 1.0, 1e-10);
}

// A circuit on which Eigen's divide-and-conquer SVD, in a build without AVX,
// returned a factorisation that did not reproduce the split block: the
// expectation values were off by 1e-2. The splits must stay exact.
TEST(ZendraMpoEngine, SplitsStayExactWhereTheDivideAndConquerSolverFails) {
  using T = ref::QuantumGateType;
  // Each entry gives the gate type, its qubits and its angles, with a final empty field.
  const std::vector<ref::GateCall> calls = {{T::Sdg, {1}, {}, {}},
                                            {T::Rz, {2}, {-2.048868696007287}, {}},
                                            {T::Ry, {3}, {-2.7709157990091828}, {}},
                                            {T::H, {3}, {}, {}},
                                            {T::CH, {3, 2}, {}, {}},
                                            {T::Swap, {4, 1}, {}, {}},
                                            {T::Tdg, {4}, {}, {}},
                                            {T::Y, {4}, {}, {}},
                                            {T::Tdg, {1}, {}, {}},
                                            {T::CRz, {0, 3}, {2.180911175075785}, {}},
                                            {T::SxDag, {4}, {}, {}},
                                            {T::CP, {0, 2}, {3.0960692564562162}, {}},
                                            {T::K, {3}, {}, {}},
                                            {T::Swap, {1, 2}, {}, {}},
                                            {T::X, {2}, {}, {}},
                                            {T::Sx, {4}, {}, {}},
                                            {T::P, {0}, {2.523990728899526}, {}},
                                            {T::Sdg, {4}, {}, {}},
                                            {T::S, {1}, {}, {}},
                                            {T::Y, {0}, {}, {}},
                                            {T::CZ, {1, 0}, {}, {}},
                                            {T::Y, {1}, {}, {}},
                                            {T::Z, {3}, {}, {}},
                                            {T::CZ, {4, 0}, {}, {}},
                                            {T::K, {2}, {}, {}},
                                            {T::K, {1}, {}, {}},
                                            {T::Tdg, {4}, {}, {}},
                                            {T::CSx, {1, 4}, {}, {}},
                                            {T::CP, {4, 2}, {-0.10285216247718409}, {}},
                                            {T::H, {2}, {}, {}},
                                            {T::Ry, {4}, {0.58704273863201406}, {}},
                                            {T::Sdg, {4}, {}, {}},
                                            {T::CSwap, {0, 1, 3}, {}, {}},
                                            {T::Rz, {0}, {-1.5413449274905133}, {}},
                                            {T::CRy, {2, 0}, {-2.9217873743418989}, {}}};
  const size_t n = 5;
  auto sim = MakeAdapter(SimulationType::MatrixProductOperator, n);
  // The dense state vector starts from all zeros and receives the same calls as the adapter.
  ref::Vector psi = ref::ZeroState(n);
  for (auto call : calls) {
    // Each call is copied and its parameter list padded with zeros to four entries before both
    // replays.
    call.params.resize(4, 0.0);
    ref::Replay(*sim, call);
    ref::Apply(psi, call, n);
  }
  // Each expectation from the adapter must match the dense value within 1e-10.
  for (const std::string pauli : {"ZIZII", "XXIZI", "IZIIX", "ZZZZZ", "XIXIX", "IIZXZ"})
    EXPECT_NEAR(sim->ExpectationValue(pauli), ref::PauliExpectation(psi, pauli, n), 1e-10) << pauli;
}

}  // namespace
