/*
 * Checks a handful of small, unrelated helpers: bounded string copying, a reference-counted
 * string, signal-set arithmetic, the choice of permission bits, operations that end the process,
 * and three configuration switches. The permission cases need root to start with and run in forked
 * children, so the changed ids never reach the test process. The switch test writes global
 * variables and sets them back to false as it goes, so the order of its steps matters.
 */
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "utilities/common/AnalyserSwitches.h"
#include "utilities/common/PermissionBits.h"
#include "utilities/common/SharedString.h"
#include "utilities/common/SignalSets.h"
#include "utilities/common/StringCopy.h"
#include "utilities/common/UnsupportedHostOperations.h"
#include "utilities/config/ConfigHandlerList.h"

TEST(BoundedStringCopy, CopiesAtMostSizeMinusOneAndReturnsTheSourceLength) {
  struct Case {
    const char* source;
    std::size_t size;
    const char* copy;
  };
  const Case cases[] = {
      {"abcdef", 4, "abc"}, {"abcdef", 7, "abcdef"}, {"abcdef", 100, "abcdef"}, {"abcdef", 1, ""}, {"", 4, ""}};
  for (const Case& c : cases) {
    // Eight bytes suffice even for size 100, because the copy stops at the end of the source:
    // "abcdef" and its terminator take 7.
    char buffer[8];
    // Filling with 'X' means a terminator found later was written by the routine itself.
    std::memset(buffer, 'X', sizeof buffer);
    EXPECT_EQ(boundedStringCopy(buffer, c.source, c.size), std::strlen(c.source));
    EXPECT_STREQ(buffer, c.copy);
  }
  // With size 0 not even a terminator may be written, yet the source length, 6, is still returned.
  char untouched[4] = {'X', 'X', 'X', 'X'};
  EXPECT_EQ(boundedStringCopy(untouched, "abcdef", 0), 6u);
  EXPECT_EQ(std::memcmp(untouched, "XXXX", 4), 0);
}

TEST(SharedString, CopiesShareOneRecordThatTheLastReleaseFrees) {
  SharedString first;
  first.format("%s-%d", "pid", 42);
  EXPECT_STREQ(first.text(), "pid-42");
  // This raw pointer is not counted as a reference. It may be read only while some SharedString
  // still holds the record, which ends at the assignment from other below.
  SharedString::Record* record = first.record;
  EXPECT_EQ(record->referenceCount, 1u);
  {
    SharedString copy(first);
    EXPECT_EQ(copy.record, record);
    SharedString assigned;
    assigned = copy;
    EXPECT_EQ(record->referenceCount, 3u);
    assigned = assigned;  // the same record: no change
    EXPECT_EQ(record->referenceCount, 3u);
    copy.release();
    EXPECT_EQ(copy.record, nullptr);
    EXPECT_EQ(record->referenceCount, 2u);
  }
  EXPECT_EQ(record->referenceCount, 1u);
  SharedString other;
  other.format("%s", "other");
  first = other;  // releases the old record, which is freed
  EXPECT_EQ(first.record, other.record);
  EXPECT_EQ(other.record->referenceCount, 2u);
  // Formatting gives up the shared record instead of overwriting it, so other keeps its text and
  // its count falls from 2 to 1.
  first.format("%0300d", 7);  // a long text gets its own record
  EXPECT_EQ(std::strlen(first.text()), 300u);
  EXPECT_EQ(other.record->referenceCount, 1u);
}

TEST(SignalSets, ArithmeticCoversAllSixteenWords) {
  sigset_t a, b, out;
  std::uint64_t wa[16], wb[16], wo[16];
  for (int i = 0; i < 16; ++i) {
    // The flipped bit moves down by four per word, from bit 63 in word 0 to bit 3 in word 15. No
    // two words are equal, so a skipped or swapped word shows up.
    wa[i] = 0x0123456789abcdefULL ^ (std::uint64_t{1} << (63 - i * 4));
    wb[i] = 0xff00ff00ff00ff00ULL + i;
  }
  std::memcpy(&a, wa, sizeof wa);
  std::memcpy(&b, wb, sizeof wb);
  EXPECT_EQ(sigsetUnion(&out, &a, &b), 0);
  std::memcpy(wo, &out, sizeof wo);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(wo[i], wa[i] | wb[i]) << i;
  EXPECT_EQ(sigsetDifference(&out, &a, &b), 0);
  std::memcpy(wo, &out, sizeof wo);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(wo[i], wa[i] & ~wb[i]) << i;

  std::uint64_t words[16] = {};
  sigset_t set;
  std::memcpy(&set, words, sizeof words);
  EXPECT_TRUE(sigsetIsEmpty(&set));
  // One bit is set in one word at a time and cleared again, so a routine that overlooks word i
  // fails at exactly that i.
  for (int i = 0; i < 16; ++i) {
    words[i] = 1;
    std::memcpy(&set, words, sizeof words);
    EXPECT_FALSE(sigsetIsEmpty(&set)) << i;
    words[i] = 0;
  }
}

namespace {
// Runs body in a child with the given effective ids and supplementary groups.
template <class Body>
int asUser(uid_t user, gid_t group, std::initializer_list<gid_t> groups, Body body) {
  pid_t child = fork();
  if (child == 0) {
    // Room for at most eight groups; the loop does not check, so callers must stay within that.
    gid_t list[8];
    int n = 0;
    for (gid_t g : groups) list[n++] = g;
    // The user id must change last: once the effective user is no longer root, the child may not
    // set its groups. Status 99 marks a failed setup.
    if (setgroups(n, list) != 0 || setegid(group) != 0 || seteuid(user) != 0) _exit(99);
    // _exit skips the exit handlers and stream flushing inherited from the test process. Only the
    // low 8 bits of the result reach the parent.
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct stat ownedBy(uid_t user, gid_t group) {
  struct stat file;
  std::memset(&file, 0, sizeof file);
  file.st_uid = user;
  file.st_gid = group;
  file.st_mode = S_IFREG | 0640;
  return file;
}
}  // namespace

TEST(EffectivePermissionBits, WhichClassOfBitsApplies) {
  ASSERT_EQ(geteuid(), 0u) << "tests run as root";
  EXPECT_EQ(effectivePermissionBits(ownedBy(1234, 1234)), 0777u);
  EXPECT_EQ(effectivePermissionBits(ownedBy(0, 0)), 0777u);
  struct Case {
    uid_t fileUser;
    gid_t fileGroup;
    mode_t bits;
  };
  // The child below runs as user 4000, group 4000, with supplementary groups 4100 and 4101. Each
  // row is decided by the first class that matches.
  const Case cases[] = {
      {4000, 5000, 0700},  // owner
      {4001, 4000, 0070},  // effective group
      {4001, 4100, 0070},  // a supplementary group
      {4001, 4200, 0007},  // neither
  };
  for (const Case& c : cases) {
    const struct stat file = ownedBy(c.fileUser, c.fileGroup);
    // The comparison happens in the child and comes back as 0 or 1, since a mask such as 0700
    // (448) does not fit into an exit status.
    EXPECT_EQ(asUser(4000, 4000, {4100, 4101}, [&] { return effectivePermissionBits(file) == c.bits ? 0 : 1; }), 0)
        << c.fileUser << " " << c.fileGroup;
  }
}

TEST(UnsupportedHostOperationsDeath, EachReportsAnInternalError) {
  EXPECT_EXIT(targetClone(nullptr, nullptr, 0, nullptr), ::testing::ExitedWithCode(1), "not supported for this OS");
  EXPECT_EXIT(setTLSPointer(nullptr), ::testing::ExitedWithCode(1), "not supported for this combination");
  EXPECT_EXIT(obtainTLSPointer(), ::testing::ExitedWithCode(1), "not supported for this combination");
  EXPECT_EXIT(obtainTLSPointersToIDs(nullptr, nullptr), ::testing::ExitedWithCode(1),
              "not supported for this combination");
}

TEST(AnalyserSwitches, ThreeBoolSwitchesSetOnlyByTheShippedDefaults) {
  const ConfigHandler* handler = ConfigHandlerList::handlerOf(CONFIG_HANDLER_UTILITIES);
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(CONFIG_HANDLER_UTILITIES, 3);  // consulted fourth
  bool* variables[] = {&TARGET_CODE_EVENT_COUNTERS, &DYNAMIC_EXEC_COUNT, &DEMANGLE_BACKTRACE_SW};
  const char* names[] = {"TARGET_CODE_EVENT_COUNTERS", "DYNAMIC_EXEC_COUNT", "DEMANGLE_BACKTRACE_SW"};
  int records = 0;
  for (const ConfigSwitchRecord* record = handler->table; record->name != nullptr; ++record) ++records;
  EXPECT_EQ(records, 3);
  EXPECT_EQ(handler->secondTable, nullptr);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_FALSE(*variables[i]);
    // A value from the file or the environment is reported as handled but leaves the variable
    // alone; only the defaults source changes it.
    EXPECT_EQ(handler->set(names[i], "y", CONFIG_SOURCE_FILE), CONFIG_HANDLED);
    EXPECT_EQ(handler->set(names[i], "y", CONFIG_SOURCE_ENVIRONMENT), CONFIG_HANDLED);
    EXPECT_FALSE(*variables[i]);
    EXPECT_EQ(handler->set(names[i], "y", CONFIG_SOURCE_DEFAULTS), CONFIG_HANDLED);
    EXPECT_TRUE(*variables[i]);
    EXPECT_EQ(handler->set(names[i], "n", CONFIG_SOURCE_DEFAULTS), CONFIG_HANDLED);
    EXPECT_FALSE(*variables[i]);
  }
  EXPECT_EQ(handler->set("LOGFILE_PATH", "/x", CONFIG_SOURCE_DEFAULTS), CONFIG_UNKNOWN);
}
