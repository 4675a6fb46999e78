// System V shared memory on the memory calls' bench: host segments attached into and
// detached from the subject's space, their area records, and shmctl's records.
#include <cerrno>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "HostCallRecorder.h"
#include "MemoryCallFixture.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386IpcLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IpcCalls.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "utilities/common/ScopedLink.h"

// After the call numbers, whose names the IPC macros share.
#include <sys/ipc.h>
#include <sys/shm.h>

namespace ipcSharedMemoryTest {

namespace {

using namespace memorycalls;
using syscallbench::Bench;

constexpr std::uint32_t SHMAT_CALL = 21, SHMDT_CALL = 22, SHMGET_CALL = 23, SHMCTL_CALL = 24;
constexpr std::uint32_t WIDE = 0x100;
constexpr std::uint32_t RESULT = 0x10000;  // raddr and records: a read-write page
constexpr std::uint32_t RECORD = 0x10100;
constexpr std::uint32_t FIXED_AT = 0x40000000;

std::uint32_t raisedBits = 0;
void recordRaise(ThreadContext*, std::uint32_t bits) { raisedBits |= bits; }

class SharedMemory : public MemoryCalls {
 protected:
  void SetUp() override {
    MemoryCalls::SetUp();
    mapAt(RESULT, PAGE);
    raisedBits = 0;
  }
  void TearDown() override {
    for (int id : segments) ::shmctl(id, IPC_RMID, nullptr);
    MemoryCalls::TearDown();
  }

  Outcome ipc(std::uint32_t operation, std::int32_t first, std::int32_t second = 0, std::int32_t third = 0,
              std::uint32_t pointer = 0) {
    return call(i386call::IPC, {operation, static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(second),
                                static_cast<std::uint32_t>(third), pointer, 0});
  }

  int newSegment(std::uint32_t size) {
    const Outcome made = ipc(SHMGET_CALL, IPC_PRIVATE, static_cast<std::int32_t>(size), IPC_CREAT | 0600);
    EXPECT_FALSE(made.error) << made.value;
    segments.push_back(static_cast<int>(made.value));
    return static_cast<int>(made.value);
  }

  // shmat: the address the subject gets back, or the failure.
  Outcome attach(int id, std::uint32_t address, std::int32_t flags = 0) {
    Bench::store32(RESULT, 0xDEADBEEF);
    return ipc(SHMAT_CALL, id, flags, static_cast<std::int32_t>(RESULT), address);
  }

  ScopedLink<decltype(FuseLinks::raisePartitionManagerMode)> raise{FuseLinks::raisePartitionManagerMode,
                                                                    &recordRaise};
  std::vector<int> segments;
};

// At 0 a 1-byte segment gets one page below 0xBF000000 on a host-page boundary, recorded as
// shared memory (flags 0x800), the code manager told and the partition mode raised.
TEST_F(SharedMemory, AnAttachAtZeroIsPlacedBelowTheStackAndRecorded) {
  const int id = newSegment(1);
  const Outcome attached = attach(id, 0);
  ASSERT_FALSE(attached.error) << attached.value;
  EXPECT_EQ(attached.value, 0);
  const std::uint32_t address = Bench::load32(RESULT);
  EXPECT_LT(address, HIGHEST_ADDRESS_32BIT);
  EXPECT_EQ(address % static_cast<std::uint32_t>(getpagesize()), 0u);
  const RangeMemoryManager::VMArea* area = areaAt(address);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->start, address);
  EXPECT_EQ(area->length, PAGE);
  EXPECT_EQ(area->type, MEMORY_MAP_SHARED_SEGMENT);
  EXPECT_TRUE(area->shared && area->read && area->write && !area->execute);
  EXPECT_EQ(raisedBits, 0x10u);
  bool told = false;
  for (const auto& c : codeManager.calls) told |= c.kind == '+' && c.first == address && c.last == address + PAGE - 1;
  EXPECT_TRUE(told);
  // Stores through the subject's view reach the segment.
  Bench::store32(address, 0x12345678);
  EXPECT_FALSE(ipc(SHMDT_CALL, 0, 0, 0, address).error);
  EXPECT_EQ(areaAt(address), nullptr);
}

// A fixed address must be page aligned unless SHM_RND rounds it down; over a mapping
// only SHM_REMAP attaches, replacing it; SHM_REMAP at 0 is refused.
TEST_F(SharedMemory, FixedAddressesRoundingAndReplacing) {
  const int id = newSegment(2 * PAGE);
  EXPECT_TRUE(attach(id, FIXED_AT + 1).failedWith(EINVAL));
  EXPECT_TRUE(attach(id, 0, SHM_REMAP).failedWith(EINVAL));
  ASSERT_FALSE(attach(id, FIXED_AT + 1, SHM_RND).error);
  EXPECT_EQ(Bench::load32(RESULT), FIXED_AT);
  EXPECT_TRUE(ipc(SHMDT_CALL, 0, 0, 0, FIXED_AT + PAGE).failedWith(EINVAL));  // inside, not at its start
  ASSERT_FALSE(ipc(SHMDT_CALL, 0, 0, 0, FIXED_AT).error);
  ASSERT_FALSE(attach(id, FIXED_AT).error);
  EXPECT_EQ(Bench::load32(RESULT), FIXED_AT);
  ASSERT_FALSE(ipc(SHMDT_CALL, 0, 0, 0, FIXED_AT).error);

  mapAt(FIXED_AT, PAGE);
  EXPECT_TRUE(ipc(SHMDT_CALL, 0, 0, 0, FIXED_AT).failedWith(EINVAL));  // a private mapping
  EXPECT_TRUE(attach(id, FIXED_AT).failedWith(EINVAL));
  ASSERT_FALSE(attach(id, FIXED_AT, SHM_REMAP).error);
  EXPECT_EQ(extents(), (Extents{{RESULT, PAGE}, {FIXED_AT, 2 * PAGE}}));
  EXPECT_EQ(areaAt(FIXED_AT)->type, MEMORY_MAP_SHARED_SEGMENT);
  EXPECT_TRUE(attach(-1, 0).failedWith(EINVAL));
  Bench::store32(RESULT, 0);
  EXPECT_TRUE(ipc(SHMAT_CALL, id, 0, static_cast<std::int32_t>(0x30000), 0).failedWith(EFAULT));
}

// IPC_STAT in the 64-form: the size at 36 from the host's field after the times, the
// attach count, the times' high words 0 over a buffer of 0xAA; IPC_INFO's 64-form clamps.
TEST_F(SharedMemory, StatusAndLimitsRecords) {
  const int id = newSegment(3 * PAGE + 5);
  ASSERT_FALSE(attach(id, FIXED_AT).error);
  Bench::fill(RECORD, 84, 0xAA);
  ASSERT_FALSE(ipc(SHMCTL_CALL, id, IPC_STAT | WIDE, 0, RECORD).error);
  EXPECT_EQ(Bench::load32(RECORD + 36), 3 * PAGE + 5);
  EXPECT_EQ(Bench::load32(RECORD + 72), 1u);
  for (std::uint32_t high : {44u, 52u, 60u}) EXPECT_EQ(Bench::load32(RECORD + high), 0u) << high;
  for (std::uint32_t command : {4u, 10u, 15u}) EXPECT_TRUE(ipc(SHMCTL_CALL, id, command, 0, RECORD).failedWith(EINVAL));

  ASSERT_FALSE(ipc(SHMCTL_CALL, 0, IPC_INFO | WIDE, 0, RECORD).error);
  EXPECT_GT(Bench::load32(RECORD + 8), 0u);  // shmmni

  // A host whose shmmax and shmall exceed 32 bits: both clamped, the rest cut to their low
  // words; the old form is five words.
  syscallbench::HostCallRecorder host([](const syscallbench::HostCall& c, int*) -> long {
    if ((c.arguments[2] & WIDE) != 0) {
      *reinterpret_cast<HostShminfo64*>(c.arguments[4]) = {0x100000000ull, 1, 0x100000003ull, 4, 0x200000000ull, {}};
    } else {
      *reinterpret_cast<HostShminfo*>(c.arguments[4]) = {-1, 1, 3, 4, 5};
    }
    return 9;
  });
  Bench::fill(RECORD, 40, 0xAA);
  const Outcome wide = ipc(SHMCTL_CALL, 0, IPC_INFO | WIDE, 0, RECORD);
  EXPECT_EQ(wide.value, 9);
  const std::vector<std::uint32_t> expected{0xFFFFFFFF, 1, 3, 4, 0xFFFFFFFF, 0, 0, 0, 0, 0xAAAAAAAA};
  for (std::uint32_t i = 0; i < expected.size(); i++) EXPECT_EQ(Bench::load32(RECORD + 4 * i), expected[i]) << i;
  Bench::fill(RECORD, 40, 0xAA);
  ASSERT_FALSE(ipc(SHMCTL_CALL, 0, IPC_INFO, 0, RECORD).error);
  const std::vector<std::uint32_t> old{0xFFFFFFFF, 1, 3, 4, 5, 0xAAAAAAAA};
  for (std::uint32_t i = 0; i < old.size(); i++) EXPECT_EQ(Bench::load32(RECORD + 4 * i), old[i]) << i;
}

// The mapper's attach results: the table's three, and a host errno outside it handed on.
TEST(SharedMemoryAttachErrors, TheTableAndPassedThroughErrnos) {
  const struct {
    SharedMemoryAttachError error;
    int errnoValue;
  } cases[] = {{0, 0}, {1, EACCES}, {2, ENOMEM}, {3, EINVAL}, {ERRNO_PASS_THROUGH + EPERM, EPERM},
               {ERRNO_PASS_THROUGH + EIDRM, EIDRM}};
  for (const auto& c : cases) EXPECT_EQ(convertSharedMemoryAttachErrorToErrno(c.error), c.errnoValue) << c.error;
}

}  // namespace

}  // namespace ipcSharedMemoryTest
