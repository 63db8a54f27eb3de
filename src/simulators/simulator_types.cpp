/*
 * Maps simulation types to their lower-case method names and back through one name table indexed
 * by the enumeration value, so both directions agree.
 */
#include "simulators/simulator_types.h"

#include <array>

namespace Simulators {

namespace {

// Indexed by the enumeration's value.
constexpr std::array<std::string_view, 9> kMethodNames = {
    "statevector",         "matrix_product_state", "stabilizer",     "tensor_network",         "pauli_propagator",
    "extended_stabilizer", "path_integral",        "density_matrix", "matrix_product_operator"};

}  // namespace

std::string GetMethodName(SimulationType type) {
  const auto index = static_cast<int32_t>(type);
  // A cast value outside the table, such as -1 or 9, gives "other" instead of reading past the
  // array.
  if (index < 0 || index >= static_cast<int32_t>(kMethodNames.size())) return "other";
  return std::string(kMethodNames[index]);
}

std::optional<SimulationType> SimulationTypeFromMethodName(std::string_view name) {
  for (size_t i = 0; i < kMethodNames.size(); ++i)
    if (kMethodNames[i] == name) return static_cast<SimulationType>(i);
  // Any text not in the table, "other" included, names no type.
  return std::nullopt;
}

}  // namespace Simulators
