#pragma once

// How much more memory this process can still get, for structures that are
// checked before they are allocated (a joined state, a register handed to a
// library that cannot report why it failed).
//
// Two bounds apply, and the smaller one wins: the machine's physical memory
// less what the process already holds resident, and, when an address-space
// limit is set (RLIMIT_AS, `ulimit -v`), that limit less the address space
// already mapped. Memory that other processes use is not subtracted: it comes
// and goes, and a check against it would refuse runs that succeed a moment
// later. A structure larger than the headroom cannot be held; one below it
// may still fail, so allocations stay guarded as well.

#include <cstdint>

namespace Utils {

/// The bytes this process can still allocate, as above; UINT64_MAX when the
/// system reports neither bound.
uint64_t MemoryHeadroomBytes() noexcept;

/// What the kernel estimates can still be allocated on the whole machine
/// without swapping (MemAvailable), which counts what other processes hold;
/// 0 when it cannot be read.
uint64_t AvailableMemoryBytes() noexcept;

/// The machine's physical memory (sysconf); 0 when it cannot be read.
uint64_t PhysicalMemoryBytes() noexcept;

/// The memory this process can have at all: the address-space limit when one
/// is set and below the physical memory, else the physical memory; 0 when
/// neither can be read. For messages ("the process can have ... bytes").
uint64_t MemoryLimitBytes() noexcept;

}  // namespace Utils
