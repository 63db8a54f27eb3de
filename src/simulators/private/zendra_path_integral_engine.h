#pragma once

// The path-integral slot of the Zendra adapter. Its engine is not part
// of this build yet: Initialize refuses the type, and the operations give
// the refusals this type gives without an engine. The engine joins here: it
// becomes a member of this class, Create builds it and the operations it
// supports override the defaults (see README.md, "Adding an engine").

#include "simulators/private/zendra_engine.h"

namespace Simulators::Private {

class ZendraPathIntegralEngine : public ZendraEngine {
 public:
  explicit ZendraPathIntegralEngine(ZendraState& host) : ZendraEngine(SimulationType::PathIntegral, host) {}
};

}  // namespace Simulators::Private
