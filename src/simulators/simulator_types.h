#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Simulators {

/// Which family of simulator.
enum class SimulatorType : int32_t {
  Zendra = 0,           ///< the in-module engines, one per simulation type
  CompositeZendra = 1,  ///< independent qubit groups kept in separate in-module simulators
  Gpu = 2,              ///< a GPU simulator (none on this platform)
  QuestSim = 3,         ///< a state vector backed by the QuEST wrapper library
};

/// Which simulation method.
enum class SimulationType : int32_t {
  Statevector = 0,
  MatrixProductState = 1,
  Stabilizer = 2,
  TensorNetwork = 3,
  PauliPropagator = 4,
  ExtendedStabilizer = 5,
  PathIntegral = 6,
  DensityMatrix = 7,
  MatrixProductOperator = 8,
};

/// The lower-case method name used as the value of the "method" setting;
/// "other" for a value outside the enumeration.
std::string GetMethodName(SimulationType type);

/// The simulation type named by a "method" value, or nothing when the text
/// names none.
std::optional<SimulationType> SimulationTypeFromMethodName(std::string_view name);

}  // namespace Simulators
