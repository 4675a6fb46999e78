// _sysctl through the recorder: the names of the table, the host's block and values in its
// layout, the old value and its length back, the release cut as uname cuts it, names
// outside the table logged and refused, and argument blocks, names and buffers running
// into unmapped or read-only pages.
#include <sys/syscall.h>

#include <cstddef>

#include <linux/sysctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallTest.h"
#include "fuse/syscalls-Slinux/SysctlCall.h"

namespace {

// The tests lay out an argument block, names and buffers in one page of subject memory, issue the
// call through the bench, and let a recorder play the host. A Seen keeps what the host was handed,
// while the page shows what came back to the subject. The page is filled with 0xEE beforehand, so
// a byte that was not written can be recognised.
class Sysctl : public SubjectCallFixture {
 protected:
  // The areas share the page without overlapping: the block takes 40 bytes, the names have 0x80
  // bytes before the old length, and the old value has 0x200 before the new one.
  static constexpr std::uint32_t BLOCK = PAGE;
  static constexpr std::uint32_t NAMES = PAGE + 0x100;
  static constexpr std::uint32_t OLD_LENGTH = PAGE + 0x180;
  static constexpr std::uint32_t OLD = PAGE + 0x200;
  static constexpr std::uint32_t NEW = PAGE + 0x400;

  void SetUp() override {
    SubjectCallFixture::SetUp();
    Bench::fill(PAGE, 0x1000, 0xEE);
  }

  // The argument block: names, count, old value, old length, new value, new length.
  void block(const std::vector<std::int32_t>& names, std::uint32_t oldval, std::uint32_t oldlenp,
             std::uint32_t newval = 0, std::uint32_t newlen = 0, std::uint32_t at = BLOCK,
             std::uint32_t nameAt = NAMES) {
    for (std::size_t i = 0; i < names.size(); ++i) Bench::store32(nameAt + 4 * i, static_cast<std::uint32_t>(names[i]));
    // Six fields and four reserved zero words make up the 40 bytes of the block; the name count is
    // taken from the vector.
    const std::uint32_t words[] = {nameAt, static_cast<std::uint32_t>(names.size()), oldval, oldlenp, newval, newlen,
                                   0, 0, 0, 0};
    for (int i = 0; i < 10; ++i) Bench::store32(at + 4 * i, words[i]);
  }

  // The address can be replaced, so that a test may pass a block that is unmapped or cut off by
  // the end of the page.
  Outcome sysctl(std::uint32_t at = BLOCK) { return bench.call(i386call::SYSCTL, {at}); }
};

// What the host saw of one call: the names, the old length it was offered, the new value.
struct Seen {
  std::vector<std::int32_t> names;
  bool oldLength = false;
  std::size_t oldOffered = 0;
  bool oldBuffer = false;
  std::vector<std::uint8_t> newValue;
  std::size_t newLength = 0;
};

// A host answering with value (its reported length `reported`, or the value's size).
HostCallRecorder::Answer answering(Seen* seen, std::vector<std::uint8_t> value, long reported = -1) {
  // The lambda keeps the pointer to seen but copies value and reported, so a Seen has to be
  // declared before the recorder that uses it.
  return [seen, value, reported](const HostCall& call, int*) {
    auto* host = reinterpret_cast<struct __sysctl_args*>(call.arguments[0]);
    seen->names.assign(host->name, host->name + host->nlen);
    seen->oldLength = host->oldlenp != nullptr;
    // The offered length is noted here because the answer overwrites it further down.
    seen->oldOffered = host->oldlenp != nullptr ? *host->oldlenp : 0;
    seen->oldBuffer = host->oldval != nullptr;
    const auto* fresh = static_cast<const std::uint8_t*>(host->newval);
    // With a null new value both ends of the range are null and the copy is empty, whatever newlen
    // says.
    seen->newValue.assign(fresh, fresh + (fresh != nullptr ? host->newlen : 0));
    seen->newLength = host->newlen;
    // The copy stops at the shorter of the value and the offered length, so the host's buffer is
    // not overrun.
    if (host->oldval != nullptr) std::memcpy(host->oldval, value.data(), std::min(value.size(), *host->oldlenp));
    // The reported length may exceed the bytes copied, which lets a case play a host that claims
    // more than it wrote.
    if (host->oldlenp != nullptr) *host->oldlenp = reported >= 0 ? static_cast<std::size_t>(reported) : value.size();
    return 0L;
  };
}

// The terminating zero is included, so text("Linux") has six bytes although the host reports five.
std::vector<std::uint8_t> text(const char* value) {
  return std::vector<std::uint8_t>(value, value + std::strlen(value) + 1);
}

// The bytes stand in the host's own order, while the expected subject bytes are written out low
// byte first.
std::vector<std::uint8_t> hostLong(std::uint64_t value) {
  std::vector<std::uint8_t> bytes(8);
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

std::vector<std::uint8_t> hostInt(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

TEST(SysctlNames, TheTableLeadsEachNameToItsTypeAndTheReleaseIsCutAsUnameCutsIt) {
  struct Case {
    std::vector<std::int32_t> names;
    std::int32_t type;
  };
  // A name that stops too early has no type: {1, 2} is found but {1} gives -1, and likewise {7, 6}
  // and {7}.
  for (const Case& c : std::vector<Case>{{{1, 2}, SysctlByte},       {{1, 34}, SysctlClampedLong},
                                         {{1, 35}, SysctlInt},       {{1, 1, 5}, SysctlByte},
                                         {{5, 7}, SysctlInt},        {{7, 6}, SysctlByte},
                                         {{1}, -1},                  {{2, 1}, -1},
                                         {{9}, -1},                  {{1, 3}, -1},
                                         {{6, 1}, -1},               {{7}, -1}}) {
    // The filter starts as null for each name, so one found for an earlier name cannot carry over.
    SysctlFilter filter = nullptr;
    EXPECT_EQ(findSysctlEntry(SYSCTL_TOP, c.names.data(), static_cast<std::int32_t>(c.names.size()), &filter), c.type)
        << c.names[0] << "." << (c.names.size() > 1 ? c.names[1] : 0);
    EXPECT_EQ(filter != nullptr, (c.names == std::vector<std::int32_t>{1, 2}));
  }
  const struct {
    const char* host;
    const char* shown;
  } releases[] = {
      {"2.6.27.19-5-ppc64", "2.6.27.19-5"}, {"6.5.0+", "6.5.0"}, {"6.1.0-27-powerpc64", "6.1.0-27"},
      {"6.5.0+\nrest", "6.5.0\nrest"},      {"abc", "abc"},     {"", ""},
  };
  for (const auto& c : releases) {
    char buffer[64];
    std::strcpy(buffer, c.host);
    EXPECT_EQ(trimOsRelease(buffer), std::strlen(c.shown)) << c.host;
    EXPECT_STREQ(buffer, c.shown);
  }
}

TEST_F(Sysctl, ReadsGiveTheHostsValueInTheSubjectsLayout) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> names;
    std::uint32_t oldLength;
    std::vector<std::uint8_t> hostValue;
    long reported;
    std::size_t offered;                // host bytes offered for the old value
    std::vector<std::uint8_t> written;  // at OLD
    std::uint32_t length;               // at OLD_LENGTH
  };
  // A subject long has 4 bytes and a host long 8, so an old length of 4 is offered as 8 and the
  // reported 8 comes back as 4. The value 0x100000000 does not fit and reads as 0xFFFFFFFF, where
  // plain truncation would give zero.
  const std::vector<Case> cases = {
      {"osrelease", {1, 2}, 64, text("2.6.27.19-5-ppc64"), 17, 64, text("2.6.27.19-5"), 11},
      {"tagged release", {1, 2}, 64, text("6.5.0+"), 6, 64, text("6.5.0"), 5},
      {"debian release", {1, 2}, 64, text("6.1.0-27-powerpc64"), 18, 64, text("6.1.0-27"), 8},
      {"shmmax clamped", {1, 34}, 4, hostLong(0x100000000), 8, 8, {0xFF, 0xFF, 0xFF, 0xFF}, 4},
      {"shmmax", {1, 34}, 4, hostLong(0x12345678), 8, 8, {0x78, 0x56, 0x34, 0x12}, 4},
      {"msgmax", {1, 35}, 4, hostInt(0x01020304), 4, 4, {4, 3, 2, 1}, 4},
      {"ostype, longer name", {1, 1, 5}, 16, text("Linux"), 5, 16, text("Linux"), 5},
      // The host reports more than it wrote: the rest reads zero, not translator memory.
      {"short answer", {1, 35}, 8, {0, 0, 0, 7}, 8, 8, {7, 0, 0, 0, 0, 0, 0, 0}, 8},
      // The subject claims more room than it has: at most a page is offered, and nothing
      // beyond the host's answer is written.
      {"huge old length", {1, 2}, 0xFFFFFFFF, text("6.5.0+"), 6, 4096, text("6.5.0"), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refilling for each case keeps bytes left by the previous one from passing as this one's
    // answer.
    Bench::fill(PAGE, 0x1000, 0xEE);
    block(c.names, OLD, OLD_LENGTH);
    Bench::store32(OLD_LENGTH, c.oldLength);
    Seen seen;
    HostCallRecorder recorder(answering(&seen, c.hostValue, c.reported));
    const Outcome outcome = sysctl();
    ASSERT_FALSE(outcome.error) << outcome.value;
    EXPECT_EQ(outcome.value, 0);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(recorder.calls()[0].number, SYS__sysctl);
    EXPECT_EQ(seen.names, c.names);
    EXPECT_EQ(seen.oldOffered, c.offered);
    EXPECT_EQ(Bench::load32(OLD_LENGTH), c.length);
    // For texts this covers the terminator too: the release has length 11, but twelve bytes are
    // compared.
    EXPECT_EQ(Bench::loadBytes(OLD, static_cast<std::uint32_t>(c.written.size())), c.written);
    // The eight bytes behind the answer must still hold the filler, which shows that the write did
    // not run on.
    EXPECT_EQ(Bench::loadBytes(OLD + static_cast<std::uint32_t>(c.written.size()), 8),
              std::vector<std::uint8_t>(8, 0xEE));
  }
}

TEST_F(Sysctl, WritesHandTheHostItsOwnLayout) {
  struct Case {
    const char* name;
    std::vector<std::int32_t> names;
    std::vector<std::uint8_t> subject;
    std::uint32_t newLength;
    std::vector<std::uint8_t> host;
  };
  const std::uint32_t five = 5;
  std::vector<std::uint8_t> hostFive(4);
  std::memcpy(hostFive.data(), &five, 4);
  const std::uint64_t minusTwo = static_cast<std::uint64_t>(-2);
  std::vector<std::uint8_t> hostMinusTwo(8);
  std::memcpy(hostMinusTwo.data(), &minusTwo, 8);
  std::vector<std::uint8_t> twoLongs(16, 0);
  std::memcpy(twoLongs.data(), &minusTwo, 8);
  // Six subject bytes are one whole long and two bytes of a second, so the host gets 16 bytes. The
  // leftover 1, 0 has the value 1, which in big-endian order sits in the last byte.
  twoLongs[15] = 1;
  const std::vector<Case> cases = {
      {"panic", {1, 15}, {5, 0, 0, 0}, 4, hostFive},
      {"shmmax sign-extended", {1, 34}, {0xFE, 0xFF, 0xFF, 0xFF}, 4, hostMinusTwo},
      // A partial second element: its bytes, the spare room zero.
      {"shmall with a partial long", {1, 41}, {0xFE, 0xFF, 0xFF, 0xFF, 1, 0}, 6, twoLongs},
      {"hostname", {1, 7}, {'b', 'o', 'x'}, 3, {'b', 'o', 'x'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench::fill(PAGE, 0x1000, 0xEE);
    Bench::storeBytes(NEW, c.subject);
    // Old value and old length are both zero here, and the host must see null pointers for them.
    block(c.names, 0, 0, NEW, c.newLength);
    Seen seen;
    HostCallRecorder recorder(answering(&seen, {}));
    ASSERT_FALSE(sysctl().error);
    EXPECT_FALSE(seen.oldLength);
    EXPECT_FALSE(seen.oldBuffer);
    EXPECT_EQ(seen.newLength, c.host.size());
    EXPECT_EQ(seen.newValue, c.host);
  }
  // A new length beyond a page: a page read and handed over.
  block({1, 7}, 0, 0, PAGE, 0xFFFFFFFF);
  // The new value starts at PAGE, so the 4096 bytes read are the ones the fixture filled, with the
  // block itself among them.
  Seen seen;
  HostCallRecorder recorder(answering(&seen, {}));
  ASSERT_FALSE(sysctl().error);
  EXPECT_EQ(seen.newLength, 4096u);
}

TEST_F(Sysctl, NamesOutsideTheTableAreLoggedAndRefused) {
  struct Case {
    std::vector<std::int32_t> names;
    const char* logged;
  };
  HostCallRecorder recorder;
  // The log shows three parts of a name: missing ones appear as -1, and the fourth part of {4, 1,
  // 2, 3} is left out.
  for (const Case& c : std::vector<Case>{{{1}, "{ 1, -1, -1 }"}, {{2, 1}, "{ 2, 1, -1 }"}, {{9}, "{ 9, -1, -1 }"},
                                         {{4, 1, 2, 3}, "{ 4, 1, 2 }"}}) {
    SCOPED_TRACE(c.logged);
    block(c.names, OLD, OLD_LENGTH);
    Bench::store32(OLD_LENGTH, 64);
    testing::internal::CaptureStderr();
    const Outcome outcome = sysctl();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(outcome.failedWith(ENOTDIR));
    EXPECT_NE(log.find(std::string("Linux__sysctl: Unimplemented name = ") + c.logged), std::string::npos) << log;
  }
  // The refusal comes before the host is asked, so none of these names reaches it.
  EXPECT_EQ(recorder.count(), 0u);
  // The process goes on: the next call is served.
  block({1, 35}, OLD, OLD_LENGTH);
  Bench::store32(OLD_LENGTH, 4);
  Seen seen;
  // This recorder is set up while the first is still alive and answers in its place until the test
  // ends.
  HostCallRecorder served(answering(&seen, hostInt(9)));
  EXPECT_FALSE(sysctl().error);
  EXPECT_EQ(Bench::load32(OLD), 9u);
}

TEST_F(Sysctl, MalformedAndHostileArgumentsGetTheKernelsAnswers) {
  HostCallRecorder recorder;
  struct Case {
    const char* name;
    std::uint32_t at;  // the block
    std::uint32_t nlen;
    std::uint32_t names;
    std::uint32_t oldval;
    std::uint32_t oldlenp;
    std::uint32_t newval;
    std::uint32_t newlen;
    int answer;
  };
  // The name {1, 2} is in the table, so rows using it fail on the pointer they are about and not
  // on the name.
  Bench::store32(NAMES, 1);
  Bench::store32(NAMES + 4, 2);
  Bench::store32(PAGE_END - 4, 1);  // names {1, ...} running into the hole
  Bench::store32(OLD_LENGTH, 64);
  // The count is judged before the names are read: with unmapped names, a count of 0 gives
  // ENOTDIR, not EFAULT. A block at PAGE_END - 36 lacks just its last reserved word and is refused
  // all the same.
  const std::vector<Case> cases = {
      {"unmapped block", UNMAPPED, 2, NAMES, 0, 0, 0, 0, EFAULT},
      {"block into the hole", PAGE_END - 36, 2, NAMES, 0, 0, 0, 0, EFAULT},
      {"empty name", BLOCK, 0, UNMAPPED, 0, 0, 0, 0, ENOTDIR},
      {"negative count", BLOCK, 0xFFFFFFFF, UNMAPPED, 0, 0, 0, 0, ENOTDIR},
      {"absurd count", BLOCK, 0x7FFFFFFF, UNMAPPED, 0, 0, 0, 0, ENOTDIR},
      {"eleven names", BLOCK, 11, NAMES, 0, 0, 0, 0, ENOTDIR},
      {"names into the hole", BLOCK, 2, PAGE_END - 4, 0, 0, 0, 0, EFAULT},
      {"old length unmapped", BLOCK, 2, NAMES, OLD, UNMAPPED, 0, 0, EFAULT},
      {"old length read-only", BLOCK, 2, NAMES, OLD, READ_ONLY, 0, 0, EFAULT},
      {"old value read-only", BLOCK, 2, NAMES, READ_ONLY, OLD_LENGTH, 0, 0, EFAULT},
      {"new value into the hole", BLOCK, 2, NAMES, 0, 0, PAGE_END - 2, 4, EFAULT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.at != UNMAPPED && c.at + 40 <= PAGE_END + 40) {
      const std::uint32_t words[] = {c.names, c.nlen, c.oldval, c.oldlenp, c.newval, c.newlen, 0, 0, 0, 0};
      // Words that would cross the end of the page are skipped; at PAGE_END - 36 nine of the ten
      // are stored.
      for (int i = 0; i < 10 && c.at + 4 * i + 4 <= PAGE_END; ++i) Bench::store32(c.at + 4 * i, words[i]);
    }
    EXPECT_TRUE(sysctl(c.at).failedWith(c.answer));
  }
  // Even the read-only old value and old length are refused before the host call, so a bad buffer
  // leaves the host untouched.
  EXPECT_EQ(recorder.count(), 0u);
  // A host failure writes nothing back.
  block({1, 35}, OLD, OLD_LENGTH);
  Bench::store32(OLD_LENGTH, 4);
  Bench::fill(OLD, 4, 0xEE);
  // Setting the flag marks the returned number as an errno; without it EPERM would count as a
  // plain result.
  HostCallRecorder failing([](const HostCall&, int* flag) {
    *flag = 1;
    return static_cast<long>(EPERM);
  });
  EXPECT_TRUE(sysctl().failedWith(EPERM));
  // The length and the filler are unchanged, so the subject cannot mistake a failed call for an
  // answer.
  EXPECT_EQ(Bench::load32(OLD_LENGTH), 4u);
  EXPECT_EQ(Bench::load32(OLD), 0xEEEEEEEEu);
}

}  // namespace
