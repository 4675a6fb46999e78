// read, write, pread64, pwrite64, readv and writev on the handler bench: what reaches
// subject memory and the host descriptor, the buffer and vector checks, the file layer's
// special descriptors and a pending signal.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "fuse/Slinux/FileManagement.h"
#include "tests/fuse/I386CallNumbers.h"

namespace {

using syscallbench::Outcome;

using namespace i386call;
// Each test issues a subject call through the bench and compares the outcome, the bytes in subject
// memory and what a host pipe holds. SetUp maps the pages, fills the data pages with 0xEE so that
// stray writes show, opens the pipe and enters both ends in the subject's descriptor table. feed
// and drain use the pipe directly on the host, so they do not depend on the calls under test. For
// special descriptors, host functions log their calls in a shared list that the test clears first.
constexpr std::uint32_t PAGE = 0x1000;
constexpr std::uint32_t DATA = 0x10000000;       // two readable and writable pages
constexpr std::uint32_t READ_ONLY = 0x10002000;  // one readable page, then nothing

// One byte per character and no closing NUL, so the result compares directly with what loadBytes
// returns.
std::vector<std::uint8_t> bytes(const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

class ByteStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    // The data pages end at 0x10000000 + 0x2000 = 0x10002000, where READ_ONLY begins, so a buffer
    // running off them meets memory that can be read but not written.
    bench.mapSubject(DATA, 2 * PAGE, true, true);
    bench.mapSubject(READ_ONLY, PAGE, true, false);
    bench.fill(DATA, 2 * PAGE, 0xEE);
    // Non-blocking, so that a test never waits on an empty pipe.
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
    acquireStaticLock(&table->tableLock, bench.context);
    table->resize(64);
    releaseStaticLock(&table->tableLock, bench.context);
    enter(ends[0], FDT_PIPE);
    enter(ends[1], FDT_PIPE);
  }
  // The descriptor's entry in the subject's table, as the calls that made it leave it.
  void enter(int fd, std::int32_t type) {
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
    acquireStaticLock(&table->tableLock, bench.context);
    table->installEntry(fd, type, nullptr);
    releaseStaticLock(&table->tableLock, bench.context);
  }
  void TearDown() override {
    // A test that closes an end early sets it to -1, and close(-1) merely fails with EBADF.
    // Closing the old number again could hit a descriptor opened since.
    close(ends[0]);
    close(ends[1]);
  }
  void feed(const std::string& text) {
    ASSERT_EQ(::write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // What the pipe still holds (it must hold something).
  std::string drain() {
    // One call returns at most 256 bytes, and an empty non-blocking pipe makes read fail, which
    // becomes an empty string.
    char buffer[256];
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
  }
  // A subject iovec array at address: {base, length} pairs, little-endian.
  void putVector(std::uint32_t address, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& elements) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
      bench.store32(address + 8 * i, elements[i].first);
      bench.store32(address + 8 * i + 4, elements[i].second);
    }
  }
  std::uint32_t readEnd() const { return static_cast<std::uint32_t>(ends[0]); }
  std::uint32_t writeEnd() const { return static_cast<std::uint32_t>(ends[1]); }

  syscallbench::Bench bench;
  int ends[2] = {-1, -1};
};

TEST_F(ByteStreams, AReadStoresExactlyWhatArrived) {
  feed("abcd");
  Outcome out = bench.call(READ, {readEnd(), DATA, 10});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.eax, 4u);
  std::vector<std::uint8_t> expected = bytes("abcd");
  expected.resize(10, 0xEE);
  EXPECT_EQ(bench.loadBytes(DATA, 10), expected);
  // An end of file and a failure store nothing.
  close(ends[1]);
  ends[1] = -1;
  // The pipe is empty and its writer closed, so a read returns 0 at once even in blocking mode.
  fcntl(ends[0], F_SETFL, 0);
  Outcome end = bench.call(READ, {readEnd(), DATA + 100, 10});
  EXPECT_FALSE(end.error);
  EXPECT_EQ(end.eax, 0u);
  EXPECT_TRUE(bench.call(READ, {60, DATA + 100, 10}).failedWith(EBADF));
  EXPECT_EQ(bench.loadBytes(DATA + 100, 10), std::vector<std::uint8_t>(10, 0xEE));
}

TEST_F(ByteStreams, ABufferTheSubjectMayNotWriteGetsTheKernelsAnswer) {
  feed("kept");
  Outcome out = bench.call(READ, {readEnd(), READ_ONLY, 4});
  EXPECT_TRUE(out.failedWith(EFAULT)) << out.value;
  // The failed read must not take the bytes out of the pipe.
  EXPECT_EQ(drain(), "kept");
  // A buffer that runs into a hole moves the part before it; the rest stays in the pipe.
  feed("0123456789");
  // The buffer starts at 0x10001FFC, so four bytes fit in the data pages and the other six would
  // land on the read-only page.
  out = bench.call(READ, {readEnd(), DATA + 2 * PAGE - 4, 10});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.eax, 4u);
  EXPECT_EQ(bench.loadBytes(DATA + 2 * PAGE - 4, 4), bytes("0123"));
  EXPECT_EQ(drain(), "456789");
  // A write from memory running into a hole sends the readable part.
  bench.storeBytes(READ_ONLY + PAGE - 3, bytes("xyz"));
  out = bench.call(WRITE, {writeEnd(), READ_ONLY + PAGE - 3, 8});
  EXPECT_EQ(out.eax, 3u);
  EXPECT_EQ(drain(), "xyz");
  EXPECT_TRUE(bench.call(WRITE, {writeEnd(), 0x50000000, 8}).failedWith(EFAULT));
}

TEST_F(ByteStreams, PositionedCallsJoinTheirOffsetWords) {
  char name[] = "/tmp/vexa-sparse-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // The file lives on through its open descriptor and leaves nothing behind in /tmp.
  unlink(name);
  enter(fd, FDT_NATIVE);
  const off_t far = (off_t{1} << 32) + 16;
  ASSERT_EQ(pwrite(fd, "far", 3, far), 3);
  // The low word comes first: 0x10 and 0x1 join to 0x100000010, which is far. With the high word
  // dropped the read would hit offset 16, a hole of zeros.
  Outcome out = bench.call(PREAD64, {static_cast<std::uint32_t>(fd), DATA, 3, 0x10, 0x1});
  EXPECT_EQ(out.eax, 3u);
  EXPECT_EQ(bench.loadBytes(DATA, 3), bytes("far"));
  bench.storeBytes(DATA, bytes("new"));
  out = bench.call(PWRITE64, {static_cast<std::uint32_t>(fd), DATA, 3, 0x20, 0x1});
  EXPECT_EQ(out.eax, 3u);
  char back[4] = {};
  EXPECT_EQ(pread(fd, back, 3, (off_t{1} << 32) + 32), 3);
  EXPECT_STREQ(back, "new");
  close(fd);
}

TEST_F(ByteStreams, VectorsAreCheckedWhole) {
  const std::uint32_t vector = DATA;
  struct Case {
    const char* what;
    std::uint32_t address, count, firstLength;
    int errnoValue;
  };
  putVector(vector, {{DATA + PAGE, 4}});
  // 1025 is one above the limit of 1024, and 0x7FFFFFFC + 4 = 0x80000000 no longer fits a signed
  // 32-bit total. In the last row one pair fits before the memory ends and the second does not.
  const Case cases[] = {
      {"1025 elements", vector, 1025, 4, EINVAL},
      {"a negative count", vector, 0xFFFFFFFF, 4, EINVAL},
      {"2 GiB in all", vector, 2, 0x7FFFFFFC, EINVAL},
      {"an unreadable array", 0x50000000, 1, 4, EFAULT},
      {"an array running off readable memory", READ_ONLY + PAGE - 8, 2, 4, EFAULT},
  };
  for (const Case& c : cases) {
    putVector(vector, {{DATA + PAGE, c.firstLength}, {DATA + PAGE, 4}});
    // A zeroed pair is a valid empty element, so in the last row it is the unreadable second pair
    // that causes the failure.
    bench.storeBytes(READ_ONLY + PAGE - 8, std::vector<std::uint8_t>(8, 0));
    EXPECT_TRUE(bench.call(READV, {readEnd(), c.address, c.count}).failedWith(c.errnoValue)) << c.what;
    // These refused calls must put nothing in the pipe, as the drain after the loop expects its
    // first bytes to be 'z'.
    EXPECT_TRUE(bench.call(WRITEV, {writeEnd(), c.address, c.count}).failedWith(c.errnoValue)) << c.what;
  }
  // 1024 one-byte elements go through.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> elements(1024, {DATA + PAGE, 1});
  putVector(vector, elements);
  bench.storeBytes(DATA + PAGE, bytes("z"));
  Outcome out = bench.call(WRITEV, {writeEnd(), vector, 1024});
  EXPECT_EQ(out.eax, 1024u) << out.value;
  // The comparison covers the first 256 of the 1024 bytes, the most that drain returns in one
  // call.
  EXPECT_EQ(drain(), std::string(256, 'z'));
}

TEST_F(ByteStreams, AScatteringReadFillsTheElementsInOrder) {
  putVector(DATA, {{DATA + 0x100, 4}, {DATA + 0x200, 4}, {DATA + 0x300, 4}});
  feed("abcdef");
  Outcome out = bench.call(READV, {readEnd(), DATA, 3});
  EXPECT_EQ(out.eax, 6u);
  // Six bytes fill the first element and half of the second. Each check loads one byte past the
  // data to show that it still holds 0xEE.
  EXPECT_EQ(bench.loadBytes(DATA + 0x100, 5), bytes("abcd\xEE"));
  EXPECT_EQ(bench.loadBytes(DATA + 0x200, 3), bytes("ef\xEE"));
  EXPECT_EQ(bench.loadBytes(DATA + 0x300, 1), bytes("\xEE"));
  putVector(DATA, {{DATA + 0x100, 2}, {DATA + 0x200, 3}});
  bench.storeBytes(DATA + 0x100, bytes("ab"));
  bench.storeBytes(DATA + 0x200, bytes("cde"));
  EXPECT_EQ(bench.call(WRITEV, {writeEnd(), DATA, 2}).eax, 5u);
  EXPECT_EQ(drain(), "abcde");
}

// A special type that records which operations reached it.
std::vector<std::string> served;
SyscallReturn servedRead(ThreadContext*, SyscallError, int, void* buffer, std::size_t count) {
  served.push_back("read");
  std::memset(buffer, 'r', count);
  return static_cast<SyscallReturn>(count);
}
SyscallReturn servedWrite(ThreadContext*, SyscallError, int, const void*, std::size_t count) {
  served.push_back("write");
  return static_cast<SyscallReturn>(count);
}
SyscallReturn servedPread(ThreadContext*, SyscallError, int, void* buffer, std::size_t count, loff_t offset) {
  served.push_back("pread64 " + std::to_string(offset));
  std::memset(buffer, 'p', count);
  return static_cast<SyscallReturn>(count);
}
SyscallReturn servedPwrite(ThreadContext*, SyscallError, int, const void*, std::size_t count, loff_t offset) {
  served.push_back("pwrite64 " + std::to_string(offset));
  return static_cast<SyscallReturn>(count);
}
SyscallReturn servedReadv(ThreadContext*, SyscallError, int, const struct iovec* vector, int count) {
  served.push_back("readv " + std::to_string(count));
  // Fills the first element alone and returns its length, a short count the test expects to get
  // back: 2 of the 4 bytes asked. It needs at least one element.
  std::memset(vector[0].iov_base, 'v', vector[0].iov_len);
  return static_cast<SyscallReturn>(vector[0].iov_len);
}
SyscallReturn servedWritev(ThreadContext*, SyscallError, int, const struct iovec*, int count) {
  served.push_back("writev " + std::to_string(count));
  // Matches no length in the request, which asks for 2 + 2 bytes, so a 7 in eax must come from
  // here.
  return 7;
}

TEST_F(ByteStreams, ASpecialDescriptorIsServedByTheFileLayer) {
  std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
  // The inner static_cast checks the signature at compile time; the outer cast then erases it to
  // the table's common type.
  methods[FST_READ] = reinterpret_cast<SpecialFileOperation>(static_cast<FstReadOperation>(&servedRead));
  methods[FST_WRITE] = reinterpret_cast<SpecialFileOperation>(static_cast<FstWriteOperation>(&servedWrite));
  methods[FST_PREAD64] = reinterpret_cast<SpecialFileOperation>(static_cast<FstPread64Operation>(&servedPread));
  methods[FST_PWRITE64] = reinterpret_cast<SpecialFileOperation>(static_cast<FstPwrite64Operation>(&servedPwrite));
  methods[FST_READV] = reinterpret_cast<SpecialFileOperation>(static_cast<FstReadvOperation>(&servedReadv));
  methods[FST_WRITEV] = reinterpret_cast<SpecialFileOperation>(static_cast<FstWritevOperation>(&servedWritev));
  // Declared after methods, so it is destroyed first and the table it was given outlives it.
  ScopedSpecialFileMethods hook(SPECIAL_ROW_EventFileDescriptor, methods.data());
  // The descriptor is the pipe's read end: the host would fail every write to it.
  enter(ends[0], FDT_EVENT);
  served.clear();
  EXPECT_EQ(bench.call(READ, {readEnd(), DATA, 3}).eax, 3u);
  EXPECT_EQ(bench.loadBytes(DATA, 3), bytes("rrr"));
  EXPECT_EQ(bench.call(WRITE, {readEnd(), DATA, 5}).eax, 5u);
  EXPECT_EQ(bench.call(PREAD64, {readEnd(), DATA, 2, 9, 0}).eax, 2u);
  EXPECT_EQ(bench.loadBytes(DATA, 2), bytes("pp"));
  EXPECT_EQ(bench.call(PWRITE64, {readEnd(), DATA, 2, 0, 1}).eax, 2u);
  putVector(DATA + PAGE, {{DATA, 2}, {DATA + 8, 2}});
  EXPECT_EQ(bench.call(READV, {readEnd(), DATA + PAGE, 2}).eax, 2u);
  EXPECT_EQ(bench.loadBytes(DATA, 2), bytes("vv"));
  EXPECT_EQ(bench.call(WRITEV, {readEnd(), DATA + PAGE, 2}).eax, 7u);
  const std::vector<std::string> expected = {"read", "write", "pread64 9", "pwrite64 4294967296", "readv 2", "writev 2"};
  EXPECT_EQ(served, expected);
}

TEST_F(ByteStreams, APendingSignalStopsAReadBeforeTheKernel) {
  bench.context->interruptPending = 1;
  // Cleared first, so that the 1 found below was set by this call.
  bench.context->syscallInterrupted = 0;
  // The pipe is empty and non-blocking, so a read that got through to the host would answer EAGAIN
  // and not EINTR.
  Outcome out = bench.call(READ, {readEnd(), DATA, 4});
  bench.context->interruptPending = 0;
  EXPECT_TRUE(out.error);
  EXPECT_EQ(out.value, EINTR);
  EXPECT_EQ(bench.context->syscallInterrupted, 1);
  EXPECT_EQ(bench.loadBytes(DATA, 4), std::vector<std::uint8_t>(4, 0xEE));
}

}  // namespace
