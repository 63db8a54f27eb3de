#include "execution/run_drivers.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <stdexcept>
#include <utility>

#include "circuits/circuit.h"
#include "core/core_library.h"
#include "execution/network_configuration.h"

SimpleSimulatorHandleGuard::~SimpleSimulatorHandleGuard() {
  if (handle_ != 0) DestroySimpleSimulator(handle_);
}

size_t CircuitQubitCount(const Circuits::Circuit<double>& circuit) {
  // The run that follows reads the same decode (through PrivateRunCopy).
  const Types::qubit_t largest = circuit.GetDecodedOperations()->max_qubit;
  if (largest >= std::numeric_limits<size_t>::max()) return std::numeric_limits<size_t>::max();
  return std::max<size_t>(static_cast<size_t>(largest) + 1, 1);
}

std::unique_ptr<OpenedNetwork> OpenNetwork(size_t num_qubits, const SimulatorConfig& config, const char* create_failure,
                                           const char* configure_failure) {
  GetTavrinObjectWithMute();
  // The core library counts qubits in an int: a qubit index at or past
  // 2^31 - 1 (including one whose count wrapped) names no qubit it can hold.
  if (num_qubits > static_cast<size_t>(INT_MAX)) throw std::out_of_range("Qubit index is outside the register");
  const int handle = CreateSimpleSimulator(static_cast<int>(num_qubits));
  if (handle == 0) throw std::runtime_error(create_failure);
  auto opened = std::make_unique<OpenedNetwork>(handle);
  opened->network = ConfigureNetwork(handle, config);
  if (!opened->network) throw std::runtime_error(configure_failure);
  return opened;
}

std::shared_ptr<Circuits::Circuit<double>> PrivateRunCopy(const Circuits::Circuit<double>& circuit) {
  // The source keeps every operation alive for the run, since a circuit only
  // ever gains operations.
  return circuit.MakeRunView();
}
