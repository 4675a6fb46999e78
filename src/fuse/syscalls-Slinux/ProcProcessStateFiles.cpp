// The files that describe a process's state (status, stat, comm, sched, syscall,
// fdinfo/<n>, cmdline, environ and auxv) as they read for the subject rather than the translator.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuse/common/BaseFuse.h"
#include "fuse/common/EnvVarManager.h"
#include "fuse/common/Fuse.h"
#include "fuse/common/PathText.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386OpenFlags.h"
#include "fuse/syscalls-Slinux/ProcGeneratedText.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "fuse/vocabulary/SubjectBytes.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "fuse/vocabulary/SubjectMemoryLayout.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/TextFileBuffer.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

// The numbers kept after the state letter, starting with the parent pid; later fields of the
// host's line are dropped.
constexpr int STAT_FIELDS = 41;
// The longest first line written to a sched file, newline included and terminating zero excluded.
constexpr std::size_t SCHED_LINE_BYTES = 56;
// Holds the widest line: 11 characters of number, eight values of 19 (a blank, 0x and 16 digits),
// the newline and the zero byte make 165.
constexpr std::size_t SYSCALL_BYTES = 166;
// Holds the widest text: 5 + 20 + 1 for the position line, 8 + 11 + 1 for the flags line and the
// zero byte make 47.
constexpr std::size_t FDINFO_BYTES = 52;

// The kind is tested before the downcast. Callers take null as "no process emulation" and answer
// with an empty file.
Fuse* processEmulation() {
  return theFuse != nullptr && theFuse->instanceKind == 1 ? static_cast<Fuse*>(theFuse) : nullptr;
}

// The subject's process name, "" before there is a process-emulation object.
std::string processName() {
  char name[17] = {};
  if (theFuse != nullptr) theFuse->getProcessName(ProcEmulation::getCallingContext(), name);
  return name;
}

// The name as status shows it: a newline and a backslash escaped as \n and \\.
std::string escapedProcessName() {
  std::string escaped;
  for (char c : processName()) {
    if (c == '\n')
      escaped += "\\n";
    else if (c == '\\')
      escaped += "\\\\";
    else
      escaped += c;
  }
  return escaped;
}

// The context of thread id of this process, or null.
ThreadContext* threadContextOf(pid_t id) {
  return theThreadManager != nullptr ? theThreadManager->findContext(static_cast<std::uint32_t>(id)) : nullptr;
}

// Accepts null, so the result of threadContextOf can be passed without a check.
bool isTracedAndStopped(const ThreadContext* context) {
  return context != nullptr && context->ptraceStatus != nullptr && context->ptraceStatus->isTracedAndStopped();
}

// The subject threads of this process, as the thread manager counts them.
int subjectThreadCount() {
  return theThreadManager != nullptr ? static_cast<int>(theThreadManager->getNumberOfThreads()) : 1;
}

// Compares with the host thread id, so a process id matches only when its main thread is the one
// calling.
bool isCallingThread(pid_t id) { return static_cast<pid_t>(hostCall(SYS_gettid)) == id; }

// The line at the cursor replaced by the formatted text, when sought was found from the
// cursor on; a missing line changes nothing.
void replaceLineContaining(TextFileBuffer* text, const char* sought, const std::string& replacement) {
  if (!text->findLineContaining(sought)) return;
  text->replaceCurrentLine(replacement.c_str());
}

// The attribute lets the compiler check the arguments against the format. Output beyond 255
// characters is cut off.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...) {
  char line[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  return line;
}

char* contentsOf(const TextFileBuffer& text, int* length) { return makeProcContents(text.text, text.length, length); }


}  // namespace

// Edits the host's status text line by line. As in the other readers of host files here, null
// means failure, and *length then holds the error number instead of a size.
char* ProcEmulation::getProcStatusData(pid_t pid, bool ownProcess, const char* hostPath, int* length) {
  TextFileBuffer text;
  int error = 0;
  if (!readHostTextFile(hostPath, &text, &error)) {
    *length = error;
    return nullptr;
  }
  // The context is looked up only for an own process; otherwise it stays null and the host's State
  // line is kept.
  ThreadContext* thread = ownProcess ? threadContextOf(pid) : nullptr;
  if (ownProcess) {
    // Name is the first line and the cursor is still at the start, so no search is needed.
    text.replaceCurrentLine(formatted("Name:\t%s\n", escapedProcessName().c_str()).c_str());
    if (isTracedAndStopped(thread)) replaceLineContaining(&text, "State:", "State:\tT (tracing stop)\n");
  }
  // Searches run from the cursor on, so the edits follow the kernel's line order: State, PPid and,
  // far below them, Threads.
  if (reportParentAsInit != 0) replaceLineContaining(&text, "PPid", "PPid:\t1\n");
  replaceBreakLines(&text);
  if (ownProcess && text.findLineContaining("Threads"))
    text.replaceCurrentLine(formatted("Threads:\t%d\n", subjectThreadCount()).c_str());
  return contentsOf(text, length);
}

// Splits the line after the state letter, parses the numbers behind it, overrides those that would
// describe the translator, and puts the line together again. In "1234 (sh) S 1 ..." the ')' is at
// 8, the state at 10 and the first number at 12.
char* ProcEmulation::getProcStatData(pid_t pid, bool ownProcess, const char* hostPath, int* length) {
  TextFileBuffer text;
  int error = 0;
  if (!readHostTextFile(hostPath, &text, &error)) {
    *length = error;
    return nullptr;
  }
  // The command field ends at the last ')': a name may hold one itself.
  const char* close = std::strrchr(text.text, ')');
  // Without a command field there is nothing to count positions from, so the host's text goes out
  // unchanged.
  if (close == nullptr) return contentsOf(text, length);
  const std::size_t closeAt = static_cast<std::size_t>(close - text.text);
  const std::size_t stateAt = closeAt + 2;

  long long fields[STAT_FIELDS] = {};
  text.cursor = std::min(closeAt + 4, text.length);
  text.parseIntegers(STAT_FIELDS, fields);

  ThreadContext* thread = ownProcess ? threadContextOf(pid) : nullptr;
  if (reportParentAsInit != 0) fields[procstat::PPID] = 1;
  if (ownProcess) fields[procstat::THREADS] = subjectThreadCount();
  // The limit must fit a 32-bit subject: an unlimited 18446744073709551615 reads as 4294967295.
  // The unsigned comparison also catches a value that parsed as negative.
  if (static_cast<unsigned long long>(fields[procstat::RSSLIM]) > 0xffffffffULL) fields[procstat::RSSLIM] = 4294967295LL;
  fields[procstat::STARTSTACK] = static_cast<long long>(SubjectMemoryLayout::getSubjectStackTop());
  // Only the calling thread's registers stand still while they are read here; for any other thread
  // both pointers are reported as unknown.
  if (thread != nullptr && isCallingThread(pid) && theSubjectConventions != nullptr) {
    fields[procstat::KSTKEIP] = theSubjectConventions->getSyscallInstructionAddress(thread->registers);
    fields[procstat::KSTKESP] = readRegisterWord(thread->registers, REG_ESP);
  } else {
    fields[procstat::KSTKEIP] = procstat::UNKNOWN_POINTER;
    fields[procstat::KSTKESP] = procstat::UNKNOWN_POINTER;
  }
  // Keeps whether the thread waits, but not the host's value for where.
  if (fields[procstat::WCHAN] != 0) fields[procstat::WCHAN] = procstat::SOME_CHANNEL;

  std::string contents;
  if (ownProcess) {
    // The kernel's state of the thread: a process asked by another while it sleeps shows
    // 'S', not the 'R' of the thread that reads its own.
    const char hostState = stateAt < text.length ? text.text[stateAt] : '\0';
    const bool letter = (hostState >= 'A' && hostState <= 'Z') || (hostState >= 'a' && hostState <= 'z');
    // A traced stop known to the emulation wins over the host's letter, and 'R' stands in when the
    // host's text has no letter there.
    contents = formatted("%d (%s) %c", static_cast<int>(pid), processName().c_str(),
                         isTracedAndStopped(thread) ? 'T' : letter ? hostState : 'R');
  } else {
    // For another process the pid, name and state are the host's own bytes, up to and including
    // the state letter.
    contents.assign(text.text, std::min(stateAt + 1, text.length));
  }
  for (long long field : fields) contents += formatted(" %lld", field);
  contents += '\n';
  return makeProcContents(contents.data(), contents.size(), length);
}

// The name goes out unescaped here, unlike in status.
char* ProcEmulation::getProcCommData(int* length) {
  const std::string line = processName() + '\n';
  return makeProcContents(line.data(), line.size(), length);
}

char* ProcEmulation::getProcSchedFileData(const char* hostPath, int* length) {
  TextFileBuffer text;
  int error = 0;
  if (!readHostTextFile(hostPath, &text, &error)) {
    *length = error;
    return nullptr;
  }
  return getProcSchedData(&text, true, length);
}

// Rewrites only the first line and leaves the statistics below it alone. For another process "sh
// (1234, #threads: 3)" becomes "[unknown] (1234, #threads: 2)"; for an own one the real name and
// the subject's thread count are used.
char* ProcEmulation::getProcSchedData(TextFileBuffer* text, bool useOwnName, int* length) {
  std::size_t lineEnd = 0;
  while (lineEnd < text->length && text->text[lineEnd] != '\n') ++lineEnd;
  // A first line that does not end in ')' is not the expected title, so the text is returned
  // unedited.
  if (lineEnd == 0 || text->text[lineEnd - 1] != ')') return contentsOf(*text, length);
  // "name (pid, #threads: count)"
  const char* close = text->text + lineEnd - 1;
  const char* countStart = close;
  while (countStart > text->text && countStart[-1] >= '0' && countStart[-1] <= '9') --countStart;
  int threads = static_cast<int>(std::strtol(countStart, nullptr, 10));
  // Searching backwards finds the last '(', so a parenthesis within the name does no harm.
  const char* open = close;
  while (open > text->text && *open != '(') --open;
  const int pid = static_cast<int>(std::strtol(open + 1, nullptr, 10));
  if (useOwnName)
    threads = subjectThreadCount();
  else if (threads > 1)
    --threads;
  char line[SCHED_LINE_BYTES + 1];
  const int written = std::snprintf(line, sizeof line, "%s (%d, #threads: %d)\n",
                                    useOwnName ? processName().c_str() : "[unknown]", pid, threads);
  // snprintf returns the length it wanted, so a larger value means the line was cut. The last kept
  // character then becomes the newline, which keeps the next line of the file separate.
  if (written > static_cast<int>(SCHED_LINE_BYTES)) line[SCHED_LINE_BYTES - 1] = '\n';
  text->cursor = 0;
  text->replaceCurrentLine(line);
  return contentsOf(*text, length);
}

char* ProcEmulation::getProcSyscallData(pid_t pid, bool ownProcess, bool mayInspect, int* length) {
  // A refused requester gets no context and so reads "running", the same answer as for a thread
  // outside a system call.
  ThreadContext* thread = ownProcess && mayInspect ? threadContextOf(pid) : nullptr;
  if (thread == nullptr || thread->inSyscallHandler == 0 || theSubjectConventions == nullptr)
    return makeProcContents("running\n", 8, length);
  SubjectConventions* conventions = theSubjectConventions;
  char contents[SYSCALL_BYTES];
  // The order is the kernel's: call number, six arguments, stack pointer, instruction address. The
  // buffer fits the widest values, so written is the true length.
  const int written = std::snprintf(
      contents, sizeof contents, "%d 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx 0x%llx\n",
      static_cast<int>(conventions->getSyscallNumber(thread)),
      static_cast<unsigned long long>(conventions->getSyscallArgument(thread, 1)),
      static_cast<unsigned long long>(conventions->getSyscallArgument(thread, 2)),
      static_cast<unsigned long long>(conventions->getSyscallArgument(thread, 3)),
      static_cast<unsigned long long>(conventions->getSyscallArgument(thread, 4)),
      static_cast<unsigned long long>(conventions->getSyscallArgument(thread, 5)),
      static_cast<unsigned long long>(conventions->getSyscallArgument(thread, 6)),
      static_cast<unsigned long long>(conventions->getStackPointer(thread)),
      static_cast<unsigned long long>(conventions->getSyscallInstructionAddress(thread->registers)));
  return makeProcContents(contents, static_cast<std::size_t>(written), length);
}

// Answers from the subject's descriptor table when the entry has a nonzero type. Type 0, or a
// process without a context or table here, falls through to the host's file.
char* ProcEmulation::getProcFdinfoData(pid_t pid, bool ownProcess, const char* hostPath, int* length) {
  ThreadContext* thread = ownProcess ? threadContextOf(pid) : nullptr;
  if (thread != nullptr && thread->descriptorTable != nullptr) {
    // The descriptor number is the run of digits that ends the path; a path without one is
    // answered with ENOENT.
    const char* digits = hostPath + std::strlen(hostPath);
    while (digits > hostPath && digits[-1] >= '0' && digits[-1] <= '9') --digits;
    const int fd = static_cast<int>(std::strtol(digits, nullptr, 10));
    SubjectFileDescriptorTable* table = thread->descriptorTable;
    ThreadContext* caller = ProcEmulation::getCallingContext();
    acquireStaticLockOptionalContext(&table->tableLock, caller);
    const SubjectFileDescriptor* entry = *digits != '\0' ? table->entryOf(fd) : nullptr;
    const bool held = entry != nullptr;
    // Type and position are copied out under the lock, because the entry may change or go once it
    // is released.
    const std::int32_t type = held ? entry->type : 0;
    const long long position = held ? entry->position : 0;
    releaseStaticLockOptionalContext(&table->tableLock, caller);
    if (!held) {
      *length = ENOENT;
      return nullptr;
    }
    if (type != 0) {
      // The position comes from the table but the flags from the host descriptor of the same
      // number, converted to the subject's values. If fcntl fails, the flags read as 0.
      const int hostFlags = fcntl(fd, F_GETFL);
      const unsigned flags = hostFlags < 0 ? 0 : convertOpenFlagsToSubject(static_cast<std::uint32_t>(hostFlags));
      char contents[FDINFO_BYTES];
      const int written = std::snprintf(contents, sizeof contents, "pos:\t%lli\nflags:\t0%o\n", position, flags);
      return makeProcContents(contents, static_cast<std::size_t>(written), length);
    }
  }
  TextFileBuffer text;
  int error = 0;
  if (!readHostTextFile(hostPath, &text, &error)) {
    *length = error;
    return nullptr;
  }
  return contentsOf(text, length);
}

// Reads the arguments from subject memory at the time of the call, so changes the program made to
// them show. memoryLockHeld tells that the caller already holds the memory map, which is then not
// taken again here.
char* ProcEmulation::getSubjectCmdline(int* length, bool memoryLockHeld) {
  const Fuse* fuse = processEmulation();
  if (fuse == nullptr || fuse->argumentAreaLast < fuse->argumentAreaFirst || fuse->argumentAreaLast == 0)
    return makeProcContents("", 0, length);
  const std::uint32_t first = fuse->argumentAreaFirst;
  // argumentAreaLast is the last byte itself, hence the + 1: 0x1000 to 0x100f is 16 bytes.
  // Widening first keeps the sum from wrapping at 32 bits.
  const std::size_t size = std::size_t{fuse->argumentAreaLast} - first + 1;
  std::unique_ptr<char[]> area(new char[size + 1]);
  // The extra zero byte lets the path match below stop even when the area holds no terminator.
  area[size] = '\0';
  bool mapped;
  {
    // The hold spans both the lookup and the copy, so the areas found are still mapped when their
    // bytes are read.
    std::unique_ptr<MemoryMapHold> hold(memoryLockHeld ? nullptr : new MemoryMapHold);
    // The program may have unmapped its stack: then there is nothing to show.
    const RangeMemoryManager::VMArea* low = RangeMemoryManager::findAreaContaining(first);
    const RangeMemoryManager::VMArea* high = RangeMemoryManager::findAreaContaining(fuse->argumentAreaLast);
    mapped = low != nullptr && high != nullptr && low->read && high->read;
    if (mapped) copyFromSubject(area.get(), first, static_cast<std::uint32_t>(size));
  }
  if (!mapped) return makeProcContents("", 0, length);

  // Argument 0 as the subject named its program, without the world root.
  std::size_t count = size;
  const BaseFuse::WorldRootRecord* root = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  const long covered = root->length != 0 ? pathUnderMatch(area.get(), root->text, root->length) : -1;
  if (covered > 0) {
    // The root itself keeps its leading '/'.
    const std::size_t kept = area[covered] == '\0' ? 1 : 0;
    const std::size_t cut = static_cast<std::size_t>(covered) - kept;
    // The ranges overlap, hence memmove, and the added zero byte moves along. With 7 characters
    // covered, "/w/root/bin/ls" becomes "/bin/ls" and count drops by 7; "/w/root" alone becomes
    // "/" and count drops by 6.
    std::memmove(area.get() + kept, area.get() + covered, size + 1 - static_cast<std::size_t>(covered));
    count -= cut;
  }
  if (area[count - 1] != '\0') {
    // The program rewrote its arguments: the first string alone, with its zero byte when
    // the area holds one.
    const std::size_t first = strnlen(area.get(), count);
    // For "abc", a zero byte and "def", count goes from 7 to 4.
    count = first < count ? first + 1 : count;
  }
  return makeProcContents(area.get(), count, length);
}

// Joins the environment strings, each with its zero byte: "A=1" and "B=2" give 8 bytes. The
// strings and their array are freed here, while the joined block passes to the caller.
char* ProcEmulation::getProcEnvironData(int* length) {
  std::uint32_t count = 0;
  std::size_t bytes = 0;
  char** array = envVarManager.createEnvironmentArray(false, 0, &count, &bytes);
  // Relies on bytes covering every string with its terminator; the one byte more is for the final
  // zero, which *length does not count.
  char* contents = new char[bytes + 1];
  std::size_t used = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t size = std::strlen(array[i]) + 1;
    std::memcpy(contents + used, array[i], size);
    used += size;
    delete[] array[i];
  }
  delete[] array;
  contents[used] = '\0';
  *length = static_cast<int>(used);
  return contents;
}

char* ProcEmulation::getProcAuxvData(int* length) {
  const Fuse* fuse = processEmulation();
  if (fuse == nullptr) return makeProcContents("", 0, length);
  std::uint32_t size = 0;
  std::uint8_t* vector = fuse->getSubjectAuxiliaryVector(&size);
  // The contents are made before the vector is freed, since the vector belongs to this function.
  char* contents = makeProcContents(reinterpret_cast<const char*>(vector), size, length);
  delete[] vector;
  return contents;
}
