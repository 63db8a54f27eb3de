#pragma once

#include <cstdint>

namespace Types {
using qubit_t = uint64_t;
}
