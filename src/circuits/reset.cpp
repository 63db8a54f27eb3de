/*
 * Implements the reset operation. Execute resets the listed qubits on the simulator, then flips to
 * 1 each qubit whose flag is set. Clone and Remap build a new Reset with the same delay and flags.
 */
#include "circuits/reset.h"

#include "simulators/simulator.h"

namespace Circuits {

template <typename Time>
Reset<Time>::Reset(const std::vector<Types::qubit_t>& qubits) : IOperation<Time>(0), qubits_(qubits) {}

template <typename Time>
Reset<Time>::Reset(const std::vector<Types::qubit_t>& qubits, Time delay, const std::vector<bool>& one_flags)
    : IOperation<Time>(delay), qubits_(qubits), one_flags_(one_flags) {}

template <typename Time>
void Reset<Time>::Execute(const std::shared_ptr<Simulators::ISimulator>& simulator, OperationState& state) {
  if (!simulator) return;
  simulator->ApplyReset(qubits_);
  // Flags pair with qubits by index, and the loop stops at the shorter list: with three qubits and
  // two flags, only the first two qubits can be set to 1.
  for (size_t i = 0; i < one_flags_.size() && i < qubits_.size(); ++i) {
    if (!one_flags_[i]) continue;
    // What an X gate's Execute calls, without a gate object whose qubit
    // would have to be set (an operation edit) at every execution.
    simulator->ApplyX(qubits_[i]);
    // The cursor only steps back while it is above zero, so it never goes below 0.
    if (simulator->TracksUpcomingGates() && simulator->GetUpcomingGateIndex() > 0)
      simulator->SetUpcomingGateIndex(simulator->GetUpcomingGateIndex() - 1);
  }
}

template <typename Time>
typename IOperation<Time>::OperationPtr Reset<Time>::Clone() const {
  return std::make_shared<Reset<Time>>(qubits_, this->GetDelay(), one_flags_);
}

template <typename Time>
typename IOperation<Time>::OperationPtr Reset<Time>::Remap(const QubitsMap& qubits_map, const BitsMap&) const {
  std::vector<Types::qubit_t> qubits = qubits_;
  for (auto& q : qubits) {
    // A qubit missing from the map keeps its own index.
    if (auto it = qubits_map.find(q); it != qubits_map.end()) q = it->second;
  }
  return std::make_shared<Reset<Time>>(qubits, this->GetDelay(), one_flags_);
}

// The template members are defined in this file, so only `Time = double` links.
template class Reset<double>;

}  // namespace Circuits
