/*
 * Holds one qubit's idle time as the operation's delay. The constructor and SetDelay both run
 * CheckDuration before the base setter stores a value. Clone and Remap rebuild through the
 * constructor, so each copy is checked again.
 */
#include "circuits/delay.h"

#include <cmath>
#include <stdexcept>

namespace Circuits {

template <typename Time>
void Delay<Time>::CheckDuration(Time duration) {
  if (!std::isfinite(duration) || duration < 0)
    throw std::invalid_argument("Delay duration must be finite and nonnegative");
}

template <typename Time>
Delay<Time>::Delay(Types::qubit_t qubit, Time duration) : IOperation<Time>(0), qubit_(qubit) {
  CheckDuration(duration);
  IOperation<Time>::SetDelay(duration);
}

template <typename Time>
void Delay<Time>::SetDelay(Time duration) {
  CheckDuration(duration);
  IOperation<Time>::SetDelay(duration);
}

template <typename Time>
typename IOperation<Time>::OperationPtr Delay<Time>::Clone() const {
  return std::make_shared<Delay<Time>>(qubit_, this->GetDelay());
}

template <typename Time>
typename IOperation<Time>::OperationPtr Delay<Time>::Remap(const QubitsMap& qubits_map, const BitsMap&) const {
  // A qubit that is not a key of the map keeps its index.
  const auto it = qubits_map.find(qubit_);
  return std::make_shared<Delay<Time>>(it == qubits_map.end() ? qubit_ : it->second, this->GetDelay());
}

template class Delay<double>;

}  // namespace Circuits
