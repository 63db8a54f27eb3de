#include "simulators/private/simulator_factory.h"

#include <stdexcept>
#include <string>

#include "simulators/private/zendra_simulator.h"

namespace Simulators {

namespace {

bool IsKnownSimulationType(SimulationType type) {
  const auto value = static_cast<int32_t>(type);
  return value >= 0 && value <= static_cast<int32_t>(SimulationType::MatrixProductOperator);
}

// Both operations share these rules; `Make` builds a Zendra simulator with
// the ownership the caller asked for.
template <class Pointer, class Make>
Pointer CreateWith(SimulatorType simulator_type, SimulationType simulation_type, Make make) {
  switch (simulator_type) {
    case SimulatorType::Zendra: {
      Pointer simulator = make();
      if (!IsKnownSimulationType(simulation_type))
        throw std::invalid_argument("Simulation Type not supported for Zendra");
      if (simulation_type != SimulationType::Statevector)
        simulator->Configure("method", GetMethodName(simulation_type).c_str());
      return simulator;
    }
    case SimulatorType::CompositeZendra:
      throw std::runtime_error("SimulatorFactory: the composite simulator is not available in this build");
    case SimulatorType::QuestSim:
      if (simulation_type != SimulationType::Statevector)
        throw std::invalid_argument("Simulation Type not supported for Quest Simulator");
      throw std::runtime_error("SimulatorFactory: the QuEST simulator is not available in this build");
    default:
      throw std::invalid_argument("Simulator Type not supported");
  }
}

}  // namespace

std::shared_ptr<ISimulator> SimulatorFactory::Create(SimulatorType simulator_type, SimulationType simulation_type) {
  return CreateWith<std::shared_ptr<ISimulator>>(simulator_type, simulation_type,
                                                 [] { return std::make_shared<Private::ZendraSimulator>(); });
}

std::unique_ptr<ISimulator> SimulatorFactory::CreateUnique(SimulatorType simulator_type,
                                                           SimulationType simulation_type) {
  return CreateWith<std::unique_ptr<ISimulator>>(simulator_type, simulation_type,
                                                 [] { return std::make_unique<Private::ZendraSimulator>(); });
}

}  // namespace Simulators
