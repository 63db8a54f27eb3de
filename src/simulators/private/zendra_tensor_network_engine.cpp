#include "simulators/private/zendra_tensor_network_engine.h"

#include <stdexcept>
#include <string>

namespace Simulators::Private {

void ZendraTensorNetworkEngine::CheckGenericGate(const char* operation) const { ThrowUnavailable(operation); }

uint64_t ZendraTensorNetworkEngine::MeasureNoCollapse(const char* operation) {
  throw std::runtime_error(std::string(operation) +
                           ": Invalid simulation type for measuring all the qubits without collapsing the state.");
}

std::complex<double> ZendraTensorNetworkEngine::Amplitude(uint64_t basis_index) {
  (void)basis_index;
  throw std::runtime_error("ZendraState::Amplitude: Not supported for the tensor network simulator.");
}

std::vector<double> ZendraTensorNetworkEngine::AllProbabilities() {
  throw std::runtime_error("ZendraState::AllProbabilities: Invalid simulation type for obtaining probabilities.");
}

std::vector<double> ZendraTensorNetworkEngine::Probabilities(const std::vector<uint64_t>& basis_indices) {
  (void)basis_indices;
  throw std::runtime_error("ZendraState::Probabilities: Not implemented yet for the tensor network simulator.");
}

}  // namespace Simulators::Private
