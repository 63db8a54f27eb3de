#include "simulators/private/zendra_mps_engine.h"

#include <stdexcept>
#include <string>

namespace Simulators::Private {

std::complex<double> ZendraMpsEngine::ProjectOnZero() { ThrowUnavailable("ZendraState::ProjectOnZero"); }

void ZendraMpsEngine::CheckGenericGate(const char* operation) const { ThrowUnavailable(operation); }

}  // namespace Simulators::Private
