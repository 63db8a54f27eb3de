#pragma once

// Address-space caps for the tests of what happens when memory runs out: a
// cap (RLIMIT_AS) makes an allocation fail for real, at a size the test
// chooses, without taking the machine's memory. No cap can be set under the
// address sanitizer, whose shadow memory needs terabytes of address space;
// such tests skip there.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace TestSupport {

/// The address space this process has mapped, in bytes (the first field of
/// /proc/self/statm); 0 when it cannot be read.
inline uint64_t MappedBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return 0;
  unsigned long long pages = 0;
  if (std::fscanf(file, "%llu", &pages) != 1) pages = 0;
  std::fclose(file);
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
}

/// Sets the soft address-space limit to `bytes` for its lifetime and puts
/// the previous limit back at its end; `ok()` says whether the limit took.
class AddressSpaceCap {
 public:
  explicit AddressSpaceCap(uint64_t bytes) {
    if (getrlimit(RLIMIT_AS, &saved_) != 0) return;
    rlimit capped = saved_;
    capped.rlim_cur = static_cast<rlim_t>(bytes);
    if (saved_.rlim_max != RLIM_INFINITY && capped.rlim_cur > saved_.rlim_max) return;
    ok_ = setrlimit(RLIMIT_AS, &capped) == 0;
  }
  AddressSpaceCap(const AddressSpaceCap&) = delete;
  AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;
  ~AddressSpaceCap() {
    if (ok_) setrlimit(RLIMIT_AS, &saved_);
  }

  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  bool ok_ = false;
};

}  // namespace TestSupport
