// The dense reference and the gate catalog against the circuit gate table:
// three sources written apart (textbook matrices, the table's builders, the
// engine gate classes) must agree row by row, so a wrong row, a missing kind
// or a wrong reference matrix fails here before it skews an engine test.
#include "test_support/dense_reference.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>

#include "test_support/gate_catalog.h"

namespace {

namespace ref = TestSupport;
using Circuits::kGateTable;
using Circuits::QuantumGateType;

const std::vector<double> kAngles = {0.83, -1.27, 2.05, 0.41};

ref::GateCall CallOf(const Circuits::GateInfo& row) {
  ref::GateCall g;
  g.type = row.type;
  for (size_t q = 0; q < row.num_qubits; ++q) g.qubits.push_back(q);
  g.params = kAngles;
  return g;
}

TEST(DenseReference, EveryTableRowHasTheTextbookShapeAndMatrix) {
  for (const auto& row : kGateTable) {
    const ref::GateCall g = CallOf(row);
    const ref::KindShape shape = ref::ReferenceShape(g);
    EXPECT_EQ(shape.qubits, row.num_qubits) << row.name;
    EXPECT_EQ(shape.params, row.num_params) << row.name;
    EXPECT_EQ(ref::Arity(g), row.num_qubits) << row.name;
    const std::vector<double> params(kAngles.begin(), kAngles.begin() + static_cast<long>(row.num_params));
    const auto [m, local] = ref::LocalForm(g);
    ASSERT_EQ(m.rows(), Eigen::Index{1} << row.num_qubits) << row.name;
    // Both sides put the target on the low local bits and controls on the high ones.
    EXPECT_LT(ref::MaxAbsDiff(m, row.matrix(params)), 1e-14) << row.name;
    EXPECT_LT(ref::MaxAbsDiff(m * m.adjoint(), ref::Matrix::Identity(m.rows(), m.cols())), 1e-14) << row.name;
  }
}

TEST(DenseReference, TheCatalogHoldsEveryTableRowOnceWithTheSameMatrix) {
  std::set<QuantumGateType> seen;
  for (const auto& entry : ref::GateCatalog(kAngles[0], kAngles[1], kAngles[2], kAngles[3])) {
    if (entry.type == QuantumGateType::NoGate) continue;  // engine-only kinds
    EXPECT_TRUE(seen.insert(entry.type).second) << entry.name << " twice";
    const auto& row = Circuits::GetGateInfo(entry.type);
    EXPECT_STREQ(entry.name.c_str(), row.name);
    EXPECT_EQ(entry.gate->GetQubitsNumber(), row.num_qubits) << row.name;
    ref::GateCall g = CallOf(row);
    g.params = entry.params;
    g.params.resize(4, 0.0);
    EXPECT_LT(ref::MaxAbsDiff(entry.gate->GetRawOperatorMatrix(), ref::LocalForm(g).first), 1e-14) << row.name;
  }
  EXPECT_EQ(seen.size(), Circuits::kNumGateTypes);
}

TEST(DenseReference, RandomCircuitsCoverEveryKindAndStayUnitary) {
  const uint64_t seed = 4711;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const size_t n = 4;
  const auto calls = ref::RandomCircuit(n, 2 * (Circuits::kNumGateTypes + 2), rng);
  std::set<QuantumGateType> kinds;
  std::set<size_t> generic_arities;
  ref::Vector psi = ref::RandomState(n, rng);
  for (const auto& g : calls) {
    if (g.IsGeneric())
      generic_arities.insert(ref::Arity(g));
    else
      kinds.insert(g.type);
    const std::set<size_t> distinct(g.qubits.begin(), g.qubits.end());
    EXPECT_EQ(distinct.size(), g.qubits.size());
    // The embedded matrix and the gate applied from its definition agree.
    const auto [m, local] = ref::LocalForm(g);
    const ref::Vector by_local = ref::ApplyLocal(m, local, psi);
    ref::Apply(psi, g, n);
    EXPECT_LT(ref::MaxAbsDiff(psi, by_local), 1e-12);
  }
  EXPECT_EQ(kinds.size(), Circuits::kNumGateTypes);
  EXPECT_EQ(generic_arities, (std::set<size_t>{1, 2}));
  EXPECT_NEAR(psi.norm(), 1.0, 1e-12);
  for (const auto& g : ref::RandomNamedCircuit(n, 64, rng)) EXPECT_FALSE(g.IsGeneric());
}

TEST(DenseReference, CallsShortOfQubitsOrAnglesAreRefused) {
  ref::GateCall cx{QuantumGateType::CX, {0}, {}, {}};
  EXPECT_THROW(ref::LocalForm(cx), std::logic_error);
  ref::GateCall rx{QuantumGateType::Rx, {0}, {}, {}};
  EXPECT_THROW(ref::LocalForm(rx), std::logic_error);
  ref::GateCall u{QuantumGateType::U, {0}, {0.1, 0.2, 0.3}, {}};
  EXPECT_THROW(ref::LocalForm(u), std::logic_error);
}

TEST(DenseReference, EmbedPlacesTheLocalBitsOnTheListedQubits) {
  // CX with control 2 and target 0 on three qubits maps |x2 x1 x0> to
  // |x2 x1 (x0 xor x2)>: a permutation written out by hand.
  const ref::Matrix cx = ref::Embed(ref::Controlled(ref::X()), 3, {0, 2});
  for (Eigen::Index x = 0; x < 8; ++x) {
    const Eigen::Index y = x ^ ((x >> 2) & 1);
    for (Eigen::Index r = 0; r < 8; ++r) EXPECT_EQ(cx(r, x), r == y ? ref::Complex(1) : ref::Complex(0)) << x;
  }
  // Kron puts its first factor on the high bits; PauliMatrix's letter k acts on qubit k.
  EXPECT_LT(ref::MaxAbsDiff(ref::PauliMatrix("XZ"), ref::Kron(ref::Z(), ref::X())), 0.0 + 1e-15);
  EXPECT_LT(ref::MaxAbsDiff(ref::PauliMatrix("XZ"), ref::Embed(ref::X(), 2, {0}) * ref::Embed(ref::Z(), 2, {1})),
            1e-15);
}

}  // namespace
