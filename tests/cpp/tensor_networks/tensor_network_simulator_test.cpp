#include "tensor_networks/tensor_network_simulator.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <complex>
#include <functional>
#include <iostream>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

#include "tensor_networks/forest_contractor.h"
#include "test_support/dense_reference.h"
#include "test_support/gate_catalog.h"
#include "vrel/allocation_error.h"
#include "vrel/gates/quantum_gates.h"

namespace {

using TensorNetworks::ForestContractor;
using TensorNetworks::TensorNetworkSimulator;
using M = Eigen::MatrixXcd;
using cd = std::complex<double>;

std::unique_ptr<TensorNetworkSimulator> MakeEngine(size_t n) {
  auto e = std::make_unique<TensorNetworkSimulator>(n);
  e->SetContractor(std::make_shared<ForestContractor>());
  return e;
}

// The engine and a dense state vector driven side by side. A gate in local
// order (qubits[0] least significant) goes to the engine with its qubits in
// reverse, as the engine's first qubit is the more significant one.
struct Pair {
  size_t n;
  std::unique_ptr<TensorNetworkSimulator> tn;
  Eigen::VectorXcd psi;
  explicit Pair(size_t qubits) : n(qubits), tn(MakeEngine(qubits)), psi(Eigen::VectorXcd::Zero(size_t{1} << qubits)) {
    psi(0) = 1;
  }
  void Apply(const Vrel::Gates::QuantumGateWithOp<M>& g, const std::vector<size_t>& q) {
    psi = TestSupport::ApplyLocal(g.GetRawOperatorMatrix(), q, psi);
    if (q.size() == 1)
      tn->AddOneQubitGate(g, q[0]);
    else
      tn->AddTwoQubitGate(g, q[1], q[0]);
  }
};

// <P> on the engine the way its owner computes it: operators on the ket
// lines, the components of those qubits contracted, the network rolled back.
double EngineExpectation(TensorNetworkSimulator& tn, const std::string& pauli) {
  static const Vrel::Gates::PauliXGate<M> x;
  static const Vrel::Gates::PauliYGate<M> y;
  static const Vrel::Gates::PauliZGate<M> z;
  std::unordered_set<int64_t> qubits;
  tn.MarkState();
  for (size_t q = 0; q < pauli.size(); ++q) {
    if (pauli[q] == 'I') continue;
    tn.AppendOneQubitOperator(pauli[q] == 'X'   ? static_cast<const Vrel::Gates::QuantumGateWithOp<M>&>(x)
                              : pauli[q] == 'Y' ? static_cast<const Vrel::Gates::QuantumGateWithOp<M>&>(y)
                                                : static_cast<const Vrel::Gates::QuantumGateWithOp<M>&>(z),
                              q);
    qubits.insert(static_cast<int64_t>(q));
  }
  const double v = qubits.empty() ? 1.0 : tn.ContractComponentsOf(qubits);
  tn.RollbackToMark();
  tn.DisconnectLineEnds();
  return v;
}

double DenseExpectation(const Eigen::VectorXcd& psi, const std::string& pauli) {
  Eigen::VectorXcd v = psi;
  for (size_t q = 0; q < pauli.size(); ++q)
    if (pauli[q] != 'I') v = TestSupport::ApplyLocal(TestSupport::PauliMatrix(std::string(1, pauli[q])), {q}, v);
  return psi.dot(v).real();
}

double DenseMarginal(const Eigen::VectorXcd& psi, size_t q, bool one) {
  double p = 0;
  for (Eigen::Index i = 0; i < psi.size(); ++i)
    if (((static_cast<size_t>(i) >> q) & 1) == static_cast<size_t>(one)) p += std::norm(psi(i));
  return p;
}

TEST(TensorNetworkSimulatorTest, RandomCircuitsOfEveryGateKindMatchTheStateVector) {
  const uint64_t seed = 917;
  std::cout << "seed " << seed << std::endl;
  std::mt19937_64 rng(seed);
  std::vector<TestSupport::CatalogGate> gates;
  for (auto& g : TestSupport::GateCatalog())
    if (g.gate->GetQubitsNumber() <= 2) gates.push_back(g);
  for (size_t n : {1u, 2u, 3u, 5u, 7u, 10u}) {
    Pair p(n);
    const size_t depth = n == 10 ? 40 : 30;
    for (size_t k = 0; k < depth; ++k) {
      const auto& g = gates[rng() % gates.size()];
      if (g.gate->GetQubitsNumber() == 2 && n < 2) continue;
      std::vector<size_t> q{rng() % n};
      if (g.gate->GetQubitsNumber() == 2) {
        size_t b = rng() % (n - 1);
        q.push_back(b >= q[0] ? b + 1 : b);
      }
      p.Apply(*g.gate, q);
    }
    // Basis-state probabilities: all of them for small n, a sample for n = 10.
    const size_t dim = size_t{1} << n;
    std::vector<uint64_t> indices;
    if (n <= 5)
      for (uint64_t i = 0; i < dim; ++i) indices.push_back(i);
    else
      for (int k = 0; k < 12; ++k) indices.push_back(rng() % dim);
    const size_t nodes = p.tn->GetNodes().size();
    for (uint64_t i : indices)
      ASSERT_NEAR(p.tn->GetBasisStateProbability(i), std::norm(p.psi(static_cast<Eigen::Index>(i))), 1e-10)
          << "n " << n << " index " << i;
    EXPECT_EQ(p.tn->GetNodes().size(), nodes);
    for (size_t q = 0; q < n; ++q) {
      EXPECT_NEAR(p.tn->GetQubitProbability(q, true), DenseMarginal(p.psi, q, false), 1e-10);
      EXPECT_NEAR(p.tn->GetQubitProbability(q, false), DenseMarginal(p.psi, q, true), 1e-10);
    }
    EXPECT_NEAR(p.tn->ContractAll(), 1.0, 1e-10);
    // Expectation values of random Pauli strings of weight 1 to 3.
    for (int k = 0; k < 8; ++k) {
      std::string pauli(n, 'I');
      for (int w = 0; w < 1 + k % 3; ++w) pauli[rng() % n] = "XYZ"[rng() % 3];
      EXPECT_NEAR(EngineExpectation(*p.tn, pauli), DenseExpectation(p.psi, pauli), 1e-10) << pauli;
    }
    EXPECT_EQ(p.tn->GetNodes().size(), nodes);
  }
}

TEST(TensorNetworkSimulatorTest, FreshEngineAndIndicesOutsideTheRegister) {
  auto tn = MakeEngine(3);
  EXPECT_EQ(tn->GetNodes().size(), 6u);
  EXPECT_EQ(tn->GetNodes()[4]->qubits, std::vector<int64_t>{2});
  EXPECT_DOUBLE_EQ(tn->ContractAll(), 1.0);
  EXPECT_DOUBLE_EQ(tn->GetBasisStateProbability(0), 1.0);
  for (uint64_t i = 1; i < 8; ++i) EXPECT_EQ(tn->GetBasisStateProbability(i), 0.0);
  // Regression: bits above the register used to be ignored, so 2^n was
  // answered with the probability of index 0.
  EXPECT_EQ(tn->GetBasisStateProbability(8), 0.0);
  EXPECT_EQ(tn->GetBasisStateProbability(~uint64_t{0}), 0.0);
  EXPECT_EQ(tn->GetNodes().size(), 6u);
}

TEST(TensorNetworkSimulatorTest, OneQubitGatesAreAbsorbedUnlessTheEndHasFourLegs) {
  auto tn = MakeEngine(2);
  const Vrel::Gates::HadamardGate<M> h;
  const Vrel::Gates::TGate<M> t;
  const Vrel::Gates::CNOTGate<M> cx;
  tn->AddOneQubitGate(h, 0);
  tn->AddOneQubitGate(t, 0);
  EXPECT_EQ(tn->GetNodes().size(), 4u);
  tn->AddTwoQubitGate(cx, 0, 1);
  EXPECT_EQ(tn->GetNodes().size(), 6u);
  tn->AddOneQubitGate(h, 1);
  EXPECT_EQ(tn->GetNodes().size(), 8u);
  tn->AddOneQubitGate(t, 1);  // absorbed into the new two-leg end
  EXPECT_EQ(tn->GetNodes().size(), 8u);
  const int64_t end = tn->GetKetEndNode(0), leg = tn->GetKetEndLeg(0);
  (void)tn->GetQubitProbability(0, true);
  EXPECT_EQ(tn->GetNodes().size(), 8u);
  EXPECT_EQ(tn->GetKetEndNode(0), end);
  EXPECT_EQ(tn->GetKetEndLeg(0), leg);
}

TEST(TensorNetworkSimulatorTest, ForcedAbsorptionIntoTwoQubitNodesKeepsTheLinks) {
  std::mt19937_64 rng(41);
  for (size_t target : {0u, 1u}) {
    Pair p(3);
    const Vrel::Gates::HadamardGate<M> h;
    const Vrel::Gates::ControlledRyGate<M> cry(0.7);
    const Vrel::Gates::UGate<M> u(0.3, 1.1, -0.4, 0.2);
    const Vrel::Gates::iSwapGate<M> isw;
    p.Apply(h, {0});
    p.Apply(h, {2});
    // Engine order (0, 1): qubit 0 ends at leg 2, qubit 1 at leg 3.
    p.psi = TestSupport::ApplyLocal(cry.GetRawOperatorMatrix(), {1, 0}, p.psi);
    p.tn->AddTwoQubitGate(cry, 0, 1);
    const size_t q = target;
    p.psi = TestSupport::ApplyLocal(u.GetRawOperatorMatrix(), {q}, p.psi);
    p.tn->AddOneQubitGate(u, q, true, true);
    EXPECT_EQ(p.tn->GetNodes().size(), 8u);
    // Further gates must find both lines where the bookkeeping says.
    p.Apply(isw, {1, 2});
    p.Apply(u, {0});
    p.Apply(isw, {0, 1});
    for (uint64_t i = 0; i < 8; ++i)
      EXPECT_NEAR(p.tn->GetBasisStateProbability(i), std::norm(p.psi(static_cast<Eigen::Index>(i))), 1e-12);
  }
}

TEST(TensorNetworkSimulatorTest, BadArgumentsAreRefusedBeforeAnythingChanges) {
  auto tn = MakeEngine(2);
  const Vrel::Gates::HadamardGate<M> h;
  const Vrel::Gates::CNOTGate<M> cx;
  const Vrel::Gates::ToffoliGate<M> ccx;
  tn->AddTwoQubitGate(cx, 0, 1);
  const size_t nodes = tn->GetNodes().size();
  const int64_t component = tn->GetComponent(1);
  EXPECT_THROW(tn->AddOneQubitGate(h, 2), std::out_of_range);
  EXPECT_THROW(tn->AddTwoQubitGate(cx, 0, 2), std::out_of_range);
  EXPECT_THROW(tn->AddTwoQubitGate(cx, 5, 0), std::out_of_range);
  EXPECT_THROW(tn->AppendOneQubitOperator(h, 2), std::out_of_range);
  EXPECT_THROW(tn->AddProjectorNode(2, true), std::out_of_range);
  EXPECT_THROW(tn->GetQubitProbability(2, true), std::out_of_range);
  EXPECT_THROW(tn->Measure(2), std::out_of_range);
  EXPECT_THROW(tn->ApplyProjector(2, true, 0.5), std::out_of_range);
  EXPECT_THROW(tn->ContractComponentsOf({0, 3}), std::out_of_range);
  EXPECT_THROW(tn->ContractComponentsOf({-1}), std::out_of_range);
  // Regression: a two-qubit gate on one qubit used to link a node to itself.
  EXPECT_THROW(tn->AddTwoQubitGate(cx, 1, 1), std::invalid_argument);
  EXPECT_THROW(tn->AddTwoQubitGate(h, 0, 1), std::invalid_argument);
  EXPECT_THROW(tn->AddOneQubitGate(cx, 0), std::invalid_argument);
  EXPECT_THROW(tn->ApplyProjector(0, true, 0.0), std::runtime_error);
  EXPECT_THROW(tn->ApplyProjector(0, true, std::nan("")), std::runtime_error);
  try {
    tn->AddTwoQubitGate(ccx, 0, 1);
    FAIL() << "a three-qubit gate was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "The gate has more than 2 qubits. Decompose gates on a higher number of qubits in gates on 1 and 2 "
                 "qubits only.");
  }
  EXPECT_THROW(tn->AddOneQubitGate(ccx, 0), std::invalid_argument);
  EXPECT_EQ(tn->GetNodes().size(), nodes);
  EXPECT_EQ(tn->GetComponent(1), component);
  EXPECT_NEAR(tn->GetBasisStateProbability(0), 1.0, 1e-14);
}

TEST(TensorNetworkSimulatorTest, MeasurementCollapsesAndRenormalises) {
  auto tn = MakeEngine(1);
  const Vrel::Gates::PauliXGate<M> x;
  tn->AddOneQubitGate(x, 0);
  for (int k = 0; k < 20; ++k) EXPECT_TRUE(tn->Measure(0));
  EXPECT_NEAR(tn->GetQubitProbability(0, false), 1.0, 1e-14);

  // H then Measure: each outcome about half the time, network normalised.
  const uint64_t seed = 123;
  std::cout << "seed " << seed << std::endl;
  auto h = MakeEngine(2);
  h->Seed(seed);
  const Vrel::Gates::HadamardGate<M> hg;
  const Vrel::Gates::CNOTGate<M> cx;
  h->AddOneQubitGate(hg, 0);
  h->AddTwoQubitGate(cx, 0, 1);
  h->SaveState();
  const int shots = 2000;
  int ones = 0;
  for (int s = 0; s < shots; ++s) {
    const bool a = h->Measure(0);
    const bool b = h->Measure(1);
    EXPECT_EQ(a, b);  // Bell pair
    ones += a;
    EXPECT_NEAR(h->ContractAll(), 1.0, 1e-12);
    h->RestoreState();
  }
  EXPECT_NEAR(ones, shots / 2.0, 5 * std::sqrt(shots * 0.25));
}

TEST(TensorNetworkSimulatorTest, SeededEnginesDrawTheSameOutcomes) {
  std::vector<bool> first, second;
  for (auto* out : {&first, &second}) {
    auto tn = MakeEngine(4);
    tn->Seed(99);
    const Vrel::Gates::HadamardGate<M> h;
    for (size_t q = 0; q < 4; ++q) tn->AddOneQubitGate(h, q);
    tn->SaveState();
    for (int s = 0; s < 10; ++s) {
      for (size_t q = 0; q < 4; ++q) out->push_back(tn->Measure(q));
      tn->RestoreState();
    }
  }
  EXPECT_EQ(first, second);
}

TEST(TensorNetworkSimulatorTest, ProbabilityQueryBetweenSaveAndRestoreKeepsTheSavedCopy) {
  // Regression: the mark of a probability query shared its storage with the
  // saved copy, and rolling it back emptied the saved qubit ends, so the next
  // RestoreState broke the network.
  Pair p(3);
  const Vrel::Gates::HadamardGate<M> h;
  const Vrel::Gates::CNOTGate<M> cx;
  const Vrel::Gates::RyGate<M> ry(0.9);
  p.Apply(h, {0});
  p.Apply(cx, {1, 0});
  p.Apply(ry, {2});
  p.tn->SaveState();
  const size_t nodes = p.tn->GetNodes().size();
  for (int round = 0; round < 3; ++round) {
    (void)p.tn->Measure(0);
    (void)p.tn->Measure(2);
    (void)p.tn->GetBasisStateProbability(5);
    (void)p.tn->GetQubitProbability(1, true);
    p.tn->RestoreState();
    EXPECT_EQ(p.tn->GetNodes().size(), nodes);
    for (uint64_t i = 0; i < 8; ++i)
      ASSERT_NEAR(p.tn->GetBasisStateProbability(i), std::norm(p.psi(static_cast<Eigen::Index>(i))), 1e-12)
          << "round " << round;
  }
  // A restore without a saved copy leaves the engine usable.
  p.tn->ClearSavedState();
  p.tn->RestoreState();
  EXPECT_NEAR(p.tn->ContractAll(), 1.0, 1e-12);
}

TEST(TensorNetworkSimulatorTest, ClonesAreIndependent) {
  Pair p(2);
  const Vrel::Gates::HadamardGate<M> h;
  const Vrel::Gates::CNOTGate<M> cx;
  p.Apply(h, {0});
  p.tn->SaveState();
  auto copy = p.tn->Clone();
  ASSERT_TRUE(copy->GetContractor());
  EXPECT_NE(copy->GetContractor(), p.tn->GetContractor());
  copy->AddTwoQubitGate(cx, 0, 1);
  copy->AddOneQubitGate(h, 1);
  (void)copy->Measure(1);
  for (uint64_t i = 0; i < 4; ++i)
    EXPECT_NEAR(p.tn->GetBasisStateProbability(i), std::norm(p.psi(static_cast<Eigen::Index>(i))), 1e-12);
  // The copy's saved state is the source's, independent of the source.
  copy->RestoreState();
  EXPECT_NEAR(copy->GetBasisStateProbability(1), 0.5, 1e-12);
  EXPECT_NEAR(copy->GetBasisStateProbability(3), 0.0, 1e-12);
}

TEST(TensorNetworkSimulatorTest, WithoutContractorEvaluationsGiveZero) {
  TensorNetworkSimulator tn(2);
  EXPECT_EQ(tn.ContractAll(), 0.0);
  EXPECT_EQ(tn.GetQubitProbability(0, true), 0.0);
  EXPECT_EQ(tn.ContractComponentsOf({0}), 0.0);
  EXPECT_FALSE(tn.Measure(0));
  EXPECT_EQ(tn.GetNodes().size(), 4u);  // outcome 0 with p = 1, absorbed
}

TEST(TensorNetworkSimulatorTest, ResetReturnsToTheZeroState) {
  auto tn = MakeEngine(3);
  const Vrel::Gates::CNOTGate<M> cx;
  const Vrel::Gates::PauliXGate<M> x;
  tn->AddOneQubitGate(x, 0);
  tn->AddTwoQubitGate(cx, 0, 2);
  tn->Reset();
  EXPECT_EQ(tn->GetNodes().size(), 6u);
  EXPECT_EQ(tn->GetComponentMembers().size(), 3u);
  EXPECT_NEAR(tn->GetBasisStateProbability(0), 1.0, 1e-14);
}

TEST(TensorNetworkSimulatorTest, ContractionBeyondMemoryIsRefusedBeforeItsLargestTensor) {
  // Regression: the contraction ran until an allocation failed, which ended
  // the process when it failed inside the parallel product. Qubits 0..39 get
  // six layers of Ry on every qubit and CX on random disjoint pairs, which no
  // machine can contract with this strategy; qubit 40 stays alone under H.
  const uint64_t seed = 4040;
  std::cout << "seed " << seed << std::endl;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> angle(-M_PI, M_PI);
  auto tn = MakeEngine(41);
  tn->SetMultithreading(false);
  const Vrel::Gates::CNOTGate<M> cx;
  Vrel::Gates::RyGate<M> ry(0.0);
  std::vector<size_t> order(40);
  for (int layer = 0; layer < 6; ++layer) {
    for (size_t q = 0; q < 40; ++q) {
      ry.SetTheta(angle(rng));
      tn->AddOneQubitGate(ry, q);
    }
    std::iota(order.begin(), order.end(), 0);
    std::shuffle(order.begin(), order.end(), rng);
    for (size_t k = 0; k < 40; k += 2) tn->AddTwoQubitGate(cx, order[k], order[k + 1]);
  }
  tn->AddOneQubitGate(Vrel::Gates::HadamardGate<M>(), 40);
  const size_t nodes = tn->GetNodes().size();

  const std::vector<std::function<double()>> queries = {
      [&] { return tn->GetBasisStateProbability(0); },
      [&] { return tn->GetQubitProbability(7, false); },
      [&] {
        // <Z...Z> as the owner computes it, rolled back however it ends.
        const Vrel::Gates::PauliZGate<M> z;
        tn->MarkState();
        struct Rollback {
          TensorNetworkSimulator& e;
          ~Rollback() {
            e.RollbackToMark();
            e.DisconnectLineEnds();
          }
        } rollback{*tn};
        std::unordered_set<int64_t> qubits;
        for (size_t q = 0; q < 40; ++q) {
          tn->AppendOneQubitOperator(z, q);
          qubits.insert(static_cast<int64_t>(q));
        }
        return tn->ContractComponentsOf(qubits);
      },
  };
  for (const auto& query : queries) {
    try {
      (void)query();
      ADD_FAILURE() << "the contraction was not refused";
    } catch (const Vrel::AllocationError& error) {
      // The tensor named is the largest the contraction needs, and the
      // contractor reports the same rank.
      const int64_t rank = tn->GetContractor()->GetMaxTensorRank();
      EXPECT_GE(rank, 31);
      const std::string message = error.what();
      EXPECT_EQ(message.rfind("Not enough memory to contract the tensor network: it needs a tensor of rank " +
                                  std::to_string(rank) + " (",
                              0),
                0u)
          << message;
    }
    // The temporary nodes are gone and the other component still contracts.
    EXPECT_EQ(tn->GetNodes().size(), nodes);
    EXPECT_NEAR(tn->GetQubitProbability(40, true), 0.5, 1e-12);
  }
}

}  // namespace
