// The copies inside the host kernel through the i386 call table: splice's and sendfile's
// offsets read, passed and stored back, tee between pipes, and vmsplice's segments turned
// into host ranges, on real pipes and on a recorder of its host calls.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PathCallFixture.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"
#include "fuse/syscalls-Slinux/SyscallLinkTargets.h"
#include "utilities/common/StaticLock.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace kernelCopyCallsTest {

namespace {

using namespace i386call;

// The host kernel's own splice flag bits. The tests pass them in as the subject's flags and look
// for them again in the flags that reach the host call.
constexpr std::uint32_t SPLICE_NONBLOCK = 2;
constexpr std::uint32_t SPLICE_GIFT = 8;
constexpr std::uint32_t PAGE = 0x1000;

// Subject memory: four writable pages at DATA, a read-only page at READ_ONLY after them,
// nothing at HOLE. Offsets live at OFFSET, iovec arrays at VECTOR.
constexpr std::uint32_t DATA = 0x10000;
constexpr std::uint32_t READ_ONLY = DATA + 4 * PAGE;
constexpr std::uint32_t HOLE = READ_ONLY + PAGE;
constexpr std::uint32_t OFFSET = DATA;
// The pages DATA to READ_ONLY span 0x10000 to 0x13FFF, so an array here has three pages: 1000
// elements of 8 bytes end at 0x12F40, short of the read-only page at 0x14000.
constexpr std::uint32_t VECTOR = DATA + PAGE;

// Descriptors are ints while the call's arguments are 32-bit words; the braced lists would reject
// the narrowing without this cast.
std::uint32_t u(int value) { return static_cast<std::uint32_t>(value); }

// Joins real host pipes and files to the subject's descriptor table and lays out the memory the
// calls read. The helpers come in pairs: what makePipe and makeFile open is checked with drain and
// host reads, and storeLoff is read back by loadLoff.
class KernelCopyCalls : public PathCallFixture {
 protected:
  void SetUp() override {
    PathCallFixture::SetUp();
    bench.mapSubject(DATA, READ_ONLY - DATA, true, true);
    // Directly after the writable pages and before the hole, so that one segment or one 8-byte
    // offset can run from one kind of memory into the next.
    bench.mapSubject(READ_ONLY, PAGE, true, false);
  }

  void TearDown() override {
    // The signal tests end with these still set; they are cleared before the base fixture takes
    // itself down with the same context.
    bench.context->interruptPending = 0;
    bench.context->syscallInterrupted = 0;
    PathCallFixture::TearDown();
  }

  // A pipe whose ends have entries of the pipe type (unless bare): {read end, write end}.
  std::pair<int, int> makePipe(bool bare = false) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    for (int fd : ends) {
      openedDescriptors.push_back(fd);
      // A bare pipe is open on the host but unknown to the subject's table, which is what the tee
      // test needs to tell the two apart.
      if (!bare) install(fd, FDT_PIPE);
    }
    return {ends[0], ends[1]};
  }
  // Enters an open host descriptor in the subject's table. The table lock is held around the
  // change and taken in the bench's context, so a caller must not hold it already.
  void install(int fd, std::int32_t type) {
    acquireStaticLock(&table()->tableLock, bench.context);
    table()->installEntry(fd, type, "pipe");
    releaseStaticLock(&table()->tableLock, bench.context);
  }

  // A file of the world with the text at the offset (a sparse file when the offset is
  // large), opened read-write with an entry.
  int makeFile(const std::string& name, const std::string& text, off_t offset = 0) {
    const std::string path = root + "/" + name;
    const int made = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
    EXPECT_GE(made, 0);
    // Whatever lies before the offset is a hole that reads as zero bytes; the test of the largest
    // 32-bit offset relies on that.
    EXPECT_EQ(::pwrite(made, text.data(), text.size(), offset), static_cast<ssize_t>(text.size()));
    ::close(made);
    // The file is opened anew, so the descriptor handed to the subject starts at position 0.
    return openInstalled(path, O_RDWR);
  }

  // What a pipe holds, read without waiting.
  static std::string drain(int fd) {
    // The write end is still open, so a read of the emptied pipe would block; with O_NONBLOCK it
    // fails and ends the loop. The old flags go back afterwards because they belong to the open
    // pipe end and would change how later calls on it wait.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::fcntl(fd, F_SETFL, flags);
    return text;
  }

  // Low word first, as i386 lays out a 64-bit value: 0x100000010 becomes 0x10 at the address and 1
  // four bytes on.
  static void storeLoff(std::uint32_t address, std::uint64_t value) {
    syscallbench::Bench::store32(address, static_cast<std::uint32_t>(value));
    syscallbench::Bench::store32(address + 4, static_cast<std::uint32_t>(value >> 32));
  }
  static std::uint64_t loadLoff(std::uint32_t address) {
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return syscallbench::Bench::load32(address) | std::uint64_t{syscallbench::Bench::load32(address + 4)} << 32;
  }
  // An i386 iovec array at VECTOR.
  static std::uint32_t vector(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& segments,
                              std::uint32_t at = VECTOR) {
    // Each element is 8 bytes, the base and then the length. The address is returned so a call can
    // stand in an argument list; a second call with the same address overwrites the first array.
    for (std::size_t i = 0; i < segments.size(); ++i) {
      syscallbench::Bench::store32(at + 8 * i, segments[i].first);
      syscallbench::Bench::store32(at + 8 * i + 4, segments[i].second);
    }
    return at;
  }
  void putText(std::uint32_t address, const std::string& text) {
    bench.storeBytes(address, std::vector<std::uint8_t>(text.begin(), text.end()));
  }
};

// --- splice -----------------------------------------------------------------------------

TEST_F(KernelCopyCalls, SpliceOfNothingTouchesNoDescriptor) {
  // Neither 60 nor 61 has an entry, yet the answer is 0 and not EBADF: a zero length is answered
  // before the descriptors are looked up.
  EXPECT_EQ(bench.call(SPLICE, {60, 0, 61, 0, 0, 0}).eax, 0u);
}

TEST_F(KernelCopyCalls, SpliceOffsetsAreSixtyFourBitsAndStoredBackAdvanced) {
  // This is 0x100000010. Were the offset cut to 32 bits, the read would start at 16, inside the
  // file's hole, and give zero bytes in place of the text.
  const std::uint64_t far = (std::uint64_t{1} << 32) + 16;
  const int file = makeFile("sparse", "SPLICED", static_cast<off_t>(far));
  const auto pipe = makePipe();
  // Spelled out as bytes, so the layout the call reads is checked without leaning on storeLoff.
  bench.storeBytes(OFFSET, {0x10, 0, 0, 0, 1, 0, 0, 0});
  EXPECT_EQ(bench.call(SPLICE, {u(file), OFFSET, u(pipe.second), 0, 7, 0}).eax, 7u);
  EXPECT_EQ(drain(pipe.first), "SPLICED");
  EXPECT_EQ(loadLoff(OFFSET), far + 7);
  // The other way: from the pipe into the file at an offset.
  ASSERT_EQ(::write(pipe.second, "back", 4), 4);
  // Now the offset belongs to the output side: four bytes written at 2 leave it at 6.
  storeLoff(OFFSET, 2);
  EXPECT_EQ(bench.call(SPLICE, {u(pipe.first), 0, u(file), OFFSET, 4, 0}).eax, 4u);
  EXPECT_EQ(loadLoff(OFFSET), 6u);
  char text[4];
  ASSERT_EQ(::pread(file, text, 4, 2), 4);
  EXPECT_EQ(std::string(text, 4), "back");
}

TEST_F(KernelCopyCalls, SpliceOffsetsTheSubjectCannotUse) {
  const int file = makeFile("plain", "0123456789");
  const auto pipe = makePipe();
  struct Case {
    const char* what;
    std::uint32_t offset;
    std::string moved;
  };
  storeLoff(READ_ONLY, 3);
  // Only the low word is on the last mapped page; the high word would come from the hole, so
  // reading the full eight bytes must fail.
  bench.storeBytes(READ_ONLY + PAGE - 4, {3, 0, 0, 0});
  // The first two offsets fail while being read, so nothing moves. The third is read as 3, "3456"
  // goes to the pipe, and only the store back fails: EFAULT here does not mean that no data moved.
  const Case cases[] = {
      {"unreadable", HOLE, ""},
      {"straddling the end of a mapping", READ_ONLY + PAGE - 4, ""},
      {"read-only: moved, then EFAULT", READ_ONLY, "3456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(bench.call(SPLICE, {u(file), c.offset, u(pipe.second), 0, 4, 0}).failedWith(EFAULT));
    EXPECT_EQ(drain(pipe.first), c.moved);
  }
  // The failed store left the offset as it was, not at 7.
  EXPECT_EQ(loadLoff(READ_ONLY), 3u);
}

TEST_F(KernelCopyCalls, PendingSignalsInterruptTheCopiesBeforeTheKernel) {
  const int file = makeFile("plain", "0123456789");
  const auto pipe = makePipe();
  // Stays set through all three calls below.
  bench.context->interruptPending = 1;
  EXPECT_TRUE(bench.call(SPLICE, {u(file), 0, u(pipe.second), 0, 4, 0}).failedWith(EINTR));
  EXPECT_EQ(bench.context->syscallInterrupted, 1);
  // Reset by hand so that the next check sees a mark set by the next call and not this one.
  bench.context->syscallInterrupted = 0;
  // A sendfile into a full pipe would wait for a reader that never comes.
  const int flags = ::fcntl(pipe.second, F_GETFL);
  ::fcntl(pipe.second, F_SETFL, flags | O_NONBLOCK);
  const std::vector<char> chunk(4096, 'x');
  // Written without blocking until a write fails, which leaves no room for another chunk.
  while (::write(pipe.second, chunk.data(), chunk.size()) > 0) {
  }
  ::fcntl(pipe.second, F_SETFL, flags);
  storeLoff(OFFSET, 0);
  EXPECT_TRUE(bench.call(SENDFILE64, {u(pipe.second), u(file), OFFSET, 4}).failedWith(EINTR));
  EXPECT_EQ(bench.context->syscallInterrupted, 1);
  EXPECT_EQ(loadLoff(OFFSET), 0u);
  bench.context->syscallInterrupted = 0;
  // Both ends are of the same pipe, which the kernel's tee refuses with EINVAL; EINTR therefore
  // shows that the signal was noticed first.
  EXPECT_TRUE(bench.call(TEE, {u(pipe.first), u(pipe.second), 4, 0}).failedWith(EINTR));
}

// --- sendfile ---------------------------------------------------------------------------

TEST_F(KernelCopyCalls, SendfileKeepsThePositionOrTheOffset) {
  std::string pattern;
  // The letters repeat every 26 bytes, so a small error in the offset shows in the text: byte 100
  // is 'W', byte 1000 is 'M'.
  for (int i = 0; i < 2048; ++i) pattern += static_cast<char>('A' + i % 26);
  const int file = makeFile("pattern", pattern);
  const auto pipe = makePipe();
  ASSERT_EQ(::lseek(file, 100, SEEK_SET), 100);
  // Without an offset: from the position, which advances.
  EXPECT_EQ(bench.call(SENDFILE64, {u(pipe.second), u(file), 0, 50}).eax, 50u);
  EXPECT_EQ(drain(pipe.first), pattern.substr(100, 50));
  EXPECT_EQ(::lseek(file, 0, SEEK_CUR), 150);
  // With one: the position stays, the 64-bit offset advances.
  storeLoff(OFFSET, 1000);
  EXPECT_EQ(bench.call(SENDFILE64, {u(pipe.second), u(file), OFFSET, 20}).eax, 20u);
  EXPECT_EQ(drain(pipe.first), pattern.substr(1000, 20));
  EXPECT_EQ(loadLoff(OFFSET), 1020u);
  // The 32-bit form: its offset stored in 32 bits, the word after it untouched.
  storeLoff(OFFSET, 0xEEEEEEEE00000000u | 2040u);
  // The file ends at 2048, so of the 20 bytes asked for from 2040 only 8 are there, and the offset
  // stops at 2048. The 0xEEEEEEEE in the next word would be lost if the call stored 64 bits.
  EXPECT_EQ(bench.call(SENDFILE, {u(pipe.second), u(file), OFFSET, 20}).eax, 8u);
  EXPECT_EQ(drain(pipe.first), pattern.substr(2040));
  EXPECT_EQ(loadLoff(OFFSET), 0xEEEEEEEE00000000u | 2048u);
  EXPECT_EQ(::lseek(file, 0, SEEK_CUR), 150);
}

TEST_F(KernelCopyCalls, SendfileRefusals) {
  const int file = makeFile("plain", "0123456789");
  const auto pipe = makePipe();
  storeLoff(READ_ONLY, 2);
  struct Case {
    const char* what;
    std::uint32_t number;
    std::uint32_t out, in, offset;
    int errorNumber;
    std::string moved;
  };
  // The cases that move data start at offset 2, hence "2345". As with splice, a read-only offset
  // is noticed only when the advanced value is stored, after the bytes are in the pipe.
  const Case cases[] = {
      {"a 32-bit offset of -1", SENDFILE, u(pipe.second), u(file), OFFSET, EINVAL, ""},
      {"unreadable offset", SENDFILE64, u(pipe.second), u(file), HOLE, EFAULT, ""},
      {"read-only offset: moved, then EFAULT", SENDFILE64, u(pipe.second), u(file), READ_ONLY, EFAULT, "2345"},
      {"read-only 32-bit offset", SENDFILE, u(pipe.second), u(file), READ_ONLY, EFAULT, "2345"},
      {"no entry for in", SENDFILE64, u(pipe.second), 60, 0, EBADF, ""},
      {"no entry for out", SENDFILE, 61, u(file), 0, EBADF, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each case: the 32-bit form reads this word as -1.
    storeLoff(OFFSET, 0xFFFFFFFF);
    EXPECT_TRUE(bench.call(c.number, {c.out, c.in, c.offset, 4}).failedWith(c.errorNumber));
    EXPECT_EQ(drain(pipe.first), c.moved);
  }
  EXPECT_EQ(loadLoff(READ_ONLY), 2u);
  // The calls that moved data were given an offset, and the ones without an offset failed on their
  // descriptors, so the file's position never left 0.
  EXPECT_EQ(::lseek(file, 0, SEEK_CUR), 0);
}

// The i386 kernel never carries a 32-bit offset past 2^31 - 1: the count is cut to end
// there, and a call starting there overflows.
TEST_F(KernelCopyCalls, TheThirtyTwoBitOffsetStopsAtItsLargestValue) {
  // The text past 2^31 makes the file long enough that the short count below comes from the
  // offset's limit and not from the end of the file.
  const int file = makeFile("large", "end", 0x80000100);
  const auto pipe = makePipe();
  syscallbench::Bench::store32(OFFSET, 0x7FFFFFF0);
  // From 0x7FFFFFF0 to 0x7FFFFFFF there are 15 bytes, so 15 of the 64 asked for are moved, all
  // zeros from the hole.
  EXPECT_EQ(bench.call(SENDFILE, {u(pipe.second), u(file), OFFSET, 0x40}).eax, 15u);
  EXPECT_EQ(drain(pipe.first), std::string(15, '\0'));
  EXPECT_EQ(syscallbench::Bench::load32(OFFSET), 0x7FFFFFFFu);
  EXPECT_TRUE(bench.call(SENDFILE, {u(pipe.second), u(file), OFFSET, 0x40}).failedWith(EOVERFLOW));
  EXPECT_EQ(drain(pipe.first), "");
  EXPECT_EQ(syscallbench::Bench::load32(OFFSET), 0x7FFFFFFFu);
  // The 64-bit form goes on.
  storeLoff(OFFSET, 0x7FFFFFF0);
  EXPECT_EQ(bench.call(SENDFILE64, {u(pipe.second), u(file), OFFSET, 0x40}).eax, 0x40u);
  EXPECT_EQ(loadLoff(OFFSET), 0x80000030u);
}

// --- tee --------------------------------------------------------------------------------

TEST_F(KernelCopyCalls, TeeCopiesBetweenPipesOfTheSubjectOnly) {
  const auto from = makePipe();
  const auto to = makePipe();
  const auto translators = makePipe(true);
  ASSERT_EQ(::write(from.second, "abc", 3), 3);
  // Ten bytes are asked for, but the count is what the source pipe holds.
  EXPECT_EQ(bench.call(TEE, {u(from.first), u(to.second), 10, 0}).eax, 3u);
  EXPECT_EQ(drain(to.first), "abc");
  // A pipe without a subject entry may be the translator's own.
  EXPECT_TRUE(bench.call(TEE, {u(from.first), u(translators.second), 10, 0}).failedWith(EBADF));
  EXPECT_EQ(drain(translators.first), "");
  // Gives the bare pipe something to copy, so that an unrefused tee would show up in the other
  // pipe.
  ASSERT_EQ(::write(translators.second, "own", 3), 3);
  EXPECT_TRUE(bench.call(TEE, {u(translators.first), u(to.second), 10, 0}).failedWith(EBADF));
  EXPECT_EQ(drain(to.first), "");
  // tee leaves its source unread, so the text is still there after one successful copy and two
  // refusals.
  EXPECT_EQ(drain(from.first), "abc");
}

// --- vmsplice ---------------------------------------------------------------------------

TEST_F(KernelCopyCalls, VmspliceRefusals) {
  const auto pipe = makePipe();
  const int file = makeFile("plain", "");
  putText(DATA + 0x800, "data");
  // An array whose second element lies in the hole.
  const std::uint32_t straddling = vector({{DATA + 0x800, 4}}, HOLE - 8);
  struct Case {
    const char* what;
    std::uint32_t fd, iov, count, flags;
    // The signed result, so that one field holds both a plain 0 and a negated errno.
    std::int32_t eax;
  };
  const Case cases[] = {
      {"read end", u(pipe.first), vector({{DATA + 0x800, 4}}), 1, 0, -EBADF},
      {"regular file", u(file), VECTOR, 1, 0, -EBADF},
      {"number without entry", 60, VECTOR, 1, 0, -EBADF},
      {"no segments", u(pipe.second), VECTOR, 0, 0, 0},
      {"1025 segments", u(pipe.second), VECTOR, 1025, 0, -EINVAL},
      {"unreadable array", u(pipe.second), HOLE, 1, 0, -EFAULT},
      {"array straddling into the hole", u(pipe.second), straddling, 2, 0, -EFAULT},
      {"gift off the grid", u(pipe.second), vector({{DATA + 0x800, 4}}), 1, SPLICE_GIFT, -EINVAL},
      {"first base in no area", u(pipe.second), vector({{HOLE + 0x10, 4}}), 1, 0, -EFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(bench.call(VMSPLICE, {c.fd, c.iov, c.count, c.flags}).signedEax(), c.eax);
    EXPECT_EQ(drain(pipe.first), "");
  }
}

TEST_F(KernelCopyCalls, VmspliceMovesTheSegmentsItCanReach) {
  const auto pipe = makePipe();
  putText(DATA + 0x100, "abcd");
  putText(DATA + 0x200, "efgh");
  putText(READ_ONLY - 4, "rw--");
  putText(READ_ONLY, "ro--");
  // The last two readable bytes before the hole.
  putText(HOLE - 2, "zz");
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;
    std::string moved;
  };
  // An empty segment is passed over even when its base is in the hole. Once bytes have been found,
  // unreachable memory ends the walk without an error: {HOLE - 2, 8} yields 2 of its 8 bytes, 6 in
  // all with the first segment, and a good segment behind a bad one is not sent.
  const Case cases[] = {
      {"an empty middle segment", {{DATA + 0x100, 4}, {DATA + 0x300, 0}, {DATA + 0x200, 4}}, "abcdefgh"},
      {"over a writable and a read-only area", {{READ_ONLY - 4, 8}}, "rw--ro--"},
      {"a second segment in the hole", {{DATA + 0x100, 4}, {HOLE, 4}, {DATA + 0x200, 4}}, "abcd"},
      {"an empty first segment", {{HOLE, 0}, {DATA + 0x200, 4}}, "efgh"},
      {"a second segment running into the hole", {{DATA + 0x100, 4}, {HOLE - 2, 8}}, "abcdzz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built inside the loop because the cases share the one array address.
    const std::uint32_t iov = vector(c.segments);
    const syscallbench::Outcome outcome = bench.call(VMSPLICE, {u(pipe.second), iov, u(static_cast<int>(c.segments.size())), 0});
    EXPECT_EQ(outcome.signedEax(), static_cast<std::int32_t>(c.moved.size()));
    EXPECT_EQ(drain(pipe.first), c.moved);
  }
}

// The host calls of vmsplice, recorded: the entries of each, whether memoryMapLock was held,
// and the flags; the answer is scripted per call.
struct Sent {
  // Base and length of each range, copied out so the test can compare them after the call has
  // returned.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
  bool lockHeld;
  unsigned int flags;
};
// The recorder and the fake wait are plain functions without captures, so what they share with the
// tests lives in these globals; the fixture's SetUp resets them.
std::vector<Sent> sent;
std::function<long(const Sent&, int*)> script;
int waits = 0;
bool lockFreeWhileWaiting = false;

long recordVmsplice(ThreadContext*, int, const struct iovec* vector, unsigned long count, unsigned int flags,
                    int* errorFlag) {
  // Looks only at whether the lock word is non-zero, which tells that the lock is held but not by
  // whom.
  Sent call{{}, memoryMapLock != 0, flags};
  for (unsigned long i = 0; i < count; ++i) {
    call.entries.push_back({reinterpret_cast<std::uint64_t>(vector[i].iov_base), vector[i].iov_len});
  }
  // Recorded before the script runs, so a script sees sent.size() == 1 during the first host call.
  // Without a script the recorder accepts all the bytes offered.
  sent.push_back(call);
  if (script) return script(sent.back(), errorFlag);
  std::uint64_t bytes = 0;
  for (const auto& entry : call.entries) bytes += entry.second;
  return static_cast<long>(bytes);
}

long (*const productionWait)(ThreadContext*, int, int*) = &syscallLinkTargets::waitForPipeRoom;

// Stands in for the wait on a full pipe. It only tries the lock, so a caller that still held it
// would be reported and not deadlock; returning 1 with the error flag untouched makes the caller
// try again.
long fakeWait(ThreadContext* context, int, int*) {
  ++waits;
  lockFreeWhileWaiting = tryAcquireStaticLock(&memoryMapLock, context);
  if (lockFreeWhileWaiting) releaseStaticLock(&memoryMapLock, context);
  return 1;
}

// Runs vmsplice against recordVmsplice and fakeWait in place of the host, so that batch sizes,
// flags and lock state can be seen. The pipe is real, to pass the descriptor checks, but no data
// enters it.
class VmspliceBatches : public KernelCopyCalls {
 protected:
  // Three pages of alternating rights, and 1000 segments over all three.
  static constexpr std::uint32_t PAGES = 0x30000;
  static constexpr std::uint32_t SEGMENTS = 1000;
  static constexpr std::uint64_t SEGMENT_BYTES = 3 * PAGE;

  void SetUp() override {
    KernelCopyCalls::SetUp();
    sent.clear();
    script = nullptr;
    waits = 0;
    lockFreeWhileWaiting = false;
    bench.mapSubject(PAGES, 3 * PAGE, true, true);
    // Taking write access from the middle page splits the mapping into three areas, so each
    // segment over it becomes three ranges.
    ASSERT_EQ(bench.call(MPROTECT, {PAGES + PAGE, PAGE, PROT_READ}).eax, 0u);
    for (std::uint32_t i = 0; i < SEGMENTS; ++i) {
      syscallbench::Bench::store32(VECTOR + 8 * i, PAGES);
      syscallbench::Bench::store32(VECTOR + 8 * i + 4, 3 * PAGE);
    }
    pipe = makePipe();
  }
  // By default sends the whole array; a count of 1 uses just the first segment, still three
  // ranges.
  syscallbench::Outcome send(std::uint32_t flags = 0, std::uint32_t count = SEGMENTS) {
    return bench.call(VMSPLICE, {u(pipe.second), VECTOR, count, flags});
  }

  std::pair<int, int> pipe;
  ScopedLink<decltype(SyscallLinks::vmsplice)> host{SyscallLinks::vmsplice, &recordVmsplice};
  ScopedLink<decltype(SyscallLinks::waitForPipeRoom)> wait{SyscallLinks::waitForPipeRoom, &fakeWait};
};

TEST_F(VmspliceBatches, RangesGoToTheHostInBatchesOfTheHostsLimit) {
  const syscallbench::Outcome outcome = send();
  // 1000 segments of 12288 bytes, 12288000 in all, added up over the batches.
  EXPECT_EQ(outcome.eax, SEGMENTS * SEGMENT_BYTES);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].entries.size(), 1024u);
  EXPECT_EQ(sent[1].entries.size(), 1024u);
  // 1000 segments of three ranges make 3000 entries; two full batches take 2048 and leave 952.
  EXPECT_EQ(sent[2].entries.size(), 952u);
  for (const Sent& call : sent) {
    EXPECT_TRUE(call.lockHeld);
    // The subject passed no flags; the call adds the non-blocking one itself.
    EXPECT_EQ(call.flags, SPLICE_NONBLOCK);
  }
  // Each page of other rights is a range of its own, in order.
  const std::pair<std::uint64_t, std::uint64_t> first[] = {{PAGES, PAGE}, {PAGES + PAGE, PAGE}, {PAGES + 2 * PAGE, PAGE}};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sent[0].entries[i], first[i]);
  EXPECT_EQ(waits, 0);
}

TEST_F(VmspliceBatches, TheHostsAnswersEndTheCall) {
  // Each range is one page, so a full batch is 1024 * 4096 = 4194304 bytes.
  const std::uint64_t batchBytes = 1024 * PAGE;
  struct Case {
    const char* what;
    std::function<long(const Sent&, int*)> answer;
    std::int32_t eax;
    std::size_t calls;
  };
  // A batch accepted in part ends the call with the bytes taken. An error counts only if nothing
  // was sent before it: after a full first batch, both ENOMEM and EAGAIN give way to the byte
  // count, and the full pipe is not waited for.
  const Case cases[] = {
      {"half of the first batch accepted", [=](const Sent&, int*) { return static_cast<long>(batchBytes / 2); },
       static_cast<std::int32_t>(batchBytes / 2), 1},
      {"the first call fails", [](const Sent&, int* flag) { *flag = 1; return static_cast<long>(ENOMEM); }, -ENOMEM,
       1},
      {"the second call fails",
       [=](const Sent&, int* flag) {
         if (sent.size() == 1) return static_cast<long>(batchBytes);
         *flag = 1;
         return static_cast<long>(ENOMEM);
       },
       static_cast<std::int32_t>(batchBytes), 2},
      {"the second call finds the pipe full",
       [=](const Sent&, int* flag) {
         if (sent.size() == 1) return static_cast<long>(batchBytes);
         *flag = 1;
         return static_cast<long>(EAGAIN);
       },
       static_cast<std::int32_t>(batchBytes), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The scripts tell the first call from the second by this list's size, so it must be empty
    // before each case.
    sent.clear();
    script = c.answer;
    EXPECT_EQ(send().signedEax(), c.eax);
    EXPECT_EQ(sent.size(), c.calls);
  }
  EXPECT_EQ(waits, 0);
}

// A gifted segment on the subject's page grid is not on a larger host page's grid, which
// the host kernel would want: over larger host pages the gift leaves the host flags and the
// segment still goes.
TEST_F(VmspliceBatches, LargerHostPagesTakeTheGiftOut) {
  // Replaces the first segment with the one page at 0x31000, a multiple of 4096 but not of the
  // 65536 that a shift of 16 stands for.
  syscallbench::Bench::store32(VECTOR, PAGES + PAGE);
  syscallbench::Bench::store32(VECTOR + 4, PAGE);
  const struct {
    unsigned shift;
    unsigned int hostFlags;
  } cases[] = {{12, SPLICE_GIFT | SPLICE_NONBLOCK}, {16, SPLICE_NONBLOCK}};
  const unsigned saved = hostPageShift;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shift);
    sent.clear();
    hostPageShift = c.shift;
    const syscallbench::Outcome outcome = send(SPLICE_GIFT, 1);
    // Put back before the checks, because a failing ASSERT_EQ leaves the test at once and the
    // changed global would reach later tests.
    hostPageShift = saved;
    EXPECT_EQ(outcome.eax, PAGE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].flags, c.hostFlags);
  }
}

// The host calls never wait while memoryMapLock is held: a full pipe gives the lock up
// while the thread waits for room, then the walk starts again.
TEST_F(VmspliceBatches, AFullPipeIsWaitedForWithoutTheLock) {
  // Full on the first call, then 8 bytes taken. That is less than the segment's 12288, so the
  // second call also ends the walk.
  script = [](const Sent&, int* flag) -> long {
    if (sent.size() == 1) {
      *flag = 1;
      return EAGAIN;
    }
    return 8;
  };
  EXPECT_EQ(send(0, 1).eax, 8u);
  EXPECT_EQ(waits, 1);
  EXPECT_TRUE(lockFreeWhileWaiting);
  ASSERT_EQ(sent.size(), 2u);
  // Nothing was accepted before the wait, so the new walk offers the same ranges from the
  // beginning.
  EXPECT_EQ(sent[1].entries, sent[0].entries);

  // A subject that asked not to block gets EAGAIN.
  sent.clear();
  waits = 0;
  // With the list emptied, the script reports a full pipe again for this call.
  EXPECT_TRUE(send(SPLICE_NONBLOCK, 1).failedWith(EAGAIN));
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(sent.size(), 1u);

  // A subject signal pending in the wait ends the call.
  sent.clear();
  // This script never accepts anything, so only the wait can end the call.
  script = [](const Sent&, int* flag) -> long {
    *flag = 1;
    return EAGAIN;
  };
  // The real wait goes over the fixture's fake one, which reports room without looking at
  // interruptPending.
  ScopedLink<decltype(SyscallLinks::waitForPipeRoom)> realWait{SyscallLinks::waitForPipeRoom, productionWait};
  bench.context->interruptPending = 1;
  EXPECT_TRUE(send(0, 1).failedWith(EINTR));
  EXPECT_EQ(bench.context->syscallInterrupted, 1);
  // The host was tried once although the signal was already pending: unlike splice, this call
  // notices the signal only when it has to wait.
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace

}  // namespace kernelCopyCallsTest
