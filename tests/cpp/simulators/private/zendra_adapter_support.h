#pragma once

// Small helpers shared by the tests of the Zendra adapter's engine slots.

#include <memory>
#include <vector>

#include "simulators/private/zendra_simulator.h"

namespace TestReference {

/// An initialised adapter of `type` on n qubits, seeded when `seed` is given.
inline std::unique_ptr<Simulators::Private::ZendraSimulator> MakeAdapter(Simulators::SimulationType type, size_t n,
                                                                         const char* seed = nullptr) {
  auto sim = std::make_unique<Simulators::Private::ZendraSimulator>();
  sim->Configure("method", Simulators::GetMethodName(type).c_str());
  if (seed != nullptr) sim->Configure("seed", seed);
  sim->AllocateQubits(n);
  sim->Initialize();
  return sim;
}

/// Records the qubit list of every notification.
class CountingObserver : public Simulators::ISimulatorObserver {
 public:
  void Update(const std::vector<Types::qubit_t>& qubits) override { seen.push_back(qubits); }
  std::vector<std::vector<Types::qubit_t>> seen;
};

}  // namespace TestReference
