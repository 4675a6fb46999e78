// move_pages on the handler bench: the probe of the host's call, the refusals, and the
// page addresses, nodes and status words as they reach the host and come back.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "HostCallRecorder.h"
#include "MemoryCallFixture.h"
#include "fuse/syscalls-Slinux/MemoryHints.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/memoryManager/common/PageMap.h"

namespace {

using namespace memorycalls;
using syscallbench::HostCall;
using syscallbench::HostCallRecorder;

using namespace i386call;

// The support record that the probe fills outlives a test, so it is cleared on both sides of one.
// The tests that expect two recorded host calls, or one, count on the probe being asked anew
// within them.
class MovePages : public MemoryCalls {
 protected:
  void SetUp() override {
    MemoryCalls::SetUp();
    // Both fields go back to zero, the state in which the next call has to probe the host again.
    movePagesSupport = {0, 0};
  }
  void TearDown() override {
    movePagesSupport = {0, 0};
    MemoryCalls::TearDown();
  }
};

TEST_F(MovePages, WithoutTheHostsCallTheAnswerIsENOSYS) {
  // With a count of 0 the test's own probe names no page and moves nothing. errno is read straight
  // after it, before another call can change it.
  const long probe = syscall(SYS_move_pages, 0, 0, nullptr, nullptr, nullptr, 0);
  const bool absent = probe == -1 && errno == ENOSYS;
  Outcome out = call(MOVE_PAGES, {0, 0, 0, 0, 0, 0});
  if (absent) {
    EXPECT_TRUE(out.failedWith(ENOSYS)) << out.value;
  } else {
    EXPECT_EQ(out.eax, 0u);
  }
  // The answer is kept: a later call asks nothing.
  HostCallRecorder recorder;
  // The recorder was set up after the first call, so a count of zero here shows that this second
  // call did not probe again.
  call(MOVE_PAGES, {0, 0, 0, 0, 0, 0});
  EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(MovePages, Refusals) {
  HostCallRecorder recorder;
  mapAt(0x30000000, PAGE);
  // The second page is readable but not writable, and the page after it, at 0x30002000, is not
  // mapped. The cases below use both.
  mapAt(0x30001000, PAGE, R);
  bench.store32(0x30000000, 0x30000000);
  const std::uint32_t pages = 0x30000000, readOnly = 0x30001000;
  struct Case {
    const char* what;
    std::uint32_t pid, count, pages, nodes, status, flags;
    int errnoValue;  // 0: success
  };
  // Each row gives valid values for what it does not test. In the slot case two 4-byte slots start
  // at 0x30001FFC: the first ends at 0x30002000 and the second begins there, outside the mapping.
  const Case cases[] = {
      {"an unknown flag", 0, 1, pages, 0, pages + 8, 1, EINVAL},
      {"a negative pid", 0xFFFFFFFF, 1, pages, 0, pages + 8, 2, ESRCH},
      {"no pages, nodes given", 0, 0, pages, pages + 4, 0, 0, ENOENT},
      {"no pages, no nodes", 0, 0, 0, 0, 0, 0, 0},
      {"a page slot in no mapping", 0, 2, 0x30001FFC, 0, pages + 8, 0, EFAULT},
      {"neither nodes nor status", 0, 1, pages, 0, 0, 0, EFAULT},
      {"a node slot in no mapping", 0, 1, pages, 0x30002000, pages + 8, 0, EFAULT},
      {"a read-only status", 0, 1, pages, 0, readOnly, 0, EFAULT},
  };
  for (const Case& c : cases) {
    Outcome out = call(MOVE_PAGES, {c.pid, c.count, c.pages, c.nodes, c.status, c.flags});
    if (c.errnoValue == 0) {
      EXPECT_FALSE(out.error) << c.what << ": " << out.value;
      EXPECT_EQ(out.eax, 0u) << c.what;
    } else {
      EXPECT_TRUE(out.failedWith(c.errnoValue)) << c.what << ": " << out.value;
    }
  }
  // Nothing but the first call's probe reached the host.
  EXPECT_EQ(recorder.count(), 1u);
}

TEST_F(MovePages, MovingAllPagesNeedsRoot) {
  HostCallRecorder recorder;
  mapAt(0x30000000, PAGE);
  bench.store32(0x30000000, 0x30000000);
  // The death test runs its statement in a child process, so giving up root does not touch the
  // tests that follow. Exit code 2 means the ids could not be changed, 1 a wrong answer, and 0 the
  // expected EPERM.
  EXPECT_EXIT(
      {
        if (setresuid(65534, 65534, 65534) != 0) _exit(2);
        _exit(call(MOVE_PAGES, {0, 1, 0x30000000, 0, 0x30000010, 4}).failedWith(EPERM) ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(MovePages, OnlyThisProcessesPagesMove) {
  HostCallRecorder recorder;
  mapAt(0x30000000, PAGE);
  bench.store32(0x30000000, 0x30000000);
  const std::uint32_t own = static_cast<std::uint32_t>(getpid());
  EXPECT_EQ(call(MOVE_PAGES, {own, 1, 0x30000000, 0, 0x30000010, 0}).eax, 0u);
  ASSERT_EQ(recorder.count(), 2u);  // the probe, then the call
  EXPECT_EQ(recorder.calls()[1].arguments[0], static_cast<long>(own));
  // This pid lies above the highest one Linux hands out, so it names no process. Pid 1 below does
  // exist, and asking for it ends the program with a message instead of an errno.
  EXPECT_TRUE(call(MOVE_PAGES, {0x7FFFFFF0, 1, 0x30000000, 0, 0x30000010, 0}).failedWith(ESRCH));
  EXPECT_EXIT(call(MOVE_PAGES, {1, 1, 0x30000000, 0, 0x30000010, 0}), ::testing::ExitedWithCode(1),
              "Move_pages syscall on a different pid is unimplemented");
}

TEST_F(MovePages, PagesReachTheHostAtTheirHostAddressesAndStatusComesBackLittleEndian) {
  std::vector<std::int32_t> hostNodes;
  HostCallRecorder recorder(
      [&hostNodes](const HostCall& c, int*) {
        if (c.arguments[3] != 0) {
          const auto* given = reinterpret_cast<const std::int32_t*>(c.arguments[3]);
          // The node array is copied while the call is running, so the check below does not depend
          // on how long the caller keeps it.
          hostNodes.assign(given, given + c.arguments[1]);
        }
        if (c.arguments[4] != 0) {
          auto* status = reinterpret_cast<std::int32_t*>(c.arguments[4]);
          // The three pages get 1, 2 and -EFAULT, so a swapped or missing status word shows.
          for (long i = 0; i < c.arguments[1]; ++i) status[i] = i == 2 ? -EFAULT : static_cast<std::int32_t>(i + 1);
        }
        return 0L;
      },
      2, 3 * 8);
  mapAt(0x30000000, 0x3000);
  const std::uint32_t pages = 0x30000000, nodes = 0x30000100, status = 0x30000200;
  bench.store32(pages, 0x30001234);
  bench.store32(pages + 4, 0x30002000);
  bench.store32(pages + 8, 0x50000000);  // in no view
  bench.store32(nodes, 0);
  bench.store32(nodes + 4, 1);
  // Read in the wrong byte order this node would be 1, and the node before it would be 0x01000000.
  bench.store32(nodes + 8, 0x01000000);
  setAddressSpaceIDOfPage(0x30002000, 1);
  Outcome out = call(MOVE_PAGES, {0, 3, pages, nodes, status, 2});
  // The page's id is put back before the first check, so a failed assertion cannot leave it set
  // for later tests.
  setAddressSpaceIDOfPage(0x30002000, 0);
  EXPECT_FALSE(out.error) << out.value;
  const std::vector<HostCall> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 2u);  // the probe, then the call
  const HostCall& moved = calls[1];
  EXPECT_EQ(moved.number, SYS_move_pages);
  EXPECT_EQ(moved.arguments[0], 0);
  EXPECT_EQ(moved.arguments[1], 3);
  EXPECT_EQ(moved.arguments[5], 2);
  std::uint64_t hostPages[3];
  // The subject gave three 4-byte slots; the host receives three 8-byte addresses.
  std::memcpy(hostPages, moved.buffer.data(), sizeof hostPages);
  EXPECT_EQ(hostPages[0], 0x30001234u);
  // Address space 1 becomes the upper word: 0x1 << 32 plus 0x30002000 is 0x130002000.
  EXPECT_EQ(hostPages[1], 0x130002000u);
  // A page in no view does not fail the whole call. It is handed on as an inaccessible address,
  // and the host's -EFAULT comes back in its status word.
  EXPECT_EQ(hostPages[2], getInaccessibleTargetAddress(bench.context, 0x50000000));
  EXPECT_EQ(hostNodes, (std::vector<std::int32_t>{0, 1, 0x01000000}));
  EXPECT_EQ(bench.load32(status), 1u);
  EXPECT_EQ(bench.load32(status + 4), 2u);
  EXPECT_EQ(bench.load32(status + 8), static_cast<std::uint32_t>(-EFAULT));
}

}  // namespace
