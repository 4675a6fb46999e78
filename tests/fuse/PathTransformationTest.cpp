// Subject paths made into target paths: the two transformations, the /proc and /dev/log
// rewrites, and the copy of a path out of subject memory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PathCallFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/Slinux/SubjectCopy.h"

namespace {

using Transformation = PathCallFixture;

struct Transformed {
  PathType type;
  std::string host;
  bool absoluteGiven;
  std::string absolute;
};

Transformed transformAt(ThreadContext* context, int dirfd, const std::string& path, bool follow) {
  char target[TARGET_PATH_BYTES];
  std::strcpy(target, "untouched");
  char* absolute = nullptr;
  Transformed result;
  result.type = checkAndTransformPathAt(context, dirfd, path.c_str(), target, &absolute, follow);
  result.host = result.type == PATH_TRANSFORMED ? target : "";
  result.absoluteGiven = absolute != nullptr;
  if (absolute != nullptr) {
    result.absolute = absolute;
    delete[] absolute;
  }
  return result;
}

TEST_F(Transformation, PathsAreJailedOrResolvedAgainstTheirDirectory) {
  makeDirectory("etc");
  makeDirectory("home/sub");
  makeFile("home/f");
  makeFile("etc/target");
  makeLink("/etc/target", "etc/link");
  makeLink("loop", "loop");
  const int directory = openInstalled(root + "/home", O_RDONLY | O_DIRECTORY);
  const int regular = openInstalled(root + "/home/f", O_RDONLY);
  const int pathless = openInstalled(root + "/home/sub", O_RDONLY | O_DIRECTORY);
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->installEntry(pathless, 0, nullptr);
  table()->entryOf(pathless)->pathIsFixed = 1;
  releaseStaticLock(&table()->tableLock, bench.context);

  struct Case {
    int dirfd;
    std::string path;
    bool follow;
    PathType type;
    std::string host;      // "R" stands for the root
    bool absoluteGiven;
    std::string absolute;
  };
  const Case cases[] = {
      {AT_FDCWD, "", true, -ENOENT, "", false, ""},
      {directory, "", true, -ENOENT, "", false, ""},
      {AT_FDCWD, "/etc/link", true, PATH_TRANSFORMED, "R/etc/target", true, "R/etc/target"},
      {AT_FDCWD, "/etc/link", false, PATH_TRANSFORMED, "R/etc/link", true, "R/etc/link"},
      {AT_FDCWD, "rel", true, PATH_TRANSFORMED, "R/work/rel", true, "R/work/rel"},
      {directory, "/etc/link", true, PATH_TRANSFORMED, "R/etc/target", true, "R/etc/target"},
      // The copy is stored when jailing fails too.
      {AT_FDCWD, "/loop", true, -ELOOP, "", true, ""},
      {directory, "f", true, PATH_TRANSFORMED, "f", true, "R/home/f"},
      {directory, "../etc/link", true, PATH_TRANSFORMED, "R/etc/target", true, "R/etc/target"},
      {directory, "../etc/target", true, PATH_TRANSFORMED, "../etc/target", true, "R/etc/target"},
      {60, "f", true, -EBADF, "", false, ""},
      {pathless, "f", true, -EBADF, "", false, ""},
      {regular, "f", true, -ENOTDIR, "", false, ""},
  };
  for (const Case& c : cases) {
    const Transformed got = transformAt(bench.context, c.dirfd, c.path, c.follow);
    const std::string where = c.path + " at " + std::to_string(c.dirfd);
    EXPECT_EQ(got.type, c.type) << where;
    EXPECT_EQ(got.host, expand(c.host)) << where;
    EXPECT_EQ(got.absoluteGiven, c.absoluteGiven) << where;
    if (c.absoluteGiven && !c.absolute.empty()) {
      EXPECT_EQ(got.absolute, expand(c.absolute)) << where;
    }
  }
  // The path-only form.
  char target[TARGET_PATH_BYTES];
  EXPECT_EQ(checkAndTransformPath(bench.context, "", target, true), -ENOENT);
  EXPECT_EQ(checkAndTransformPath(bench.context, "/etc/link", target, false), PATH_TRANSFORMED);
  EXPECT_EQ(std::string(target), root + "/etc/link");
}

TEST_F(Transformation, TheDirectoryPathIsRefreshedUnlessItIsFixed) {
  makeDirectory("home");
  makeDirectory("elsewhere");
  makeFile("home/f");
  const int fd = openInstalled(root + "/home", O_RDONLY | O_DIRECTORY, 0, (root + "/elsewhere").c_str());
  // A fixed path is taken as recorded.
  EXPECT_EQ(transformAt(bench.context, fd, "f", true).absolute, root + "/elsewhere/f");
  acquireStaticLock(&table()->tableLock, bench.context);
  table()->entryOf(fd)->pathIsFixed = 0;
  releaseStaticLock(&table()->tableLock, bench.context);
  EXPECT_EQ(transformAt(bench.context, fd, "f", true).absolute, root + "/home/f");
  acquireStaticLock(&table()->tableLock, bench.context);
  EXPECT_EQ(std::string(table()->entryOf(fd)->path), root + "/home");
  releaseStaticLock(&table()->tableLock, bench.context);
}

SyscallReturn failingFstat(ThreadContext*, SyscallError error, int, struct stat*) { return error.fail(EIO); }

TEST_F(Transformation, AFailingFstatOfTheDirectoryIsLoggedAndResolutionGoesOn) {
  makeDirectory("home");
  const int fd = openInstalled(root + "/home", O_RDONLY | O_DIRECTORY, FDT_INOTIFY);
  std::vector<SpecialFileOperation> methods(FST_COUNT, nullptr);
  methods[FST_FSTAT] = reinterpret_cast<SpecialFileOperation>(static_cast<FstFstatOperation>(&failingFstat));
  ScopedSpecialFileMethods hook(SPECIAL_ROW_InotifyFileDescriptor, methods.data());
  testing::internal::CaptureStderr();
  const Transformed got = transformAt(bench.context, fd, "x", true);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got.type, PATH_TRANSFORMED);
  EXPECT_EQ(got.absolute, root + "/home/x");
  EXPECT_NE(log.find("fstat of dirfd failed with 5"), std::string::npos) << log;
}

TEST_F(Transformation, DevLogSocketsAreRedirectedAndOnlyThem) {
  struct Case {
    std::string path;
    std::size_t size;
    std::string expected;
  };
  const std::string devLog = devLogPath;
  const Case cases[] = {
      {"R/dev/log", TARGET_PATH_BYTES, devLog},
      {"R/dev/logx", TARGET_PATH_BYTES, "R/dev/logx"},
      {"R/dev/log/x", TARGET_PATH_BYTES, "R/dev/log/x"},
      {"/dev/log", TARGET_PATH_BYTES, "/dev/log"},
      // Bounded by the size given, and terminated.
      {"R/dev/log", 10, devLog.substr(0, 9)},
  };
  for (const Case& c : cases) {
    char path[TARGET_PATH_BYTES];
    std::strcpy(path, expand(c.path).c_str());
    EXPECT_TRUE(redirectDevLogSocketPath(path, c.size));
    EXPECT_EQ(std::string(path), expand(c.expected)) << c.path;
  }
}

TEST_F(Transformation, ProcPathsGoToTheRewriterAndOthersAreCopiedBounded) {
  for (const char* path : {"R/proc", "R/proc/1/cwd", "R/procx", "R/etc/hosts"}) {
    char out[TARGET_PATH_BYTES];
    std::memset(out, 'z', sizeof out);
    const std::string in = expand(path);
    EXPECT_EQ(transformProcPath(bench.context, in.c_str(), out, sizeof out, 0), PROC_PATH_UNCHANGED) << path;
    EXPECT_EQ(std::string(out), in);
    std::memset(out, 'z', sizeof out);
    transformProcPath(bench.context, in.c_str(), out, 5, 0);
    EXPECT_EQ(std::string(out), in.substr(0, 4)) << path;
    EXPECT_EQ(out[5], 'z');
  }
}

// Subject memory: two readable pages, a page after them mapped without rights.
constexpr std::uint32_t PATHS = 0x10000;
constexpr std::uint32_t PATHS_END = PATHS + 0x2000;

TEST_F(Transformation, SubjectPathsAreCopiedAsTheKernelCopiesThem) {
  bench.mapSubject(PATHS, 0x2000, true, true);
  bench.mapSubject(PATHS_END, 0x1000, false, false);
  struct Case {
    const char* what;
    std::uint32_t address;
    std::uint32_t length;  // characters before the NUL; the NUL is left out when it would not fit
    bool terminated;
    int error;
  };
  const Case cases[] = {
      {"a path of 4095 characters", PATHS, 4095, true, 0},
      {"a path up to the last readable byte", PATHS_END - 100, 99, true, 0},
      {"an empty path", PATHS, 0, true, 0},
      {"no NUL in the first 4096 bytes", PATHS, 4096, false, ENAMETOOLONG},
      {"no NUL before the end of readable memory", PATHS_END - 100, 100, false, EFAULT},
      {"an address without rights", PATHS_END, 0, false, EFAULT},
      {"an address in no area", 0x20000, 0, false, EFAULT},
  };
  for (const Case& c : cases) {
    bench.fill(PATHS, 0x2000, 'p');
    if (c.terminated) bench.fill(c.address + c.length, 1, 0);
    std::vector<char> buffer(SUBJECT_PATH_COPY_BYTES, 'z');
    EXPECT_EQ(copySubjectPath(bench.context, c.address, buffer.data()), c.error) << c.what;
    const std::size_t length = strnlen(buffer.data(), buffer.size());
    EXPECT_LT(length, buffer.size()) << c.what << ": the copy is terminated";
    if (c.error == 0) {
      EXPECT_EQ(length, c.length) << c.what;
    }
  }
}

}  // namespace
