// The /proc path model: one table of paths with their ids and where the classifier leaves
// rest; the pid parser; the fake directory tables' names against the path table.
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "fuse/Slinux/ProcDirectoryTables.h"
#include "fuse/Slinux/ProcPaths.h"

namespace {

// Both marks are negative so that they cannot be mistaken for an offset; the smallest real one in
// the table is 9, for "/proc/net".
constexpr int NOT_WRITTEN = -1000;
constexpr int WHOLE_PATH = -1001;

// The offset says where the path goes on after the part the id stands for. "/proc/self/maps" is
// used up, so its 15 is the terminating zero; in "/proc/self/fd/3" the 13 points at "/3".
struct Case {
  const char* path;
  ProcPathId id;
  int rest;  // offset into path, NOT_WRITTEN, or WHOLE_PATH (carries no meaning)
};

// A name must end at a slash or the end of the path: "/proc/selfish" is not a process. An unknown
// name below net or attr falls back to its directory, so "/proc/self/attr/foo" gives the attr id
// with rest at "/foo", while fscreate is known and refused. A task's file shares the id of the
// process's file: both stat paths give PROC_PATH_PID_STAT and differ in the offset, 15 against 23.
const Case cases[] = {
    {"/proc", PROC_PATH_ROOT, NOT_WRITTEN},
    {"/proc/", PROC_PATH_ROOT, NOT_WRITTEN},
    {"/proc//", PROC_PATH_ROOT, NOT_WRITTEN},
    {"/proc/self", PROC_PATH_PID, 10},
    {"/proc/self/", PROC_PATH_PID, 10},
    {"/proc/4711", PROC_PATH_PID, 10},
    {"/proc/selfish", PROC_PATH_NOT_EMULATED, WHOLE_PATH},
    {"/proc/cpuinfo", PROC_PATH_CPUINFO, 13},
    {"/proc/brannok-vexa", PROC_PATH_PRODUCT_INFO, 18},
    {"/proc/version", PROC_PATH_VERSION, 13},
    {"/proc/self/maps", PROC_PATH_PID_MAPS, 15},
    {"/proc/4711/maps", PROC_PATH_PID_MAPS, 15},
    // The order traps: status before stat, mountinfo and mountstats before mounts, the attr
    // files before attr, fd before fdinfo.
    {"/proc/self/status", PROC_PATH_PID_STATUS, 17},
    {"/proc/self/stat", PROC_PATH_PID_STAT, 15},
    {"/proc/self/mountinfo", PROC_PATH_PID_MOUNTINFO, 20},
    {"/proc/self/mountstats", PROC_PATH_PID_MOUNTSTATS, 21},
    {"/proc/self/mounts", PROC_PATH_PID_MOUNTS, 17},
    {"/proc/mounts", PROC_PATH_MOUNTS, 12},
    {"/proc/self/attr/current", PROC_PATH_PID_ATTR_CURRENT, 23},
    {"/proc/self/attr", PROC_PATH_PID_ATTR, 15},
    {"/proc/self/attr/fscreate", PROC_PATH_NOT_EMULATED, WHOLE_PATH},
    {"/proc/self/attr/foo", PROC_PATH_PID_ATTR, 15},
    {"/proc/self/fd", PROC_PATH_PID_FD, 13},
    {"/proc/self/fd/3", PROC_PATH_PID_FD, 13},
    {"/proc/self/fdinfo", PROC_PATH_PID_FDINFO, 17},
    {"/proc/self/fdinfo/3", PROC_PATH_PID_FDINFO_FD, 19},
    {"/proc/self/fdinfo/3x", PROC_PATH_PID_FDINFO, 17},
    {"/proc/self/fdinfo/3/", PROC_PATH_PID_FDINFO, 17},
    {"/proc/self/task/", PROC_PATH_PID_TASK, 15},
    {"/proc/self/task/77", PROC_PATH_PID_TASK_TID, 18},
    {"/proc/self/task/77/stat", PROC_PATH_PID_STAT, 23},
    {"/proc/self/comm", PROC_PATH_PID_COMM, 15},
    {"/proc/self/task/77/comm", PROC_PATH_PID_COMM, 23},
    {"/proc/self/cmdline", PROC_PATH_PID_CMDLINE, 18},
    {"/proc/self/task/77/task", PROC_PATH_NOT_EMULATED, WHOLE_PATH},
    {"/proc/self/exe", PROC_PATH_PID_EXE, 14},
    {"/proc/self/brannok-vexa", PROC_PATH_PID_PRODUCT_INFO, 23},
    {"/proc/self/cgroup", PROC_PATH_NOT_EMULATED, WHOLE_PATH},
    {"/proc/net", PROC_PATH_NET, 9},
    {"/proc/net/tcp", PROC_PATH_NET_TCP, 13},
    {"/proc/net/tcp6", PROC_PATH_NET_TCP6, 14},
    {"/proc/net/udplite", PROC_PATH_NET_UDPLITE, 17},
    {"/proc/self/net/tcp", PROC_PATH_NET_TCP, 18},
    {"/proc/self/net", PROC_PATH_PID_NET, 14},
    {"/proc/net/arp", PROC_PATH_NOT_EMULATED, WHOLE_PATH},
    {"/proc/net/foo", PROC_PATH_NET, 9},
    {"/proc/self/net/foo", PROC_PATH_PID_NET, 14},
    {"/proc/net/wireless", PROC_PATH_NOT_EMULATED, WHOLE_PATH},
    {"/proc/kcore", PROC_PATH_HIDDEN, WHOLE_PATH},
    {"/proc/acpi/battery", PROC_PATH_HIDDEN, WHOLE_PATH},
    {"/proc/kcore/", PROC_PATH_NOT_EMULATED, WHOLE_PATH},
    {"/proc//kcore", PROC_PATH_NOT_EMULATED, WHOLE_PATH},
    {"/proc/sys/fs", PROC_PATH_SYS_FS, WHOLE_PATH},
    {"/proc/sys/fs/", PROC_PATH_SYS_FS, WHOLE_PATH},
    {"/proc/sys/fs/binfmt_misc", PROC_PATH_HIDDEN, WHOLE_PATH},
    {"/proc/sys/kernel/osrelease", PROC_PATH_SYS_KERNEL_OSRELEASE, WHOLE_PATH},
    {"/proc/sys/kernel/hostname", PROC_PATH_NOT_EMULATED, WHOLE_PATH},
    {"/proc/sys", PROC_PATH_NOT_EMULATED, WHOLE_PATH},
    {"/proc/stat", PROC_PATH_NOT_EMULATED, WHOLE_PATH},
    {"/proc/meminfo", PROC_PATH_NOT_EMULATED, WHOLE_PATH},
};

// Each path is classified twice, with and without a place for rest, and the id must come out the
// same.
TEST(ProcPaths, ClassifiesEveryPathWithItsRest) {
  for (const Case& c : cases) {
    // The start value is the row's own address, which is neither null nor a place in the path, so
    // a write of rest cannot go unnoticed.
    const char* rest = reinterpret_cast<const char*>(&c);
    EXPECT_EQ(classifyProcPath(c.path, &rest), c.id) << c.path;
    // Rows marked WHOLE_PATH match neither branch: their id is checked, their rest is not.
    if (c.rest == NOT_WRITTEN) {
      EXPECT_EQ(rest, reinterpret_cast<const char*>(&c)) << c.path;
    } else if (c.rest != WHOLE_PATH) {
      EXPECT_EQ(rest - c.path, c.rest) << c.path;
    }
    EXPECT_EQ(classifyProcPath(c.path, nullptr), c.id) << c.path;
  }
}

TEST(ProcPaths, ParsesThePidComponent) {
  // On a result of 0 the two outputs must stay untouched, so those rows expect the 99 that the
  // loop puts in beforehand.
  struct PidCase {
    const char* path;
    int result;
    std::uint32_t length;
    std::uint32_t pid;
  };
  // "self" yields the calling process's pid, but its length is 4, the letters in the path and not
  // the digits of the pid.
  const std::uint32_t own = static_cast<std::uint32_t>(getpid());
  // Digits are read up to the first other character, so "12ab" gives pid 12 with length 2. "self"
  // has no such leniency: "selfish" is no process at all.
  const PidCase pidCases[] = {
      {"/proc/12ab", 1, 2, 12},      {"/proc/self/mem", 1, 4, own}, {"/proc/123/mem", 1, 3, 123},
      {"/proc/self", 1, 4, own},     {"/proc/sys", 0, 99, 99},      {"/proc/selfish", 0, 99, 99},
  };
  for (const PidCase& c : pidCases) {
    std::uint32_t length = 99;
    std::uint32_t pid = 99;
    EXPECT_EQ(parseProcPid(c.path, &length, &pid), c.result) << c.path;
    EXPECT_EQ(length, c.length) << c.path;
    EXPECT_EQ(pid, c.pid) << c.path;
  }
  // Both outputs are optional; a caller may ask just whether the path names a process.
  EXPECT_EQ(parseProcPid("/proc/7/stat", nullptr, nullptr), 1);
}

TEST(ProcPaths, HiddenNamesAreWholeNamesOrSubtrees) {
  // The kcore entry hides that exact spelling and nothing else, not even a trailing slash. The
  // acpi entry hides the directory and what lies below it, but "/proc/acpix" has no slash at the
  // boundary and stays visible.
  const struct {
    const char* path;
    bool hidden;
  } hiddenCases[] = {{"/proc/kcore", true},       {"/proc/kcore/", false},          {"/proc/kcorex", false},
                     {"/proc/acpi", true},        {"/proc/acpi/battery", true},     {"/proc/acpix", false},
                     {"/proc/device-tree/a", true}, {"/proc/sys/fs/binfmt_misc/status", true},
                     {"/proc/sys/fs", false},     {"/proc//kcore", false},          {"/proc/mm", true}};
  for (const auto& c : hiddenCases) EXPECT_EQ(isHiddenProcName(c.path), c.hidden) << c.path;
}

// The names below net and attr that have an id, and every per-process name with one,
// are spelled as in the path table.
TEST(ProcPaths, FakeTableNamesEqualThePathTableNames) {
  // The suffix is the length of the directory part to skip: 6 for "/proc/", 10 for "/proc/net/",
  // and 16 for the 11 of a process directory plus the five of "attr/".
  const struct {
    FakeDirectoryTable table;
    ProcPathId first;
    ProcPathId last;
    std::size_t suffix;
  } groups[] = {{FAKE_TABLE_NET, PROC_PATH_NET_IGMP, PROC_PATH_NET_WIRELESS, 10},
                {FAKE_TABLE_ATTR, PROC_PATH_PID_ATTR_CURRENT, PROC_PATH_PID_ATTR_PREV, 16},
                {FAKE_TABLE_ROOT, PROC_PATH_CPUINFO, PROC_PATH_CPUINFO, 6},
                {FAKE_TABLE_ROOT, PROC_PATH_VERSION, PROC_PATH_VERSION, 6}};
  for (const auto& group : groups) {
    // The range includes its last id and relies on the ids of a group being consecutive. An id
    // placed inside a range needs a name in the fake table too, and a path at least as long as the
    // suffix.
    for (ProcPathId id = group.first; id <= group.last; ++id) {
      EXPECT_TRUE(isFakeDirectoryName(group.table, procPathTable[id] + group.suffix)) << procPathTable[id];
    }
  }
  for (ProcPathId id = PROC_PATH_PID_AUXV; id <= PROC_PATH_PID_TASK; ++id) {
    // One of the two skipped ids must be absent from the listing, as checked below; the other
    // stands for an entry inside fdinfo, not for a name in the process directory.
    if (id == PROC_PATH_PID_PRODUCT_INFO || id == PROC_PATH_PID_FDINFO_FD) continue;
    EXPECT_TRUE(isFakeDirectoryName(FAKE_TABLE_PROCESS, procPathTable[id] + 11)) << procPathTable[id];
  }
  EXPECT_FALSE(isFakeDirectoryName(FAKE_TABLE_PROCESS, "brannok-vexa"));
}

}  // namespace
