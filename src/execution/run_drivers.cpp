#include "execution/run_drivers.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <stdexcept>

#include "circuits/circuit.h"
#include "core/core_library.h"
#include "execution/network_configuration.h"

SimpleSimulatorHandleGuard::~SimpleSimulatorHandleGuard() {
  if (handle_ != 0) DestroySimpleSimulator(handle_);
}

size_t CircuitQubitCount(const Circuits::Circuit<double>& circuit) {
  const Types::qubit_t largest = circuit.GetMaxQubitIndex();
  if (largest >= std::numeric_limits<size_t>::max()) return std::numeric_limits<size_t>::max();
  return std::max<size_t>(static_cast<size_t>(largest) + 1, 1);
}

size_t EstimateQubitCount(const Circuits::Circuit<double>& circuit, const std::vector<std::string>& observables) {
  size_t count = CircuitQubitCount(circuit);
  for (const auto& observable : observables) count = std::max(count, observable.size());
  return count;
}

std::unique_ptr<OpenedNetwork> OpenNetwork(size_t num_qubits, const SimulatorConfig& config, const char* create_failure,
                                           const char* configure_failure) {
  GetTavrinObjectWithMute();
  // The core library counts qubits in an int: a larger count cannot be
  // handed over (and could never be simulated), so it fails like a refusal.
  const int handle =
      num_qubits > static_cast<size_t>(INT_MAX) ? 0 : CreateSimpleSimulator(static_cast<int>(num_qubits));
  if (handle == 0) throw std::runtime_error(create_failure);
  auto opened = std::make_unique<OpenedNetwork>(handle);
  opened->network = ConfigureNetwork(handle, config);
  if (!opened->network) throw std::runtime_error(configure_failure);
  return opened;
}

std::shared_ptr<Circuits::Circuit<double>> PrivateRunCopy(const Circuits::Circuit<double>& circuit) {
  return std::make_shared<Circuits::Circuit<double>>(circuit.GetOperations());
}
