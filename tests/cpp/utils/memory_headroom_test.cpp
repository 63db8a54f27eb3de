// The memory headroom against the kernel's own limits: physical memory, and an
// address-space limit set in a child process.

#include "utils/memory_headroom.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "test_support/address_space.h"

namespace {

TEST(MemoryHeadroom, NeverExceedsPhysicalMemory) {
  const uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
  EXPECT_EQ(Utils::PhysicalMemoryBytes(), physical);
  const uint64_t headroom = Utils::MemoryHeadroomBytes();
  EXPECT_GT(headroom, 0u);
  EXPECT_LE(headroom, physical);
  // Without an address-space limit the process can have the whole machine.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
  if (limit.rlim_cur == RLIM_INFINITY) EXPECT_EQ(Utils::MemoryLimitBytes(), physical);
  const uint64_t available = Utils::AvailableMemoryBytes();
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, physical);
}

// Under a limit of what is mapped plus 512 MiB, the headroom is that 512 MiB
// (less what the check itself maps), and it shrinks by what is then mapped.
// Runs in a child process, whose exit code names the failed check.
void CheckUnderAnAddressSpaceLimit() {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const uint64_t limit = TestSupport::MappedBytes() + 512 * kMiB;
  const TestSupport::AddressSpaceCap cap(limit);
  if (!cap.ok()) std::_Exit(2);
  const uint64_t before = Utils::MemoryHeadroomBytes();
  if (before > 512 * kMiB || before < 500 * kMiB) std::_Exit(3);
  if (Utils::MemoryLimitBytes() != std::min(limit, Utils::PhysicalMemoryBytes())) std::_Exit(6);
  auto block = std::make_unique<char[]>(128 * kMiB);
  std::memset(block.get(), 1, 128 * kMiB);
  // Published, so that the compiler cannot leave the allocation out.
  static char* volatile sink;
  sink = block.get();
  const uint64_t after = Utils::MemoryHeadroomBytes();
  if (before - after < 128 * kMiB || before - after > 140 * kMiB) std::_Exit(4);
  std::_Exit(block[kMiB] == 1 ? 0 : 5);
}

TEST(MemoryHeadroom, FollowsTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "no address-space limit can be set under the address sanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckUnderAnAddressSpaceLimit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
