// Micro-benchmark of the stabilizer tableau engine.
//
//   random H/S/CX layers at n = 100, 1000, 5000: time per gate, with the
//   engine's multithreading flag on (the default) and off;
//   sampling of every qubit through the adapter (SampleCountsMany on the
//   stabilizer type, the engine's own sampler) at n = 100 and 1000, GHZ and
//   random states, 10^4 shots: time per shot;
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

#include "simulators/private/zendra_simulator.h"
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

  for (size_t n : {100, 1000}) {
    // Sampling through the adapter, as a run with shots does it: one
    // SampleCountsMany over every qubit, which the stabilizer engine answers
    // with its reference pass and flip vectors. GHZ has one random outcome
    // per shot; random layers have about n.
    for (int state = 0; state < 2; ++state) {
      const size_t shots = 10000;
      Simulators::Private::ZendraSimulator sim;
      sim.Configure("method", "stabilizer");
      sim.AllocateQubits(n);
      sim.Initialize();
      sim.SetSeed(1);
      std::mt19937_64 rng(7);
      if (state == 0) {
        sim.ApplyH(0);
        for (size_t q = 1; q < n; ++q) sim.ApplyCX(q - 1, q);
      } else {
        for (const Gate& g : RandomLayers(n, 30, rng)) {
          if (g.kind == 0)
            sim.ApplyH(g.a);
          else if (g.kind == 1)
            sim.ApplyS(g.a);
          else
            sim.ApplyCX(g.a, g.b);
        }
      }
      std::vector<Types::qubit_t> qubits(n);
      for (size_t q = 0; q < n; ++q) qubits[q] = q;
      const auto t0 = Clock::now();
      const auto counts = sim.SampleCountsMany(qubits, shots);
      const auto t1 = Clock::now();
      std::printf("%-28s %8zu %13.2f us per shot (%zu shots, %zu distinct)\n",
                  state == 0 ? "GHZ sampling (adapter)" : "random-state sampling (adapter)", n,
                  Seconds(t0, t1) / static_cast<double>(shots) * 1e6, shots, counts.size());
    }
  }

  for (size_t n : {1000, 2000, 5000}) {
    double per_measurement[2];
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
      per_measurement[flag] = Seconds(t0, t1) / reps;
    }
    std::printf("%-28s %8zu %13.1f us %13.1f us   per measurement\n", "random-state measurement", n,
                per_measurement[0] * 1e6, per_measurement[1] * 1e6);
    std::fflush(stdout);
  }
  return 0;
}
