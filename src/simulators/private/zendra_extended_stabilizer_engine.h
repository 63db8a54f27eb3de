#pragma once

// The extended-stabilizer slot of the Zendra adapter. Its engine is not part
// of this build yet: Initialize refuses the type, and the operations give
// the refusals this type gives without an engine. The engine joins here: it
// becomes a member of this class, Create builds it and the operations it
// supports override the defaults (see README.md, "Adding an engine").

#include "simulators/private/zendra_engine.h"

namespace Simulators::Private {

class ZendraExtendedStabilizerEngine : public ZendraEngine {
 public:
  explicit ZendraExtendedStabilizerEngine(ZendraState& host) : ZendraEngine(SimulationType::ExtendedStabilizer, host) {}

  std::complex<double> Amplitude(uint64_t basis_index) override;
};

}  // namespace Simulators::Private
