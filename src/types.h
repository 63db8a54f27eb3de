#pragma once

#include <cstdint>

namespace Types {

/// A qubit index. Qubit lists are vectors of it; classical-bit indices are
/// 64-bit unsigned integers (size_t) as well.
using qubit_t = uint64_t;

}  // namespace Types
