// The break and mapping calls (brk, old_mmap, mmap2, munmap) and the protection and
// remapping calls (mprotect, mremap, remap_file_pages) on the handler bench: the answer,
// the area list afterwards and, where it matters, subject memory and the code manager.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../utilities/memoryManager/RecordingHostMemory.h"
#include "MemoryCallFixture.h"
#include "fuse/syscalls-Slinux/IoctlDispatch.h"
#include "fuse/syscalls-Slinux/MemoryCalls.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/HostMemory.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

using namespace memorycalls;

// ---- brk ----

TEST_F(MemoryCalls, TheBreakGrowsIntoOneHeapAreaAndShrinksByWholePages) {
  // A request of 0 lies below the lowest break allowed, so it moves nothing and the answer is the
  // break as it stands. The test uses it to read the kept value.
  EXPECT_EQ(call(BRK, {0}).eax, BREAK);
  // The answer repeats the address asked for, while the kept break is rounded up to a page: BREAK
  // + 0x10 is answered as such, yet the next query gives BREAK + 0x1000.
  EXPECT_EQ(call(BRK, {BREAK + 0x10}).eax, BREAK + 0x10);
  EXPECT_EQ(call(BRK, {0}).eax, BREAK + 0x1000);
  // Within the page below the break nothing moves.
  EXPECT_EQ(call(BRK, {BREAK + 0x800}).eax, BREAK + 0x800);
  EXPECT_EQ(call(BRK, {0}).eax, BREAK + 0x1000);
  // 0x2800 rounds up to 0x3000, so two pages join the one already there. The heap must still be a
  // single area afterwards, not one area for each growth.
  Outcome grown = call(BRK, {BREAK + 0x2800});
  EXPECT_EQ(grown.eax, BREAK + 0x2800);
  EXPECT_FALSE(grown.error);
  EXPECT_EQ(fuse.currentBreak, BREAK + 0x3000);
  std::vector<Area> list = areas();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].start, BREAK);
  EXPECT_EQ(list[0].length, 0x3000u);
  EXPECT_EQ(list[0].type, MEMORY_MAP_HEAP);
  EXPECT_TRUE(list[0].read && list[0].write && !list[0].execute);
  // The word lies in the last page gained, which shows that the growth reached subject memory and
  // not just the area list.
  bench.store32(BREAK + 0x2000, 0x12345678);
  EXPECT_EQ(bench.load32(BREAK + 0x2000), 0x12345678u);
  EXPECT_EQ(call(BRK, {BREAK + 0x1000}).eax, BREAK + 0x1000);
  EXPECT_EQ(fuse.currentBreak, BREAK + 0x1000);
  list = areas();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].length, 0x1000u);
}

TEST_F(MemoryCalls, TheBreakNeverGoesBelowWhereTheLoaderPutIt) {
  // Two mapped pages directly below the break are what a shrink without a lower limit would
  // release. They must survive the request for BREAK - 0x2000.
  mapAt(BREAK - 0x2000, 0x2000);
  ASSERT_EQ(call(BRK, {BREAK + 0x1000}).eax, BREAK + 0x1000);
  Outcome out = call(BRK, {BREAK - 0x2000});
  // A refused break is no error to the subject: the flag stays clear and the answer is the
  // unchanged break, so a caller has to compare the answer with what it asked for.
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.eax, BREAK + 0x1000);
  EXPECT_EQ(fuse.currentBreak, BREAK + 0x1000);
  ASSERT_NE(areaAt(BREAK - 0x2000), nullptr);
  EXPECT_EQ(areaAt(BREAK - 0x2000)->length, 0x2000u);
}

TEST_F(MemoryCalls, AGrowthWhoseFirstPageIsTakenKeepsTheBreak) {
  // A read-only page sits exactly where the heap would begin. Growing over it would destroy a
  // mapping the subject still owns.
  mapAt(BREAK, PAGE, R);
  const std::vector<Area> before = areas();
  Outcome out = call(BRK, {BREAK + 0x1000});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.eax, BREAK);
  EXPECT_EQ(fuse.currentBreak, BREAK);
  // The area count and the ordinary type of the first area show that the occupied page was neither
  // replaced nor turned into heap.
  ASSERT_EQ(areas().size(), before.size());
  EXPECT_EQ(areas()[0].type, MEMORY_MAP_ORDINARY);
}

TEST_F(MemoryCalls, LockedHeapGrowthsStayApart) {
  // With this field set, new heap memory carries the locked bit as well. SetUp puts it back to 0,
  // so the setting doesn't reach the next test.
  fuse.futureMappingsLocked = 1;
  ASSERT_EQ(call(BRK, {BREAK + 0x1000}).eax, BREAK + 0x1000);
  ASSERT_EQ(call(BRK, {BREAK + 0x2000}).eax, BREAK + 0x2000);
  const std::vector<Area> list = areas();
  // The two growths touch and have equal type and rights, but locked areas aren't joined. Without
  // the lock the same steps would leave one area, as in the first break test.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].type, MEMORY_MAP_HEAP | MEMORY_MAP_LOCKED);
  EXPECT_EQ(list[1].type, MEMORY_MAP_HEAP | MEMORY_MAP_LOCKED);
}

// ---- mmap2 and old_mmap, anonymous ----

TEST_F(MemoryCalls, AnonymousMappingsAreTakenFromTheTopDownOrWhereTheHintIsFree) {
  // The search without a hint hands out the highest free range ending at or below 0xBF000000:
  // first 0xBEFFF000, then the page under it. The hint 0x20000123 is rounded down to its page,
  // 0x20000000.
  EXPECT_EQ(call(MMAP2, {0, 0x1000, R | W, PRIVATE | ANON, NO_FD, 0}).eax, 0xBEFFF000u);
  EXPECT_EQ(call(MMAP2, {0, 0x1000, R | W, PRIVATE | ANON, NO_FD, 0}).eax, 0xBEFFE000u);
  EXPECT_EQ(call(MMAP2, {0x20000123, 0x1000, R, PRIVATE | ANON, NO_FD, 0}).eax, 0x20000000u);
  // Without MAP_FIXED a range ending beyond 0xC0000000 loses its hint.
  EXPECT_EQ(call(MMAP2, {0xBFFFF000, 0x2000, R, PRIVATE | ANON, NO_FD, 0}).eax, 0xBEFFC000u);
  // The range 0xBFFFF000 + 0x2000 ends at 0xC0001000, so the request above went to the search and
  // got the two pages below 0xBEFFE000, which is 0xBEFFC000.
  const RangeMemoryManager::VMArea* hinted = areaAt(0x20000000);
  ASSERT_NE(hinted, nullptr);
  EXPECT_TRUE(hinted->read && !hinted->write);
  // A write-only mapping is readable, as on x86.
  EXPECT_EQ(call(MMAP2, {0x20010000, 0x1000, W, PRIVATE | ANON | FIXED, NO_FD, 0}).eax, 0x20010000u);
  EXPECT_TRUE(areaAt(0x20010000)->read);
}

TEST_F(MemoryCalls, MappingRequestsTheSystemRefuses) {
  struct Case {
    const char* what;
    std::uint32_t address, length, flags;
    int errnoValue;
  };
  // The descriptor is -1 in each row. The grows-down row has no ANON flag and still gets EINVAL,
  // not EBADF, so the flags are judged before the descriptor. Both ENOMEM rows are fixed requests
  // reaching past 0xC0000000: 0xBFFFF000 + 0x2000 ends at 0xC0001000.
  const Case cases[] = {
      {"shared and private", 0, PAGE, SHARED | PRIVATE | ANON, EINVAL},
      {"no mapping type", 0, PAGE, ANON, EINVAL},
      {"length 0", 0, 0, PRIVATE | ANON, EINVAL},
      {"fixed and unaligned", 0x20000800, PAGE, PRIVATE | ANON | FIXED, EINVAL},
      {"grows down with a file", 0, PAGE, PRIVATE | GROWSDOWN, EINVAL},
      {"fixed beyond 0xC0000000", 0xBFFFF000, 0x2000, PRIVATE | ANON | FIXED, ENOMEM},
      {"fixed above 0xBFFFFFFF", 0xC0000000, PAGE, PRIVATE | ANON | FIXED, ENOMEM},
  };
  for (const Case& c : cases) {
    Outcome out = call(MMAP2, {c.address, c.length, R | W, c.flags, NO_FD, 0});
    EXPECT_TRUE(out.failedWith(c.errnoValue)) << c.what << ": " << out.value;
    // The subject sees the error as the negated errno in eax, so both the bench's view and the
    // register are checked.
    EXPECT_EQ(out.signedEax(), -c.errnoValue) << c.what;
  }
  // None of the refusals may leave a partly made area behind.
  EXPECT_TRUE(areas().empty());
}

TEST_F(MemoryCalls, MappingFlagsGiveTheAreaItsKind) {
  struct Case {
    std::uint32_t flags;
    bool lockFuture;
    MemoryMapType type;
  };
  // The fourth row has no LOCKED flag of its own: the lock comes from the process-wide setting,
  // and the resulting type is the same as in the third row.
  const Case cases[] = {
      {PRIVATE | ANON, false, MEMORY_MAP_ORDINARY},
      {PRIVATE | ANON | NORESERVE, false, MEMORY_MAP_NORESERVE},
      {PRIVATE | ANON | LOCKED, false, MEMORY_MAP_LOCKED},
      {PRIVATE | ANON, true, MEMORY_MAP_LOCKED},
      {PRIVATE | ANON | GROWSDOWN, false, MEMORY_MAP_STACK},
  };
  std::uint32_t address = 0x30000000;
  for (const Case& c : cases) {
    // Set anew in each round, so the lock switched on for the fourth row doesn't leak into the
    // fifth, which expects the plain stack type.
    fuse.futureMappingsLocked = c.lockFuture ? 1 : 0;
    ASSERT_EQ(call(MMAP2, {address, PAGE, R | W, c.flags | FIXED, NO_FD, 0}).eax, address);
    EXPECT_EQ(areaAt(address)->type, c.type) << std::hex << c.flags;
    // The step of 0x10000 leaves a gap between one-page areas, so no area touches another and each
    // type can be read by itself.
    address += 0x10000;
  }
}

TEST_F(MemoryCalls, AFixedMappingTrimsOrSplitsWhatWasThere) {
  mapAt(0x30000000, 0x4000, R | W);
  // The page that is about to be replaced gets a visible pattern. Only then does reading zeros at
  // the end show that its old contents are gone.
  bench.fill(0x30001000, PAGE, 0x5A);
  mapAt(0x30001000, PAGE, R | W);
  // This range starts on the last page of the first mapping and runs one page past its end, so it
  // trims the tail, while the mapping before it cut a hole in the middle.
  mapAt(0x30003000, 0x2000, R | X);
  // The first three areas have the same rights and touch, yet they stay apart: a new anonymous
  // mapping isn't merged with its neighbours here.
  EXPECT_EQ(extents(), (Extents{{0x30000000, PAGE}, {0x30001000, PAGE}, {0x30002000, PAGE}, {0x30003000, 0x2000}}));
  EXPECT_FALSE(areaAt(0x30002000)->execute);
  EXPECT_TRUE(areaAt(0x30003000)->execute);
  // The new mapping is fresh memory.
  EXPECT_EQ(bench.loadBytes(0x30001000, 4), std::vector<std::uint8_t>(4, 0));
}

TEST_F(MemoryCalls, OldMmapReadsItsWholeArgumentBlock) {
  bench.mapSubject(0x10000000, PAGE, true, true);
  const std::uint32_t block = 0x10000000;
  // The block holds address, length, protection, flags, descriptor and offset, each a 32-bit word.
  // The offset counts bytes, unlike the last argument of mmap2, which counts pages.
  const std::uint32_t words[] = {0x30000000, 0x2000, R | W, PRIVATE | ANON | FIXED, NO_FD, 0};
  for (int i = 0; i < 6; ++i) bench.store32(block + 4 * i, words[i]);
  Outcome out = call(OLD_MMAP, {block});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.eax, 0x30000000u);
  // The address is in the second page, so the length word was honoured and not just the start.
  ASSERT_NE(areaAt(0x30001000), nullptr);
  // An offset that is not a multiple of 4096.
  bench.store32(block + 20, 100);
  // The flags word is at byte 12 and the offset word at byte 20. Dropping ANON makes this a file
  // request with descriptor -1, and EINVAL in place of EBADF shows that the offset is judged
  // first.
  bench.store32(block + 12, PRIVATE);
  EXPECT_TRUE(call(OLD_MMAP, {block}).failedWith(EINVAL));
  // A block that is not readable, or that runs off the end of readable memory.
  EXPECT_TRUE(call(OLD_MMAP, {0x10001000}).failedWith(EFAULT));
  // From here 20 bytes are readable, enough for five words. The sixth begins at 0x10001000,
  // outside the mapped page, so the read of the 24-byte block has to fail as a whole.
  EXPECT_TRUE(call(OLD_MMAP, {block + PAGE - 20}).failedWith(EFAULT));
}

// ---- files ----

TEST_F(MemoryCalls, APageOffsetMapsFromItsPageOfTheFile) {
  const int fd = openFixture(3);
  // The file's pages are filled with 'a', 'b' and 'c'. A page offset of 1 becomes byte offset
  // 4096, so the mapping begins with 'b' and its second page shows 'c'.
  Outcome out = call(MMAP2, {0, 0x2000, R, PRIVATE, static_cast<std::uint32_t>(fd), 1});
  ASSERT_FALSE(out.error) << out.value;
  const RangeMemoryManager::VMArea* area = areaAt(out.eax);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->start, out.eax);
  EXPECT_EQ(area->offset, 4096u);
  EXPECT_TRUE(area->fileBacked);
  EXPECT_STREQ(area->name, "/fixture");
  // The area keeps the device and inode of the mapped file; the host's own answer for the
  // descriptor is the reference.
  struct stat status;
  ASSERT_EQ(fstat(fd, &status), 0);
  EXPECT_EQ(area->device, status.st_dev);
  EXPECT_EQ(area->inode, status.st_ino);
  EXPECT_EQ(bench.loadBytes(out.eax, 1)[0], 'b');
  EXPECT_EQ(bench.loadBytes(out.eax + PAGE, 1)[0], 'c');
  // The same through old_mmap with the byte offset.
  bench.mapSubject(0x10000000, PAGE, true, true);
  // Here 0x2000 is a byte offset, which selects page 2 of the file, the one filled with 'c'.
  const std::uint32_t words[] = {0, PAGE, R, PRIVATE, static_cast<std::uint32_t>(fd), 0x2000};
  for (int i = 0; i < 6; ++i) bench.store32(0x10000000 + 4 * i, words[i]);
  out = call(OLD_MMAP, {0x10000000});
  ASSERT_FALSE(out.error) << out.value;
  EXPECT_EQ(bench.loadBytes(out.eax, 1)[0], 'c');
  EXPECT_EQ(areaAt(out.eax)->offset, 0x2000u);
}

TEST_F(MemoryCalls, AMappedPathIsRefreshedUnlessItIsFixed) {
  // Entries record target paths, inside the world.
  const std::string stale = root + "/stale";
  // The entry records a name that differs from the file really opened, and its path isn't fixed.
  // The two possible sources of the area's name can therefore be told apart.
  const int fd = openFixture(1, FDT_NATIVE, false, stale.c_str());
  Outcome out = call(MMAP2, {0, PAGE, R, PRIVATE, static_cast<std::uint32_t>(fd), 0});
  ASSERT_FALSE(out.error) << out.value;
  // The name read back from the host replaces the recorded one.
  EXPECT_EQ(std::string(areaAt(out.eax)->name), root + "/fixture");
  // The same host file is opened again with the same false name, but this time with a fixed path,
  // so the recorded name must reach the area untouched.
  const int fixed = openFixture(1, FDT_NATIVE, true, stale.c_str());
  out = call(MMAP2, {0, PAGE, R, PRIVATE, static_cast<std::uint32_t>(fixed), 0});
  ASSERT_FALSE(out.error) << out.value;
  EXPECT_EQ(std::string(areaAt(out.eax)->name), stale);
}

TEST_F(MemoryCalls, DescriptorsThatCannotBeMappedAreBad) {
  const int fd = openFixture(1);
  struct Case {
    int fd;
    std::int32_t type;  // installed at fd; 0 leaves the slot empty
  };
  // Slot 40 is inside the 64-slot table but empty. The other rows put an entry of an unmappable
  // type over the fixture's own entry, although the host descriptor under it is open and valid:
  // the type alone decides.
  const Case cases[] = {{40, 0}, {fd, FDT_INVALID}, {fd, FDT_SOCKET_FIRST}, {fd, 56}};
  for (const Case& c : cases) {
    if (c.type != 0) {
      // The table's entries are changed under its lock. It has to be released before the call
      // below, which looks the descriptor up itself.
      acquireStaticLock(&table()->tableLock, bench.context);
      table()->installEntry(c.fd, c.type, "/fixture");
      releaseStaticLock(&table()->tableLock, bench.context);
    }
    Outcome out = call(MMAP2, {0, PAGE, R, PRIVATE, static_cast<std::uint32_t>(c.fd), 0});
    EXPECT_TRUE(out.failedWith(EBADF)) << "type " << c.type << ": " << out.value;
  }
  EXPECT_TRUE(areas().empty());
}

// Returns an address that isn't page aligned, which no ordinary mapping answers, so the test can
// tell that the result came from this function.
SyscallReturn recordedMmap2(ThreadContext*, SyscallError, std::uint32_t address, std::uint32_t, int, int, int,
                            std::uint32_t) {
  return static_cast<SyscallReturn>(address + 0x42);
}

TEST_F(MemoryCalls, ASpecialDescriptorServesTheMappingItself) {
  // Only the mmap2 slot is filled. The vector is declared before the hook that points into it, so
  // it is destroyed after the hook.
  std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
  // The inner cast makes the compiler check the function against the mmap2 signature; the outer
  // one only fits it into the table's common pointer type.
  methods[FST_MMAP2] = reinterpret_cast<SpecialFileOperation>(static_cast<FstMmap2Operation>(&recordedMmap2));
  ScopedSpecialFileMethods hook(SPECIAL_ROW_EventFileDescriptor, methods.data());
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(9, FDT_EVENT, "anon_inode:[eventfd]");
  releaseStaticLock(&table()->tableLock, bench.context);
  Outcome out = call(MMAP2, {0x30000000, PAGE, R, SHARED, 9, 0});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.eax, 0x30000042u);
  // The descriptor's own method answered the whole request, so the general path added no area.
  EXPECT_TRUE(areas().empty());
}

// ---- shared writable memory and the locks ----

struct ModeEvent {
  // One event for each hook call: its name, whether the memory map lock was held at that moment,
  // and how many areas existed. The last two place the call before, inside or after the locked
  // work.
  std::string what;
  bool memoryMapLockHeld;
  std::size_t areaCount;
};
// The links take plain functions, which can't capture a test's locals, so the events go into a
// global list that the test clears before each use.
std::vector<ModeEvent> modeEvents;
void noteAffinity() { modeEvents.push_back({"affinity", memoryMapLock != 0, areas().size()}); }
void noteExclusive() { modeEvents.push_back({"exclusive", memoryMapLock != 0, areas().size()}); }
void noteReevaluation(ThreadContext*) { modeEvents.push_back({"reevaluate", memoryMapLock != 0, areas().size()}); }
// The mode bits become part of the recorded name, so comparing the name checks the argument as
// well.
void notePartitionMode(ThreadContext*, std::uint32_t bits) {
  modeEvents.push_back({"partition " + std::to_string(bits), memoryMapLock != 0, areas().size()});
}

TEST_F(MemoryCalls, SharedWritableMemoryTellsMemoryConsistencyAroundTheLockedWork) {
  // The links are replaced for the length of this test only; each scoped object covers one of the
  // four hooks.
  ScopedLink<decltype(FuseLinks::disableAffinityModeReevaluation)> affinity(FuseLinks::disableAffinityModeReevaluation,
                                                                            &noteAffinity);
  ScopedLink<decltype(FuseLinks::disableExclusiveModeReevaluation)> exclusive(
      FuseLinks::disableExclusiveModeReevaluation, &noteExclusive);
  ScopedLink<decltype(FuseLinks::reevaluateMemoryConsistencyMode)> reevaluate(
      FuseLinks::reevaluateMemoryConsistencyMode, &noteReevaluation);
  ScopedLink<decltype(FuseLinks::raisePartitionManagerMode)> partition(FuseLinks::raisePartitionManagerMode,
                                                                       &notePartitionMode);
  modeEvents.clear();
  ASSERT_FALSE(call(MMAP2, {0, PAGE, R | W, SHARED | ANON, NO_FD, 0}).error);
  ASSERT_EQ(modeEvents.size(), 4u);
  // Three hooks run while the area list is still empty and the fourth when the new area is in it.
  // None of them runs with the memory map lock held.
  const char* order[] = {"affinity", "exclusive", "reevaluate", "partition 16"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(modeEvents[i].what, order[i]);
    EXPECT_FALSE(modeEvents[i].memoryMapLockHeld) << order[i];
    EXPECT_EQ(modeEvents[i].areaCount, i < 3 ? 0u : 1u) << order[i];
  }
  // Private writable and shared read-only memory need nothing.
  modeEvents.clear();
  ASSERT_FALSE(call(MMAP2, {0, PAGE, R | W, PRIVATE | ANON, NO_FD, 0}).error);
  ASSERT_FALSE(call(MMAP2, {0, PAGE, R, SHARED | ANON, NO_FD, 0}).error);
  EXPECT_TRUE(modeEvents.empty());
}

TEST_F(MemoryCalls, AThreadWaitingForTheMemoryMapGivesUpItsPartitionFirst) {
  // A second context with its own thread id takes the lock, so the call made on the bench's
  // context has to wait for it.
  ThreadContext holder;
  holder.initialise();
  holder.threadId = 0x7777;
  acquireStaticLock(&memoryMapLock, &holder);
  // The pointer is only a marker: the test looks at nothing but whether the field becomes null.
  Partition* partition = reinterpret_cast<Partition*>(0x1000);
  bench.context->currentPartition = partition;
  // Cleared first, because the loop below spins until it becomes nonzero. That is the sign that
  // the calling thread has reached the wait.
  bench.context->restartRequested = 0;
  std::atomic<bool> done{false};
  Outcome out;
  std::thread caller([&] {
    out = bench.call(MMAP2, {0, PAGE, R | W, PRIVATE | ANON, NO_FD, 0});
    done = true;
  });
  while (bench.context->restartRequested == 0) std::this_thread::yield();
  // No further waiting happens between seeing the flag and this check, so the partition must
  // already be given up when the flag is raised. The call itself can't have finished, as the lock
  // is still held.
  EXPECT_EQ(bench.context->currentPartition, nullptr);
  EXPECT_FALSE(done);
  // The lock has to be released before the join, or both threads would wait forever. After the
  // join the plain variable `out` can be read without a race.
  releaseStaticLock(&memoryMapLock, &holder);
  caller.join();
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.eax, 0xBEFFF000u);
}

// A host layer that notes, at each host mapping, which locks the caller holds.
class LockNotingHostMemory : public RecordingHostMemory {
 public:
  explicit LockNotingHostMemory(quenlarkStaticLock_t* tableLock) : RecordingHostMemory(12), tableLock(tableLock) {}
  void* map(std::uint64_t address, std::uint64_t length, int prot, int flags, int fd, std::uint64_t offset) override {
    // The lock words are sampled before the base class does its work, so they show what the caller
    // holds as it enters the host layer.
    held.push_back({*tableLock != 0, memoryMapLock != 0});
    return RecordingHostMemory::map(address, length, prot, flags, fd, offset);
  }
  struct Held {
    bool table, memoryMap;
  };
  std::vector<Held> held;
  // Points at the lock inside the descriptor table and owns nothing; the table must outlive this
  // object.
  quenlarkStaticLock_t* tableLock;
};

TEST_F(MemoryCalls, AFileMappingNeverHoldsTheTableAndTheMemoryMapTogether) {
  const int fd = openFixture(2);
  LockNotingHostMemory host(&table()->tableLock);
  // Host calls go to the noting layer for this one mapping. The former layer is put back before
  // any check, since `host` is a local that mustn't stay installed.
  HostMemory* saved = useHostMemoryForTesting(&host);
  Outcome out = call(MMAP2, {0x30000000, 0x2000, R, PRIVATE | FIXED, static_cast<std::uint32_t>(fd), 0});
  useHostMemoryForTesting(saved);
  // The area was made through the recording layer, so the list and the page maps are reset here.
  // Otherwise TearDown would try to release it through the real one.
  RangeMemoryManager::resetForTesting();
  resetPageMapsForTesting();
  EXPECT_FALSE(out.error) << out.value;
  // An empty record would let the loop below pass without having checked a single mapping.
  ASSERT_FALSE(host.held.empty());
  for (const LockNotingHostMemory::Held& held : host.held) {
    EXPECT_FALSE(held.table);
    EXPECT_TRUE(held.memoryMap);
  }
}

// ---- munmap ----

TEST_F(MemoryCalls, RemovalsTheSystemRefuses) {
  // In order: an unaligned start, a start above 0xC0000000, a length of 0, and a range that begins
  // below the limit but ends at 0xC0001000.
  const std::uint32_t cases[][2] = {{0x30000800, PAGE}, {0xC0001000, PAGE}, {0x30000000, 0}, {0xBFFFF000, 0x2000}};
  for (const auto& c : cases) {
    EXPECT_TRUE(call(MUNMAP, {c[0], c[1]}).failedWith(EINVAL)) << std::hex << c[0] << " " << c[1];
  }
}

TEST_F(MemoryCalls, RemovingTheMiddlePageLeavesTwoAreas) {
  const int fd = openFixture(3);
  Outcome out = call(MMAP2, {0x30000000, 0x3000, R, PRIVATE | FIXED, static_cast<std::uint32_t>(fd), 0});
  ASSERT_FALSE(out.error);
  Outcome removed = call(MUNMAP, {0x30001000, PAGE});
  EXPECT_FALSE(removed.error);
  EXPECT_EQ(removed.eax, 0u);
  EXPECT_EQ(extents(), (Extents{{0x30000000, PAGE}, {0x30002000, PAGE}}));
  // The piece on the right has to move its file offset along with its start: 0x2000 bytes were cut
  // off in front of it, so it still shows page 'c'.
  EXPECT_EQ(areaAt(0x30002000)->offset, 0x2000u);
  EXPECT_STREQ(areaAt(0x30002000)->name, "/fixture");
  EXPECT_EQ(bench.loadBytes(0x30002000, 1)[0], 'c');
  // Removal must clear the mapper's page protection too, not just take the range out of the area
  // list.
  EXPECT_EQ(SoftwareMultiRangePosixMemoryMapper::getPageProt(0x30001000), 0);
}

TEST_F(MemoryCalls, RemovalFromAHoleStillRemovesWhatLiesInTheRange) {
  mapAt(0x30001000, 0x2000);
  mapAt(0x30004000, PAGE);
  // The range starts in a hole, covers the first area, crosses a second hole at 0x30003000 and
  // ends exactly where the second area begins. Holes are no error, and the end is exclusive.
  Outcome out = call(MUNMAP, {0x30000000, 0x4000});
  EXPECT_FALSE(out.error);
  const std::vector<Area> list = areas();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].start, 0x30004000u);
}

// ---- mprotect ----

TEST_F(MemoryCalls, ProtectionRequestsDecidedBeforeAnyWork) {
  ThreadContext holder;
  holder.initialise();
  holder.threadId = 0x7777;
  // Length 0 takes no lock: it completes while another thread holds the memory map.
  acquireStaticLock(&memoryMapLock, &holder);
  // If the call took the lock, this thread would hang here, because it is also the one that
  // releases the lock afterwards.
  Outcome out = call(MPROTECT, {0x30000000, 0, R});
  releaseStaticLock(&memoryMapLock, &holder);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.eax, 0u);
  // An ordinary area at the top of the stack shows that the grows-up bit is refused there too,
  // alone or with the grows-down bit. At 0x30000000 nothing is mapped, yet the answer is EINVAL
  // and not the ENOMEM a hole gives, so the bits are judged before the area list.
  mapAt(STACK_TOP - 0x2000, 0x2000);
  struct Case {
    std::uint32_t start, protection;
  };
  const Case cases[] = {{0x30001001, R},
                        {0x30000000, R | PROT_UP},
                        {STACK_TOP - PAGE, R | PROT_UP},
                        {STACK_TOP - PAGE, R | PROT_UP | PROT_DOWN}};
  for (const Case& c : cases) {
    EXPECT_TRUE(call(MPROTECT, {c.start, PAGE, c.protection}).failedWith(EINVAL)) << std::hex << c.protection;
  }
  EXPECT_TRUE(areaAt(STACK_TOP - PAGE)->write);
}

TEST_F(MemoryCalls, ProtectingTheMiddlePageLeavesThreeAreas) {
  mapAt(0x30000000, 0x3000, R | W);
  EXPECT_EQ(call(MPROTECT, {0x30001000, PAGE, R}).eax, 0u);
  const std::vector<Area> list = areas();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].write && list[2].write);
  EXPECT_EQ(list[0].length, PAGE);
  EXPECT_EQ(list[2].length, PAGE);
  EXPECT_TRUE(list[1].read && !list[1].write);
  // The page protections must follow the split: read-only for the middle page, while the page
  // after it keeps its write right.
  EXPECT_EQ(SoftwareMultiRangePosixMemoryMapper::getPageProt(0x30001000), PROT_READ);
  EXPECT_EQ(SoftwareMultiRangePosixMemoryMapper::getPageProt(0x30002000), PROT_READ | PROT_WRITE);
}

TEST_F(MemoryCalls, ProtectionRunsOverAdjacentAreasAndStopsAtAHole) {
  mapAt(0x30000000, PAGE, R);
  mapAt(0x30001000, PAGE, R | X);
  EXPECT_EQ(call(MPROTECT, {0x30000000, 0x2000, W}).eax, 0u);
  std::vector<Area> list = areas();
  // Both areas now have equal rights but came from separate mappings, and they remain two.
  ASSERT_EQ(list.size(), 2u);
  // A write-only request leaves the areas unreadable.
  for (const Area& area : list) EXPECT_TRUE(!area.read && area.write && !area.execute);
  mapAt(0x30003000, PAGE, R);
  // The range covers the area at 0x30001000, the hole at 0x30002000 and the area at 0x30003000.
  // The walk changes the first, fails at the hole and doesn't reach the last, so a failed call can
  // leave part of its work done.
  Outcome out = call(MPROTECT, {0x30001000, 0x3000, R | X});
  EXPECT_TRUE(out.failedWith(ENOMEM));
  list = areas();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[1].read && list[1].execute);
  EXPECT_FALSE(list[2].execute);
  // A range that ends beyond the subject space.
  EXPECT_TRUE(call(MPROTECT, {0xFFFFE000, 0x3000, R}).failedWith(ENOMEM));
  // Cuts made before a failure stay.
  mapAt(0x30010000, 0x2000, R);
  // The area ends at 0x30012000, one page before the range does. It is cut at 0x30011000 and its
  // second page gains the write right before the missing page is noticed.
  EXPECT_TRUE(call(MPROTECT, {0x30011000, 0x2000, R | W}).failedWith(ENOMEM));
  EXPECT_EQ(areaAt(0x30010000)->length, PAGE);
  EXPECT_TRUE(areaAt(0x30011000)->write);
}

// What the code manager's link saw at one notice: the start of the range and the state of both
// locks.
struct LockedNotice {
  std::uint64_t start;
  bool codeManagerLockHeld, memoryMapLockHeld;
};
std::vector<LockedNotice> notices;
void noteMapped(BaseThreadContext*, std::uint64_t start, std::uint64_t, bool, bool lockHeld) {
  // The code manager lock counts as held only if the caller says so and the lock word agrees, so a
  // wrong argument shows up as well as a missing lock.
  notices.push_back({start, lockHeld && codeManagerLock != 0, memoryMapLock != 0});
}

TEST_F(MemoryCalls, TheCodeManagerHearsOfANewProtectionUnderBothLocks) {
  // The mapping comes before the clearing and the hook, so only the notice sent by mprotect is
  // counted.
  mapAt(0x30000000, 0x2000, R | W);
  notices.clear();
  ScopedLink<decltype(MemoryManagerLinks::codeRangeMapped)> mapped(MemoryManagerLinks::codeRangeMapped, &noteMapped);
  ASSERT_EQ(call(MPROTECT, {0x30000000, 0x2000, R | X}).eax, 0u);
  // Two pages of one area give a single notice for the range, not one for each page.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].start, 0x30000000u);
  EXPECT_TRUE(notices[0].codeManagerLockHeld);
  EXPECT_TRUE(notices[0].memoryMapLockHeld);
  EXPECT_EQ(codeManagerLock, 0u);
  EXPECT_EQ(memoryMapLock, 0u);
}

TEST_F(MemoryCalls, AGrowsDownProtectionOfTheStackTakesTheStackRoad) {
  // The whole stack range is mapped, 0x200000 bytes from limit to top, because the request below
  // names just its last page and the effect has to be seen on all of it.
  bench.mapSubject(STACK_LIMIT, STACK_TOP - STACK_LIMIT, true, true);
  ASSERT_EQ(call(MPROTECT, {STACK_TOP - PAGE, PAGE, R | X | PROT_DOWN}).eax, 0u);
  // The stack road changes the whole stack from its limit and the rights of later growth.
  const std::vector<Area> list = areas();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].read && !list[0].write && list[0].execute);
  EXPECT_EQ(subjectStackProtection, R | X);
  // The protection for later growth is a global, so it is set back to read and write for the tests
  // that follow.
  subjectStackProtection = R | W;
}

TEST_F(MemoryCalls, ProtectionErrorsBecomeErrnoValues) {
  // Small codes have a fixed errno each. A code from ERRNO_PASS_THROUGH upwards carries a host
  // errno, which comes out unchanged: ERRNO_PASS_THROUGH + EPERM gives EPERM.
  const std::pair<MemoryProtectError, int> cases[] = {{0, 0},      {1, ENOMEM}, {2, EINVAL},
                                                      {3, ENOMEM}, {4, EACCES}, {5, EFAULT},
                                                      {6, ENOMEM}, {ERRNO_PASS_THROUGH + EPERM, EPERM}};
  for (const auto& c : cases) EXPECT_EQ(convertMemoryProtectErrorToErrno(c.first), c.second) << c.first;
  // 7 is the first code without a meaning, and the conversion ends the process on it. EXPECT_EXIT
  // runs that in a child process, so the test run goes on.
  EXPECT_EXIT(convertMemoryProtectErrorToErrno(7), ::testing::ExitedWithCode(1), "Undefined error");
  const std::pair<std::uint32_t, int> removals[] = {{0, 0}, {1, EINVAL}};
  for (const auto& c : removals) EXPECT_EQ(convertMemoryUnMapErrorToErrno(c.first), c.second);
  EXPECT_EXIT(convertMemoryUnMapErrorToErrno(2), ::testing::ExitedWithCode(1), "Undefined error");
  for (RemapFilePagesError value = 1; value <= 5; ++value) EXPECT_EQ(convertRemapFilePagesErrorToErrno(value), EINVAL);
  EXPECT_EQ(convertRemapFilePagesErrorToErrno(0), 0);
  EXPECT_EXIT(convertRemapFilePagesErrorToErrno(6), ::testing::ExitedWithCode(1), "Undefined error");
}

TEST_F(MemoryCalls, TheHostsRefusalOfAProtectionReachesTheSubject) {
  const int fd = openFixture(1);
  RecordingHostMemory host(12);
  HostMemory* saved = useHostMemoryForTesting(&host);
  ASSERT_FALSE(call(MMAP2, {0x30000000, PAGE, R, SHARED | FIXED, static_cast<std::uint32_t>(fd), 0}).error);
  // The failure is armed after the mapping is made, so only the change of protection meets it.
  // EPERM must then come through the pass-through codes to the subject.
  host.failWith("mprotect", EPERM);
  Outcome out = call(MPROTECT, {0x30000000, PAGE, R | W});
  useHostMemoryForTesting(saved);
  RangeMemoryManager::resetForTesting();
  resetPageMapsForTesting();
  EXPECT_TRUE(out.failedWith(EPERM)) << out.value;
}

// ---- mremap ----

TEST_F(MemoryCalls, RemapRequestsTheSystemRefuses) {
  mapAt(0x30000000, 0x2000);
  struct Case {
    const char* what;
    std::uint32_t address, oldSize, newSize, flags, newAddress;
    int errnoValue;
  };
  // The area covers 0x30000000 to 0x30002000. The size 0xFFFFF001 rounds up to 0x100000000, which
  // doesn't fit in 32 bits. The target 0x30001000 overlaps the second page of the source. The last
  // row asks for 0x30001000 to 0x30003000, one page more than the area has.
  const Case cases[] = {
      {"unaligned", 0x30000800, PAGE, 0x2000, 0, 0, EINVAL},
      {"new size 0", 0x30000000, PAGE, 0, MAYMOVE, 0, EINVAL},
      {"fixed alone", 0x30000000, PAGE, 0x2000, REMAP_FIXED, 0x40000000, EINVAL},
      {"a size rounding past 4 GiB", 0x30000000, 0x2000, 0xFFFFF001, MAYMOVE, 0, EINVAL},
      {"fixed onto itself", 0x30000000, 0x2000, 0x2000, MAYMOVE | REMAP_FIXED, 0x30001000, EINVAL},
      {"no area", 0x50000000, PAGE, 0x2000, MAYMOVE, 0, EFAULT},
      {"past the area", 0x30001000, 0x2000, 0x3000, MAYMOVE, 0, EFAULT},
  };
  for (const Case& c : cases) {
    Outcome out = call(MREMAP, {c.address, c.oldSize, c.newSize, c.flags, c.newAddress});
    EXPECT_TRUE(out.failedWith(c.errnoValue)) << c.what << ": " << out.value;
  }
  // After all the refusals the area must still have its full length; a fixed move, for example,
  // may not clear its target before its arguments are accepted.
  const std::vector<Area> list = areas();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].length, 0x2000u);
}

TEST_F(MemoryCalls, RemappingInPlace) {
  mapAt(0x30000000, 0x3000);
  bench.store32(0x30000000, 0xCAFEF00D);
  EXPECT_EQ(call(MREMAP, {0x30000000, 0x3000, 0x3000, 0, 0}).eax, 0x30000000u);
  // A shrink keeps the start and gives up the tail.
  EXPECT_EQ(call(MREMAP, {0x30000000, 0x3000, 0x1000, 0, 0}).eax, 0x30000000u);
  ASSERT_EQ(areas().size(), 1u);
  EXPECT_EQ(areas()[0].length, PAGE);
  // The page given up has lost its protection in the mapper as well, so the growth that follows
  // starts from free space.
  EXPECT_EQ(SoftwareMultiRangePosixMemoryMapper::getPageProt(0x30001000), 0);
  // A growth below a free gap stays where it is with its contents.
  Outcome grown = call(MREMAP, {0x30000000, PAGE, 0x4000, 0, 0});
  EXPECT_FALSE(grown.error) << grown.value;
  EXPECT_EQ(grown.eax, 0x30000000u);
  ASSERT_EQ(areas().size(), 1u);
  EXPECT_EQ(areas()[0].length, 0x4000u);
  // The word written before the shrink survives in the page that was kept, and the last page
  // gained reads as zero.
  EXPECT_EQ(bench.load32(0x30000000), 0xCAFEF00Du);
  EXPECT_EQ(bench.load32(0x30003000), 0u);
  // Never beyond 0xC0000000 in place.
  mapAt(0xBFFFE000, PAGE);
  // The range would end at 0xC0001000. Without MAYMOVE there is no other place to try, so the
  // answer is ENOMEM although nothing lies above the area.
  EXPECT_TRUE(call(MREMAP, {0xBFFFE000, PAGE, 0x3000, 0, 0}).failedWith(ENOMEM));
}

TEST_F(MemoryCalls, AGrowthAgainstItsNeighbourMovesOnlyWhenAllowed) {
  const int fd = openFixture(2);
  ASSERT_FALSE(call(MMAP2, {0x30000000, PAGE, R | W, PRIVATE | FIXED, static_cast<std::uint32_t>(fd), 1}).error);
  // Writing to the private mapping makes its page differ from the file. Finding this word at the
  // new address shows that the contents were moved, not mapped afresh from the file.
  bench.store32(0x30000000, 0x600DF00D);
  mapAt(0x30001000, PAGE);
  EXPECT_TRUE(call(MREMAP, {0x30000000, PAGE, 0x2000, 0, 0}).failedWith(ENOMEM));
  Outcome moved = call(MREMAP, {0x30000000, PAGE, 0x2000, MAYMOVE, 0});
  ASSERT_FALSE(moved.error) << moved.value;
  // Two pages are now needed, and the search from the top gives 0xBF000000 - 0x2000 = 0xBEFFE000.
  EXPECT_EQ(moved.eax, 0xBEFFE000u);
  EXPECT_EQ(bench.load32(0xBEFFE000), 0x600DF00Du);
  const RangeMemoryManager::VMArea* area = areaAt(0xBEFFE000);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->length, 0x2000u);
  EXPECT_STREQ(area->name, "/fixture");
  // A move changes the address only: the area keeps its name and still starts at page 1 of the
  // file.
  EXPECT_EQ(area->offset, 0x1000u);
  EXPECT_EQ(areaAt(0x30000000), nullptr);
  EXPECT_EQ(SoftwareMultiRangePosixMemoryMapper::getPageProt(0x30000000), 0);
}

TEST_F(MemoryCalls, AFixedMoveReplacesWhatLiesAtItsTarget) {
  mapAt(0x30000000, 0x2000);
  bench.store32(0x30001000, 0xABCD1234);
  // The target is one page longer than what is moved onto it. Its first two pages are replaced and
  // the third remains at 0x40002000 with its read-only right.
  mapAt(0x40000000, 0x3000, R);
  Outcome out = call(MREMAP, {0x30000000, 0x2000, 0x2000, MAYMOVE | REMAP_FIXED, 0x40000000});
  ASSERT_FALSE(out.error) << out.value;
  EXPECT_EQ(out.eax, 0x40000000u);
  const std::vector<Area> list = areas();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].start, 0x40000000u);
  EXPECT_EQ(list[0].length, 0x2000u);
  EXPECT_TRUE(list[0].write);
  EXPECT_EQ(list[1].start, 0x40002000u);
  EXPECT_FALSE(list[1].write);
  // The word was in the second page of the source, so the whole length was moved and each page
  // kept its distance from the start.
  EXPECT_EQ(bench.load32(0x40001000), 0xABCD1234u);
}

// A protection undone joins the pieces of the mapping again, as the kernel merges them: the
// whole mapping can then be remapped.
TEST_F(MemoryCalls, UndoingAProtectionJoinsThePiecesAgain) {
  mapAt(0x30000000, 0x3000);
  // Placed in the last page, where it is reached only if the mapping is moved as a whole.
  bench.store32(0x30002000, 0x5EED5EED);
  ASSERT_EQ(call(MPROTECT, {0x30001000, PAGE, R}).eax, 0u);
  ASSERT_EQ(call(MPROTECT, {0x30001000, PAGE, R | W}).eax, 0u);
  ASSERT_EQ(areas().size(), 1u);
  EXPECT_EQ(areas()[0].length, 0x3000u);
  // The old size spans all three pages. Had the pieces stayed apart, this would be the EFAULT that
  // the next test expects.
  Outcome moved = call(MREMAP, {0x30000000, 0x3000, 0x8000, MAYMOVE, 0});
  ASSERT_FALSE(moved.error) << moved.value;
  EXPECT_EQ(bench.load32(moved.eax + 0x2000), 0x5EED5EEDu);
}

TEST_F(MemoryCalls, AnOldSizePastASplitAreaIsAFault) {
  mapAt(0x30000000, 0x3000);
  ASSERT_EQ(call(MPROTECT, {0x30001000, PAGE, R}).eax, 0u);
  // There is no hole here, but the old range runs from a one-page area into its neighbour. A remap
  // works on one area only, so crossing the border is a fault.
  EXPECT_TRUE(call(MREMAP, {0x30000000, 0x2000, 0x4000, MAYMOVE, 0}).failedWith(EFAULT));
}

TEST_F(MemoryCalls, AMoveNeedingAWindowOnLargeHostPagesGoesThroughOne) {
  const int fd = openFixture(16);
  // The recording layer gets 16 here, where the other tests pass 12; this is what makes the host
  // pages large.
  RecordingHostMemory host(16);
  HostMemory* saved = useHostMemoryForTesting(&host);
  ASSERT_FALSE(call(MMAP2, {0x30000000, 0x10000, R, PRIVATE | FIXED, static_cast<std::uint32_t>(fd), 0}).error);
  const std::vector<Area> before = areas();
  // The target is a multiple of 0x1000 but not of 0x10000, so it can't be met by a direct mapping
  // on these host pages and has to go through a window.
  Outcome out = call(MREMAP, {0x30000000, 0x10000, 0x10000, MAYMOVE | REMAP_FIXED, 0x40001000});
  // Copied before the reset below empties the list.
  const std::vector<Area> after = areas();
  useHostMemoryForTesting(saved);
  RangeMemoryManager::resetForTesting();
  resetPageMapsForTesting();
  ASSERT_NE(theRedirectingMapper, nullptr);
  const RedirectedMappingAccessWindow* window = theRedirectingMapper->findRedirectedMapping(0x40001000);
  // The result is worked out while the mapper still exists; `window` isn't touched after the
  // mapper is deleted. The window must start at offset 0, cover all 0x10000 bytes and leave
  // nothing at the old address.
  const bool shown = window != nullptr && window->offset == 0 && window->length == 0x10000 &&
                     theRedirectingMapper->findRedirectedMapping(0x30000000) == nullptr;
  delete theRedirectingMapper;
  EXPECT_FALSE(out.error) << out.value;
  EXPECT_EQ(out.value, 0x40001000);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[0].start, 0x40001000u);
  EXPECT_EQ(after[0].length, 0x10000u);
  EXPECT_TRUE(shown);
}

TEST_F(MemoryCalls, SubjectBytesAreCopiedThroughWindows) {
  constexpr std::uint32_t AT = 0x30000000;
  mapAt(AT, 0x2000);
  // Starts with a value other than 0, so the check after the call shows that the mapper really
  // wrote its success code.
  MemoryMapError error = 99;
  unsigned char* window = reinterpret_cast<unsigned char*>(
      RedirectingSharedMemoryMapper::mapAnonymousRedirected(AT, 0x1000, true, true, false, error));
  ASSERT_EQ(error, 0u);
  // The subject address used directly as a host pointer, which reaches the page's own memory and
  // goes around the window.
  unsigned char* own = reinterpret_cast<unsigned char*>(std::uintptr_t{AT});
  const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    std::uint32_t offset, count;
  } cases[] = {{8, 1}, {8, 2}, {8, 4}, {8, 8}, {0xffc, 8}};  // the last straddles the window's end
  for (const Case& c : cases) {
    // The copied bytes are all nonzero, so clearing both places before each row means that a match
    // can't come from an earlier row.
    std::memset(window, 0, 0x1000);
    std::memset(own, 0, 0x2000);
    copyBytesToSubject(bytes, AT + c.offset, c.count);
    unsigned char back[8] = {};
    copyFromSubject(back, AT + c.offset, c.count);
    EXPECT_EQ(std::memcmp(back, bytes, c.count), 0) << c.offset << " " << c.count;
    for (std::uint32_t i = 0; i < c.count; ++i) {
      const std::uint32_t offset = c.offset + i;
      // In the last row 0xffc + 8 = 0x1004: the first four bytes belong in the window, and the
      // other four in the second page, which has no window.
      EXPECT_EQ(offset < 0x1000 ? window[offset] : own[offset], bytes[i]) << c.offset << " " << c.count << " " << i;
      if (offset < 0x1000) EXPECT_EQ(own[offset], 0) << offset;  // the page's own place is not written
    }
  }
  delete theRedirectingMapper;
}

// ---- remap_file_pages ----

// remap_file_pages refuses what it cannot serve; where the host has no such call, a shared
// file mapping is moved into a window that maps the file's pages again from the mapping's
// file, opened anew by its name (the target path).
TEST_F(MemoryCalls, FilePagesAreShownThroughAWindowOfTheMappingsFile) {
  // The entry gets the full host path, since the file is opened again by the name the area
  // records. The fixture's default name wouldn't lead to this file.
  const std::string path = root + "/fixture";
  const int fd = openFixture(2, FDT_NATIVE, true, path.c_str());
  ASSERT_FALSE(call(MMAP2, {0x30000000, 0x2000, R | W, SHARED | FIXED, static_cast<std::uint32_t>(fd), 0}).error);
  ASSERT_FALSE(call(MMAP2, {0x30010000, 0x2000, R, PRIVATE | FIXED, static_cast<std::uint32_t>(fd), 0}).error);
  // The columns are start, size and protection; page offset 1 and flags 0 are the same for each
  // row.
  const std::uint32_t cases[][3] = {
      {0x30000000, PAGE, 1},      // prot not 0
      {0x30000000, 0x800, 0},     // less than a page
      {0x30010000, PAGE, 0},      // a private mapping
      {0x30000000, 0x3000, 0},    // beyond the area
      {0x50000000, PAGE, 0},      // no area
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(call(REMAP_FILE_PAGES, {c[0], c[1], c[2], 1, 0}).failedWith(EINVAL)) << std::hex << c[0] << " " << c[1];
  }
  // The fourth argument is the file page to show: the first page of the mapping now displays page
  // 1 of the file, so it reads 'b' instead of 'a'.
  Outcome shown = call(REMAP_FILE_PAGES, {0x30000000, PAGE, 0, 1, 0});
  ASSERT_FALSE(shown.error) << shown.value;
  std::uint8_t byte = 0;
  // Read through the copy function, which follows the window. A direct access to the address would
  // miss it.
  copyFromSubject(&byte, 0x30000000, 1);
  EXPECT_EQ(byte, 'b');
  byte = 'Z';
  copyToSubject(0x30000010, &byte, 1);
  char file = 0;
  // Offset 0x10 in the redirected page is byte 0x1010 of the file. Finding the 'Z' there shows
  // that the window is shared with the file and not a private copy.
  EXPECT_EQ(pread(fd, &file, 1, PAGE + 0x10), 1);
  EXPECT_EQ(file, 'Z');
  delete theRedirectingMapper;
}

}  // namespace
