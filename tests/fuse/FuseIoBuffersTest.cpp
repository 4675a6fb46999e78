// Bounce buffers: the allocation rule, copy-back, and the iovec forms with their element
// errors and the cut at the first element that runs into a hole.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "fuse/Slinux/FuseIoBuffers.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "utilities/common/ScopedLink.h"

namespace {

using namespace fuseIoBuffers;

// A recording allocator that can refuse.
std::vector<std::size_t> alignments;
// While true, every allocation through the link fails; SetUp turns it off again because the
// variable outlives a test.
bool refuse = false;
// The alignment is recorded before the refusal, so failed requests are listed too. Alignment 0
// means plain malloc, since posix_memalign does not accept 0; memory from either call can be
// released with free.
void* recordingAllocate(std::size_t size, std::size_t alignment) {
  alignments.push_back(alignment);
  if (refuse) return nullptr;
  if (alignment == 0) return std::malloc(size);
  void* buffer = nullptr;
  return posix_memalign(&buffer, alignment, size) == 0 ? buffer : nullptr;
}

// Subject memory: a writable page at DATA, a read-only page at READ_ONLY, the iovec array
// at VECTOR, nothing at HOLE (the page after DATA).
constexpr std::uint32_t DATA = 0x10000;
constexpr std::uint32_t HOLE = 0x11000;
constexpr std::uint32_t READ_ONLY = 0x12000;
constexpr std::uint32_t VECTOR = 0x14000;

class FuseIoBuffersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alignments.clear();
    refuse = false;
    bench.mapSubject(DATA, 0x1000, true, true);
    bench.mapSubject(READ_ONLY, 0x1000, true, false);
    bench.mapSubject(VECTOR, 0x1000, true, true);
  }
  // Writes the array in the subject's 32-bit layout: 8 bytes an element, base first, length 4
  // bytes later. Element 2, for example, has its base at 0x14010 and its length at 0x14014.
  void setVector(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& elements) {
    for (std::size_t i = 0; i < elements.size(); ++i) {
      syscallbench::Bench::store32(VECTOR + 8 * i, elements[i].first);
      syscallbench::Bench::store32(VECTOR + 8 * i + 4, elements[i].second);
    }
  }

  syscallbench::Bench bench;
  ScopedLink<decltype(SyscallLinks::allocateIoBuffer)> allocator{SyscallLinks::allocateIoBuffer, &recordingAllocate};
  int flag = 0;
  // The error object points at flag, so the tests can see an error being raised and can also raise
  // one themselves before a copy-back.
  SyscallError error{&flag, nullptr};
  SyscallReturn result = 0;
};

TEST_F(FuseIoBuffersTest, AllocationRuleAndCopyBack) {
  // The subject address picks the alignment: 0x10000 and 0 ask for ioBufferAlignment, while
  // 0x10001 and 0x10100 ask for 0, so being a multiple of 256 is not enough. Length 0 must still
  // give a buffer.
  for (std::uint32_t address : {0x10000u, 0x10001u, 0x10100u, 0x0u}) {
    void* buffer = allocateTargetBufferForSubject(bench.context, address, 0);
    ASSERT_NE(buffer, nullptr) << std::hex << address;
    freeTargetBufferForSubject(bench.context, buffer);
  }
  EXPECT_EQ(alignments, std::vector<std::size_t>({ioBufferAlignment, 0, 0, ioBufferAlignment}));

  syscallbench::Bench::storeBytes(DATA, {1, 2, 3, 4});
  void* from = allocateTargetBufferFromSubject(bench.context, DATA, 4);
  EXPECT_EQ(std::memcmp(from, "\1\2\3\4", 4), 0);
  freeTargetBufferFromSubject(bench.context, from);

  struct Case {
    SyscallReturn length;
    int flag;
    bool copied;
  };
  // Only a positive length with no error flag copies. Length 3 moves "abc" and leaves the fourth
  // byte 0; lengths 0 and -1, or a raised flag, leave the subject's memory as it was.
  for (const Case& c : {Case{3, 0, true}, Case{0, 0, false}, Case{-1, 0, false}, Case{3, 1, false}}) {
    // Wipes what the previous case copied; otherwise "abc" from the first case would show up in
    // those that expect zeros.
    syscallbench::Bench::fill(DATA, 4, 0);
    void* buffer = allocateTargetBufferForSubject(bench.context, DATA, 4);
    std::memcpy(buffer, "abcd", 4);
    flag = c.flag;
    // Releases the buffer even when nothing is copied, so the loop must not free it again.
    copyTargetBufferToSubjectAndFree(bench.context, buffer, DATA, c.length, error);
    std::vector<std::uint8_t> expected = c.copied ? std::vector<std::uint8_t>{'a', 'b', 'c', 0}
                                                  : std::vector<std::uint8_t>{0, 0, 0, 0};
    EXPECT_EQ(syscallbench::Bench::loadBytes(DATA, 4), expected) << c.length << " " << c.flag;
  }
  // No memory: null, and the caller answers ENOMEM.
  refuse = true;
  EXPECT_EQ(allocateTargetBufferFromSubject(bench.context, DATA, 4), nullptr);
}

TEST_F(FuseIoBuffersTest, ReadvCopiesBackWhatWasTransferred) {
  setVector({{DATA, 4}, {DATA + 0x10, 4}, {DATA + 0x20, 4}, {0, 8}});
  syscallbench::Bench::fill(DATA, 0x30, 0);
  struct iovec* vector = allocateTargetIovecForSubject(bench.context, error, &result, VECTOR, 4);
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(vector[3].iov_base, nullptr);  // base 0: a null buffer with its length
  EXPECT_EQ(vector[3].iov_len, 8u);
  // The fourth element has no buffer to fill, so the loop stops after three.
  for (int i = 0; i < 3; ++i) std::memset(vector[i].iov_base, 'a' + i, 4);
  // The 6 transferred bytes are handed out in element order: 4 to the first, 2 to the second, none
  // to the third. That is why only two b's arrive and no c.
  copyTargetIovecToSubjectAndFree(bench.context, vector, VECTOR, 4, error, 6);
  EXPECT_EQ(syscallbench::Bench::loadBytes(DATA, 4), std::vector<std::uint8_t>({'a', 'a', 'a', 'a'}));
  EXPECT_EQ(syscallbench::Bench::loadBytes(DATA + 0x10, 4), std::vector<std::uint8_t>({'b', 'b', 0, 0}));
  EXPECT_EQ(syscallbench::Bench::loadBytes(DATA + 0x20, 4), std::vector<std::uint8_t>({0, 0, 0, 0}));
}

TEST_F(FuseIoBuffersTest, ElementErrors) {
  struct Case {
    const char* what;
    bool fromSubject;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> elements;
    int errorNumber;  // 0: no error
    int nullElement;  // an element passed with a null buffer, or -1
  };
  // Direction matters. For-subject buffers need writable memory, and a bad element at any of the
  // tested positions is EFAULT. From-subject, an unmapped first element is EFAULT, but a later one
  // passes with a null buffer and its length kept. In the last case element 0 gives EINVAL and
  // element 1 then replaces it with EFAULT, so the walk goes on after an error.
  const Case cases[] = {
      {"for-subject, element 2 unmapped", false, {{DATA, 4}, {DATA, 4}, {HOLE, 4}}, EFAULT, -1},
      {"for-subject, element 1 read-only", false, {{DATA, 4}, {READ_ONLY, 4}}, EFAULT, -1},
      {"from-subject, element 2 unmapped", true, {{DATA, 4}, {DATA, 4}, {HOLE, 4}}, 0, 2},
      {"from-subject, element 0 unmapped", true, {{HOLE, 4}, {DATA, 4}}, EFAULT, -1},
      {"length 0x80000000", true, {{DATA, 0x80000000u}}, EINVAL, -1},
      {"the last error wins", false, {{DATA, 0x80000000u}, {HOLE, 4}}, EFAULT, -1},
  };
  for (const Case& c : cases) {
    // The third case expects no error, so what the EFAULT cases before it left behind has to be
    // cleared.
    flag = 0;
    result = 0;
    setVector(c.elements);
    std::uint32_t count = static_cast<std::uint32_t>(c.elements.size());
    struct iovec* vector = c.fromSubject ? allocateTargetIovecFromSubject(bench.context, error, &result, VECTOR, count)
                                         : allocateTargetIovecForSubject(bench.context, error, &result, VECTOR, count);
    // An array comes back even when an element is in error, so each case has one to free, using
    // the function that matches its direction.
    ASSERT_NE(vector, nullptr) << c.what;
    EXPECT_EQ(flag, c.errorNumber != 0 ? 1 : 0) << c.what;
    if (c.errorNumber != 0) EXPECT_EQ(result, c.errorNumber) << c.what;
    if (c.nullElement >= 0) {
      EXPECT_EQ(vector[c.nullElement].iov_base, nullptr) << c.what;
      EXPECT_EQ(vector[c.nullElement].iov_len, c.elements[c.nullElement].second) << c.what;
    }
    if (c.fromSubject) {
      freeTargetIovecFromSubject(bench.context, vector, count);
    } else {
      freeTargetIovecForSubject(bench.context, vector, count);
    }
  }
}

TEST_F(FuseIoBuffersTest, AnElementRunningIntoAHoleIsCutAndTheRestTransferNothing) {
  // Element 1 starts at 0x10ffc and wants 0x20 bytes, but the page ends at 0x11000, which leaves
  // 4. Element 2 is mapped, yet its length becomes 0 because it follows the cut. None of this
  // raises an error.
  setVector({{DATA + 0xff0, 4}, {DATA + 0xffc, 0x20}, {DATA, 4}});
  struct iovec* vector = allocateTargetIovecForSubject(bench.context, error, &result, VECTOR, 3);
  ASSERT_NE(vector, nullptr);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(vector[0].iov_len, 4u);
  EXPECT_EQ(vector[1].iov_len, 4u);
  EXPECT_EQ(vector[2].iov_len, 0u);
  std::memset(vector[1].iov_base, 'x', 4);
  // Of the 8 bytes, element 0 takes 4 and element 1 the other 4, which end exactly at the page
  // boundary. The subject's own array still says 0x20 for element 1.
  copyTargetIovecToSubjectAndFree(bench.context, vector, VECTOR, 3, error, 8);
  EXPECT_EQ(syscallbench::Bench::loadBytes(DATA + 0xffc, 4), std::vector<std::uint8_t>({'x', 'x', 'x', 'x'}));
}

TEST_F(FuseIoBuffersTest, NoMemoryGivesEnomem) {
  setVector({{DATA, 4}, {DATA + 8, 4}});
  // Refusal starts only now, so the failure comes from the allocations made for the vector. The
  // error is reported through flag and result, and the returned pointer still goes to the matching
  // free function.
  refuse = true;
  struct iovec* vector = allocateTargetIovecFromSubject(bench.context, error, &result, VECTOR, 2);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(result, ENOMEM);
  freeTargetIovecFromSubject(bench.context, vector, 2);
}

TEST_F(FuseIoBuffersTest, TotalLengthIn64Bits) {
  setVector({{DATA, 0xffffffffu}, {DATA, 0xffffffffu}, {DATA, 2}});
  // Twice 0xffffffff plus 2 is exactly 0x200000000, a sum that would wrap to 0 in 32 bits. The
  // oversized lengths are simply added here, and a count of 0 gives 0.
  EXPECT_EQ(getSubjectIovecTotalLength(VECTOR, 3), 0x200000000ull);
  EXPECT_EQ(getSubjectIovecTotalLength(VECTOR, 0), 0u);
}

}  // namespace
