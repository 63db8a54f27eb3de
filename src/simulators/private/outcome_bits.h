#pragma once

// Outcome keys of the sampling operations, shared by the QuEST adapter and
// the composite simulator: a basis index (bit q = qubit q) turned into the
// outcome of a list of qubits (bit i or element i = the i-th listed qubit).

#include <cstdint>
#include <iostream>
#include <vector>

#include "types.h"
#include "utils/bit_words.h"

namespace Simulators::Private::OutcomeBits {

/// Bit i is bit qubits[i] of the index; only the first 64 listed qubits fit.
inline uint64_t Pack(const std::vector<Types::qubit_t>& qubits, uint64_t index) {
  namespace BW = Utils::BitWords;
  uint64_t outcome = 0;
  const size_t n = qubits.size() < BW::kBits ? qubits.size() : BW::kBits;
  for (size_t i = 0; i < n; ++i)
    if (qubits[i] < BW::kBits && BW::Get(&index, qubits[i])) BW::SetOne(&outcome, i);
  return outcome;
}

/// Element i is bit qubits[i] of the index.
inline std::vector<bool> Unpack(const std::vector<Types::qubit_t>& qubits, uint64_t index) {
  std::vector<bool> outcome(qubits.size());
  for (size_t i = 0; i < qubits.size(); ++i)
    outcome[i] = qubits[i] < Utils::BitWords::kBits && Utils::BitWords::Get(&index, qubits[i]);
  return outcome;
}

/// Elements 0 ... n-1 are bits 0 ... n-1 of the index (false from 64 on).
inline std::vector<bool> IndexBits(uint64_t index, size_t n) {
  std::vector<bool> bits(n);
  for (size_t i = 0; i < n && i < Utils::BitWords::kBits; ++i) bits[i] = Utils::BitWords::Get(&index, i);
  return bits;
}

inline void WarnMeasurementWidth() {
  std::cerr << "Warning: The number of qubits to measure is larger than the number of bits in the size_t type, the "
               "outcome will be undefined"
            << std::endl;
}

inline void WarnRegisterWidth() {
  std::cerr << "Warning: The number of qubits to measure is larger than the number of bits in the Types::qubit_t "
               "type, the outcome will be undefined"
            << std::endl;
}

}  // namespace Simulators::Private::OutcomeBits
