/*
 * Builds a core image of a 32-bit x86 subject process and writes it to a file; the functions at
 * the end tell whether a secure start may dump at all. prepare comes first and works once per
 * object: it packs thread, process and auxiliary vector data into one note segment, then adds a
 * load segment for each readable memory area. writeToFile hands the image to the ELFWriter. The
 * notes are a snapshot owned by the dumper, while the contents of memory are read only during the
 * write.
 */
#include "interactiveTools/crashCatch/SubjectCoreDumper.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/vocabulary/SecureStart.h"
#include "interactiveTools/common/DebugManagerSwitches.h"
#include "interactiveTools/crashCatch/ELFWriter.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ThreadCompatibilityTag.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

constexpr char NOTE_NAME[] = "CORE";
constexpr char TASK_TEXT[] = "UNIMPLEMENTED_CORE_TASK_STRUCT";
constexpr std::uint32_t PSARGS_SIZE = 80;
// The i386 calls by which a thread signals itself (kill, tkill, tgkill), and the result a
// call has before it ends (-ENOSYS).
constexpr std::uint32_t SELF_SIGNAL_CALLS[] = {37, 238, 270};
constexpr std::uint32_t UNFINISHED_RESULT = 0xffffffda;
// General registers start at byte 72 of the status body, four bytes each, in the order of words in
// fillStatus: EAX is number 6, at 96, and orig_eax number 11, at 116.
constexpr std::uint32_t PR_REG_EAX = 72 + 4 * 6;
constexpr std::uint32_t PR_REG_ORIG_EAX = 72 + 4 * 11;

void store16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void store32(std::uint8_t* at, std::uint32_t value) {
  for (unsigned i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void store64(std::uint8_t* at, std::uint64_t value) {
  for (unsigned i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t padded(std::uint32_t size) { return (size + 3) & ~3u; }

char* processAuxiliaryVector(int* length) { return ProcEmulation::getProcAuxvData(length); }
// The caller holds memoryMapLock.
char* processArgumentArea(int* length) { return ProcEmulation::getSubjectCmdline(length, true); }
void processNameOf(ThreadContext* context, char* name) {
  if (theFuse != nullptr) {
    theFuse->getProcessName(context, name);
  } else {
    std::memset(name, 0, 16);
  }
}

// The register images the conventions give a tracer; they keep nothing of their own.
SubjectConventions* conventions() {
  static SubjectConventions own;
  return theSubjectConventions != nullptr ? theSubjectConventions : &own;
}

}  // namespace

// Replaceable sources of process data. prepare releases what auxiliaryVector and argumentArea
// return with delete[], so a replacement has to return a new[] array or null; processName has to
// fill 16 bytes.
char* (*SubjectCoreDumper::auxiliaryVector)(int*) = &processAuxiliaryVector;
char* (*SubjectCoreDumper::argumentArea)(int*) = &processArgumentArea;
void (*SubjectCoreDumper::processName)(ThreadContext*, char*) = &processNameOf;

SubjectCoreDumper::~SubjectCoreDumper() {
  delete writer;
  delete[] notes;
  delete[] otherStatus;
  delete[] otherFloatingPoint;
}

// With a null buffer it only measures. The name "CORE" takes 5 bytes, padded to 8; with a 31-byte
// description, padded to 32, the note is 12 + 8 + 32 = 52 bytes. The header keeps the unpadded
// sizes, and the padding is zero.
std::uint32_t SubjectCoreDumper::writeNote(std::uint8_t* buffer, std::uint32_t type, const char* name,
                                           const void* description, std::uint32_t size) {
  const std::uint32_t nameSize = static_cast<std::uint32_t>(std::strlen(name)) + 1;
  const std::uint32_t total = 12 + padded(nameSize) + padded(size);
  if (buffer == nullptr) return total;
  std::memset(buffer, 0, total);
  store32(buffer, nameSize);
  store32(buffer + 4, size);
  store32(buffer + 8, type);
  std::memcpy(buffer + 12, name, nameSize);
  if (size > 0) std::memcpy(buffer + 12 + padded(nameSize), description, size);
  return total;
}

SubjectExecutionState SubjectCoreDumper::crashingState(ThreadContext* context) {
  // The state the signal's delivery works from: where a handler's frame would say the
  // thread was. A thread that never had one shows what its register file holds.
  SubjectExecutionState state = context->interruptedState;
  if (state.address == 0) compatibilityTagFromThreadContext(&state, context);
  // The flags translated code keeps lazily become the register file's, as a frame has them.
  std::uint64_t tag = state.tag.value();
  InterpreterLinks::rectifyThreadState(context, &tag);
  state.tag = X86CompatibilityTag(tag);
  return state;
}

// Lays out the i386 status record by byte offsets, independent of the host's own structure. A null
// info gives signal 0, and fields not stored here, such as pending signals and times, stay 0.
void SubjectCoreDumper::fillStatus(std::uint8_t* body, ThreadContext* context, SubjectExecutionState state,
                                   const siginfo_t* info) {
  std::memset(body, 0, STATUS_SIZE);
  const int signal = info != nullptr ? info->si_signo : 0;
  store32(body, static_cast<std::uint32_t>(signal));
  store32(body + 4, info != nullptr ? static_cast<std::uint32_t>(info->si_code) : 0);
  store32(body + 8, info != nullptr ? static_cast<std::uint32_t>(info->si_errno) : 0);
  store16(body + 12, static_cast<std::uint32_t>(signal));
  store32(body + 24, context->threadId);
  store32(body + 28, static_cast<std::uint32_t>(getppid()));
  store32(body + 32, static_cast<std::uint32_t>(getpgrp()));
  store32(body + 36, static_cast<std::uint32_t>(getsid(0)));
  UserRegsImage image;
  conventions()->putUserRegs(&image, context, state);
  // orig_eax is EAX again, as the kernel shows it outside a system call.
  image.origEax = image.eax;
  const std::uint32_t words[17] = {image.ebx, image.ecx,     image.edx, image.esi, image.edi,    image.ebp,
                                   image.eax, image.ds,      image.es,  image.fs,  image.gs,     image.origEax,
                                   image.eip, image.cs,      image.eflags, image.esp, image.ss};
  for (unsigned i = 0; i < 17; ++i) store32(body + 72 + 4 * i, words[i]);
}

void SubjectCoreDumper::fillFloatingPoint(std::uint8_t* body, ThreadContext* context, SubjectExecutionState state) {
  std::memset(body, 0, FP_SIZE);
  FPRegisterRecord record;
  conventions()->putFPRegs(&record, context, state);
  store32(body, readRegisterWord(context->registers, REG_FPCW) & 0xffff);
  store32(body + 4, record.statusWord & 0xffff);
  store32(body + 8, record.tagWord & 0xffff);
  for (unsigned i = 0; i < 8; ++i) {
    // Each register takes 10 bytes, 8 of significand and 2 of sign and exponent, without padding:
    // register 3 has them at 58 and 66.
    store64(body + 28 + 10 * i, record.stack[i].significand);
    store16(body + 36 + 10 * i, record.stack[i].signAndExponent);
  }
}

// name must have 16 readable bytes, since all 16 are copied whatever its length.
void SubjectCoreDumper::fillProcessInfo(std::uint8_t* body, const char* name, const char* arguments, int length) {
  std::memset(body, 0, PROCESS_INFO_SIZE);
  body[1] = 'R';
  store16(body + 8, static_cast<std::uint32_t>(getuid()));
  store16(body + 10, static_cast<std::uint32_t>(getgid()));
  store32(body + 12, static_cast<std::uint32_t>(getpid()));
  store32(body + 16, static_cast<std::uint32_t>(getppid()));
  store32(body + 20, static_cast<std::uint32_t>(getpgrp()));
  store32(body + 24, static_cast<std::uint32_t>(getsid(0)));
  std::memcpy(body + 28, name, 16);
  // A bounded copy of the argument area: its first word, cut to fit.
  if (arguments != nullptr && length > 0) {
    const std::uint32_t size = static_cast<std::uint32_t>(length) < PSARGS_SIZE - 1 ? static_cast<std::uint32_t>(length)
                                                                                     : PSARGS_SIZE - 1;
    char* psargs = reinterpret_cast<char*>(body + 44);
    // Stops at the first zero or after size - 1 characters: a length of 200 gives size 79 and at
    // most 78 characters. The cleared body supplies the terminating zero.
    for (std::uint32_t i = 0; i + 1 < size && arguments[i] != '\0'; ++i) psargs[i] = arguments[i];
  }
}

// Callback for forEachThread, with the dumper as data. The crashing thread is left out, by pointer
// and by ID, because prepare writes its notes itself from the interrupted state.
bool SubjectCoreDumper::addThreadNotes(ThreadContext* context, void* data) {
  SubjectCoreDumper* dumper = static_cast<SubjectCoreDumper*>(data);
  if (context == dumper->crashing || context->threadId == dumper->crashing->threadId ||
      context->threadId == DESTROYED_THREAD_ID) {
    return true;
  }
  // The arrays were sized from a thread count taken before the walk; threads beyond that are
  // skipped so that no slot lies outside them.
  if (dumper->otherFilled >= dumper->otherCapacity) return true;
  SubjectExecutionState state;
  compatibilityTagFromThreadContext(&state, context);
  const std::uint32_t index = dumper->otherFilled++;
  fillStatus(dumper->otherStatus + STATUS_SIZE * index, context, state, dumper->info);
  fillFloatingPoint(dumper->otherFloatingPoint + FP_SIZE * index, context, state);
  return true;
}

bool SubjectCoreDumper::prepare(ThreadContext* context, const siginfo_t* signalInfo, std::uint64_t limit) {
  // The writer stays set even after a failed attempt, so a second call is refused.
  if (writer != nullptr || context == nullptr) return false;
  pageSize = static_cast<std::uint32_t>(sysconf(_SC_PAGESIZE));
  // File type 4 is a core file and machine 3 is the i386; the image is 32-bit and little-endian,
  // matching the store helpers above.
  writer = new ELFWriter(4, 3, 0, 0, static_cast<std::int32_t>(pageSize), false, false);

  const SubjectExecutionState state = crashingState(context);
  std::uint8_t status[STATUS_SIZE];
  fillStatus(status, context, state, signalInfo);
  // A thread that signalled itself dies as its call returns, as the kernel delivers the
  // signal then: the call has completed with 0.
  const std::uint32_t call = readRegisterWord(context->registers, REG_ORIG_EAX);
  if (readRegisterWord(context->registers, REG_EAX) == UNFINISHED_RESULT) {
    for (std::uint32_t selfSignal : SELF_SIGNAL_CALLS) {
      if (call != selfSignal) continue;
      // fillStatus has stored EAX in both places, so both are replaced: a thread in call 270 with
      // the unfinished result shows EAX 0 and orig_eax 270.
      store32(status + PR_REG_EAX, 0);
      store32(status + PR_REG_ORIG_EAX, call);
    }
  }
  std::uint8_t floatingPoint[FP_SIZE];
  fillFloatingPoint(floatingPoint, context, state);
  char name[16];
  processName(context, name);
  int argumentLength = 0;
  char* arguments = argumentArea(&argumentLength);
  std::uint8_t processInfo[PROCESS_INFO_SIZE];
  fillProcessInfo(processInfo, name, arguments, argumentLength);
  delete[] arguments;
  int auxiliaryLength = 0;
  char* auxiliary = auxiliaryVector(&auxiliaryLength);
  if (auxiliary == nullptr) auxiliaryLength = 0;

  const std::uint32_t threads = theThreadManager != nullptr ? theThreadManager->getNumberOfThreads() : 1;
  if (threads > 1) {
    crashing = context;
    info = signalInfo;
    otherCapacity = threads - 1;
    otherStatus = new std::uint8_t[STATUS_SIZE * otherCapacity];
    otherFloatingPoint = new std::uint8_t[FP_SIZE * otherCapacity];
    theThreadManager->forEachThread(&addThreadNotes, this);
  }

  const std::uint32_t auxiliarySize = static_cast<std::uint32_t>(auxiliaryLength);
  // The measured sizes must add up to exactly what the writes below store, so each note written
  // needs its term here.
  std::uint32_t total = writeNote(nullptr, NT_PRSTATUS, NOTE_NAME, nullptr, STATUS_SIZE) +
                        writeNote(nullptr, NT_PRPSINFO, NOTE_NAME, nullptr, PROCESS_INFO_SIZE) +
                        writeNote(nullptr, NT_TASKSTRUCT, NOTE_NAME, nullptr, sizeof TASK_TEXT) +
                        writeNote(nullptr, NT_AUXV, NOTE_NAME, nullptr, auxiliarySize) +
                        writeNote(nullptr, NT_PRFPREG, NOTE_NAME, nullptr, FP_SIZE);
  // Counts the slots filled, not the capacity, since the walk may have found fewer threads.
  total += otherFilled * (writeNote(nullptr, NT_PRSTATUS, NOTE_NAME, nullptr, STATUS_SIZE) +
                          writeNote(nullptr, NT_PRFPREG, NOTE_NAME, nullptr, FP_SIZE));
  notes = new std::uint8_t[total];
  std::uint8_t* at = notes;
  // The crashing thread's status comes before those of the others, as debuggers take the first one
  // for the current thread.
  at += writeNote(at, NT_PRSTATUS, NOTE_NAME, status, STATUS_SIZE);
  at += writeNote(at, NT_PRPSINFO, NOTE_NAME, processInfo, PROCESS_INFO_SIZE);
  at += writeNote(at, NT_TASKSTRUCT, NOTE_NAME, TASK_TEXT, sizeof TASK_TEXT);
  at += writeNote(at, NT_AUXV, NOTE_NAME, auxiliary, auxiliarySize);
  at += writeNote(at, NT_PRFPREG, NOTE_NAME, floatingPoint, FP_SIZE);
  for (std::uint32_t i = 0; i < otherFilled; ++i) {
    at += writeNote(at, NT_PRSTATUS, NOTE_NAME, otherStatus + STATUS_SIZE * i, STATUS_SIZE);
    at += writeNote(at, NT_PRFPREG, NOTE_NAME, otherFloatingPoint + FP_SIZE * i, FP_SIZE);
  }
  delete[] auxiliary;
  delete[] otherStatus;
  delete[] otherFloatingPoint;
  // Cleared so that the destructor does not free them a second time.
  otherStatus = nullptr;
  otherFloatingPoint = nullptr;
  crashing = nullptr;
  info = nullptr;

  writer->addSegment(ELFWriter::PT_NOTE, ELFWriter::PF_R);
  // No SHF_ALLOC and address 0 give the segment a file size but no memory size. The writer keeps
  // only the pointer, so notes lives on until the destructor.
  if (!writer->addSection("note0", ELFWriter::SHT_NOTE, 0, 0, total, 0, 0, 0, 0, false, notes)) return false;

  // Every readable area, first without contents; then as many as fit under the limit get
  // theirs, in list order.
  const std::uint32_t firstLoad = writer->getSegmentCount();
  for (const RangeMemoryManager::VMArea* area = RangeMemoryManager::head()->next; area != RangeMemoryManager::tail();
       area = area->next) {
    if (!area->read || area->length == 0) continue;
    const std::uint32_t flags = ELFWriter::PF_R | (area->write ? ELFWriter::PF_W : 0) |
                                (area->execute ? ELFWriter::PF_X : 0);
    writer->addSegment(ELFWriter::PT_LOAD, flags);
    // With all areas added as SHT_NOBITS first, the size checks below already count every header,
    // and an area left without contents still shows its address and length.
    if (!writer->addSection(".text", ELFWriter::SHT_NOBITS, ELFWriter::SHF_ALLOC, area->start, area->length, 0, 0, 0,
                            0, true, nullptr)) {
      return false;
    }
  }
  for (std::uint32_t i = firstLoad; i < writer->getSegmentCount(); ++i) {
    ELFWriter::ELFSection& section = writer->getSegment(i)->sections[0];
    section.type = ELFWriter::SHT_PROGBITS;
    // A limit of 0 means none. The size is computed afresh because the type has changed. The first
    // area that does not fit is set back and ends the loop: with a limit of 4 MB and areas of 1, 8
    // and 1 MB only the first gets contents.
    if (limit != 0 && writer->computeFileSize() > limit) {
      section.type = ELFWriter::SHT_NOBITS;
      break;
    }
  }
  return true;
}

bool SubjectCoreDumper::writeToFile(const char* path) {
  if (writer == nullptr || notes == nullptr) return false;
  // Mode 0600 gives access to the owner only. Failures to open and to write both become false.
  return writer->writeOut(path, 0600) == ELF_WRITE_OK;
}

const char* suidDumpablePaths[2] = {"/proc/sys/kernel/suid_dumpable", "/proc/sys/fs/suid_dumpable"};

SuidDump suidDump() {
  if (secureStart == 0) return SuidDump::AS_USER;
  // The older file is read only where the kernel has no file of its own.
  int fd = open(suidDumpablePaths[0], O_RDONLY | O_CLOEXEC);
  // Only a missing file leads to the second path; another error, such as a denied open, ends in
  // NEVER.
  if (fd < 0 && errno == ENOENT) fd = open(suidDumpablePaths[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SuidDump::NEVER;
  char first = '0';
  const ssize_t got = read(fd, &first, 1);
  close(fd);
  // An empty file or a failed read counts as 0. Only the first character matters: 2 asks for an
  // absolute pattern, and any other, such as 1, dumps as the user.
  if (got != 1 || first == '0') return SuidDump::NEVER;
  return first == '2' ? SuidDump::BY_ABSOLUTE_PATTERN : SuidDump::AS_USER;
}

// In a secure start each call reads the setting again; nothing is cached.
bool isSuidDumpable() { return suidDump() != SuidDump::NEVER; }
bool coreNameMustBeAbsolute() { return suidDump() == SuidDump::BY_ABSOLUTE_PATTERN; }

CoreDumper* newSubjectCoreDumper() { return new SubjectCoreDumper(); }
bool nativeCoreDumpsAllowed() { return ALLOW_NATIVE_COREDUMPS; }
