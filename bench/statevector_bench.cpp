// State-vector and density-matrix gate throughput against the machine's
// memory bandwidth, measured in the same run.
//
// A gate on n qubits must read and write every amplitude once, so its traffic
// is at least 2 x 16 x 2^n bytes; the bound is that traffic at the bandwidth of
// a STREAM-like copy (also counted as read + write). "1 thread" runs the
// engine with its multithreading flag off and the copy serially; "all" runs
// with the flag on and OpenMP's default team.
//
// Run: bash bench/run_statevector.sh (peak memory about 7 GiB: the n = 28 register
// plus the bandwidth arrays). Arguments, if any, are the state-vector sizes to
// run (e.g. `24 26`); the density-matrix block then is left out.

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vrel/density_matrix_simulator.h"
#include "vrel/gates/quantum_gates.h"
#include "vrel/qubit_register.h"

namespace {

using Clock = std::chrono::steady_clock;
using Mat = Eigen::MatrixXcd;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Copy bandwidth in GB/s (1e9 bytes), counting the bytes read plus written,
// over 1 GiB arrays; at least 4 GiB of traffic.
double CopyBandwidth(bool parallel) {
  const size_t count = (size_t{1} << 30) / sizeof(double);
  std::unique_ptr<double[]> a(new double[count]), b(new double[count]);
  double* pa = a.get();
  double* pb = b.get();
#pragma omp parallel for schedule(static) if (parallel)
  for (int64_t i = 0; i < static_cast<int64_t>(count); ++i) {
    pa[i] = 1.0 + static_cast<double>(i & 7);
    pb[i] = 0.0;
  }
  const int reps = 4;  // 4 x 2 GiB
  double best = 1e30;
  for (int trial = 0; trial < 3; ++trial) {
    const auto t0 = Clock::now();
    for (int r = 0; r < reps; ++r) {
      double* src = (r & 1) ? pb : pa;
      double* dst = (r & 1) ? pa : pb;
#pragma omp parallel for schedule(static) if (parallel)
      for (int64_t i = 0; i < static_cast<int64_t>(count); ++i) dst[i] = src[i];
    }
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  if (pa[count / 3] < 0) std::printf("impossible\n");  // keep the copies
  return 2.0 * sizeof(double) * count * reps / best / 1e9;
}

// In-place read-modify-write bandwidth (a[i] *= s over 1 GiB, counted as
// read + write): the access pattern of an in-place gate, which the copy's
// write-allocate traffic does not have.
double RmwBandwidth(bool parallel) {
  const size_t count = (size_t{1} << 30) / sizeof(double);
  std::unique_ptr<double[]> a(new double[count]);
  double* pa = a.get();
#pragma omp parallel for schedule(static) if (parallel)
  for (int64_t i = 0; i < static_cast<int64_t>(count); ++i) pa[i] = 1.0;
  const int reps = 4;
  double best = 1e30;
  for (int trial = 0; trial < 3; ++trial) {
    const auto t0 = Clock::now();
    for (int r = 0; r < reps; ++r) {
      const double f = (r & 1) ? 0.5 : 2.0;
#pragma omp parallel for schedule(static) if (parallel)
      for (int64_t i = 0; i < static_cast<int64_t>(count); ++i) pa[i] *= f;
    }
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  if (pa[count / 3] < 0) std::printf("impossible\n");
  return 2.0 * sizeof(double) * count * reps / best / 1e9;
}

struct GateCase {
  std::string name;
  std::shared_ptr<Vrel::Gates::QuantumGateWithOp<Mat>> gate;
  bool high;
};

std::vector<GateCase> Cases() {
  std::mt19937_64 rng(1);
  std::normal_distribution<double> nd;
  Mat a(4, 4);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) a(i, j) = {nd(rng), nd(rng)};
  const Mat u4 = Eigen::HouseholderQR<Mat>(a).householderQ();
  auto h = std::make_shared<Vrel::Gates::HadamardGate<Mat>>();
  auto rz = std::make_shared<Vrel::Gates::RzGate<Mat>>(0.3);
  auto general = std::make_shared<Vrel::Gates::AppliedGate<Mat>>(u4);
  auto cx = std::make_shared<Vrel::Gates::CNOTGate<Mat>>();
  return {{"H", h, false},        {"H", h, true},        {"Rz", rz, false}, {"Rz", rz, true},
          {"U4", general, false}, {"U4", general, true}, {"CX", cx, false}, {"CX", cx, true}};
}

void Qubits(const GateCase& c, uint64_t n, uint64_t& q0, uint64_t& q1) {
  if (c.gate->GetQubitsNumber() == 1) {
    q0 = c.high ? n - 1 : 0;
    q1 = 0;
  } else {
    q0 = c.high ? n - 1 : 0;
    q1 = c.high ? n - 2 : 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint64_t> sizes = {20, 24, 26, 28};
  if (argc > 1) {
    sizes.clear();
    for (int a = 1; a < argc; ++a) sizes.push_back(std::strtoull(argv[a], nullptr, 10));
  }
  const unsigned cores = std::thread::hardware_concurrency();
  const int team = omp_get_max_threads();
  std::printf("# tavrin state-vector / density-matrix gate benchmark\n");
  std::printf("# hardware threads: %u, OpenMP default team: %d\n", cores, team);
  const double bw1 = CopyBandwidth(false);
  const double bw_all = CopyBandwidth(true);
  const double rmw1 = RmwBandwidth(false);
  const double rmw_all = RmwBandwidth(true);
  std::printf("# copy bandwidth: 1 thread %.1f GB/s, %d threads %.1f GB/s\n", bw1, team, bw_all);
  std::printf("# in-place read-modify-write bandwidth: 1 thread %.1f GB/s, %d threads %.1f GB/s\n", rmw1, team,
              rmw_all);
  std::printf("# fraction = gate GB/s / copy GB/s (the bound); rmw = gate GB/s / read-modify-write GB/s\n");
  std::printf("%-14s %3s %8s %12s %9s %9s %6s\n", "gate", "n", "threads", "s/gate", "GB/s", "fraction", "rmw");

  const auto cases = Cases();
  for (uint64_t n : sizes) {
    Vrel::QubitRegister<> reg(n);
    Vrel::Gates::HadamardGate<Mat> h;
    for (uint64_t q = 0; q < n; ++q) reg.ApplyGate(h, q);  // a dense state, pages touched
    for (bool all : {false, true}) {
      reg.SetMultithreading(all);
      // The machine is shared: measure the bandwidth again right before each
      // block of gates, so that both see the same conditions.
      const double copy = CopyBandwidth(all), rmw = RmwBandwidth(all);
      std::printf("# n = %llu, %d thread(s): copy %.1f GB/s, read-modify-write %.1f GB/s\n",
                  static_cast<unsigned long long>(n), all ? team : 1, copy, rmw);
      for (const auto& c : cases) {
        uint64_t q0, q1;
        Qubits(c, n, q0, q1);
        reg.ApplyGate(*c.gate, q0, q1);  // warm-up
        const double bytes = 2.0 * 16.0 * static_cast<double>(uint64_t{1} << n);
        const int reps = std::max(3, static_cast<int>((all ? 2e10 : 5e9) / bytes));
        const auto t0 = Clock::now();
        for (int r = 0; r < reps; ++r) reg.ApplyGate(*c.gate, q0, q1);
        const double s = Seconds(t0, Clock::now()) / reps;
        const double gbs = bytes / s / 1e9;
        const std::string label = c.name + (c.high ? " high" : " low");
        std::printf("%-14s %3llu %8d %12.3e %9.1f %9.2f %6.2f\n", label.c_str(), static_cast<unsigned long long>(n),
                    all ? team : 1, s, gbs, gbs / copy, gbs / rmw);
        std::fflush(stdout);
      }
    }
  }

  if (argc > 1) return 0;
  std::printf("# density matrix: bound = 2 x 16 x 4^n bytes (one read and one write of rho)\n");
  for (uint64_t n : {10u, 11u, 12u, 13u}) {
    Vrel::DensityMatrixSimulator dm(n);
    for (bool all : {false, true}) {
      dm.SetMultithreading(all);
      const double copy = CopyBandwidth(all), rmw = RmwBandwidth(all);
      std::printf("# n = %llu, %d thread(s): copy %.1f GB/s, read-modify-write %.1f GB/s\n",
                  static_cast<unsigned long long>(n), all ? team : 1, copy, rmw);
      for (size_t which : {0u, 4u, 7u}) {
        const auto& c = cases[which];
        uint64_t q0, q1;
        Qubits(c, n, q0, q1);
        dm.ApplyGate(*c.gate, q0, q1);
        const double bytes = 2.0 * 16.0 * static_cast<double>(uint64_t{1} << (2 * n));
        const int reps = std::max(3, static_cast<int>((all ? 2e10 : 5e9) / bytes));
        const auto t0 = Clock::now();
        for (int r = 0; r < reps; ++r) dm.ApplyGate(*c.gate, q0, q1);
        const double s = Seconds(t0, Clock::now()) / reps;
        const double gbs = bytes / s / 1e9;
        const std::string label = "DM " + c.name + (c.high ? " high" : " low");
        std::printf("%-14s %3llu %8d %12.3e %9.1f %9.2f %6.2f\n", label.c_str(), static_cast<unsigned long long>(n),
                    all ? team : 1, s, gbs, gbs / copy, gbs / rmw);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
