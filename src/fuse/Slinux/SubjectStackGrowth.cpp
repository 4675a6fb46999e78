#include <csignal>
#include <cstdint>

#include "errorManager/jx/common/Report.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

std::uint32_t subjectStackProtection = 3;

namespace {

// The stack grows in steps of this much subject memory.
constexpr std::uint32_t STACK_GROWTH_GRANULE = 0x10000;
// How far below the stack top the SIGSEGV handler grows the stack when RLIMIT_STACK is
// infinite.
constexpr std::uint64_t UNLIMITED_STACK_REACH = 0x1400000;
// The partition-manager mode in which every mode bit is set.
constexpr std::uint32_t ALL_PARTITION_MANAGER_MODES = 63;
// Below this every access belongs to the address-cropping trap region at the top of the
// 64-bit space.
constexpr std::uint64_t UNDERFLOW_TRAP_LIMIT = ~std::uint64_t{0};

struct rlimit stackLimitOrFail() {
  struct rlimit limit;
  if (FuseLinks::readStackLimit(&limit) != 0) reportInternalError("getrlimit failed.");
  return limit;
}

std::uint64_t pageUp(std::uint64_t value) {
  const std::uint64_t page = RangeMemoryManager::subjectPageSize;
  return (value + page - 1) & ~(page - 1);
}
std::uint64_t pageDown(std::uint64_t value) { return value & ~std::uint64_t{RangeMemoryManager::subjectPageSize - 1}; }

bool stackReadable() { return (subjectStackProtection & 1) != 0; }
bool stackWritable() { return (subjectStackProtection & 2) != 0; }
bool stackExecutable() { return (subjectStackProtection & 4) != 0; }

// Grows the stack down to address under memoryMapLock, taken the signal-time way.
bool growStackFromSignal(ThreadContext* context, std::uint32_t address) {
  acquireMemoryManagerLock(context);
  const bool grown = Fuse::tryToAllocateMoreSubjectStack(context, address);
  releaseStaticLock(&memoryMapLock, context);
  return grown;
}

std::uint32_t low32(const void* address) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(address));
}

// The first area that breaks covering [start, end) in order: 1 none holds start, 3 a gap,
// 6 the areas end early; 0 when they cover it.
MemoryProtectError coverageError(std::uint64_t start, std::uint64_t end) {
  const RangeMemoryManager::VMArea* area = RangeMemoryManager::findAreaContaining(static_cast<address_t>(start));
  if (area == nullptr) return 1;
  while (area->end() < end) {
    const RangeMemoryManager::VMArea* next = area->next;
    if (next == nullptr || next == RangeMemoryManager::tail() || next->start >= end) return 6;
    if (next->start != area->end()) return 3;
    area = next;
  }
  return 0;
}

}  // namespace

bool Fuse::tryToAllocateMoreSubjectStack(ThreadContext* context, SubjectAddress address) {
  const struct rlimit limit = stackLimitOrFail();
  const std::uint64_t top = getSubjectStackTop();
  const std::uint64_t stackLimit = getSubjectStackLimit();
  if (limit.rlim_cur != RLIM_INFINITY && static_cast<std::uint32_t>(top - address) > limit.rlim_cur) return false;
  const std::uint32_t newBottom = (address - 1) & ~(STACK_GROWTH_GRANULE - 1);
  if (newBottom >= stackLimit) return false;
  // Growth never lays the stack over another mapping: below the usual placement ceiling
  // the mappings of the program interpreter and libraries may lie right under the stack.
  if (!RangeMemoryManager::isRangeFree(newBottom, stackLimit)) return false;
  const std::uint64_t length = pageUp(stackLimit - newBottom);
  BaseFuse* fuse = theFuse;
  const MemoryMapType flag = fuse != nullptr && fuse->futureMappingsLocked != 0 ? MEMORY_MAP_LOCKED : 0;
  MemoryMapError error = 0;
  FuseLinks::commitSubjectMemory(context, newBottom, length,
                                 {stackReadable(), stackWritable(), stackExecutable(), true, false}, error, flag);
  if (error != 0) reportInternalError("failed to mmap stack");
  RangeMemoryManager::recordMappingInRange(newBottom, static_cast<address_t>(length), stackReadable(), stackWritable(),
                                           stackExecutable(), flag, false, nullptr, 0, 0, -1, 0);
  RangeMemoryManager::remapMemory(static_cast<address_t>(stackLimit), newBottom,
                                  static_cast<address_t>(top - stackLimit), static_cast<address_t>(top - newBottom));
  setSubjectStackLimit(newBottom);
  return true;
}

HandleResponse Fuse::sigHandlerStackExtend(siginfo_t* info, ExceptionState*, ThreadContext* context) {
  if (preciseMechanismActive && partitionManagerMode == ALL_PARTITION_MANAGER_MODES) {
    SignalManagerAboveOS::removeHandler(context, handlerValue(&Fuse::sigHandlerStackExtend), PREFILTER_SIGNAL, SIGSEGV);
    return PASS_ON;
  }
  if (info->si_code != SEGV_MAPERR) return PASS_ON;
  const struct rlimit limit = stackLimitOrFail();
  const std::uint32_t address = low32(info->si_addr);
  const std::uint64_t top = getSubjectStackTop();
  const std::uint64_t reach = limit.rlim_cur == RLIM_INFINITY ? UNLIMITED_STACK_REACH : limit.rlim_cur;
  const std::uint64_t lowest = top > reach ? top - reach : 0;
  if (address >= getSubjectStackLimit() || address < lowest) return PASS_ON;
  return growStackFromSignal(context, address) ? REQUIRE_RETURN : PASS_ON;
}

HandleResponse Fuse::sigHandlerSMC(siginfo_t* info, ExceptionState*, ThreadContext* context) {
  BaseFuse* fuse = theFuse;
  const int signal =
      static_cast<int>(fuse != nullptr ? fuse->maskSubjectWord(static_cast<std::uint64_t>(info->si_signo))
                                       : static_cast<std::uint64_t>(info->si_signo));
  const std::uint64_t faultAddress = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uint32_t address = static_cast<std::uint32_t>(faultAddress);
  const std::uint64_t trapSize = static_cast<std::uint32_t>(ADDRESS_CROPPING_TRAP_PAGE_SIZE);
  // A fault raised with its x86 trap number above the signal number is the instruction's
  // own (a fetch from a page the subject may not execute, say): no host protection of code
  // pages stopped it, and the pages' rights stand.
  if (subjectSignalNumber(info) != info->si_signo) return PASS_ON;
  if (info->si_code == SEGV_ACCERR) {
    if (OPTIMISE_ADDRESS_CROPPING && faultAddress >= ADDRESS_CROPPING_TRAP_START &&
        faultAddress < ADDRESS_CROPPING_TRAP_START + trapSize) {
      reportInternalError("Address Crop Failure - overflow occured.");
    }
    context->currentPartition = nullptr;
    acquireMemoryManagerLock(context);
    const bool handled = fuse != nullptr && fuse->checkSubjectPageAccess(context, address) != 0;
    releaseStaticLock(&memoryMapLock, context);
    if (handled) {
      if (context->interpreter != nullptr) context->interpreter->forceInterpret = 1;
      return REQUIRE_RESTART;
    }
  } else if (info->si_code == SEGV_MAPERR) {
    if (OPTIMISE_ADDRESS_CROPPING && faultAddress >= UNDERFLOW_TRAP_LIMIT - trapSize) {
      reportInternalError("Address Crop Failure - underflow occured.");
    }
    const std::uint64_t stackPointer = readRegisterWord(context->registers, REG_ESP);
    if (address < getSubjectStackLimit() && std::uint64_t{address} + 32 > stackPointer &&
        growStackFromSignal(context, address)) {
      return REQUIRE_RESTART;
    }
  } else if (info->si_code == PTRACE_RESTART_CODE) {
    return PASS_ON;
  }
  // A SIGSEGV that a process sent (code 0 or less) is dropped when the subject ignores it
  // or blocks it; one the subject blocks is otherwise left to the chains.
  const bool sent = info->si_code <= 0;
  if (context->getSubjectHandler(signal) == SUBJECT_SIG_IGN && sent) return REQUIRE_RESTART;
  if (sigismember(&context->subjectSignalMask, SIGSEGV) == 1) return sent ? REQUIRE_RESTART : PASS_ON;
  return PASS_ON;
}

void Fuse::applyNewStackProtection(ThreadContext* context, SubjectAddress start, SubjectAddress length, bool read,
                                   bool write, bool execute, bool wholeStack, bool unsupported,
                                   MemoryProtectError& error) {
  if (unsupported) reportInternalError("Reached a section of a function which has not yet been implemented.");
  error = 0;
  const std::uint64_t begin = pageDown(wholeStack ? getSubjectStackLimit() : start);
  const std::uint64_t end = pageUp(std::uint64_t{start} + length);
  acquireMemoryManagerLock(context);
  acquireCodeManagerLock(context);
  error = coverageError(begin, end);
  for (std::uint64_t cursor = begin; error == 0 && cursor < end;) {
    const RangeMemoryManager::VMArea* area = RangeMemoryManager::findAreaContaining(static_cast<address_t>(cursor));
    const std::uint64_t partEnd = area->end() < end ? area->end() : end;
    SoftwareMultiRangePosixMemoryMapper::protectMemory(context, cursor, partEnd - cursor, read, write, execute, error,
                                                       true);
    if (error == 0) RangeMemoryManager::protectAreasInRange(cursor, partEnd, read, write, execute);
    cursor = partEnd;
  }
  releaseStaticLock(&codeManagerLock, context);
  releaseStaticLock(&memoryMapLock, context);
  if (error == 0) {
    subjectStackProtection = (read ? 1u : 0u) | (write ? 2u : 0u) | (execute ? 4u : 0u);
  }
}
