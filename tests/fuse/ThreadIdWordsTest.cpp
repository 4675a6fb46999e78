#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CreationFixture.h"
#include "fuse/syscalls-Slinux/ThreadIdWords.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

// The word at the end of the first page runs into whatever the test records after it.
class ThreadIdWords : public CreationFixture {
 protected:
  static constexpr std::uint32_t PAGE = 0x1000;
  static constexpr std::uint32_t REGIONS = 0x33000000;
};

// Whether the host thread sleeps in the kernel (its /proc state is S).
bool isSleeping(long tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

}  // namespace

// The words are checked over all four bytes: a word running out of its area into a hole or
// into a read-only area is not touched. Each case has pages of its own.
TEST_F(ThreadIdWords, AWordIsStoredOnlyWhenAllItsBytesAreWritable) {
  struct Case {
    const char* name;
    bool secondPageWritable;
    bool secondPageRecorded;
    std::uint32_t offset;
    bool stored;
  };
  const Case cases[] = {
      {"inside the area", true, true, 0x10, true},
      {"across two writable areas", true, true, PAGE - 2, true},
      {"into a hole", true, false, PAGE - 2, false},
      {"into a read-only area", false, true, PAGE - 2, false},
  };
  std::uint32_t region = REGIONS;
  for (const Case& c : cases) {
    region += 0x10000;
    bench.mapSubject(region, PAGE, true, true);
    if (c.secondPageRecorded) bench.mapSubject(region + PAGE, PAGE, true, c.secondPageWritable);
    const std::uint32_t address = region + c.offset;
    // The bytes of a hole cannot be read back; those of the other cases can.
    if (c.secondPageRecorded) setWord(address, 0x11111111);
    EXPECT_EQ(storeThreadIdWord(context, address, 0x1234), c.stored) << c.name;
    if (c.secondPageRecorded) {
      EXPECT_EQ(word(address), c.stored ? 0x1234u : 0x11111111u) << c.name;
    }
    EXPECT_EQ(memoryMapLock, 0u) << c.name;
  }
  EXPECT_FALSE(storeThreadIdWord(context, 0, 0x1234));
}

TEST_F(ThreadIdWords, TheClearChildTidWordIsClearedUnlessTheThreadIsAVforkChildOrTheWordIsNotWritable) {
  bench.mapSubject(REGIONS, PAGE, true, true);
  struct Case {
    const char* name;
    std::uint32_t relation;
    std::uint32_t address;
    bool cleared;
  };
  const Case cases[] = {
      {"a thread", 0, REGIONS + 0x20, true},
      {"a memory-sharing process", 2, REGIONS + 0x20, true},
      {"a vfork child", 1, REGIONS + 0x20, false},
      {"a word running into a hole", 0, REGIONS + PAGE - 4 + 2, false},
  };
  for (const Case& c : cases) {
    const std::uint32_t stored = c.address - (c.address & 3);
    setWord(stored, 0x4321);
    context->processRelation = c.relation;
    context->clearChildTid = c.address;
    clearChildTidAndWake(context);
    EXPECT_EQ(word(stored), c.cleared ? 0u : 0x4321u) << c.name;
    EXPECT_EQ(context->clearChildTid, 0u) << c.name;
    EXPECT_EQ(memoryMapLock, 0u) << c.name;
  }
}

// A thread waiting on the word (as a joining thread of the C library does) is woken: without
// the wake the join below never ends.
TEST_F(ThreadIdWords, ClearingWakesAWaiterOnTheWord) {
  const std::uint32_t address = BASE + 0x40;
  setWord(address, 0x77);
  long waiterTid = 0;
  volatile bool ready = false;
  std::thread waiter([&] {
    waiterTid = syscall(SYS_gettid);
    ready = true;
    syscall(SYS_futex, reinterpret_cast<void*>(SoftwareMultiRangePosixMemoryMapper::getTargetAddress(address)),
            FUTEX_WAIT, __builtin_bswap32(0x77u), nullptr, nullptr, 0);
  });
  while (!ready) std::this_thread::yield();
  for (int i = 0; i < 100000 && !isSleeping(waiterTid); ++i) std::this_thread::yield();
  context->clearChildTid = address;
  clearChildTidAndWake(context);
  waiter.join();
  EXPECT_EQ(word(address), 0u);
}
