#pragma once

// What the QuEST wrapper stand-in accepts, shared with the adapter so that
// the adapter can refuse a register by name before the library is asked.

#include <cstdint>

namespace QuestWrapper {

/// The largest register CreateSimulator accepts (2^32 amplitudes are 64 GiB).
inline constexpr int32_t kMaxQubits = 32;

}  // namespace QuestWrapper
