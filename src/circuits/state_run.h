#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "circuits/circuit.h"

namespace Circuits {

/// How a state query (an estimate, a state vector, a projection, an overlap)
/// may run a circuit, and how its refusals read.
struct StateRunOptions {
  /// The engine holds a mixed state and applies quantum channels exactly: a
  /// measurement that later operations follow on its qubits may then run as
  /// its channel, the average over its outcomes.
  bool measurements_as_channels = false;
  /// The circuit as the message names it ("In the circuit, the operation
  /// at index 2 (X on qubit 0) follows ...").
  std::string subject = "the circuit";
  /// The run as the message names it.
  std::string query = "a state query";
  /// A closing sentence of the message (with its leading blank), or empty.
  std::string advice;
};

/// The circuit that a state query must hand to prefix execution (with resets
/// following gates) so that it answers for `circuit` as written.
///
/// Prefix execution leaves out every measurement, every conditional
/// operation and nested circuit, and everything after them on their qubits.
/// That is exact only where nothing but measurements and delays follows a
/// measurement on its qubits: the state before such closing measurements is
/// the one a state query reads. Then the result is null: run the circuit as
/// it is. Nested circuits are run in place: a circuit that holds one gives
/// the flattened circuit (or its rewrite below), and indices in messages
/// count the flattened operations.
///
/// When an operation would be left out otherwise, and
/// `measurements_as_channels` is set, every plain measurement followed on
/// some of its qubits by a gate, reset or channel becomes the measurement
/// channel (rho -> P0 rho P0 + P1 rho P1) on each of those qubits, in its
/// place; the rest of the measurement is left out as before. That is the
/// circuit as written when nothing reads the measured bits, which is the case
/// whenever no conditional operation is left: the result is that new circuit
/// (sharing the other operations).
///
/// Everything else throws std::invalid_argument naming the first operation
/// left out, by index and kind, and its qubit: a gate, reset or channel after
/// a measurement of one of its qubits (without `measurements_as_channels`,
/// or after a conditional measurement), a conditional operation, an untyped
/// operation.
///
/// The operations before `begin` must be gates and delays (a decode's
/// `leading_end`); they are not read.
template <typename Time>
std::shared_ptr<Circuit<Time>> PlanStateRun(const Circuit<Time>& circuit, size_t begin, const StateRunOptions& options);

}  // namespace Circuits
