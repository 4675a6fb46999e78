#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "utilities/Tlinux/CodeWriteViews.h"
#include "utilities/Tlinux/HostCpu.h"
#include "utilities/Tlinux/HostPage.h"

namespace codeWriteViewsTest {

namespace {

struct FunctionDescriptor {
  void* entry;
  void* toc;
  void* environment;
};

// Writes "li r3, value; blr" through the write view and runs it where it runs.
std::uint64_t writeAndRun(std::uint32_t* code, std::uint16_t value) {
  std::uint32_t* view = CodeWriteViews::writable(code);
  view[0] = 0x38600000u | value;
  view[1] = 0x4E800020u;
  makeInstructionsVisible(code, code + 2);
  FunctionDescriptor descriptor{code, nullptr, nullptr};
  return reinterpret_cast<std::uint64_t (*)()>(&descriptor)();
}

// A reservation of pages, as a memory source holds one, released at the end.
struct Reservation {
  explicit Reservation(std::uint64_t pages) : length(pages * HostPage::size()) {
    start = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~Reservation() {
    CodeWriteViews::forget(address(), length);
    munmap(start, length);
  }
  std::uint64_t address(std::uint64_t page = 0) const {
    return reinterpret_cast<std::uint64_t>(start) + page * HostPage::size();
  }
  std::uint32_t* words(std::uint64_t byteOffset) const {
    return reinterpret_cast<std::uint32_t*>(address() + byteOffset);
  }
  void* start;
  std::uint64_t length;
};

TEST(CodeWriteViews, CodeWrittenBesideRunningCodeRunsAndReadsBackWhereItRuns) {
  Reservation pages(2);
  ASSERT_NE(pages.start, MAP_FAILED);
  ASSERT_EQ(CodeWriteViews::create(pages.address(), pages.length), CodeWriteViews::viewDistance);
  EXPECT_EQ(CodeWriteViews::distanceOf(pages.address() + pages.length - 1), CodeWriteViews::viewDistance);
  EXPECT_EQ(CodeWriteViews::distanceOf(pages.address() + pages.length), 0);
  // Each function is appended after the previous one has run, on the same page and the next.
  const std::uint64_t offsets[] = {0, 8, 64, HostPage::size() - 8, HostPage::size()};
  std::uint16_t value = 1;
  for (std::uint64_t offset : offsets) {
    EXPECT_EQ(writeAndRun(pages.words(offset), value), value) << "offset " << offset;
    EXPECT_EQ(*pages.words(offset), 0x38600000u | value);
    ++value;
  }
}

TEST(CodeWriteViews, ARangeMadeAgainOverOldCodeRunsTheNewCode) {
  Reservation pages(1);
  ASSERT_NE(pages.start, MAP_FAILED);
  const unsigned before = CodeWriteViews::rangeCount();
  ASSERT_NE(CodeWriteViews::create(pages.address(), pages.length), 0);
  EXPECT_EQ(writeAndRun(pages.words(0), 1), 1u);
  // As when a cleared memory source cuts a new code region where the old one was: the
  // pages start empty and the old translation of them is not run again.
  ASSERT_NE(CodeWriteViews::create(pages.address(), pages.length), 0);
  EXPECT_EQ(CodeWriteViews::rangeCount(), before + 1);
  EXPECT_EQ(pages.words(0)[1], 0u);
  EXPECT_EQ(writeAndRun(pages.words(0), 2), 2u);
}

TEST(CodeWriteViews, RangesComeAndGoAndEachFindsItsOwnView) {
  Reservation pages(200);
  ASSERT_NE(pages.start, MAP_FAILED);
  const unsigned before = CodeWriteViews::rangeCount();
  for (std::uint64_t page = 0; page < 200; ++page)
    ASSERT_NE(CodeWriteViews::create(pages.address(page), HostPage::size()), 0) << page;
  EXPECT_EQ(CodeWriteViews::rangeCount(), before + 200);
  // Every other range goes; the rest keep their views, the gaps are written in place.
  for (std::uint64_t page = 0; page < 200; page += 2) CodeWriteViews::forget(pages.address(page), HostPage::size());
  EXPECT_EQ(CodeWriteViews::rangeCount(), before + 100);
  for (std::uint64_t page = 0; page < 200; ++page) {
    const std::int64_t expected = page % 2 == 0 ? 0 : CodeWriteViews::viewDistance;
    EXPECT_EQ(CodeWriteViews::distanceOf(pages.address(page) + 4), expected) << page;
  }
  // One range over ten pages, five of them still ranges of their own: those go; the
  // pages beyond it keep their ranges.
  ASSERT_NE(CodeWriteViews::create(pages.address(10), 10 * HostPage::size()), 0);
  EXPECT_EQ(CodeWriteViews::rangeCount(), before + 96);
  EXPECT_EQ(writeAndRun(pages.words(15 * HostPage::size()), 15), 15u);
  EXPECT_EQ(writeAndRun(pages.words(21 * HostPage::size()), 21), 21u);
}

TEST(CodeWriteViews, AForkedChildWritesItsOwnCopy) {
  Reservation pages(1);
  ASSERT_NE(pages.start, MAP_FAILED);
  ASSERT_NE(CodeWriteViews::create(pages.address(), pages.length), 0);
  EXPECT_EQ(writeAndRun(pages.words(0), 3), 3u);
  const pid_t child = fork();
  if (child == 0) {
    // The parent's code is there; what the child appends stays its own.
    const bool inherited = writeAndRun(pages.words(0), 3) == 3;
    const bool appended = writeAndRun(pages.words(8), 4) == 4;
    _exit(inherited && appended && CodeWriteViews::distanceOf(pages.address()) != 0 ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(*pages.words(0), 0x38600003u);
  EXPECT_EQ(*pages.words(8), 0u);
  FunctionDescriptor descriptor{pages.words(0), nullptr, nullptr};
  EXPECT_EQ(reinterpret_cast<std::uint64_t (*)()>(&descriptor)(), 3u);
}

// Runs body in a forked child; true when it ended with status 0.
template <typename Body>
bool childSucceeds(Body body) {
  const pid_t child = fork();
  if (child == 0) _exit(body() ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(CodeWriteViews, AfterAForkTheParentFillsTheFreeRoomAndTheChildPlacesCodeElsewhere) {
  Reservation pages(2);
  ASSERT_NE(pages.start, MAP_FAILED);
  ASSERT_NE(CodeWriteViews::create(pages.address(), pages.length), 0);
  EXPECT_EQ(writeAndRun(pages.words(0), 5), 5u);
  const std::uint64_t freeRoom = pages.address() + 64;
  // The child may not place code in the room its parent goes on filling, nor patch the
  // inherited code at once; patched in the end, its copy is its own.
  EXPECT_TRUE(childSucceeds([&] {
    if (CodeWriteViews::appendFrom(freeRoom)) return false;
    unsigned declined = 0;
    while (!CodeWriteViews::mayPatch(pages.address()) && declined < 1000) ++declined;
    return declined > 0 && declined < 1000 && writeAndRun(pages.words(0), 6) == 6;
  }));
  EXPECT_EQ(*pages.words(0), 0x38600005u);
  // The parent fills the free room: code it places there after the fork is its own to
  // patch, the code from before the fork waits for a copy.
  EXPECT_TRUE(CodeWriteViews::appendFrom(freeRoom));
  EXPECT_TRUE(CodeWriteViews::mayPatch(freeRoom));
  EXPECT_FALSE(CodeWriteViews::mayPatch(pages.address()));
  EXPECT_EQ(writeAndRun(pages.words(64), 7), 7u);
  EXPECT_EQ(writeAndRun(pages.words(0), 8), 8u);
  EXPECT_TRUE(CodeWriteViews::mayPatch(pages.address()));
}

TEST(CodeWriteViews, CodeOverwrittenInPlaceAfterAForkStaysThisProcesss) {
  Reservation pages(1);
  ASSERT_NE(pages.start, MAP_FAILED);
  ASSERT_NE(CodeWriteViews::create(pages.address(), pages.length), 0);
  EXPECT_EQ(writeAndRun(pages.words(0), 9), 9u);
  // As released code is overwritten with traps where it runs: the parent's code stays.
  EXPECT_TRUE(childSucceeds([&] {
    (void)CodeWriteViews::distanceOf(pages.address());
    *pages.words(0) = 0;
    return *pages.words(0) == 0;
  }));
  EXPECT_EQ(*pages.words(0), 0x38600009u);
}

}  // namespace

}  // namespace codeWriteViewsTest
