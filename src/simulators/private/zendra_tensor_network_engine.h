#pragma once

// The tensor-network slot of the Zendra adapter. Its engine is not part
// of this build yet: Initialize refuses the type, and the operations give
// the refusals this type gives without an engine. The engine joins here: it
// becomes a member of this class, Create builds it and the operations it
// supports override the defaults (see README.md, "Adding an engine").

#include "simulators/private/zendra_engine.h"

namespace Simulators::Private {

class ZendraTensorNetworkEngine : public ZendraEngine {
 public:
  explicit ZendraTensorNetworkEngine(ZendraState& host) : ZendraEngine(SimulationType::TensorNetwork, host) {}

  /// The engine takes generic gate matrices.
  void CheckGenericGate(const char* operation) const override;
  uint64_t MeasureNoCollapse(const char* operation) override;
  std::complex<double> Amplitude(uint64_t basis_index) override;
  std::vector<double> AllProbabilities() override;
  std::vector<double> Probabilities(const std::vector<uint64_t>& basis_indices) override;
};

}  // namespace Simulators::Private
