/*
 * Exposes one process-wide Tavrin object through C entry points, and lets callers create, release
 * and retarget simple simulators by integer handle. Creation rejects non-positive qubit counts and
 * turns allocation failure into handle 0. Retargeting checks both type codes before looking up the
 * handle, so a rejected call changes nothing.
 */
#include "core/core_library.h"

#include <memory>
#include <new>

#include "core/simple_simulator.h"
#include "execution/tavrin.h"
#include "simulators/simulator_types.h"

namespace {

// A function-local static is built once, thread-safely, on the first call from any entry point.
Tavrin& CoreObject() {
  // Created on first use and kept for the life of the process.
  static Tavrin core;
  return core;
}

}  // namespace

extern "C" {

void* GetTavrinObject() { return &CoreObject(); }

void* GetTavrinObjectWithMute() { return &CoreObject(); }

int CreateSimpleSimulator(int qubits) {
  if (qubits <= 0) return 0;
  try {
    return CoreObject().AddSimpleSimulator(std::make_shared<SimpleSimulator>(static_cast<size_t>(qubits)));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

void DestroySimpleSimulator(int handle) {
  if (handle != 0) CoreObject().RemoveSimpleSimulator(handle);
}

int RemoveAllOptimizationSimulatorsAndAdd(int handle, int simulator_type, int simulation_type) {
  using Simulators::SimulationType;
  using Simulators::SimulatorType;
  const bool known_simulator = simulator_type == static_cast<int>(SimulatorType::Zendra) ||
                               simulator_type == static_cast<int>(SimulatorType::CompositeZendra) ||
                               simulator_type == static_cast<int>(SimulatorType::QuestSim);
  // Accepts every integer from Statevector through MatrixProductOperator.
  const bool known_method = simulation_type >= static_cast<int>(SimulationType::Statevector) &&
                            simulation_type <= static_cast<int>(SimulationType::MatrixProductOperator);
  if (!known_simulator || !known_method) return 0;
  std::shared_ptr<INetwork> network = CoreObject().GetSimpleSimulator(handle);
  // Casting a null pointer gives null, so a handle with no network also returns 0.
  auto* simple = dynamic_cast<SimpleSimulator*>(network.get());
  if (!simple) return 0;
  // Only records the pair; the simulator is built from it at the next CreateSimulator.
  simple->SetCandidate(static_cast<SimulatorType>(simulator_type), static_cast<SimulationType>(simulation_type));
  return 1;
}

}  // extern "C"
