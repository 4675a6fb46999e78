/*
 * Decodes the PowerPC load or store that a host fault interrupted, and uses its address, size and
 * kind to correct the signal information, to let the instruction run again, or to have the target
 * interpreter carry out a store that crosses a page. An inspection builds a FaultInspector around
 * the saved context, calls decodeFaultingInstruction, and relies on the recorded access only while
 * decoded is still set. What outlives an inspection is a per-thread record of the last retried
 * fault, which keeps determineCorrectSiginfo from retrying one fault twice in a row. Interpreter
 * runs take memoryMapLock.
 */
#include "fuse/Tlinux-Sx86-Tppc/FaultInspector.h"

#include <sys/mman.h>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "utilities/common/HostFaultFacts.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/Tppc/PowerPCInstructions.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/common/UtilitiesLinks.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

namespace {

constexpr std::uint64_t CHECK_PAGE_SIZE = 4096;
constexpr std::uint32_t LOAD_ACCESS = PROT_READ;
constexpr std::uint32_t STORE_ACCESS = PROT_WRITE;

std::uint64_t faultAddressOf(const siginfo_t* info) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
}

// The fault a thread last let run again, so that it is retried only once.
struct RetriedFault {
  std::uint64_t nip;
  std::uint64_t address;
  int signal;
  bool held;
};
thread_local RetriedFault lastRetried = {0, 0, 0, false};

// True when the fault may run again: it is not the one this thread retried just before.
bool mayRetry(const siginfo_t* info, const ExceptionState* context) {
  std::uint64_t nip = context->getNip(), address = faultAddressOf(info);
  if (lastRetried.held && lastRetried.nip == nip && lastRetried.address == address &&
      lastRetried.signal == info->si_signo) {
    // Forgetting the fault as it is forwarded means that a later occurrence gets one fresh retry.
    lastRetried.held = false;
    reportLogRecord("Forwarding synchronous signal %d at %p after one retry\n", info->si_signo,
                    reinterpret_cast<void*>(nip));
    return false;
  }
  lastRetried = RetriedFault{nip, address, info->si_signo, true};
  return true;
}

// Whether the subject page of a host page is held in the address space the access used,
// and with every protection bit of kind. 0 when it is, else the si_code that says why not.
int pageRefusal(std::uint64_t hostPage, std::uint32_t kind) {
  // A host page address carries the address space ID in its upper 32 bits and the subject page in
  // its lower 32. For 0x300010000 the subject page is 0x10000, and its holder must be 3.
  std::uint32_t subjectPage = static_cast<std::uint32_t>(hostPage);
  AddressSpaceID holder = getAddressSpaceIDOfPage(subjectPage);
  if (holder == NO_ADDRESS_SPACE || holder != (hostPage >> 32)) return SEGV_MAPERR;
  std::uint32_t protection = static_cast<std::uint32_t>(MultiRangePosixMemoryMapper::getPageProt(subjectPage));
  return (protection & kind) == kind ? 0 : SEGV_ACCERR;
}

// The inspector's view of a decodable store crossing a page of the given size.
bool isCrossingStore(const FaultInspector& inspector, std::uint64_t page) {
  // The access crosses only if its last byte lies beyond the page. With 4096-byte pages, 8 bytes
  // at offset 4092 give 4100 and cross, while 8 bytes at offset 4088 give exactly 4096 and do not.
  // The mask needs a page size that is a power of two.
  return inspector.decoded && inspector.accessKind == STORE_ACCESS &&
         (inspector.faultAddress & (page - 1)) + inspector.accessSize > page;
}

}  // namespace

bool decodeForFacts(const ucontext_t* context, std::uint64_t* address, std::uint64_t* size, std::int64_t* kind) {
  // The downcast holds because ExceptionState derives from ucontext_t.
  return FaultInspector::getFaultingAccess(static_cast<const ExceptionState*>(context), address, size, kind);
}

FaultInspector::FaultInspector(ExceptionState* context)
    : context(context),
      targetLittleEndian(static_cast<std::uint8_t>(context->getGpr(HOST_MSR_REGISTER) & 1)),
      decoded(0) {
  decoder.setVisitor(this);
}

void FaultInspector::decodeFaultingInstruction() {
  // Success is assumed first; a failed fetch or decodeUnhandled, called back by the decoder,
  // clears it.
  decoded = 1;
  std::uint32_t word;
  if (!readHostWord(context->getNip(), &word)) {
    // The fault was the fetch of the instruction itself.
    decoded = 0;
    instructionUnreadable = 1;
    return;
  }
  if (targetLittleEndian) word = __builtin_bswap32(word);
  decoder.decode(word);
}

#define FAULT_INSPECTOR_OPERATION(Name, row) \
  void FaultInspector::decode##Name(PPCTargetInterpreterInstruction word) { decodeRow(row, word); }
PPC_DECODER_MEMORY_INSTRUCTIONS(FAULT_INSPECTOR_OPERATION)
#undef FAULT_INSPECTOR_OPERATION

void FaultInspector::decodeRow(const PowerPCInstructionRow& row, PPCTargetInterpreterInstruction word) {
  switch (row.kind) {
    case PowerPCAccessKind::LoadString:
    case PowerPCAccessKind::StoreString:
      decodeUnhandled(word);
      break;
    case PowerPCAccessKind::LoadMultiple:
    case PowerPCAccessKind::StoreMultiple:
      decodeMultiple(row, word);
      break;
    default:
      decodeAccess(row, word);
  }
}

void FaultInspector::decodeAccess(const PowerPCInstructionRow& row, PPCTargetInterpreterInstruction word) {
  const ExceptionState* state = context;
  // The address comes from the registers saved at the fault, so decoding must happen before
  // anything changes the context.
  faultAddress = row.effectiveAddress(word, [state](std::uint32_t n) { return state->getGpr(n); });
  accessSize = static_cast<std::uint8_t>(row.width);
  accessKind = row.isStore() ? STORE_ACCESS : LOAD_ACCESS;
}

void FaultInspector::decodeUnhandled(PPCTargetInterpreterInstruction word) {
#define WHOLE_VECTOR_ACCESS(Name, row) \
  if (row.matches(word)) {              \
    decodeAccess(row, word);            \
    return;                             \
  }
  PPC_DECODER_UNHANDLED_ACCESSES(WHOLE_VECTOR_ACCESS)
#undef WHOLE_VECTOR_ACCESS
  decoded = 0;
}

void FaultInspector::decodeMultiple(const PowerPCInstructionRow&, PPCTargetInterpreterInstruction word) {
  reportInternalError("Failed to decode instruction at %p, instruction 0x%x",
                      reinterpret_cast<void*>(context->getNip()), word);
}

void FaultInspector::determineCorrectSiginfo(siginfo_t* info, ExceptionState* context, bool* retry) {
  int signal = info->si_signo;
  std::uint64_t address = faultAddressOf(info);
  bool wantRetry = false;
  // With si_code 0 the siginfo gives no reason for the fault, so it is worked out from the decoded
  // access and the protection of the pages it touches.
  if (signal == SIGSEGV && info->si_code == 0 && (address >> 32) == 0 &&
      hostFaultFactsOf(info, context).interruptKind == HOST_DATA_STORAGE_INTERRUPT) {
    FaultInspector inspector(context);
    inspector.decodeFaultingInstruction();
    if (!inspector.decoded) {
      wantRetry = true;
    } else {
      std::uint64_t page = HostPage::size();
      std::uint64_t first = inspector.faultAddress & ~(page - 1);
      // An access can touch two pages. With 64 KiB pages, 8 bytes at 0x1FFFC have first 0x10000
      // and last 0x20000; the minus one keeps an access that ends exactly at a boundary on one
      // page.
      std::uint64_t last = (inspector.faultAddress + inspector.accessSize - 1) & ~(page - 1);
      int code = pageRefusal(first, inspector.accessKind);
      std::uint64_t at = inspector.faultAddress;
      if (code == 0) {
        code = last == first ? 0 : pageRefusal(last, inspector.accessKind);
        // When only the second page refuses, the first byte that could not be accessed is that
        // page's start, not the start of the access.
        at = last;
      }
      if (code == 0) {
        // Both pages permit the access now, so there is no refusal to report and the instruction
        // can run again.
        wantRetry = true;
      } else {
        info->si_code = code;
        info->si_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(at));
      }
    }
  } else if ((signal == SIGSEGV || signal == SIGBUS) && info->si_code >= 1 && address != context->getNip()) {
    // (A fault at NIP itself is the instruction's fetch: its word is not read. Nor is it
    // retried when the word cannot be read: the emulator reports such a fetch without an
    // address.)
    FaultInspector inspector(context);
    inspector.decodeFaultingInstruction();
    if (!inspector.decoded && !inspector.instructionUnreadable) {
      if (mayRetry(info, context)) {
        reportLogRecord("Retrying synchronous signal %d at %p\n", signal, reinterpret_cast<void*>(context->getNip()));
        *retry = true;
      }
      // Returning here skips the reset at the end, which would erase the record mayRetry has just
      // made and allow the same fault endless retries.
      return;
    }
  }
  // mayRetry changes the record, so it is asked only when a retry is really wanted.
  if (wantRetry && mayRetry(info, context)) {
    *retry = true;
    return;
  }
  // A fault that is no candidate for a retry ends the sequence, so an earlier fault may be retried
  // again if it returns.
  if (!wantRetry && (signal == SIGSEGV || signal == SIGBUS)) lastRetried.held = false;
}

int FaultInspector::isStoreCrossingPage(ThreadContext* thread, ExceptionState* context) {
  FaultInspector inspector(context);
  inspector.decodeFaultingInstruction();
  // This test uses 4096 whatever the host page size is, unlike handlePageCrossingStoreFault, which
  // uses HostPage::size.
  if (!isCrossingStore(inspector, CHECK_PAGE_SIZE)) return 0;
  std::uint32_t result = 0;
  if (!runTargetInterpreterOnFault(thread, context, &result)) return 2;
  return result == TargetInterpreter::EXECUTED ? 2 : 0;
}

bool FaultInspector::getFaultingAccess(const ExceptionState* context, std::uint64_t* address, std::uint64_t* size,
                                       std::int64_t* kind) {
  // The cast only satisfies the constructor's parameter type; decoding reads the context without
  // writing to it.
  FaultInspector inspector(const_cast<ExceptionState*>(context));
  inspector.decodeFaultingInstruction();
  if (!inspector.decoded) return false;
  *address = inspector.faultAddress;
  *size = inspector.accessSize;
  *kind = inspector.accessKind;
  return true;
}

int handlePageCrossingStoreFault(ThreadContext* thread, siginfo_t* info, ExceptionState* context) {
  if (thread == nullptr || thread->inTranslator != 0) return PAGE_CROSSING_NOT_TAKEN;
  std::uint64_t nip = context->getNip();
  for (const SpecialSiteRecord& site : specialSites) {
    // The comparison depends on the numeric order of the site types: those above
    // SPECIAL_INTERPRETER_ACCESS are refused.
    if (site.address == nip && site.type > SPECIAL_INTERPRETER_ACCESS) return PAGE_CROSSING_NOT_TAKEN;
  }
  if (!MachineStateLinks::isTranslatedCode(nip)) return PAGE_CROSSING_NOT_TAKEN;
  // SI_TKILL has to pass because the signal resent below comes back with that code.
  if (info->si_code != 0 && info->si_code != SI_TKILL) return PAGE_CROSSING_NOT_TAKEN;
  FaultInspector inspector(context);
  inspector.decodeFaultingInstruction();
  if (!isCrossingStore(inspector, HostPage::size())) return PAGE_CROSSING_NOT_TAKEN;
  std::uint32_t result = 0;
  if (!runTargetInterpreterOnFault(thread, context, &result)) {
    // The interpreter has not run, so the context still points at the store when the signal
    // arrives again.
    tkillThread(getThreadId(), info->si_signo);
    return PAGE_CROSSING_RESENT;
  }
  return result == TargetInterpreter::EXECUTED ? PAGE_CROSSING_COMPLETED : PAGE_CROSSING_NOT_TAKEN;
}

bool runTargetInterpreterOnFault(ThreadContext* thread, ExceptionState* context, std::uint32_t* result) {
  // Waiting could deadlock, since in a signal handler the interrupted code may itself hold the
  // lock.
  if (!tryAcquireStaticLockNoContext(&memoryMapLock)) return false;
  *result = TargetInterpreter::UNHELD_PAGE;  // without an interpreter the access stays as it faulted
  if (TargetInterpreter* interpreter = MachineStateLinks::createPPCTargetInterpreter()) {
    interpreter->run(thread, context);
    *result = static_cast<std::uint32_t>(interpreter->getResult());
    delete interpreter;
  }
  // Every path after the lock is taken must reach this release; an early return above would leave
  // memoryMapLock held.
  releaseStaticLockNoContext(&memoryMapLock);
  return true;
}
