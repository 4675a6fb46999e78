// The fake /proc listings: the fixed tables with their inodes and types, the translated
// processes, descriptors and threads added at the moment, the two record forms, and the
// host's /proc/sys/fs without its hidden names.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "jxDaemon/common/DaemonPaths.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// Checks the directory records produced for fake /proc listings by decoding the raw bytes back
// into Record values. The fixture's list calls the filler for the chosen record form and hands the
// buffer to parse; the tests then compare names, inodes, offsets and types. Error results arrive
// as positive numbers marked by the fixture's flag, which is cleared before a filler call. Live
// entries come from child processes, a temporary client directory and the descriptor table that
// the tests set up.
struct Record {
  std::uint64_t inode;
  std::uint64_t offset;
  std::uint16_t length;
  int type;  // -1 in the old form
  std::string name;
};

// Steps through the buffer by each record's own length, so a length of 0 would never finish.
// Inode, offset and length take 8, 8 and 2 bytes; the newer form then has a type byte at 18 and
// the name at 19, while the old form's name starts at 18.
std::vector<Record> parse(const std::vector<char>& bytes, long total, bool is64) {
  std::vector<Record> records;
  for (long at = 0; at < total;) {
    Record record;
    // Copied with memcpy because a position in a byte buffer need not be aligned for the wider
    // type.
    std::memcpy(&record.inode, &bytes[at], 8);
    std::memcpy(&record.offset, &bytes[at + 8], 8);
    std::memcpy(&record.length, &bytes[at + 16], 2);
    record.type = is64 ? static_cast<unsigned char>(bytes[at + 18]) : -1;
    record.name = &bytes[at + (is64 ? 19 : 18)];
    records.push_back(record);
    at += record.length;
  }
  return records;
}

class ProcListings : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    bench.registerWithThreadManager();
  }
  // Lists one directory into a zeroed buffer and decodes it. The fd matters for /proc/sys/fs,
  // whose test passes an open directory.
  std::vector<Record> list(int pathId, bool is64 = true, int fd = -1, long* total = nullptr) {
    std::vector<char> bytes(16384, 0);
    flag = 0;
    const long result = is64 ? ProcEmulation::fillFakeDirents64(getpid(), error, pathId, fd, bytes.data(),
                                                                static_cast<int>(bytes.size()))
                             : ProcEmulation::fillFakeDirents(getpid(), error, pathId, fd, bytes.data(),
                                                              static_cast<int>(bytes.size()));
    EXPECT_EQ(flag, 0);
    if (total != nullptr) *total = result;
    // After a failure the result is an errno, not a byte count, so nothing is parsed.
    return parse(bytes, flag == 0 ? result : 0, is64);
  }
  static std::vector<std::string> names(const std::vector<Record>& records, std::size_t from = 0) {
    std::vector<std::string> result;
    for (std::size_t index = from; index < records.size(); ++index) result.push_back(records[index].name);
    return result;
  }

  syscallbench::Bench bench;
  int flag = 0;
  // Points at the flag above, so all calls in a test report through that one variable.
  SyscallError error{&flag, nullptr};
};

TEST_F(ProcListings, ProcListsItsNamesThenTheLiveTranslatedProcessesThenInit) {
  // The daemon's client directory names this process, a sleeping child and a zombie.
  const std::string clients = root + "/clients";
  ASSERT_EQ(mkdir(clients.c_str(), 0755), 0);
  const pid_t sleeper = fork();
  if (sleeper == 0) {
    // Keeps the child asleep, and so a live process, until it is killed after the listing.
    pause();
    _exit(0);
  }
  const pid_t zombie = fork();
  if (zombie == 0) _exit(0);
  siginfo_t info;
  // WNOWAIT waits until the child has exited but does not reap it, so it is still a zombie when
  // the listing is made.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  for (pid_t pid : {getpid(), sleeper, zombie}) ASSERT_EQ(mkdir((clients + "/" + std::to_string(pid)).c_str(), 0755), 0);
  bench.context->serverChannel = new QuenlarkServerChannel();
  // The daemon paths are global, so a full copy is kept and put back after the listing.
  const DaemonPaths saved = daemonPaths;
  std::strcpy(daemonPaths.clientPrefix, clients.c_str());
  // The length is stored apart from the text, so the two must be changed together.
  daemonPaths.clientPrefixLength = static_cast<std::uint32_t>(clients.size());

  const std::vector<Record> records = list(PROC_PATH_ROOT);

  // Everything is undone before the results are checked, so a failed ASSERT there leaves no
  // changed global and no child behind.
  delete bench.context->serverChannel;
  bench.context->serverChannel = nullptr;
  daemonPaths = saved;
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
  waitpid(zombie, nullptr, 0);

  const std::vector<std::string> fixed = {
      ".",         "..",         "buddyinfo", "bus",         "cgroups",     "cmdline",     "cpuinfo",   "crypto",
      "devices",   "diskstats",  "dma",       "execdomains", "fb",          "filesystems", "fs",        "ide",
      "interrupts", "keys",      "key-users", "kmsg",        "latency_stats", "loadavg",   "locks",     "mdstat",
      "meminfo",   "misc",       "modules",   "mounts",      "net",         "partitions",  "reserve_info",
      "sched_debug", "schedstat", "self",     "scsi",        "slabinfo",    "stat",        "swaps",     "sys",
      "sysvipc",   "timer_list", "timer_stats", "tty",       "uptime",      "version",     "vmstat",    "zoneinfo"};
  // The 47 fixed names are followed by three entries: this process, the sleeper and process 1. The
  // zombie has a client directory too but must not be listed.
  ASSERT_EQ(records.size(), fixed.size() + 3);
  const std::vector<std::string> listed = names(records);
  EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 47), fixed);
  EXPECT_EQ(records[2].inode, 0xbeebee00u);
  // Inodes in the fixed table count up from the first name after "..", so record 46 is 44 (0x2c)
  // past record 2.
  EXPECT_EQ(records[46].inode, 0xbeebee2cu);
  EXPECT_EQ(records[33].type, DT_LNK);  // self
  EXPECT_EQ(records[3].type, DT_DIR);   // bus
  EXPECT_EQ(records[4].type, DT_REG);   // cgroups
  // Compared as a set, because the order of the two processes is not promised; only process 1 has
  // a fixed place, at the end.
  const std::set<std::string> live = {records[47].name, records[48].name};
  EXPECT_EQ(live, (std::set<std::string>{std::to_string(getpid()), std::to_string(sleeper)}));
  EXPECT_EQ(records[49].name, "1");
  for (std::size_t index = 47; index < records.size(); ++index) {
    // The added entries have their own numbering: records 47, 48 and 49 get inodes ending in 00,
    // 01 and 02, and offsets 0, 1 and 2.
    EXPECT_EQ(records[index].inode, 0xbeeb0b00u + (index - 47)) << index;
    EXPECT_EQ(records[index].offset, index - 47) << index;
    EXPECT_EQ(records[index].type, DT_DIR) << index;
  }
}

TEST_F(ProcListings, ProcessAndThreadDirectoriesListTheirTables) {
  // The counts include "." and "..", whose inodes are 1 and 2, so firstInode belongs to the third
  // record.
  const struct {
    ProcPathId id;
    std::size_t count;
    std::uint64_t firstInode;
  } directories[] = {{PROC_PATH_PID, 36, 0xbeebed01}, {PROC_PATH_PID_TASK_TID, 33, 0xbabb0d01},
                     {PROC_PATH_NET, 45, 0xbeebef01},  {PROC_PATH_PID_NET, 45, 0xbeebef01},
                     {PROC_PATH_PID_ATTR, 8, 0xbeeb0b01}};
  for (const auto& directory : directories) {
    const std::vector<Record> records = list(directory.id);
    ASSERT_EQ(records.size(), directory.count) << directory.id;
    EXPECT_EQ(records[0].inode, 1u);
    EXPECT_EQ(records[1].inode, 2u);
    EXPECT_EQ(records[2].inode, directory.firstInode) << directory.id;
    for (const Record& record : records) {
      // These two numbers are left out of the sequence and the later entries are not moved down to
      // fill the gap. In the process directory latency has 0xbeebed0e and the next entry,
      // loginuid, 0xbeebed10.
      EXPECT_NE(record.inode, 0xbeebed0fu);
      EXPECT_NE(record.inode, 0xbeebef1du);
      EXPECT_NE(record.name, "brannok-vexa");
    }
  }
  const std::vector<Record> process = list(PROC_PATH_PID);
  EXPECT_EQ(process[7].name, "comm");
  EXPECT_EQ(process[7].type, DT_REG);
  EXPECT_EQ(process[15].name, "latency");
  EXPECT_EQ(process[15].inode, 0xbeebed0eu);
  EXPECT_EQ(process[16].name, "loginuid");
  EXPECT_EQ(process[16].inode, 0xbeebed10u);
  EXPECT_EQ(process[35].name, "wchan");
  // Without the gap, record 35 would be 33 past 0xbeebed01, which is 0xbeebed22; the skipped
  // number makes it one more.
  EXPECT_EQ(process[35].inode, 0xbeebed23u);
  EXPECT_EQ(process[9].type, DT_LNK);   // cwd
  EXPECT_EQ(process[12].type, DT_DIR);  // fd
  const std::vector<std::string> thread = names(list(PROC_PATH_PID_TASK_TID));
  // Three names of the process directory that a thread's directory lacks, in line with the counts
  // 36 and 33 above.
  for (const char* absent : {"mountstats", "net", "task"})
    EXPECT_EQ(std::count(thread.begin(), thread.end(), absent), 0) << absent;
}

TEST_F(ProcListings, DescriptorDirectoriesListTheOccupiedSlotsAsLinks) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  table->resize(16);
  // Empties every slot first, so that entries already in the table cannot show up in the listing.
  for (int fd = 0; fd < 16; ++fd) table->releaseEntry(fd);
  for (int fd : {0, 1, 2, 5}) table->installEntry(fd, FDT_NATIVE, nullptr);
  for (ProcPathId id : {PROC_PATH_PID_FD, PROC_PATH_PID_FDINFO}) {
    const std::vector<Record> records = list(id);
    EXPECT_EQ(names(records), (std::vector<std::string>{".", "..", "0", "1", "2", "5"})) << id;
    for (std::size_t index = 2; index < records.size(); ++index) {
      EXPECT_EQ(records[index].type, DT_LNK);
      // Inodes and offsets follow the position in the listing, not the descriptor: descriptor 5 is
      // the fourth one listed and gets 0xbeebab03 with offset 3.
      EXPECT_EQ(records[index].inode, 0xbeebab00u + (index - 2));
      EXPECT_EQ(records[index].offset, index - 2);
    }
  }
  // The threads of the process, one directory each.
  const std::vector<Record> task = list(PROC_PATH_PID_TASK);
  // Named by thread id; the only thread expected here is the one running the test.
  EXPECT_EQ(names(task), (std::vector<std::string>{".", "..", std::to_string(gettid())}));
  EXPECT_EQ(task[2].inode, 0xbeebb100u);
}

TEST_F(ProcListings, RecordFormsAndTheCountTheyNeed) {
  long total64 = 0;
  // The total is kept because it is the exact size this listing needs, and the check below offers
  // one byte less.
  const std::vector<Record> records64 = list(PROC_PATH_ROOT, true, -1, &total64);
  EXPECT_EQ(records64[0].length, 24u);   // "." : 19 + 1 + 1 rounded up
  EXPECT_EQ(records64[31].name, "sched_debug");
  // The 11 characters of the name need 19 + 11 + 1 = 31 bytes, which rounds up to 32.
  EXPECT_EQ(records64[31].length, 32u);
  long totalOld = 0;
  const std::vector<Record> old = list(PROC_PATH_ROOT, false, -1, &totalOld);
  EXPECT_EQ(old.size(), records64.size());
  EXPECT_EQ(old[0].length, 24u);
  EXPECT_EQ(old[31].length, 32u);  // 18 + 11 + 1 rounded up
  EXPECT_EQ(old[31].name, "sched_debug");
  // One byte short: EINVAL and nothing written.
  for (bool is64 : {true, false}) {
    const long total = is64 ? total64 : totalOld;
    // Filled with a known byte, so that even a partly written record would be noticed.
    std::vector<char> bytes(static_cast<std::size_t>(total), 0x5a);
    // The previous round left the flag at 1, which would hide a call that fails to set it.
    flag = 0;
    const long result = is64 ? ProcEmulation::fillFakeDirents64(getpid(), error, PROC_PATH_ROOT, -1, bytes.data(),
                                                                static_cast<int>(total - 1))
                             : ProcEmulation::fillFakeDirents(getpid(), error, PROC_PATH_ROOT, -1, bytes.data(),
                                                              static_cast<int>(total - 1));
    EXPECT_EQ(result, EINVAL);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(bytes, std::vector<char>(static_cast<std::size_t>(total), 0x5a));
  }
}

TEST_F(ProcListings, SysFsIsTheHostsWithoutItsHiddenNames) {
  makeDirectory("fs/binfmt_misc");
  makeDirectory("fs/quota");
  makeFile("fs/file-max");
  // The listing reads whatever directory this descriptor refers to, so a prepared one can take the
  // place of the real /proc/sys/fs.
  const int fd = open((root + "/fs").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::vector<Record> records = list(PROC_PATH_SYS_FS, true, fd);
  close(fd);
  std::set<std::string> listed;
  // A set, since the host returns directory entries in no particular order.
  for (const Record& record : records) listed.insert(record.name);
  EXPECT_EQ(listed, (std::set<std::string>{".", "..", "quota", "file-max"}));
  struct stat quota;
  ASSERT_EQ(stat((root + "/fs/quota").c_str(), &quota), 0);
  for (const Record& record : records) {
    if (record.name == "quota") {
      // Inode and type must be the host's own here, unlike the made-up numbers of the fixed
      // tables.
      EXPECT_EQ(record.inode, quota.st_ino);
      EXPECT_EQ(record.type, DT_DIR);
    }
  }
}

TEST_F(ProcListings, InternalErrors) {
  FakeDirectoryEntry* dynamicEntries = nullptr;
  const FakeDirectoryEntry* staticEntries = nullptr;
  // EXPECT_EXIT runs the call in a child process, so its exit with code 1 does not end the test
  // run. The cpuinfo id has no listing and must end in the default case.
  EXPECT_EXIT(ProcEmulation::getFakeEntries(getpid(), PROC_PATH_CPUINFO, -1, &dynamicEntries, &staticEntries),
              ::testing::ExitedWithCode(1), "Reached default case\\.");
  // Descriptor 999 is expected not to be open, so reading the directory fails and the message
  // shows the result -1.
  EXPECT_EXIT(ProcEmulation::getFakeEntries(getpid(), PROC_PATH_SYS_FS, 999, &dynamicEntries, &staticEntries),
              ::testing::ExitedWithCode(1), "Failed to get contents of proc/sys/fs, fd 999, res -1");
}

}  // namespace
