/*
 * Checks the path that Fuse builds for a core dump from the kernel's core pattern and pid setting,
 * with the result placed below an emulated root directory. setSettings writes both settings to
 * files that SetUp has bound over the /proc entries, coreName asks Fuse for the name and checks
 * the bytes around it, and expected turns a short notation into the real path. The tests are
 * skipped without root rights or a private mount namespace. Some call expandCorePattern directly,
 * to pass a pattern or a smaller output area.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WorldFixture.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "utilities/common/ScopedLink.h"

namespace {

constexpr const char* patternPath = "/proc/sys/kernel/core_pattern";
constexpr const char* usesPidPath = "/proc/sys/kernel/core_uses_pid";

// The kernel's two settings are replaced by files of the test's own, bound over them in a
// private mount namespace of this test process (root only).
class CoreFileName : public WorldFixture {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "binding over /proc/sys/kernel needs root";
    // The initializer runs once per process, so later tests reuse the namespace instead of nesting
    // a new one. Making the whole mount tree private keeps the binds below from spreading to the
    // host's namespace.
    static bool privateNamespace =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    if (!privateNamespace) GTEST_SKIP() << "no private mount namespace";
    WorldFixture::SetUp();
    makeDirectory("settings");
    makeDirectory("work");
    makeDirectory("c");
    makeDirectory("d");
    makeLink("/d", "c/l");
    makeLink("/d/target", "c/last");
    patternFile = root + "/settings/core_pattern";
    usesPidFile = root + "/settings/core_uses_pid";
    // The source of a bind mount has to exist, so both files are written before the binds. Later
    // calls truncate and rewrite the same files, which is why new text shows through without
    // binding again.
    setSettings("core\n", "0\n");
    bind(patternFile.c_str(), patternPath, nullptr);
    bind(usesPidFile.c_str(), usesPidPath, nullptr);
    // Relative patterns start at the current directory, so core becomes R/work/core.
    ASSERT_EQ(chdir((root + "/work").c_str()), 0);
    fuse.setProcessName(nullptr, "NAME");
  }

  void TearDown() override {
    // Unmounted last to first, because a later mount can hide earlier ones: the tmpfs over
    // /proc/sys/kernel covers both setting files. MNT_DETACH also takes off a mount that is still
    // in use.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
    // TearDown also runs after a SetUp that skipped early, when root is still empty.
    if (!root.empty()) WorldFixture::TearDown();
  }

  // A null type binds the existing path from over onto; otherwise a new file system of that type
  // is mounted there. A failed mount is not noted for TearDown, since the assertion returns before
  // push_back.
  void bind(const char* from, const char* onto, const char* type) {
    ASSERT_EQ(mount(from, onto, type, type != nullptr ? 0 : MS_BIND, nullptr), 0) << onto << ": " << errno;
    mounts.push_back(onto);
  }

  static void writeFile(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

  void setSettings(const std::string& pattern, const std::string& usesPid) {
    writeFile(patternFile, pattern);
    writeFile(usesPidFile, usesPid);
  }

  // The name, or "(null)"; the bytes around the name area must stay as they were.
  std::string coreName(int signal = 11) {
    // Eight guard bytes lie in front of the 4096-byte name area and 64 behind it; the name has to
    // start at offset 8.
    std::vector<char> buffer(8 + 4096 + 64, '#');
    char* name = fuse.getCoreFileName(buffer.data(), nullptr, &signal);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(buffer[i], '#') << i;
    for (std::size_t i = 8 + 4096; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << i;
    if (name == nullptr) return "(null)";
    EXPECT_EQ(name, buffer.data() + 8);
    return name;
  }

  // R stands for the root; PID, UID, GID, HOST for their values.
  std::string expected(std::string text) const {
    struct utsname host;
    uname(&host);
    const std::pair<std::string, std::string> values[] = {{"PID", std::to_string(getpid())},
                                                          {"UID", std::to_string(getuid())},
                                                          {"GID", std::to_string(getgid())},
                                                          {"HOST", host.nodename}};
    for (const auto& value : values)
      for (std::size_t at; (at = text.find(value.first)) != std::string::npos;)
        text.replace(at, value.first.size(), value.second);
    return expand(text);
  }

  Fuse fuse;
  std::string patternFile;
  std::string usesPidFile;
  std::vector<std::string> mounts;
};

TEST_F(CoreFileName, PatternsExpandAsTheKernelsDoInsideTheWorld) {
  struct Case {
    const char* pattern;
    const char* usesPid;
    const char* expected;
  };
  // One newline at the end is dropped, so a second stays in the name. The pid setting adds .PID
  // unless %p has already put it there. An unknown %q and a lone % at the end vanish, and %% gives
  // one %. At the root, .. stays where it is, so /../../core is R/core.
  const Case cases[] = {
      {"core\n", "1\n", "R/work/core.PID"},
      {"core.%p\n", "1\n", "R/work/core.PID"},
      {"core", "1", "R/work/core.PID"},
      {"core\n", "0\n", "R/work/core"},
      {"%q%%x\n", "0\n", "R/work/%x"},
      {"abc%\n", "0\n", "R/work/abc"},
      {"/c/%e.%s\n", "0\n", "R/c/NAME.11"},
      {"/c/%u.%g.%h\n", "0\n", "R/c/UID.GID.HOST"},
      {"/c/core\n\n", "0\n", "R/c/core\n"},
      {"../c/core\n", "0\n", "R/c/core"},
      {"/../../core\n", "0\n", "R/core"},
      // A link on the way is followed, one in the last component is not.
      {"/c/l/core\n", "0\n", "R/d/core"},
      {"/c/last\n", "0\n", "R/c/last"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    setSettings(c.pattern, c.usesPid);
    EXPECT_EQ(coreName(), expected(c.expected));
  }
}

TEST_F(CoreFileName, TimeAndProcessName) {
  setSettings("/c/%t\n", "0\n");
  // The stamp is taken between these two readings, so it is checked against a range and not one
  // value.
  const long before = static_cast<long>(time(nullptr));
  const std::string name = coreName();
  const long after = static_cast<long>(time(nullptr));
  ASSERT_EQ(name.compare(0, root.size() + 3, root + "/c/"), 0) << name;
  const long stamp = std::stol(name.substr(root.size() + 3));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  // Only the name's bytes before its first zero byte are inserted.
  setSettings("/c/%e.%s\n", "0\n");
  fuse.setProcessName(nullptr, "sh");
  EXPECT_EQ(coreName(6), root + "/c/sh.6");
  // Of the 26 characters 15 survive, a-name-longer-t, which with a zero byte fill 16.
  fuse.setProcessName(nullptr, "a-name-longer-than-sixteen");
  EXPECT_EQ(coreName(6), root + "/c/a-name-longer-t.6");
}

TEST_F(CoreFileName, ANameTooLongForAPathGivesNoneAndNothingIsWrittenPastTheArea) {
  // Empty roots put nothing in front of the pattern, so the lengths below are those of the final
  // name.
  setRoots("", "");
  // 4095 characters and the terminator fill the area; one more is past a path's length.
  setSettings("/" + std::string(4094, 'a') + "\n", "0\n");
  EXPECT_EQ(coreName(), "/" + std::string(4094, 'a'));
  setSettings("/" + std::string(4095, 'a') + "\n", "0\n");
  EXPECT_EQ(coreName(), "(null)");
  setSettings("/" + std::string(5000, 'a') + "\n", "1\n");
  EXPECT_EQ(coreName(), "(null)");
  // Here the text grows by expansion: with a four-digit pid, 3000 of them and the slash make 12001
  // characters.
  std::string manyIds = "/";
  for (int i = 0; i < 3000; ++i) manyIds += "%p";
  setSettings(manyIds, "1\n");
  EXPECT_EQ(coreName(), "(null)");
  // The ".PID" of core_uses_pid counts too.
  const std::string pid = "." + std::to_string(getpid());
  // With pid 1234 the suffix .1234 has 5 characters, so 4089 letters and the slash give 4095 in
  // all, the longest name that fits.
  setSettings("/" + std::string(4094 - pid.size(), 'a') + "\n", "1\n");
  EXPECT_EQ(coreName(), "/" + std::string(4094 - pid.size(), 'a') + pid);
  setSettings("/" + std::string(4095 - pid.size(), 'a') + "\n", "1\n");
  EXPECT_EQ(coreName(), "(null)");

  // A small area: an expansion that does not fit gives none, and the bytes behind the
  // area stay.
  setSettings("core\n", "0\n");
  std::vector<char> out(16 + 16, '#');
  int signal = 11;
  // Without the pid this makes 14 characters, so two pid digits already leave no room for the
  // terminator in 16 bytes. The shorter pattern below needs 14 bytes with its terminator and fits.
  EXPECT_FALSE(fuse.expandCorePattern("/core-%p-%s-%e", out.data(), 16, nullptr, &signal));
  for (std::size_t i = 16; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << i;
  ASSERT_TRUE(fuse.expandCorePattern("/core-%s-%e", out.data(), 16, nullptr, &signal));
  EXPECT_EQ(std::string(out.data()), "/core-11-NAME");
  // A name that cannot be put below the root gives none.
  setRoots(root.c_str(), root.c_str());
  // These 4091 characters would fit on their own, but not with the root in front.
  setSettings("/" + std::string(4090, 'a') + "\n", "0\n");
  EXPECT_EQ(coreName(), "(null)");
}

TEST_F(CoreFileName, TheProcessAndHostNamesNeverMakeAPathOfTheirOwn) {
  // A slash in the process name turns into !, so the name stays one component. An empty name
  // becomes !, and in . and .. the first dot is replaced: .. gives !. and, with .11 behind it,
  // !..11. Other dots stay, as in a.b.
  const struct {
    const char* processName;
    const char* expected;
  } rows[] = {
      {"../../../d/x", "R/c/..!..!..!d!x.11"},
      {"..", "R/c/!..11"},
      {".", "R/c/!.11"},
      {"", "R/c/!.11"},
      {"a.b", "R/c/a.b.11"},
  };
  setSettings("/c/%e.%s\n", "0\n");
  for (const auto& row : rows) {
    fuse.setProcessName(nullptr, row.processName);
    EXPECT_EQ(coreName(), expected(row.expected)) << row.processName;
  }
}

bool onlyAbsolute() { return true; }

TEST_F(CoreFileName, WhereOnlyAnAbsolutePatternMayNameACoreARelativeOneGivesNone) {
  // While the link answers true, a pattern without a leading slash gives no name, even ../c/core,
  // which would resolve inside the world.
  ScopedLink<decltype(FuseLinks::coreNameMustBeAbsolute)> absolute(FuseLinks::coreNameMustBeAbsolute, &onlyAbsolute);
  testing::internal::CaptureStderr();
  for (const char* pattern : {"core\n", "../c/core\n", "%e.core\n"}) {
    setSettings(pattern, "0\n");
    EXPECT_EQ(coreName(), "(null)") << pattern;
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Core pattern 'core' is not an absolute path; a secure start dumps core only by one"),
            std::string::npos)
      << log;
  setSettings("/c/core.%e\n", "0\n");
  EXPECT_EQ(coreName(), expected("R/c/core.NAME"));
}

TEST_F(CoreFileName, NoNameWithoutBothSettingsOrForAPipe) {
  testing::internal::CaptureStderr();
  setSettings("|/usr/lib/handler %p\n", "0\n");
  EXPECT_EQ(coreName(), "(null)");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("pipes to a program"), std::string::npos) << log;

  // A tmpfs over /proc/sys/kernel holds one file at a time.
  bind("tmpfs", "/proc/sys/kernel", "tmpfs");
  // The new tmpfs is empty and hides both bound files, so this creates core_pattern afresh while
  // core_uses_pid is missing.
  writeFile(patternPath, "core\n");
  EXPECT_EQ(coreName(), "(null)");
  char out[64];
  int signal = 11;
  // expandCorePattern gets the pattern as an argument but still reads core_uses_pid. It therefore
  // fails here and succeeds below, where only core_pattern is missing.
  EXPECT_FALSE(fuse.expandCorePattern("core", out, sizeof out, nullptr, &signal));
  ASSERT_EQ(unlink(patternPath), 0);
  writeFile(usesPidPath, "0\n");
  EXPECT_EQ(coreName(), "(null)");
  EXPECT_TRUE(fuse.expandCorePattern("core", out, sizeof out, nullptr, &signal));
  EXPECT_EQ(std::string(out), root + "/work/core");
}

}  // namespace
