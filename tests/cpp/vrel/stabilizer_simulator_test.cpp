#include "vrel/stabilizer_simulator.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "test_support/interrupt_host.h"
#include "vrel/gates/quantum_gates.h"

namespace {

using Vrel::PauliStringXZWithSign;
using Vrel::StabilizerSimulator;
using cd = std::complex<double>;
using Vec = Eigen::VectorXcd;
using Mat2 = Eigen::Matrix2cd;

const cd I1(0, 1);

// ---------------------------------------------------------------- dense reference
// A plain state vector, amplitude index bit q = qubit q, gates from their
// textbook matrices. Written independently of the tableau.

Mat2 Matrix(const std::string& g) {
  const double r = 1 / std::sqrt(2.0);
  Mat2 m;
  if (g == "X")
    m << 0, 1, 1, 0;
  else if (g == "Y")
    m << 0, -I1, I1, 0;
  else if (g == "Z")
    m << 1, 0, 0, -1;
  else if (g == "H")
    m << r, r, r, -r;
  else if (g == "S")
    m << 1, 0, 0, I1;
  else if (g == "Sdg")
    m << 1, 0, 0, -I1;
  else if (g == "Sx")
    m << 0.5 * (1.0 + I1), 0.5 * (1.0 - I1), 0.5 * (1.0 - I1), 0.5 * (1.0 + I1);
  else if (g == "SxDag")
    m << 0.5 * (1.0 - I1), 0.5 * (1.0 + I1), 0.5 * (1.0 + I1), 0.5 * (1.0 - I1);
  else if (g == "K")
    m << r, -r * I1, r * I1, -r;
  else
    m = Mat2::Identity();
  return m;
}

struct Dense {
  int n;
  Vec psi;
  explicit Dense(int qubits) : n(qubits), psi(Vec::Zero(size_t{1} << qubits)) { psi(0) = 1; }

  void One(const Mat2& u, int q) {
    const size_t bit = size_t{1} << q;
    for (size_t i = 0; i < size_t(psi.size()); ++i) {
      if (i & bit) continue;
      const cd a = psi(i), b = psi(i | bit);
      psi(i) = u(0, 0) * a + u(0, 1) * b;
      psi(i | bit) = u(1, 0) * a + u(1, 1) * b;
    }
  }
  void Controlled(const Mat2& u, int control, int target) {
    const size_t cb = size_t{1} << control, tb = size_t{1} << target;
    for (size_t i = 0; i < size_t(psi.size()); ++i) {
      if (!(i & cb) || (i & tb)) continue;
      const cd a = psi(i), b = psi(i | tb);
      psi(i) = u(0, 0) * a + u(0, 1) * b;
      psi(i | tb) = u(1, 0) * a + u(1, 1) * b;
    }
  }
  void Swap(int a, int b) {
    const size_t ab = size_t{1} << a, bb = size_t{1} << b;
    for (size_t i = 0; i < size_t(psi.size()); ++i)
      if ((i & ab) && !(i & bb)) std::swap(psi(i), psi((i & ~ab) | bb));
  }
  double Prob(size_t i) const { return std::norm(psi(i)); }
  double ProbOne(int q) const {
    double p = 0;
    for (size_t i = 0; i < size_t(psi.size()); ++i)
      if ((i >> q) & 1) p += std::norm(psi(i));
    return p;
  }
  void Project(int q, bool outcome) {
    for (size_t i = 0; i < size_t(psi.size()); ++i)
      if (((i >> q) & 1) != outcome) psi(i) = 0;
    psi.normalize();
  }
  // <psi| P |psi> for a text of I/X/Y/Z (character q on qubit q).
  double Expectation(const std::string& p) const {
    Dense copy = *this;
    for (size_t q = 0; q < p.size(); ++q)
      if (p[q] != 'I') copy.One(Matrix(std::string(1, p[q])), int(q));
    return psi.dot(copy.psi).real();  // dot conjugates the first argument
  }
};

const std::vector<std::string> kOneQubitGates = {"X", "Y", "Z", "H", "S", "Sdg", "Sx", "SxDag", "K"};
const std::vector<std::string> kTwoQubitGates = {"CX", "CY", "CZ", "Swap"};

void ApplyOne(StabilizerSimulator& sim, const std::string& g, Types::qubit_t q) {
  if (g == "X")
    sim.ApplyX(q);
  else if (g == "Y")
    sim.ApplyY(q);
  else if (g == "Z")
    sim.ApplyZ(q);
  else if (g == "H")
    sim.ApplyH(q);
  else if (g == "S")
    sim.ApplyS(q);
  else if (g == "Sdg")
    sim.ApplySdg(q);
  else if (g == "Sx")
    sim.ApplySx(q);
  else if (g == "SxDag")
    sim.ApplySxDag(q);
  else
    sim.ApplyK(q);
}

// Two-qubit gates in the engine's order: (target, control), Swap (a, b).
void ApplyTwo(StabilizerSimulator& sim, const std::string& g, Types::qubit_t control, Types::qubit_t target) {
  if (g == "CX")
    sim.ApplyCX(target, control);
  else if (g == "CY")
    sim.ApplyCY(target, control);
  else if (g == "CZ")
    sim.ApplyCZ(target, control);
  else
    sim.ApplySwap(control, target);
}

void ApplyTwo(Dense& d, const std::string& g, int control, int target) {
  if (g == "Swap")
    d.Swap(control, target);
  else
    d.Controlled(Matrix(g.substr(1)), control, target);
}

// Applies the same random Clifford layer sequence to both.
void RandomCircuit(std::mt19937_64& rng, int gates, StabilizerSimulator& sim, Dense* dense) {
  const int n = int(sim.GetNumberOfQubits());
  for (int k = 0; k < gates; ++k) {
    if (n >= 2 && rng() % 3 == 0) {
      const std::string& g = kTwoQubitGates[rng() % kTwoQubitGates.size()];
      const int c = int(rng() % n);
      int t = int(rng() % (n - 1));
      if (t >= c) ++t;
      ApplyTwo(sim, g, c, t);
      if (dense) ApplyTwo(*dense, g, c, t);
    } else {
      const std::string& g = kOneQubitGates[rng() % kOneQubitGates.size()];
      const int q = int(rng() % n);
      ApplyOne(sim, g, q);
      if (dense) dense->One(Matrix(g), q);
    }
  }
}

std::string RandomPauli(std::mt19937_64& rng, size_t n) {
  std::string p;
  for (size_t q = 0; q < n; ++q) p += "IXYZ"[rng() % 4];
  return p;
}

// ---------------------------------------------------------------- dense matrix of a tableau row

Eigen::MatrixXcd DenseRow(const PauliStringXZWithSign& row) {
  Eigen::MatrixXcd m = Eigen::MatrixXcd::Identity(1, 1);
  for (size_t q = 0; q < row.GetNumberOfQubits(); ++q) {
    const std::string letter(1, "IXZY"[(row.GetX(q) ? 1 : 0) + (row.GetZ(q) ? 2 : 0)]);
    const Mat2 l = Matrix(letter == "I" ? "Id" : letter);
    Eigen::MatrixXcd next(m.rows() * 2, m.cols() * 2);
    for (int a = 0; a < 2; ++a)
      for (int b = 0; b < 2; ++b) next.block(a * m.rows(), b * m.cols(), m.rows(), m.cols()) = l(a, b) * m;
    m = next;
  }
  return row.GetSign() ? Eigen::MatrixXcd(-m) : m;
}

Eigen::MatrixXcd DenseGate(const std::string& g, int q0, int q1) {
  // Columns: the reference state vector evolved from every basis state.
  Eigen::MatrixXcd u(4, 4);
  for (int b = 0; b < 4; ++b) {
    Dense d(2);
    d.psi.setZero();
    d.psi(b) = 1;
    if (q1 < 0)
      d.One(Matrix(g), q0);
    else
      ApplyTwo(d, g, q0, q1);
    u.col(b) = d.psi;
  }
  return u;
}

// The reference matrices of this test are the system's own gate matrices.
TEST(StabilizerConjugation, ReferenceMatricesAreTheGateTable) {
  namespace G = Vrel::Gates;
  const std::vector<std::pair<std::string, Eigen::MatrixXcd>> one = {
      {"X", G::PauliXGate<>().GetRawOperatorMatrix()},
      {"Y", G::PauliYGate<>().GetRawOperatorMatrix()},
      {"Z", G::PauliZGate<>().GetRawOperatorMatrix()},
      {"H", G::HadamardGate<>().GetRawOperatorMatrix()},
      {"S", G::SGate<>().GetRawOperatorMatrix()},
      {"Sdg", G::SDGGate<>().GetRawOperatorMatrix()},
      {"Sx", G::SquareRootNOTGate<>().GetRawOperatorMatrix()},
      {"SxDag", G::SquareRootNOTDagGate<>().GetRawOperatorMatrix()},
      {"K", G::HyGate<>().GetRawOperatorMatrix()},
  };
  for (const auto& [name, m] : one) EXPECT_TRUE(Eigen::MatrixXcd(Matrix(name)).isApprox(m, 1e-12)) << name;
  // Local order: the target is qubit 0 and the control qubit 1.
  const std::vector<std::pair<std::string, Eigen::MatrixXcd>> two = {
      {"CX", G::CNOTGate<>().GetRawOperatorMatrix()},
      {"CY", G::ControlledYGate<>().GetRawOperatorMatrix()},
      {"CZ", G::ControlledZGate<>().GetRawOperatorMatrix()},
      {"Swap", G::SwapGate<>().GetRawOperatorMatrix()},
  };
  for (const auto& [name, m] : two) EXPECT_TRUE(DenseGate(name, 1, 0).isApprox(m, 1e-12)) << name;
}

// Starting from D_i = X_i, S_i = Z_i, one gate turns every row P into
// U P U^dagger: checks the conjugation of every gate sequence, signs included.
TEST(StabilizerConjugation, EveryGateConjugatesRowsLikeItsMatrix) {
  struct Case {
    std::string gate;
    int q0, q1;  // one-qubit: q0; two-qubit: control q0, target q1
  };
  std::vector<Case> cases;
  for (const auto& g : kOneQubitGates)
    for (int q = 0; q < 2; ++q) cases.push_back({g, q, -1});
  for (const auto& g : kTwoQubitGates) {
    cases.push_back({g, 0, 1});
    cases.push_back({g, 1, 0});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gate + " " + std::to_string(c.q0) + " " + std::to_string(c.q1));
    StabilizerSimulator sim(2);
    const std::vector<Eigen::MatrixXcd> before = {DenseRow(sim.GetDestabilizer(0)), DenseRow(sim.GetDestabilizer(1)),
                                                  DenseRow(sim.GetStabilizer(0)), DenseRow(sim.GetStabilizer(1))};
    if (c.q1 < 0)
      ApplyOne(sim, c.gate, c.q0);
    else
      ApplyTwo(sim, c.gate, c.q0, c.q1);
    const Eigen::MatrixXcd u = DenseGate(c.gate, c.q0, c.q1);
    const std::vector<Eigen::MatrixXcd> after = {DenseRow(sim.GetDestabilizer(0)), DenseRow(sim.GetDestabilizer(1)),
                                                 DenseRow(sim.GetStabilizer(0)), DenseRow(sim.GetStabilizer(1))};
    for (int r = 0; r < 4; ++r) EXPECT_TRUE(after[r].isApprox(u * before[r] * u.adjoint(), 1e-12)) << "row " << r;
  }
}

// ---------------------------------------------------------------- random Clifford circuits

TEST(StabilizerRandomCircuits, ProbabilitiesExpectationsAndCollapseMatchStateVector) {
  const uint64_t seed = 20261215;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  for (int trial = 0; trial < 60; ++trial) {
    const int n = 1 + trial % 10;
    SCOPED_TRACE("trial " + std::to_string(trial) + " n " + std::to_string(n));
    StabilizerSimulator sim(n);
    sim.Seed(seed + trial);
    Dense dense(n);
    for (int round = 0; round < 3; ++round) {
      RandomCircuit(rng, 8 * n + 5, sim, &dense);
      const std::vector<double> probs = sim.AllProbabilities();
      ASSERT_EQ(probs.size(), size_t{1} << n);
      for (size_t i = 0; i < probs.size(); ++i) ASSERT_NEAR(probs[i], dense.Prob(i), 1e-9) << "index " << i;
      for (int k = 0; k < 20; ++k) {
        const std::string p = RandomPauli(rng, n);
        ASSERT_NEAR(sim.ExpectationValue(p), dense.Expectation(p), 1e-9) << p;
      }
      // Mid-circuit measurement: the outcome must be possible, deterministic
      // outcomes must agree, and the collapsed states must match.
      const int q = int(rng() % n);
      const double p1 = dense.ProbOne(q);
      const bool outcome = sim.MeasureQubit(q);
      ASSERT_GT(outcome ? p1 : 1 - p1, 1e-9);
      if (p1 < 1e-9 || p1 > 1 - 1e-9)
        ASSERT_EQ(outcome, p1 > 0.5);
      else
        ASSERT_NEAR(p1, 0.5, 1e-9);
      dense.Project(q, outcome);
      // Measuring again is deterministic and gives the same outcome.
      ASSERT_EQ(sim.MeasureQubit(q), outcome);
    }
    for (size_t i = 0; i < (size_t{1} << n); ++i) ASSERT_NEAR(sim.Probability(i), dense.Prob(i), 1e-9);
  }
}

// A small random Clifford state spread over scattered qubits of a wide
// register: rows and row products then cross 64-bit word boundaries, while
// the reference stays a 7-qubit state vector.
TEST(StabilizerRandomCircuits, ScatteredQubitsOfWideRegisterMatchStateVector) {
  const uint64_t seed = 909;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const int n = 200, m = 7;
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // Half of the trials keep every qubit below 64, so that every outcome
    // has a basis index.
    const int range = trial % 2 == 0 ? 64 : n;
    std::vector<int> map;
    while (int(map.size()) < m) {
      const int q = int(rng() % range);
      if (std::find(map.begin(), map.end(), q) == map.end()) map.push_back(q);
    }
    StabilizerSimulator sim(n);
    sim.Seed(seed + trial);
    Dense dense(m);
    for (int round = 0; round < 3; ++round) {
      for (int k = 0; k < 70; ++k) {
        if (rng() % 3 == 0) {
          const std::string& g = kTwoQubitGates[rng() % kTwoQubitGates.size()];
          const int c = int(rng() % m);
          int t = int(rng() % (m - 1));
          if (t >= c) ++t;
          ApplyTwo(sim, g, map[c], map[t]);
          ApplyTwo(dense, g, c, t);
        } else {
          const std::string& g = kOneQubitGates[rng() % kOneQubitGates.size()];
          const int q = int(rng() % m);
          ApplyOne(sim, g, map[q]);
          dense.One(Matrix(g), q);
        }
      }
      for (int k = 0; k < 30; ++k) {
        const std::string small = RandomPauli(rng, m);
        std::string wide(n, 'I');
        for (int j = 0; j < m; ++j) wide[map[j]] = small[j];
        for (int j = 0; j < 5; ++j) {
          const int q = int(rng() % n);
          if (std::find(map.begin(), map.end(), q) == map.end()) wide[q] = 'Z';
        }
        ASSERT_NEAR(sim.ExpectationValue(wide), dense.Expectation(small), 1e-9) << small;
      }
      for (size_t i = 0; i < (size_t{1} << m); ++i) {
        uint64_t index = 0;
        bool representable = true;
        for (int j = 0; j < m; ++j) {
          if (!((i >> j) & 1)) continue;
          if (map[j] >= 64)
            representable = false;
          else
            index |= uint64_t{1} << map[j];
        }
        if (representable) ASSERT_NEAR(sim.Probability(index), dense.Prob(i), 1e-9) << "index " << i;
      }
      const int q = int(rng() % m);
      const double p1 = dense.ProbOne(q);
      const bool outcome = sim.MeasureQubit(map[q]);
      ASSERT_GT(outcome ? p1 : 1 - p1, 1e-9);
      if (p1 < 1e-9 || p1 > 1 - 1e-9) ASSERT_EQ(outcome, p1 > 0.5);
      dense.Project(q, outcome);
      for (int other = 0; other < n; other += 37)
        if (std::find(map.begin(), map.end(), other) == map.end()) ASSERT_FALSE(sim.MeasureQubit(other));
    }
  }
}

TEST(StabilizerRandomCircuits, QueriesLeaveTheTableauUnchanged) {
  std::mt19937_64 rng(77);
  StabilizerSimulator sim(7);
  RandomCircuit(rng, 80, sim, nullptr);
  std::vector<std::string> rows;
  for (size_t i = 0; i < 7; ++i) rows.push_back(sim.GetDestabilizer(i).ToString() + sim.GetStabilizer(i).ToString());
  sim.AllProbabilities();
  for (int k = 0; k < 20; ++k) sim.ExpectationValue(RandomPauli(rng, 7));
  for (size_t i = 0; i < 7; ++i)
    EXPECT_EQ(rows[i], sim.GetDestabilizer(i).ToString() + sim.GetStabilizer(i).ToString());
}

TEST(StabilizerRandomCircuits, SampledOutcomesFollowTheStateVectorDistribution) {
  const uint64_t seed = 4242;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  const int n = 5;
  StabilizerSimulator sim(n);
  sim.Seed(seed);
  Dense dense(n);
  // Retry until the state has several outcomes (a random Clifford state on 5
  // qubits almost always does).
  RandomCircuit(rng, 60, sim, &dense);
  const int shots = 20000;
  std::vector<int> counts(size_t{1} << n, 0);
  sim.SaveState();
  for (int s = 0; s < shots; ++s) {
    size_t index = 0;
    for (int q = 0; q < n; ++q)
      if (sim.MeasureQubit(q)) index |= size_t{1} << q;
    ++counts[index];
    sim.RestoreState();
  }
  sim.ClearSavedState();
  int support = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    const double p = dense.Prob(i);
    if (p > 1e-9) ++support;
    const double sigma = std::sqrt(shots * p * (1 - p));
    EXPECT_NEAR(counts[i], shots * p, 5 * sigma + 1) << "index " << i;
  }
  EXPECT_GT(support, 1);
}

// ---------------------------------------------------------------- named cases

TEST(StabilizerEngine, FreshEngineAndBitFlips) {
  StabilizerSimulator sim(5);
  for (int q = 0; q < 5; ++q) EXPECT_FALSE(sim.MeasureQubit(q));
  sim.ApplyX(3);
  for (int q = 0; q < 5; ++q) EXPECT_EQ(sim.MeasureQubit(q), q == 3);
}

TEST(StabilizerEngine, HadamardGivesRandomThenRepeatableOutcome) {
  int ones = 0;
  for (uint64_t seed = 0; seed < 400; ++seed) {
    StabilizerSimulator sim(1);
    sim.Seed(seed);
    sim.ApplyH(0);
    const bool first = sim.MeasureQubit(0);
    ones += first;
    EXPECT_EQ(sim.MeasureQubit(0), first);
    EXPECT_EQ(sim.Probability(first ? 1 : 0), 1.0);
  }
  EXPECT_NEAR(ones, 200, 5 * 10);
}

TEST(StabilizerEngine, BellPair) {
  StabilizerSimulator sim(2);
  sim.ApplyH(0);
  sim.ApplyCX(1, 0);
  EXPECT_EQ(sim.Probability(0), 0.5);
  EXPECT_EQ(sim.Probability(3), 0.5);
  EXPECT_EQ(sim.Probability(1), 0.0);
  EXPECT_EQ(sim.Probability(2), 0.0);
  EXPECT_EQ(sim.ExpectationValue("ZZ"), 1.0);
  EXPECT_EQ(sim.ExpectationValue("XX"), 1.0);
  EXPECT_EQ(sim.ExpectationValue("YY"), -1.0);
  EXPECT_EQ(sim.ExpectationValue("ZI"), 0.0);
}

TEST(StabilizerEngine, ExpectationValueTexts) {
  StabilizerSimulator sim(2);
  EXPECT_EQ(sim.ExpectationValue(""), 1.0);
  EXPECT_EQ(sim.ExpectationValue("II"), 1.0);
  EXPECT_EQ(sim.ExpectationValue("iz"), 1.0);
  sim.ApplyX(1);
  EXPECT_EQ(sim.ExpectationValue("iZ"), -1.0);
  // Beyond the register: I and Z act on |0>, X and Y give 0.
  EXPECT_EQ(sim.ExpectationValue("IIIZ"), 1.0);
  EXPECT_EQ(sim.ExpectationValue("IZZ"), -1.0);
  EXPECT_EQ(sim.ExpectationValue("IIX"), 0.0);
  try {
    sim.ExpectationValue("IQ");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Invalid operator in the Pauli string");
  }
  EXPECT_THROW(sim.ExpectationValue("IIIQ"), std::runtime_error);
  EXPECT_EQ(sim.ExpectationValue("IZ"), -1.0);
}

TEST(StabilizerEngine, AllProbabilitiesQubitLimit) {
  StabilizerSimulator sim(33);
  try {
    sim.AllProbabilities();
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The simulator has too many qubits for computing all probabilities");
  }
  StabilizerSimulator small(3);
  small.ApplyH(2);
  const std::vector<double> p = small.AllProbabilities();
  EXPECT_EQ(p, (std::vector<double>{0.5, 0, 0, 0, 0.5, 0, 0, 0}));
}

// An index with bits at or above n names no basis state; it must not alias
// to the index modulo 2^n.
TEST(StabilizerEngine, ProbabilityOfIndexBeyondRegisterIsZero) {
  StabilizerSimulator sim(3);
  sim.ApplyX(0);
  sim.ApplyX(2);
  EXPECT_EQ(sim.Probability(5), 1.0);
  EXPECT_EQ(sim.Probability(5 + 8), 0.0);
  EXPECT_EQ(sim.Probability(5 + (uint64_t{1} << 40)), 0.0);
  StabilizerSimulator plus(2);
  plus.ApplyH(0);
  plus.ApplyH(1);
  EXPECT_EQ(plus.Probability(3), 0.25);
  EXPECT_EQ(plus.Probability(7), 0.0);
  StabilizerSimulator wide(70);
  wide.ApplyX(63);
  EXPECT_EQ(wide.Probability(uint64_t{1} << 63), 1.0);
}

std::string Tableau(const StabilizerSimulator& sim) {
  std::string t;
  for (size_t i = 0; i < sim.GetNumberOfQubits(); ++i)
    t += sim.GetDestabilizer(i).ToString() + "/" + sim.GetStabilizer(i).ToString() + ";";
  return t;
}

TEST(StabilizerEngine, SaveRestoreResetAndClone) {
  std::mt19937_64 rng(5);
  StabilizerSimulator sim(6);
  const std::string initial = Tableau(sim);
  RandomCircuit(rng, 50, sim, nullptr);
  const std::string after_circuit = Tableau(sim);
  sim.RestoreState();  // nothing saved: no change
  EXPECT_EQ(Tableau(sim), after_circuit);
  sim.SaveState();
  for (int q = 0; q < 6; ++q) sim.MeasureQubit(q);
  sim.RestoreState();
  EXPECT_EQ(Tableau(sim), after_circuit);
  sim.ApplyH(0);
  sim.RestoreState();  // the saved copy stays
  EXPECT_EQ(Tableau(sim), after_circuit);

  auto clone = sim.Clone();
  EXPECT_EQ(Tableau(*clone), after_circuit);
  EXPECT_TRUE(clone->HasSavedState());
  clone->ApplyX(0);
  EXPECT_EQ(Tableau(sim), after_circuit);

  sim.Reset();
  EXPECT_EQ(Tableau(sim), initial);
  for (size_t i = 0; i < 6; ++i) {
    std::string d(6, 'I'), s(6, 'I');
    d[i] = 'X';
    s[i] = 'Z';
    EXPECT_EQ(sim.GetDestabilizer(i).ToString(), "+" + d);
    EXPECT_EQ(sim.GetStabilizer(i).ToString(), "+" + s);
  }
  EXPECT_TRUE(sim.HasSavedState());
  sim.ClearSavedState();
  sim.ApplyH(0);
  sim.RestoreState();
  EXPECT_NE(Tableau(sim), initial);
}

TEST(StabilizerEngine, ClonesDrawFromTheirOwnGenerators) {
  // Two clones of one state measured on 64 fresh random qubits: independent
  // generators disagree somewhere (chance of full agreement 2^-64).
  StabilizerSimulator sim(64);
  for (int q = 0; q < 64; ++q) sim.ApplyH(q);
  auto a = sim.Clone();
  auto b = sim.Clone();
  bool differ = false;
  for (int q = 0; q < 64; ++q) differ |= a->MeasureQubit(q) != b->MeasureQubit(q);
  EXPECT_TRUE(differ);
}

TEST(StabilizerEngine, SeededEnginesRepeatTheirOutcomes) {
  auto run = [](uint64_t seed) {
    StabilizerSimulator sim(40);
    sim.Seed(seed);
    for (int q = 0; q < 40; ++q) sim.ApplyH(q);
    std::string out;
    for (int q = 0; q < 40; ++q) out += sim.MeasureQubit(q) ? '1' : '0';
    return out;
  };
  EXPECT_EQ(run(123), run(123));
  EXPECT_NE(run(123), run(124));
}

TEST(StabilizerEngine, BadArgumentsThrowBeforeAnyChange) {
  StabilizerSimulator sim(3);
  sim.ApplyH(1);
  const std::string before = Tableau(sim);
  EXPECT_THROW(sim.ApplyH(3), std::out_of_range);
  EXPECT_THROW(sim.ApplySx(100), std::out_of_range);
  EXPECT_THROW(sim.ApplyCX(0, 3), std::out_of_range);
  EXPECT_THROW(sim.ApplyCZ(5, 0), std::out_of_range);
  EXPECT_THROW(sim.ApplyCX(1, 1), std::invalid_argument);
  EXPECT_THROW(sim.ApplySwap(1, 7), std::out_of_range);
  EXPECT_THROW(sim.MeasureQubit(3), std::out_of_range);
  EXPECT_THROW(sim.GetStabilizer(3), std::out_of_range);
  EXPECT_EQ(Tableau(sim), before);
  sim.ApplySwap(2, 2);  // identity
  EXPECT_EQ(Tableau(sim), before);
}

TEST(StabilizerEngine, SampleMeasurementsFollowsTheBornRuleAndLeavesTheRowsAlone) {
  // Qubits 0..2 in GHZ, qubit 3 in |+>, qubit 4 in |1>: the list 3, 0, 4, 2,
  // 0 gives (b, a, 1, a, a) with a and b fair and independent. Enough shots
  // for the flip-vector path and few enough for the shot-by-shot path.
  for (size_t shots : {2u, 3u, 4000u}) {
    StabilizerSimulator sim(5);
    const uint64_t seed = 20261215 + shots;
    std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
    sim.Seed(seed);
    sim.ApplyH(0);
    sim.ApplyCX(1, 0);
    sim.ApplyCX(2, 1);
    sim.ApplyH(3);
    sim.ApplyX(4);
    sim.SaveState();
    sim.ApplyZ(1);  // the saved rows differ from the current ones
    const std::string before = Tableau(sim);
    std::map<std::string, size_t> counts;
    size_t calls = 0;
    sim.SampleMeasurements({3, 0, 4, 2, 0}, shots, [&](const std::vector<bool>& bits) {
      ++calls;
      std::string text;
      for (bool b : bits) text += b ? '1' : '0';
      ++counts[text];
    });
    EXPECT_EQ(calls, shots);
    EXPECT_EQ(Tableau(sim), before);
    for (const auto& [text, count] : counts) {
      EXPECT_EQ(text[2], '1') << text;
      EXPECT_EQ(text[1], text[3]) << text;
      EXPECT_EQ(text[1], text[4]) << text;
    }
    if (shots == 4000) {
      EXPECT_EQ(counts.size(), 4u);
      // Each of the four outcomes has p = 1/4: five standard deviations.
      const double sigma = std::sqrt(shots * 0.25 * 0.75);
      for (const auto& [text, count] : counts) EXPECT_NEAR(static_cast<double>(count), shots / 4.0, 5 * sigma) << text;
    }
    EXPECT_EQ(sim.ExpectationValue("XXX"), -1.0);  // the current rows, with the Z on qubit 1
    sim.RestoreState();
    EXPECT_EQ(sim.ExpectationValue("XXX"), 1.0);  // the saved GHZ rows
  }
}

TEST(StabilizerEngine, SampleMeasurementsChecksQubitsBeforeAnyDraw) {
  StabilizerSimulator a(3), b(3);
  a.Seed(11);
  b.Seed(11);
  a.ApplyH(0);
  b.ApplyH(0);
  size_t calls = 0;
  EXPECT_THROW(a.SampleMeasurements({0, 3}, 10, [&](const std::vector<bool>&) { ++calls; }), std::out_of_range);
  a.SampleMeasurements({}, 10, [&](const std::vector<bool>&) { ++calls; });
  a.SampleMeasurements({0}, 0, [&](const std::vector<bool>&) { ++calls; });
  EXPECT_EQ(calls, 0u);
  // Neither call drew: both engines go on with the same stream.
  std::string out_a, out_b;
  for (int k = 0; k < 40; ++k) {
    out_a += a.MeasureQubit(0) ? '1' : '0';
    out_b += b.MeasureQubit(0) ? '1' : '0';
    a.ApplyH(0);
    b.ApplyH(0);
  }
  EXPECT_EQ(out_a, out_b);
}

TEST(StabilizerEngine, EmptyRegister) {
  StabilizerSimulator sim(0);
  EXPECT_EQ(sim.Probability(0), 1.0);
  EXPECT_EQ(sim.Probability(1), 0.0);
  EXPECT_EQ(sim.AllProbabilities(), std::vector<double>{1.0});
  EXPECT_EQ(sim.ExpectationValue("Z"), 1.0);
  EXPECT_EQ(sim.ExpectationValue("X"), 0.0);
}

// ---------------------------------------------------------------- large registers

TEST(StabilizerLarge, GhzCorrelationsAtTwoThousandQubits) {
  const int n = 2000;
  StabilizerSimulator sim(n);
  sim.Seed(99);
  sim.ApplyH(0);
  for (int q = 1; q < n; ++q) sim.ApplyCX(q, q - 1);
  std::string zz(n, 'I');
  zz[0] = 'Z';
  zz[n - 1] = 'Z';
  EXPECT_EQ(sim.ExpectationValue(zz), 1.0);
  std::string z1(n, 'I');
  z1[1000] = 'Z';
  EXPECT_EQ(sim.ExpectationValue(z1), 0.0);
  EXPECT_EQ(sim.ExpectationValue(std::string(n, 'X')), 1.0);
  // Y^n on GHZ: i^n (-1)^... gives (-1)^(n/2) for even n.
  EXPECT_EQ(sim.ExpectationValue(std::string(n, 'Y')), (n / 2) % 2 ? -1.0 : 1.0);
  std::string yyx(n, 'X');
  yyx[3] = 'Y';
  yyx[7] = 'Y';
  EXPECT_EQ(sim.ExpectationValue(yyx), -1.0);
  EXPECT_EQ(sim.Probability(0), 0.5);
  EXPECT_EQ(sim.Probability(1), 0.0);
  int ones = 0;
  for (int shot = 0; shot < 20; ++shot) {
    sim.SaveState();
    const bool first = sim.MeasureQubit(0);
    ones += first;
    for (int q = 1; q < n; ++q) ASSERT_EQ(sim.MeasureQubit(q), first) << "qubit " << q;
    sim.RestoreState();
  }
  EXPECT_GT(ones, 0);
  EXPECT_LT(ones, 20);
}

TEST(StabilizerLarge, ReversibleClassicalCircuitGivesDeterministicOutcomes) {
  // X, CX and Swap map basis states to basis states; H H and S S S S pairs
  // are the identity up to phase. The outcome of every qubit is known.
  const int n = 1500;
  std::mt19937_64 rng(31);
  StabilizerSimulator sim(n);
  std::vector<bool> bits(n, false);
  for (int k = 0; k < 6000; ++k) {
    const int a = int(rng() % n);
    int b = int(rng() % (n - 1));
    if (b >= a) ++b;
    switch (rng() % 5) {
      case 0:
        sim.ApplyX(a);
        bits[a] = !bits[a];
        break;
      case 1:
        sim.ApplyCX(b, a);
        if (bits[a]) bits[b] = !bits[b];
        break;
      case 2: {
        sim.ApplySwap(a, b);
        const bool t = bits[a];
        bits[a] = bits[b];
        bits[b] = t;
        break;
      }
      case 3:
        sim.ApplyH(a);
        sim.ApplyH(a);
        break;
      default:
        sim.ApplyS(a);
        sim.ApplyZ(a);
        sim.ApplyS(a);
        break;
    }
  }
  uint64_t index = 0;
  for (int q = 0; q < 64; ++q)
    if (bits[q]) index |= uint64_t{1} << q;
  bool high = false;
  for (int q = 64; q < n; ++q) high |= bits[q];
  EXPECT_EQ(sim.Probability(index), high ? 0.0 : 1.0);
  for (int q = 0; q < n; ++q) ASSERT_EQ(sim.MeasureQubit(q), bits[q]) << "qubit " << q;
}

// Above every threshold the OpenMP loops must give the same tableau and the
// same outcomes as the serial ones.
TEST(StabilizerLarge, MultithreadedRunsAgreeWithSingleThreaded) {
  const int n = 2100;
  StabilizerSimulator serial(n), parallel(n);
  serial.SetMultithreading(false);
  ASSERT_TRUE(parallel.GetMultithreading());
  serial.Seed(8);
  parallel.Seed(8);
  std::mt19937_64 a(17), b(17);
  // Scramble into a state with long stabilizers first (layers of random
  // one-qubit gates and CX on a random pairing), so that the row products
  // of the measurements below have enough letters for several threads.
  auto scramble = [n](std::mt19937_64& rng, StabilizerSimulator& sim) {
    std::vector<int> perm(n);
    for (int q = 0; q < n; ++q) perm[q] = q;
    for (int layer = 0; layer < 12; ++layer) {
      for (int q = 0; q < n; ++q) ApplyOne(sim, kOneQubitGates[rng() % kOneQubitGates.size()], q);
      std::shuffle(perm.begin(), perm.end(), rng);
      for (int i = 0; i + 1 < n; i += 2) sim.ApplyCX(perm[i], perm[i + 1]);
    }
  };
  scramble(a, serial);
  scramble(b, parallel);
  ASSERT_EQ(Tableau(serial), Tableau(parallel));
  // One row word per thread is enough to start the threads of the gate
  // loops and of the row products.
  parallel.SetThreadGrains(1, 1);
  RandomCircuit(a, 200, serial, nullptr);
  RandomCircuit(b, 200, parallel, nullptr);
  ASSERT_EQ(Tableau(serial), Tableau(parallel));
  std::string out_serial, out_parallel;
  for (int q = 0; q < n; q += 61) {
    out_serial += serial.MeasureQubit(q) ? '1' : '0';
    out_parallel += parallel.MeasureQubit(q) ? '1' : '0';
  }
  EXPECT_EQ(out_serial, out_parallel);
  EXPECT_EQ(Tableau(serial), Tableau(parallel));
  std::mt19937_64 c(3);
  for (int k = 0; k < 4; ++k) {
    const std::string p = RandomPauli(c, n);
    EXPECT_EQ(serial.ExpectationValue(p), parallel.ExpectationValue(p));
  }
}

}  // namespace

// ---------------------------------------------------------------- decoded op sequences

namespace ops_test {

using Op = StabilizerSimulator::Op;
using Code = Op::Code;

const std::vector<std::pair<Code, std::string>> kOpNames = {
    {Code::X, "X"},     {Code::Y, "Y"},   {Code::Z, "Z"},         {Code::H, "H"}, {Code::S, "S"},
    {Code::Sdg, "Sdg"}, {Code::Sx, "Sx"}, {Code::SxDag, "SxDag"}, {Code::K, "K"}, {Code::CX, "CX"},
    {Code::CY, "CY"},   {Code::CZ, "CZ"}, {Code::Swap, "Swap"}};

// Every code at least once, then random ones; two-qubit ops on distinct
// qubits (Swap also on one qubit now and then, which is the identity).
std::vector<Op> RandomOps(std::mt19937_64& rng, size_t n, size_t count) {
  std::vector<Op> ops;
  for (size_t k = 0; k < count; ++k) {
    const Code code = kOpNames[k < kOpNames.size() ? k : rng() % kOpNames.size()].first;
    Op op{code, rng() % n, 0};
    if (code >= Code::CX) {
      op.b = rng() % (n - 1);
      if (op.b >= op.a) ++op.b;
      if (code == Code::Swap && rng() % 8 == 0) op.b = op.a;
    }
    ops.push_back(op);
  }
  return ops;
}

// The same ops through the one-gate methods (target first, as the ops are).
void ApplyOneByOne(StabilizerSimulator& sim, const std::vector<Op>& ops) {
  for (const Op& op : ops) {
    const std::string& name =
        std::find_if(kOpNames.begin(), kOpNames.end(), [&](const auto& e) { return e.first == op.code; })->second;
    if (op.code < Code::CX)
      ApplyOne(sim, name, op.a);
    else if (op.code == Code::Swap)
      sim.ApplySwap(op.a, op.b);
    else
      ApplyTwo(sim, name, /*control=*/op.b, /*target=*/op.a);
  }
}

TEST(StabilizerOps, SequencesMatchTheOneGateMethodsAndTheDenseReference) {
  struct Case {
    size_t n, count;
  };
  // 5 qubits against the state vector; 70 and 130 cross word boundaries of
  // the columns.
  for (const Case c : {Case{5, 120}, Case{70, 600}, Case{130, 900}}) {
    const uint64_t seed = 4100 + c.n;
    std::printf("ops seed %llu\n", static_cast<unsigned long long>(seed));
    std::mt19937_64 rng(seed);
    const std::vector<Op> ops = RandomOps(rng, c.n, c.count);
    StabilizerSimulator batched(c.n), single(c.n);
    batched.ApplyOps(ops.data(), ops.size());
    ApplyOneByOne(single, ops);
    EXPECT_EQ(Tableau(batched), Tableau(single)) << "n = " << c.n;
    if (c.n <= 6) {
      Dense dense(int(c.n));
      for (const Op& op : ops) {
        const std::string& name =
            std::find_if(kOpNames.begin(), kOpNames.end(), [&](const auto& e) { return e.first == op.code; })->second;
        if (op.code < Code::CX)
          dense.One(Matrix(name), int(op.a));
        else if (op.code == Code::Swap && op.a == op.b)
          continue;
        else
          ApplyTwo(dense, name, int(op.b), int(op.a));
      }
      for (size_t i = 0; i < (size_t{1} << c.n); ++i) ASSERT_NEAR(batched.Probability(i), dense.Prob(i), 1e-9);
      for (int k = 0; k < 20; ++k) {
        const std::string p = RandomPauli(rng, c.n);
        ASSERT_NEAR(batched.ExpectationValue(p), dense.Expectation(p), 1e-9) << p;
      }
    }
  }
}

TEST(StabilizerOps, ABadOpAnywhereThrowsBeforeAnythingChanges) {
  struct Case {
    Op bad;
    bool out_of_range;  // else invalid_argument
  };
  const Case cases[] = {
      {{Code::H, 6, 0}, true},   {{Code::CX, 0, 6}, true}, {{Code::Swap, 6, 1}, true},
      {{Code::CZ, 2, 2}, false}, {{Code::CY, 7, 7}, true}, {{static_cast<Code>(200), 0, 0}, false},
  };
  for (const Case& c : cases) {
    StabilizerSimulator sim(6);
    sim.ApplyH(0);
    const std::string before = Tableau(sim);
    const std::vector<Op> ops = {{Code::H, 1, 0}, {Code::CX, 2, 1}, c.bad, {Code::S, 3, 0}};
    if (c.out_of_range)
      EXPECT_THROW(sim.ApplyOps(ops.data(), ops.size()), std::out_of_range);
    else
      EXPECT_THROW(sim.ApplyOps(ops.data(), ops.size()), std::invalid_argument);
    EXPECT_EQ(Tableau(sim), before);
  }
  StabilizerSimulator sim(3);
  const std::string fresh = Tableau(sim);
  sim.ApplyOps(nullptr, 0);
  const Op swap_self{Code::Swap, 2, 2};
  sim.ApplyOps(&swap_self, 1);
  EXPECT_EQ(Tableau(sim), fresh);
}

}  // namespace ops_test

// The tallied sampler draws exactly what the shot-by-shot sampler draws: for
// one seed both give the same counts, on the per-shot path (few shots), the
// flip path with fewer than 64 random outcomes and the flip path with more
// (a multi-word coin pattern), and both leave the generator at the same
// place.
TEST(StabilizerEngine, TalliedSamplingGivesTheShotsOfShotByShotSampling) {
  struct Case {
    size_t n, random_qubits, shots;
  };
  for (const Case c : {Case{6, 4, 3}, Case{6, 4, 3000}, Case{90, 70, 500}, Case{130, 0, 50}}) {
    const uint64_t seed = 5150 + c.n + c.shots;
    std::printf("tally seed %llu\n", static_cast<unsigned long long>(seed));
    StabilizerSimulator a(c.n), b(c.n);
    a.Seed(seed);
    b.Seed(seed);
    std::mt19937_64 rng(seed);
    std::vector<Types::qubit_t> qubits;
    for (size_t q = 0; q < c.random_qubits; ++q) {
      a.ApplyH(q);
      b.ApplyH(q);
    }
    // Entangle some of them so that flips span several outcome bits.
    for (size_t q = 1; q < c.random_qubits; q += 3) {
      a.ApplyCX(q, q - 1);
      b.ApplyCX(q, q - 1);
    }
    for (size_t q = c.n; q-- > 0;) qubits.push_back(q);
    qubits.push_back(0);  // a repeated qubit reads its first outcome again
    std::map<std::vector<bool>, size_t> shot_by_shot, tallied;
    a.SampleMeasurements(qubits, c.shots, [&](const std::vector<bool>& bits) { ++shot_by_shot[bits]; });
    size_t total = 0;
    b.SampleMeasurementCounts(qubits, c.shots, [&](const uint64_t* words, size_t count) {
      std::vector<bool> bits(qubits.size());
      for (size_t i = 0; i < bits.size(); ++i) bits[i] = (words[i / 64] >> (i % 64)) & 1U;
      tallied[bits] += count;
      total += count;
    });
    EXPECT_EQ(total, c.shots);
    EXPECT_EQ(tallied, shot_by_shot) << "n = " << c.n << ", shots = " << c.shots;
    // Both generators continue alike.
    for (size_t q = 0; q < c.n; ++q) ASSERT_EQ(a.MeasureQubit(q), b.MeasureQubit(q));
  }
}

namespace interrupt_test {

std::vector<std::string> Rows(const StabilizerSimulator& sim) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < sim.GetNumberOfQubits(); ++i)
    rows.push_back(sim.GetDestabilizer(i).ToString() + sim.GetStabilizer(i).ToString());
  return rows;
}

TEST(StabilizerInterrupt, AnInterruptedProbabilityLeavesTheTableauAsItWas) {
  // Random Clifford layers on the first 64 of 3000 qubits: the probability
  // of an outcome that occurs forces up to 64 random qubits one by one, and
  // every scan after a forced qubit reads the deterministic outcome of the
  // other 2936, so the query runs far longer than an interrupt takes to
  // arrive, with the tableau collapsed for most of it.
  const size_t n = 3000, active = 64;
  StabilizerSimulator sim(n);
  sim.Seed(17);
  std::mt19937_64 rng(17);
  for (int layer = 0; layer < 12; ++layer) {
    for (size_t q = 0; q < active; ++q) (rng() & 1) ? sim.ApplyH(q) : sim.ApplyS(q);
    for (size_t q = layer % 2; q + 1 < active; q += 2) sim.ApplyCX(q + 1, q);
  }
  // An outcome that occurs: one measured on a copy.
  auto copy = sim.Clone();
  uint64_t outcome = 0;
  for (size_t q = 0; q < active; ++q) outcome |= uint64_t{copy->MeasureQubit(q)} << q;
  const std::vector<std::string> rows = Rows(sim);

  TestSupport::ExpectInterruptedMidRun([&] { sim.Probability(outcome); });
  EXPECT_EQ(Rows(sim), rows);
  // The same engine answers afterwards: the outcome's probability is a
  // power of one half, and the query leaves the rows alone.
  const double p = sim.Probability(outcome);
  EXPECT_GT(p, 0.0);
  EXPECT_EQ(std::exp2(std::round(std::log2(p))), p);
  EXPECT_EQ(Rows(sim), rows);
}

}  // namespace interrupt_test
