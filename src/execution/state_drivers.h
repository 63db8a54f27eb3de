#pragma once

// The circuit transforms behind the state-reading run drivers (inverse
// circuits for inner products and mirror fidelities) and the argument checks
// of the registry's mixed-state view, kept free of Python so that they can be
// tested on their own.

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

#include "circuits/circuit.h"
#include "simulators/simulator.h"

using CircuitPtr = std::shared_ptr<Circuits::Circuit<double>>;
using OperationPtr = std::shared_ptr<Circuits::IOperation<double>>;

/// The inverse of one gate operation: the same kind with negated angles (S,
/// T and Sx swap with their daggers; U and CU negate all four parameters and
/// exchange the second and third), or a copy of a self-inverse gate. Null for
/// an operation that is not a gate.
OperationPtr AdjointOperation(const OperationPtr& operation);

/// U1^dagger U2 as one circuit: circuit_2's operations in order (measurements
/// left out; resets and channels kept, so that a sampled
/// trajectory keeps its state), then the adjoints of circuit_1's gates from
/// last to first (measurements and delays left out). Throws
/// std::invalid_argument when circuit_1 holds an operation without an
/// adjoint (a reset, a condition, a channel, a nested circuit): leaving it
/// out would answer for another circuit; and, for the same reason, when
/// circuit_2 holds a conditional operation (a run without measurements leaves
/// it out); and when either circuit holds a gate, reset or channel after a
/// measurement of one of its qubits (the message of `Circuits::PlanStateRun`).
CircuitPtr BuildInnerProductCircuit(const Circuits::Circuit<double>& circuit_1,
                                    const Circuits::Circuit<double>& circuit_2);

/// The circuit's gates followed by their adjoints from last to first;
/// measurements and delays are left out. Throws std::invalid_argument for an
/// operation without an adjoint, and for a gate after a measurement of one of
/// its qubits, as BuildInnerProductCircuit.
CircuitPtr BuildMirrorCircuit(const Circuits::Circuit<double>& circuit);

/// The simulator's partial trace over everything but `qubits`, after checking
/// that every listed qubit is below its qubit count (std::out_of_range
/// "Qubit index is outside the register") and listed once
/// (std::invalid_argument).
Simulators::IState::Matrix CheckedPartialTrace(Simulators::ISimulator& simulator,
                                               const std::vector<Types::qubit_t>& qubits);

/// The simulator's fidelity with a pure state, after checking that the state
/// has 2^n entries for the simulator's n qubits (std::invalid_argument).
double CheckedFidelityWithStatevector(Simulators::ISimulator& simulator,
                                      const std::vector<std::complex<double>>& statevector);
