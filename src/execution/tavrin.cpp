#include "execution/tavrin.h"

#include <limits>
#include <utility>

#include "core/network.h"
#include "simulators/private/simulator_factory.h"

Tavrin::~Tavrin() {
  // The simulators go first, then the simple simulators, as the maps are
  // declared in the opposite order.
  simulators_.clear();
  simple_simulators_.clear();
}

std::shared_ptr<INetwork> Tavrin::GetSimpleSimulator(int handle) {
  std::lock_guard<std::mutex> lock(simple_simulators_mutex_);
  auto it = simple_simulators_.find(handle);
  return it == simple_simulators_.end() ? nullptr : it->second;
}

int Tavrin::AddSimpleSimulator(std::shared_ptr<INetwork> network) {
  if (!network) return 0;
  std::lock_guard<std::mutex> lock(simple_simulators_mutex_);
  // Handles count up and wrap around past the largest int; 0 is never given
  // out and a handle still in use is skipped, so a long-running process never
  // hands one handle to two callers.
  if (simple_simulators_.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max())) return 0;
  for (;;) {
    simple_simulator_counter_ =
        simple_simulator_counter_ == std::numeric_limits<int32_t>::max() ? 1 : simple_simulator_counter_ + 1;
    if (simple_simulators_.find(simple_simulator_counter_) == simple_simulators_.end()) break;
  }
  simple_simulators_.emplace(simple_simulator_counter_, std::move(network));
  return simple_simulator_counter_;
}

void Tavrin::RemoveSimpleSimulator(int handle) {
  std::shared_ptr<INetwork> released;
  {
    std::lock_guard<std::mutex> lock(simple_simulators_mutex_);
    auto it = simple_simulators_.find(handle);
    if (it == simple_simulators_.end()) return;
    released = std::move(it->second);
    simple_simulators_.erase(it);
  }
  // `released` dies here, outside the lock: destroying a simulator may take a
  // while (engine memory) and must not block other handles.
}

size_t Tavrin::SimpleSimulatorCount() {
  std::lock_guard<std::mutex> lock(simple_simulators_mutex_);
  return simple_simulators_.size();
}

uint32_t Tavrin::CreateSimulator(Simulators::SimulatorType simulator_type, Simulators::SimulationType simulation_type) {
  // A slow construction (a large engine) does not hold up the registry.
  std::shared_ptr<Simulators::ISimulator> simulator =
      Simulators::SimulatorFactory::Create(simulator_type, simulation_type);
  std::lock_guard<std::mutex> lock(simulators_mutex_);
  // Counted unsigned, so that the 2^32-th handle wraps instead of overflowing;
  // 0 is skipped.
  uint32_t handle = static_cast<uint32_t>(last_handle_) + 1;
  if (handle == 0) handle = 1;
  last_handle_ = static_cast<int32_t>(handle);
  simulators_[handle] = std::move(simulator);
  return handle;
}

std::shared_ptr<Simulators::ISimulator> Tavrin::GetSimulator(uint32_t handle) {
  std::lock_guard<std::mutex> lock(simulators_mutex_);
  auto it = simulators_.find(handle);
  return it == simulators_.end() ? nullptr : it->second;
}

void Tavrin::DestroySimulator(uint32_t handle) {
  std::shared_ptr<Simulators::ISimulator> released;
  {
    std::lock_guard<std::mutex> lock(simulators_mutex_);
    auto it = simulators_.find(handle);
    if (it == simulators_.end()) return;
    released = std::move(it->second);
    simulators_.erase(it);
  }
}
