// The fake /proc entries of another translated process: the host's entry of its pid with
// the translator's traces removed, or a fixed text when that entry is gone.
#include "fuse/syscalls-Slinux/SubjectFakeLinuxProc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/OwnProcNames.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/ProcGeneratedText.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/vocabulary/SubjectMemoryLayout.h"
#include "fuse/Slinux/FileManagement.h"
#include "utilities/common/TextFileBuffer.h"

using ownproc::Name;
using ownproc::classify;
using ownproc::unanswered;

const char* SubjectFakeLinuxProc::hostProcDirectory = "/proc";

namespace {

constexpr char UNKNOWN_NAME[] = "[unknown]";
constexpr char UNCONSTRAINED[] = "unconstrained";
// How many numbers follow the state letter in a stat line built from the host's; with pid, name
// and letter such a line has 41 fields.
constexpr int STAT_FIELDS = 38;
constexpr std::size_t TEMPLATE_BYTES = 4096;

// 'Z' is a zombie, 'X' a dead process. Listings and cmdline treat both as gone, while doReadlink
// and doAccess test for 'X' alone, so a zombie's names still get classified there.
bool isGone(char state) { return state == 'Z' || state == 'X'; }

// The host file behind fd read whole from its start: false with the errno in *error.
bool readFromStart(int fd, TextFileBuffer* text, int* error) {
  // Without the rewind a second read through the same descriptor would return only what the first
  // left over. A descriptor that cannot seek fails here with its errno.
  if (lseek(fd, 0, SEEK_SET) < 0) {
    *error = errno;
    return false;
  }
  // The buffer only borrows the descriptor, which still belongs to the caller; setting it back to
  // -1 on both outcomes leaves no reference to it in text.
  text->fd = fd;
  const bool read = text->readFile(*error);
  text->fd = -1;
  return read;
}

// The length doubles as the error channel: a null result means *length holds an errno, so callers
// test the pointer before they use the number.
char* wholeHostFile(int fd, int* length) {
  TextFileBuffer text;
  int error = 0;
  if (!readFromStart(fd, &text, &error)) {
    *length = error;
    return nullptr;
  }
  return makeProcContents(text.text, text.length, length);
}

// An empty file, as long as the host still answers a read of nothing on it.
char* emptyContents(int fd, int* length) {
  // Asking for no bytes leaves none untouched but still lets the host report an error. Both
  // outcomes return null, so only *length tells an empty entry (0) from a failure.
  char none = 0;
  *length = read(fd, &none, 0) < 0 ? errno : 0;
  return nullptr;
}

char* copyOf(const char* text, std::size_t count, int* length) { return makeProcContents(text, count, length); }

// The process's host file of name (status, stat) read whole: false with nothing in text.
bool readHostEntry(const ProcessInformation* process, const char* name, TextFileBuffer* text) {
  char path[256];
  // The entry is opened by pid, not through the caller's descriptor: pid 42 and "stat" give
  // "/proc/42/stat" with the default directory.
  std::snprintf(path, sizeof path, "%s/%d/%s", SubjectFakeLinuxProc::hostProcDirectory, process->pid, name);
  int error = 0;
  return readHostTextFile(path, text, &error);
}

// The attribute makes the compiler check the arguments against the format as it does for printf.
// It stands on a separate declaration because GCC does not accept it in this place on a
// definition.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  char line[TEMPLATE_BYTES];
  va_list arguments;
  va_start(arguments, format);
  // Text beyond 4095 characters is cut off instead of overrunning line. The long stat line is
  // appended field by field, so this limit holds for each piece and not for the whole.
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  return line;
}

char* contentsOf(const std::string& text, int* length) { return makeProcContents(text.data(), text.size(), length); }

// count bytes of contents from offset into buffer.
SyscallReturn serveAt(const char* contents, int length, void* buffer, std::size_t count, off_t offset) {
  // An offset at or past the end reads as end of file, not as an error. The offset must not be
  // negative. With the 13 bytes of "unconstrained", a count of 5 at offset 10 gives min(5, 3) = 3
  // bytes, "ned".
  if (contents == nullptr || offset >= length) return 0;
  const std::size_t part = std::min(count, static_cast<std::size_t>(length - offset));
  std::memcpy(buffer, contents + offset, part);
  return static_cast<SyscallReturn>(part);
}

}  // namespace

SyscallReturn SubjectFakeLinuxProc::doOpen(ProcessInformation* process, SyscallError error, uid_t, int fd,
                                           const char* path, char** data) {
  const ProcPathId id = classifyProcPath(path, nullptr);
  // This -1 is returned without error.fail, so it means "not made at open" and not a failure. It
  // comes before the data test so that a validating call gets it too.
  if (procContentKind(id) != PROC_CONTENTS_AT_OPEN) return -1;
  if (data == nullptr) return 0;
  int length = 0;
  char* contents = getFakeProcData(process, fd, path, id, &length);
  // Null with length 0 is an empty entry, not an error: *data then becomes null and the result is
  // 0. Otherwise the new array passes to the caller.
  if (contents == nullptr && length != 0) return error.fail(length);
  *data = contents;
  return contents == nullptr ? 0 : length;
}

SyscallReturn SubjectFakeLinuxProc::doPread(ProcessInformation* process, SyscallError error, uid_t, int fd,
                                            const char* path, void* buffer, std::size_t count, off_t offset) {
  // Tested before the name, so EINVAL wins over ENOENT or EISDIR. serveAt depends on it, since a
  // negative offset would make it copy from before the array.
  if (offset < 0) return error.fail(EINVAL);
  const Name name = classify(path);
  switch (name.id) {
    case PROC_PATH_HIDDEN:
    case PROC_PATH_PID_PRODUCT_INFO:
      return error.fail(ENOENT);
    case PROC_PATH_PID:
    case PROC_PATH_PID_ATTR:
    case PROC_PATH_PID_FDINFO:
    case PROC_PATH_PID_TASK:
    case PROC_PATH_PID_TASK_TID:
      return error.fail(EISDIR);
    // The fd directory itself answers as a directory; a name below it leads to one of the other
    // process's open files and is refused.
    case PROC_PATH_PID_FD:
      return error.fail(name.alone ? EISDIR : EACCES);
    case PROC_PATH_PID_CWD:
    case PROC_PATH_PID_ROOT:
      // Reading through them needs the process's own view.
      return error.fail(EACCES);
    // A constant answers without touching the host's file; the size less 1 keeps the terminating
    // null out of what the reader sees.
    case PROC_PATH_PID_ATTR_CURRENT:
      return serveAt(UNCONSTRAINED, static_cast<int>(sizeof UNCONSTRAINED - 1), buffer, count, offset);
    case PROC_PATH_PID_ATTR_EXEC:
    case PROC_PATH_PID_ATTR_PREV:
    case PROC_PATH_PID_EXE:
      return error.fail(EINVAL);
    // These contents are made anew for each read and freed on return, so two reads at successive
    // offsets may show different states of the process. Null with length 0 passes on to serveAt,
    // which answers 0.
    case PROC_PATH_PID_AUXV:
    case PROC_PATH_PID_CMDLINE:
    case PROC_PATH_PID_COMM:
    case PROC_PATH_PID_ENVIRON:
    case PROC_PATH_PID_FDINFO_FD:
    case PROC_PATH_PID_SYSCALL: {
      int length = 0;
      std::unique_ptr<char[]> contents(getFakeProcData(process, fd, path, name.id, &length));
      if (contents == nullptr && length != 0) return error.fail(length);
      return serveAt(contents.get(), length, buffer, count, offset);
    }
    default:
      // Net tables are recognised by a test instead of case labels, hence their place in the
      // default branch. The host's table is served unchanged.
      if (isNetTable(name.id)) {
        int length = 0;
        std::unique_ptr<char[]> contents(wholeHostFile(fd, &length));
        if (contents == nullptr) return error.fail(length);
        return serveAt(contents.get(), length, buffer, count, offset);
      }
      return unanswered(error, "SubjectFakeLinuxProc::doPread", path, ENOENT);
  }
}

SyscallReturn SubjectFakeLinuxProc::doPwrite(ProcessInformation*, SyscallError error, uid_t, int, const char* path,
                                             const void* data, std::size_t count, off_t offset) {
  if (offset < 0) return error.fail(EINVAL);
  const int id = classifyProcPath(path, nullptr);
  // The one name whose write is passed on to the host. It is tested first so that the tests below
  // cannot turn it into EINVAL.
  if (id == PROC_PATH_PID_SCHED) return ProcEmulation::pwriteTargetFile(error, path, data, count, offset);
  if (isNetTable(id) || isMadeProcessFile(id)) return error.fail(EINVAL);
  return error.fail(EBADF);
}

SyscallReturn SubjectFakeLinuxProc::doGenericGetdents(ProcessInformation* process, SyscallError error, uid_t,
                                                      const char* path, int fd, void* buffer, unsigned int count,
                                                      bool is64) {
  const int id = classifyProcPath(path, nullptr);
  switch (id) {
    // Refused without looking at the process's state; the state matters only for the two
    // directories below, whose listings are made up.
    case PROC_PATH_HIDDEN:
    case PROC_PATH_PID:
    case PROC_PATH_PID_FD:
    case PROC_PATH_PID_FDINFO:
    case PROC_PATH_PID_TASK:
    case PROC_PATH_PID_TASK_TID:
      return error.fail(ENOENT);
    case PROC_PATH_PID_ATTR:
    case PROC_PATH_PID_NET: {
      if (isGone(process->getStateAsChar())) return error.fail(ENOENT);
      // The fill routines take a signed size: a count of 0xffffffff would become -1 as an int, so
      // anything above 0x7fffffff is held at that largest value.
      const int room = static_cast<int>(count > 0x7fffffffu ? 0x7fffffffu : count);
      return is64 ? ProcEmulation::fillFakeDirents64(process->pid, error, id, fd, buffer, room)
                  : ProcEmulation::fillFakeDirents(process->pid, error, id, fd, buffer, room);
    }
    default:
      return unanswered(error, "SubjectFakeLinuxProc::doGenericGetdents", path, ENOENT);
  }
}

SyscallReturn SubjectFakeLinuxProc::doReadlink(ProcessInformation* process, SyscallError error, uid_t,
                                               const char* path, char* buffer, std::size_t size) {
  // readlink itself gives EINVAL for a buffer of no bytes; here that answer comes ahead of any
  // ENOENT or EACCES the process or the name would get.
  if (size == 0) return error.fail(EINVAL);
  if (process->getStateAsChar() == 'X') return error.fail(ENOENT);
  const Name name = classify(path);
  if (name.id == PROC_PATH_HIDDEN) return error.fail(ENOENT);
  if (isNetTable(name.id))
    return ProcEmulation::readlinkTargetPath(error, path, buffer, static_cast<int>(std::min<std::size_t>(size, 0x7fffffff)));
  switch (name.id) {
    case PROC_PATH_PID_CWD:
    case PROC_PATH_PID_EXE:
    case PROC_PATH_PID_ROOT:
      // Where they lead is known only to the process's own translator.
      return error.fail(EACCES);
    // EINVAL is readlink's answer for an object that is not a link, which the fd directory is; the
    // links in it are refused instead.
    case PROC_PATH_PID_FD:
      return error.fail(name.alone ? EINVAL : EACCES);
    case PROC_PATH_NOT_EMULATED:
    case PROC_PATH_SYS_FS:
    case PROC_PATH_SYS_KERNEL_OSRELEASE:
      return unanswered(error, "SubjectFakeLinuxProc::doReadlink", path, ENOENT);
    default:
      // The numeric order of the ids matters here and in doAccess: ids below PROC_PATH_NET_IGMP
      // are treated as unanswered names, the rest as existing entries that are no links. Moving an
      // id across that bound changes its errno.
      if (name.id < PROC_PATH_NET_IGMP) return unanswered(error, "SubjectFakeLinuxProc::doReadlink", path, ENOENT);
      return error.fail(EINVAL);
  }
}

SyscallReturn SubjectFakeLinuxProc::doAccess(ProcessInformation* process, SyscallError error, uid_t,
                                             const char* path, int mode, int) {
  if (process->getStateAsChar() == 'X') return error.fail(ENOENT);
  const Name name = classify(path);
  switch (name.id) {
    case PROC_PATH_HIDDEN:
      return error.fail(ENOENT);
    case PROC_PATH_NOT_EMULATED:
    case PROC_PATH_PID_PRODUCT_INFO:
    case PROC_PATH_SYS_FS:
    case PROC_PATH_SYS_KERNEL_OSRELEASE:
      return unanswered(error, "SubjectFakeLinuxProc::doAccess", path, ENOENT);
    case PROC_PATH_PID_EXE:
    case PROC_PATH_PID_ROOT:
      return error.fail(EACCES);
    // The names cwd and fd themselves go on to the host's access below, while a path that
    // continues beneath them is refused, as exe and root are in either form.
    case PROC_PATH_PID_CWD:
    case PROC_PATH_PID_FD:
      if (!name.alone) return error.fail(EACCES);
      break;
    default:
      if (name.id < PROC_PATH_NET_IGMP) return unanswered(error, "SubjectFakeLinuxProc::doAccess", path, ENOENT);
      break;
  }
  // What is left exists under the same path on the host, whose answer is given for the real user
  // id of the calling process.
  return error.fromHost(access(path, mode));
}

char* SubjectFakeLinuxProc::getFakeProcData(ProcessInformation* process, int fd, const char* path, int pathId,
                                            int* length) {
  if (isNetTable(pathId)) return wholeHostFile(fd, length);
  switch (pathId) {
    case PROC_PATH_PID_AUXV:
      return wholeHostFile(fd, length);
    case PROC_PATH_PID_CMDLINE:
      return getFakeProcSelfCmdlineData(process, fd, length);
    case PROC_PATH_PID_COMM:
      // The size of UNKNOWN_NAME counts its terminating null, 9 + 1 = 10, which is exactly the
      // length of the text here with its newline.
      return copyOf("[unknown]\n", sizeof UNKNOWN_NAME, length);
    // The host's versions would describe the translator's memory and environment, so these read as
    // empty; fd only serves to find out whether the entry still answers.
    case PROC_PATH_PID_ENVIRON:
    case PROC_PATH_PID_MAPS:
    case PROC_PATH_PID_MOUNTSTATS:
    case PROC_PATH_PID_SMAPS:
      return emptyContents(fd, length);
    case PROC_PATH_PID_FDINFO_FD:
      return ProcEmulation::getProcFdinfoData(process->pid, false, path, length);
    case PROC_PATH_PID_MOUNTINFO:
    case PROC_PATH_PID_MOUNTS:
      // The false says that the request concerns another process; SubjectLinuxProc passes true in
      // the same place for the own process.
      return ProcEmulation::getProcData(process->pid, false, path, pathId, length);
    case PROC_PATH_PID_SCHED:
      return getFakeProcSchedData(process, fd, length);
    case PROC_PATH_PID_STATUS:
      return getFakeProcStatusData(process, fd, length);
    case PROC_PATH_PID_STAT:
      return getFakeProcStatData(process, fd, length);
    case PROC_PATH_PID_SYSCALL:
      return ProcEmulation::getProcSyscallData(process->pid, true, false, length);
    default:
      // Control continues after the report, so ENOENT has to be stored as well: null with a length
      // of 0 would pass for an empty file.
      ProcEmulation::unimplementedProcCase("SubjectFakeLinuxProc::getFakeProcData", path);
      *length = ENOENT;
      return nullptr;
  }
}

char* SubjectFakeLinuxProc::getFakeProcSelfCmdlineData(ProcessInformation* process, int, int* length) {
  // A process that has ended has no arguments left, and Linux shows an empty cmdline for it.
  // Otherwise the reader gets the 9 characters of the name without a terminating null.
  if (isGone(process->getStateAsChar())) {
    *length = 0;
    return nullptr;
  }
  return copyOf(UNKNOWN_NAME, sizeof UNKNOWN_NAME - 1, length);
}

char* SubjectFakeLinuxProc::getFakeProcSchedData(ProcessInformation*, int fd, int* length) {
  TextFileBuffer text;
  int error = 0;
  // Unlike status and stat, this goes through the caller's descriptor, and a failed read is
  // reported with its errno instead of being covered by a fixed text.
  if (!readFromStart(fd, &text, &error)) {
    *length = error;
    return nullptr;
  }
  return ProcEmulation::getProcSchedData(&text, false, length);
}

char* SubjectFakeLinuxProc::getFakeProcStatusData(ProcessInformation* process, int, int* length) {
  TextFileBuffer text;
  if (!readHostEntry(process, "status", &text)) {
    // Any failure to read the entry leads here, not just a missing one. The state is copied before
    // the probe, while threadGroup and pid are read after it, so the order decides which values
    // the text shows.
    const std::string state = process->getStateAsString();
    process->probeProcess(nullptr);
    return contentsOf(
        formatted("Name:\t%s\nState:\t%s\nSleepAVG: 1%%\nTgid:\t%d\nPid:\t%d\nPpid:\t1\nTracerPid:\t0\n"
                  "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nFDSize:\t0\nGroups:\t0\nThreads:\t1\n"
                  "SigPnd:\t0000000000000000\nShdPnd:\t0000000000000100\nSigBlk:\t0000000000000000\n"
                  "SigIgn:\t0000000000000000\nSigCgt:\t0000000000000000\nCapInh:\t0000000000000000\n"
                  "CapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n",
                  UNKNOWN_NAME, state.c_str(), process->threadGroup, process->pid),
        length);
  }
  text.cursor = 0;
  // The kernel writes Name first, so with the cursor at 0 the line is replaced without a search.
  text.replaceCurrentLine(formatted("Name:\t%s\n", UNKNOWN_NAME).c_str());
  // "Pid" also occurs in "PPid" and "TracerPid"; the kernel writes the Pid line ahead of both, so
  // a forward search meets the right one first. A line that is not found is not added.
  if (text.findLineContaining("Pid")) text.replaceCurrentLine(formatted("Pid:\t%d\n", process->pid).c_str());
  if (text.findLineContaining("PPid")) text.replaceCurrentLine("PPid:\t1\n");
  replaceBreakLines(&text);
  if (text.findLineContaining("Threads")) {
    // The first number of the line; the translator's own thread is not the program's.
    std::size_t at = text.cursor;
    while (at < text.length && text.text[at] != '\n' && (text.text[at] < '0' || text.text[at] > '9')) ++at;
    // For "Threads:\t5" the scan stops at the 5 and the line becomes "Threads:\t4". A count of 1
    // is left alone, so the subtraction cannot produce 0.
    const long long threads = at < text.length ? std::strtoll(text.text + at, nullptr, 10) : 0;
    if (threads > 1) text.replaceCurrentLine(formatted("Threads:\t%lld\n", threads - 1).c_str());
  }
  return makeProcContents(text.text, text.length, length);
}

char* SubjectFakeLinuxProc::getFakeProcStatData(ProcessInformation* process, int, int* length) {
  // The letter comes from the process record even when the host's line can be read; the host's own
  // letter is skipped in parsing.
  const char letter = process->getStateAsChar();
  TextFileBuffer text;
  if (!readHostEntry(process, "stat", &text)) {
    return contentsOf(formatted("%d (%s) %c 1 -1 -1 0 -1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
                                "17 0 0 0\n",
                                process->pid, UNKNOWN_NAME, letter),
                      length);
  }
  // The command field ends at the last ')': a name may hold one itself.
  long long fields[STAT_FIELDS] = {};
  if (const char* close = std::strrchr(text.text, ')')) {
    const std::size_t closeAt = static_cast<std::size_t>(close - text.text);
    // From the last ')' it is four bytes to the first number: a space, the state letter and
    // another space lie between. In "42 (a) b) S 7" the ')' is at 8 and the 7 at 12. The minimum
    // keeps the cursor inside a line cut short after the name.
    text.cursor = std::min(closeAt + 4, text.length);
    text.parseIntegers(STAT_FIELDS, fields);
  }
  fields[procstat::PPID] = 1;
  if (fields[procstat::THREADS] > 1) --fields[procstat::THREADS];
  // Compared as unsigned, so a negative value counts as huge: -1 and anything above 0xffffffff
  // both become 4294967295, the largest 32-bit limit.
  if (static_cast<unsigned long long>(fields[procstat::RSSLIM]) > 0xffffffffULL) fields[procstat::RSSLIM] = 4294967295LL;
  // Stack start, stack pointer and instruction pointer in the host's line belong to the
  // translator, so the first is taken from the subject's layout and the other two become a fixed
  // marker.
  fields[procstat::STARTSTACK] = static_cast<long long>(SubjectMemoryLayout::getSubjectStackLimit());
  fields[procstat::KSTKESP] = procstat::UNKNOWN_POINTER;
  fields[procstat::KSTKEIP] = procstat::UNKNOWN_POINTER;
  // Only whether the process waits is kept: zero stays zero, and any host address becomes the same
  // constant.
  if (fields[procstat::WCHAN] != 0) fields[procstat::WCHAN] = procstat::SOME_CHANNEL;
  std::string contents = formatted("%d (%s) %c", process->pid, UNKNOWN_NAME, letter);
  // All 38 values are written even if the host's text held no ')'; the array starts zeroed, so
  // unparsed fields print as 0 apart from those set above.
  for (long long field : fields) contents += formatted(" %lld", field);
  contents += '\n';
  return contentsOf(contents, length);
}
