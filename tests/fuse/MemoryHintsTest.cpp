// The locking, syncing, residency and advice calls (mlock, munlock, mlockall, munlockall,
// msync, mincore, madvise) on the handler bench. Where the host calls
// matter they are recorded (RecordingHostMemory, also at 64 KiB host pages); where the
// contents matter the real host runs them.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../utilities/memoryManager/RecordingHostMemory.h"
#include "HostCallRecorder.h"
#include "MemoryCallFixture.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/HostMemory.h"

namespace {

using namespace memorycalls;
using syscallbench::HostCall;
using syscallbench::HostCallRecorder;

using namespace i386call;
constexpr std::uint32_t WILLNEED = 3, DONTNEED = 4;
// The layout most tests use: A, two writable anonymous pages; a one-page hole; B, three
// read-only pages of a file.
constexpr std::uint32_t A = 0x30000000, HOLE = 0x30002000, B = 0x30003000;

// Host memory the test owns at a subject address, for subject pages the recording layer
// never maps: filled with a byte, unmapped at the end.
class OwnedMemory {
 public:
  OwnedMemory(std::uint32_t address, std::uint32_t length, std::uint8_t fill) : address(address), length(length) {
    void* at = mmap(reinterpret_cast<void*>(std::uintptr_t{address}), length, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    EXPECT_EQ(at, reinterpret_cast<void*>(std::uintptr_t{address}));
    std::memset(at, fill, length);
  }
  ~OwnedMemory() { munmap(reinterpret_cast<void*>(std::uintptr_t{address}), length); }
  OwnedMemory(const OwnedMemory&) = delete;
  OwnedMemory& operator=(const OwnedMemory&) = delete;

 private:
  std::uint32_t address, length;
};

class MemoryHints : public MemoryCalls {
 protected:
  void TearDown() override {
    if (recording != nullptr) {
      useHostMemoryForTesting(savedHost);
      RangeMemoryManager::resetForTesting();
      resetPageMapsForTesting();
      delete recording;
    }
    MemoryCalls::TearDown();
  }

  // From here on the mapper and the calls reach a recording layer with host pages of
  // 2^shift bytes; the area list and page maps it filled are dropped at the end.
  RecordingHostMemory& recordHost(unsigned shift = 12) {
    recording = new RecordingHostMemory(shift);
    savedHost = useHostMemoryForTesting(recording);
    return *recording;
  }

  void mapLayout() {
    mapAt(A, 2 * PAGE);
    const int fd = openFixture(3);
    Outcome out = call(MMAP2, {B, 3 * PAGE, R, PRIVATE | FIXED, static_cast<std::uint32_t>(fd), 0});
    ASSERT_FALSE(out.error) << out.value;
    if (recording != nullptr) recording->calls.clear();
  }

  // The recorded calls of one name as (address, length, argument).
  std::vector<std::vector<long>> hostCalls(const std::string& name) const {
    std::vector<std::vector<long>> found;
    for (const RecordingHostMemory::Call& c : recording->named(name)) {
      found.push_back({static_cast<long>(c.address), static_cast<long>(c.length), c.argument});
    }
    return found;
  }

  RecordingHostMemory* recording = nullptr;
  HostMemory* savedHost = nullptr;
};

using Calls = std::vector<std::vector<long>>;

// ---- mlock, munlock, mlockall, munlockall ----

TEST_F(MemoryHints, LockingGoesPieceByPieceAndStopsAtAHole) {
  RecordingHostMemory& host = recordHost();
  mapLayout();
  EXPECT_TRUE(call(MLOCK, {A, 6 * PAGE}).failedWith(ENOMEM));
  EXPECT_EQ(hostCalls("mlock"), (Calls{{A, 0x2000, 0}}));
  host.calls.clear();
  EXPECT_EQ(call(MUNLOCK, {B, 3 * PAGE}).eax, 0u);
  EXPECT_EQ(hostCalls("munlock"), (Calls{{B, 0x3000, 1}}));
  host.calls.clear();
  // The range grows to whole pages around an unaligned start.
  EXPECT_EQ(call(MLOCK, {A + 0x800, PAGE}).eax, 0u);
  EXPECT_EQ(hostCalls("mlock"), (Calls{{A, 0x2000, 0}}));
  host.calls.clear();
  EXPECT_TRUE(call(MLOCK, {0xFFFFF000, 0x2000}).failedWith(EINVAL));
  EXPECT_TRUE(call(MUNLOCK, {0xFFFFF000, 0x2000}).failedWith(EINVAL));
  EXPECT_TRUE(call(MLOCK, {0xFFFFF000, 0x1000}).failedWith(EINVAL));  // ends at 2^32, 0 in 32 bits
  EXPECT_TRUE(host.calls.empty());
  host.failWith("mlock", EAGAIN);
  EXPECT_TRUE(call(MLOCK, {B, PAGE}).failedWith(EAGAIN));
}

TEST_F(MemoryHints, LockingAllMemoryLocksEachMappedPieceAndMarksFutureMappings) {
  RecordingHostMemory& host = recordHost();
  mapLayout();
  EXPECT_TRUE(call(MLOCKALL, {0}).failedWith(EINVAL));
  EXPECT_TRUE(call(MLOCKALL, {4}).failedWith(EINVAL));
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(call(MLOCKALL, {1}).eax, 0u);
  EXPECT_EQ(hostCalls("mlock"), (Calls{{A, 0x2000, 0}, {B, 0x3000, 0}}));
  EXPECT_EQ(fuse.futureMappingsLocked, 0);
  // A host refusal leaves future mappings as they were.
  host.failWith("mlock", EAGAIN);
  EXPECT_TRUE(call(MLOCKALL, {3}).failedWith(EAGAIN));
  EXPECT_EQ(fuse.futureMappingsLocked, 0);
  host.failWith("", 0);
  host.calls.clear();
  EXPECT_EQ(call(MLOCKALL, {2}).eax, 0u);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(fuse.futureMappingsLocked, 1);
  mapAt(0x40000000, PAGE);
  EXPECT_EQ(areaAt(0x40000000)->type & MEMORY_MAP_LOCKED, MEMORY_MAP_LOCKED);
  // munlockall is the host's, and leaves the mark alone.
  {
    HostCallRecorder recorder([](const HostCall&, int* flag) {
      *flag = 1;
      return static_cast<long>(EPERM);
    });
    EXPECT_TRUE(call(MUNLOCKALL, {}).failedWith(EPERM));
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.calls()[0].number, SYS_munlockall);
  }
  {
    HostCallRecorder recorder;
    EXPECT_EQ(call(MUNLOCKALL, {}).eax, 0u);
  }
  EXPECT_EQ(fuse.futureMappingsLocked, 1);
}

// ---- msync ----

TEST_F(MemoryHints, SyncingAcrossAHoleSyncsBothSidesAndAnswersENOMEM) {
  RecordingHostMemory& host = recordHost();
  mapLayout();
  EXPECT_TRUE(call(MSYNC, {A + 1, PAGE, MS_SYNC}).failedWith(EINVAL));
  EXPECT_TRUE(host.calls.empty());
  EXPECT_TRUE(call(MSYNC, {A, 6 * PAGE, MS_SYNC | MS_INVALIDATE}).failedWith(ENOMEM));
  EXPECT_EQ(hostCalls("msync"), (Calls{{A, 0x2000, MS_SYNC | MS_INVALIDATE}, {B, 0x3000, MS_SYNC | MS_INVALIDATE}}));
  host.calls.clear();
  EXPECT_EQ(call(MSYNC, {B, 100, MS_ASYNC}).eax, 0u);
  EXPECT_EQ(hostCalls("msync"), (Calls{{B, 0x1000, MS_ASYNC}}));
  host.failWith("msync", EINVAL);
  EXPECT_TRUE(call(MSYNC, {A, PAGE, 7}).failedWith(EINVAL));
}

TEST_F(MemoryHints, SyncingOnLargeHostPagesCoversTheirWholePages) {
  recordHost(16);
  mapAt(0x30011000, 2 * PAGE);
  EXPECT_EQ(call(MSYNC, {0x30011000, 2 * PAGE, MS_SYNC}).eax, 0u);
  EXPECT_EQ(hostCalls("msync"), (Calls{{0x30010000, 0x10000, MS_SYNC}}));
}

// ---- mincore ----

TEST_F(MemoryHints, ResidencyRefusals) {
  mapLayout();
  mapAt(0x30100000, PAGE);
  mapAt(0x30101000, PAGE, R);
  const std::uint32_t vector = 0x30100000;
  struct Case {
    const char* what;
    std::uint32_t start, length, vector;
    int errnoValue;
  };
  const Case cases[] = {
      {"unaligned start", A + 1, PAGE, vector, EINVAL},
      {"an end beyond the subject's mappings", 0xBFFFF000, 0x2000, vector, ENOMEM},
      {"a hole", A, 6 * PAGE, vector, ENOMEM},
      {"a vector running into a read-only page", A, 2 * PAGE, 0x30100FFF, EFAULT},
  };
  for (const Case& c : cases) {
    bench.fill(0x30100000, PAGE, 0xEE);
    EXPECT_TRUE(call(MINCORE, {c.start, c.length, c.vector}).failedWith(c.errnoValue)) << c.what;
    EXPECT_EQ(bench.loadBytes(0x30100000, PAGE), std::vector<std::uint8_t>(PAGE, 0xEE)) << c.what;
  }
}

TEST_F(MemoryHints, ResidencyWritesOneEntryPerPage) {
  mapAt(A, 3 * PAGE);
  mapAt(0x30100000, PAGE);
  bench.fill(A, 3 * PAGE, 1);
  bench.fill(0x30100000, 16, 0xEE);
  EXPECT_EQ(call(MINCORE, {A, 3 * PAGE - 100, 0x30100000}).eax, 0u);
  const std::vector<std::uint8_t> entries = bench.loadBytes(0x30100000, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[i] & 1, 1) << i;
  EXPECT_EQ(entries[3], 0xEE);
}

TEST_F(MemoryHints, ResidencyOnLargeHostPagesAsksFromTheHostPageAndSpreadsItsBytes) {
  recordHost(16);
  OwnedMemory vector(0x30100000, 0x10000, 0xEE);
  mapAt(0x30100000, PAGE);
  mapAt(0x30011000, 3 * PAGE);
  EXPECT_EQ(call(MINCORE, {0x30011000, 3 * PAGE, 0x30100000}).eax, 0u);
  EXPECT_EQ(hostCalls("mincore"), (Calls{{0x30010000, 0x4000, 0}}));
  EXPECT_EQ(bench.loadBytes(0x30100000, 4), (std::vector<std::uint8_t>{1, 1, 1, 0xEE}));
  // A piece across a host-page boundary takes each page's byte from its own host page.
  recording->calls.clear();
  mapAt(0x3002E000, 3 * PAGE);
  EXPECT_EQ(call(MINCORE, {0x3002F000, 2 * PAGE, 0x30100000}).eax, 0u);
  EXPECT_EQ(hostCalls("mincore"), (Calls{{0x30020000, 0x11000, 0}}));
  EXPECT_EQ(bench.loadBytes(0x30100000, 3), (std::vector<std::uint8_t>{1, 2, 1}));
}

// ---- madvise ----

TEST_F(MemoryHints, AdviceReachesTheHostForWholeMappedRanges) {
  RecordingHostMemory& host = recordHost();
  mapLayout();
  struct Case {
    const char* what;
    std::uint32_t start, length, advice;
    int errnoValue;  // 0: success
    Calls madvise;
  };
  const Case cases[] = {
      {"unaligned start", A + 1, PAGE, WILLNEED, EINVAL, {}},
      {"length 0", A, 0, WILLNEED, 0, {}},
      {"negative length", A, 0x80000000, WILLNEED, EINVAL, {}},
      {"a hole", A, 6 * PAGE, WILLNEED, ENOMEM, {}},
      {"a hole, given up", A, 6 * PAGE, DONTNEED, ENOMEM, {}},
      {"advice passed unchanged", A, 2 * PAGE, WILLNEED, 0, {{A, 0x2000, WILLNEED}}},
      {"a partial page is a whole one", B, 100, WILLNEED, 0, {{B, 0x1000, WILLNEED}}},
  };
  for (const Case& c : cases) {
    host.calls.clear();
    Outcome out = call(MADVISE, {c.start, c.length, c.advice});
    if (c.errnoValue == 0) {
      EXPECT_FALSE(out.error) << c.what << ": " << out.value;
      EXPECT_EQ(out.eax, 0u) << c.what;
    } else {
      EXPECT_TRUE(out.failedWith(c.errnoValue)) << c.what << ": " << out.value;
    }
    EXPECT_EQ(hostCalls("madvise"), c.madvise) << c.what;
  }
  host.failWith("madvise", EBADF);
  EXPECT_TRUE(call(MADVISE, {A, PAGE, 100}).failedWith(EBADF));
}

TEST_F(MemoryHints, GivingUpPagesZeroesExactlyThem) {
  mapAt(0x30000000, 4 * PAGE);
  bench.fill(0x30000000, 4 * PAGE, 0x5A);
  EXPECT_EQ(call(MADVISE, {0x30001000, 2 * PAGE, DONTNEED}).eax, 0u);
  EXPECT_EQ(bench.loadBytes(0x30000000, PAGE), std::vector<std::uint8_t>(PAGE, 0x5A));
  EXPECT_EQ(bench.loadBytes(0x30001000, 2 * PAGE), std::vector<std::uint8_t>(2 * PAGE, 0));
  EXPECT_EQ(bench.loadBytes(0x30003000, PAGE), std::vector<std::uint8_t>(PAGE, 0x5A));
  // A length short of a page gives up the whole page, as the kernel does.
  EXPECT_EQ(call(MADVISE, {0x30000000, 100, DONTNEED}).eax, 0u);
  EXPECT_EQ(bench.loadBytes(0x30000000, PAGE), std::vector<std::uint8_t>(PAGE, 0));
  EXPECT_EQ(bench.loadBytes(0x30003000, PAGE), std::vector<std::uint8_t>(PAGE, 0x5A));
}

// The C library gives up an exiting thread's stack from the block's start, its guard page.
TEST_F(MemoryHints, AThreadStackGivenUpFromItsGuardPage) {
  Outcome block = call(MMAP2, {0x30000000, 4 * PAGE, 0, PRIVATE | ANON | FIXED | 0x20000, NO_FD, 0});
  ASSERT_FALSE(block.error) << block.value;
  ASSERT_EQ(call(MPROTECT, {0x30001000, 3 * PAGE, R | W}).eax, 0u);
  bench.fill(0x30001000, 3 * PAGE, 0x77);
  Outcome out = call(MADVISE, {0x30000000, 4 * PAGE, DONTNEED});
  EXPECT_FALSE(out.error) << out.value;
  EXPECT_EQ(out.eax, 0u);
  EXPECT_EQ(bench.loadBytes(0x30001000, 3 * PAGE), std::vector<std::uint8_t>(3 * PAGE, 0));
}

TEST_F(MemoryHints, GivenUpPagesOfAFileReadTheFileAgain) {
  const int fd = openFixture(2);
  ASSERT_FALSE(call(MMAP2, {0x30000000, 2 * PAGE, R | W, PRIVATE | FIXED, static_cast<std::uint32_t>(fd), 0}).error);
  bench.fill(0x30000000, 2 * PAGE, 'z');
  EXPECT_EQ(call(MADVISE, {0x30001000, PAGE, DONTNEED}).eax, 0u);
  EXPECT_EQ(bench.loadBytes(0x30000000, PAGE), std::vector<std::uint8_t>(PAGE, 'z'));
  EXPECT_EQ(bench.loadBytes(0x30001000, PAGE), std::vector<std::uint8_t>(PAGE, 'b'));
}

// Private mappings of programs are copies the translator made; it cannot give them up.
TEST_F(MemoryHints, GivingUpCopiedProgramPagesIsAnInternalError) {
  const int fd = openFixture(1);
  ASSERT_EQ(pwrite(fd, "\x7f" "ELF", 4, 0), 4);
  ASSERT_FALSE(call(MMAP2, {0x30000000, PAGE, R | W, PRIVATE | FIXED, static_cast<std::uint32_t>(fd), 0}).error);
  EXPECT_EXIT(call(MADVISE, {0x30000000, PAGE, DONTNEED}), ::testing::ExitedWithCode(1),
              "Unimplemented case: madvise");
}

TEST_F(MemoryHints, GivingUpPagesOnLargeHostPages) {
  recordHost(16);
  OwnedMemory memory(0x30010000, 0x30000, 0xAB);
  mapAt(0x30010000, 0x30000);
  recording->calls.clear();
  // Two subject pages inside one host page: cleared in place, nothing asked of the host.
  EXPECT_EQ(call(MADVISE, {0x30011000, 2 * PAGE, DONTNEED}).eax, 0u);
  EXPECT_TRUE(recording->named("madvise").empty());
  EXPECT_EQ(bench.loadBytes(0x30010FFF, 1)[0], 0xAB);
  EXPECT_EQ(bench.loadBytes(0x30011000, 2 * PAGE), std::vector<std::uint8_t>(2 * PAGE, 0));
  EXPECT_EQ(bench.loadBytes(0x30013000, 1)[0], 0xAB);
  // The whole host page goes to the host, the page before it is cleared.
  EXPECT_EQ(call(MADVISE, {0x3002F000, 0x11000, DONTNEED}).eax, 0u);
  EXPECT_EQ(hostCalls("madvise"), (Calls{{0x30030000, 0x10000, DONTNEED}}));
  EXPECT_EQ(bench.loadBytes(0x3002EFFF, 1)[0], 0xAB);
  EXPECT_EQ(bench.loadBytes(0x3002F000, PAGE), std::vector<std::uint8_t>(PAGE, 0));
}

}  // namespace
