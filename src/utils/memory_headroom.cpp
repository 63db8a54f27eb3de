/*
 * Derives how much more memory this process can get from /proc, sysconf and the RLIMIT_AS soft
 * limit, rereading them on every call and keeping no state. Each reader returns 0 when its figure
 * cannot be read, and MemoryHeadroomBytes skips any bound reported as 0.
 */
#include "utils/memory_headroom.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace Utils {

namespace {

// The process's mapped and resident pages, from the kernel's own count;
// false when it cannot be read.
bool ReadPages(uint64_t& mapped, uint64_t& resident) noexcept {
  // statm gives both figures in pages, not bytes; callers multiply them by the page size.
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return false;
  unsigned long long size = 0, rss = 0;
  const bool read = std::fscanf(file, "%llu %llu", &size, &rss) == 2;
  std::fclose(file);
  mapped = size;
  resident = rss;
  return read;
}

// Saturates at 0, so a process already past a bound gets no headroom instead of a wrapped huge
// value.
uint64_t Remaining(uint64_t limit, uint64_t used) noexcept { return limit > used ? limit - used : 0; }

// The soft address-space limit (RLIMIT_AS, `ulimit -v`); 0 when none is set.
uint64_t AddressSpaceLimit() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace

uint64_t AvailableMemoryBytes() noexcept {
  std::FILE* meminfo = std::fopen("/proc/meminfo", "r");
  if (meminfo == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  bool found = false;
  while (!found && std::fgets(line, sizeof(line), meminfo))
    found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
  std::fclose(meminfo);
  // MemAvailable is in kB: 2048 kB gives 2097152 bytes.
  return found ? static_cast<uint64_t>(kib) * 1024 : 0;
}

uint64_t PhysicalMemoryBytes() noexcept {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  return pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
}

uint64_t MemoryLimitBytes() noexcept {
  const uint64_t physical = PhysicalMemoryBytes();
  const uint64_t limit = AddressSpaceLimit();
  if (limit == 0) return physical;
  return physical == 0 ? limit : std::min(limit, physical);
}

uint64_t MemoryHeadroomBytes() noexcept {
  uint64_t headroom = std::numeric_limits<uint64_t>::max();
  const long page_size = sysconf(_SC_PAGE_SIZE);
  uint64_t mapped = 0, resident = 0;
  // When the page counts cannot be read, usage counts as 0, so the whole bound is left as
  // headroom.
  const bool have_pages = page_size > 0 && ReadPages(mapped, resident);
  const uint64_t page = page_size > 0 ? static_cast<uint64_t>(page_size) : 0;

  if (const uint64_t physical = PhysicalMemoryBytes(); physical > 0)
    headroom = std::min(headroom, Remaining(physical, have_pages ? resident * page : 0));
  if (const uint64_t limit = AddressSpaceLimit(); limit > 0)
    headroom = std::min(headroom, Remaining(limit, have_pages ? mapped * page : 0));
  return headroom;
}

}  // namespace Utils
