// Asynchronous I/O on the memory calls' bench: the handlers against a recording host
// (its ring in test memory), and against the project's own stand-in with real files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../utilities/memoryManager/RecordingHostMemory.h"
#include "MemoryCallFixture.h"
#include "fuse/syscalls-Slinux/AioCalls.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/memoryMapper/HostMemory.h"

namespace {

using namespace memorycalls;
using syscallbench::Bench;
using hostaio::Event;
using hostaio::RingHeader;

constexpr std::uint32_t WORK = 0x10000;  // a read-write page: handle word, arrays, blocks
constexpr std::uint32_t HANDLE = WORK, POINTERS = WORK + 0x10, EVENTS = WORK + 0x100, TIMEOUT = WORK + 0x80;
constexpr std::uint32_t BLOCK_A = WORK + 0x800, BLOCK_B = WORK + 0x840, BUFFER = WORK + 0xC00;
constexpr std::uint32_t READ_ONLY_PAGE = 0x20000, UNMAPPED_ADDRESS = 0x30000;
constexpr std::uint32_t FAKE_NR = 256;  // more slots than a one-page mirror

// The recording host: its ring lives here; what each call received is kept.
struct FakeHost {
  struct {
    RingHeader header;
    Event events[FAKE_NR];
  } ring{};
  std::vector<std::uint64_t> initialHandles;
  std::vector<std::uint32_t> setupSizes;
  std::vector<std::vector<TargetIocb>> submitted;
  std::vector<Event> pending;  // what the next io_getevents hands out
  long setupResult = 0, destroyResult = 0, cancelResult = -EINVAL;
  int destroys = 0;
  std::function<void()> beforeSubmit;
} * fake = nullptr;

long fakeSetup(std::uint32_t nr, std::uint64_t* handle) {
  fake->initialHandles.push_back(*handle);
  fake->setupSizes.push_back(nr);
  if (fake->setupResult < 0) return fake->setupResult;
  fake->ring.header = {0x7777, FAKE_NR, 0, 0, hostaio::RING_MAGIC, 1, 0, 32};
  *handle = reinterpret_cast<std::uintptr_t>(&fake->ring);
  return 0;
}
long fakeDestroy(std::uint64_t) {
  fake->destroys++;
  return fake->destroyResult;
}
long fakeSubmit(std::uint64_t, long nr, TargetIocb** blocks) {
  const std::function<void()> hook = std::move(fake->beforeSubmit);
  fake->beforeSubmit = nullptr;
  if (hook) hook();
  std::vector<TargetIocb> copies;
  for (long i = 0; i < nr; i++) copies.push_back(*blocks[i]);
  fake->submitted.push_back(copies);
  for (long i = 0; i < nr; i++) {
    RingHeader& header = fake->ring.header;
    fake->ring.events[header.tail] = {blocks[i]->data, reinterpret_cast<std::uintptr_t>(blocks[i]), 7, 0};
    header.tail = (header.tail + 1) % FAKE_NR;
  }
  return nr;
}
// Whether host memory at pointer can be read: a write of its first byte into a pipe.
bool hostReadable(const void* pointer) {
  int ends[2];
  if (::pipe(ends) != 0) return false;
  const bool readable = ::write(ends[1], pointer, 1) == 1;
  ::close(ends[0]);
  ::close(ends[1]);
  return readable;
}

long fakeGetEvents(ThreadContext*, std::uint64_t, long, long nr, Event* events, const struct timespec*) {
  if (nr > 0 && !hostReadable(events)) return -EFAULT;
  long n = 0;
  for (; n < nr && n < static_cast<long>(fake->pending.size()); n++) events[n] = fake->pending[static_cast<std::size_t>(n)];
  return n;
}
long fakeCancel(std::uint64_t, TargetIocb*, Event* result) {
  *result = {1, 0, 2, 3};
  return fake->cancelResult;
}

class AioCalls : public MemoryCalls {
 protected:
  void SetUp() override {
    MemoryCalls::SetUp();
    mapAt(WORK, PAGE);
    mapAt(READ_ONLY_PAGE, PAGE, R);
    Bench::fill(WORK, PAGE, 0);
  }

  // A subject control block: opcode, descriptor, buffer, length, offset; data = its address.
  static void writeBlock(std::uint32_t at, std::uint16_t opcode, std::uint32_t fd, std::uint32_t buffer,
                         std::uint64_t length, std::uint64_t offset, std::uint32_t flags = 0, std::uint32_t resfd = 0) {
    Bench::fill(at, 64, 0);
    Bench::store32(at, at);
    Bench::storeBytes(at + 16, {static_cast<std::uint8_t>(opcode), static_cast<std::uint8_t>(opcode >> 8)});
    Bench::store32(at + 20, fd);
    Bench::store32(at + 24, buffer);
    Bench::store32(at + 32, static_cast<std::uint32_t>(length));
    Bench::store32(at + 36, static_cast<std::uint32_t>(length >> 32));
    Bench::store32(at + 40, static_cast<std::uint32_t>(offset));
    Bench::store32(at + 56, flags);
    Bench::store32(at + 60, resfd);
  }

  // io_destroy of every context a case left, so that the next case (in the same process)
  // starts with none: its handles may be the same addresses again.
  void destroyLeftovers() {
    std::vector<std::uint32_t> handles;
    for (auto* entry = aioContextMap.first(); entry != nullptr; entry = aioContextMap.next())
      handles.push_back(entry->key);
    for (std::uint32_t handle : handles) call(i386call::IO_DESTROY, {handle});
  }
  void TearDown() override {
    destroyLeftovers();
    MemoryCalls::TearDown();
  }

  std::uint32_t setup(std::uint32_t nrEvents) {
    const Outcome made = call(i386call::IO_SETUP, {nrEvents, HANDLE});
    EXPECT_FALSE(made.error) << made.value;
    return Bench::load32(HANDLE);
  }
  Outcome submit(std::uint32_t handle, std::vector<std::uint32_t> blocks) {
    for (std::size_t i = 0; i < blocks.size(); i++) Bench::store32(POINTERS + 4 * static_cast<std::uint32_t>(i), blocks[i]);
    return call(i386call::IO_SUBMIT, {handle, static_cast<std::uint32_t>(blocks.size()), POINTERS});
  }
  static std::uint64_t load64(std::uint32_t at) {
    return Bench::load32(at) | std::uint64_t{Bench::load32(at + 4)} << 32;
  }
};

class AioRecordedHost : public AioCalls {
 protected:
  void SetUp() override {
    AioCalls::SetUp();
    fake = &host;
  }
  void TearDown() override {
    host.destroyResult = 0;
    destroyLeftovers();
    fake = nullptr;
    AioCalls::TearDown();
  }
  FakeHost host;
  ScopedLink<decltype(AioLinks::setup)> setupLink{AioLinks::setup, fakeSetup};
  ScopedLink<decltype(AioLinks::destroy)> destroyLink{AioLinks::destroy, fakeDestroy};
  ScopedLink<decltype(AioLinks::submit)> submitLink{AioLinks::submit, fakeSubmit};
  ScopedLink<decltype(AioLinks::getEvents)> getEventsLink{AioLinks::getEvents, fakeGetEvents};
  ScopedLink<decltype(AioLinks::cancel)> cancelLink{AioLinks::cancel, fakeCancel};
};

// io_setup hands the subject's initial word to the host; the handle is the address of a
// new read-write mirror of nr_events * 32 + 96 bytes in whole pages, below the stack, whose
// header reads the handle, its own nr and the host's magic. A host failure, or a size
// beyond the subject's space, leaves no record and no mapping.
TEST_F(AioRecordedHost, SetupMapsTheMirrorWithItsHeader) {
  const auto before = extents();
  host.setupResult = -EAGAIN;
  Bench::store32(HANDLE, 0x55);
  EXPECT_TRUE(call(i386call::IO_SETUP, {4, HANDLE}).failedWith(EAGAIN));
  EXPECT_TRUE(call(i386call::IO_SETUP, {0x08000000, HANDLE}).failedWith(ENOMEM));
  EXPECT_TRUE(call(i386call::IO_SETUP, {4, READ_ONLY_PAGE}).failedWith(EFAULT));
  EXPECT_EQ(host.initialHandles, (std::vector<std::uint64_t>{0x55}));
  EXPECT_EQ(extents(), before);
  EXPECT_EQ(AioContext::alive, 0u);

  host.setupResult = 0;
  const struct {
    std::uint32_t nrEvents, size;
  } cases[] = {{4, 0x1000}, {125, 0x1000}, {126, 0x2000}};
  for (const auto& c : cases) {
    Bench::store32(HANDLE, 0);
    const std::uint32_t handle = setup(c.nrEvents);
    const RangeMemoryManager::VMArea* area = areaAt(handle);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->start, handle);
    EXPECT_EQ(area->length, c.size) << c.nrEvents;
    EXPECT_TRUE(area->read && area->write && !area->execute && !area->shared);
    EXPECT_LE(handle + c.size, 0xBF000000u);
    EXPECT_EQ(Bench::load32(handle), handle);
    EXPECT_EQ(Bench::load32(handle + 4), (c.size - 32) / 32);
    EXPECT_EQ(Bench::load32(handle + 16), hostaio::RING_MAGIC);
    EXPECT_EQ(Bench::load32(handle + 28), 32u);
  }
}

// A mirror the host refuses for another reason than room (here EACCES, mapping error 8)
// ends the translator.
TEST_F(AioRecordedHost, AMirrorRefusedForAnotherReasonThanRoomEndsTheRun) {
  EXPECT_EXIT(
      {
        // The recording layer starts with empty page maps: the handle's page is entered
        // again (its memory is still there), then every host mapping is refused.
        RecordingHostMemory refusing(12);
        useHostMemoryForTesting(&refusing);
        mapAt(WORK, PAGE);
        refusing.failWith("mmap", EACCES);
        call(i386call::IO_SETUP, {4, HANDLE});
      },
      ::testing::ExitedWithCode(1), "Unknown error creating new subject AioContext, error 8\\.");
}

// Submitting: nr 0 reaches the host; one block submitted twice is one host block, both
// events carrying its address; fields in host order with flags and resfd in their own
// places; a length of 2^31 refuses the whole call; an unknown host block comes back as 0;
// an unwritable events array gets EFAULT.
TEST_F(AioRecordedHost, BlocksAndEventsAreConverted) {
  const std::uint32_t handle = setup(8);
  ASSERT_FALSE(submit(handle, {}).error);
  ASSERT_EQ(host.submitted.size(), 1u);

  writeBlock(BLOCK_A, 1, 5, BUFFER, 0x10, 0x200, 1, 9);
  Bench::store32(BLOCK_A + 8, 0xAB);   // aio_key
  Bench::store32(BLOCK_A + 12, 0x4);   // aio_rw_flags
  const Outcome twice = submit(handle, {BLOCK_A, BLOCK_A});
  ASSERT_FALSE(twice.error) << twice.value;
  EXPECT_EQ(twice.value, 2);
  const std::vector<TargetIocb>& blocks = host.submitted.back();
  ASSERT_EQ(blocks.size(), 2u);
  const TargetIocb& block = blocks[0];
  EXPECT_EQ(block.data, BLOCK_A);
  EXPECT_EQ(block.key, 0xABu);
  EXPECT_EQ(block.rwFlags, 0x4u);
  EXPECT_EQ(block.opcode, 1);
  EXPECT_EQ(block.fildes, 5u);
  EXPECT_EQ(block.buf, BUFFER);
  EXPECT_EQ(block.nbytes, 0x10u);
  EXPECT_EQ(block.offset, 0x200);
  EXPECT_EQ(block.flags, 1u);
  EXPECT_EQ(block.resfd, 9u);
  // The mirror shows both events, each naming the subject block.
  EXPECT_EQ(Bench::load32(handle + 12), 2u);
  for (std::uint32_t i = 0; i < 2; i++) {
    EXPECT_EQ(load64(handle + 32 + 32 * i + 8), BLOCK_A) << i;
    EXPECT_EQ(load64(handle + 32 + 32 * i + 16), 7u) << i;
  }
  acquireStaticLockNoContext(&aioContextLock);
  AioContext* record = *aioContextMap.lookup(handle);
  EXPECT_EQ(record->subjectIocbs.size(), 1u);
  releaseStaticLockNoContext(&aioContextLock);

  writeBlock(BLOCK_B, 0, 5, BUFFER, 0x80000000u, 0);
  EXPECT_TRUE(submit(handle, {BLOCK_A, BLOCK_B}).failedWith(EINVAL));
  writeBlock(BLOCK_B, 0, 5, BUFFER, 0x10, 0);
  EXPECT_TRUE(submit(handle, {BLOCK_A, UNMAPPED_ADDRESS}).failedWith(EFAULT));
  EXPECT_TRUE(call(i386call::IO_SUBMIT, {handle, 0xFFFFFFFF, POINTERS}).failedWith(EINVAL));
  EXPECT_EQ(host.submitted.size(), 2u);

  host.pending = {{0x11, reinterpret_cast<std::uintptr_t>(record->subjectIocbs.lookup(BLOCK_A)[0]), -5, 1},
                  {0x22, 0x1234, 3, 0}};
  Bench::fill(EVENTS, 64, 0xAA);
  const Outcome got = call(i386call::IO_GETEVENTS, {handle, 1, 4, EVENTS, 0});
  ASSERT_FALSE(got.error) << got.value;
  EXPECT_EQ(got.value, 2);
  EXPECT_EQ(load64(EVENTS), 0x11u);
  EXPECT_EQ(load64(EVENTS + 8), BLOCK_A);
  EXPECT_EQ(load64(EVENTS + 16), static_cast<std::uint64_t>(-5));
  EXPECT_EQ(load64(EVENTS + 24), 1u);
  EXPECT_EQ(load64(EVENTS + 40), 0u);
  EXPECT_TRUE(call(i386call::IO_GETEVENTS, {handle, 1, 4, READ_ONLY_PAGE, 0}).failedWith(EFAULT));
  EXPECT_TRUE(call(i386call::IO_GETEVENTS, {handle, 0xFFFFFFFF, 4, EVENTS, 0}).failedWith(EINVAL));
}

// A host ring with more slots than the mirror: events at slots the mirror does not have
// are not written (they would land beyond it, here on the unmapped page above the
// mirror); those it has are.
TEST_F(AioRecordedHost, TheMirrorIsNeverWrittenBeyondItsOwnSlots) {
  const std::uint32_t handle = setup(8);
  const std::uint32_t mirrorNr = Bench::load32(handle + 4);
  ASSERT_EQ(mirrorNr, 127u);
  host.ring.header.head = 120;
  host.ring.header.tail = 120;
  writeBlock(BLOCK_A, 0, 5, BUFFER, 0x10, 0);
  std::vector<std::uint32_t> blocks(15, BLOCK_A);
  ASSERT_EQ(submit(handle, blocks).value, 15);
  EXPECT_EQ(Bench::load32(handle + 12), 135u);
  for (std::uint32_t at = 120; at < mirrorNr; at++) EXPECT_EQ(load64(handle + 32 + 32 * at + 8), BLOCK_A) << at;
}

// io_cancel of a block never submitted gives EINVAL; of a submitted one, the host's event
// reaches the subject and the block is forgotten. After a failed host io_destroy all
// remains; after io_destroy the handle gives EINVAL and the mirror's pages are gone.
TEST_F(AioRecordedHost, CancelAndDestroy) {
  const std::uint32_t handle = setup(8);
  writeBlock(BLOCK_A, 0, 5, BUFFER, 0x10, 0);
  ASSERT_FALSE(submit(handle, {BLOCK_A}).error);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(call(i386call::IO_CANCEL, {handle, BLOCK_B, EVENTS}).failedWith(EINVAL));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("io_cancel untested!"), std::string::npos);
  EXPECT_TRUE(call(i386call::IO_CANCEL, {handle, BLOCK_A, READ_ONLY_PAGE}).failedWith(EFAULT));
  host.cancelResult = 0;
  ASSERT_FALSE(call(i386call::IO_CANCEL, {handle, BLOCK_A, EVENTS}).error);
  EXPECT_EQ(load64(EVENTS + 16), 2u);
  EXPECT_TRUE(call(i386call::IO_CANCEL, {handle, BLOCK_A, EVENTS}).failedWith(EINVAL));

  host.destroyResult = -EFAULT;
  EXPECT_TRUE(call(i386call::IO_DESTROY, {handle}).failedWith(EFAULT));
  EXPECT_NE(areaAt(handle), nullptr);
  EXPECT_FALSE(submit(handle, {BLOCK_A}).error);
  host.destroyResult = 0;
  ASSERT_FALSE(call(i386call::IO_DESTROY, {handle}).error);
  EXPECT_EQ(areaAt(handle), nullptr);
  EXPECT_EQ(AioContext::alive, 0u);
  EXPECT_TRUE(call(i386call::IO_DESTROY, {handle}).failedWith(EINVAL));
  EXPECT_TRUE(submit(handle, {BLOCK_A}).failedWith(EINVAL));
  EXPECT_TRUE(call(i386call::IO_GETEVENTS, {handle, 0, 1, EVENTS, 0}).failedWith(EINVAL));
  EXPECT_TRUE(call(i386call::IO_CANCEL, {handle, BLOCK_A, EVENTS}).failedWith(EINVAL));
}

// io_destroy running between a submit's lookup and its host call: the submit completes,
// its record is freed only when it leaves, and the handle is gone afterwards.
TEST_F(AioRecordedHost, ADestroyDuringASubmitFreesNothingUnderIt) {
  const std::uint32_t handle = setup(8);
  writeBlock(BLOCK_A, 0, 5, BUFFER, 0x10, 0);
  std::uint32_t aliveDuring = 0;
  host.beforeSubmit = [&] {
    ASSERT_FALSE(call(i386call::IO_DESTROY, {handle}).error);
    aliveDuring = AioContext::alive;
  };
  const Outcome submitted = submit(handle, {BLOCK_A});
  EXPECT_TRUE(!submitted.error || submitted.failedWith(EINVAL));
  EXPECT_EQ(aliveDuring, 1u);
  EXPECT_EQ(host.submitted.back()[0].data, BLOCK_A);
  EXPECT_EQ(AioContext::alive, 0u);
  EXPECT_EQ(areaAt(handle), nullptr);
  EXPECT_TRUE(submit(handle, {BLOCK_A}).failedWith(EINVAL));
}

// The stand-in with a real file: a pread and a pwrite complete at once; events consumed
// through the mirror (advancing its head as a library does) across two wraps of the ring
// come back neither twice nor lost; an opcode it does not serve gives EINVAL.
TEST_F(AioCalls, TheStandInServesRequestsThroughItsRing) {
  ScopedLink<decltype(AioLinks::setup)> setupLink{AioLinks::setup, hostaio::standin::setup};
  ScopedLink<decltype(AioLinks::destroy)> destroyLink{AioLinks::destroy, hostaio::standin::destroy};
  ScopedLink<decltype(AioLinks::submit)> submitLink{AioLinks::submit, hostaio::standin::submit};
  ScopedLink<decltype(AioLinks::getEvents)> getEventsLink{AioLinks::getEvents, hostaio::standin::getEvents};
  ScopedLink<decltype(AioLinks::cancel)> cancelLink{AioLinks::cancel, hostaio::standin::cancel};
  const int fd = openFixture(2);
  const std::uint32_t handle = setup(3);
  const std::uint32_t nr = Bench::load32(handle + 4);

  writeBlock(BLOCK_A, 0, static_cast<std::uint32_t>(fd), BUFFER, 8, PAGE);
  writeBlock(BLOCK_B, 1, static_cast<std::uint32_t>(fd), BLOCK_A, 4, 2);
  const Outcome both = submit(handle, {BLOCK_A, BLOCK_B});
  ASSERT_FALSE(both.error) << both.value;
  EXPECT_EQ(Bench::loadBytes(BUFFER, 8), std::vector<std::uint8_t>(8, 'b'));
  char written[4];
  ASSERT_EQ(::pread(fd, written, 4, 2), 4);
  EXPECT_EQ(std::memcmp(written, "\x00\x08\x01\x00", 4), 0);  // BLOCK_A's address, little-endian
  Bench::store32(TIMEOUT, 1);
  Bench::store32(TIMEOUT + 4, 0);
  const Outcome got = call(i386call::IO_GETEVENTS, {handle, 2, 2, EVENTS, TIMEOUT});
  ASSERT_EQ(got.value, 2);
  EXPECT_EQ(load64(EVENTS + 8), BLOCK_A);
  EXPECT_EQ(load64(EVENTS + 16), 8u);
  EXPECT_EQ(load64(EVENTS + 32 + 8), BLOCK_B);
  EXPECT_EQ(load64(EVENTS + 32 + 16), 4u);

  // Ten events at a time, consumed from the mirror as a library does, until the ring has
  // wrapped twice.
  std::vector<std::uint64_t> seen, expected;
  for (std::uint32_t round = 0; round * 10 < 2 * nr + 10; round++) {
    std::vector<std::uint32_t> blocks;
    for (std::uint32_t i = 0; i < 10; i++) {
      const std::uint32_t at = BLOCK_A + 0x40 * i;
      writeBlock(at, 2, static_cast<std::uint32_t>(fd), 0, 0, 0);
      Bench::store32(at, round * 10 + i);
      expected.push_back(round * 10 + i);
      blocks.push_back(at);
    }
    ASSERT_EQ(submit(handle, blocks).value, 10) << round;
    std::uint32_t head = Bench::load32(handle + 8);
    const std::uint32_t tail = Bench::load32(handle + 12);
    for (; head != tail; head = (head + 1) % nr) seen.push_back(load64(handle + 32 + 32 * head));
    Bench::store32(handle + 8, head);
  }
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(call(i386call::IO_GETEVENTS, {handle, 0, 4, EVENTS, TIMEOUT}).value, 0);

  writeBlock(BLOCK_A, 6, static_cast<std::uint32_t>(fd), 0, 0, 0);
  EXPECT_TRUE(submit(handle, {BLOCK_A}).failedWith(EINVAL));
  EXPECT_TRUE(call(i386call::IO_CANCEL, {handle, BLOCK_A, EVENTS}).failedWith(EINVAL));
  bench.context->interruptPending = 1;
  EXPECT_TRUE(call(i386call::IO_GETEVENTS, {handle, 1, 1, EVENTS, 0}).failedWith(EINTR));
  bench.context->interruptPending = 0;
  ASSERT_FALSE(call(i386call::IO_DESTROY, {handle}).error);
}

}  // namespace
