#pragma once

// The matrix-product-state slot of the Zendra adapter. Its engine is not part
// of this build yet: Initialize refuses the type, and the operations give
// the refusals this type gives without an engine. The engine joins here: it
// becomes a member of this class, Create builds it and the operations it
// supports override the defaults (see README.md, "Adding an engine").

#include "simulators/private/zendra_engine.h"

namespace Simulators::Private {

class ZendraMpsEngine : public ZendraEngine {
 public:
  explicit ZendraMpsEngine(ZendraState& host) : ZendraEngine(SimulationType::MatrixProductState, host) {}

  /// The engine answers this itself, not through Amplitude.
  std::complex<double> ProjectOnZero() override;
  /// The engine takes generic gate matrices.
  void CheckGenericGate(const char* operation) const override;
};

}  // namespace Simulators::Private
