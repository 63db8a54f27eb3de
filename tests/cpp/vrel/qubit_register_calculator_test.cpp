#include "vrel/qubit_register_calculator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

#include "test_support/dense_reference.h"
#include "test_support/gate_catalog.h"

namespace {

using Calc = Vrel::QubitRegisterCalculator<>;
using Vrel::Gates::AppliedGate;
using Mat = Eigen::MatrixXcd;
using Vec = Eigen::VectorXcd;

size_t Mask(const std::vector<size_t>& q, size_t m) { return q.size() > m ? size_t{1} << q[m] : 0; }

// Each gate kind, through its own special kernel and through the general
// kernel (as an AppliedGate), serial and parallel, against the permuted
// Kronecker product of its matrix.
TEST(QubitRegisterCalculator, EveryKernelMatchesDenseReference) {
  const size_t n = 5;
  std::mt19937_64 rng(1001);
  for (const auto& entry : TestSupport::GateCatalog()) {
    const auto& gate = *entry.gate;
    const Mat& m = gate.GetRawOperatorMatrix();
    const AppliedGate<Mat> general(m);
    for (const auto& qubits : TestSupport::Placements(gate.GetQubitsNumber(), n)) {
      const Vec psi = TestSupport::RandomState(n, rng);
      const Vec want = TestSupport::Embed(m, n, qubits) * psi;
      for (const Vrel::Gates::QuantumGate<Mat>* selector :
           {static_cast<const Vrel::Gates::QuantumGate<Mat>*>(&gate),
            static_cast<const Vrel::Gates::QuantumGate<Mat>*>(&general)}) {
        for (bool parallel : {false, true}) {
          Vec v = psi;
          Calc::ApplyKernel(*selector, v.data(), m, qubits.size(), Mask(qubits, 0), Mask(qubits, 1), Mask(qubits, 2),
                            v.size(), parallel);
          EXPECT_LT(TestSupport::MaxAbsDiff(v, want), 1e-14) << entry.name << (selector == &general ? " (general)" : "")
                                                             << " parallel=" << parallel << " q0=" << qubits[0];
        }
        // The plain scalar kernels, the reference of the vectorised ones.
        Vec v = psi;
        Calc::ApplyKernelScalar(*selector, v.data(), m, qubits.size(), Mask(qubits, 0), Mask(qubits, 1),
                                Mask(qubits, 2), v.size());
        EXPECT_LT(TestSupport::MaxAbsDiff(v, want), 1e-14) << entry.name << " scalar";
      }
    }
  }
}

// Above the parallel threshold, where the loops really split over threads (in
// ranges that cut through the contiguous runs of the swap and diagonal
// kernels): the parallel form equals the serial one entry for entry, and both
// agree with the plain scalar kernels.
TEST(QubitRegisterCalculator, ParallelKernelsMatchSerialAboveThreshold) {
  const size_t n = 14;
  std::mt19937_64 rng(1402);
  const Vec psi = TestSupport::RandomState(n, rng);
  for (const auto& entry : TestSupport::GateCatalog()) {
    const auto& gate = *entry.gate;
    const Mat& m = gate.GetRawOperatorMatrix();
    const AppliedGate<Mat> general(m);
    for (const auto& qubits : TestSupport::Placements(gate.GetQubitsNumber(), n)) {
      for (const Vrel::Gates::QuantumGate<Mat>* selector :
           {static_cast<const Vrel::Gates::QuantumGate<Mat>*>(&gate),
            static_cast<const Vrel::Gates::QuantumGate<Mat>*>(&general)}) {
        Vec serial = psi, parallel = psi, scalar = psi;
        const size_t a = Mask(qubits, 0), b = Mask(qubits, 1), c = Mask(qubits, 2), k = qubits.size();
        Calc::ApplyKernel(*selector, serial.data(), m, k, a, b, c, serial.size(), false);
        Calc::ApplyKernel(*selector, parallel.data(), m, k, a, b, c, parallel.size(), true);
        Calc::ApplyKernelScalar(*selector, scalar.data(), m, k, a, b, c, scalar.size());
        EXPECT_EQ(TestSupport::MaxAbsDiff(parallel, serial), 0.0) << entry.name << " q0=" << qubits[0];
        EXPECT_LT(TestSupport::MaxAbsDiff(serial, scalar), 1e-14) << entry.name << " q0=" << qubits[0];
      }
    }
  }
}

// Ordered placements of `arity` distinct qubits drawn from `pool`.
std::vector<std::vector<size_t>> OrderedPlacements(size_t arity, const std::vector<size_t>& pool) {
  std::vector<std::vector<size_t>> out;
  for (size_t a : pool)
    for (size_t b : pool)
      for (size_t c : pool) {
        std::vector<size_t> q = {a, b, c};
        q.resize(arity);
        std::vector<size_t> sorted = q;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) continue;
        if (std::find(out.begin(), out.end(), q) == out.end()) out.push_back(q);
      }
  return out;
}

// The kernels chosen at run time (the AVX2 lane and block kernels where qubit
// 0 is a gate bit, a control or a target) against the plain scalar kernels
// and the gate applied from its definition: every gate kind, its general
// form, every ordered placement on a small register and the placements over
// low, middle and high qubits on a register above the parallel grain, serial
// and parallel.
TEST(QubitRegisterCalculator, RunTimeKernelsMatchScalarAtEveryPlacement) {
  const uint64_t seed = 1501;
  std::cout << "seed " << seed << (Calc::HasVectorKernels() ? " (AVX2 kernels)" : " (scalar only)") << std::endl;
  std::mt19937_64 rng(seed);
  struct Size {
    size_t n;
    std::vector<size_t> pool;
  };
  const std::vector<Size> sizes = {{4, {0, 1, 2, 3}}, {6, {0, 1, 2, 3, 4, 5}}, {15, {0, 1, 7, 14}}};
  for (const Size& size : sizes) {
    const Vec psi = TestSupport::RandomState(size.n, rng);
    for (const auto& entry : TestSupport::GateCatalog()) {
      const auto& gate = *entry.gate;
      const Mat& m = gate.GetRawOperatorMatrix();
      const AppliedGate<Mat> general(m);
      for (const auto& qubits : OrderedPlacements(gate.GetQubitsNumber(), size.pool)) {
        const Vec want = TestSupport::ApplyLocal(m, qubits, psi);
        const size_t a = Mask(qubits, 0), b = Mask(qubits, 1), c = Mask(qubits, 2), k = qubits.size();
        for (const Vrel::Gates::QuantumGate<Mat>* selector :
             {static_cast<const Vrel::Gates::QuantumGate<Mat>*>(&gate),
              static_cast<const Vrel::Gates::QuantumGate<Mat>*>(&general)}) {
          Vec scalar = psi;
          Calc::ApplyKernelScalar(*selector, scalar.data(), m, k, a, b, c, scalar.size());
          for (bool parallel : {false, true}) {
            Vec v = psi;
            Calc::ApplyKernel(*selector, v.data(), m, k, a, b, c, v.size(), parallel);
            const std::string where =
                entry.name + (selector == &general ? " (general)" : "") + " n=" + std::to_string(size.n) +
                " parallel=" + std::to_string(parallel) + " qubits " + std::to_string(qubits[0]) +
                (k > 1 ? "," + std::to_string(qubits[1]) : "") + (k > 2 ? "," + std::to_string(qubits[2]) : "");
            EXPECT_LT(TestSupport::MaxAbsDiff(v, scalar), 1e-12) << where;
            EXPECT_LT(TestSupport::MaxAbsDiff(v, want), 1e-12) << where;
          }
        }
      }
    }
  }
}

// A parallel region is sized by its work: serial below the grain, growing
// with the iteration count, never above the OpenMP limit.
TEST(QubitRegisterCalculator, TeamSizeGrowsWithWork) {
  using Policy = Vrel::DenseLoopPolicy;
  const int limit = omp_get_max_threads();
  EXPECT_EQ(Policy::Threads(false, size_t{1} << 30), 1);
  EXPECT_EQ(Policy::Threads(true, Policy::kGrain - 1), 1);
  int previous = 1;
  for (size_t count = Policy::kGrain; count <= (size_t{1} << 26); count *= 2) {
    const int t = Policy::Threads(true, count);
    EXPECT_GE(t, previous);
    EXPECT_LE(t, limit);
    previous = t;
  }
  EXPECT_EQ(previous, limit);
}

TEST(QubitRegisterCalculator, NamedKernelFormsAgree) {
  std::mt19937_64 rng(5);
  const size_t n = 6;
  const Vec psi = TestSupport::RandomState(n, rng);
  Vrel::Gates::HadamardGate<Mat> h;
  Vrel::Gates::ControlledRyGate<Mat> cry(0.4);
  Vrel::Gates::ToffoliGate<Mat> ccx;
  Vec a = psi, b = psi;
  Calc::ApplyOneQubitGate(h, a, h.GetRawOperatorMatrix(), 1 << 4);
  Calc::ApplyOneQubitGateParallel(h, b, h.GetRawOperatorMatrix(), 1 << 4);
  Calc::ApplyTwoQubitsGate(cry, a, cry.GetRawOperatorMatrix(), 1 << 0, 1 << 5);
  Calc::ApplyTwoQubitsGateParallel(cry, b, cry.GetRawOperatorMatrix(), 1 << 0, 1 << 5);
  Calc::ApplyThreeQubitsGate(ccx, a, ccx.GetRawOperatorMatrix(), 1 << 3, 1 << 1, 1 << 2);
  Calc::ApplyThreeQubitsGateParallel(ccx, b, ccx.GetRawOperatorMatrix(), 1 << 3, 1 << 1, 1 << 2);
  const Vec want = TestSupport::Embed(ccx.GetRawOperatorMatrix(), n, {3, 1, 2}) *
                   TestSupport::Embed(cry.GetRawOperatorMatrix(), n, {0, 5}) *
                   TestSupport::Embed(h.GetRawOperatorMatrix(), n, {4}) * psi;
  EXPECT_LT(TestSupport::MaxAbsDiff(a, want), 1e-14);
  EXPECT_LT(TestSupport::MaxAbsDiff(b, want), 1e-14);
}

TEST(QubitRegisterCalculator, DenseKernelUpToFourQubits) {
  std::mt19937_64 rng(77);
  const size_t n = 6;
  const std::vector<std::vector<size_t>> cases = {{2}, {5, 0}, {1, 4, 3}, {0, 5, 2, 3}, {4, 1, 0, 2}};
  for (const auto& qubits : cases) {
    const Mat u = TestSupport::RandomUnitary(size_t{1} << qubits.size(), rng);
    const Vec psi = TestSupport::RandomState(n, rng);
    size_t masks[4];
    for (size_t m = 0; m < qubits.size(); ++m) masks[m] = size_t{1} << qubits[m];
    for (bool parallel : {false, true}) {
      Vec v = psi;
      Calc::ApplyDenseKernel(v.data(), u, qubits.size(), masks, v.size(), parallel);
      EXPECT_LT(TestSupport::MaxAbsDiff(v, TestSupport::Embed(u, n, qubits) * psi), 1e-14) << qubits.size();
    }
  }
}

TEST(QubitRegisterCalculator, KernelEdgeCases) {
  const size_t n = 4;
  // X on qubit 3 exchanges entries 0 and 8.
  {
    Vrel::Gates::PauliXGate<Mat> x;
    Vec v = Vec::Zero(16);
    v(0) = 1.0;
    v(9) = 0.5;
    Calc::ApplyOneQubitGate(x, v, x.GetRawOperatorMatrix(), 8);
    EXPECT_EQ(v(8), std::complex<double>(1.0));
    EXPECT_EQ(v(1), std::complex<double>(0.5));
    EXPECT_EQ(v(0), std::complex<double>(0.0));
  }
  // S multiplies the entries with the bit set by i.
  {
    Vrel::Gates::SGate<Mat> s;
    Vec v = Vec::Constant(16, 1.0);
    Calc::ApplyOneQubitGate(s, v, s.GetRawOperatorMatrix(), 2);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(v(i), (i & 2) ? std::complex<double>(0, 1) : std::complex<double>(1));
  }
  // CZ touches only the entries with both bits set.
  {
    Vrel::Gates::ControlledZGate<Mat> cz;
    Vec v = Vec::Constant(16, 1.0);
    Calc::ApplyTwoQubitsGate(cz, v, cz.GetRawOperatorMatrix(), 1, 4);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(v(i).real(), (i & 5) == 5 ? -1.0 : 1.0) << i;
  }
  // i_swap on |q0=1, q1=0> gives i |q0=0, q1=1>.
  {
    Vrel::Gates::iSwapGate<Mat> g;
    Vec v = Vec::Zero(4);
    v(1) = 1.0;
    Calc::ApplyTwoQubitsGate(g, v, g.GetRawOperatorMatrix(), 1, 2);
    EXPECT_EQ(v(2), std::complex<double>(0, 1));
    EXPECT_EQ(v(1), std::complex<double>(0));
  }
  (void)n;
}

}  // namespace
