/*
 * Writes core images of a prepared subject context to disk and checks the outcome: the result
 * code, what is logged, and what stands at the path afterwards. A SubjectCoreDumper must be
 * prepared before it can write; writeToFile then answers yes or no, while its writer's writeOut
 * tells the reason. The last test leaves the dumper aside and checks how the start mode and two
 * setting files decide whether a dump is allowed. The tests change process-wide state, such as
 * secureStart and suidDumpablePaths, and put the saved values back. The case that mounts a file
 * system runs in a child process.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <functional>

#include "../support/ChildProcess.h"
#include "CoreImageFixture.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "fuse/vocabulary/SecureStart.h"

namespace coreimage {
namespace {

// Collects the reports, one per line. It is cleared just before the call under test, so that
// reports from preparing the dumper don't count.
std::string logged;
// Stands in for the report sink and keeps only the formatted text; vsnprintf cuts a message at 511
// characters.
void captureReport(ReportFlag, const char*, const char*, unsigned int, const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  logged += text;
  logged += "\n";
}

// The temporary stream is closed at the end of the statement, so the text is in the file on
// return. An existing file is overwritten.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST_F(CoreImage, WritingFailuresAreToldApartAndOnlyAFailedWriteIsLogged) {
  ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink(ErrorManagerLinks::reportSink, &captureReport);
  {
    SubjectCoreDumper dumper;
    // Without prepare there is no image to write, so the call must fail even though the directory
    // exists.
    EXPECT_FALSE(dumper.writeToFile((directory + "/never").c_str()));
    ASSERT_TRUE(dumper.prepare(context, &info, 0));
    logged.clear();
    // The directory is missing, so the file can't be opened. That is reported by the result alone,
    // and the log stays empty.
    EXPECT_EQ(dumper.getWriter()->writeOut((directory + "/missing/core").c_str(), 0600), ELF_OPEN_FAILED);
    EXPECT_EQ(logged, "");
    EXPECT_FALSE(dumper.writeToFile((directory + "/missing/core").c_str()));
  }
  // The checks above need no privileges and have already run when the rest is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "a small file system needs root";
  const testsupport::ChildEnd end = testsupport::runChild(
      [&] {
        const std::string small = directory + "/small";
        // The order matters: the child first gets its own mount namespace, then makes the mounts
        // private so that nothing spreads back, and only then mounts the 8 KB file system. The
        // file can be created there, but the space runs out while the image is being written.
        if (mkdir(small.c_str(), 0755) != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=8k") != 0) {
          // Separate exit codes tell a failed setup (80) from a failed prepare (81).
          _exit(80);
        }
        SubjectCoreDumper dumper;
        if (!dumper.prepare(context, &info, 0)) _exit(81);
        logged.clear();
        const ELFWriterResult result = dumper.getWriter()->writeOut((small + "/core").c_str(), 0600);
        struct stat status;
        // A file with some bytes in it shows that the open succeeded and the failure came during
        // the writing.
        const bool partial = stat((small + "/core").c_str(), &status) == 0 && status.st_size > 0;
        // The child's variables are lost to the parent, so the findings travel as text on stderr,
        // which the parent reads as errorText.
        std::fprintf(stderr, "result %d partial %d\n%s", result, partial, logged.c_str());
        _exit(0);
      },
      true);
  EXPECT_EQ(end.status, 0) << end.errorText;
  // rfind with position 0 matches only at the start, so the findings must be the first thing the
  // child printed.
  EXPECT_EQ(end.errorText.rfind("result 4 partial 1\n", 0), 0u) << end.errorText;
  // The writer may use write or pwrite, and either report will do. The leading newline requires
  // the report to begin its own line.
  const bool plain = end.errorText.find("\nwrite(") != std::string::npos &&
                     end.errorText.find(" failed 0x") != std::string::npos;
  const bool positioned = end.errorText.find("\npwrite(") != std::string::npos &&
                          end.errorText.find(" (off: 0x") != std::string::npos;
  EXPECT_TRUE(plain || positioned) << end.errorText;
}

// The core file is made as the kernel makes one: never through a link, never into what is
// there in a secure start.
TEST_F(CoreImage, TheCoreFileIsCreatedAfreshWithoutFollowingALink) {
  // Each row prepares the core path, sets the start mode, and says whether a file must be written.
  // A null otherAfter means there is no second file to check.
  const struct {
    const char* what;
    std::function<void(const std::string& core, const std::string& other)> arrange;
    bool secure;
    bool written;
    const char* otherAfter;  // the other file's contents afterwards
  } rows[] = {
      {"a link to another file",
       [](const std::string& core, const std::string& other) {
         // If the dumper opened the path through the link, this text would be overwritten.
         writeText(other, "precious");
         if (symlink(other.c_str(), core.c_str()) != 0) ADD_FAILURE();
       },
       false, true, "precious"},
      {"an existing file", [](const std::string& core, const std::string&) { writeText(core, "old"); }, false, true,
       nullptr},
      {"a second link of another file",
       [](const std::string& core, const std::string& other) {
         // A hard link is a regular file, so refusing symbolic links isn't enough here: truncating
         // it in place would destroy the other file too. The name has to be removed and a new file
         // made.
         writeText(other, "precious");
         if (link(other.c_str(), core.c_str()) != 0) ADD_FAILURE();
       },
       false, true, "precious"},
      {"a directory", [](const std::string& core, const std::string&) { mkdir(core.c_str(), 0755); }, false, false,
       nullptr},
      {"an existing file in a secure start",
       [](const std::string& core, const std::string&) { writeText(core, "old"); }, true, false, nullptr},
      {"nothing in a secure start", [](const std::string&, const std::string&) {}, true, true, nullptr},
  };
  unsigned n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string core = directory + "/core" + std::to_string(n);
    // The increment comes with the second use, so both names of a row share a number and no row
    // meets another's files.
    const std::string other = directory + "/other" + std::to_string(n++);
    row.arrange(core, other);
    struct stat before;
    // lstat looks at the link itself and not at its target.
    const bool existed = lstat(core.c_str(), &before) == 0;
    const std::uint8_t savedSecure = secureStart;
    secureStart = row.secure ? 1 : 0;
    SubjectCoreDumper dumper;
    ASSERT_TRUE(dumper.prepare(context, &info, 0));
    EXPECT_EQ(dumper.writeToFile(core.c_str()), row.written);
    secureStart = savedSecure;
    struct stat after;
    // Something must stand at the path in each row, whether a new core file or what was there
    // before.
    ASSERT_EQ(lstat(core.c_str(), &after), 0);
    if (row.written) {
      EXPECT_TRUE(S_ISREG(after.st_mode));
      EXPECT_EQ(after.st_mode & 07777, 0600u);
      // A count of 1 shows that this is a new file and no longer a second name of the other one.
      EXPECT_EQ(after.st_nlink, 1u);
      EXPECT_EQ(readFile(core).substr(0, 4), "\177ELF");
    } else if (existed) {
      // The same inode shows that a refused write didn't remove and recreate what was there. The
      // contents are compared only for a regular file, since one row has a directory.
      EXPECT_EQ(after.st_ino, before.st_ino);
      if (S_ISREG(after.st_mode)) EXPECT_EQ(readFile(core), "old");
    }
    if (row.otherAfter != nullptr) EXPECT_EQ(readFile(other), row.otherAfter);
  }
}

// Two files in the test's directory take the place of the system's settings. The first one decides
// if it exists, as in "secure, 0", where the second file's 2 is ignored. The second is asked only
// if the first is missing; one that is unreadable or empty means NEVER. Without a secure start
// neither counts.
TEST_F(CoreImage, WhetherTheProcessMayDumpFollowsTheStartAndTheKernelsSetting) {
  const std::string kernel = directory + "/kernel";
  const std::string fs = directory + "/fs";
  // A file that is there but cannot be opened: a link to itself.
  const char* const LOOP = "loop";
  const struct {
    const char* what;
    bool secure;
    const char* kernelText;  // null: no such file
    const char* fsText;
    SuidDump dump;
  } rows[] = {
      {"not secure", false, "0\n", "0\n", SuidDump::AS_USER},
      {"secure, 0", true, "0\n", "2\n", SuidDump::NEVER},
      {"secure, 1", true, "1\n", "0\n", SuidDump::AS_USER},
      {"secure, 2", true, "2\n", "0\n", SuidDump::BY_ABSOLUTE_PATTERN},
      {"secure, the kernel's file missing", true, nullptr, "1\n", SuidDump::AS_USER},
      {"secure, the kernel's file missing, 2", true, nullptr, "2\n", SuidDump::BY_ABSOLUTE_PATTERN},
      {"secure, the kernel's file missing, 0", true, nullptr, "0\n", SuidDump::NEVER},
      {"secure, the kernel's file there but unreadable", true, LOOP, "1\n", SuidDump::NEVER},
      {"secure, the kernel's file empty", true, "", "1\n", SuidDump::NEVER},
      {"secure, neither readable", true, nullptr, nullptr, SuidDump::NEVER},
  };
  // The new pointers refer to the local strings kernel and fs, so the old ones must be back in
  // place before the test returns.
  const char* saved[2] = {suidDumpablePaths[0], suidDumpablePaths[1]};
  suidDumpablePaths[0] = kernel.c_str();
  suidDumpablePaths[1] = fs.c_str();
  const std::uint8_t savedSecure = secureStart;
  for (const auto& row : rows) {
    // Clears away the previous row's files. unlink removes the self-link itself, so the next text
    // goes into a new file.
    unlink(kernel.c_str());
    unlink(fs.c_str());
    // This compares pointers, not text: a row asks for the link by holding LOOP itself.
    if (row.kernelText == LOOP) {
      // Opening a link to itself fails even for root, which removed permissions would not ensure,
      // and the error differs from that of a missing file.
      ASSERT_EQ(symlink(kernel.c_str(), kernel.c_str()), 0);
    } else if (row.kernelText != nullptr) {
      writeText(kernel, row.kernelText);
    }
    if (row.fsText != nullptr) writeText(fs, row.fsText);
    secureStart = row.secure ? 1 : 0;
    EXPECT_EQ(suidDump(), row.dump) << row.what;
    // The two helpers follow from the three-way answer: BY_ABSOLUTE_PATTERN still allows a dump,
    // but it alone demands an absolute name.
    EXPECT_EQ(isSuidDumpable(), row.dump != SuidDump::NEVER) << row.what;
    EXPECT_EQ(coreNameMustBeAbsolute(), row.dump == SuidDump::BY_ABSOLUTE_PATTERN) << row.what;
  }
  unlink(kernel.c_str());
  unlink(fs.c_str());
  secureStart = savedSecure;
  suidDumpablePaths[0] = saved[0];
  suidDumpablePaths[1] = saved[1];
}

}  // namespace
}  // namespace coreimage
