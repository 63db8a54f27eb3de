/*
 * Turns a SimulatorConfig into setting calls on the simple simulator of a core-library handle.
 * ConfigureNetwork first narrows the handle's candidates to the configured pair and fetches the
 * handle's network. It then sends each present option as a key/value setting in a fixed order and
 * asks the network to build its simulator. The two helpers format doubles and send the SVD
 * algorithm flags. The simple simulator replays settings in the order it first received them, so
 * the order of Configure calls here is the order the built simulator sees them.
 */
#include "execution/network_configuration.h"

#include <sstream>
#include <stdexcept>

#include "core/core_library.h"
#include "execution/tavrin.h"

// Seventeen significant digits in the default float format give the %.17g text, which reads back
// as the same double; std::to_string would print six fixed decimals and turn a threshold such as
// 1e-10 into 0.000000.
std::string FormatSettingDouble(double value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

// A cleared flag sends no setting at all rather than "false".
void SetSvdFlag(INetwork& network, const std::string& prefix, const std::string& algorithm, bool flag) {
  if (flag) network.Configure(prefix + "_use_" + algorithm, "true");
}

std::shared_ptr<INetwork> ConfigureNetwork(int handle, const SimulatorConfig& config) {
  const auto simulator_type = static_cast<int>(config.simulator_type);
  const auto simulation_type = static_cast<int>(config.simulation_type);
  // This pair is refused here, before the core library sees the handle.
  if (config.simulator_type == Simulators::SimulatorType::QuestSim &&
      config.simulation_type != Simulators::SimulationType::Statevector)
    throw std::invalid_argument("QuestSim only supports Statevector simulation type.");

  // A zero result means the core library did not accept the pair as the handle's only candidate;
  // nothing else is configured then.
  if (RemoveAllOptimizationSimulatorsAndAdd(handle, simulator_type, simulation_type) == 0) return nullptr;
  auto* core = static_cast<Tavrin*>(GetTavrinObject());
  std::shared_ptr<INetwork> network = core->GetSimpleSimulator(handle);
  if (!network) return nullptr;

  // Optional fields are sent only when present; integers go as decimal text.
  if (config.gpu_device) network->Configure("gpu_device", std::to_string(*config.gpu_device));
  if (config.max_bond_dimension)
    network->Configure("matrix_product_state_max_bond_dimension", std::to_string(*config.max_bond_dimension));
  if (config.singular_value_threshold)
    network->Configure("matrix_product_state_truncation_threshold",
                       FormatSettingDouble(*config.singular_value_threshold));
  if (config.truncation_mode) network->Configure("matrix_product_state_truncation_mode", *config.truncation_mode);
  if (config.mpo_kraus_completeness_check)
    network->Configure("matrix_product_operator_kraus_completeness_check", *config.mpo_kraus_completeness_check);
  if (config.mpo_restore_trace_after_truncation)
    network->Configure("matrix_product_operator_restore_trace_after_truncation", "true");
  if (config.mpo_hermitize_after_truncation)
    network->Configure("matrix_product_operator_hermitize_after_truncation", "true");

  SetSvdFlag(*network, "matrix_product_state", "gesvd", config.mps_use_gesvd);
  SetSvdFlag(*network, "matrix_product_state", "gesvdj", config.mps_use_gesvdj);
  SetSvdFlag(*network, "matrix_product_state", "gesvdp", config.mps_use_gesvdp);
  SetSvdFlag(*network, "matrix_product_state", "gesvdr", config.mps_use_gesvdr);
  SetSvdFlag(*network, "matrix_product_operator", "gesvd", config.mpo_use_gesvd);
  SetSvdFlag(*network, "matrix_product_operator", "gesvdj", config.mpo_use_gesvdj);
  SetSvdFlag(*network, "matrix_product_operator", "gesvdp", config.mpo_use_gesvdp);
  SetSvdFlag(*network, "matrix_product_operator", "gesvdr", config.mpo_use_gesvdr);
  SetSvdFlag(*network, "tensor_network", "gesvd", config.tensor_network_use_gesvd);
  SetSvdFlag(*network, "tensor_network", "gesvdj", config.tensor_network_use_gesvdj);
  SetSvdFlag(*network, "tensor_network", "gesvdp", config.tensor_network_use_gesvdp);
  SetSvdFlag(*network, "tensor_network", "gesvdr", config.tensor_network_use_gesvdr);

  if (config.use_double_precision) network->Configure("use_double_precision", "1");
  // When both fields are set, this is sent in addition to use_double_precision: true gives
  // "double", false gives "single".
  if (config.precision) network->Configure("precision", *config.precision ? "double" : "single");
  if (config.seed) network->Configure("seed", std::to_string(*config.seed));
  // Both swapping options are switched off together; without the flag neither setter is called.
  if (config.disable_optimized_swapping) {
    network->SetOptimizedSwapping(false);
    network->SetSecondaryOptimizedSwapping(false);
  }
  // The look-ahead depth is passed on every call, unlike the optional settings around it.
  network->SetLookaheadDepth(config.lookahead_depth);
  // This setting is always sent: the no-collapse flag picks the probabilities algorithm, otherwise
  // the apply-measure one.
  network->Configure("mps_sample_measure_algorithm",
                     config.mps_measure_no_collapse ? "mps_probabilities" : "mps_apply_measure");
  if (config.pp_coefficient_threshold)
    network->Configure("pauli_propagator_coefficient_threshold", FormatSettingDouble(*config.pp_coefficient_threshold));
  if (config.pp_pauli_weight_threshold)
    network->Configure("pauli_propagator_pauli_weight_threshold", std::to_string(*config.pp_pauli_weight_threshold));
  if (config.pp_steps_between_trims)
    network->Configure("pauli_propagator_steps_between_trims", std::to_string(*config.pp_steps_between_trims));
  if (config.pp_steps_between_deduplications)
    network->Configure("pauli_propagator_num_gates_between_deduplications",
                       std::to_string(*config.pp_steps_between_deduplications));
  if (config.path_integral_threshold)
    network->Configure("path_integral_threshold", FormatSettingDouble(*config.path_integral_threshold));

  // The core library builds the simulator from the single candidate left
  // above; these three values are only hints and are deliberately fixed.
  network->CreateSimulator(0, 1, 0);
  // A network that built no simulator is reported as failure, with the same null as a refused
  // pair.
  if (!network->GetSimulator()) return nullptr;
  return network;
}
