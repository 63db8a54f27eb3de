#pragma once

// The exported entry points of the core library. The run drivers reach the
// simple simulators only through these five functions and the object that
// `GetTavrinObject` returns (a `Tavrin`, see execution/tavrin.h).

extern "C" {

/// The core library's `Tavrin` object (process-wide; never null).
void* GetTavrinObject();
/// The same object, with the core library's console output muted. Our core
/// library prints nothing, so this is `GetTavrinObject`.
void* GetTavrinObjectWithMute();
/// A new simple simulator for `qubits` qubits; its handle, or 0 when the count
/// is not positive or no handle is free.
int CreateSimpleSimulator(int qubits);
/// Releases a handle; 0 and unknown handles are ignored.
void DestroySimpleSimulator(int handle);
/// Makes (simulator type, simulation type) the handle's only candidate
/// simulator. Returns 0, leaving the handle as it was, for an unknown handle,
/// for a simulator type other than Zendra, CompositeZendra and QuestSim (there
/// is no GPU here), or for a simulation type outside the enumeration.
int RemoveAllOptimizationSimulatorsAndAdd(int handle, int simulator_type, int simulation_type);

}  // extern "C"
