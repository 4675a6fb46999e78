// Escape symlinks: recognition, and the rename, unlink and link-count operations that keep
// them standing for their host objects.
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "PathCallFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "utilities/common/ScopedLink.h"

namespace {

using EscapeSymlinks = PathCallFixture;

// readEscapeSymlink answers with the length of the link text for an escape symlink, with 0 for any
// other link and with a negative errno for something that is no link or does not exist. The cases
// cover all three answers.
TEST_F(EscapeSymlinks, OnlyALinkWhoseTextIsItsOwnExistingSubjectPathIsOne) {
  const std::string directory = escape("dir", HOST_DIRECTORY);
  const std::string hostLink = escape("hostlink", HOST_LINK_TO_FILE);
  // This link and the next two each miss the rule by a little: a trailing slash, a missing leading
  // slash, and the path of a different escape symlink. Their host objects exist, so only the text
  // can be the reason for the refusal.
  const std::string slashed = escape("slashed", HOST_DIRECTORY, hostPath("slashed") + "/");
  const std::string relative = escape("relative", HOST_DIRECTORY, hostPath("relative").substr(1));
  const std::string other = escape("other", HOST_DIRECTORY, directory);
  const std::string missing = hostPath("missing");
  // Here the text is exactly the link's own path, but there is no host object behind it.
  makeLink(missing, missing.substr(1));
  makeFile("work/plain");

  struct Case {
    std::string target;
    int result;  // > 0: the text, P, is expected
    // The type of the host object itself, without following it: a host link is expected as
    // S_IFLNK, not as the file it leads to.
    mode_t hostType;
  };
  const Case cases[] = {
      {root + directory, static_cast<int>(directory.size()), S_IFDIR},
      {root + hostLink, static_cast<int>(hostLink.size()), S_IFLNK},
      {root + "/" + directory, static_cast<int>(directory.size()), S_IFDIR},
      {root + slashed, 0, 0},
      {root + relative, 0, 0},
      {root + missing, 0, 0},
      {root + other, 0, 0},
      {root + "/work/plain", -EINVAL, 0},
      {root + "/work/absent", -ENOENT, 0},
  };
  for (const Case& c : cases) {
    char output[TARGET_PATH_BYTES];
    // A marker text, which shows that the buffer is left alone unless an escape symlink was found.
    std::strcpy(output, "untouched");
    struct stat host;
    std::memset(&host, 0, sizeof host);
    EXPECT_EQ(readEscapeSymlink(nullptr, c.target.c_str(), output, sizeof output, &host), c.result) << c.target;
    if (c.result <= 0) {
      EXPECT_STREQ(output, "untouched") << c.target;
      continue;
    }
    const std::string text = c.target.substr(root.size());
    // The expected text is the last c.result characters of the target. For root + "/" + directory
    // this drops the doubled slash, so the answer begins with a single one.
    EXPECT_EQ(std::string(output), c.target.substr(c.target.size() - c.result)) << c.target;
    EXPECT_EQ(host.st_mode & S_IFMT, c.hostType) << c.target;
    struct stat expected;
    // lstat, because for the host link the inode of the link itself is wanted.
    ASSERT_EQ(lstat(output, &expected), 0);
    EXPECT_EQ(host.st_ino, expected.st_ino);
    // The input buffer itself as output.
    char inPlace[TARGET_PATH_BYTES];
    std::strcpy(inPlace, c.target.c_str());
    // The result must be right although input and output overlap completely, and the stat pointer
    // may be null.
    EXPECT_EQ(readEscapeSymlink(nullptr, inPlace, inPlace, sizeof inPlace, nullptr), c.result);
    EXPECT_EQ(std::string(inPlace), output);
  }
}

TEST_F(EscapeSymlinks, ALinkTextThatDoesNotFitTheOutputIsTooLong) {
  const std::string directory = escape("dir", HOST_DIRECTORY);
  const std::string target = root + directory;
  char output[TARGET_PATH_BYTES];
  const int length = static_cast<int>(directory.size());
  // A buffer of exactly the text's length has no room for the NUL and is refused; the next line
  // adds that one byte and succeeds.
  EXPECT_EQ(readEscapeSymlink(nullptr, target.c_str(), output, length, nullptr), -ENAMETOOLONG);
  EXPECT_EQ(readEscapeSymlink(nullptr, target.c_str(), output, length + 1, nullptr), length);
}

// attemptToRenameEscapeSymlink returns true when it has dealt with the rename, with success or an
// error in result and flag, and false when the caller has to do the rename itself.
TEST_F(EscapeSymlinks, RenamesNeverMoveTheHostObjectOfAnOldPath) {
  const std::string first = escape("first", HOST_DIRECTORY);
  const std::string second = escape("second", HOST_DIRECTORY);
  makeFile("work/file");
  makeFile("work/other");
  const std::string file = root + "/work/file";
  // On failure the flag becomes nonzero and the result holds the positive errno. It is cleared
  // between calls, so that one failure is not taken for the next.
  int flag = 0;
  SyscallError error{&flag, nullptr};
  SyscallReturn result = -1;

  // An escape symlink as old path: refused, to an escape symlink and to anything else.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(attemptToRenameEscapeSymlink(bench.context, &result, error, (root + first).c_str(),
                                           (root + second).c_str(), second.c_str()));
  EXPECT_TRUE(flag != 0 && result == EBUSY);
  flag = 0;
  EXPECT_TRUE(attemptToRenameEscapeSymlink(bench.context, &result, error, (root + first).c_str(), file.c_str(),
                                           "/work/file"));
  EXPECT_TRUE(flag != 0 && result == EBUSY);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Illegal attempt to rename escape symlink from '" + root + first + "' to another symlink '" +
                     root + second + "'."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Illegal attempt to rename escape symlink from '" + root + first + "' to '/work/file'."),
            std::string::npos)
      << log;
  // After the two refusals both the host object and the link to it are still in place.
  struct stat status;
  EXPECT_EQ(lstat(first.c_str(), &status), 0);
  EXPECT_EQ(lstat((root + first).c_str(), &status), 0);

  // Neither is one: the caller renames.
  flag = 0;
  // Neither value may change when the function declines, so the caller starts its own rename with
  // them untouched.
  result = -1;
  EXPECT_FALSE(attemptToRenameEscapeSymlink(bench.context, &result, error, file.c_str(),
                                            (root + "/work/other").c_str(), "/work/other"));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(flag, 0);

  // Only the new path is one: the old path goes onto the host object.
  const std::string hostFile = escape("hostfile", HOST_FILE);
  // The rename goes through the link: the old file disappears from its place, the link remains a
  // symlink and the host path now holds the regular file.
  EXPECT_TRUE(attemptToRenameEscapeSymlink(bench.context, &result, error, file.c_str(), (root + hostFile).c_str(),
                                           hostFile.c_str()));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(flag, 0);
  EXPECT_NE(lstat(file.c_str(), &status), 0);
  ASSERT_EQ(lstat((root + hostFile).c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(lstat(hostFile.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

TEST_F(EscapeSymlinks, ARenameOntoAHostObjectOnAnotherFileSystemReturnsTheHostsExdev) {
  struct statfs shm;
  struct statfs tmp;
  // The type numbers decide whether /dev/shm is a different file system; without a second one the
  // host's rename would simply succeed, so the test is skipped.
  if (statfs("/dev/shm", &shm) != 0 || statfs(root.c_str(), &tmp) != 0 || shm.f_type == tmp.f_type)
    GTEST_SKIP() << "no second file system at /dev/shm";
  // The last argument puts the host object below /dev/shm, away from the root with the file to be
  // renamed.
  const std::string other = escape("elsewhere", HOST_FILE, "", "/dev/shm");
  makeFile("work/file");
  int flag = 0;
  SyscallReturn result = -1;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(attemptToRenameEscapeSymlink(bench.context, &result, SyscallError{&flag, nullptr},
                                           (root + "/work/file").c_str(), (root + other).c_str(), other.c_str()));
  const std::string log = testing::internal::GetCapturedStderr();
  // The errno of the host's rename is handed on, and the log below names both the link and its
  // target.
  EXPECT_TRUE(flag != 0 && result == EXDEV);
  EXPECT_NE(log.find("Newpath ('" + root + other + "') is an escape symlink with a target ('" + other +
                     "') on a different file system."),
            std::string::npos)
      << log;
}

TEST_F(EscapeSymlinks, UnlinkingRemovesOnlyTheLinkAndIsLogged) {
  const std::string directory = escape("dir", HOST_DIRECTORY);
  int flag = 0;
  testing::internal::CaptureStderr();
  // The function returns 0 or a positive errno and touches the flag only on failure, as the second
  // call further down shows with ENOENT.
  EXPECT_EQ(attemptToUnlinkThisEscapeSymlink((root + directory).c_str(), SyscallError{&flag, nullptr}), 0);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(flag, 0);
  EXPECT_NE(log.find("Attempting to unlink escape symlink '" + root + directory + "'"), std::string::npos) << log;
  struct stat status;
  // lstat looks at the link, which is gone; stat on the bare host path finds the directory, which
  // must survive.
  EXPECT_NE(lstat((root + directory).c_str(), &status), 0);
  EXPECT_EQ(stat(directory.c_str(), &status), 0);
  // A second time the link is gone.
  EXPECT_EQ(attemptToUnlinkThisEscapeSymlink((root + directory).c_str(), SyscallError{&flag, nullptr}), ENOENT);
  EXPECT_EQ(flag, 1);
}

TEST_F(EscapeSymlinks, EntriesAreJoinedBelowTheWorldRoot) {
  const std::string directory = escape("dir", HOST_DIRECTORY);
  const std::string file = escape("file", HOST_FILE);
  const std::string name = directory.substr(5);  // after "/tmp/"
  // The same directory in three spellings: without and with a trailing slash, and with the world
  // root already in front. The entry must be found in each, so neither a doubled slash nor a root
  // added twice may result.
  for (const std::string& parent : {std::string("/tmp"), std::string("/tmp/"), root + "/tmp"}) {
    struct stat host;
    EXPECT_TRUE(isDirectoryEntryEscapeSymlink(parent.c_str(), name.c_str(), &host)) << parent;
    EXPECT_TRUE(S_ISDIR(host.st_mode));
    EXPECT_TRUE(isEscapedSubdirectory(parent.c_str(), name.c_str())) << parent;
    EXPECT_TRUE(isDirectoryEntryEscapeSymlink(parent.c_str(), file.substr(5).c_str(), &host)) << parent;
    // The file is an escape symlink as well, but only one that leads to a directory counts as a
    // subdirectory.
    EXPECT_FALSE(isEscapedSubdirectory(parent.c_str(), file.substr(5).c_str())) << parent;
  }
  EXPECT_TRUE(isTargetPathDirectory((root + "/tmp").c_str()));
  // The link itself is examined, so an escape symlink to a directory is not a directory here.
  EXPECT_FALSE(isTargetPathDirectory((root + directory).c_str()));
}

TEST_F(EscapeSymlinks, EscapedSubdirectoriesCountAsLinksOfTheirParent) {
  // Two of these three raise the count: the directory and the host link that leads to a directory.
  // The plain file does not, and tmp/plain is a real subdirectory which the host's count already
  // includes.
  escape("one", HOST_DIRECTORY);
  escape("two", HOST_LINK_TO_DIRECTORY);
  escape("file", HOST_FILE);
  makeDirectory("tmp/plain");
  const std::string parent = root + "/tmp";
  struct Case {
    const char* what;
    long fileSystemType;  // -1: the host's own answer
    long expected;
  };
  // The given count is 3, as for a directory with one real subdirectory; the two escaped ones make
  // it 5. The answer must be the same whatever type the file system reports.
  const Case cases[] = {
      {"d_type trusted", -1, 5},
      {"an unknown file system", 0, 5},
      {"reiserfs", 0x52654973, 5},
  };
  // Static, because a lambda without captures, which is what converts to a plain function pointer,
  // can still reach it.
  static long forcedType;
  int (*const forcing)(int, struct statfs*) = [](int fd, struct statfs* status) {
    // The real call fills the structure and only the type is replaced afterwards, so the other
    // fields stay genuine.
    const int result = ::fstatfs(fd, status);
    status->f_type = forcedType;
    return result;
  };
  for (const Case& c : cases) {
    forcedType = c.fileSystemType;
    // For the row with -1 the link is set to its own present value, which leaves the host's answer
    // as it is.
    ScopedLink<decltype(SyscallLinks::fstatfs)> link(SyscallLinks::fstatfs,
                                                     c.fileSystemType >= 0 ? forcing : SyscallLinks::fstatfs);
    EXPECT_EQ(correctLinkCountForEscapedSubdirs(parent.c_str(), 3), c.expected) << c.what;
  }
  // A directory that cannot be read leaves the given count unchanged.
  EXPECT_EQ(correctLinkCountForEscapedSubdirs((root + "/absent").c_str(), 3), 3);
}

}  // namespace
