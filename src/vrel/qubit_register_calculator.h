#pragma once

// Dense gate kernels shared by the state vector and the density matrix.
//
// Index convention: entry i of a vector is basis state i, bit q of i is the
// value of qubit q. A kernel for qubits (q0, q1, q2) receives the masks
// ma = 1 << q0, mb = 1 << q1, mc = 1 << q2 and reads the gate matrix M in
// local order bit(q0) + 2 bit(q1) + 4 bit(q2). Controls are the high local
// bits: q1 for a two-qubit controlled gate, q2 (and q1 when the gate reports
// position 1 as a control) for a three-qubit one; the controlled kernels read
// only the lower-right block of M.
//
// Every kernel works in place. The amplitudes split into independent groups of
// 2, 4 or 8 entries (the entries that differ only in the gate's bits); each
// group is read once, transformed in registers and written back once, so a
// gate streams the vector exactly once with no scratch vector. Groups are
// enumerated by a counter k into which zero bits are inserted at the gate's
// qubit positions ("bit insertion"), which makes the loop trip count exact and
// the memory access of a static OpenMP chunk contiguous. Kernels that only
// touch part of the vector (diagonal gates with a unit entry, controlled
// gates, swaps) enumerate just the affected groups.

#include <omp.h>

#include <Eigen/Dense>
#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>

#include "vrel/gates/quantum_gates.h"

namespace Vrel {

/// Where the dense engines switch from serial to OpenMP loops: from 8192
/// entries (13 qubits) up, and only when the engine's multithreading flag is
/// set. Below that size a parallel region costs more than it saves.
///
/// A parallel loop is sized by its work: one thread per `kGrain` iterations,
/// at most the OpenMP thread limit, and no team at all when that is one
/// thread. Small passes thus wait at no barrier of a full team, which on a
/// machine whose cores are busy with other processes costs far more than the
/// pass itself; large passes still use every thread.
struct DenseLoopPolicy {
  static constexpr size_t kParallelThreshold = 8192;
  static constexpr size_t kGrain = 2048;
  static bool UseParallel(bool multithreading, size_t length) { return multithreading && length >= kParallelThreshold; }

  /// The team size for `count` iterations (1 when not `parallel`).
  static int Threads(bool parallel, size_t count) {
    if (!parallel) return 1;
    const size_t limit = static_cast<size_t>(omp_get_max_threads());
    const size_t by_work = count / kGrain;
    return static_cast<int>(by_work >= limit ? limit : (by_work > 1 ? by_work : 1));
  }

  /// body(k) for k in [0, count): one static OpenMP loop when `parallel`,
  /// else the same loop serially. Static scheduling hands every thread one
  /// contiguous range. Never called from inside another parallel region.
  template <class F>
  static void For(bool parallel, size_t count, const F& body) {
    const int64_t n = static_cast<int64_t>(count);
    const int threads = Threads(parallel, count);
    if (threads > 1) {
#pragma omp parallel for schedule(static) num_threads(threads)
      for (int64_t k = 0; k < n; ++k) body(static_cast<size_t>(k));
    } else {
      for (int64_t k = 0; k < n; ++k) body(static_cast<size_t>(k));
    }
  }

  /// body(begin, end) over contiguous sub-ranges covering [0, count): one per
  /// OpenMP thread (the split of a static schedule) when `parallel`, else one
  /// call for the whole range. Lets a kernel keep its constants in local
  /// variables, which the compiler can hold in registers across stores.
  template <class F>
  static void ForRange(bool parallel, size_t count, const F& body) {
    ForRangeOn(Threads(parallel, count), count, body);
  }

  /// The same split of [0, count) for a team of `threads` chosen by the
  /// caller (a kernel whose work per iteration is not one entry).
  template <class F>
  static void ForRangeOn(int threads, size_t count, const F& body) {
    if (threads <= 1) {
      body(size_t{0}, count);
      return;
    }
#pragma omp parallel num_threads(threads)
    {
      const size_t team = static_cast<size_t>(omp_get_num_threads());
      const size_t id = static_cast<size_t>(omp_get_thread_num());
      const size_t chunk = count / team, extra = count % team;
      const size_t begin = id * chunk + (id < extra ? id : extra);
      const size_t end = begin + chunk + (id < extra ? 1 : 0);
      if (begin < end) body(begin, end);
    }
  }

  /// body(begin, end) over [0, count) in pieces of `piece` iterations that
  /// the team of `threads` takes one at a time (OpenMP's dynamic schedule),
  /// one call for the whole range on one thread. For passes over a large
  /// state: a thread that the machine's other work holds up delays only its
  /// current piece, not a fixed share of the pass, while pieces much longer
  /// than a cache page keep each thread's memory access contiguous.
  template <class F>
  static void ForPiecesOn(int threads, size_t count, size_t piece, const F& body) {
    if (threads <= 1) {
      body(size_t{0}, count);
      return;
    }
    const int64_t pieces = static_cast<int64_t>((count + piece - 1) / piece);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int64_t p = 0; p < pieces; ++p) {
      const size_t begin = static_cast<size_t>(p) * piece;
      body(begin, std::min(count, begin + piece));
    }
  }

  /// Sum of term(k) over [0, count), as an OpenMP reduction when `parallel`.
  /// The serial form adds in index order.
  template <class F>
  static double Sum(bool parallel, size_t count, const F& term) {
    const int64_t n = static_cast<int64_t>(count);
    double sum = 0.0;
    const int threads = Threads(parallel, count);
    if (threads > 1) {
#pragma omp parallel for schedule(static) reduction(+ : sum) num_threads(threads)
      for (int64_t k = 0; k < n; ++k) sum += term(static_cast<size_t>(k));
    } else {
      for (int64_t k = 0; k < n; ++k) sum += term(static_cast<size_t>(k));
    }
    return sum;
  }

  /// Complex sum of term(k) over [0, count), reduced per component.
  template <class F>
  static std::complex<double> ComplexSum(bool parallel, size_t count, const F& term) {
    const int64_t n = static_cast<int64_t>(count);
    double re = 0.0, im = 0.0;
    const int threads = Threads(parallel, count);
    if (threads > 1) {
#pragma omp parallel for schedule(static) reduction(+ : re, im) num_threads(threads)
      for (int64_t k = 0; k < n; ++k) {
        const std::complex<double> t = term(static_cast<size_t>(k));
        re += t.real();
        im += t.imag();
      }
    } else {
      for (int64_t k = 0; k < n; ++k) {
        const std::complex<double> t = term(static_cast<size_t>(k));
        re += t.real();
        im += t.imag();
      }
    }
    return {re, im};
  }
};

/// The gate kernels, each in a serial and an OpenMP form with the same result.
/// The object itself carries only the multithreading flag of its owner.
///
/// Preconditions of every kernel (checked by the engines, not here): the masks
/// are distinct powers of two below N, N is the vector length (a power of two)
/// and the matrix is 2^k x 2^k in local order.
template <class VectorClass = Eigen::VectorXcd, class MatrixClass = Eigen::MatrixXcd>
class QubitRegisterCalculator {
 public:
  using Complex = std::complex<double>;
  using Gate = Gates::QuantumGate<MatrixClass>;

  QubitRegisterCalculator() = default;
  virtual ~QubitRegisterCalculator() = default;

  bool GetMultithreading() const { return multithreading_; }
  void SetMultithreading(bool multithreading) { multithreading_ = multithreading; }

  // Kernels on raw contiguous storage of N entries. The gate object only
  // selects the kernel through its predicates; the matrix is what is applied.
  static void ApplyOneQubitGate(const Gate& gate, Complex* v, const MatrixClass& m, size_t ma, size_t N);
  static void ApplyOneQubitGateParallel(const Gate& gate, Complex* v, const MatrixClass& m, size_t ma, size_t N);
  static void ApplyTwoQubitsGate(const Gate& gate, Complex* v, const MatrixClass& m, size_t ma, size_t mb, size_t N);
  static void ApplyTwoQubitsGateParallel(const Gate& gate, Complex* v, const MatrixClass& m, size_t ma, size_t mb,
                                         size_t N);
  static void ApplyThreeQubitsGate(const Gate& gate, Complex* v, const MatrixClass& m, size_t ma, size_t mb, size_t mc,
                                   size_t N);
  static void ApplyThreeQubitsGateParallel(const Gate& gate, Complex* v, const MatrixClass& m, size_t ma, size_t mb,
                                           size_t mc, size_t N);

  // The same on a vector (N = its length).
  static void ApplyOneQubitGate(const Gate& gate, VectorClass& v, const MatrixClass& m, size_t ma) {
    ApplyOneQubitGate(gate, v.data(), m, ma, static_cast<size_t>(v.size()));
  }
  static void ApplyOneQubitGateParallel(const Gate& gate, VectorClass& v, const MatrixClass& m, size_t ma) {
    ApplyOneQubitGateParallel(gate, v.data(), m, ma, static_cast<size_t>(v.size()));
  }
  static void ApplyTwoQubitsGate(const Gate& gate, VectorClass& v, const MatrixClass& m, size_t ma, size_t mb) {
    ApplyTwoQubitsGate(gate, v.data(), m, ma, mb, static_cast<size_t>(v.size()));
  }
  static void ApplyTwoQubitsGateParallel(const Gate& gate, VectorClass& v, const MatrixClass& m, size_t ma, size_t mb) {
    ApplyTwoQubitsGateParallel(gate, v.data(), m, ma, mb, static_cast<size_t>(v.size()));
  }
  static void ApplyThreeQubitsGate(const Gate& gate, VectorClass& v, const MatrixClass& m, size_t ma, size_t mb,
                                   size_t mc) {
    ApplyThreeQubitsGate(gate, v.data(), m, ma, mb, mc, static_cast<size_t>(v.size()));
  }
  static void ApplyThreeQubitsGateParallel(const Gate& gate, VectorClass& v, const MatrixClass& m, size_t ma, size_t mb,
                                           size_t mc) {
    ApplyThreeQubitsGateParallel(gate, v.data(), m, ma, mb, mc, static_cast<size_t>(v.size()));
  }

  /// Picks the kernel by arity k (1, 2 or 3) and the serial or parallel form.
  static void ApplyKernel(const Gate& gate, Complex* v, const MatrixClass& m, size_t k, size_t ma, size_t mb, size_t mc,
                          size_t N, bool parallel);

  /// The same selection of kernels in plain scalar code, serial: the
  /// reference the vectorised kernels are tested against.
  static void ApplyKernelScalar(const Gate& gate, Complex* v, const MatrixClass& m, size_t k, size_t ma, size_t mb,
                                size_t mc, size_t N);
  /// True when the AVX2/FMA forms of the arithmetic kernels run here: they are
  /// always built and chosen at run time by a check of the processor.
  static bool HasVectorKernels();

  /// A dense 2^k x 2^k matrix (k = 1..4) on the bits given by masks[0..k-1]
  /// (masks[0] the low local bit), with no special cases. The density matrix
  /// applies its channel superoperators with it.
  static void ApplyDenseKernel(Complex* v, const MatrixClass& m, size_t k, const size_t* masks, size_t N,
                               bool parallel);

 protected:
  bool multithreading_ = true;
};

extern template class QubitRegisterCalculator<Eigen::VectorXcd, Eigen::MatrixXcd>;

}  // namespace Vrel
