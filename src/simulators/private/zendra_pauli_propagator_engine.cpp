#include "simulators/private/zendra_pauli_propagator_engine.h"

#include <stdexcept>
#include <string>

namespace Simulators::Private {

std::complex<double> ZendraPauliPropagatorEngine::Amplitude(uint64_t basis_index) {
  (void)basis_index;
  throw std::runtime_error(
      "ZendraState::Amplitude: Invalid simulation type for obtaining the amplitude of the specified outcome.");
}

}  // namespace Simulators::Private
