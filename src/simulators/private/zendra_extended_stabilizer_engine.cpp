#include "simulators/private/zendra_extended_stabilizer_engine.h"

#include <stdexcept>
#include <string>

namespace Simulators::Private {

std::complex<double> ZendraExtendedStabilizerEngine::Amplitude(uint64_t basis_index) {
  (void)basis_index;
  throw std::runtime_error("ZendraState::Amplitude: Amplitudes are not exposed by the extended stabilizer simulator.");
}

}  // namespace Simulators::Private
