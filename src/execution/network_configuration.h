#pragma once

#include <memory>
#include <string>

#include "core/network.h"
#include "execution/simulator_config.h"

/// Prepares the simple simulator of a fresh core-library handle for one run:
/// selects the configured pair as its only candidate, sends the record's
/// settings in their fixed order and builds the simulator in use.
///
/// Returns null when the core library refuses the pair, has no simple
/// simulator for the handle or builds no simulator. Throws
/// std::invalid_argument "QuestSim only supports Statevector simulation type."
/// before touching the core library; exceptions of the core library's
/// `Configure` pass through. The handle stays the caller's.
std::shared_ptr<INetwork> ConfigureNetwork(int handle, const SimulatorConfig& config);

/// Sends prefix + "_use_" + algorithm = "true" when the flag is set; nothing
/// otherwise.
void SetSvdFlag(INetwork& network, const std::string& prefix, const std::string& algorithm, bool flag);

/// The %.17g text of a double, as the settings carry it.
std::string FormatSettingDouble(double value);
