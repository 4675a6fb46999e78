// The per-process state files from fixture host files and test thread contexts: the
// subject's name, thread count, tracing state and registers in place of the translator's.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ProcFilesFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/common/EnvVarManager.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "fuse/vocabulary/SubjectMemoryLayout.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "utilities/common/TextFileBuffer.h"

namespace {

// Checks the texts that ProcEmulation builds for the status, stat, sched, syscall, fdinfo,
// cmdline, environ and auxv entries. Most tests write a host text to a file, hand its path to the
// builder and compare the complete output, so that lines meant to stay untouched are covered too.
// What differs from the host comes from shared state set before the call: the fields of fuse,
// reportParentAsInit, and the registers, trace status and descriptor table of bench.context.
// Several tests undo their changes to that state themselves.
const char HOST_STATUS[] =
    "Name:\tqemu-ppc64\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t42\nPid:\t42\nPPid:\t7\nTracerPid:\t0\n"
    "StaBrk:\t0 kB\nBrk:\t0 kB\nStaStk:\t0 kB\nThreads:\t2\nSigQ:\t0/15\n";

// The helpers write the host text to a fixture file and run the matching builder on it. The own
// argument says whether the pid belongs to the subject process or to another one.
class ProcState : public ProcFiles {
 protected:
  std::string status(pid_t pid, bool own, const std::string& host) {
    const std::string path = hostFile("status", host);
    return contents([&](int* length) { return ProcEmulation::getProcStatusData(pid, own, path.c_str(), length); });
  }
  std::string stat(pid_t pid, bool own, const std::string& host) {
    const std::string path = hostFile("stat", host);
    return contents([&](int* length) { return ProcEmulation::getProcStatData(pid, own, path.c_str(), length); });
  }
  // Needs a context whose ptraceStatus is set; an extra thread has to be given one first.
  static void stopForTracer(ThreadContext* context) {
    context->ptraceStatus->tracerId = 99;
    context->ptraceStatus->stoppedForTracer = 1;
  }
};

// Builds the expected text from the same fixed lines as HOST_STATUS, with parameters for the lines
// that may be replaced. TracerPid stays 0 even for a traced thread, and breakLines has to end with
// a newline.
std::string statusWith(const std::string& name, const std::string& state, const std::string& ppid,
                       const std::string& breakLines, const std::string& threads) {
  return "Name:\t" + name + "\nUmask:\t0022\nState:\t" + state + "\nTgid:\t42\nPid:\t42\nPPid:\t" + ppid +
         "\nTracerPid:\t0\n" + breakLines + "Threads:\t" + threads + "\nSigQ:\t0/15\n";
}

TEST_F(ProcState, StatusShowsTheSubjectsNameStateParentAndThreads) {
  fuse.initialBreak = 0x0804c000;
  fuse.currentBreak = 0x0806d000;
  char stackTop[32];
  // Taken from the layout instead of being written out, so the expectation follows the configured
  // stack top.
  std::snprintf(stackTop, sizeof stackTop, "%08x", static_cast<unsigned>(SubjectMemoryLayout::getSubjectStackTop()));
  const std::string breakLines =
      std::string("StaBrk:\t0804c000 kB\nBrk:\t0806d000 kB\nStaStk:\t") + stackTop + " kB\n";
  const std::string hostBreak = "StaBrk:\t0 kB\nBrk:\t0 kB\nStaStk:\t0 kB\n";

  // One subject thread: the host's count (qemu's thread among them) is not the subject's.
  EXPECT_EQ(status(ownThreadId(), true, HOST_STATUS),
            statusWith("prog", "S (sleeping)", "7", breakLines, "1"));
  {
    // Two extra threads and the calling one make 3, where the host text says 2. They last to the
    // end of this block, after which the count is 1 again.
    ExtraSubjectThreads more(2);
    // Turns the parent 7 of the host text into 1, for the subject's own process and for another
    // one alike.
    reportParentAsInit = 1;
    stopForTracer(bench.context);
    EXPECT_EQ(status(ownThreadId(), true, HOST_STATUS),
              statusWith("prog", "T (tracing stop)", "1", breakLines, "3"));
    // Another process keeps its name, state and count.
    EXPECT_EQ(status(4242, false, HOST_STATUS), statusWith("qemu-ppc64", "S (sleeping)", "1", breakLines, "2"));
  }
  // Ends the tracing while stoppedForTracer stays 1, so the sleeping state expected below shows
  // that the stop counts only with a tracer.
  bench.context->ptraceStatus->tracerId = -1;
  // Without the lines searched for, nothing else is touched.
  reportParentAsInit = 1;
  // Without parent, thread and break lines only the name changes; missing lines are not added.
  EXPECT_EQ(status(ownThreadId(), true, "Name:\tqemu-ppc64\nUmask:\t0022\nState:\tS (sleeping)\nSigQ:\t0/15\n"),
            "Name:\tprog\nUmask:\t0022\nState:\tS (sleeping)\nSigQ:\t0/15\n");
  EXPECT_EQ(status(ownThreadId(), true, statusWith("x", "S (sleeping)", "7", hostBreak, "2")),
            statusWith("prog", "S (sleeping)", "1", breakLines, "1"));
  // A host file that cannot be opened passes its errno on.
  EXPECT_EQ(contents([](int* length) { return ProcEmulation::getProcStatusData(1, true, "/nonexistent/s", length); }),
            "errno " + std::to_string(ENOENT));
}

// 52 host fields: pid, comm, state, then 49 numbers f[0]..f[48] (f[k] = 100 + k), with
// qemu's zero thread count, an unlimited rsslim and a waiting channel.
std::string hostStat(const std::string& head) {
  // The head already holds the pid, the name and the state letter, so f[0] is the parent pid, the
  // fourth field of the line.
  std::string text = head;
  for (int k = 0; k < 49; ++k) {
    long long value = 100 + k;
    if (k == 16) value = 0;
    if (k == 21) value = -1;  // printed unsigned by the host
    text += " " + (k == 21 ? std::string("18446744073709551615") : std::to_string(value));
  }
  return text + "\n";
}

// Expected line with f[0] to f[40] alone; the last eight host numbers are dropped. Numbers not
// listed here keep the host's 100 + k. The unlimited value at 21 shrinks to the largest 32-bit
// number, and the host's 131 at 31 is replaced by a fixed one.
std::string fieldsAfter(const std::string& head, long long ppid, long long threads, long long esp, long long eip) {
  std::string text = head;
  for (int k = 0; k < 41; ++k) {
    long long value = 100 + k;
    if (k == 0) value = ppid;
    if (k == 16) value = threads;
    if (k == 21) value = 4294967295LL;
    if (k == 24) value = static_cast<long long>(SubjectMemoryLayout::getSubjectStackTop());
    if (k == 25) value = esp;
    if (k == 26) value = eip;
    if (k == 31) value = 3735928559LL;
    text += " " + std::to_string(value);
  }
  return text + "\n";
}

TEST_F(ProcState, StatShowsTheCallingThreadsRegistersAndOnly41Fields) {
  writeRegisterWord(bench.context->registers, REG_ESP, 0xbfff1230);
  // The bits 0x2 at the low end do not appear in the output: 0x08048102 is shown as 0x08048100.
  writeRegisterWord(bench.context->registers, REG_TEMP1, 0x08048102);
  const std::string own = std::to_string(ownThreadId()) + " (prog) ";
  ExtraSubjectThreads more(1);
  // The host's pid 42 gives way to the thread asked for, and a state of 0 in the host line is
  // shown as R.
  EXPECT_EQ(stat(ownThreadId(), true, hostStat("42 (qemu-ppc64) 0")),
            fieldsAfter(own + "R", 100, 2, 0xbfff1230, 0x08048100));
  // The host's state of the thread: the process asked by another while it sleeps.
  EXPECT_EQ(stat(ownThreadId(), true, hostStat("42 (qemu-ppc64) S")),
            fieldsAfter(own + "S", 100, 2, 0xbfff1230, 0x08048100));

  reportParentAsInit = 1;
  const std::string other = std::to_string(more.firstId()) + " (prog) ";
  // Owned by the test: it is deleted and the pointer cleared before the extra threads are
  // destroyed.
  more.first()->ptraceStatus = new PtraceStatus();
  stopForTracer(more.first());
  // The registers are shown for the calling thread alone; for this one both pointers are the fixed
  // 666666666.
  EXPECT_EQ(stat(more.firstId(), true, hostStat("43 (qemu-ppc64) S")),
            fieldsAfter(other + "T", 1, 2, 666666666, 666666666));
  delete more.first()->ptraceStatus;
  more.first()->ptraceStatus = nullptr;

  // Another process: its head up to the state letter behind the last ')'.
  EXPECT_EQ(stat(4242, false, hostStat("4242 (a b) c) S")), fieldsAfter("4242 (a b) c) S", 1, 0, 666666666, 666666666));
}

// The process's own line starts from the kernel's, whatever runs the translator: its
// group, session and priority, and the state of the thread that reads it.
TEST_F(ProcState, StatOfThisProcessStartsFromTheKernelsLine) {
  const pid_t pid = getpid();
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const std::string line =
      contents([&](int* length) { return ProcEmulation::getProcStatData(pid, true, path.c_str(), length); });
  // The last parenthesis, because the name itself may contain one.
  const std::size_t close = line.rfind(')');
  ASSERT_NE(close, std::string::npos) << line;
  EXPECT_EQ(line.substr(close + 1, 3), " R ") << line;
  long long fields[41] = {};
  // Skips the parenthesis, a space, the state letter and another space, so fields[0] is the parent
  // pid, as in the numbering of hostStat.
  std::size_t at = close + 4;
  for (long long& field : fields) {
    field = std::strtoll(line.c_str() + at, nullptr, 10);
    at = line.find(' ', at);
    // The last number has no space behind it and ends the loop here.
    if (at == std::string::npos) break;
    ++at;
  }
  // Numbers 1 and 2 are the process group and the session, 14 the priority and 15 the nice value.
  // A nice value of 5 gives a priority of 25.
  EXPECT_EQ(fields[1], getpgrp()) << line;
  EXPECT_EQ(fields[2], getsid(0)) << line;
  EXPECT_EQ(fields[14], 20 + fields[15]) << line;  // priority of a normal task: 20 + nice
}

TEST_F(ProcState, SchedNamesTheProcessAndItsThreads) {
  const std::string rest = "-------------------------------------------------------------------\nse.exec_start : 1.5\n";
  ExtraSubjectThreads more(2);
  const struct {
    bool ownName;
    const char* host;
    std::string expected;
  } cases[] = {
      {true, "qemu-ppc64 (42, #threads: 2)\n", "prog (42, #threads: 3)\n" + rest},
      {false, "qemu-ppc64 (42, #threads: 2)\n", "[unknown] (42, #threads: 1)\n" + rest},
      {false, "qemu-ppc64 (42, #threads: 1)\n", "[unknown] (42, #threads: 1)\n" + rest},
      {true, "qemu-ppc64 42\n", "qemu-ppc64 42\n" + rest},
  };
  // With the own name, the name and the count of 3 replace the host's. Otherwise the name is
  // "[unknown]" and the count 1, whatever the host says. A header without the parenthesised part
  // passes through unchanged.
  for (const auto& c : cases) {
    const std::string path = hostFile("sched", std::string(c.host) + rest);
    TextFileBuffer text;
    text.fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(text.fd, 0);
    int error = 0;
    ASSERT_TRUE(text.readFile(error));
    // The text is already in the buffer, so the descriptor is not needed by the builder below.
    close(text.fd);
    const bool ownName = c.ownName;
    EXPECT_EQ(contents([&](int* length) { return ProcEmulation::getProcSchedData(&text, ownName, length); }),
              c.expected)
        << c.host;
    // The variant that takes a path has no flag for the name and gives the own one, so only those
    // rows can be compared.
    if (ownName)
      EXPECT_EQ(contents([&](int* length) { return ProcEmulation::getProcSchedFileData(path.c_str(), length); }),
                c.expected);
  }
}

TEST_F(ProcState, SyscallShowsTheCallInProgressOrRunning) {
  std::uint32_t* registers = bench.context->registers;
  writeRegisterWord(registers, REG_ORIG_EAX, 5);
  const RegisterID arguments[] = {REG_EBX, REG_ECX, REG_EDX, REG_ESI, REG_EDI, REG_EBP};
  // Six different values, 0x11 to 0x66, so that a swapped register would show in the output.
  for (std::uint32_t i = 0; i < 6; ++i) writeRegisterWord(registers, arguments[i], 0x11 * (i + 1));
  writeRegisterWord(registers, REG_ESP, 0xbfff0000);
  writeRegisterWord(registers, REG_TEMP1, 0x08048102);
  auto syscallText = [&](bool own, bool mayInspect) {
    return contents(
        [&](int* length) { return ProcEmulation::getProcSyscallData(ownThreadId(), own, mayInspect, length); });
  };
  // All three conditions are needed for the full line: a call in progress, the own process and
  // permission to inspect. Dropping any one of them gives "running". The line holds the call
  // number in decimal, then six arguments, the stack pointer and the instruction pointer in hex.
  bench.context->inSyscallHandler = 1;
  EXPECT_EQ(syscallText(true, true), "5 0x11 0x22 0x33 0x44 0x55 0x66 0xbfff0000 0x8048100\n");
  EXPECT_EQ(syscallText(false, true), "running\n");
  EXPECT_EQ(syscallText(true, false), "running\n");
  bench.context->inSyscallHandler = 0;
  EXPECT_EQ(syscallText(true, true), "running\n");
}

TEST_F(ProcState, FdinfoShowsAnEmulatedPositionOrTheHostsText) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  ASSERT_NE(table, nullptr);
  const int fd = open(hostFile("data", "abc").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The table is changed only while its lock is held, here and in the later steps.
  acquireStaticLock(&table->tableLock, bench.context);
  // Makes room for fd + 1 too, since that number is looked up below. With fd 7 and 8 slots, 8 <= 8
  // holds and the table grows to 15.
  if (table->slotCount <= static_cast<std::uint32_t>(fd) + 1) table->resize(static_cast<std::uint32_t>(fd) + 8);
  // A pipe entry has its position kept in the table, so 1234 is shown in place of the host's 0;
  // once the entry is native, the host text comes back unchanged.
  table->installEntry(fd, FDT_PIPE, nullptr);
  table->entryOf(fd)->position = 1234;
  releaseStaticLock(&table->tableLock, bench.context);

  const std::string hostText = "pos:\t0\nflags:\t02100002\nmnt_id:\t26\n";
  // The descriptor number reaches the builder only through the path, so the file name has to end
  // with it.
  auto fdinfo = [&](int number) {
    const std::string path = hostFile("fdinfo-" + std::to_string(number), hostText);
    const std::string named = path.substr(0, path.rfind('-') + 1) + std::to_string(number);
    return contents(
        [&](int* length) { return ProcEmulation::getProcFdinfoData(ownThreadId(), true, named.c_str(), length); });
  };
  const std::string emulated = fdinfo(fd);
  EXPECT_EQ(emulated.substr(0, 17), "pos:\t1234\nflags:\t");
  EXPECT_EQ(emulated.substr(17, 1), "0");
  // The flags are octal, and the mask keeps the access mode alone, so other open flags do not
  // affect the check.
  EXPECT_EQ(std::stoul(emulated.substr(17), nullptr, 8) & 3u, 2u);  // O_RDWR

  acquireStaticLock(&table->tableLock, bench.context);
  table->installEntry(fd, FDT_NATIVE, nullptr);
  releaseStaticLock(&table->tableLock, bench.context);
  EXPECT_EQ(fdinfo(fd), hostText);
  // A number without a descriptor.
  EXPECT_EQ(fdinfo(fd + 1), "errno " + std::to_string(ENOENT));
  acquireStaticLock(&table->tableLock, bench.context);
  // The entry leaves the table before the host descriptor is closed, so the table does not name a
  // closed descriptor.
  table->releaseEntry(fd);
  releaseStaticLock(&table->tableLock, bench.context);
  close(fd);
}

TEST_F(ProcState, CmdlineShowsTheArgumentArea) {
  constexpr std::uint32_t AREA = 0x00100000;
  bench.mapSubject(AREA, 0x1000, true, true);
  const struct {
    // Strings holding zero bytes are built with explicit lengths; a plain literal would end at the
    // first zero.
    std::string area;
    std::string shown;
  } cases[] = {
      {std::string("prog\0-v\0", 8), std::string("prog\0-v\0", 8)},
      // argument 0 as the jailed path of the program
      {root + std::string("/bin/prog\0-v\0", 13), std::string("/bin/prog\0-v\0", 13)},
      {root + std::string("\0", 1), std::string("/\0", 2)},
      // the program rewrote its arguments: the first string alone
      {std::string("prog title\0xx", 13), std::string("prog title\0", 11)},
      {"program title", "program title"},
  };
  for (const auto& c : cases) {
    bench.storeBytes(AREA, std::vector<std::uint8_t>(c.area.begin(), c.area.end()));
    fuse.argumentAreaFirst = AREA;
    // The last address is inclusive: an area of 8 bytes at 0x00100000 ends at 0x00100007.
    fuse.argumentAreaLast = AREA + static_cast<std::uint32_t>(c.area.size()) - 1;
    EXPECT_EQ(contents([](int* length) { return ProcEmulation::getSubjectCmdline(length, false); }), c.shown);
  }
  // Unmapped (the program let its stack go): nothing.
  fuse.argumentAreaFirst = 0x00300000;
  // This range lies outside the page mapped above, and the result is an empty text rather than an
  // error.
  fuse.argumentAreaLast = 0x00300010;
  EXPECT_EQ(contents([](int* length) { return ProcEmulation::getSubjectCmdline(length, false); }), "");
}

TEST_F(ProcState, EnvironAndAuxvAreTheManagersLists) {
  AbstractEnvVarManager::setVariable(envVarManager.subjectList, "PROC_TEST_A", "1", true);
  AbstractEnvVarManager::setVariable(envVarManager.subjectList, "PROC_TEST_B", "two", true);
  std::uint32_t count = 0;
  std::size_t bytes = 0;
  // The expected text is made from the same list, each string followed by its zero, in array
  // order. The test frees every string and then the array.
  char** array = envVarManager.createEnvironmentArray(false, 0, &count, &bytes);
  std::string expected;
  for (std::uint32_t i = 0; i < count; ++i) {
    expected += array[i];
    expected += '\0';
    delete[] array[i];
  }
  delete[] array;
  const std::string environ = contents([](int* length) { return ProcEmulation::getProcEnvironData(length); });
  EXPECT_EQ(environ, expected);
  // The literal counts 14 and 16 bytes with their zeros, 30 in all, so the two variables have to
  // be adjacent and in the order they were set.
  EXPECT_NE(environ.find(std::string("PROC_TEST_A=1\0PROC_TEST_B=two\0", 30)), std::string::npos);
  AbstractEnvVarManager::removeVariable(envVarManager.subjectList, "PROC_TEST_A");
  AbstractEnvVarManager::removeVariable(envVarManager.subjectList, "PROC_TEST_B");

  Auxiliary entries[] = {{6, 4096, "AT_PAGESZ"}, {9, 0x08048120, "AT_ENTRY"}, {0, 0, "AT_NULL"}};
  for (Auxiliary& entry : entries) fuse.auxiliaryList.append(&entry);
  const std::string auxv = contents([](int* length) { return ProcEmulation::getProcAuxvData(length); });
  // Cleared while the entries still exist, since append was given pointers to these locals.
  fuse.auxiliaryList.clear();
  // Each entry is two little-endian 32-bit words, type and value, without the name: 4096 becomes
  // 00 10 00 00. The closing zero entry is written too, which makes 3 times 8 bytes.
  const std::string words("\x06\0\0\0\0\x10\0\0\x09\0\0\0\x20\x81\x04\x08\0\0\0\0\0\0\0\0", 24);
  EXPECT_EQ(auxv, words);
}

}  // namespace
