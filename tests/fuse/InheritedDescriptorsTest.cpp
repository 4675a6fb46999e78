// Descriptor kinds from the host, inherited descriptors at start-up, F_DUPFD for the
// subject and the refresh of recorded paths.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/vocabulary/FdIdentityTable.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// Each test gets a bench context whose descriptor table starts with 256 slots. Tests that would
// damage the process, by closing its standard descriptors or lowering its limit, run their body
// through inChild; the others work on the test process itself and close what they open.
class InheritedDescriptorsTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    // The slots must exist before entries are installed, and a duplication minimum has to lie
    // below the slot count: 50 passes with 256 slots, where a smaller table would turn it into
    // EINVAL.
    table()->resize(256);
  }
  SubjectFileDescriptorTable* table() { return getSubjectFileDescriptorTable(bench.context); }
  std::int32_t kindOf(int fd, long* fileSystemType = nullptr) {
    return getTypeFromAnonymousDescriptor(bench.context, fd, fileSystemType);
  }

  syscallbench::Bench bench;
  int flag = 0;
  // A failing doFcntlDup returns the errno value and sets flag to 1. The number alone is
  // ambiguous, since 22 could be a descriptor or EINVAL, so tests look at flag as well and clear
  // it before the next call.
  SyscallError error{&flag, nullptr};
};

TEST_F(InheritedDescriptorsTest, HostObjectsClassify) {
  struct Case {
    const char* what;
    int fd;
    std::int32_t kind;
  };
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  // The slave side cannot be opened until the master is unlocked, so this has to come before the
  // open of ptsname.
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int closed = 900;
  // The result is ignored on purpose: whether or not 900 was open, it is closed afterwards.
  close(closed);
  // The opens in this list are not asserted. One that fails yields -1, which classifies as
  // FDT_INVALID, so the loop reports it as a wrong kind under the case's name.
  const Case cases[] = {
      {"/dev/null", open("/dev/null", O_RDONLY), FDT_DEV_NULL},
      {"/dev/zero", open("/dev/zero", O_RDONLY), FDT_DEV_ZERO},
      {"/dev/full", open("/dev/full", O_RDONLY), FDT_DEV_FULL},
      {"/dev/urandom", open("/dev/urandom", O_RDONLY), FDT_DEV_URANDOM},
      {"/dev/random", open("/dev/random", O_RDONLY), FDT_DEV_RANDOM},
      {"/dev/ptmx", master, FDT_TERMINAL},
      {"pty slave", slave, FDT_PSEUDO_TERMINAL},
      {"/proc file", open("/proc/version", O_RDONLY), FDT_PROC},
      {"FIFO", pipeEnds[0], FDT_PIPE},
      {"epoll", epoll_create1(0), FDT_ANONYMOUS},
      {"eventfd", eventfd(0, 0), FDT_ANONYMOUS},
      {"AF_UNIX socket", sockets[0], FDT_SOCKET_FIRST},
      {"closed number", closed, FDT_INVALID},
      {"negative number", -1, FDT_INVALID},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kindOf(c.fd), c.kind) << c.what;
    // Case descriptors are closed here, master and slave included; -1 and the closed number are
    // skipped. The unused ends of the pipe and the socket pair are closed after the loop.
    if (c.fd >= 0 && c.fd != closed) close(c.fd);
  }
  close(pipeEnds[1]);
  close(sockets[1]);
}

TEST_F(InheritedDescriptorsTest, FilesAndDirectoriesRecordTheirFileSystem) {
  makeFile("plain");
  int file = open((root + "/plain").c_str(), O_RDONLY);
  int directory = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  int proc = open("/proc", O_RDONLY | O_DIRECTORY);
  struct statfs expected;
  // The expected type is asked of the host, so the test holds on whatever file system the world's
  // root lives on.
  ASSERT_EQ(fstatfs(file, &expected), 0);
  long fileSystemType = -1;
  EXPECT_EQ(kindOf(file, &fileSystemType), FDT_NATIVE);
  EXPECT_EQ(fileSystemType, static_cast<long>(expected.f_type));
  // Reset so that a value left from the file cannot pass for one written for the directory.
  fileSystemType = -1;
  EXPECT_EQ(kindOf(directory, &fileSystemType), FDT_NATIVE);
  EXPECT_EQ(fileSystemType, static_cast<long>(expected.f_type));
  // The file system decides before the object's form does: /proc is a directory like root, yet its
  // kind is FDT_PROC and not FDT_NATIVE.
  EXPECT_EQ(kindOf(proc, &fileSystemType), FDT_PROC);
  EXPECT_EQ(fileSystemType, 0x9fa0);
  // A closed number writes nothing.
  close(proc);
  fileSystemType = 5;
  EXPECT_EQ(kindOf(proc, &fileSystemType), FDT_INVALID);
  EXPECT_EQ(fileSystemType, 5);
  close(file);
  close(directory);
}

TEST_F(InheritedDescriptorsTest, DeviceRulesInOrder) {
  std::string misc = root + "/misc";
  FILE* list = std::fopen(misc.c_str(), "w");
  ASSERT_NE(list, nullptr);
  // Each line holds a minor number and a name, with blanks or a tab in front. The name must match
  // in full: minor 60, "device-mapper-x", only begins like the wanted one.
  std::fputs(" 60 device-mapper-x\n\t61 other\n236 device-mapper\n", list);
  std::fclose(list);
  struct Case {
    std::uint32_t rdev;
    std::int32_t character;
  };
  // The device number is major * 256 + minor. 0xaec is major 10, minor 236, which the list names
  // "device-mapper", so it gives FDT_DEVICE_MAPPER. 0xa3c and 0xa3d are minors 60 and 61, whose
  // names differ, so both end as FDT_INVALID.
  const Case characterCases[] = {
      {0xe03, FDT_SOUND_DSP},  {0x400, FDT_TERMINAL},       {0x403, FDT_TERMINAL},  // 0x4xx before the exact rules
      {0x500, FDT_TERMINAL},   {0x200, FDT_TERMINAL},       {0x8800, FDT_PSEUDO_TERMINAL},
      {0x300, FDT_PSEUDO_TERMINAL}, {0xa87, FDT_RTC},       {0x103, FDT_DEV_NULL},
      {0x101, FDT_DEV_MEM},    {0x105, FDT_DEV_ZERO},       {0x109, FDT_DEV_URANDOM},
      {0xac8, FDT_TUN},        {0x108, FDT_DEV_RANDOM},     {0x900, FDT_CHARACTER_DEVICE_A},
      {0x107, FDT_DEV_FULL},   {0xa90, FDT_NVRAM},          {0x6300, FDT_CHARACTER_DEVICE_B},
      {0x104, FDT_DEV_PORT},   {0xa201, FDT_RAW_DEVICE},    {0xaec, FDT_DEVICE_MAPPER},
      {0xa3c, FDT_INVALID},    {0xa3d, FDT_INVALID},        {0x106, FDT_INVALID},
  };
  for (const Case& c : characterCases) {
    EXPECT_EQ(classifyCharacterDevice(c.rdev, misc.c_str()), c.character) << std::hex << c.rdev;
  }
  // Without a readable list the same 0xaec cannot be matched by name and falls through to
  // FDT_INVALID.
  EXPECT_EQ(classifyCharacterDevice(0xaec, (root + "/missing").c_str()), FDT_INVALID);
  // The same number means different things for block devices: 0x900 is FDT_CHARACTER_DEVICE_A
  // above but FDT_BLOCK_DEVICE_A here, and 0x200 is a terminal above but invalid here. The field
  // named character holds the block kind in this list.
  const Case blockCases[] = {
      {0x100, FDT_BLOCK_DEVICE_A}, {0x900, FDT_BLOCK_DEVICE_A}, {0x800, FDT_BLOCK_DEVICE_B},
      {0x1600, FDT_BLOCK_DEVICE_C}, {0x200, FDT_INVALID},
  };
  for (const Case& c : blockCases) EXPECT_EQ(classifyBlockDevice(c.rdev), c.character) << std::hex << c.rdev;
}

TEST_F(InheritedDescriptorsTest, InheritedDescriptorsAreRecognisedByName) {
  char name[4096];
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_EQ(getTypeOfInheritedDescriptor(bench.context, pipeEnds[0], name, sizeof name, nullptr), FDT_PIPE);
  // Linux names a pipe "pipe:[inode]" in its descriptor links; the inode varies from run to run,
  // so just the first six characters are compared.
  EXPECT_EQ(std::strncmp(name, "pipe:[", 6), 0) << name;
  makeDirectory("etc");
  makeFile("etc/passwd");
  makeFile("etc/other");
  int passwd = open((root + "/etc/passwd").c_str(), O_RDONLY);
  int other = open((root + "/etc/other").c_str(), O_RDONLY);
  // The switch is global to the process, so it is put back at the end. The checks in between are
  // EXPECTs, which do not return early and so cannot skip the restore.
  bool savedMerge = MERGE_PASSWD_FILES;
  MERGE_PASSWD_FILES = true;
  EXPECT_EQ(getTypeOfInheritedDescriptor(bench.context, passwd, name, sizeof name, nullptr), FDT_PASSWD);
  EXPECT_EQ(std::string(name), root + "/etc/passwd");
  // A neighbour in the same directory stays FDT_NATIVE, so the match is on the whole path and not
  // on etc alone.
  EXPECT_EQ(getTypeOfInheritedDescriptor(bench.context, other, name, sizeof name, nullptr), FDT_NATIVE);
  MERGE_PASSWD_FILES = false;
  EXPECT_EQ(getTypeOfInheritedDescriptor(bench.context, passwd, name, sizeof name, nullptr), FDT_NATIVE);
  MERGE_PASSWD_FILES = savedMerge;
  for (int fd : {pipeEnds[0], pipeEnds[1], passwd, other}) close(fd);
}

// Runs body in a child process and expects it to exit with status 0; the child reports the
// first failed check as its status.
template <typename Body>
void inChild(Body body) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent.
  // Changes to descriptors, limits and globals end with the child. The status keeps eight bits, so
  // body should return 0 to 255.
  if (child == 0) _exit(body());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status to read and is caught here.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(InheritedDescriptorsTest, StartUpRegistrationInAChildWithAKnownSet) {
  makeFile("seek");
  std::string seekPath = root + "/seek";
  inChild([&]() -> int {
    // A known set: 0 a file at position 3, 1 a pipe, 2 /dev/null, nothing else open.
    for (int fd = 0; fd < 1024; ++fd) close(fd);
    if (open(seekPath.c_str(), O_RDWR) != 0) return 1;
    // Writing three bytes leaves the offset at 3, the position registration must record.
    if (write(0, "abc", 3) != 3) return 2;
    int ends[2];
    if (pipe(ends) != 0 || ends[0] != 1) return 3;
    // The pipe took 1 and 2; closing its write end frees 2 for /dev/null.
    close(ends[1]);
    if (open("/dev/null", O_RDONLY) != 2) return 4;
    ThreadContext* context = bench.context;
    registerInheritedDescriptors(context);
    SubjectFileDescriptorTable* t = getSubjectFileDescriptorTable(context);
    // Registration sizes the table from the descriptor limit, whatever size the fixture gave it,
    // and leaves out the highest TRANSLATOR_RESERVED_DESCRIPTORS numbers.
    if (t->slotCount != static_cast<std::uint32_t>(getdtablesize()) - TRANSLATOR_RESERVED_DESCRIPTORS) return 5;
    if (t->tableLock != 0) return 6;
    if (t->lookupType(0) != FDT_NATIVE || t->slots[0]->position != 3) return 7;
    if (std::strcmp(t->slots[0]->path, seekPath.c_str()) != 0 || t->slots[0]->fileSystemType == 0) return 8;
    if (t->lookupType(1) != FDT_PIPE || std::strncmp(t->slots[1]->path, "pipe:[", 6) != 0) return 9;
    if (t->lookupType(2) != FDT_DEV_NULL) return 10;
    // A descriptor opened during registration and recorded by mistake would raise the count above
    // 3.
    if (t->countUsedSlots() != 3) return 11;
    return 0;
  });
}

TEST_F(InheritedDescriptorsTest, FcntlDupSharesTheEntryAndTheIdentity) {
  makeFile("file");
  int fd = open((root + "/file").c_str(), O_RDONLY);
  // "/recorded" is not the file's real path, so finding it later through the duplicate shows that
  // the entry was shared and not built anew.
  ASSERT_TRUE(registerSubjectDescriptor(bench.context, fd, FDT_NATIVE, "/recorded"));
  FdIdentity identity;
  ASSERT_TRUE(FdIdentityTable::lookup(&identity, fd));
  int made = doFcntlDup(bench.context, error, fd, F_DUPFD, 50);
  ASSERT_GE(made, 50);
  EXPECT_EQ(flag, 0);
  // Both slots point to one entry, and its count of 2 keeps it alive until both are released.
  EXPECT_EQ(table()->slots[made], table()->slots[fd]);
  EXPECT_EQ(table()->slots[fd]->referenceCount, 2u);
  EXPECT_TRUE(FdIdentityTable::hasFlags(made) == FdIdentityTable::hasFlags(fd));
  EXPECT_FALSE(FdIdentityTable::isEmpty(made));
  // Closing one leaves the other's entry intact.
  table()->releaseEntry(fd);
  close(fd);
  EXPECT_EQ(table()->slots[made]->referenceCount, 1u);
  EXPECT_STREQ(table()->slots[made]->path, "/recorded");
  table()->releaseEntry(made);
  close(made);
}

TEST_F(InheritedDescriptorsTest, FcntlDupWhenTheHostRunsOutOfDescriptors) {
  inChild([&]() -> int {
    struct rlimit limit = {16, 16};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    SubjectFileDescriptorTable* t = getSubjectFileDescriptorTable(bench.context);
    // The limit of 16 allows numbers 0 to 15 and the table covers 0 to 14, which leaves 15 outside
    // it for the log.
    t->resize(15);
    // Every number open but 3; the log on 15.
    for (int fd = 0; fd < 16; ++fd) {
      // Numbers already open are kept; a closed one is filled with /dev/null, which must land on
      // exactly that number.
      if (fcntl(fd, F_GETFD) == -1 && open("/dev/null", O_RDONLY) != fd) return 2;
    }
    close(3);
    int savedLog = logFileHandler.fd;
    logFileHandler.fd = 15;
    // Minimum 0 finds 3 at once; with 3 taken it meets EMFILE and moves nothing.
    int spare = open("/dev/null", O_RDONLY);
    if (spare != 3) return 3;
    // With minimum 0 there is no lower number the log could move to.
    if (doFcntlDup(bench.context, error, 4, F_DUPFD, 0) != EMFILE || flag != 1) return 4;
    if (logFileHandler.fd != 15) return 5;
    flag = 0;
    // A minimum at or beyond the table: EINVAL.
    if (doFcntlDup(bench.context, error, 4, F_DUPFD, 15) != EINVAL || flag != 1) return 6;
    flag = 0;
    // Minimum 5: the log moves below it (to 3, freed) and the retry takes 15.
    close(3);
    // A successful duplication shares the source's entry, so 4 needs one before this call.
    t->installEntry(4, FDT_PIPE, nullptr);
    // At this point 4 to 15 are taken and 3 is free. The first try from 5 upwards finds nothing,
    // the log moves from 15 to 3, and the retry gets the 15 it left.
    int made = doFcntlDup(bench.context, error, 4, F_DUPFD, 5);
    if (flag != 0) return 7;
    if (logFileHandler.fd != 3) return 8;
    if (made != 15) return 9;
    logFileHandler.fd = savedLog;
    (void)made;
    return 0;
  });
}

TEST_F(InheritedDescriptorsTest, RecordedPathsRefresh) {
  makeFile("first");
  makeDirectory("sub");
  std::string first = root + "/first";
  int fd = open(first.c_str(), O_RDONLY);
  struct Case {
    const char* what;
    std::string old;
    bool replaced;
  };
  // The replaced flag tells whether the recorded text must give way to the descriptor's current
  // path. A doubled slash names the same file, and a path that does not start with root is left
  // alone.
  const Case cases[] = {
      {"a different text", root + "/elsewhere", true},
      {"equal but for runs of '/'", root + "//first", false},
      {"an old path outside the world", "/outside/first", false},
  };
  for (const Case& c : cases) {
    // The path must be heap memory, because the call may put another string in its place and
    // whichever is left is freed below.
    char* path = strdup(c.old.c_str());
    char* before = path;
    tryUpdateCachedPath(fd, &path);
    if (c.replaced) {
      EXPECT_EQ(std::string(path), first) << c.what;
    } else {
      // Comparing the pointer as well as the text shows that the string was not swapped for an
      // equal copy.
      EXPECT_EQ(path, before) << c.what;
      EXPECT_EQ(std::string(path), c.old) << c.what;
    }
    std::free(path);
  }
  char* none = nullptr;
  // A null old path counts as out of date and is filled in.
  tryUpdateCachedPath(fd, &none);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(std::string(none), first);
  std::free(none);
  // A descriptor another thread closed meanwhile keeps the old path, and the process runs on.
  close(fd);
  char* kept = strdup("/kept");
  tryUpdateCachedPath(fd, &kept);
  EXPECT_STREQ(kept, "/kept");
  std::free(kept);
}

}  // namespace
