// Single-amplitude queries <x| C |0...0> of wide circuits with few branching
// gates: the path-integral engine (meet in the middle, and the plain path
// sum) against our state vector where it fits in memory.
//
// Each circuit has `b` branching gates (H or Rx) among many non-branching
// ones (CX, CZ, CCX, Swap, T, S, Rz, CP, X), so its output has at most 2^b
// basis states whatever n is. The target x is the most likely basis state
// (found once with the sparse forward map, not timed), so the amplitude is
// never trivially 0. The path-integral engine runs on one thread (it has no
// parallel loops); the state vector runs with its multithreading flag on and
// off.
//
// Build: cmake -S . -B build/bench -DTAVRIN_BUILD_BENCH=ON && cmake --build
// build/bench --target path_integral_bench -j4; run build/bench/path_integral_bench.
// Peak memory: the n = 26 state vector (1 GiB).

#include <omp.h>

#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "circuits/circuit.h"
#include "circuits/factory.h"
#include "vrel/path_integral_simulator.h"
#include "vrel/qubit_register.h"

namespace {

using Clock = std::chrono::steady_clock;
using Complex = std::complex<double>;
using Circuits::QuantumGateType;
using Factory = Circuits::CircuitFactory<double>;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr size_t kLargestStateVector = 26;

std::shared_ptr<Circuits::Circuit<double>> MakeCircuit(size_t n, size_t branching, size_t depth, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<size_t> qubit(0, n - 1);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  auto circuit = std::make_shared<Circuits::Circuit<double>>();
  auto distinct = [&](size_t k) {
    std::vector<size_t> q;
    while (q.size() < k) {
      const size_t c = qubit(rng);
      bool seen = false;
      for (size_t x : q) seen |= x == c;
      if (!seen) q.push_back(c);
    }
    return q;
  };
  const size_t total = depth * n;
  // Branching gates spread evenly through the circuit.
  for (size_t g = 0; g < total; ++g) {
    if (branching > 0 && g % (total / branching) == 0 && g / (total / branching) < branching) {
      const auto q = distinct(1);
      if ((g / (total / branching)) % 3 == 2)
        circuit->AddOperation(Factory::CreateGate(QuantumGateType::Rx, q[0], 0, 0, angle(rng)));
      else
        circuit->AddOperation(Factory::CreateGate(QuantumGateType::H, q[0]));
      continue;
    }
    switch (rng() % 9) {
      case 0:
      case 1: {
        const auto q = distinct(2);
        circuit->AddOperation(Factory::CreateGate(QuantumGateType::CX, q[0], q[1]));
        break;
      }
      case 2: {
        const auto q = distinct(2);
        circuit->AddOperation(Factory::CreateGate(QuantumGateType::CZ, q[0], q[1]));
        break;
      }
      case 3: {
        const auto q = distinct(3);
        circuit->AddOperation(Factory::CreateGate(QuantumGateType::CCX, q[0], q[1], q[2]));
        break;
      }
      case 4: {
        const auto q = distinct(2);
        circuit->AddOperation(Factory::CreateGate(QuantumGateType::Swap, q[0], q[1]));
        break;
      }
      case 5:
        circuit->AddOperation(Factory::CreateGate(QuantumGateType::T, qubit(rng)));
        break;
      case 6:
        circuit->AddOperation(Factory::CreateGate(QuantumGateType::Rz, qubit(rng), 0, 0, angle(rng)));
        break;
      case 7: {
        const auto q = distinct(2);
        circuit->AddOperation(Factory::CreateGate(QuantumGateType::CP, q[0], q[1], 0, angle(rng)));
        break;
      }
      default:
        circuit->AddOperation(Factory::CreateGate(QuantumGateType::X, qubit(rng)));
        break;
    }
  }
  return circuit;
}

// Best of `reps` runs of f, in seconds.
template <class F>
double Best(int reps, F&& f) {
  double best = 1e300;
  for (int r = 0; r < reps; ++r) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, Seconds(t0, Clock::now()));
  }
  return best;
}

}  // namespace

int main() {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("path-integral single amplitudes; %d cores, load average %.1f %.1f %.1f\n", omp_get_num_procs(), load[0],
              load[1], load[2]);
  std::printf("path integral: 1 thread; state vector: 1 thread and %d threads\n\n", omp_get_max_threads());
  std::printf(
      "| n | gates | branching | split s | path sum s | sv 1 thr s | sv %d thr s | split/sv1 | split/sv%d "
      "| |amp| |\n",
      omp_get_max_threads(), omp_get_max_threads());
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");

  struct Case {
    size_t n, branching, depth;
  };
  const Case cases[] = {{20, 10, 10}, {24, 12, 10}, {26, 12, 10}, {30, 12, 10},
                        {40, 14, 10}, {50, 14, 10}, {60, 16, 10}};
  for (const Case& c : cases) {
    const auto circuit = MakeCircuit(c.n, c.branching, c.depth, 1000 + c.n);

    // The most likely output state, from the sparse forward map (untimed).
    std::vector<bool> zeros(c.n, false), target(c.n, false);
    {
      Vrel::PathIntegralSimulator forward;
      forward.SetNumberOfQubits(c.n);
      for (const auto& g : forward.ConvertCircuit(circuit)) forward.ApplyGate(g);
      double best = -1;
      for (const auto& [x, a] : forward.GetState())
        if (std::norm(a) > best) {
          best = std::norm(a);
          target = Vrel::BitString::ToBoolVector(x);
        }
    }

    Complex split = 0, sum = 0;
    const double t_split = Best(3, [&] {
      Vrel::PathIntegralSimulator engine;
      engine.SetNumberOfQubits(c.n);
      engine.SetCircuit(engine.ConvertCircuit(circuit));
      split = engine.TransitionAmplitude(zeros, target);
    });
    const double t_sum = Best(3, [&] {
      Vrel::PathIntegralSimulator engine;
      engine.SetSplitLimit(0);
      engine.SetNumberOfQubits(c.n);
      engine.SetCircuit(engine.ConvertCircuit(circuit));
      sum = engine.TransitionAmplitude(zeros, target);
    });
    if (std::abs(split - sum) > 1e-9) std::printf("mismatch between split and path sum at n = %zu\n", c.n);

    double t_sv[2] = {-1, -1};
    if (c.n <= kLargestStateVector) {
      Vrel::PathIntegralSimulator converter;
      const auto gates = converter.ConvertCircuit(circuit);
      uint64_t index = 0;
      for (size_t i = 0; i < c.n; ++i) index |= uint64_t{target[i]} << i;
      for (int mt = 0; mt < 2; ++mt) {
        Complex amplitude = 0;
        t_sv[mt] = Best(2, [&] {
          Vrel::QubitRegister<> reg(c.n);
          reg.SetMultithreading(mt == 1);
          for (const auto& g : gates) reg.ApplyGate(g, g.GetQubit0(), g.GetQubit1(), g.GetQubit2());
          amplitude = reg.GetAmplitudes()(static_cast<Eigen::Index>(index));
        });
        if (std::abs(amplitude - split) > 1e-9) std::printf("mismatch with the state vector at n = %zu\n", c.n);
      }
    }
    // "-" where the state vector did not run.
    auto cell = [](double v, const char* format) {
      char buf[32];
      std::snprintf(buf, sizeof buf, format, v);
      return v < 0 ? std::string("-") : std::string(buf);
    };
    std::printf("| %zu | %zu | %zu | %.3e | %.3e | %s | %s | %s | %s | %.4f |\n", c.n, circuit->GetNumberOfOperations(),
                c.branching, t_split, t_sum, cell(t_sv[0], "%.3e").c_str(), cell(t_sv[1], "%.3e").c_str(),
                cell(t_sv[0] < 0 ? -1 : t_split / t_sv[0], "%.2e").c_str(),
                cell(t_sv[1] < 0 ? -1 : t_split / t_sv[1], "%.2e").c_str(), std::abs(split));
    std::fflush(stdout);
  }
  return 0;
}
