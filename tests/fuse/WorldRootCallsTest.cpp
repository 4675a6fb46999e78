// The calls that translate between the subject's absolute paths and host paths or change
// the world itself, through the i386 call table: getcwd, readlink, symlink, chroot, mount
// and umount.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PathCallFixture.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "tests/fuse/I386CallNumbers.h"
#include "utilities/common/ScopedLink.h"

namespace worldRootCallsTest {

namespace {

using namespace i386call;

constexpr std::uint32_t FDCWD = static_cast<std::uint32_t>(-100);
constexpr std::uint32_t NOFOLLOW = 0x100;

class WorldRootCalls : public SubjectPathCalls {
 protected:
  void TearDown() override {
    if (!canary.empty()) unlink(canary.c_str());
    SubjectPathCalls::TearDown();
  }

  // Moves the subject's root to R/relative (R for ""), as a chroot would.
  void rootAt(const std::string& relative) {
    const std::string text = relative.empty() ? root : root + "/" + relative;
    BaseFuse::setWorldRoot(BaseFuse::CHROOT_WORLD_ROOT, text.c_str());
  }
  std::string chrootRoot() { return BaseFuse::getWorldRoot(BaseFuse::CHROOT_WORLD_ROOT); }
  std::string linkText(const std::string& relative) {
    char text[4096];
    const ssize_t got = ::readlink((root + "/" + relative).c_str(), text, sizeof text);
    return got < 0 ? "" : std::string(text, static_cast<std::size_t>(got));
  }
  // A file beside the world that no call may reach.
  void makeCanary() {
    canary = root + "-canary";
    FILE* file = std::fopen(canary.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
  }

  std::string canary;
};

// --- getcwd -----------------------------------------------------------------------------

TEST_F(WorldRootCalls, GetcwdShowsTheWorkingDirectoryAsTheSubjectSeesIt) {
  makeDirectory("a/b");
  makeDirectory("jail/x");
  makeDirectory("other");
  const std::string host = escape("dir", HOST_DIRECTORY);
  struct Case {
    const char* chroot;  // "" for the base root
    std::string directory;
    std::string answer;
  };
  const Case cases[] = {
      {"", root, "/"},
      {"", root + "/a/b", "/a/b"},
      // A host directory reached through an escape symlink reads as its host path.
      {"", host, host},
      {"jail", root + "/jail/x", "/x"},
      {"jail", root + "/jail", "/"},
      {"jail", root + "/other", "/other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    if (c.chroot[0] != '\0') rootAt(c.chroot);
    ASSERT_EQ(::chdir(c.directory.c_str()), 0);
    bench.fill(OUT, 0x100, 0xee);
    const syscallbench::Outcome outcome = bench.call(GETCWD, {OUT, 0x100});
    ASSERT_FALSE(outcome.error) << outcome.value;
    EXPECT_EQ(outcome.value, static_cast<std::int64_t>(c.answer.size() + 1));
    EXPECT_EQ(readSubject(OUT, static_cast<std::uint32_t>(c.answer.size() + 1)), c.answer + std::string(1, '\0'));
  }

  ASSERT_EQ(::chdir((root + "/a/b").c_str()), 0);
  rootAt("");
  // The size is judged before the buffer, unsigned, as the kernel takes it.
  EXPECT_TRUE(bench.call(GETCWD, {OUT, 0}).failedWith(ERANGE));
  EXPECT_TRUE(bench.call(GETCWD, {OUT, 1}).failedWith(ERANGE));
  EXPECT_TRUE(bench.call(GETCWD, {HOLE, 1}).failedWith(ERANGE));
  EXPECT_TRUE(bench.call(GETCWD, {OUT, 4}).failedWith(ERANGE));
  EXPECT_EQ(bench.call(GETCWD, {OUT, 5}).value, 5);
  EXPECT_TRUE(bench.call(GETCWD, {HOLE, 100}).failedWith(EFAULT));
  // The answer would run from the last bytes before the hole into it.
  EXPECT_TRUE(bench.call(GETCWD, {HOLE - 3, 100}).failedWith(EFAULT));
}

// --- readlink ---------------------------------------------------------------------------

TEST_F(WorldRootCalls, ReadlinkShowsTextsAsTheWorldFollowsThem) {
  makeDirectory("jail");
  struct Case {
    const char* chroot;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"", root, "/"},
      {"", root + "/lib/x", "/lib/x"},
      {"", "/tmp", "/tmp"},
      {"", root + "x", root + "x"},
      {"", "relative/x", "relative/x"},
      // After a chroot the subject's root comes off: what the jail finds following the link.
      {"jail", root + "/jail/x", "/x"},
      {"jail", root + "/elsewhere", "/elsewhere"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rootAt(c.chroot);
    const std::string name = "link" + std::to_string(number++);
    makeLink(c.text, "work/" + name);
    bench.fill(OUT, 0x100, 0xee);
    const syscallbench::Outcome outcome = bench.call(READLINK, {pathA(name), OUT, 0x100});
    ASSERT_FALSE(outcome.error) << outcome.value;
    EXPECT_EQ(outcome.value, static_cast<std::int64_t>(c.shown.size()));
    EXPECT_EQ(readSubject(OUT, static_cast<std::uint32_t>(c.shown.size() + 1)), c.shown + "\xee");
    // The link's size is readlink's count.
    ASSERT_FALSE(bench.call(FSTATAT64, {FDCWD, pathA(name), OUT, NOFOLLOW}).error);
    EXPECT_EQ(statSize(), c.shown.size());
  }
  rootAt("");

  makeLink(root + "/usr/lib", "work/short");
  bench.fill(OUT, 0x10, 0xee);
  EXPECT_EQ(bench.call(READLINK, {pathA("short"), OUT, 3}).value, 3);
  EXPECT_EQ(readSubject(OUT, 4), "/us\xee");
  makeFile("work/file");
  const std::string host = escape("dir", HOST_DIRECTORY);
  struct Failure {
    std::string path;
    std::uint32_t size;
    int error;
  };
  const Failure failures[] = {
      {"short", 0, EINVAL},       {"short", 0xFFFFFFFF, EINVAL}, {"file", 10, EINVAL},
      {"absent", 10, ENOENT},     {host, 10, EINVAL},  // the escape symlink answers as the host directory
  };
  for (const Failure& f : failures)
    EXPECT_TRUE(bench.call(READLINK, {pathA(f.path), OUT, f.size}).failedWith(f.error)) << f.path << " " << f.size;
  EXPECT_TRUE(bench.call(READLINK, {pathA("short"), HOLE - 2, 10}).failedWith(EFAULT));
}

// --- symlink ----------------------------------------------------------------------------

TEST_F(WorldRootCalls, SymlinkPutsTheSubjectsRootBeforeAbsoluteTexts) {
  makeDirectory("jail");
  makeDirectory("usr/bin");
  makeLink("usr", "ordinary");
  const std::string host = escape("dir", HOST_DIRECTORY);
  struct Case {
    const char* chroot;
    std::string text;
    std::string stored;
  };
  const Case cases[] = {
      {"", "../x", "../x"},
      {"", "/usr/bin/x", root + "/usr/bin/x"},
      {"jail", "/usr/bin/x", root + "/jail/usr/bin/x"},
      // A text leading through an escape symlink names the host's object itself.
      {"", host + "/x", host + "/x"},
      {"", "/ordinary/x", root + "/ordinary/x"},
      {"", "/missing/x/y", root + "/missing/x/y"},
  };
  int number = 0;
  for (const Case& c : cases) {
    rootAt(c.chroot);
    const std::string name = "new" + std::to_string(number++);
    EXPECT_EQ(bench.call(SYMLINK, {pathA(c.text), pathB(name)}).value, 0) << c.text;
    EXPECT_EQ(linkText("work/" + name), c.stored) << c.text;
  }
  rootAt("");
  // The directory-relative form stores the same text.
  EXPECT_EQ(bench.call(SYMLINKAT, {pathA(host + "/x"), FDCWD, pathB("at")}).value, 0);
  EXPECT_EQ(linkText("work/at"), host + "/x");
  const std::string longText = "/" + std::string(4095 - root.size(), 'n');
  EXPECT_TRUE(bench.call(SYMLINK, {pathA(longText), pathB("long")}).failedWith(ENAMETOOLONG));
  bench.fill(HOLE - 4, 4, 'a');
  EXPECT_TRUE(bench.call(SYMLINK, {HOLE - 2, pathB("long")}).failedWith(EFAULT));
}

// --- chroot -----------------------------------------------------------------------------

TEST_F(WorldRootCalls, ChrootMovesTheSubjectsRootOnly) {
  makeDirectory("jail/sub");
  makeFile("jail/f");
  makeFile("file");
  makeDirectory("closed");
  ASSERT_EQ(::chmod((root + "/closed").c_str(), 0600), 0);
  struct Failure {
    const char* path;
    int error;
  };
  const Failure failures[] = {{"/file", ENOTDIR}, {"/absent", ENOENT}, {"/closed", EACCES}};
  for (const Failure& f : failures) EXPECT_TRUE(bench.call(CHROOT, {pathA(f.path)}).failedWith(f.error)) << f.path;
  EXPECT_EQ(chrootRoot(), root);

  // Not as root: refused.
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (setresuid(65534, 65534, 65534) != 0) _exit(100);
    const syscallbench::Outcome outcome = bench.call(CHROOT, {pathA("/jail")});
    _exit(outcome.failedWith(EPERM) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(bench.call(CHROOT, {pathA("//jail//")}).value, 0);
  EXPECT_EQ(chrootRoot(), root + "/jail");
  EXPECT_EQ(std::string(BaseFuse::getWorldRoot(BaseFuse::BASE_WORLD_ROOT)), root);
  // Absolute paths, ".." at the new root and getcwd follow it; the host keeps its root.
  const syscallbench::Outcome opened = bench.call(OPEN, {pathA("/../../f"), 0, 0});
  ASSERT_FALSE(opened.error) << opened.value;
  keep(static_cast<int>(opened.value));
  struct stat seen;
  ASSERT_EQ(fstat(static_cast<int>(opened.value), &seen), 0);
  EXPECT_EQ(seen.st_ino, lstatOf(root + "/jail/f").st_ino);
  ASSERT_EQ(::chdir((root + "/jail/sub").c_str()), 0);
  EXPECT_EQ(bench.call(GETCWD, {OUT, 100}).value, 5);
  EXPECT_EQ(readSubject(OUT, 5), std::string("/sub\0", 5));
  char host[4096];
  ASSERT_NE(::getcwd(host, sizeof host), nullptr);
  EXPECT_EQ(std::string(host), root + "/jail/sub");
}

TEST_F(WorldRootCalls, ChrootKeepsTheRootInsideTheWorld) {
  makeCanary();
  makeLink("/proc", "proc");
  const std::string host = escape("dir", HOST_DIRECTORY);
  // Through an escape symlink the root is the world's link, not the host directory, so
  // ".." from outside the new root cannot climb above the world.
  EXPECT_EQ(bench.call(CHROOT, {pathA(host)}).value, 0);
  EXPECT_EQ(chrootRoot(), root + host);
  const std::string climb = "../../../../../../../../" + canary.substr(1);
  EXPECT_TRUE(bench.call(OPEN, {pathA(climb), 0, 0}).failedWith(ENOENT));
  EXPECT_TRUE(bench.call(OPEN, {pathA("/../../../../" + canary.substr(1)), 0, 0}).failedWith(ENOENT));

  // The world's /proc is the host's: no root there.
  rootAt("");
  EXPECT_TRUE(bench.call(CHROOT, {pathA("/proc/self")}).failedWith(EACCES));
  EXPECT_TRUE(bench.call(CHROOT, {pathA("/proc")}).failedWith(EACCES));
  EXPECT_EQ(chrootRoot(), root);
}

// --- mount and umount -------------------------------------------------------------------

// What the host mount and umount2 received.
struct Mounted {
  int calls = 0;
  std::string source;
  std::string target;
  std::string type;
  unsigned long flags = 0;
  std::vector<unsigned char> data;
};
Mounted mounted;

// The place a host path names while the call holds its descriptors: a path through a held
// descriptor ("/proc/self/fd/N" and a rest) reads as the descriptor's path and the rest.
std::string placeOf(const char* text) {
  if (std::strncmp(text, "/proc/self/fd/", 14) != 0) return text;
  const char* rest = std::strchr(text + 14, '/');
  const std::string link(text, rest != nullptr ? static_cast<std::size_t>(rest - text) : std::strlen(text));
  char held[4096];
  const ssize_t got = ::readlink(link.c_str(), held, sizeof held);
  if (got < 0) return std::string("(unreadable) ") + text;
  return std::string(held, static_cast<std::size_t>(got)) + (rest != nullptr ? rest : "");
}

int recordMount(const char* source, const char* target, const char* type, unsigned long flags, const void* data) {
  ++mounted.calls;
  mounted.source = source != nullptr ? placeOf(source) : "(null)";
  mounted.target = placeOf(target);
  mounted.type = type != nullptr ? type : "(null)";
  mounted.flags = flags;
  mounted.data.clear();
  if (data != nullptr) {
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    mounted.data.assign(bytes, bytes + 512);
  }
  return 0;
}

int recordUmount(const char* target, int flags) {
  ++mounted.calls;
  mounted.target = placeOf(target);
  mounted.flags = static_cast<unsigned long>(flags);
  return 0;
}

TEST_F(WorldRootCalls, MountConvertsItsPathsAndGuardsTheWorld) {
  makeDirectory("mnt");
  makeDirectory("work/src");
  makeDirectory("srv");
  ScopedLink<decltype(SyscallLinks::mount)> mountLink(SyscallLinks::mount, &recordMount);
  ScopedLink<decltype(SyscallLinks::umount2)> umountLink(SyscallLinks::umount2, &recordUmount);
  const std::uint32_t TYPE = OUT + 0x800;
  const std::uint32_t DATA = OUT + 0x400;
  const std::uint32_t NONE = 0;
  struct Case {
    const char* what;
    std::uint32_t source;  // NONE: a null source
    std::string sourceText;
    std::string type;
    std::uint32_t flags;
    int error;  // 0: the host mount was called
    std::string hostSource;
  };
  const Case cases[] = {
      {"proc", PATH_B, "proc", "proc", 0, EBUSY, ""},
      {"sysfs", PATH_B, "sysfs", "sysfs", 0, EBUSY, ""},
      {"tmpfs keeps its source", PATH_B, "none", "tmpfs", 0, 0, "none"},
      {"a null source", NONE, "", "tmpfs", 0, 0, "(null)"},
      {"a bind of a relative source", PATH_B, "src", "none", MS_BIND, 0, root + "/work/src"},
      {"an absolute source", PATH_B, "/srv", "ext4", 0, 0, root + "/srv"},
      {"a network source without data", PATH_B, "srv:/dir", "nfs", 0, EINVAL, ""},
      // A bind or a move takes its source as a path whatever the type says.
      {"a bind whose type says tmpfs", PATH_B, "/", "tmpfs", MS_BIND | MS_REC, 0, root + "/"},
      {"a move whose type says hugetlbfs", PATH_B, "/srv", "hugetlbfs", MS_MOVE, 0, root + "/srv"},
      {"a bind whose type says proc", PATH_B, "/srv", "proc", MS_BIND, 0, root + "/srv"},
      // A plain name of another type is the kernel's to take.
      {"a plain-named ramfs", PATH_B, "none", "ramfs", 0, 0, "none"},
      {"a plain-named ext4", PATH_B, "label", "ext4", 0, 0, "label"},
  };
  for (const Case& c : cases) {
    mounted = Mounted();
    if (c.source != NONE) put(c.source, c.sourceText);
    put(TYPE, c.type);
    const syscallbench::Outcome outcome = bench.call(MOUNT, {c.source, pathA("/mnt"), TYPE, c.flags, 0});
    if (c.error != 0) {
      EXPECT_TRUE(outcome.failedWith(c.error)) << c.what << ": " << outcome.value;
      EXPECT_EQ(mounted.calls, 0) << c.what;
      continue;
    }
    EXPECT_EQ(outcome.value, 0) << c.what;
    EXPECT_EQ(mounted.source, c.hostSource) << c.what;
    EXPECT_EQ(mounted.target, root + "/mnt") << c.what;
    EXPECT_EQ(mounted.type, c.type) << c.what;
    EXPECT_EQ(mounted.flags, c.flags) << c.what;
  }

  // The network file system's i386 record, converted field by field.
  std::vector<std::uint8_t> record(424, 0);
  auto put32 = [&](std::size_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  put32(0, 4);
  put32(4, 7);
  std::memcpy(&record[8], "old-root", 8);
  put32(40, 0x1234);
  for (std::size_t offset = 44; offset <= 72; offset += 4) put32(offset, 0x01020300 + static_cast<std::uint32_t>(offset));
  record[76] = 2;  // AF_INET, little-endian
  record[78] = 0x08;
  record[79] = 0x01;  // port 2049, network order
  record[80] = 10;
  record[83] = 1;  // 10.0.0.1
  std::memset(&record[84], 0x55, 8);  // sin_zero: not taken over
  std::memcpy(&record[92], "server", 6);
  put32(348, 255);
  put32(352, 4096);
  record[356] = 32;
  std::memcpy(&record[358], "handle", 6);
  bench.storeBytes(DATA, record);
  put(PATH_B, "srv:/dir");
  put(TYPE, "nfs");
  mounted = Mounted();
  ASSERT_EQ(bench.call(MOUNT, {PATH_B, pathA("/mnt"), TYPE, 0, DATA}).value, 0);
  EXPECT_EQ(mounted.source, "srv:/dir");
  const std::vector<unsigned char>& host = mounted.data;
  ASSERT_EQ(host.size(), 512u);
  auto big32 = [&](std::size_t offset) {
    return std::uint32_t{host[offset]} << 24 | std::uint32_t{host[offset + 1]} << 16 |
           std::uint32_t{host[offset + 2]} << 8 | host[offset + 3];
  };
  EXPECT_EQ(big32(0), 4u);
  EXPECT_EQ(big32(4), 7u);
  EXPECT_EQ(std::memcmp(&host[8], "old-root", 8), 0);
  EXPECT_EQ(big32(40), 0x1234u);
  for (std::size_t offset = 44; offset <= 72; offset += 4) EXPECT_EQ(big32(offset), 0x01020300 + offset) << offset;
  EXPECT_EQ(host[76], 0);
  EXPECT_EQ(host[77], 2);
  EXPECT_EQ(host[78], 0x08);
  EXPECT_EQ(host[79], 0x01);
  EXPECT_EQ(host[80], 10);
  EXPECT_EQ(host[83], 1);
  for (std::size_t i = 84; i < 92; ++i) EXPECT_EQ(host[i], 0) << i;
  EXPECT_EQ(std::memcmp(&host[92], "server", 7), 0);
  EXPECT_EQ(big32(348), 255u);
  EXPECT_EQ(big32(352), 4096u);
  EXPECT_EQ(host[356], 0);
  EXPECT_EQ(host[357], 32);
  EXPECT_EQ(std::memcmp(&host[358], "handle", 6), 0);
  for (std::size_t i = 424; i < host.size(); ++i) EXPECT_EQ(host[i], 0) << i;
  // Data the subject cannot read.
  bench.fill(HOLE - 4, 4, 0);
  EXPECT_TRUE(bench.call(MOUNT, {PATH_B, pathA("/mnt"), TYPE, 0, HOLE}).failedWith(EFAULT));
}

TEST_F(WorldRootCalls, UmountKeepsTheWorldsProcAndSys) {
  makeDirectory("mnt");
  makeDirectory("proc/x");
  makeDirectory("sys");
  makeDirectory("system");
  ScopedLink<decltype(SyscallLinks::umount2)> umountLink(SyscallLinks::umount2, &recordUmount);
  mounted = Mounted();
  for (const char* path : {"/proc", "/proc/x", "/sys", "/system"})
    EXPECT_TRUE(bench.call(UMOUNT, {pathA(path), 0}).failedWith(EBUSY)) << path;
  EXPECT_EQ(mounted.calls, 0);
  EXPECT_EQ(bench.call(UMOUNT, {pathA("/mnt"), MNT_DETACH}).value, 0);
  // The mount is named in its held parent, a link there not followed.
  EXPECT_EQ(mounted.target, root + "/mnt");
  EXPECT_EQ(mounted.flags, static_cast<unsigned long>(MNT_DETACH | UMOUNT_NOFOLLOW));
  EXPECT_EQ(bench.call(OLDUMOUNT, {pathA("/mnt")}).value, 0);
  EXPECT_EQ(mounted.flags, static_cast<unsigned long>(UMOUNT_NOFOLLOW));
  // An escape symlink at the end stands for its host directory.
  const std::string host = escape("mounted", HOST_DIRECTORY);
  EXPECT_EQ(bench.call(UMOUNT, {pathA(host), 0}).value, 0);
  EXPECT_EQ(mounted.target, host);
}

// Runs body in a child in a mount namespace of its own: the child's exit status (77: no
// such namespace or no right to mount here).
int inOwnMountNamespace(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(WorldRootCalls, ARealTmpfsMountInItsOwnNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  makeDirectory("mnt");
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    put(PATH_B, "none");
    put(OUT, "tmpfs");
    const syscallbench::Outcome outcome = bench.call(MOUNT, {PATH_B, pathA("/mnt"), OUT, 0, 0});
    if (outcome.failedWith(EPERM)) _exit(77);
    if (outcome.value != 0) _exit(1);
    const int fd = ::open((root + "/mnt/inside").c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0) _exit(2);
    ::close(fd);
    if (bench.call(UMOUNT, {pathA("/mnt"), 0}).value != 0) _exit(3);
    _exit(access((root + "/mnt/inside").c_str(), F_OK) == 0 ? 4 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A bind of "/" whose type says tmpfs shows the world's root, not the host's; a plain-named
// ramfs mounts. Exit statuses name the step that failed.
TEST_F(WorldRootCalls, RealBindAndPlainNamedMountsInTheirOwnNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  makeDirectory("mnt");
  makeFile("world-marker");
  const int status = inOwnMountNamespace([&] {
    put(PATH_B, "/");
    put(OUT, "tmpfs");
    const syscallbench::Outcome bound = bench.call(MOUNT, {PATH_B, pathA("/mnt"), OUT, MS_BIND | MS_REC, 0});
    if (bound.failedWith(EPERM)) return 77;
    if (bound.value != 0) return 1;
    if (access((root + "/mnt/world-marker").c_str(), F_OK) != 0) return 2;
    if (access((root + "/mnt/etc/passwd").c_str(), F_OK) == 0) return 3;
    if (::umount2((root + "/mnt").c_str(), MNT_DETACH) != 0) return 4;
    put(PATH_B, "none");
    put(OUT, "ramfs");
    const syscallbench::Outcome plain = bench.call(MOUNT, {PATH_B, pathA("/mnt"), OUT, 0, 0});
    return plain.value == 0 || plain.failedWith(ENODEV) ? 0 : 5;
  });
  if (status == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(status, 0);
}

}  // namespace

}  // namespace worldRootCallsTest
