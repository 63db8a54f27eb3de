#pragma once

// The one place where the in-module simulator classes are chosen.

#include <memory>

#include "simulators/simulator.h"
#include "simulators/simulator_types.h"

namespace Simulators {

/// Turns a simulator type and a simulation type into a new, not yet
/// initialised in-module simulator (allocate qubits and Initialize next).
/// Holds no state.
class SimulatorFactory {
 public:
  /// Zendra with any of the nine simulation types gives a Zendra simulator
  /// whose "method" is set (none for Statevector); another simulation type
  /// throws std::invalid_argument "Simulation Type not supported for Zendra".
  /// CompositeZendra with any simulation type gives a composite simulator of
  /// Zendra parts. QuestSim with anything but Statevector throws
  /// std::invalid_argument "Simulation Type not supported for Quest
  /// Simulator"; with Statevector it gives a QuEST simulator once init_quest
  /// has loaded the library, and throws std::runtime_error "QuEST library is
  /// not loaded; call init_quest() first" before. Gpu and unknown simulator
  /// types throw std::invalid_argument "Simulator Type not supported".
  static std::shared_ptr<ISimulator> Create(SimulatorType simulator_type, SimulationType simulation_type);
  /// The same rules, handing out the only owner.
  static std::unique_ptr<ISimulator> CreateUnique(SimulatorType simulator_type, SimulationType simulation_type);
};

}  // namespace Simulators
