// The matrix-product-operator engine on a noisy 1D circuit, for
// bench/python_mpo.py (which times the peer in the same run and prints the
// ratios). Usage:
//   mpo_bench N LAYERS P_DEPOL GAMMA MAX_BOND SHOTS [RHO_OUT]
// The circuit, per layer l: RY(0.3 + 0.1 l + 0.05 q) on every qubit q, then CX
// on (q, q+1) for even q and then for odd q; after every gate a depolarizing
// channel on its qubits (total error probability P_DEPOL) and amplitude
// damping (GAMMA) on each of them. Prints one line of key=value pairs: the
// seconds of the circuit, the largest bond, the trace, and the seconds per shot
// of sampling every qubit. With RHO_OUT (n <= 13) writes the normalised density
// matrix there as raw little-endian complex doubles, column-major.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "noise/kraus_channels.h"
#include "vrel/tensor_networks/mpo_simulator.h"

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: mpo_bench N LAYERS P_DEPOL GAMMA MAX_BOND SHOTS [RHO_OUT]\n");
    return 2;
  }
  const size_t n = std::strtoull(argv[1], nullptr, 10);
  const int layers = std::atoi(argv[2]);
  const double p = std::atof(argv[3]);
  const double gamma = std::atof(argv[4]);
  const long max_bond = std::atol(argv[5]);
  const int shots = std::atoi(argv[6]);

  using M = Eigen::MatrixXcd;
  using Clock = std::chrono::steady_clock;
  const auto one = noise::PauliChannel(p / 3, p / 3, p / 3).kraus_operators;
  const auto two = noise::TwoQubitDepolarizingChannel(p).kraus_operators;
  const auto damping = noise::AmplitudeDampingChannel(gamma).kraus_operators;

  Vrel::TensorNetworks::MPOSimulator mpo(n, 0);
  mpo.Reseed(12345);
  if (max_bond > 0) mpo.SetMaxBondDimension(max_bond);
  mpo.SetRestoreTraceAfterTruncation(true);
  int64_t widest = 1;
  mpo.SetBondObserver([&](const std::vector<int64_t>& d) {
    for (int64_t x : d) widest = std::max(widest, x);
  });

  Vrel::Gates::CNOTGate<M> cx;
  const auto start = Clock::now();
  for (int l = 0; l < layers; ++l) {
    for (size_t q = 0; q < n; ++q) {
      Vrel::Gates::RyGate<M> ry(0.3 + 0.1 * l + 0.05 * q);
      mpo.ApplyGate(ry, q);
      mpo.ApplyKrausChannel(one, q);
      mpo.ApplyKrausChannel(damping, q);
    }
    for (size_t parity = 0; parity < 2; ++parity)
      for (size_t q = parity; q + 1 < n; q += 2) {
        mpo.ApplyGate(cx, q + 1, q);  // control q, target q + 1
        mpo.ApplyKrausChannel(two, q, q + 1);
        mpo.ApplyKrausChannel(damping, q);
        mpo.ApplyKrausChannel(damping, q + 1);
      }
  }
  const double circuit_seconds = std::chrono::duration<double>(Clock::now() - start).count();

  double per_shot = 0.0;
  if (shots > 0) {
    const auto s0 = Clock::now();
    for (int s = 0; s < shots; ++s) mpo.MeasureNoCollapse();
    per_shot = std::chrono::duration<double>(Clock::now() - s0).count() / shots;
  }
  std::printf("n=%zu circuit_s=%.6f max_bond=%lld trace=%.12f per_shot_s=%.9f\n", n, circuit_seconds,
              static_cast<long long>(widest), mpo.Trace().real(), per_shot);
  if (argc > 7) {
    const M rho = mpo.GetNormalizedDensityMatrix();
    std::ofstream out(argv[7], std::ios::binary);
    out.write(reinterpret_cast<const char*>(rho.data()), sizeof(std::complex<double>) * rho.size());
  }
  return 0;
}
