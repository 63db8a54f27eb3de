#pragma once

// The in-module adapter as the engine tests build it, and an observer that
// records what the adapter notifies.

#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "simulators/private/zendra_simulator.h"

namespace TestSupport {

/// An initialised adapter of `type` on n qubits: the method, the seed when
/// one is given and then `settings` are stored, in that order, before the
/// qubits are allocated and the engine is created.
inline std::unique_ptr<Simulators::Private::ZendraSimulator> MakeAdapter(
    Simulators::SimulationType type, size_t n, const char* seed = nullptr,
    std::initializer_list<std::pair<const char*, const char*>> settings = {}) {
  auto sim = std::make_unique<Simulators::Private::ZendraSimulator>();
  sim->Configure("method", Simulators::GetMethodName(type).c_str());
  if (seed != nullptr) sim->Configure("seed", seed);
  for (const auto& [key, value] : settings) sim->Configure(key, value);
  sim->AllocateQubits(n);
  sim->Initialize();
  return sim;
}

/// Records every notification: how many, the last qubit list, and all of them
/// in order.
class CountingObserver : public Simulators::ISimulatorObserver {
 public:
  void Update(const std::vector<Types::qubit_t>& qubits) override {
    ++calls;
    last = qubits;
    seen.push_back(qubits);
  }
  int calls = 0;
  std::vector<Types::qubit_t> last;
  std::vector<std::vector<Types::qubit_t>> seen;
};

}  // namespace TestSupport
