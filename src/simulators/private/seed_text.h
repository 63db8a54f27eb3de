#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Simulators::Private {

/// A "seed" value read as an unsigned 64-bit decimal number, as the standard
/// conversion reads it; its two failures are std::invalid_argument "invalid
/// stoull argument" and std::out_of_range "stoull argument out of range", in
/// words that do not depend on the standard library.
inline uint64_t ParseSeedText(const std::string& text) {
  try {
    return std::stoull(text, nullptr, 10);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoull argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoull argument out of range");
  }
}

}  // namespace Simulators::Private
