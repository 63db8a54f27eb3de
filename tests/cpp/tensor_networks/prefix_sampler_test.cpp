#include "tensor_networks/prefix_sampler.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tensor_networks/forest_contractor.h"
#include "test_support/dense_reference.h"
#include "test_support/gate_catalog.h"
#include "utils/random.h"

namespace {

using TensorNetworks::ForestContractor;
using TensorNetworks::PrefixSampler;
using TensorNetworks::TensorNetworkSimulator;
using Qubits = std::vector<Types::qubit_t>;

// A random circuit of one- and two-qubit gates of the catalogue, built on a
// network and on a dense state vector. `split` keeps the qubits below it and
// those from it on in two components.
struct Circuit {
  std::unique_ptr<TensorNetworkSimulator> tn;
  Eigen::VectorXcd psi;
};

Circuit RandomCircuit(size_t n, size_t depth, uint64_t seed, size_t split = 0) {
  std::mt19937_64 rng(seed);
  std::vector<TestSupport::CatalogGate> gates;
  for (auto& g : TestSupport::GateCatalog())
    if (g.gate->GetQubitsNumber() <= 2) gates.push_back(g);
  Circuit c{std::make_unique<TensorNetworkSimulator>(n), Eigen::VectorXcd::Zero(Eigen::Index{1} << n)};
  c.tn->SetContractor(std::make_shared<ForestContractor>());
  c.psi(0) = 1;
  for (size_t k = 0; k < depth; ++k) {
    const auto& g = gates[rng() % gates.size()];
    std::vector<size_t> q{rng() % n};
    if (g.gate->GetQubitsNumber() == 2) {
      if (n < 2) continue;
      size_t b = rng() % (n - 1);
      q.push_back(b >= q[0] ? b + 1 : b);
      if (split > 0 && (q[0] < split) != (q[1] < split)) continue;
    }
    c.psi = TestSupport::ApplyLocal(g.gate->GetRawOperatorMatrix(), q, c.psi);
    if (q.size() == 1)
      c.tn->AddOneQubitGate(*g.gate, q[0]);
    else
      c.tn->AddTwoQubitGate(*g.gate, q[1], q[0]);
  }
  return c;
}

// Probability that the i-th listed qubit reads bit i of x, from the dense state.
std::vector<double> DenseOutcomeTable(const Eigen::VectorXcd& psi, const Qubits& qubits) {
  std::vector<double> table(size_t{1} << qubits.size(), 0.0);
  for (Eigen::Index i = 0; i < psi.size(); ++i) {
    size_t x = 0;
    for (size_t k = 0; k < qubits.size(); ++k) x |= ((static_cast<size_t>(i) >> qubits[k]) & 1) << k;
    table[x] += std::norm(psi(i));
  }
  return table;
}

// Shots the plain way: the network saved once, then per shot restored and
// measured qubit by qubit.
std::vector<std::vector<bool>> MeasuredShots(TensorNetworkSimulator& tn, const Qubits& qubits, size_t shots) {
  tn.SaveState();
  std::vector<std::vector<bool>> out;
  for (size_t s = 0; s < shots; ++s) {
    if (s > 0) tn.RestoreState();
    std::vector<bool> outcomes;
    for (Types::qubit_t q : qubits) outcomes.push_back(tn.Measure(q));
    out.push_back(outcomes);
  }
  return out;
}

struct SamplerCase {
  std::string name;
  size_t n;
  Qubits qubits;
  size_t split;
};

const std::vector<SamplerCase> kCases = {
    {"one qubit", 1, {0}, 0},
    {"all in order", 5, {0, 1, 2, 3, 4}, 0},
    {"all reversed", 5, {4, 3, 2, 1, 0}, 0},
    {"subset", 6, {5, 1, 3}, 0},
    {"two components", 6, {0, 4, 1, 5, 2, 3}, 3},
    {"a qubit listed twice", 4, {2, 0, 2, 3}, 0},
};

TEST(PrefixSamplerTest, DrawsTheOutcomesOfQubitByQubitMeasurement) {
  // Same seed, same shots: one uniform draw per listed qubit in list order,
  // compared with one draw after the other with the plain measurement. Both
  // ways of the sampler (the prefix tree, and the joint table where the
  // qubits are distinct) and a tree too small for the prefixes.
  const uint64_t seed = 4242;
  std::cout << "seed " << seed << std::endl;
  struct Mode {
    const char* name;
    size_t max_entries, max_table_qubits;
  };
  const std::vector<Mode> modes = {
      Mode{"tree", PrefixSampler::kDefaultMaxEntries, 0}, Mode{"bounded tree", 3, 0},
      Mode{"table", PrefixSampler::kDefaultMaxEntries, PrefixSampler::kDefaultMaxTableQubits}};
  const size_t shots = 120;
  for (const SamplerCase& c : kCases) {
    Circuit plain = RandomCircuit(c.n, 8 * c.n, seed + c.n, c.split);
    plain.tn->Seed(seed);
    const auto expected = MeasuredShots(*plain.tn, c.qubits, shots);
    const uint64_t next_draw = plain.tn->rng_();
    for (const Mode& mode : modes) {
      SCOPED_TRACE(std::string(mode.name) + ", " + c.name);
      Circuit cached = RandomCircuit(c.n, 8 * c.n, seed + c.n, c.split);
      cached.tn->Seed(seed);
      cached.tn->SaveState();
      PrefixSampler sampler(*cached.tn, c.qubits, mode.max_entries, mode.max_table_qubits);
      std::vector<bool> outcomes;
      for (size_t s = 0; s < shots; ++s) {
        sampler.Shot(outcomes);
        ASSERT_EQ(outcomes, expected[s]) << "shot " << s;
      }
      // Both generators have given the same number of draws.
      EXPECT_EQ(cached.tn->rng_(), next_draw);
      EXPECT_LE(sampler.GetEntryCount(), mode.max_entries);
      EXPECT_EQ(sampler.UsesTable(), mode.max_table_qubits > 0 && c.name != "a qubit listed twice");
    }
  }
}

TEST(PrefixSamplerTest, EachPrefixIsContractedOnceAndTheTreeStaysWithinItsBound) {
  const size_t n = 6, m = 6, shots = 1500;
  const Qubits qubits{0, 1, 2, 3, 4, 5};
  Circuit c = RandomCircuit(n, 40, 77);
  c.tn->Seed(5);
  c.tn->SaveState();
  PrefixSampler full(*c.tn, qubits, PrefixSampler::kDefaultMaxEntries, 0);
  std::vector<bool> outcomes;
  for (size_t s = 0; s < shots; ++s) full.Shot(outcomes);
  // Every prefix of fewer than m outcomes at most once: 2^m - 1 of them.
  EXPECT_LE(full.GetEntryCount(), (size_t{1} << m) - 1);
  EXPECT_EQ(full.GetContractionCount(), full.GetEntryCount());
  const size_t contractions = full.GetContractionCount();
  for (size_t s = 0; s < shots; ++s) full.Shot(outcomes);
  EXPECT_LE(full.GetContractionCount(), (size_t{1} << m) - 1);
  EXPECT_GE(full.GetContractionCount(), contractions);

  for (size_t bound : {0u, 1u, 7u}) {
    SCOPED_TRACE("bound " + std::to_string(bound));
    c.tn->RestoreState();
    PrefixSampler bounded(*c.tn, qubits, bound, 0);
    for (size_t s = 0; s < 60; ++s) {
      bounded.Shot(outcomes);
      ASSERT_LE(bounded.GetEntryCount(), bound);
    }
    // Prefixes left out of the tree are contracted again when drawn again.
    EXPECT_GT(bounded.GetContractionCount(), full.GetEntryCount());
    EXPECT_EQ(bounded.GetMaxEntries(), bound);
  }
}

TEST(PrefixSamplerTest, OutcomeTableMatchesTheDenseProbabilities) {
  const uint64_t seed = 31;
  std::cout << "seed " << seed << std::endl;
  for (const SamplerCase& c : kCases) {
    if (c.name == "a qubit listed twice") continue;
    SCOPED_TRACE(c.name);
    Circuit circuit = RandomCircuit(c.n, 10 * c.n, seed + c.n, c.split);
    const size_t nodes = circuit.tn->GetNodes().size();
    const double p0 = circuit.tn->GetQubitProbability(c.qubits[0], true);
    const std::vector<double> table = circuit.tn->GetOutcomeProbabilities(c.qubits, 20, 1e9);
    const std::vector<double> dense = DenseOutcomeTable(circuit.psi, c.qubits);
    ASSERT_EQ(table.size(), dense.size());
    for (size_t x = 0; x < table.size(); ++x) EXPECT_NEAR(table[x], dense[x], 1e-12) << "outcome " << x;
    // The network is as before.
    EXPECT_EQ(circuit.tn->GetNodes().size(), nodes);
    EXPECT_EQ(circuit.tn->GetQubitProbability(c.qubits[0], true), p0);
  }
}

TEST(PrefixSamplerTest, OutcomeTableRefusals) {
  Circuit c = RandomCircuit(5, 50, 8);
  const size_t nodes = c.tn->GetNodes().size();
  // A contraction that needs a tensor above the rank limit, or more work
  // than allowed, gives no table and leaves the network as it was.
  EXPECT_TRUE(c.tn->GetOutcomeProbabilities({0, 1, 2, 3, 4}, 2, 1e9).empty());
  EXPECT_TRUE(c.tn->GetOutcomeProbabilities({0, 1, 2, 3, 4}, 20, 1.0).empty());
  EXPECT_EQ(c.tn->GetNodes().size(), nodes);
  EXPECT_NEAR(c.tn->GetBasisStateProbability(0), std::norm(c.psi(0)), 1e-12);
  EXPECT_THROW(c.tn->GetOutcomeProbabilities({0, 1, 0}, 20, 1e9), std::invalid_argument);
  EXPECT_THROW(c.tn->GetOutcomeProbabilities({0, 5}, 20, 1e9), std::out_of_range);
  EXPECT_EQ(c.tn->GetNodes().size(), nodes);
  // Without a contractor there is nothing to contract with: no table, and
  // the sampler measures as the engine does (every outcome 0).
  TensorNetworkSimulator bare(3);
  EXPECT_TRUE(bare.GetOutcomeProbabilities({0, 1, 2}, 20, 1e9).empty());
  bare.SaveState();
  PrefixSampler sampler(bare, {0, 1, 2});
  EXPECT_FALSE(sampler.UsesTable());
  std::vector<bool> outcomes;
  sampler.Shot(outcomes);
  EXPECT_EQ(outcomes, std::vector<bool>(3, false));
}

}  // namespace
