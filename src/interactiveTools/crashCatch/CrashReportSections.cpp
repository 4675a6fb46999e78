// The sections of the crash catcher's reports.
// The writer's names come before <elf.h>, which the file peeker brings, defines its macros.
#include "interactiveTools/crashCatch/ELFWriter.h"
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <ctime>
#include <memory>

#include "binUtils/fileLoader-elf/ELFFilePeeker.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "interactiveTools/crashCatch/CrashCatchLinks.h"
#include "fuse/common/EnvVarManager.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockMap.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "subjectMachineStateManager/Sx86/RegisterNames.h"
#include "subjectMachineStateManager/common/CallRing.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/Backtrace.h"
#include "utilities/common/BuildInfo.h"
#include "utilities/common/DescriptorScan.h"
#include "utilities/common/FaultGuard.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

extern char** environ;

namespace {

constexpr char PRODUCT[] = "Brannok Vexa";
// Shared by the descriptor links and the pieces of the maps file. Both leave the last byte for a
// terminator, so one read brings at most 1007 bytes.
constexpr std::size_t LINK_BUFFER = 1008;
constexpr int BACKTRACE_FRAMES = 32;
// Bounds the walk along the saved frame pointers: a damaged stack can link back to itself, and the
// report would then never end.
constexpr int MAX_FRAMES = 100;
// The ELF symbol type for functions (STT_FUNC); it keeps data symbols from naming a code address.
constexpr std::uint8_t FUNCTION_SYMBOL = 2;

struct LimitName {
  const char* name;
  int resource;
};
constexpr LimitName LIMITS[] = {
    {"RLIMIT_AS", RLIMIT_AS},         {"RLIMIT_CORE", RLIMIT_CORE},     {"RLIMIT_CPU", RLIMIT_CPU},
    {"RLIMIT_DATA", RLIMIT_DATA},     {"RLIMIT_FSIZE", RLIMIT_FSIZE},   {"RLIMIT_NOFILE", RLIMIT_NOFILE},
    {"RLIMIT_RSS", RLIMIT_RSS},       {"RLIMIT_STACK", RLIMIT_STACK},
};

// Callback for the walk over the recorded settings, which passes null as the second argument; each
// setting becomes one log line.
void writeSetting(const char* setting, void*) { writeFormattedToLog("%s\n", setting); }

// Adapts the log to the printer that printBacktrace expects. The text is formatted here first and
// handed on through "%s", so a percent sign in a symbol name is not taken as a format. Text beyond
// 4095 characters is cut, but the returned length is that of the uncut text, as vsnprintf counts
// it.
int backtraceLine(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  writeFormattedToLog("%s", line);
  return length;
}

// The register dump's sink: the same two-step formatting as backtraceLine, but the result is the
// log writer's own success flag, which the RegisterDumpSink type asks for.
bool registerDumpLine(const char* format, ...) {
  char line[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return writeFormattedToLog("%s", line);
}

// The subject's variables (or the translator's own) as the environment manager keeps them.
void writeEnvironmentList(bool target) {
  std::uint32_t count = 0;
  std::size_t bytes = 0;
  // The array and its strings belong to this function: each string is freed once it is logged, and
  // the array after the loop. A null array leaves the list out.
  char** list = envVarManager.createEnvironmentArray(target, 0, &count, &bytes);
  if (list == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) {
    writeFormattedToLog("%s\n", list[i]);
    delete[] list[i];
  }
  delete[] list;
}

// The block nearest at or below a target address, as the code dump names it.
struct NearestBlock {
  std::uint32_t subjectAddress = 0;
  std::uint64_t code = 0;
  const void* block = nullptr;
  bool group = false;
  std::uint64_t tag = 0;
  // Whether the block's own words could be read.
  bool readable = false;
};

// False without a block. The block is read safely: a damaged block map may name any
// pointer.
bool nearestBlock(std::uint64_t address, ThreadContext* context, NearestBlock* found) {
  const BasicBlock* block = CrashCatchLinks::nearestBlock(address, context);
  if (block == nullptr) return false;
  // The pointer is stored before the guard is armed, so a caller can still print it when reading
  // the block faults.
  found->block = block;
  found->readable = false;
  FaultGuard guard;
  // A fault in the reads below comes back here with a nonzero value. The result is still true,
  // since a block was found; readable stays false and tells the caller not to use the other
  // fields.
  if (sigsetjmp(FaultGuard::returnPoint(), 1) != 0) return true;
  found->subjectAddress = block->subjectAddress.get();
  found->code = reinterpret_cast<std::uintptr_t>(block->getTargetCodePtr());
  found->group = (block->flags & BasicBlockCommon::GROUP_BLOCK_CODE) != 0;
  found->tag = block->compatibilityTag.value();
  // Every word is read before the block counts as readable.
  __asm__ volatile("" ::: "memory");
  found->readable = true;
  return true;
}

// The thread's interpreter: the instruction it last worked on and its tag, read safely
// (the context, too, may be damaged); false without one.
bool lastInterpretedInstruction(ThreadContext* context, std::uint32_t* last, std::uint64_t* tag) {
  // The guard covers the load of the interpreter pointer from the context as well as the reads
  // through it, so a bad context gives false just as a missing interpreter does.
  FaultGuard guard;
  if (sigsetjmp(FaultGuard::returnPoint(), 1) != 0) return false;
  // The volatile access makes the compiler load the pointer exactly once and at this point, after
  // the guard is armed.
  const X86VoskInterpreter* interpreter = *static_cast<X86VoskInterpreter* const volatile*>(&context->interpreter);
  if (interpreter == nullptr) return false;
  *last = *static_cast<const volatile std::uint32_t*>(&interpreter->instructionStart);
  *tag = *static_cast<const volatile std::uint64_t*>(&interpreter->runningTag);
  return true;
}

void* pointer(std::uint64_t value) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)); }

// The subject area holding an address, from the list (the caller reads it as it stands).
const RangeMemoryManager::VMArea* areaHolding(std::uint32_t address) {
  // The walk begins after head() and stops at tail(), so neither end of the list is itself tested
  // as an area.
  for (const RangeMemoryManager::VMArea* area = RangeMemoryManager::head()->next; area != RangeMemoryManager::tail();
       area = area->next) {
    // The end is exclusive: an area from 0x08048000 to 0x0804c000 holds 0x0804bfff but not
    // 0x0804c000, which may be the start of the next one.
    if (address >= area->start && address < area->end()) return area;
  }
  return nullptr;
}

// A subject word as it lies in memory, read safely: finding its page may fault as well.
std::uint32_t rawSubjectWord(bool* ok, std::uint32_t address) {
  *ok = false;
  FaultGuard guard;
  // Armed before the address is translated, because the translation can fault too. After a fault
  // *ok is still false and the 0 returned means nothing.
  if (sigsetjmp(FaultGuard::returnPoint(), 1) != 0) return 0;
  const std::uint64_t host = ELFWriter::hostAddressOfSubject(address);
  const std::uint32_t value = *reinterpret_cast<const volatile std::uint32_t*>(static_cast<std::uintptr_t>(host));
  *ok = true;
  return value;
}

// A little-endian subject word, read safely.
std::uint32_t subjectWord(bool* ok, std::uint32_t address) {
  const std::uint32_t raw = rawSubjectWord(ok, address);
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(&raw);
  // Assembling the word byte by byte gives the same result on a host of either byte order: the
  // bytes 78 56 34 12 become 0x12345678. An unreadable word gives 0, so callers must look at *ok
  // to tell it from a stored zero.
  return bytes[0] | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
}

// Writes a frame's number and address, and the symbol when a named area holds the address. The
// line is left open; the caller ends it.
void writeFrameAddress(int number, std::uint32_t address) {
  writeFormattedToLog("#%d: %p", number, pointer(address));
  const RangeMemoryManager::VMArea* area = areaHolding(address);
  if (area != nullptr && area->name != nullptr && area->name[0] != '\0') {
    // Start minus offset is where byte 0 of the file would be mapped. An area at 0x40010000 with
    // file offset 0x10000 gives 0x40000000, from which the symbol lookup measures the address.
    CrashCatch::writeSymbolForAddress(area->name, address, static_cast<std::uint32_t>(area->start - area->offset));
  }
}

// Expects the type with its modifier flags already removed. A combination such as 3 matches no
// case and gives null, and the caller then prints the number instead.
const char* kindName(std::uint32_t kind) {
  switch (kind) {
    case 0:
      return "UNKNOWN";
    case 1:
      return "Stack";
    case 2:
      return "Elf";
    case 4:
      return "Heap";
    case 8:
      return "LIBRARY";
    case 16:
      return "TEXT";
    case 32:
      return "DATA";
    case 128:
      return "Reservation";
    case 256:
      return "LMMarker";
    default:
      return nullptr;
  }
}

}  // namespace

// The basis of the report's reads at host addresses. The volatile load stands between the two
// writes of *ok, so true is stored only once the load has succeeded; a fault returns 0 with *ok
// false.
std::uint32_t CrashCatch::readWordSafely(bool* ok, std::uint64_t address) {
  *ok = false;
  FaultGuard guard;
  if (sigsetjmp(FaultGuard::returnPoint(), 1) != 0) return 0;
  const std::uint32_t value = *reinterpret_cast<const volatile std::uint32_t*>(static_cast<std::uintptr_t>(address));
  *ok = true;
  return value;
}

void CrashCatch::writeWordBytes(std::uint64_t address) {
  bool ok;
  const std::uint32_t word = readWordSafely(&ok, address);
  if (!ok) return;
  // The word is taken apart in memory order, so the log shows the instruction bytes as they lie
  // there, whatever the host's byte order.
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(&word);
  writeFormattedToLog("%02x %02x %02x %02x\n", bytes[0], bytes[1], bytes[2], bytes[3]);
}

int CrashCatch::writeAddressedWord(std::uint32_t* address) {
  bool ok;
  // The address is a subject address, so it goes through the subject translation and not through
  // readWordSafely, which takes host addresses.
  const std::uint32_t word = rawSubjectWord(&ok, *address);
  if (!ok) {
    writeFormattedToLog("(bad address)\n");
    // The address is left where it was, and the 0 tells a loop over consecutive words to stop.
    return 0;
  }
  const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(&word);
  writeFormattedToLog("0x%08x: %02x %02x %02x %02x\n", *address, bytes[0], bytes[1], bytes[2], bytes[3]);
  *address += 4;
  return 1;
}

void CrashCatch::writeCrashHeader() {
  const time_t now = time(nullptr);
  char text[64];
  writeFormattedToLog("\n--- CRASH REPORT ---\n");
  // ctime_r ends its text with a newline, so the format has none; the fallback supplies one to
  // keep the next section on its own line.
  writeFormattedToLog("\tCrash time: %s", ctime_r(&now, text) != nullptr ? text : "\n");
}

void CrashCatch::writeProductInfo() {
  if (!output) return;
  writeFormattedToLog("\n--- %s information ---\n%s\n%s\n--- End %s information ---\n\n", PRODUCT,
                      BuildInfo::versionBanner(), BuildInfo::buildInformation(), PRODUCT);
}

void CrashCatch::writeTranslatorInfo() {
  if (!output) return;
  writeFormattedToLog("--- Start of translator info ---\n");
  writeFormattedToLog("Current MC mode: %d\n", memoryConsistencyMode);
  writeFormattedToLog("--- End of translator info ---\n\n");
}

void CrashCatch::writeCustomSettings() {
  writeFormattedToLog("--- Start of custom settings ---\n");
  // The crash may come before the configuration front is set up. The section's headings are still
  // written, with nothing between them.
  if (ErrorManagerLinks::configurationFront != nullptr)
    ErrorManagerLinks::configurationFront->forEachRecordedSetting(&writeSetting, nullptr);
  writeFormattedToLog("--- End of custom settings ---\n\n");
}

void CrashCatch::writeMachineInformation(const struct utsname& name) {
  if (!output) return;
  writeFormattedToLog("--- Machine information ---\n");
  writeFormattedToLog(" sysname: %s\n nodename: %s\n release: %s\n version: %s\n machine:%s\n", name.sysname,
                      name.nodename, name.release, name.version, name.machine);
  writeFormattedToLog("--- End of Machine information ---\n\n");
}

void CrashCatch::writeArgumentsAndEnvironment() {
  if (!output) return;
  writeFormattedToLog("--- Arguments ---\n");
  // Two cases end in an empty name: the process emulation is not set up yet, or it has no path to
  // give. Passing null to "%s" would be undefined.
  const char* program =
      ErrorManagerLinks::processEmulation != nullptr ? ErrorManagerLinks::processEmulation->subjectProgramPath() : "";
  writeFormattedToLog("Subject program '%s',\n", program != nullptr ? program : "");
  if (ErrorManagerLinks::configurationFront != nullptr) {
    const int count = ErrorManagerLinks::configurationFront->subjectArgc();
    char* const* words = ErrorManagerLinks::configurationFront->subjectArgv();
    for (int i = 0; i < count && words != nullptr; ++i) writeFormattedToLog("argv[%d]='%s'\n", i, words[i]);
  }
  writeFormattedToLog("--- End of Arguments ---\n\n");

  writeFormattedToLog("--- Environment ---\n");
  // Before the subject has started, the environment manager is not asked and the process's own
  // environ is listed. Afterwards both of the manager's lists are written, the second under its
  // own heading.
  if (subjectStarted) {
    writeEnvironmentList(false);
    writeFormattedToLog("\n--- Target Environment ---\n");
    writeEnvironmentList(true);
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) writeFormattedToLog("%s\n", *entry);
  }
  writeFormattedToLog("--- End of environment ---\n\n");
}

// Finds the context that the later sections work on. The lookup comes before the test of the
// output flag, so the caller gets its context even when nothing is logged.
ThreadContext* CrashCatch::writeThreadDump() {
  const int self = getThreadId();
  ThreadContext* context =
      theThreadManager != nullptr ? theThreadManager->findContext(static_cast<std::uint32_t>(self)) : nullptr;
  // Second source, for a thread the manager does not list or when there is no manager yet. This
  // too can give null.
  if (context == nullptr) context = CommonThreadManager::callingThreadsContext();
  if (!output) return context;
  writeFormattedToLog("--- Thread Dump ---\n");
  if (context != nullptr) {
    if (context->isListenerThread) writeFormattedToLog("Error occurred in the listener thread (%d).\n", context->threadId);
    // The two ids can differ when the context is damaged or is not this thread's own, so the
    // disagreement is logged as a hint that the sections built on the context may mislead.
    if (static_cast<int>(context->threadId) != self)
      writeFormattedToLog("[TID %d thinks it's %d!]\n", self, static_cast<int>(context->threadId));
  }
  writeFormattedToLog("Active threads:\n");
  if (theThreadManager != nullptr) {
    std::uint32_t count = 0;
    // The list is handed over to the caller, and the array form of unique_ptr frees it with
    // delete[].
    std::unique_ptr<std::uint32_t[]> ids(theThreadManager->getTidList(&count));
    for (std::uint32_t i = 0; i < count; ++i) {
      if (static_cast<int>(ids[i]) == self) {
        writeFormattedToLog("(%d current) ", self);
      } else {
        writeFormattedToLog("%d ", static_cast<int>(ids[i]));
      }
    }
  }
  writeFormattedToLog("\n--- End of Thread Dump ---\n\n");
  return context;
}

void CrashCatch::writeResourceLimits() {
  if (!output) return;
  writeFormattedToLog("--- RLIMITS ---\n");
  // A legend for the lines below: an unlimited value has all its bits set and prints as -1 once it
  // is cast to a signed number.
  writeFormattedToLog("RLIM_INFINITY = %lld\n", -1LL);
  for (const LimitName& limit : LIMITS) {
    struct rlimit value;
    if (CrashCatchLinks::readLimit(limit.resource, &value) != 0) {
      // One limit that cannot be read does not end the section; value is uninitialized in that
      // case, so the loop moves on without printing it.
      writeFormattedToLog("O/S returned error for %s. errno=%d\n", limit.name, errno);
      continue;
    }
    writeFormattedToLog("%s. cur %lld max %lld\n", limit.name, static_cast<long long>(value.rlim_cur),
                        static_cast<long long>(value.rlim_max));
  }
  writeFormattedToLog("--- End of RLIMITS ---\n\n");
}

void CrashCatch::writeLastSyscalls(ThreadContext* context) {
  const CallRing& ring = lastSyscallsOfThread;
  const std::uint32_t count = ring.count();
  // An empty ring drops the section altogether, headings included, so the log shows no empty
  // block.
  if (!output || count == 0) return;
  writeFormattedToLog("--- Start of last syscalls ---\n");
  for (std::uint32_t i = 0; i < count; ++i) writeFormattedToLog("%d: syscall %d\n", i, ring.newest(i));
  writeFormattedToLog("--- End of last syscalls ---\n\n");
}

void CrashCatch::writeLastErrors(ThreadContext* context) {
  const CallRing& ring = lastErrorsOfThread;
  const std::uint32_t count = ring.count();
  if (!output || count == 0) return;
  writeFormattedToLog("--- Start of last errors ---\n");
  for (std::uint32_t i = 0; i < count; ++i) {
    // One ring word carries both the call number and its error; callOf and errorOf take it apart.
    const std::uint32_t entry = ring.newest(i);
    writeFormattedToLog("%d: Syscall %d Err# %d\n", i, CallRing::callOf(entry), CallRing::errorOf(entry));
  }
  writeFormattedToLog("--- End of last errors ---\n\n");
}

void CrashCatch::writeTargetFileDescriptors() {
  if (!output) return;
  writeFormattedToLog("--- Target File Descriptors ---\n");
  const int limit = getdtablesize();
  // One bit per descriptor, rounded up to whole 64-bit words: a limit of 1024 needs 16 words, 1025
  // needs 17. The trailing parentheses clear the words, so a descriptor counts as open only if the
  // scan sets its bit.
  std::unique_ptr<std::uint64_t[]> open(new std::uint64_t[(limit + 63) / 64]());
  scanOpenFileDescriptors(open.get(), limit);
  for (int fd = 0; fd < limit; ++fd) {
    // Descriptor 70, for example, is bit 6 of word 1.
    if ((open[fd / 64] & (std::uint64_t{1} << (fd % 64))) == 0) continue;
    char path[64];
    std::snprintf(path, sizeof path, "%s/%d", "/proc/self/fd", fd);
    char target[LINK_BUFFER];
    // readlink does not terminate its result, so one byte is held back for the terminator added
    // below. A longer link is cut to the buffer without an error.
    const long length = CrashCatchLinks::readLink(path, target, sizeof target - 1);
    if (length < 0) {
      // A descriptor can be closed between the scan and this read, or its link may be unreadable;
      // it is listed all the same.
      writeFormattedToLog("%d -> unknown\n", fd);
      continue;
    }
    target[length] = '\0';
    writeFormattedToLog("%d -> %s\n", fd, target);
  }
  writeFormattedToLog("--- End Target File Descriptors ---\n\n");
}

void CrashCatch::writeTargetRegisters(const ExceptionState* state) {
  // While the hook still has its start value, this writes nothing.
  CrashCatchLinks::writeTargetRegisterDump(state, &registerDumpLine);
}

void CrashCatch::writeTargetBacktrace() {
  writeFormattedToLog("--- Target stack backtrace ---\n");
  // Walks the stack of the thread that writes the report, at most 32 frames deep.
  printBacktrace(BACKTRACE_FRAMES, &backtraceLine);
  writeFormattedToLog("--- End of target stack backtrace ---\n\n");
}

void CrashCatch::writeTargetMappings() {
  if (!output) return;
  writeFormattedToLog("--- VMAs ---\n");
  // The file is read with plain system calls into a stack buffer, so this section allocates no
  // stream of its own. If it cannot be opened, only the headings appear.
  const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char piece[LINK_BUFFER];
    for (;;) {
      const ssize_t got = read(fd, piece, sizeof piece - 1);
      // A signal that interrupts the read has delivered no data, so the same read is simply tried
      // again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        writeFormattedToLog("\n[Aborting VMA dump; received errno %d from read]\n", errno);
        break;
      }
      if (got == 0) break;
      // A piece can end in the middle of a line. Since nothing is added between pieces, the log
      // still shows the lines whole.
      piece[got] = '\0';
      writeFormattedToLog("%s", piece);
    }
    close(fd);
  }
  writeFormattedToLog("--- End of VMAs ---\n\n");
}

void CrashCatch::writeTargetCodeListing(std::uint64_t address) {
  writeFormattedToLog("--- Target disassembly to point of crash ---\n");
  // Sixteen words, the last being the one at the crash address: for 0x1000 the listing runs from
  // 0xfc4 to 0x1000.
  for (std::uint64_t at = address - 60; at <= address; at += 4) {
    writeFormattedToLog("%p: ", pointer(at));
    writeWordBytes(at);
  }
  writeFormattedToLog("--- End of target disassembly ---\n\n");
}

void CrashCatch::writeRegisterBankDump(ThreadContext* context) {
  writeFormattedToLog("--- Subject integer ARB dump from %p ---\n", static_cast<void*>(context));
  for (std::uint32_t id = 0; id < CrashCatchLinks::ARB_REGISTERS; ++id) {
    char name[64];
    const char* known = getRegisterName(static_cast<RegisterID>(id));
    if (known != nullptr) {
      std::snprintf(name, sizeof name, "%s:", known);
    } else {
      // A register without a name is shown by its number, so its row can still be found in the
      // dump.
      std::snprintf(name, sizeof name, "%u:", id);
    }
    writeFormattedToLog("%-16s ", name);
    bool ok;
    // Only the address is formed here; the load happens under the guard, one word at a time. A
    // context that is partly unreadable therefore loses just the affected rows. The word is shown
    // as stored, without the byte order conversion the frame stack applies to EBP.
    const std::uint32_t word = readWordSafely(&ok, reinterpret_cast<std::uintptr_t>(&context->registers[id]));
    if (ok) {
      writeFormattedToLog("0x%08x\n", word);
    } else {
      writeFormattedToLog("(bad address)\n");
    }
  }
  writeFormattedToLog("--- End of subject integer ARB dump ---\n\n");
}

// Writes " [file(symbol+0x12)]", or " [file+0x1234]" when the file cannot be used or has no
// fitting symbol. The fallback offset counts from the start of the file's mapping, not from a load
// address.
void CrashCatch::writeSymbolForAddress(const char* fileName, std::uint32_t address, std::uint32_t fileBase) {
  writeFormattedToLog(" [%s", fileName);
  ELFFilePeeker peeker;
  peeker.setupPeeker(fileName, true, -1);
  // The file's own address of the byte: its place in the file plus the file's first load
  // address (the mapping of file offset 0 starts at fileBase).
  const std::uint64_t inFile = std::uint64_t{address} - fileBase + (peeker.valid ? peeker.firstLoadAddress : 0);
  // With the mapping base 0x40000000 and a first load address of 0x08048000, the address
  // 0x40012345 becomes 0x0805a345, which can be compared with symbol values. The search gets one
  // more than that, while the printed offset uses the exact value, so an address on a symbol's
  // first byte prints as +0x0.
  const ELFFilePeeker::elfSymbol_t* symbol =
      peeker.valid ? peeker.findNearestSymbolBelow(inFile + 1, FUNCTION_SYMBOL) : nullptr;
  if (symbol != nullptr) {
    writeFormattedToLog("(%s+0x%x)", symbol->name, static_cast<unsigned>(inFile - symbol->value));
  } else {
    writeFormattedToLog("+0x%x", address - fileBase);
  }
  writeFormattedToLog("]");
}

void CrashCatch::writeSubjectFrameStack(ThreadContext* context, ExceptionState* state) {
  bool haveAddress = true;
  std::uint32_t frameZero = 0;
  if (state != nullptr) {
    NearestBlock block;
    std::uint64_t tag;
    // The host instruction pointer leads to the translated block, whose subject address becomes
    // frame 0. That is the start of the block, not the exact instruction. Without a readable
    // block, the interpreter's last instruction takes its place.
    if (nearestBlock(state->getNip(), context, &block) && block.readable) {
      frameZero = block.subjectAddress;
    } else if (!lastInterpretedInstruction(context, &frameZero, &tag)) {
      haveAddress = false;
    }
  }
  writeFormattedToLog("--- Subject Frame Stack ---\n");
  bool ok;
  // The value is not used; the read only tests whether the register bank can be reached. If it
  // cannot, the section closes here with its end line, so the log stays well formed.
  readWordSafely(&ok, reinterpret_cast<std::uintptr_t>(&context->registers[REG_ESP]));
  if (!ok) {
    writeFormattedToLog("Cannot determine stack location\n");
    writeFormattedToLog("--- End of subject stack dump ---\n\n");
    return;
  }
  if (!haveAddress) {
    writeFormattedToLog("#0: (Unable to identify faulting PC)\n");
  } else {
    writeFrameAddress(0, frameZero);
    writeFormattedToLog("\n");
  }
  bool ebpOk;
  std::uint32_t ebp = readWordSafely(&ebpOk, reinterpret_cast<std::uintptr_t>(&context->registers[REG_EBP]));
  bool espOk;
  readWordSafely(&espOk, reinterpret_cast<std::uintptr_t>(&context->registers[REG_ESP]));
  if (ebpOk && espOk) {
    // The bank keeps registers in its own byte order; the value has to be converted before it can
    // serve as an address.
    ebp = toRunByteOrder32(ebp);
    for (int frame = 1; frame <= MAX_FRAMES; ++frame) {
      bool savedOk;
      // Each frame begins with the caller's saved EBP, followed by the return address. With EBP at
      // 0xbffff000, the next link is read there and the return address at 0xbffff004. This holds
      // only for code that keeps EBP as its frame pointer.
      const std::uint32_t saved = subjectWord(&savedOk, ebp);
      bool returnOk;
      const std::uint32_t returnAddress = subjectWord(&returnOk, ebp + 4);
      if (!returnOk) {
        // The word that could not be read names the frame.
        writeFormattedToLog("#%d: %p (corrupt frame, aborting backtrace)\n", frame, pointer(ebp + 4));
        break;
      }
      writeFrameAddress(frame, returnAddress);
      writeFormattedToLog("\n");
      // The return address is printed before this test, so the outermost frame, whose saved EBP is
      // zero, still appears. An unreadable link ends the walk in the same way.
      if (!savedOk || saved == 0) break;
      ebp = saved;
    }
  }
  writeFormattedToLog("--- End of subject stack dump ---\n\n");
}

void CrashCatch::writeSubjectCodeDump(ThreadContext* context, ExceptionState* state) {
  // Without a saved state there is no instruction pointer to look up, and the interpreter is the
  // only source left.
  const std::uint64_t ip = state != nullptr ? state->getNip() : 0;
  bool dump = false;
  // The range stays inside the subject's 4 GiB: it never wraps.
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // The precision bit of the tag the code was made or interpreted under.
  bool precision80 = false;
  NearestBlock block;
  const bool found = state != nullptr && nearestBlock(ip, context, &block);
  if (found && !block.readable) {
    writeFormattedToLog("Block most closely corresponding to ip 0x%08lx is at %p: (bad address)\n",
                        static_cast<unsigned long>(ip), block.block);
  }
  std::uint32_t last = 0;
  std::uint64_t tag = 0;
  if (found && block.readable) {
    writeFormattedToLog(
        "Block most closely corresponding to ip 0x%08lx is %s 0x%08x, which starts at 0x%08lx; block* is %p.\n",
        static_cast<unsigned long>(ip), block.group ? "GB" : "BB", block.subjectAddress,
        static_cast<unsigned long>(block.code), block.block);
    dump = true;
    start = block.subjectAddress;
    // The clamp keeps end at the last aligned word of the address space. A block at 0xfffffff0 is
    // dumped up to 0xfffffffc instead of past 4 GiB.
    end = std::min<std::uint64_t>(start + 64, 0xfffffffc);
    precision80 = (block.tag & X86CompatibilityTag::F80) != 0;
  } else {
    writeFormattedToLog("Checking interpreter ...\n");
    // Reached without a block and also when the block was unreadable, so a damaged block can still
    // leave a usable address.
    if (lastInterpretedInstruction(context, &last, &tag)) {
      writeFormattedToLog("Interpreter was last working on ip %p\n", pointer(last));
      dump = true;
      // The dump leads up to the instruction, so 64 bytes before it are shown. An address below
      // 64, such as 0x20, starts at 0 instead of wrapping to the top of memory.
      start = last >= 64 ? last - 64 : 0;
      end = last;
      precision80 = (tag & X86CompatibilityTag::F80) != 0;
    } else {
      writeFormattedToLog("Not in interpreter, cannot give subject debug information\n");
    }
  }
  writeFormattedToLog(precision80 ? "\tFP precision is 80bits\n" : "\tFP precision is 64bits\n");
  if (isX87Precision64BitPlus()) writeFormattedToLog("\tFP Hybrid mode enabled\n");
  if (!dump) return;
  writeFormattedToLog("--- Subject code dump ---\n");
  // The end is inclusive, so 64 bytes of range give 17 words. The counter is advanced by
  // writeAddressedWord, not by the loop header.
  for (std::uint32_t at = static_cast<std::uint32_t>(start); at <= end;) {
    const std::uint32_t word = at;
    // Stops at the first unreadable word, and also when the address wraps: after 0xfffffffc it
    // becomes 0, which would pass the test against end again.
    if (writeAddressedWord(&at) == 0 || at < word) break;
  }
  writeFormattedToLog("--- End of subject code dump ---\n\n");
}

void CrashCatch::writeSubjectMemoryMaps() {
  writeFormattedToLog("--- Start of subject memory maps ---\n");
  writeFormattedToLog("\n--- Dumping maps ---\n");
  for (const RangeMemoryManager::VMArea* area = RangeMemoryManager::head()->next; area != RangeMemoryManager::tail();
       area = area->next) {
    // Every area is committed whole here: its used part is the area.
    writeFormattedToLog("[%p->%p][%p] %c%c%c ", pointer(area->start), pointer(area->end()), pointer(area->length),
                        area->read ? 'r' : '-', area->write ? 'w' : '-', area->execute ? 'x' : '-');
    // These flags can accompany any kind of area; they are masked out so that kindName sees the
    // bare kind. Sharing is reported further on from the area's own field.
    const std::uint32_t kind = area->type & ~(MEMORY_MAP_LOCKED | MEMORY_MAP_NORESERVE | MEMORY_MAP_SHARED_SEGMENT);
    const char* name = kindName(kind);
    if (name != nullptr) {
      writeFormattedToLog("%s", name);
    } else {
      writeFormattedToLog("??? (type %d)", static_cast<int>(kind));
    }
    if (area->shared) writeFormattedToLog("-SHARED");
    // Anonymous areas have a null or empty name and get no quotes.
    if (area->name != nullptr && area->name[0] != '\0') writeFormattedToLog(" '%s'", area->name);
    writeFormattedToLog("\n");
  }
  writeFormattedToLog("--- end maps ---\n");
  writeFormattedToLog("--- End of subject memory maps ---\n\n");
}
