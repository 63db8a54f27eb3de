#include "simulators/private/simulator_factory.h"

#include <stdexcept>
#include <string>
#include <type_traits>

#include "simulators/private/composite_simulator.h"
#include "simulators/private/quest_lib_sim.h"
#include "simulators/private/quest_simulator.h"
#include "simulators/private/zendra_simulator.h"

namespace Simulators {

namespace {

bool IsKnownSimulationType(SimulationType type) {
  const auto value = static_cast<int32_t>(type);
  return value >= 0 && value <= static_cast<int32_t>(SimulationType::MatrixProductOperator);
}

// A new T with the ownership the caller asked for: shared objects in one
// allocation with their count, or alone for a sole owner.
template <class Pointer, class T, class... Args>
Pointer MakeNew(Args&&... args) {
  if constexpr (std::is_same_v<Pointer, std::shared_ptr<ISimulator>>)
    return std::make_shared<T>(std::forward<Args>(args)...);
  else
    return std::make_unique<T>(std::forward<Args>(args)...);
}

// Both operations share these rules.
template <class Pointer>
Pointer CreateWith(SimulatorType simulator_type, SimulationType simulation_type) {
  switch (simulator_type) {
    case SimulatorType::Zendra: {
      Pointer simulator = MakeNew<Pointer, Private::ZendraSimulator>();
      if (!IsKnownSimulationType(simulation_type))
        throw std::invalid_argument("Simulation Type not supported for Zendra");
      if (simulation_type != SimulationType::Statevector)
        simulator->Configure("method", GetMethodName(simulation_type).c_str());
      return simulator;
    }
    case SimulatorType::CompositeZendra:
      // The simulation type is not looked at: the parts are state vectors.
      return MakeNew<Pointer, Private::CompositeSimulator>(SimulatorType::Zendra);
    case SimulatorType::QuestSim:
      if (simulation_type != SimulationType::Statevector)
        throw std::invalid_argument("Simulation Type not supported for Quest Simulator");
      // Without the library a QuEST simulator could do nothing: say so here
      // rather than hand out no simulator and fail later without a reason.
      if (!IsQuestAvailable()) throw std::runtime_error("QuEST library is not loaded; call init_quest() first");
      return MakeNew<Pointer, Private::QuestSimulator>();
    default:
      throw std::invalid_argument("Simulator Type not supported");
  }
}

}  // namespace

std::shared_ptr<ISimulator> SimulatorFactory::Create(SimulatorType simulator_type, SimulationType simulation_type) {
  return CreateWith<std::shared_ptr<ISimulator>>(simulator_type, simulation_type);
}

std::unique_ptr<ISimulator> SimulatorFactory::CreateUnique(SimulatorType simulator_type,
                                                           SimulationType simulation_type) {
  return CreateWith<std::unique_ptr<ISimulator>>(simulator_type, simulation_type);
}

}  // namespace Simulators
