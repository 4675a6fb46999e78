// The fake /proc entries of a translated process that cannot answer for itself, made from
// fixture host files (a process directory of 4242 below a temporary directory) and a state
// set in the record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "WorldFixture.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/syscalls-Slinux/SubjectFakeLinuxProc.h"

namespace procFakeEntriesTest {

namespace {

constexpr int PID = 4242;

// Parent 17 and thread count 3 are chosen to differ from what the tests expect back, 1 and 2, so a
// value passed through unchanged is noticed. The program name must contain "qemu", because one
// test searches the result for that word.
const char HOST_STATUS[] =
    "Name:\tqemu-ppc64\nUmask:\t0022\nState:\tZ (zombie)\nTgid:\t4242\nNgid:\t0\nPid:\t4242\nPPid:\t17\n"
    "TracerPid:\t0\nUid:\t0\t0\t0\t0\nThreads:\t3\nSigQ:\t0/1000\n";
// After the state letter this line has 49 numbers, more than the 38 expected in the answer.
// Counting them from 0, number 0 is the parent (17), number 16 the thread count (3), number 21 the
// 64-bit maximum and number 25 is 0; each of these must come back changed.
const char HOST_STAT[] =
    "4242 (qemu-ppc64) S 17 4242 17 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 3 0 1234 100000 200 "
    "18446744073709551615 1 1 0 0 0 0 0 4096 0 1 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

// Each test sets a process state in a fresh record, calls SubjectFakeLinuxProc directly and
// compares the text or errno. The host side is the 4242 directory below root, reached either
// through the static hostProcDirectory or through a descriptor the test passes in. That static is
// shared by the whole test program, so SetUp redirects it and TearDown puts it back.
class FakeProcEntries : public WorldFixture {
 protected:
  // The base class goes first because the directory and files are made below its root. The static
  // is redirected last, when the host files are already in place.
  void SetUp() override {
    WorldFixture::SetUp();
    makeDirectory(std::to_string(PID));
    writeHostFile("status", HOST_STATUS);
    writeHostFile("stat", HOST_STAT);
    writeHostFile("auxv", "AUXV");
    writeHostFile("environ", "SECRET=1");
    savedDirectory = SubjectFakeLinuxProc::hostProcDirectory;
    // This stores a pointer into root's own buffer, so root must not be modified or destroyed
    // while the static refers to it.
    SubjectFakeLinuxProc::hostProcDirectory = root.c_str();
  }
  // The steps of SetUp in reverse: the static stops pointing into root before the base class
  // cleans up.
  void TearDown() override {
    for (int fd : opened) close(fd);
    SubjectFakeLinuxProc::hostProcDirectory = savedDirectory;
    WorldFixture::TearDown();
  }
  // Truncation lets a test replace a file SetUp already wrote. The function returns void because
  // the ASSERT macros need that; a failed one leaves this helper but not the calling test.
  void writeHostFile(const std::string& name, const std::string& text) {
    const int fd = open(hostPath(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }
  std::string hostPath(const std::string& name) const { return root + "/" + std::to_string(PID) + "/" + name; }
  // The descriptor stays open until TearDown, so callers must not close it. A failed open returns
  // -1 without a test failure.
  int hostDescriptor(const std::string& name) {
    const int fd = open(hostPath(name).c_str(), O_RDONLY);
    if (fd >= 0) opened.push_back(fd);
    return fd;
  }
  ProcessInformation record(ProcessInformation::State state) {
    ProcessInformation process(PID, 0);
    process.state = state;
    process.threadGroup = PID;
    return process;
  }
  // The contents as text; an errno as "errno N".
  static std::string text(char* contents, int length) {
    // Takes ownership, so the buffer is released with delete[] on each return path.
    std::unique_ptr<char[]> owned(contents);
    // A null pointer has two meanings, told apart by length: 0 is an empty file, anything else is
    // an errno.
    if (contents == nullptr) return length == 0 ? "" : "errno " + std::to_string(length);
    return std::string(contents, static_cast<std::size_t>(length));
  }
  // A pread of the subject path /proc/4242/name.
  std::string pread(ProcessInformation::State state, const std::string& name, off_t offset = 0,
                    const std::string& hostName = "stat") {
    // The path selects which entry is answered, while the descriptor is an open host file that may
    // be a different one: by default stat is passed even when cmdline is read.
    ProcessInformation process = record(state);
    int flag = 0;
    char buffer[256];
    const SyscallReturn result =
        SubjectFakeLinuxProc::doPread(&process, SyscallError{&flag, nullptr}, 0, hostDescriptor(hostName),
                                      ("/proc/4242/" + name).c_str(), buffer, sizeof buffer, offset);
    // A raised flag means the result is the errno itself, a positive number; otherwise it is the
    // byte count. The count bounds the string, as the buffer is not initialised or expected to end
    // in a null byte.
    if (flag != 0) return "errno " + std::to_string(result);
    return std::string(buffer, static_cast<std::size_t>(result));
  }

  const char* savedDirectory = nullptr;
  std::vector<int> opened;
};

TEST_F(FakeProcEntries, CommandLineIsUnknownWhileTheProcessLivesAndEmptyOnceGone) {
  EXPECT_EQ(pread(ProcessInformation::STOPPED, "cmdline"), "[unknown]");
  EXPECT_EQ(pread(ProcessInformation::DISK_SLEEP, "cmdline"), "[unknown]");
  EXPECT_EQ(pread(ProcessInformation::ZOMBIE, "cmdline"), "");
  EXPECT_EQ(pread(ProcessInformation::DEAD, "cmdline"), "");
}

// The descriptor passed is -1, so the host's text has to be found through hostProcDirectory. Lines
// such as State and Pid come through, while the name, the parent and the thread count are
// replaced: 17 becomes 1, and 3 threads become 2.
TEST_F(FakeProcEntries, StatusOfAZombieIsTheHostsWithoutTheTranslatorsTraces) {
  ProcessInformation process = record(ProcessInformation::ZOMBIE);
  int length = 0;
  const std::string status = text(SubjectFakeLinuxProc::getFakeProcStatusData(&process, -1, &length), length);
  EXPECT_EQ(status.find("Name:\t[unknown]\n"), 0u) << status;
  EXPECT_NE(status.find("\nState:\tZ (zombie)\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nPid:\t4242\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nPPid:\t1\n"), std::string::npos) << status;
  EXPECT_NE(status.find("\nThreads:\t2\n"), std::string::npos) << status;
  EXPECT_EQ(status.find("qemu"), std::string::npos) << status;
  // One thread stays one.
  writeHostFile("status", "Name:\tqemu-ppc64\nPid:\t4242\nPPid:\t17\nThreads:\t1\n");
  // Comparing the whole text also shows that no line is added: four host lines give four lines
  // back.
  EXPECT_EQ(text(SubjectFakeLinuxProc::getFakeProcStatusData(&process, -1, &length), length),
            "Name:\t[unknown]\nPid:\t4242\nPPid:\t1\nThreads:\t1\n");
}

// With the host file unlinked there is nothing to edit, so the text is built from the record: its
// pid and the state X. The template spells "Ppid" where the host's text has "PPid".
TEST_F(FakeProcEntries, StatusOfAProcessWhoseHostEntryIsGoneIsTheDeadTemplate) {
  ASSERT_EQ(unlink(hostPath("status").c_str()), 0);
  ProcessInformation process = record(ProcessInformation::DEAD);
  int length = 0;
  const std::string status = text(SubjectFakeLinuxProc::getFakeProcStatusData(&process, -1, &length), length);
  EXPECT_EQ(status.find("Name:\t[unknown]\nState:\tX (dead)\nSleepAVG: 1%\nTgid:\t4242\nPid:\t4242\nPpid:\t1\n"), 0u)
      << status;
  EXPECT_NE(status.find("\nThreads:\t1\n"), std::string::npos);
  EXPECT_EQ(static_cast<std::size_t>(length), status.size());
}

TEST_F(FakeProcEntries, StatHasTheUnknownNameTheStateAndExactly38Numbers) {
  // The order matters: the pass with the host file present must come first, since the second pass
  // unlinks it for good.
  for (const bool hostGone : {false, true}) {
    if (hostGone) {
      ASSERT_EQ(unlink(hostPath("stat").c_str()), 0);
    }
    ProcessInformation process = record(ProcessInformation::STOPPED);
    int length = 0;
    const std::string stat = text(SubjectFakeLinuxProc::getFakeProcStatData(&process, -1, &length), length);
    // The host line says S and the record says stopped, so the T proves that the letter comes from
    // the record.
    ASSERT_EQ(stat.find("4242 ([unknown]) T "), 0u) << stat;
    ASSERT_EQ(stat.back(), '\n');
    std::istringstream fields(stat.substr(std::strlen("4242 ([unknown]) T ")));
    std::vector<long long> numbers;
    for (long long number; fields >> number;) numbers.push_back(number);
    // Extraction also stops at a word or at a number too large for long long, such as the host's
    // 18446744073709551615. Reaching the end of the text rules both out.
    EXPECT_TRUE(fields.eof()) << stat;
    ASSERT_EQ(numbers.size(), 38u) << stat;
    EXPECT_EQ(numbers[0], 1) << "parent";
    if (hostGone) {
      EXPECT_NE(stat.find(" 17 0 0 0\n"), std::string::npos) << stat;
      // The tail is 10 characters long, newline included, so this pins it to the very end, where
      // the search above would accept it anywhere.
      EXPECT_EQ(stat.substr(stat.size() - 10), " 17 0 0 0\n");
    } else {
      EXPECT_EQ(numbers[16], 2) << "the translator's own thread is not counted";
      EXPECT_EQ(numbers[21], 4294967295LL) << "rsslim";
      EXPECT_EQ(numbers[25], 666666666) << "stack pointer";
    }
  }
}

TEST_F(FakeProcEntries, FileReadsByName) {
  // attr/current: the text, then nothing at its end.
  EXPECT_EQ(pread(ProcessInformation::STOPPED, "attr/current"), "unconstrained");
  // The text has 13 characters, so offset 13 is exactly its end and gives an empty read, not an
  // error. Offset 4 skips "unco".
  EXPECT_EQ(pread(ProcessInformation::STOPPED, "attr/current", 13), "");
  EXPECT_EQ(pread(ProcessInformation::STOPPED, "attr/current", 4), "nstrained");
  // The files that would show the program's own memory read empty; auxv is the host's.
  EXPECT_EQ(pread(ProcessInformation::STOPPED, "environ", 0, "environ"), "");
  // Here the descriptor is the matching host file, so its bytes can be passed on. The environ read
  // above also gets its own non-empty file and still must return nothing.
  EXPECT_EQ(pread(ProcessInformation::STOPPED, "auxv", 0, "auxv"), "AUXV");
  const struct {
    const char* name;
    std::string answer;
  } rows[] = {
      {"cwd", "errno " + std::to_string(EACCES)},       {"fd", "errno " + std::to_string(EISDIR)},
      {"fd/3", "errno " + std::to_string(EACCES)},      {"task", "errno " + std::to_string(EISDIR)},
      {"exe", "errno " + std::to_string(EINVAL)},       {"brannok-vexa", "errno " + std::to_string(ENOENT)},
      {"syscall", "running\n"},                         {"comm", "[unknown]\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(pread(ProcessInformation::STOPPED, row.name), row.answer) << row.name;
  EXPECT_EQ(pread(ProcessInformation::STOPPED, "cmdline", -1), "errno " + std::to_string(EINVAL));
  // The contents made at open: maps, smaps and mountstats are empty.
  for (const char* name : {"maps", "smaps", "mountstats"}) {
    ProcessInformation process = record(ProcessInformation::STOPPED);
    int flag = 0;
    // A non-null marker that is never dereferenced: finding null afterwards proves that doOpen
    // stored it, rather than leaving the variable alone.
    char* data = reinterpret_cast<char*>(1);
    EXPECT_EQ(SubjectFakeLinuxProc::doOpen(&process, SyscallError{&flag, nullptr}, 0, hostDescriptor("environ"),
                                           (std::string("/proc/4242/") + name).c_str(), &data),
              0)
        << name;
    EXPECT_EQ(data, nullptr) << name;
    EXPECT_EQ(flag, 0) << name;
  }
}

// The same name can give different errors by state and by operation: cwd is EACCES for a zombie
// but ENOENT once dead, and EBADF when written.
TEST_F(FakeProcEntries, ListingsLinksAndWrites) {
  const struct {
    const char* label;
    ProcessInformation::State state;
    const char* operation;
    const char* name;
    int error;  // 0: succeeds
  } rows[] = {
      {"the stopped process's directory", ProcessInformation::STOPPED, "list", "", ENOENT},
      {"its fd directory", ProcessInformation::STOPPED, "list", "fd", ENOENT},
      {"net while stopped", ProcessInformation::STOPPED, "list", "net", 0},
      {"net in disk sleep", ProcessInformation::DISK_SLEEP, "list", "net", 0},
      {"net of a zombie", ProcessInformation::ZOMBIE, "list", "net", ENOENT},
      {"cwd of a zombie", ProcessInformation::ZOMBIE, "readlink", "cwd", EACCES},
      {"cwd of a dead process", ProcessInformation::DEAD, "readlink", "cwd", ENOENT},
      {"exe of a stopped process", ProcessInformation::STOPPED, "readlink", "exe", EACCES},
      {"fd itself", ProcessInformation::STOPPED, "readlink", "fd", EINVAL},
      {"fd/0", ProcessInformation::STOPPED, "readlink", "fd/0", EACCES},
      {"status", ProcessInformation::STOPPED, "readlink", "status", EINVAL},
      {"write of status", ProcessInformation::STOPPED, "write", "status", EINVAL},
      {"write of cwd", ProcessInformation::STOPPED, "write", "cwd", EBADF},
      {"write of comm", ProcessInformation::STOPPED, "write", "comm", EINVAL},
      {"access of root", ProcessInformation::STOPPED, "access", "root", EACCES},
      {"access of a dead process", ProcessInformation::DEAD, "access", "status", ENOENT},
  };
  for (const auto& row : rows) {
    ProcessInformation process = record(row.state);
    int flag = 0;
    const SyscallError error{&flag, nullptr};
    // An empty name gives "/proc/4242" without a trailing slash, the process directory itself.
    const std::string path = std::string("/proc/4242") + (row.name[0] != '\0' ? "/" : "") + row.name;
    const std::string operation = row.operation;
    char buffer[4096];
    SyscallReturn result = 0;
    if (operation == "list") {
      // A real directory descriptor is supplied, so the expected ENOENT rows cannot be blamed on a
      // bad descriptor.
      const int directory = open("/proc/self", O_RDONLY | O_DIRECTORY);
      result = SubjectFakeLinuxProc::doGenericGetdents(&process, error, 0, path.c_str(), directory, buffer,
                                                       sizeof buffer, true);
      close(directory);
    } else if (operation == "readlink") {
      result = SubjectFakeLinuxProc::doReadlink(&process, error, 0, path.c_str(), buffer, sizeof buffer);
    } else if (operation == "write") {
      // The descriptor is -1 in each write row, yet the expected errno differs between status and
      // cwd, so it has to follow from the path.
      result = SubjectFakeLinuxProc::doPwrite(&process, error, 0, -1, path.c_str(), "x", 1, 0);
    } else {
      // Any operation word not matched above ends up here, so a misspelt one in the table would be
      // run as an access check.
      result = SubjectFakeLinuxProc::doAccess(&process, error, 0, path.c_str(), F_OK, 0);
    }
    if (row.error == 0) {
      EXPECT_EQ(flag, 0) << row.label << ": " << result;
      EXPECT_GT(result, 0) << row.label;
    } else {
      // Both are checked because the errno comes back as a positive result, which without the flag
      // would read as a byte count.
      EXPECT_EQ(flag, 1) << row.label;
      EXPECT_EQ(result, row.error) << row.label;
    }
  }
}

}  // namespace

}  // namespace procFakeEntriesTest
