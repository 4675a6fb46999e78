/*
 * Settles memory faults by changing the interrupted registers, by rewriting the siginfo or by
 * stepping the faulting instruction. The first two handlers recognise the faulting code with
 * classifyFaultSite and share sendToAddressSpace; the third goes by the fault address and works
 * under the mapper's lock. PASS_ON leaves the fault unsettled, though the siginfo may have been
 * rewritten by then.
 */
#include "subjectMachineStateManager/exceptions/common/SegvPrefilters.h"

#include <cstdint>

#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/FaultSiteTable.h"
#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "utilities/Tlinux/OrderedAccess.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

namespace {

std::uint64_t faultAddress(const siginfo_t* info) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
}

// An accessor whose subject page is held in another address space is sent there: its
// address register gets the page's address space, and the access runs again.
bool sendToAddressSpace(const siginfo_t* info, ExceptionState* state) {
  if (info->si_code != SEGV_MAPERR) return false;
  const std::uint32_t subjectAddress = static_cast<std::uint32_t>(faultAddress(info));
  const AddressSpaceID space = getAddressSpaceIDOfPage(subjectAddress);
  if (space == NO_ADDRESS_SPACE) return false;
  // The space goes in the upper 32 bits: space 5 and subject address 0x08049000 give
  // 0x0000000508049000.
  state->setGpr0((static_cast<std::uint64_t>(space) << 32) | subjectAddress);
  return true;
}

}  // namespace

HandleResponse sigHandlerAddressSpaceFault(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  if (info->si_code != SEGV_MAPERR) return PASS_ON;
  // The site is checked first because sendToAddressSpace overwrites register 0, which in other
  // code may hold a live value.
  if (classifyFaultSite(state) == SPECIAL_ORDERED_ACCESS && sendToAddressSpace(info, state)) return REQUIRE_RETURN;
  return MachineStateLinks::isStoreCrossingPage(context, state) == 2 ? REQUIRE_RETURN : PASS_ON;
}

HandleResponse sigHandlerCodeFetchFault(siginfo_t* info, ExceptionState* state, ThreadContext*) {
  // On Linux a si_code of zero or less marks a signal sent by a process, not a fault, so its
  // si_addr means nothing here.
  if (state == nullptr || info->si_code <= 0 || classifyFaultSite(state) != SPECIAL_CODE_FETCH) return PASS_ON;
  if (sendToAddressSpace(info, state)) return REQUIRE_RETURN;
  // No address space holds the page, so running the access again would only fault again. The
  // result register gets the failure answer and NIP moves on to the resume point.
  state->setGpr(CODE_FETCH_RESULT_REGISTER, static_cast<std::uint64_t>(FAILED_CODE_FETCH));
  state->setNip(state->getNip() + CODE_FETCH_RESUME_OFFSET);
  return REQUIRE_RETURN;
}

HandleResponse sigHandlerRedirectedAccess(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  if (info->si_code != SEGV_MAPERR && info->si_code != SEGV_ACCERR) return PASS_ON;
  std::uint64_t address = faultAddress(info);
  if (RedirectingSharedMemoryMapper::isInRedirectWindow(address)) {
    // The interpreter's own access: the subject sees the access it recorded.
    std::uint32_t subjectAddress = MachineStateLinks::interpreterLastAccess(context);
    // The siginfo is changed in place, so whoever handles the fault after PASS_ON sees the subject
    // address instead of the window address.
    info->si_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(subjectAddress));
    // The page exists in some address space, so to the subject this is a refused access, not an
    // unmapped one.
    if (getAddressSpaceIDOfPage(subjectAddress) != NO_ADDRESS_SPACE) info->si_code = SEGV_ACCERR;
    return PASS_ON;
  }
  RedirectingSharedMemoryMapper* mapper = theRedirectingMapper;
  if (mapper == nullptr) return PASS_ON;
  // The lock spans both the lookup and the step. No path returns before the release below, and a
  // new one must not either.
  acquireStaticLockNoContext(&mapper->lock);
  HandleResponse answer = PASS_ON;
  if (mapper->findRedirectedMapping(static_cast<std::uint32_t>(address)) != nullptr) {
    if (TargetInterpreter* interpreter = MachineStateLinks::createPPCTargetInterpreter()) {
      // The flag is up only during the step, while this path holds the lock, and has to be down
      // again before the release.
      RedirectingSharedMemoryMapper::lockHeldByFaultPath = true;
      interpreter->run(context, state);
      RedirectingSharedMemoryMapper::lockHeldByFaultPath = false;
      std::uint32_t result = interpreter->getResult();
      if (result == TargetInterpreter::EXECUTED) {
        answer = REQUIRE_RETURN;
      } else if (result == TargetInterpreter::TRANSLATED_CODE_ACCESS) {
        // The step stopped at a reservation instruction without executing it, so the code restarts
        // under forced interpretation. Other results, such as UNHELD_PAGE, keep PASS_ON.
        MachineStateLinks::forceInterpretation(context);
        answer = REQUIRE_RESTART;
      }
      delete interpreter;
    }
  }
  releaseStaticLockNoContext(&mapper->lock);
  return answer;
}
