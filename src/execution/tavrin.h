#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "simulators/simulator.h"
#include "simulators/simulator_types.h"

class INetwork;

/// Registry of simulators by integer handle.
///
/// One record serves two roles. The core library's object keeps its simple
/// simulators (`INetwork`, one per handle of `CreateSimpleSimulator`) in the
/// first map; the module's own instances (the Python class `Tavrin`) keep
/// in-module simulators in the second and leave the first empty. Each map is
/// guarded by its own mutex and no operation takes both.
class Tavrin {
 public:
  Tavrin() = default;
  Tavrin(const Tavrin&) = delete;
  Tavrin& operator=(const Tavrin&) = delete;
  ~Tavrin();

  /// The simple simulator of a handle (a shared copy), or null when absent.
  std::shared_ptr<INetwork> GetSimpleSimulator(int handle);

  /// Core library: stores a simple simulator under a fresh handle (never 0,
  /// never one in use) and returns it; 0 when no handle is free.
  int AddSimpleSimulator(std::shared_ptr<INetwork> network);
  /// Core library: drops a handle; an unknown handle is ignored. The simple
  /// simulator dies when the last caller holding it lets go.
  void RemoveSimpleSimulator(int handle);
  /// Number of live simple simulators (for tests and diagnostics).
  size_t SimpleSimulatorCount();

  /// Module registry: asks the factory for a simulator of the pair (outside
  /// every lock; its exceptions pass through and no handle is used up) and
  /// stores it, even when the factory gives null, under the next handle:
  /// 1, 2, 3, ... per registry, never 0 and never reused.
  uint32_t CreateSimulator(Simulators::SimulatorType simulator_type, Simulators::SimulationType simulation_type);
  /// The simulator of a handle, shared, so that a view handed to Python stays
  /// valid after `DestroySimulator`; null for an unknown handle or a stored
  /// null.
  std::shared_ptr<Simulators::ISimulator> GetSimulator(uint32_t handle);
  /// Drops a handle; an unknown one is ignored. The simulator dies with its
  /// last shared owner.
  void DestroySimulator(uint32_t handle);

 private:
  std::mutex simple_simulators_mutex_;
  std::mutex simulators_mutex_;
  std::unordered_map<int, std::shared_ptr<INetwork>> simple_simulators_;
  std::unordered_map<uint32_t, std::shared_ptr<Simulators::ISimulator>> simulators_;
  int32_t simple_simulator_counter_ = 0;
  int32_t last_handle_ = 0;
};
