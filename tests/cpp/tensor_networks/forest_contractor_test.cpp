#include "tensor_networks/forest_contractor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <complex>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tensor_networks/tensor_network_simulator.h"
#include "test_support/address_space.h"
#include "vrel/allocation_error.h"
#include "vrel/gates/quantum_gates.h"

namespace {

using TensorNetworks::ForestContractor;
using TensorNetworks::Tensor;
using TensorNetworks::TensorNetworkSimulator;
using M = Eigen::MatrixXcd;
using cd = std::complex<double>;

// A closed network written down by hand: nodes with a qubit label each and
// edges between (node, leg) pairs, every extent 2.
struct Graph {
  std::vector<int64_t> label;                          // qubit of every leg of node i
  std::vector<std::vector<std::pair<int, int>>> legs;  // leg k of node i -> (node, leg)
  std::vector<std::vector<cd>> values;                 // tensor of node i, first leg fastest
  std::vector<std::array<int, 4>> edges;               // (node, leg, node, leg)

  int AddNode(int64_t qubit) {
    label.push_back(qubit);
    legs.emplace_back();
    return static_cast<int>(label.size()) - 1;
  }
  void AddEdge(int a, int b) {
    const int la = static_cast<int>(legs[a].size()), lb = static_cast<int>(legs[b].size());
    legs[a].push_back({b, lb});
    legs[b].push_back({a, la});
    edges.push_back({a, la, b, lb});
  }
  void FillRandom(std::mt19937_64& rng) {
    std::normal_distribution<double> nd;
    values.clear();
    for (const auto& l : legs) {
      std::vector<cd> v(size_t{1} << l.size());
      for (auto& x : v) x = cd(nd(rng), nd(rng));
      values.push_back(v);
    }
  }
  // Sum over every assignment of the edges of the product of the entries.
  cd BruteForce() const {
    cd total = 0;
    for (uint64_t assign = 0; assign < (uint64_t{1} << edges.size()); ++assign) {
      std::vector<size_t> flat(label.size(), 0);
      for (size_t e = 0; e < edges.size(); ++e) {
        const size_t bit = (assign >> e) & 1;
        flat[edges[e][0]] |= bit << edges[e][1];
        flat[edges[e][2]] |= bit << edges[e][3];
      }
      cd prod = 1;
      for (size_t i = 0; i < label.size(); ++i) prod *= values[i][flat[i]];
      total += prod;
    }
    return total;
  }
};

// An engine whose component of qubit 0 holds at least `nodes` node records
// (qubits 0..q-1 joined by two-qubit gates), rewired into the graph; nodes
// left over are emptied, which the contractor skips.
std::unique_ptr<TensorNetworkSimulator> Install(const Graph& g) {
  const size_t q = g.label.size() / 4 + 2;
  auto tn = std::make_unique<TensorNetworkSimulator>(q);
  const Vrel::Gates::CNOTGate<M> cx;
  for (size_t i = 0; i + 1 < q; ++i) tn->AddTwoQubitGate(cx, i, i + 1);
  auto& nodes = tn->GetNodes();
  if (nodes.size() < g.label.size()) throw std::logic_error("too few nodes");
  for (size_t i = 0; i < nodes.size(); ++i) {
    auto& node = *nodes[i];
    if (i >= g.label.size()) {
      node.tensor.reset();
      continue;
    }
    const size_t r = g.legs[i].size();
    node.qubits.assign(std::max<size_t>(r, 1), g.label[i]);
    node.neighbours.clear();
    node.neighbour_legs.clear();
    for (auto [n, l] : g.legs[i]) {
      node.neighbours.push_back(n);
      node.neighbour_legs.push_back(l);
    }
    std::vector<size_t> extents(r, 2);
    if (r == 0) extents = {1};
    node.tensor = std::make_shared<Tensor>(extents);
    for (size_t f = 0; f < g.values[i].size(); ++f) node.tensor->At(f) = g.values[i][f];
  }
  return tn;
}

Graph RandomConnectedGraph(int k, int64_t qubit, std::mt19937_64& rng, Graph g = Graph()) {
  const int base = static_cast<int>(g.label.size());
  for (int i = 0; i < k; ++i) g.AddNode(qubit);
  // A random spanning tree, then extra edges up to four legs per node.
  for (int i = 1; i < k; ++i) {
    int j = base + static_cast<int>(rng() % i);
    for (int tries = 0; g.legs[j].size() >= 4 && tries < 20; ++tries) j = base + static_cast<int>(rng() % i);
    g.AddEdge(base + i, j);
  }
  for (int extra = 0; extra < k; ++extra) {
    const int a = base + static_cast<int>(rng() % k), b = base + static_cast<int>(rng() % k);
    if (a != b && g.legs[a].size() < 4 && g.legs[b].size() < 4) g.AddEdge(a, b);
  }
  return g;
}

TEST(ForestContractorTest, RandomClosedNetworksMatchBruteForce) {
  const uint64_t seed = 31337;
  std::cout << "seed " << seed << std::endl;
  std::mt19937_64 rng(seed);
  for (int trial = 0; trial < 60; ++trial) {
    Graph g = RandomConnectedGraph(2 + static_cast<int>(rng() % 8), 0, rng);
    if (g.edges.size() > 16) continue;
    g.FillRandom(rng);
    auto tn = Install(g);
    ForestContractor fc;
    fc.SetMultithreading(trial % 2 == 0);
    const double v = fc.Contract(*tn, 0);
    const cd expected = g.BruteForce();
    EXPECT_NEAR(v, expected.real(), 1e-9 * (1 + std::abs(expected))) << "trial " << trial;
    EXPECT_GE(fc.GetMaxTensorRank(), 1);
  }
}

TEST(ForestContractorTest, RaisesTheThresholdWhenEveryPairCostsMoreThanFour) {
  // K5: five nodes of four legs; any merge leaves six open legs.
  Graph g;
  for (int i = 0; i < 5; ++i) g.AddNode(0);
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j) g.AddEdge(i, j);
  std::mt19937_64 rng(8);
  g.FillRandom(rng);
  auto tn = Install(g);
  ForestContractor fc;
  const cd expected = g.BruteForce();
  EXPECT_NEAR(fc.Contract(*tn, 0), expected.real(), 1e-9 * (1 + std::abs(expected)));
  EXPECT_EQ(fc.GetMaxTensorRank(), 6);
}

TEST(ForestContractorTest, ClosedPieceThatMissesTheTargetMultipliesTheResult) {
  // Regression: a piece that closed to a scalar without touching the target
  // qubit was dropped, and its value was lost.
  const uint64_t seed = 4242;
  std::cout << "seed " << seed << std::endl;
  std::mt19937_64 rng(seed);
  for (int trial = 0; trial < 10; ++trial) {
    Graph g = RandomConnectedGraph(3 + static_cast<int>(rng() % 4), 0, rng);
    g = RandomConnectedGraph(2 + static_cast<int>(rng() % 3), 1, rng, g);
    g.FillRandom(rng);
    auto tn = Install(g);
    ForestContractor fc;
    const cd expected = g.BruteForce();  // the product of both pieces
    EXPECT_NEAR(fc.Contract(*tn, 0), expected.real(), 1e-9 * (1 + std::abs(expected))) << "trial " << trial;
  }
}

TEST(ForestContractorTest, LegLessScalarsMultiplyAndOpenLegsWithoutPairsThrow) {
  Graph scalars;
  scalars.AddNode(0);
  scalars.AddNode(0);
  scalars.values = {{cd(2, 1)}, {cd(0, 3)}};
  auto tn = Install(scalars);
  ForestContractor fc;
  EXPECT_NEAR(fc.Contract(*tn, 0), (cd(2, 1) * cd(0, 3)).real(), 1e-14);

  // Regression: two nodes with open legs and no link between them used to
  // make the pass search loop forever.
  Graph open;
  open.AddNode(0);
  open.AddNode(0);
  std::mt19937_64 rng(1);
  auto tn2 = Install([&] {
    Graph g = open;
    g.legs[0].push_back({-1, -1});
    g.legs[1].push_back({-1, -1});
    g.FillRandom(rng);
    return g;
  }());
  EXPECT_THROW(fc.Contract(*tn2, 0), std::runtime_error);
}

TEST(ForestContractorTest, EngineNetworksContractToTheirProbabilities) {
  // One qubit: the ket and bra ends merge into a scalar in the pre-merge.
  TensorNetworkSimulator one(1);
  auto fc = std::make_shared<ForestContractor>();
  one.SetContractor(fc);
  const Vrel::Gates::HadamardGate<M> h;
  one.AddOneQubitGate(h, 0);
  one.AddProjectorNode(0, true);
  one.ConnectLineEnds();
  EXPECT_NEAR(fc->Contract(one, 0), 0.5, 1e-14);

  // H on 0, CX 0 -> 1, projector on 0 of either qubit: 1/2.
  for (size_t q : {0u, 1u}) {
    TensorNetworkSimulator bell(2);
    bell.SetContractor(fc);
    const Vrel::Gates::CNOTGate<M> cx;
    bell.AddOneQubitGate(h, 0);
    bell.AddTwoQubitGate(cx, 0, 1);
    EXPECT_NEAR(bell.GetQubitProbability(q, true), 0.5, 1e-14);
  }
}

TEST(ForestContractorTest, CloneCopiesTheSettings) {
  ForestContractor fc;
  fc.SetMultithreading(false);
  TensorNetworkSimulator tn(2);
  const Vrel::Gates::CNOTGate<M> cx;
  tn.AddTwoQubitGate(cx, 0, 1);
  tn.ConnectLineEnds();
  (void)fc.Contract(tn, 0);
  auto copy = fc.Clone();
  EXPECT_FALSE(copy->GetMultithreading());
  EXPECT_EQ(copy->GetMaxTensorRank(), fc.GetMaxTensorRank());
  copy->SetMultithreading(true);
  EXPECT_FALSE(fc.GetMultithreading());
}

TEST(ForestContractorTest, PairBeyondMemoryNamesTheLargestTensor) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address-space cap can be set under the address sanitizer";
#else
  // Regression: a pair product beyond memory was a bare std::bad_alloc, or
  // ended the process when the allocation failed in the parallel product.
  // A ring of four nodes of 22 legs, each sharing 11 legs with each of its
  // neighbours, interleaved so that every pair product gathers both operands:
  // every pair costs 22, so the largest tensor (64 MiB) fits under a cap that
  // leaves 112 MiB, but the first product with its two gathered copies
  // (192 MiB) does not.
  Graph g;
  for (int i = 0; i < 4; ++i) g.AddNode(0);
  for (int k = 0; k < 11; ++k)
    for (int i = 0; i < 4; ++i) g.AddEdge(i, (i + 1) % 4);
  g.values.assign(4, std::vector<cd>(size_t{1} << 22));
  for (auto& v : g.values)
    for (size_t f = 0; f < v.size(); ++f) v[f] = cd(1.0 / static_cast<double>(1 + f % 3), 0.25);
  auto tn = Install(g);
  g.values.clear();
  g.values.shrink_to_fit();
  ForestContractor fc;
  const uint64_t cap = TestSupport::MappedBytes() + (uint64_t{112} << 20);
  std::string message;
  {
    TestSupport::AddressSpaceCap limit(cap);
    ASSERT_TRUE(limit.ok());
    try {
      (void)fc.Contract(*tn, 0);
    } catch (const Vrel::AllocationError& error) {
      message = error.what();
    }
  }
  EXPECT_EQ(message,
            "Not enough memory to contract the tensor network: it needs a tensor of rank 22 (4194304 entries, "
            "67108864 bytes); the process can have " +
                std::to_string(cap) + " bytes");
  EXPECT_EQ(fc.GetMaxTensorRank(), 22);
#endif
}

}  // namespace
