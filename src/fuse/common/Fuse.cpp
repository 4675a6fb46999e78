/*
 * Creates and tears down the object that stands for the subject process and gives other modules
 * narrow ways into it. Construction copies the program path, sets the subject's memory layout and
 * registers a view through which error reports read the object; destruction withdraws that view
 * before freeing what it reads. Signal actions go straight to the host kernel, and system calls
 * are passed to theSubjectConventions, which must exist by then. The link functions at the end
 * work through theFuse: the recording ones ignore a null object or one of another kind, while
 * setting a signal action requires the object to exist.
 */
#include "fuse/common/Fuse.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "binUtils/common/BinUtilsLinks.h"
#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-linux26-Tppc64/AuxiliaryVector.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/common/ThreadSignals.h"

BaseFuse* theFuse = nullptr;

namespace {

// The kernel's record for rt_sigaction on this host: the mask is the kernel's 64 bits.
struct KernelSigaction {
  // The kernel reads these fields by position, so their order and widths must not change. The C
  // library's struct is laid out differently, which is why setTargetSigaction copies field by
  // field.
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};

}  // namespace

// Returns 0 or an errno value. A null action only queries, and previous is written only after the
// call has succeeded.
int Fuse::setTargetSigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
  // The raw call: the C library refuses the signals it reserves for itself.
  KernelSigaction newAction;
  KernelSigaction oldAction;
  std::memset(&oldAction, 0, sizeof oldAction);
  if (action != nullptr) {
    newAction.handler = reinterpret_cast<void*>(action->sa_handler);
    // Going through unsigned int prevents sign extension: SA_RESETHAND is 0x80000000, which would
    // otherwise become 0xffffffff80000000.
    newAction.flags = static_cast<unsigned long>(static_cast<unsigned int>(action->sa_flags));
    newAction.restorer = reinterpret_cast<void*>(action->sa_restorer);
    newAction.mask = action->sa_mask.__val[0];
  }
  // The last argument is the size of the mask, 8 bytes, which the kernel checks against its own.
  long result = hostCall(SYS_rt_sigaction, signal, action != nullptr ? &newAction : nullptr,
                         previous != nullptr ? &oldAction : nullptr, sizeof(unsigned long));
  if (result != 0) return errno;
  if (previous != nullptr) {
    // The C library's mask is longer than the kernel's 64 bits, so the words after the first are
    // zeroed here.
    std::memset(previous, 0, sizeof *previous);
    previous->sa_handler = reinterpret_cast<void (*)(int)>(oldAction.handler);
    previous->sa_flags = static_cast<int>(oldAction.flags);
    previous->sa_restorer = reinterpret_cast<void (*)()>(oldAction.restorer);
    previous->sa_mask.__val[0] = oldAction.mask;
  }
  return 0;
}

int mainThreadTid = 0;
std::uint8_t reportParentAsInit = 1;
std::uint8_t reportParentAsInitSaved = 1;

namespace {

constexpr std::uint32_t AUXILIARY_PLATFORM = 15;

}  // namespace

Fuse::Fuse(const char* path)
    : programPath(nullptr),
      programInode(0),
      auxiliaryPool(new AuxiliaryListPool()),
      auxiliaryList(auxiliaryPool),
      platformStringAddress(0),
      initialBreak(0),
      startAddress(0),
      currentBreak(0),
      threadsCreated(0),
      effectiveUid(0),
      effectiveGid(0),
      conventions(nullptr),
      errorReportView(this) {
  // The link functions test this value before they cast theFuse to Fuse.
  instanceKind = 1;
  listenerThreadId = 0;
  const std::size_t length = std::strlen(path);
  programPath = new char[length + 1];
  std::memcpy(programPath, path, length + 1);
  futureMappingsLocked = 0;
  effectiveUid = geteuid();
  effectiveGid = getegid();
  SubjectConventions::setSubjectLayout();
  // Registered last, when programPath, which the view hands out, is already filled in.
  ErrorManagerLinks::processEmulation = &errorReportView;
}

Fuse::~Fuse() {
  // Only this object's own view is withdrawn; one registered since by another object stays.
  if (ErrorManagerLinks::processEmulation == &errorReportView) ErrorManagerLinks::processEmulation = nullptr;
  // The list was built on the pool, so it is emptied while the pool still exists.
  auxiliaryList.clear();
  delete auxiliaryPool;
  delete conventions;
  delete[] programPath;
}

int Fuse::transformPath(ThreadContext* context, const char* in, char* out, std::size_t size, int extra) {
  return transformProcPath(context, in, out, size, extra);
}

std::uint64_t Fuse::maskSubjectWord(std::uint64_t value) { return value & 0xffffff; }

const char* Fuse::getInterpreterFsRoot() { return FU_INTERPRETER_FSROOT; }

int Fuse::runTranslator(int argc, char** argv, char** envp) {
  mainThreadTid = getThreadId();
  return FuseLinks::startTranslator(argc, argv, envp);
}

// Counts the entries first to size the array, then converts them one by one. With 8 bytes to an
// entry, 20 entries give 160 bytes.
std::uint8_t* Fuse::getSubjectAuxiliaryVector(std::uint32_t* outSize) const {
  // The position is kept here: /proc and core readers walk the list from several threads.
  std::uint32_t count = 0;
  for (const LiteListNode<Auxiliary*>* node = auxiliaryList.head; node != nullptr; node = node->next) ++count;
  const std::uint32_t entryBytes = i386record::AUXV_ENTRY.bytes;
  std::uint8_t* vector = new std::uint8_t[entryBytes * count];
  std::uint8_t* at = vector;
  for (const LiteListNode<Auxiliary*>* node = auxiliaryList.head; node != nullptr;
       node = node->next, at += entryBytes) {
    const Auxiliary* item = node->item;
    // The platform entry's value is replaced in the copy only, because the string's address is
    // recorded separately from the list.
    const AuxiliaryEntry entry{item->type, item->type == AUXILIARY_PLATFORM ? platformStringAddress : item->value};
    hostRecordToI386(i386record::AUXV_ENTRY, &entry, at);
  }
  *outSize = entryBytes * count;
  return vector;
}

void Fuse::handleSyscall(ThreadContext* context) {
  if (theSubjectConventions == nullptr) reportInternalError("Function not implemented.");
  theSubjectConventions->handleSyscall(context);
}

void Fuse::destroyServerChannel(void*, void*, ThreadContext* context) {
  if (context == nullptr || context->serverChannel == nullptr) return;
  delete context->serverChannel;
  // Clearing the pointer makes a second call harmless.
  context->serverChannel = nullptr;
}

bool Fuse::isSubjectBinaryKind(int kind) const { return SubjectConventions::isSubjectBinaryKind(kind); }

bool isMemoryConsistencyModeOff() { return memoryConsistencyMode == 0; }

std::uint64_t getInaccessibleTargetAddress(ThreadContext*, std::uint32_t) {
  return (std::uint64_t{1} << 44) - HostPage::size();
}

namespace fuseLinkTargets {

int targetSigactionOfFuse(int signal, const struct sigaction* action, struct sigaction* previous) {
  return theFuse->setTargetSigaction(signal, action, previous);
}

ThreadContext* listenerContextOfFuse() {
  // A thread that recorded a context of its own knows without a system call whether it is
  // the listener.
  const ThreadContext* own = CommonThreadManager::callingThreadsContext();
  if (own != nullptr && own->isListenerThread == 0) return nullptr;
  BaseFuse* fuse = theFuse;
  // An id of 0 means that no listener is recorded, and testing it first saves the system call. The
  // ids are compared for a thread without a recorded context as well as for one marked as the
  // listener.
  if (fuse != nullptr && fuse->listenerThreadId != 0 &&
      fuse->listenerThreadId == static_cast<std::uint32_t>(hostCall(SYS_gettid))) {
    return fuse->listenerContext;
  }
  return nullptr;
}

void recordPlatformStringInFuse(std::uint64_t address) {
  // The kind is checked because theFuse is a BaseFuse pointer and the static cast itself verifies
  // nothing.
  if (theFuse != nullptr && theFuse->instanceKind == 1) static_cast<Fuse*>(theFuse)->platformStringAddress = address;
}

void recordArgumentAreaInFuse(std::uint32_t first, std::uint32_t last) {
  if (theFuse == nullptr || theFuse->instanceKind != 1) return;
  static_cast<Fuse*>(theFuse)->argumentAreaFirst = first;
  static_cast<Fuse*>(theFuse)->argumentAreaLast = last;
}

}  // namespace fuseLinkTargets
