// The start of the subject process: from a configured translator to the state at which
// the program's first instruction runs.
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "binUtils/fileLoader-elf/ELFFileLoader.h"
#include "binUtils/stackBuilder-elf/ELFStackBuilder.h"
#include "errorManager/jx/common/Report.h"
#include "errorManager/jx/common/UserMessages.h"
#include "fuse/Slinux-Sx86/SignalReturnPage.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/common/EnvVarManager.h"
#include "fuse/common/ExecData.h"
#include "fuse/common/FileExaminer.h"
#include "fuse/common/Fuse.h"
#include "fuse/common/JailedPaths.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/SecureStart.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "jxDaemon/client/Listener.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/HostMemory.h"

// Builds the state in which a subject program begins to run. Fuse::initialiseSubjectMachineState
// drives the start and the helpers above it each do one part: taking the hand-over of a previous
// program, mapping the stack, filling the auxiliary list. The order matters: environment and
// hand-over come first because jailing reads both, jailing sets the world roots that path lookups
// use, and the memory manager is ready before the loader places anything. Loader results then feed
// the auxiliary list, the stack image and the break, and the returned state carries the address of
// the first instruction.
extern char** environ;

namespace {

// A program the loader refuses is the user's to mend: the message names it as the subject
// does and gives the loader's reason.
[[noreturn]] void refuseProgram(const char* targetPath, const char* reason) {
  // The path is copied because the world root is stripped from the buffer itself, while targetPath
  // stays as the caller holds it. A path of 4096 characters or more is shown cut to 4095.
  char shown[4096];
  std::snprintf(shown, sizeof shown, "%s", targetPath);
  stripWorldRoot(shown, 0);
  reportUserError(UserMessages::e0022CannotStartBinary, shown, reason[0] != '\0' ? reason : "it is not a valid x86 program");
  // Keeps the [[noreturn]] promise should the report come back, and leaves without running exit
  // handlers.
  _exit(1);
}

// The listener's wake-up signal is the probed one; it waits without a time limit.
constexpr int PROBED_LISTENER_SIGNAL = 0;
constexpr std::int64_t NO_POLL_TIMEOUT = -1;
constexpr std::size_t PATH_BUFFER_SIZE = 4096;
constexpr std::uint32_t SUBJECT_PAGE_SIZE = 4096;
constexpr std::uint32_t SHARED_OBJECT_TYPE = 3;  // ET_DYN
constexpr std::uint32_t SHARED_OBJECT_BREAK_OFFSET = 0x80000000u;

Auxiliary* auxiliary(std::uint32_t type, std::uint64_t value, const char* label) {
  return new Auxiliary{type, value, label};
}

// The 16 bytes AT_RANDOM points to, kept for the life of the process.
std::uint8_t randomBytes[16];

// Fills all 16 bytes or reports an internal error. getrandom may deliver fewer bytes than asked,
// so the loop continues from what it has; an error or a zero result sends the work to
// /dev/urandom.
void fillRandomBytes() {
  std::size_t filled = 0;
  while (filled < sizeof randomBytes) {
    const ssize_t got = getrandom(randomBytes + filled, sizeof randomBytes - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled == sizeof randomBytes) return;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // The fallback starts over instead of topping up: if getrandom gave 10 bytes and then failed,
  // all 16 are read again from the device.
  filled = 0;
  while (fd != -1 && filled < sizeof randomBytes) {
    const ssize_t got = read(fd, randomBytes + filled, sizeof randomBytes - filled);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (fd != -1) close(fd);
  if (filled != sizeof randomBytes) reportInternalError("No random bytes for the subject's start (errno %d)", errno);
}

// Whether address lies in one of the loader's PT_LOAD segments as placed.
bool liesInLoadedImage(ELFFileLoader& loader, std::uint32_t address) {
  // Segment addresses are those in the file, so the load bias is added before comparing, wrapping
  // at 32 bits as subject addresses do. The end is computed in 64 bits, so a segment reaching the
  // top of the 4 GiB space does not wrap to a small end. With vaddr 0x08048000, bias 0 and memsz
  // 0x1000, 0x08048fff is inside and 0x08049000 is not.
  const std::uint32_t bias = loader.getLoadBias();
  for (LiteListNode<ProgramInfo*>* node = loader.getProgramInfoList().head; node != nullptr; node = node->next) {
    const ProgramInfo* segment = node->item;
    if (segment->type != PT_LOAD) continue;
    const std::uint64_t start = static_cast<std::uint32_t>(segment->vaddr + bias);
    if (address >= start && address < start + segment->memsz) return true;
  }
  return false;
}

// Step 5: the hand-over of the previous program, taken over by the channel, the start's
// check flag and the thread's ptrace status.
bool takeExecData(Fuse* fuse, ThreadContext* context, ExecData* data) {
  // context->serverChannel must be set before the call, since the stamp is written through it.
  // Without a hand-over the function leaves here, with the channel, the flag and the ptrace status
  // untouched.
  if (!fuse->receiveExecData(data)) return false;
  const ExecDataHeader* header = data->header;
  QuenlarkServerChannel* channel = context->serverChannel;
  channel->stamp.seconds = static_cast<std::int64_t>(header->startStamp[0]);
  channel->stamp.nanoseconds = static_cast<std::int64_t>(header->startStamp[1]);
  channel->stampFixed = true;
  // The header's check flag travels in this global: initialiseSubjectMachineState passes it to
  // startJailing as the request to check the working directory, so the hand-over has to be taken
  // before jailing.
  reportParentAsInit = header->checkWorkingDirectory;
  if (PtraceStatus* ptrace = context->ptraceStatus) {
    ptrace->tracerId = static_cast<int>(header->tracerId);
    // The tracer id is stored in either case, but options, restart kind and flags are taken only
    // when there is a tracer; otherwise they keep their present values.
    if (header->tracerId != EXEC_DATA_UNTRACED) {
      ptrace->options = header->ptraceWord;
      if (header->ptraceHalfWord != 0) ptrace->restartKind = PtraceStatus::SYSCALL_RESTART;
      ptrace->flags = header->ptraceWordToo;
    }
  }
  // Only the channel is finished with here. The caller goes on reading the header, the chroot path
  // and the arguments through data.
  fuse->closeExecDataChannel();
  return true;
}

// A missing listener and a listener without a context are recorded alike: a null context and the
// thread id -2, stored unsigned as 0xfffffffe.
void recordListener(Fuse* fuse, Listener* listener) {
  fuse->listenerContext = listener != nullptr ? listener->context : nullptr;
  fuse->listenerThreadId =
      fuse->listenerContext != nullptr ? static_cast<std::uint32_t>(listener->listenerThreadId) : static_cast<std::uint32_t>(-2);
}

// Step 18: the initial stack, recorded as one stack area.
void mapInitialStack(ThreadContext* context) {
  // The limit is rounded down and the length up, so the area consists of whole pages and covers
  // everything from limit to top. With top 0xffffe000 and limit 0xff7fe123, bottom is 0xff7fe000
  // and length 0x800000.
  const std::uint64_t top = Fuse::getSubjectStackTop();
  const std::uint64_t bottom = Fuse::getSubjectStackLimit() & ~static_cast<std::uint64_t>(SUBJECT_PAGE_SIZE - 1);
  const std::uint64_t length = (top - bottom + SUBJECT_PAGE_SIZE - 1) & ~static_cast<std::uint64_t>(SUBJECT_PAGE_SIZE - 1);
  // Bits 1, 2 and 4 stand for read, write and execute. The caller must have added bit 4 for a
  // program that wants an executable stack before this runs, as the protection is read here once.
  const bool read = (subjectStackProtection & 1) != 0;
  const bool write = (subjectStackProtection & 2) != 0;
  const bool execute = (subjectStackProtection & 4) != 0;
  // The lock spans both the mapping and its record, so that another holder does not find one
  // without the other. A failed mapping is not recorded, and its report waits until the lock is
  // released.
  acquireMemoryManagerLock(context);
  MemoryMapError error = 0;
  FuseLinks::commitSubjectMemory(context, bottom, length, {read, write, execute, true, false}, error, MEMORY_MAP_STACK);
  if (error == 0)
    RangeMemoryManager::recordMappingInRange(static_cast<address_t>(bottom), static_cast<address_t>(length), read, write,
                                             execute, MEMORY_MAP_STACK, false, nullptr, 0, 0, -1, 0);
  releaseStaticLock(&memoryMapLock, context);
  if (error != 0) reportInternalError("failed to mmap stack");
}

}  // namespace

// Reserves a PROT_NONE area at ADDRESS_CROPPING_TRAP_START, so an access that lands there faults
// instead of reaching host data. Does nothing when the optimisation is off or the size is not
// positive.
void mapInaccessiblePageJustAbove32Bits() {
  if (!OPTIMISE_ADDRESS_CROPPING || ADDRESS_CROPPING_TRAP_PAGE_SIZE <= 0) return;
  const std::uint64_t length = static_cast<std::uint64_t>(ADDRESS_CROPPING_TRAP_PAGE_SIZE);
  HostMemory& host = hostMemory();
  // Without MAP_FIXED the address is only a hint: an existing mapping there is not overwritten,
  // but the kernel may answer with another place, hence the comparison that follows.
  void* placed = host.map(ADDRESS_CROPPING_TRAP_START, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Cropped accesses rely on this exact place: a mapping the kernel put elsewhere is no guard.
  if (placed != MAP_FAILED && reinterpret_cast<std::uint64_t>(placed) != ADDRESS_CROPPING_TRAP_START) {
    host.unmap(reinterpret_cast<std::uint64_t>(placed), length);
    placed = MAP_FAILED;
  }
  if (placed == MAP_FAILED) reportInternalError("Reached a section of a function which has not yet been implemented.");
}

// Rounds the end of the program's data up to a page, leaving an aligned value as it is: 0x0804a123
// gives 0x0804b000. A shared object started without an interpreter has its break moved up by 2
// GiB, so 0x00012345 gives 0x80013000. The sum is 64 bits wide, so 0xfffff001 becomes 0x100000000
// and not 0.
std::uint64_t initialBreakOf(std::uint32_t breakStart, std::uint32_t elfType, bool hasInterpreter) {
  std::uint64_t value = (static_cast<std::uint64_t>(breakStart) + SUBJECT_PAGE_SIZE - 1) & ~std::uint64_t{SUBJECT_PAGE_SIZE - 1};
  if (elfType == SHARED_OBJECT_TYPE && !hasInterpreter) value += SHARED_OBJECT_BREAK_OFFSET;
  return value;
}

// AT_NULL ends the vector for whoever reads it, so this must be the last call that appends to the
// list; entries from the conventions go in before it.
void appendStartAuxiliaryEntries(AuxiliaryList* list, const StartAuxiliaryValues& values) {
  list->append(auxiliary(AT_ENTRY, values.programEntry, "AT_ENTRY"));
  list->append(auxiliary(AT_BASE, values.interpreterBase, "AT_BASE"));
  list->append(auxiliary(AT_PHNUM, values.phnum, "AT_PHNUM"));
  // The sizes of one program header in the 32-bit and the 64-bit ELF format. A reader steps
  // through the table at AT_PHDR by this amount, AT_PHNUM times.
  list->append(auxiliary(AT_PHENT, values.is32Bit ? 32 : 56, "AT_PHENT"));
  list->append(auxiliary(AT_PHDR, values.phdr, "AT_PHDR"));
  list->append(auxiliary(AT_EGID, getegid(), "AT_EGID"));
  list->append(auxiliary(AT_GID, getgid(), "AT_GID"));
  list->append(auxiliary(AT_EUID, geteuid(), "AT_EUID"));
  list->append(auxiliary(AT_UID, getuid(), "AT_UID"));
  list->append(auxiliary(AT_FLAGS, 0, "AT_FLAGS"));
  list->append(auxiliary(AT_CLKTCK, static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK)), "AT_CLKTCK"));
  list->append(auxiliary(AT_PAGESZ, SUBJECT_PAGE_SIZE, "AT_PAGESZ"));
  list->append(auxiliary(AT_SECURE, values.secure, "AT_SECURE"));
  // The i386 C library takes its stack and pointer guards from these bytes.
  fillRandomBytes();
  list->append(auxiliary(AT_RANDOM, reinterpret_cast<std::uint64_t>(randomBytes), "AT_RANDOM"));
  list->append(auxiliary(AT_NULL, 0, "AT_NULL"));
}

SubjectExecutionState Fuse::initialiseSubjectMachineState(ThreadContext* context) {
  Fuse* fuse = static_cast<Fuse*>(theFuse);
  // The translator lies above 4 GiB: no placeholder of its image sits in the subject's space.
  if (fuse->conventions == nullptr) {
    fuse->conventions = new SubjectConventions();
    theSubjectConventions = fuse->conventions;
  }
  // Has to precede startJailing, which looks up PWD in the subject's list and rewrites it there.
  envVarManager.parseEnvironment(environ);

  QuenlarkServerChannel* channel = new QuenlarkServerChannel();
  context->serverChannel = channel;
  ExecData execData;
  const bool haveExecData = takeExecData(fuse, context, &execData);
  // The pointer leads into execData, which lives until this function returns. An empty string
  // makes startJailing use the base world root as the chroot root.
  const char* chrootPath = haveExecData && execData.blockA != nullptr ? execData.blockA : "";

  channel->createListener(context, PROBED_LISTENER_SIGNAL, NO_POLL_TIMEOUT);
  recordListener(fuse, channel->listener);

  int argumentCount = 0;
  char** arguments = nullptr;
  FuseLinks::subjectArguments(&argumentCount, &arguments);
  for (int i = 0; i < argumentCount && arguments[i] != nullptr; ++i) fuse->argumentList.append(arguments[i], false);

  fuse->startJailing(reportParentAsInit != 0, chrootPath);

  // The program, jailed and examined.
  int programDescriptor = FuseLinks::programDescriptor();
  char* jailed = new char[PATH_BUFFER_SIZE];
  // The result may be the jailed buffer or the path passed in. Both cases matter below, where the
  // old programPath is freed.
  char* programPath = jailPathIfSubject(fuse->programPath, jailed, static_cast<int>(PATH_BUFFER_SIZE));
  {
    FileExaminer examiner(programPath, programDescriptor, fileSignatures);
    const bool examined = examiner.examine(context, true);
    // With an open descriptor a failed examination does not end the start here; the loader then
    // decides whether the program can run.
    if (programDescriptor == -1 && (!examined || !examiner.isSubjectProgram))
      examiner.handleStartupError(fuse->programPath);
    if (examiner.kind == FILE_KIND_SCRIPT) {
      // The script's path must be used before fuse->programPath is freed, because programPath may
      // be that same pointer. From here on the interpreter is the program that gets loaded.
      fuse->setProgramPathAndArguments(&fuse->argumentList, programPath, examiner.interpreterName,
                                       examiner.interpreterArgument[0] != '\0' ? examiner.interpreterArgument : nullptr);
      // The target path belongs to the examiner, which is gone after this block, so
      // fuse->programPath receives its own heap copy.
      const std::size_t length = std::strlen(examiner.interpreterTargetPath);
      char* interpreter = new char[length + 1];
      std::memcpy(interpreter, examiner.interpreterTargetPath, length + 1);
      delete[] fuse->programPath;
      fuse->programPath = interpreter;
    } else {
      if (programPath == jailed) {
        delete[] fuse->programPath;
        fuse->programPath = jailed;
        // The buffer now belongs to fuse->programPath; clearing the pointer turns the delete[]
        // below into a no-op.
        jailed = nullptr;
      }
    }
  }
  delete[] jailed;

  mapInaccessiblePageJustAbove32Bits();
  // The subject memory manager: its area list and the page maps every mapping writes.
  RangeMemoryManager::initialise();
  ensurePageMaps();
  SignalManagerAboveOS::inheritIgnoredSignals(context, 64);
  fuse->registerDefaultHandlers(context);

  // The program and its interpreter.
  const char* worldRoot = getWorldRoot(CHROOT_WORLD_ROOT);
  const char* interpreterRoot = worldRoot[0] != '\0' ? worldRoot : fuse->getInterpreterFsRoot();
  const std::uint32_t preferredBase = static_cast<std::uint32_t>(getSubjectMmapBase());
  ELFFileLoader* loader = new ELFFileLoader(preferredBase, interpreterRoot);
  if (!loader->load(fuse->programPath, programDescriptor)) refuseProgram(fuse->programPath, loader->refusal);
  struct stat status;
  // The open descriptor is asked first, since it names the very file that was loaded; the path
  // serves when there is no descriptor or fstat fails. The descriptor is closed only after this
  // last use.
  if (programDescriptor == -1 || fstat(programDescriptor, &status) != 0) {
    if (stat(fuse->programPath, &status) != 0)
      reportInternalError("Stat of initial subject program '%s' failed.", fuse->programPath);
  }
  fuse->programInode = status.st_ino;
  if (programDescriptor != -1) close(programDescriptor);
  programEntryAddress = loader->entry;

  // Stays 0 for a program without an interpreter, and AT_BASE then reports 0.
  std::uint32_t interpreterBase = 0;
  fuse->startAddress = loader->entry;
  bool entryInImage = liesInLoadedImage(*loader, loader->entry);
  if (loader->interpreterPath != nullptr) {
    ELFFileLoader interpreter(preferredBase, interpreterRoot);
    if (!interpreter.load(loader->interpreterPath, -1)) {
      char reason[sizeof interpreter.refusal + 4096 + 64];
      char shown[4096];
      std::snprintf(shown, sizeof shown, "%s", loader->interpreterPath);
      stripWorldRoot(shown, 0);
      std::snprintf(reason, sizeof reason, "its interpreter %s cannot be loaded (%s)", shown,
                    interpreter.refusal[0] != '\0' ? interpreter.refusal : "it is not a valid x86 program");
      refuseProgram(fuse->programPath, reason);
    }
    // Execution begins in the interpreter, while AT_ENTRY still carries the program's own entry.
    // The entry check is redone against the interpreter's image, and everything needed from this
    // local loader is read before the block ends.
    fuse->startAddress = interpreter.entry;
    interpreterBase = interpreter.getLoadBias();
    entryInImage = liesInLoadedImage(interpreter, interpreter.entry);
  }
  // The kernel would fault at an entry that is 0 or outside what was loaded; so does the
  // subject here (a block at address 0 would otherwise end the run loop quietly).
  if (fuse->startAddress == 0 || !entryInImage) raiseWithDefaultAction(SIGSEGV);

  // The program's own stack request decides, not its interpreter's, as the kernel's does.
  if (loader->executableStack) subjectStackProtection |= 4;
  mapInitialStack(context);
  signalReturnPage::map(context);

  fuse->conventions->addAuxiliaryEntries(&fuse->auxiliaryList);
  StartAuxiliaryValues values;
  values.programEntry = loader->entry;
  values.interpreterBase = interpreterBase;
  values.phnum = loader->getPhnum();
  values.is32Bit = loader->is32Bit;
  values.phdr = loader->getPhdrAddress();
  values.secure = secureStart;
  appendStartAuxiliaryEntries(&fuse->auxiliaryList, values);

  // The process name and the final argument array.
  if (haveExecData) {
    fuse->setProcessName(context, execData.header->processName);
    if (execData.arguments != nullptr) {
      // Block B holds the argument strings from now on, for the life of the process.
      execData.ownsBlockB = false;
      fuse->argumentList.clear();
      for (char** argument = execData.arguments; *argument != nullptr; ++argument)
        fuse->argumentList.append(*argument, false);
      const int handedCount = execData.header->argumentCount;
      // Copies the pointers with their closing null, so 3 arguments take 4 slots. The strings
      // themselves stay in block B, shared with argumentList.
      char** handed = new char*[static_cast<std::size_t>(handedCount) + 1];
      std::memcpy(handed, execData.arguments, (static_cast<std::size_t>(handedCount) + 1) * sizeof(char*));
      FuseLinks::setSubjectArguments(handedCount, handed);
    }
  } else {
    // Without a hand-over the name is the last component of the first argument: "/usr/bin/ls"
    // gives "ls", a text without a slash is used whole, and an empty list gives an empty name.
    const char* first = fuse->argumentList.arguments.head != nullptr ? fuse->argumentList.arguments.head->item->text : "";
    const char* slash = std::strrchr(first, '/');
    fuse->setProcessName(context, slash != nullptr ? slash + 1 : first);
  }
  // The host thread takes the name too: the host's view of this process, which other
  // processes' ps and pgrep read, names it as an x86 kernel would.
  char hostName[16];
  fuse->getProcessName(context, hostName);
  prctl(PR_SET_NAME, hostName);

  // The stack image.
  const std::size_t count = fuse->argumentList.count();
  const char** argv = new const char*[count + 1];
  std::size_t index = 0;
  for (LiteListNode<ArgvManager::Argument*>* node = fuse->argumentList.arguments.head; node != nullptr; node = node->next)
    argv[index++] = node->item->text;
  argv[count] = nullptr;
  std::uint32_t environmentCount = 0;
  std::size_t environmentBytes = 0;
  char** environment = envVarManager.createEnvironmentArray(false, 0, &environmentCount, &environmentBytes);
  ELFStackBuilder builder;
  const SubjectAddress stackPointer =
      builder.buildStack(static_cast<SubjectAddress>(getSubjectStackTop()), static_cast<int>(count), argv,
                         static_cast<int>(environmentCount), environment, &fuse->auxiliaryList, loader->is32Bit);
  // The argument strings belong to argumentList, so only the array is freed. The environment
  // strings were made for this call and go with their array, once the stack has been built.
  delete[] argv;
  for (std::uint32_t i = 0; i < environmentCount; ++i) delete[] environment[i];
  delete[] environment;

  fuse->initialBreak = initialBreakOf(loader->breakStart, loader->elfType, loader->interpreterPath != nullptr);
  // The heap starts out empty, with both breaks equal.
  fuse->currentBreak = fuse->initialBreak;
  fuse->conventions->setInitialRegisters(context, static_cast<std::uint32_t>(stackPointer));

  registerInheritedDescriptors(context);

  fuse->conventions->initialiseDescriptorTables(context);
  // The listener was created early but is let go only now, after the registers, descriptors and
  // descriptor tables have been set up.
  channel->listener->letStart();
  channel->ignoreClientIfPrivileged(context);

  SubjectExecutionState state(X86CompatibilityTag(fuse->getInitialPrecisionWord()),
                              static_cast<std::uint32_t>(fuse->startAddress));
  fuse->conventions->traceExecve(context, &state);
  delete loader;
  return state;
}
