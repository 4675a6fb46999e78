// The machine and resource calls on the handler bench: the uname forms against the host's
// own answer and against scripted hosts.
#include <sys/syscall.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallTest.h"
#include "fuse/syscalls-Slinux/KernelRelease.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "tests/fuse/I386CallNumbers.h"

namespace {

using namespace i386call;

// Drives the three uname forms from the subject's side and checks the records left in subject
// memory, after two tests that call the release helpers directly. Several tests fill the page with
// 0xAA before a call, so bytes the call did not write can be told from written ones. The expected
// text comes from the running host's own uname or from a HostCallRecorder whose script fills the
// host's record. The configured release is process-wide state, so the tests set it through a
// scoped object that puts the old pointer back.
class SystemInformationCalls : public SubjectCallFixture {
 protected:
  // The NUL-ended text of a record's field in subject memory.
  static std::string field(std::uint32_t record, std::uint32_t fieldBytes, std::uint32_t index) {
    const std::vector<std::uint8_t> bytes = Bench::loadBytes(record + index * fieldBytes, fieldBytes);
    // The length is bounded by the field, so text that lacks its NUL comes back fieldBytes long
    // and fails the comparison instead of running on into the next field.
    return std::string(reinterpret_cast<const char*>(bytes.data()), strnlen(reinterpret_cast<const char*>(bytes.data()), fieldBytes));
  }
};

// The function under test yields only a length. Cutting the text here lets the tests compare whole
// strings, and the live-host test uses it to work out what the trimmed forms must show.
std::string kept(const std::string& release) {
  return release.substr(0, keptReleaseLength(release.data(), release.size()));
}

// -- the release the subject sees --------------------------------------------------------

TEST(KernelRelease, TheReleaseEndsWithItsLeadingNumericPart) {
  const struct {
    const char* host;
    const char* subject;
  } cases[] = {
      {"6.18.44-fc-v1607", "6.18.44"},
      {"2.6.16.60-0.21-ppc64", "2.6.16.60-0.21"},
      {"2.6.27.19-5-ppc64", "2.6.27.19-5"},
      {"6.1.0", "6.1.0"},        // only version characters: whole
      {"abc", "abc"},            // no leading numeric part: whole
      {"6.5.0+", "6.5.0"},       // a tag right after a digit keeps the digit
      {"5.10.0-rc1", "5.10.0"},  // the '-' before the tag goes with it
      {"-.x", "-.x"},            // nothing but separators before the tag: whole
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(kept(c.host), c.subject);
  }
}

// The configuration's release for one test.
class ConfiguredRelease {
 public:
  // Only the pointer is kept, so the text must outlive this object; string literals do.
  explicit ConfiguredRelease(const char* release) : saved(SUBJECT_KERNEL_RELEASE) {
    SUBJECT_KERNEL_RELEASE = const_cast<char*>(release);
  }
  // Also runs when an ASSERT leaves a test early, so the release does not leak into the next test.
  ~ConfiguredRelease() { SUBJECT_KERNEL_RELEASE = saved; }
  // A copy would restore the saved pointer a second time, possibly over a release set in between.
  ConfiguredRelease(const ConfiguredRelease&) = delete;
  ConfiguredRelease& operator=(const ConfiguredRelease&) = delete;

 private:
  char* saved;
};

TEST(KernelRelease, AConfiguredReleaseIsComparedByItsLeadingNumbers) {
  const struct {
    const char* release;
    unsigned major, minor, patch;
    bool atLeast;
  } cases[] = {
      {"2.6.27", 2, 6, 28, false},     {"2.6.28", 2, 6, 28, true},       {"2.6.28.10-rc", 2, 6, 28, true},
      {"2.6.32.71", 2, 6, 33, false},  {"2.6.100", 2, 6, 33, true},      {"3", 3, 0, 0, true},
      {"3", 2, 6, 33, true},           {"2.10", 2, 6, 33, true},         {"2.4-custom", 2, 6, 0, false},
      {"6.1.0-18-686", 3, 0, 0, true}, {"99999999.0", 3, 0, 0, true},    {"x", 0, 0, 0, true},
      {"x", 0, 0, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    const ConfiguredRelease configured(c.release);
    EXPECT_EQ(shownReleaseAtLeast(c.major, c.minor, c.patch), c.atLeast) << c.major << "." << c.minor << "." << c.patch;
  }
  // Without one, the host's release.
  struct utsname host;
  ASSERT_EQ(::uname(&host), 0);
  const ConfiguredRelease none("");
  EXPECT_EQ(configuredKernelRelease(), nullptr);
  // atoi stops at the first dot and so yields the major number. The host must reach N.0.0 and miss
  // N+1.0.0, which brackets it without knowing its release.
  EXPECT_TRUE(shownReleaseAtLeast(static_cast<unsigned>(std::atoi(host.release)), 0, 0));
  EXPECT_FALSE(shownReleaseAtLeast(static_cast<unsigned>(std::atoi(host.release)) + 1, 0, 0));
}

// -- the three uname forms -----------------------------------------------------------------

struct UtsnameCase {
  std::uint32_t number;
  // Counts the closing NUL: 9 bytes show eight characters, 65 show 64.
  std::uint32_t fieldBytes;
  std::uint32_t fieldCount;
  // Whether the host's release loses its build tags in this form.
  bool trimmed;
};

const UtsnameCase UTSNAME_FORMS[] = {
    {OLDOLDUNAME, 9, 5, false},
    {OLDUNAME, 65, 5, true},
    {NEWUNAME, 65, 6, true},
};

TEST_F(SystemInformationCalls, EveryUnameFormShowsAnI686AndTheHostsNamesWrittenWhole) {
  struct utsname host;
  ASSERT_EQ(::uname(&host), 0);
  for (const UtsnameCase& form : UTSNAME_FORMS) {
    SCOPED_TRACE(form.number);
    const std::uint32_t bytes = form.fieldBytes * form.fieldCount;
    // Leaves four bytes of the page behind the record, so that an overrun lands in readable 0xAA
    // bytes and can be checked below.
    const std::uint32_t record = PAGE_END - bytes - 4;
    Bench::fill(PAGE, 0x1000, 0xAA);
    const Outcome outcome = bench.call(form.number, {record});
    ASSERT_FALSE(outcome.error) << outcome.value;
    EXPECT_EQ(outcome.eax, 0u);
    const std::uint32_t visible = form.fieldBytes - 1;
    EXPECT_EQ(field(record, form.fieldBytes, 0), std::string(host.sysname).substr(0, visible));
    EXPECT_EQ(field(record, form.fieldBytes, 1), std::string(host.nodename).substr(0, visible));
    const std::string release = std::string(host.release).substr(0, visible);
    // The expected value is cut to the field before it is trimmed. The 9-byte form gets the bare
    // first eight characters.
    EXPECT_EQ(field(record, form.fieldBytes, 2), form.trimmed ? kept(release) : release);
    EXPECT_EQ(field(record, form.fieldBytes, 3), std::string(host.version).substr(0, visible));
    // Compared as raw bytes with the NUL, because the host's own machine name must not show, not
    // even as a tail after a shorter text.
    EXPECT_EQ(Bench::loadBytes(record + 4 * form.fieldBytes, 5), (std::vector<std::uint8_t>{'i', '6', '8', '6', 0}));
    if (form.fieldCount == 6) {
      EXPECT_EQ(field(record, form.fieldBytes, 5), host.domainname);
    }
    // Every byte of the record is written (no 0xAA is left inside), nothing beyond it.
    const std::vector<std::uint8_t> written = Bench::loadBytes(record, bytes);
    // The loop variable hides the fixture's field() inside this body.
    for (std::uint32_t field = 0; field < form.fieldCount; ++field) {
      EXPECT_EQ(written[field * form.fieldBytes + form.fieldBytes - 1], 0) << "field " << field << " ends in a NUL";
    }
    EXPECT_EQ(Bench::loadBytes(record - 4, 4), std::vector<std::uint8_t>(4, 0xAA));
    EXPECT_EQ(Bench::loadBytes(record + bytes, 4), std::vector<std::uint8_t>(4, 0xAA));
  }
}

// A host that serves every form, with a release carrying build tags.
void fillScriptedRecord(const HostCall& call, std::uint32_t fieldBytes, std::uint32_t fieldCount) {
  const char* fields[6] = {"Linux", "box", "2.6.16.60-0.21-ppc64", "#1 SMP", "ppc64", "(none)"};
  char* record = reinterpret_cast<char*>(call.arguments[0]);
  std::memset(record, 0, fieldBytes * fieldCount);
  for (std::uint32_t i = 0; i < fieldCount; ++i) std::strncpy(record + i * fieldBytes, fields[i], fieldBytes - 1);
}

TEST_F(SystemInformationCalls, TheNewerFormsTrimTheReleaseTheOldestKeepsIt) {
  HostCallRecorder recorder([](const HostCall& call, int*) {
    if (call.number == SYS_oldolduname) fillScriptedRecord(call, 9, 5);
    if (call.number == SYS_olduname) fillScriptedRecord(call, 65, 5);
    if (call.number == SYS_uname) fillScriptedRecord(call, 65, 6);
    return 0L;
  });
  const struct {
    std::uint32_t number;
    std::uint32_t fieldBytes;
    long hostNumber;
    const char* release;
  } cases[] = {
      {NEWUNAME, 65, SYS_uname, "2.6.16.60-0.21"},
      {OLDUNAME, 65, SYS_olduname, "2.6.16.60-0.21"},
      {OLDOLDUNAME, 9, SYS_oldolduname, "2.6.16.6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const std::size_t before = recorder.count();
    ASSERT_FALSE(bench.call(c.number, {PAGE}).error);
    // One host call per form: when the host serves an older form, the newest is not asked as well.
    ASSERT_EQ(recorder.count(), before + 1);
    EXPECT_EQ(recorder.calls().back().number, c.hostNumber);
    EXPECT_EQ(field(PAGE, c.fieldBytes, 2), c.release);
    EXPECT_EQ(field(PAGE, c.fieldBytes, 4), "i686");
  }
}

TEST_F(SystemInformationCalls, AConfiguredReleaseIsShownInEveryForm) {
  HostCallRecorder recorder([](const HostCall& call, int*) {
    if (call.number == SYS_oldolduname) fillScriptedRecord(call, 9, 5);
    if (call.number == SYS_olduname) fillScriptedRecord(call, 65, 5);
    if (call.number == SYS_uname) fillScriptedRecord(call, 65, 6);
    return 0L;
  });
  const ConfiguredRelease configured("2.6.27-old.1");
  for (const UtsnameCase& form : UTSNAME_FORMS) {
    SCOPED_TRACE(form.number);
    Bench::fill(PAGE, 0x1000, 0xAA);
    ASSERT_FALSE(bench.call(form.number, {PAGE}).error);
    // A configured release is shown as given and not trimmed; trimming would leave "2.6.27". The
    // 9-byte field only cuts it to eight characters.
    EXPECT_EQ(field(PAGE, form.fieldBytes, 2), form.fieldBytes == 9 ? "2.6.27-o" : "2.6.27-old.1");
    // The field is padded with NULs to its end.
    EXPECT_EQ(Bench::loadBytes(PAGE + 3 * form.fieldBytes - 1, 1), std::vector<std::uint8_t>(1, 0));
    EXPECT_EQ(field(PAGE, form.fieldBytes, 3), "#1 SMP");
  }
}

TEST_F(SystemInformationCalls, AHostWithoutTheOlderCallsGivesThemBuiltFromTheNewest) {
  // The emulator the tests run under answers ENOSYS to the two older calls.
  HostCallRecorder recorder([](const HostCall& call, int* errorFlag) {
    // A refusal is reported by setting the flag and returning the positive errno value.
    if (call.number != SYS_uname) {
      *errorFlag = 1;
      return static_cast<long>(ENOSYS);
    }
    fillScriptedRecord(call, 65, 6);
    return 0L;
  });
  Bench::fill(PAGE, 0x1000, 0xAA);
  ASSERT_FALSE(bench.call(OLDOLDUNAME, {PAGE}).error);
  EXPECT_EQ(field(PAGE, 9, 0), "Linux");
  EXPECT_EQ(field(PAGE, 9, 2), "2.6.16.6");
  EXPECT_EQ(field(PAGE, 9, 3), "#1 SMP");
  EXPECT_EQ(field(PAGE, 9, 4), "i686");
  // The record ends at 5 * 9 = 45 bytes, although the host call behind it filled 390.
  EXPECT_EQ(Bench::load32(PAGE + 45), 0xAAAAAAAAu);
  Bench::fill(PAGE, 0x1000, 0xAA);
  ASSERT_FALSE(bench.call(OLDUNAME, {PAGE}).error);
  EXPECT_EQ(field(PAGE, 65, 2), "2.6.16.60-0.21");
  EXPECT_EQ(field(PAGE, 65, 4), "i686");
  // The sixth field of the host's record must not follow the five that this form has (5 * 65 =
  // 325).
  EXPECT_EQ(Bench::load32(PAGE + 325), 0xAAAAAAAAu);
}

TEST_F(SystemInformationCalls, UnameRefusesARecordItCannotWriteWholeWithoutAskingTheHost) {
  HostCallRecorder recorder;
  for (const UtsnameCase& form : UTSNAME_FORMS) {
    SCOPED_TRACE(form.number);
    const std::uint32_t bytes = form.fieldBytes * form.fieldCount;
    EXPECT_TRUE(bench.call(form.number, {READ_ONLY}).failedWith(EFAULT));
    EXPECT_TRUE(bench.call(form.number, {UNMAPPED}).failedWith(EFAULT));
    // One byte too far: a 45-byte record starting here has 44 bytes on the page and its last in
    // the hole.
    EXPECT_TRUE(bench.call(form.number, {PAGE_END - bytes + 1}).failedWith(EFAULT));
  }
  EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(SystemInformationCalls, AHostRefusalIsTheAnswerAndNothingIsWritten) {
  HostCallRecorder recorder([](const HostCall&, int* errorFlag) {
    *errorFlag = 1;
    // Not ENOSYS, so the code must reach the subject unchanged for the older forms too.
    return static_cast<long>(EPERM);
  });
  Bench::fill(PAGE, 0x1000, 0xAA);
  for (const UtsnameCase& form : UTSNAME_FORMS) {
    SCOPED_TRACE(form.number);
    EXPECT_TRUE(bench.call(form.number, {PAGE}).failedWith(EPERM));
  }
  // 390 bytes is the largest of the three records, so this covers what any form could have
  // written.
  EXPECT_EQ(Bench::loadBytes(PAGE, 390), std::vector<std::uint8_t>(390, 0xAA));
}

}  // namespace
