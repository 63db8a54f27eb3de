#pragma once

// The native half of the run drivers: qubit counts, the core-library handle
// and its guard, and the private operation list a run works on. The Python
// half (lock release, result dicts) is in bindings/drivers.cpp.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/network.h"
#include "execution/simulator_config.h"

/// Destroys a core-library handle when it goes out of scope, on every path.
class SimpleSimulatorHandleGuard {
 public:
  explicit SimpleSimulatorHandleGuard(int handle) : handle_(handle) {}
  ~SimpleSimulatorHandleGuard();
  SimpleSimulatorHandleGuard(const SimpleSimulatorHandleGuard&) = delete;
  SimpleSimulatorHandleGuard& operator=(const SimpleSimulatorHandleGuard&) = delete;
  int Get() const { return handle_; }

 private:
  int handle_;
};

/// A configured simple simulator for one run. The network is declared after
/// the guard, so that it is released before the handle is destroyed.
struct OpenedNetwork {
  explicit OpenedNetwork(int handle) : guard(handle) {}
  SimpleSimulatorHandleGuard guard;
  std::shared_ptr<INetwork> network;
};

/// The qubit count of a circuit: its largest qubit index plus one, at least
/// 1. Saturates at SIZE_MAX for an index that leaves no room for the "+ 1".
/// Takes it from the circuit's decode (made here when none is kept), which
/// the run then reads instead of the operation objects.
size_t CircuitQubitCount(const Circuits::Circuit<double>& circuit);

/// Creates and configures a simple simulator of `num_qubits` qubits.
/// Throws std::out_of_range "Qubit index is outside the register" for a count
/// beyond what the core library addresses (2^31 - 1 qubits), std::runtime_error
/// `create_failure` when the core library gives no handle, and `configure_failure` when
/// `ConfigureNetwork` returns null; `ConfigureNetwork`'s own exceptions pass
/// through. The handle is destroyed on every failure.
std::unique_ptr<OpenedNetwork> OpenNetwork(size_t num_qubits, const SimulatorConfig& config,
                                           const char* create_failure = "Failed to create simulator handle.",
                                           const char* configure_failure = "Failed to configure network.");

/// A new circuit that shares the source's operations: the run works on this
/// private list, so a caller changing the source circuit meanwhile (another
/// Python thread, while the interpreter lock is released) cannot race it.
/// Its pointers do not own the operations: the source must outlive the run
/// copy, and it keeps every operation alive because circuits only grow. The
/// copy shares the source's decode (see `Circuit::MakeRunView`).
std::shared_ptr<Circuits::Circuit<double>> PrivateRunCopy(const Circuits::Circuit<double>& circuit);
