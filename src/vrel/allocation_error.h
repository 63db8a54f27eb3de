#pragma once

// A failed allocation of an engine's state, reported in words: which
// register, how many qubits and how many bytes it needed (or, for structures
// that are not registers, a sentence of the caller's own). It is a
// std::bad_alloc, so callers that handle memory exhaustion (and the binding
// layer, which raises MemoryError) keep treating it as one.

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

namespace Vrel {

class AllocationError : public std::bad_alloc {
 public:
  /// `what_register` reads as "a state vector", "a density matrix", ...
  AllocationError(const char* what_register, uint64_t num_qubits, long double bytes)
      : message_("Not enough memory for " + std::string(what_register) + " of " + std::to_string(num_qubits) +
                 " qubits (" + FormatBytes(bytes) + " bytes)") {}

  /// A sentence of the caller's own: what could not be held and how big it was.
  explicit AllocationError(std::string message) : message_(std::move(message)) {}

  const char* what() const noexcept override { return message_.c_str(); }

  static std::string FormatBytes(long double bytes) {
    // Exact below 2^64; larger sizes (a register no machine holds) in
    // scientific notation.
    if (bytes < 18446744073709551615.0L) return std::to_string(static_cast<uint64_t>(bytes));
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.3Le", bytes);
    return buffer;
  }

 private:
  std::string message_;
};

}  // namespace Vrel
