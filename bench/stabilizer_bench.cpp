// Micro-benchmark of the stabilizer tableau engine.
//
//   random H/S/CX layers at n = 100, 1000, 5000: time per gate, with the
//   engine's multithreading flag on (the default) and off;
//   GHZ sampling at n = 1000, 10^4 shots, driven as the adapter drives it
//   (save, measure every qubit, restore per shot): time per shot;
//   measurements of a random Clifford state at n = 1000, 2000, 5000, flag on
//   and off.
//
// Run by hand: build with -DTAVRIN_BUILD_BENCH=ON, then ./stabilizer_bench.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "vrel/stabilizer_simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Gate {
  int kind;  // 0 H, 1 S, 2 CX
  uint32_t a, b;
};

// Layers of one H or S per qubit followed by CX on a random pairing.
std::vector<Gate> RandomLayers(size_t n, size_t layers, std::mt19937_64& rng) {
  std::vector<Gate> gates;
  std::vector<uint32_t> perm(n);
  for (size_t i = 0; i < n; ++i) perm[i] = static_cast<uint32_t>(i);
  for (size_t l = 0; l < layers; ++l) {
    for (size_t q = 0; q < n; ++q) gates.push_back({static_cast<int>(rng() % 2), static_cast<uint32_t>(q), 0});
    std::shuffle(perm.begin(), perm.end(), rng);
    for (size_t i = 0; i + 1 < n; i += 2) gates.push_back({2, perm[i], perm[i + 1]});
  }
  return gates;
}

double TimePerGate(size_t n, bool multithreading) {
  std::mt19937_64 rng(n);
  // Enough layers for about 2e6 gate-qubit units of work, at least 20 layers.
  const size_t layers = std::max<size_t>(20, 4000000 / (n * n / 64 + n));
  const std::vector<Gate> gates = RandomLayers(n, layers, rng);
  Vrel::StabilizerSimulator sim(n);
  sim.SetMultithreading(multithreading);
  const auto t0 = Clock::now();
  for (const Gate& g : gates) {
    switch (g.kind) {
      case 0:
        sim.ApplyH(g.a);
        break;
      case 1:
        sim.ApplyS(g.a);
        break;
      default:
        sim.ApplyCX(g.b, g.a);
        break;
    }
  }
  const auto t1 = Clock::now();
  return Seconds(t0, t1) / static_cast<double>(gates.size());
}

}  // namespace

int main() {
  std::printf("stabilizer tableau benchmark, %d OpenMP threads available\n", omp_get_max_threads());
  std::printf("%-28s %8s %16s %16s\n", "case", "n", "flag on", "flag off");
  for (size_t n : {100, 1000, 5000}) {
    const double on = TimePerGate(n, true);
    const double off = TimePerGate(n, false);
    std::printf("%-28s %8zu %13.1f ns %13.1f ns   per gate\n", "random H/S/CX layers", n, on * 1e9, off * 1e9);
  }

  {
    const size_t n = 1000;
    const int shots = 10000;
    Vrel::StabilizerSimulator sim(n);
    sim.Seed(1);
    sim.ApplyH(0);
    for (size_t q = 1; q < n; ++q) sim.ApplyCX(q, q - 1);
    size_t ones = 0;
    const auto t0 = Clock::now();
    sim.SaveState();
    for (int s = 0; s < shots; ++s) {
      for (size_t q = 0; q < n; ++q) ones += sim.MeasureQubit(q);
      sim.RestoreState();
    }
    sim.ClearSavedState();
    const auto t1 = Clock::now();
    std::printf("%-28s %8zu %13.1f us per shot (%d shots, mean outcome %.3f)\n", "GHZ sampling", n,
                Seconds(t0, t1) / shots * 1e6, shots, static_cast<double>(ones) / (static_cast<double>(shots) * n));
  }

  for (size_t n : {1000, 2000, 5000}) {
    double perMeasurement[2];
    for (int flag = 0; flag < 2; ++flag) {
      std::mt19937_64 rng(5);
      Vrel::StabilizerSimulator sim(n);
      sim.SetMultithreading(flag == 0);
      for (const Gate& g : RandomLayers(n, 30, rng)) {
        if (g.kind == 0)
          sim.ApplyH(g.a);
        else if (g.kind == 1)
          sim.ApplyS(g.a);
        else
          sim.ApplyCX(g.b, g.a);
      }
      // Successive measurements of distinct qubits of a random state: nearly
      // all of them have random outcomes.
      const int reps = 100;
      const auto t0 = Clock::now();
      for (int r = 0; r < reps; ++r) sim.MeasureQubit(static_cast<Types::qubit_t>(r));
      const auto t1 = Clock::now();
      perMeasurement[flag] = Seconds(t0, t1) / reps;
    }
    std::printf("%-28s %8zu %13.1f us %13.1f us   per measurement\n", "random-state measurement", n,
                perMeasurement[0] * 1e6, perMeasurement[1] * 1e6);
    std::fflush(stdout);
  }
  return 0;
}
