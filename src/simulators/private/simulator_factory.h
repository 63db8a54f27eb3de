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
  /// QuestSim with anything but Statevector throws std::invalid_argument
  /// "Simulation Type not supported for Quest Simulator"; Gpu and unknown
  /// simulator types throw std::invalid_argument "Simulator Type not
  /// supported". The composite simulator and the QuEST simulator are not part
  /// of this build: asking for them throws std::runtime_error.
  static std::shared_ptr<ISimulator> Create(SimulatorType simulator_type, SimulationType simulation_type);
  /// The same rules, handing out the only owner.
  static std::unique_ptr<ISimulator> CreateUnique(SimulatorType simulator_type, SimulationType simulation_type);
};

}  // namespace Simulators
