// The extended-attribute calls through the i386 call table: the object each form reaches
// (through a link, on the link, through and on an escape symlink, by descriptor), the
// sizes and the buffers the host and the special types receive, and the errors.
//
// Fixture: F = R/work/f carrying user.a = "hello", L = R/work/l -> "f", a host file P
// outside R carrying user.p = "outside", and the escape symlink E = R + P with text P.
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostCallRecorder.h"
#include "PathCallFixture.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"

namespace {

using namespace i386call;

constexpr std::uint32_t CREATE = 1;
constexpr std::uint32_t REPLACE = 2;

// Subject memory beyond the path fixture's: names at NAME, value buffers at VALUE (0xAA
// before each call), a read-only page at READ_ONLY after the hole.
constexpr std::uint32_t NAME = AREA + 0x3000;
constexpr std::uint32_t VALUE = OUT;
constexpr std::uint32_t READ_ONLY = HOLE + 0x1000;
constexpr std::uint8_t FILL = 0xAA;

std::uint32_t u(int value) { return static_cast<std::uint32_t>(value); }

// What the recording special operations saw and answer.
struct RowCall {
  int calls = 0;
  std::string path;
  std::string name;
  const void* buffer = nullptr;
  std::size_t size = 0;
  int flags = 0;
  std::string value;
};
RowCall row;
constexpr SyscallReturn ROW_ANSWER = 7;

SyscallReturn rowGet(ThreadContext*, SyscallError, const char* path, const char* name, void* value, std::size_t size) {
  ++row.calls;
  row.path = path;
  row.name = name;
  row.buffer = value;
  row.size = size;
  if (value != nullptr && size >= 16) std::memcpy(value, "ABCDEFGHIJKLMNOP", 16);
  return ROW_ANSWER;
}
SyscallReturn rowFget(ThreadContext* context, SyscallError error, int fd, const char* name, void* value,
                      std::size_t size) {
  return rowGet(context, error, std::to_string(fd).c_str(), name, value, size);
}
SyscallReturn rowSet(ThreadContext*, SyscallError, const char* path, const char* name, const void* value,
                     std::size_t size, int flags) {
  ++row.calls;
  row.path = path;
  row.name = name;
  row.buffer = value;
  row.size = size;
  row.flags = flags;
  row.value = value != nullptr ? std::string(static_cast<const char*>(value), size) : "<null>";
  return ROW_ANSWER;
}
SyscallReturn rowList(ThreadContext* context, SyscallError error, const char* path, char* list, std::size_t size) {
  return rowGet(context, error, path, "", list, size);
}

// The bounce-buffer allocations' alignments, in order.
std::vector<std::size_t> alignments;
void* (*productionAllocate)(std::size_t, std::size_t) = SyscallLinks::allocateIoBuffer;
void* recordingAllocate(std::size_t size, std::size_t alignment) {
  alignments.push_back(alignment);
  return productionAllocate(size, alignment);
}

template <typename Operation>
SpecialFileOperation method(Operation operation) {
  return reinterpret_cast<SpecialFileOperation>(operation);
}

class ExtendedAttributeCalls : public SubjectPathCalls {
 protected:
  void SetUp() override {
    SubjectPathCalls::SetUp();
    bench.mapSubject(READ_ONLY, 0x1000, true, false);
    makeFile("work/f");
    makeLink("f", "work/l");
    makeDirectory("dev");
    makeFile("dev/log");
    makeFile("dev/initctl");
    f = root + "/work/f";
    if (::setxattr(f.c_str(), "user.a", "hello", 5, 0) != 0) {
      if (errno == ENOTSUP) GTEST_SKIP() << "no user attributes on this file system";
      FAIL() << errno;
    }
    p = escape("p", HOST_FILE);
    ASSERT_EQ(::setxattr(p.c_str(), "user.p", "outside", 7, 0), 0) << errno;
    e = p;  // the subject's path of the escape symlink R + P
    row = RowCall();
  }

  std::uint32_t name(const std::string& text) { return put(NAME, text); }
  // A call with its arguments from a list (the rest 0).
  syscallbench::Outcome callWith(std::uint32_t number, std::vector<std::uint32_t> a) {
    a.resize(6, 0);
    return bench.call(number, {a[0], a[1], a[2], a[3], a[4], a[5]});
  }
  void fillValue(std::uint32_t address = VALUE, std::uint32_t count = 0x100) { bench.fill(address, count, FILL); }
  std::string subjectText(std::uint32_t address, std::uint32_t count) { return readSubject(address, count); }

  // The host's view of an attribute, "-errno" when it has none.
  static std::string attribute(const std::string& path, const char* name, bool follow = true) {
    char buffer[256];
    const ssize_t length = follow ? ::getxattr(path.c_str(), name, buffer, sizeof buffer)
                                  : ::lgetxattr(path.c_str(), name, buffer, sizeof buffer);
    if (length < 0) return "-" + std::to_string(errno);
    return std::string(buffer, static_cast<std::size_t>(length));
  }

  int openF() {
    const int fd = openInstalled(f, O_RDWR);
    return fd;
  }

  std::string f, p, e;
};

// --- the object each form reaches -------------------------------------------------------

TEST_F(ExtendedAttributeCalls, EachFormReachesItsObject) {
  const int fd = openF();
  const std::string missing = "-" + std::to_string(ENODATA);
  struct Case {
    const char* what;
    std::uint32_t number;
    std::function<std::vector<std::uint32_t>()> arguments;
    std::int32_t eax;
    std::string subjectBytes;  // at VALUE afterwards
    std::function<void()> check;
  };
  const Case cases[] = {
      // get: F through L, L itself, F itself, P for both forms on E, F by descriptor.
      {"getxattr L", GETXATTR, [&] { return std::vector<std::uint32_t>{pathA("l"), name("user.a"), VALUE, 64}; }, 5,
       "hello\xAA", [] {}},
      {"lgetxattr L", LGETXATTR, [&] { return std::vector<std::uint32_t>{pathA("l"), name("user.a"), VALUE, 64}; },
       -ENODATA, "\xAA", [] {}},
      {"lgetxattr F", LGETXATTR, [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.a"), VALUE, 64}; }, 5,
       "hello\xAA", [] {}},
      {"getxattr E", GETXATTR, [&] { return std::vector<std::uint32_t>{pathA(e), name("user.p"), VALUE, 64}; }, 7,
       "outside\xAA", [] {}},
      {"lgetxattr E", LGETXATTR, [&] { return std::vector<std::uint32_t>{pathA(e), name("user.p"), VALUE, 64}; }, 7,
       "outside\xAA", [] {}},
      {"fgetxattr", FGETXATTR, [&] { return std::vector<std::uint32_t>{u(fd), name("user.a"), VALUE, 64}; }, 5,
       "hello\xAA", [] {}},
      // list: the names of F through L, none on L, P's on E.
      {"listxattr L", LISTXATTR, [&] { return std::vector<std::uint32_t>{pathA("l"), VALUE, 7}; }, 7,
       std::string("user.a\0\xAA", 8), [] {}},
      {"llistxattr L", LLISTXATTR, [&] { return std::vector<std::uint32_t>{pathA("l"), VALUE, 64}; }, 0, "\xAA",
       [] {}},
      {"llistxattr E", LLISTXATTR, [&] { return std::vector<std::uint32_t>{pathA(e), VALUE, 64}; }, 7,
       std::string("user.p\0\xAA", 8), [] {}},
      {"flistxattr", FLISTXATTR, [&] { return std::vector<std::uint32_t>{u(fd), VALUE, 7}; }, 7,
       std::string("user.a\0\xAA", 8), [] {}},
      // set: the flags reach the host unchanged.
      {"setxattr L", SETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("l"), name("user.s"), put(VALUE, "via"), 3, CREATE}; }, 0, "",
       [&] { EXPECT_EQ(attribute(f, "user.s"), "via"); }},
      {"setxattr L create again", SETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("l"), name("user.s"), put(VALUE, "xyz"), 3, CREATE}; }, -EEXIST,
       "", [&] { EXPECT_EQ(attribute(f, "user.s"), "via"); }},
      {"setxattr replace missing", SETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.none"), put(VALUE, "x"), 1, REPLACE}; },
       -ENODATA, "", [&] { EXPECT_EQ(attribute(f, "user.none"), missing); }},
      {"lsetxattr L", LSETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("l"), name("user.s"), put(VALUE, "on"), 2, 0}; }, -EPERM, "",
       [&] { EXPECT_EQ(attribute(f, "user.s"), "via"); }},
      {"lsetxattr E", LSETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA(e), name("user.q"), put(VALUE, "host"), 4, 0}; }, 0, "",
       [&] { EXPECT_EQ(attribute(p, "user.q"), "host"); }},
      {"setxattr E", SETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA(e), name("user.r"), put(VALUE, "h2"), 2, 0}; }, 0, "",
       [&] { EXPECT_EQ(attribute(p, "user.r"), "h2"); }},
      {"fsetxattr", FSETXATTR,
       [&] { return std::vector<std::uint32_t>{u(fd), name("user.t"), put(VALUE, "fd"), 2, REPLACE}; }, -ENODATA, "",
       [&] { EXPECT_EQ(attribute(f, "user.t"), missing); }},
      {"fsetxattr create", FSETXATTR,
       [&] { return std::vector<std::uint32_t>{u(fd), name("user.t"), put(VALUE, "fd"), 2, CREATE}; }, 0, "",
       [&] { EXPECT_EQ(attribute(f, "user.t"), "fd"); }},
      // remove: from F through L, refused on L, from P on E.
      {"lremovexattr L", LREMOVEXATTR, [&] { return std::vector<std::uint32_t>{pathA("l"), name("user.a")}; }, -EPERM,
       "", [&] { EXPECT_EQ(attribute(f, "user.a"), "hello"); }},
      {"removexattr L", REMOVEXATTR, [&] { return std::vector<std::uint32_t>{pathA("l"), name("user.a")}; }, 0, "",
       [&] { EXPECT_EQ(attribute(f, "user.a"), missing); }},
      {"lremovexattr E", LREMOVEXATTR, [&] { return std::vector<std::uint32_t>{pathA(e), name("user.p")}; }, 0, "",
       [&] { EXPECT_EQ(attribute(p, "user.p"), missing); }},
      {"fremovexattr", FREMOVEXATTR, [&] { return std::vector<std::uint32_t>{u(fd), name("user.t")}; }, 0, "",
       [&] { EXPECT_EQ(attribute(f, "user.t"), missing); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fillValue();
    const std::vector<std::uint32_t> arguments = c.arguments();
    if (!c.subjectBytes.empty()) fillValue();
    const syscallbench::Outcome outcome = callWith(c.number, arguments);
    EXPECT_EQ(outcome.signedEax(), c.eax);
    if (!c.subjectBytes.empty()) {
      EXPECT_EQ(subjectText(VALUE, static_cast<std::uint32_t>(c.subjectBytes.size())), c.subjectBytes);
    }
    c.check();
  }
}

// --- sizes and buffers ------------------------------------------------------------------

TEST_F(ExtendedAttributeCalls, ASizeQueryAnswersTheSizeAndATooSmallBufferIsLeftAlone) {
  struct Case {
    const char* what;
    std::uint32_t number;
    std::function<std::vector<std::uint32_t>()> arguments;
    std::int32_t eax;
  };
  const Case cases[] = {
      {"get size 0", GETXATTR, [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.a"), VALUE, 0}; }, 5},
      {"get size 4", GETXATTR, [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.a"), VALUE, 4}; },
       -ERANGE},
      {"list null 0", LISTXATTR, [&] { return std::vector<std::uint32_t>{pathA("f"), 0, 0}; }, 7},
      {"list size 0", LISTXATTR, [&] { return std::vector<std::uint32_t>{pathA("f"), VALUE, 0}; }, 7},
      {"list size 1", LISTXATTR, [&] { return std::vector<std::uint32_t>{pathA("f"), VALUE, 1}; }, -ERANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint32_t> arguments = c.arguments();
    fillValue();
    EXPECT_EQ(callWith(c.number, arguments).signedEax(), c.eax);
    EXPECT_EQ(bench.loadBytes(VALUE, 16), std::vector<std::uint8_t>(16, FILL));
  }
}

TEST_F(ExtendedAttributeCalls, SpecialRowsReceiveHostBuffersAndTheirAnswerIsTheResult) {
  std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
  methods[FST_GETXATTR] = method(static_cast<FstGetxattrOperation>(&rowGet));
  methods[FST_LGETXATTR] = method(static_cast<FstLgetxattrOperation>(&rowGet));
  methods[FST_SETXATTR] = method(static_cast<FstSetxattrOperation>(&rowSet));
  methods[FST_LISTXATTR] = method(static_cast<FstListxattrOperation>(&rowList));
  methods[FST_FGETXATTR] = method(static_cast<FstFgetxattrOperation>(&rowFget));
  ScopedSpecialFileMethods initctl(SPECIAL_ROW_DevInitctlFileDescriptor, methods.data());
  ScopedSpecialFileMethods event(SPECIAL_ROW_EventFileDescriptor, methods.data());
  syscallbench::HostCallRecorder host;
  const std::string target = root + "/dev/initctl";

  // The row's answer lands in EAX and exactly that many bytes reach the subject.
  fillValue();
  EXPECT_EQ(bench.call(GETXATTR, {pathA("/dev/initctl"), name("user.x"), VALUE, 100}).eax, 7u);
  EXPECT_EQ(row.path, target);
  EXPECT_EQ(row.name, "user.x");
  EXPECT_EQ(row.size, 100u);
  EXPECT_EQ(subjectText(VALUE, 8), "ABCDEFG\xAA");

  // A buffer at a multiple of 512 is page-aligned on the host; one byte later it is not.
  const std::uintptr_t page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  {
    ScopedLink<decltype(SyscallLinks::allocateIoBuffer)> allocator{SyscallLinks::allocateIoBuffer,
                                                                   &recordingAllocate};
    alignments.clear();
    EXPECT_EQ(bench.call(LGETXATTR, {pathA("/dev/initctl"), name("user.x"), VALUE + 512, 64}).eax, 7u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(row.buffer) % page, 0u);
    EXPECT_EQ(bench.call(LGETXATTR, {pathA("/dev/initctl"), name("user.x"), VALUE + 513, 64}).eax, 7u);
    EXPECT_EQ(alignments, (std::vector<std::size_t>{page, 0}));
  }

  // A set value reaches the row as a host copy, its flags unchanged.
  EXPECT_EQ(bench.call(SETXATTR, {pathA("/dev/initctl"), name("user.v"), put(VALUE, "value"), 5, REPLACE}).eax, 7u);
  EXPECT_EQ(row.value, "value");
  EXPECT_EQ(row.flags, 2);
  EXPECT_NE(row.buffer, reinterpret_cast<const void*>(std::uintptr_t{VALUE}));

  // Lists and descriptors alike.
  fillValue();
  EXPECT_EQ(bench.call(LISTXATTR, {pathA("/dev/initctl"), VALUE, 32}).eax, 7u);
  EXPECT_EQ(subjectText(VALUE, 8), "ABCDEFG\xAA");
  const int fd = openInstalled(f, O_RDONLY, FDT_EVENT);
  row = RowCall();
  EXPECT_EQ(bench.call(FGETXATTR, {u(fd), name("user.y"), VALUE, 32}).eax, 7u);
  EXPECT_EQ(row.path, std::to_string(fd));
  EXPECT_EQ(host.count(), 0u);
}

// --- errors -----------------------------------------------------------------------------

TEST_F(ExtendedAttributeCalls, ErrorsComeBeforeAnyHostCallOrFromItUnchanged) {
  // A path and a name running to the end of readable memory without a NUL.
  std::vector<std::uint8_t> noNul(16, 'x');
  bench.storeBytes(HOLE - 16, noNul);
  const std::uint32_t unterminated = HOLE - 16;
  struct Case {
    const char* what;
    std::uint32_t number;
    std::function<std::vector<std::uint32_t>()> arguments;
    int errorNumber;
    bool hostCall;
  };
  const Case cases[] = {
      {"unreadable path", GETXATTR, [&] { return std::vector<std::uint32_t>{HOLE, name("user.a"), VALUE, 64}; },
       EFAULT, false},
      {"unterminated path", LGETXATTR,
       [&] { return std::vector<std::uint32_t>{unterminated, name("user.a"), VALUE, 64}; }, EFAULT, false},
      {"unreadable name", REMOVEXATTR, [&] { return std::vector<std::uint32_t>{pathA("f"), HOLE}; }, EFAULT, false},
      {"unterminated name", FGETXATTR, [&] { return std::vector<std::uint32_t>{0, unterminated, VALUE, 64}; },
       EFAULT, false},
      {"unreadable set value", SETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.b"), HOLE, 5, 0}; }, EFAULT, false},
      {"null set value", LSETXATTR, [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.b"), 0, 5, 0}; },
       EFAULT, false},
      {"unwritable get buffer", GETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.a"), READ_ONLY, 64}; }, EFAULT, false},
      {"unwritable list buffer", LLISTXATTR, [&] { return std::vector<std::uint32_t>{pathA("f"), HOLE, 64}; }, EFAULT,
       false},
      // The walk to the file answers before the host is asked.
      {"missing file", GETXATTR, [&] { return std::vector<std::uint32_t>{pathA("none"), name("user.a"), VALUE, 64}; },
       ENOENT, false},
      {"number without entry", FGETXATTR, [&] { return std::vector<std::uint32_t>{60, name("user.a"), VALUE, 64}; },
       EBADF, false},
      {"/dev/log", SETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("/dev/log"), name("user.a"), put(VALUE, "v"), 1, 0}; },
       EOPNOTSUPP, false},
      {"/dev/log list", LISTXATTR, [&] { return std::vector<std::uint32_t>{pathA("/dev/log"), VALUE, 64}; },
       EOPNOTSUPP, false},
      {"host ENODATA", GETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.none"), VALUE, 64}; }, ENODATA, true},
      {"host EEXIST", SETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.a"), put(OUT + 0x800, "x"), 1, CREATE}; },
       EEXIST, true},
      {"host ERANGE", LGETXATTR, [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.a"), VALUE, 4}; },
       ERANGE, true},
      {"host EPERM", LREMOVEXATTR, [&] { return std::vector<std::uint32_t>{pathA("l"), name("user.a")}; }, EPERM,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint32_t> arguments = c.arguments();
    fillValue();
    syscallbench::HostCallRecorder* self = nullptr;
    syscallbench::HostCallRecorder host(
        [&self](const syscallbench::HostCall& call, int* flag) { return self->passToHost(call, flag); });
    self = &host;
    EXPECT_TRUE(callWith(c.number, arguments).failedWith(c.errorNumber));
    EXPECT_EQ(host.count(), c.hostCall ? 1u : 0u);
    // Nothing is written after a failure.
    EXPECT_EQ(bench.loadBytes(VALUE, 16), std::vector<std::uint8_t>(16, FILL));
  }
  EXPECT_EQ(attribute(f, "user.a"), "hello");
  EXPECT_EQ(attribute(f, "user.b"), "-" + std::to_string(ENODATA));
}

// A name without NUL in its first 4096 bytes is out of range, as the kernel answers.
TEST_F(ExtendedAttributeCalls, AnOverlongNameIsOutOfRange) {
  bench.fill(AREA, 0x2000, 'n');
  EXPECT_TRUE(bench.call(GETXATTR, {pathB("f"), AREA, VALUE, 64}).failedWith(ERANGE));
}

// --- mended faults ----------------------------------------------------------------------

// The kernel reads no value of size 0 and stores an empty one, even for a null pointer.
TEST_F(ExtendedAttributeCalls, ANullValueOfSizeZeroSetsAnEmptyValue) {
  EXPECT_EQ(bench.call(SETXATTR, {pathA("f"), name("user.c"), 0, 0, 0}).eax, 0u);
  EXPECT_EQ(attribute(f, "user.c"), "");
  EXPECT_EQ(bench.call(GETXATTR, {pathA("f"), name("user.c"), VALUE, 64}).eax, 0u);
}

// A null get buffer with a positive size reaches the host as an address it cannot use:
// the host answers as the kernel does (a value to store: EFAULT; no value: ENODATA; an
// empty one: 0), and nothing is copied to address 0. The emulated host checks the buffer
// before it looks at the value, so the kernel's answers are played by the recorder.
TEST_F(ExtendedAttributeCalls, ANullGetBufferWithASizeGetsTheHostsAnswer) {
  EXPECT_EQ(bench.call(GETXATTR, {pathA("f"), name("user.a"), 0, 100}).signedEax(), -EFAULT);
  EXPECT_EQ(bench.call(LISTXATTR, {pathA("f"), 0, 100}).signedEax(), -EFAULT);
  const long inaccessible = static_cast<long>(getInaccessibleTargetAddress(bench.context, 0));
  struct Case {
    const char* name;
    long answer;
    bool fails;
  };
  const Case cases[] = {{"user.a", EFAULT, true}, {"user.none", ENODATA, true}, {"user.c", 0, false}};
  for (const Case& c : cases) {
    syscallbench::HostCallRecorder host([&c](const syscallbench::HostCall&, int* flag) {
      if (c.fails) *flag = 1;
      return c.answer;
    });
    const syscallbench::Outcome outcome = bench.call(GETXATTR, {pathA("f"), name(c.name), 0, 100});
    EXPECT_EQ(outcome.signedEax(), c.fails ? -c.answer : c.answer) << c.name;
    ASSERT_EQ(host.count(), 1u);
    EXPECT_EQ(host.calls()[0].arguments[2], inaccessible) << c.name;
    EXPECT_EQ(host.calls()[0].arguments[3], 100) << c.name;
  }
}

// Buffers are judged over the extent the call uses, within the kernel's bounds.
TEST_F(ExtendedAttributeCalls, BuffersAreUsedWithinTheKernelsBoundsAndWhollyAccessible) {
  struct Case {
    const char* what;
    std::uint32_t number;
    std::function<std::vector<std::uint32_t>()> arguments;
    std::int32_t eax;
    std::uint32_t hostCalls;
    std::string written;  // the 8 bytes before the hole afterwards, when given
  };
  const Case cases[] = {
      {"get 100 into 8 writable bytes", GETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.a"), HOLE - 8, 100}; }, 5, 1, "hello\xAA\xAA\xAA"},
      {"get 100 into 3 writable bytes", GETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.a"), HOLE - 3, 100}; }, -EFAULT, 1,
       std::string(8, '\xAA')},
      {"get of size 0xFFFFFFFF", GETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.a"), HOLE - 8, 0xFFFFFFFF}; }, 5, 1,
       "hello\xAA\xAA\xAA"},
      {"list of size 0x80000000", LISTXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("f"), HOLE - 8, 0x80000000}; }, 7, 1,
       std::string("user.a\0\xAA", 8)},
      {"set 16 from 8 readable bytes", SETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.b"), HOLE - 8, 16, 0}; }, -EFAULT, 0, ""},
      {"set of size 0x10001", SETXATTR,
       [&] { return std::vector<std::uint32_t>{pathA("f"), name("user.b"), VALUE, 0x10001, 0}; }, -E2BIG, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint32_t> arguments = c.arguments();
    fillValue(HOLE - 16, 16);
    syscallbench::HostCallRecorder* self = nullptr;
    syscallbench::HostCallRecorder host(
        [&self](const syscallbench::HostCall& call, int* flag) { return self->passToHost(call, flag); });
    self = &host;
    const syscallbench::Outcome outcome = callWith(c.number, arguments);
    EXPECT_EQ(outcome.signedEax(), c.eax);
    EXPECT_EQ(host.count(), c.hostCalls);
    if (!c.written.empty()) EXPECT_EQ(subjectText(HOLE - 8, 8), c.written);
  }
  EXPECT_EQ(attribute(f, "user.b"), "-" + std::to_string(ENODATA));
}

}  // namespace
