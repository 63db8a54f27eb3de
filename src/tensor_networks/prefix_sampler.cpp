#include "tensor_networks/prefix_sampler.h"

#include <algorithm>

#include "utils/random.h"

namespace TensorNetworks {

PrefixSampler::PrefixSampler(TensorNetworkSimulator& network, std::vector<Types::qubit_t> qubits,
                             size_t max_entries)
    : network_(network),
      qubits_(std::move(qubits)),
      max_entries_(std::min<size_t>(max_entries, kNone)),
      path_p1_(qubits_.size(), 0.0) {
  NewEntry();
}

uint32_t PrefixSampler::NewEntry() {
  if (entries_.size() >= max_entries_) return kNone;
  entries_.emplace_back();
  known_.push_back(false);
  return static_cast<uint32_t>(entries_.size() - 1);
}

void PrefixSampler::CollapseOnto(size_t length, const std::vector<bool>& outcomes) {
  if (dirty_) network_.RestoreState();
  dirty_ = true;
  // The projectors qubit-by-qubit measurement applied, with its probabilities.
  for (size_t i = 0; i < length; ++i)
    network_.ApplyProjector(qubits_[i], !outcomes[i], outcomes[i] ? path_p1_[i] : 1.0 - path_p1_[i]);
}

void PrefixSampler::Shot(std::vector<bool>& outcomes) {
  const size_t m = qubits_.size();
  outcomes.resize(m);
  uint32_t entry = entries_.empty() ? kNone : 0;
  // The network stands at the prefix drawn so far.
  bool collapsed = false;
  for (size_t i = 0; i < m; ++i) {
    const Types::qubit_t q = qubits_[i];
    double p1;
    if (entry != kNone && known_[entry]) {
      p1 = entries_[entry].p1;
    } else {
      if (!collapsed) {
        CollapseOnto(i, outcomes);
        collapsed = true;
      }
      p1 = network_.GetQubitProbability(q, false);
      ++contractions_;
      if (entry != kNone) {
        entries_[entry].p1 = p1;
        known_[entry] = true;
      }
    }
    // The draw and the rule of TensorNetworkSimulator::Measure.
    const double u = Utils::Uniform53(network_.rng_);
    const bool one = p1 > u;
    outcomes[i] = one;
    path_p1_[i] = p1;
    if (collapsed) network_.ApplyProjector(q, !one, one ? p1 : 1.0 - p1);
    if (entry != kNone) {
      uint32_t child = entries_[entry].child[one];
      if (child == kNone && i + 1 < m) {
        child = NewEntry();
        entries_[entry].child[one] = child;
      }
      entry = child;
    }
  }
}

}  // namespace TensorNetworks
