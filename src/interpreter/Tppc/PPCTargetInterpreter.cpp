/*
 * Drives the instruction cycle on a signal context's registers. prepare binds the image and loads
 * the processor's FPSCR from it, so it must precede any step; step then fetches the word at NIP
 * and lets the decoder call back the matching decode operation. A refused access leaves that
 * operation through checkAccess, which jumps back into stepWithRecovery and so skips the NIP
 * advance and the FPSCR store. The outcome stays in result.
 */
#include "interpreter/Tppc/PPCTargetInterpreter.h"

#include <sys/mman.h>

#include "errorManager/jx/common/Report.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/common/HostFaultFacts.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "interpreter/Sx86/SubjectMemory.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

namespace {

// The memory check's page, whatever the host's page size.
constexpr std::uint64_t CHECK_PAGE_MASK = 4095;
constexpr std::uint64_t SUBJECT_SPACE_LAST = 0xFFFFFFFFu;
constexpr std::uint64_t ADDRESS_TOP_BITS = 0xF000000000000000ull;

// Whether a held subject page can be reached: not redirected, or redirected with a window.
bool reachable(std::uint32_t page) {
  if ((subjectPageMap[page >> SUBJECT_PAGE_SHIFT] & PAGE_REDIRECTED) == 0) return true;
  bool redirected = false;
  redirectSharedMemoryAddress(nullptr, nullptr, page, &redirected);
  return redirected;
}

}  // namespace

PPCTargetInterpreter::PPCTargetInterpreter() { decoder.setVisitor(this); }

void PPCTargetInterpreter::setHostVscr(const void* quadword) {
  // Gives hostMtvscr a 16-byte aligned operand whatever the alignment of the source.
  alignas(16) unsigned char copy[16];
  std::memcpy(copy, quadword, sizeof copy);
  hostMtvscr(copy);
}

vrregset_t& PPCTargetInterpreter::vectorArea(PPCTargetInterpreterInstruction word) {
  if (context->uc_mcontext.v_regs == nullptr) {
    reportInternalError("%s: no vector area for instruction 0x%08x",
                        "vrregset_t& PPCTargetInterpreter::vectorArea(PPCTargetInterpreterInstruction)", word);
  }
  return *context->uc_mcontext.v_regs;
}

void PPCTargetInterpreter::prepare(ThreadContext* thread, ucontext_t* image) {
  context = image;
  signalContext = image;
  threadContext = thread;
  littleEndian = (image->uc_mcontext.gp_regs[MSR_SLOT] & MSR_LE) != 0;
  hostMtfsf(fpscrSlot());
  if (hostHasAltivec && image->uc_mcontext.v_regs != nullptr) setHostVscr(&image->uc_mcontext.v_regs->vscr);
}

void PPCTargetInterpreter::step() {
  branchTaken = false;
  result = TargetInterpreter::EXECUTED;
  // Read through the kernel: the fault being handled may be the fetch of this very word.
  PPCTargetInterpreterInstruction word;
  if (!readHostWord(nip(), &word)) {
    // Nothing was decoded, so NIP and the FPSCR slot stay as they were.
    result = TargetInterpreter::UNHELD_PAGE;
    return;
  }
  // A nop held as bytes 00 00 00 60 arrives as 0x00000060 and becomes 0x60000000.
  if (littleEndian) word = __builtin_bswap32(word);
  decoder.decode(word);
  // Adding 4 after a taken branch would skip the first instruction at its target.
  if (!branchTaken && result == TargetInterpreter::EXECUTED) nip() += 4;
  setFpscrSlot(hostMffs() & 0xFFFFFFFFu);
}

void PPCTargetInterpreter::stepWithRecovery() {
  result = TargetInterpreter::EXECUTED;
  // Valid only while this call is active, so operations that may be refused must run beneath it,
  // not under a bare step.
  if (_setjmp(recoveryPoint) != 0) return;
  step();
}

void PPCTargetInterpreter::runLoop() {
  do {
    stepWithRecovery();
  } while (result == TargetInterpreter::EXECUTED);
}

void PPCTargetInterpreter::checkAccess(std::uint64_t address, std::uint64_t size, bool isWrite) {
  address &= ~ADDRESS_TOP_BITS;
  if (address > SUBJECT_SPACE_LAST) return;
  // A size of 0 is checked as one byte, which also keeps size - 1 from wrapping.
  const std::uint64_t lastByte = address + (size == 0 ? 0 : size - 1);
  std::uint32_t refusal = TargetInterpreter::EXECUTED;
  if (lastByte > SUBJECT_SPACE_LAST) {
    // The subject's space ends at 4 GiB: nothing past it is the subject's.
    refusal = TargetInterpreter::UNHELD_PAGE;
  } else {
    // Eight bytes at 0x1FFC give first 0x1000 and last 0x2000. Only these two pages are examined,
    // which covers any access of up to 4096 bytes.
    const std::uint32_t first = static_cast<std::uint32_t>(address & ~CHECK_PAGE_MASK);
    const std::uint32_t last = static_cast<std::uint32_t>(lastByte & ~CHECK_PAGE_MASK);
    const int right = isWrite ? PROT_WRITE : PROT_READ;
    if (getAddressSpaceIDOfPage(first) == NO_ADDRESS_SPACE || getAddressSpaceIDOfPage(last) == NO_ADDRESS_SPACE) {
      refusal = TargetInterpreter::UNHELD_PAGE;
    } else if ((MultiRangePosixMemoryMapper::getPageProt(first) & right) == 0 ||
               (MultiRangePosixMemoryMapper::getPageProt(last) & right) == 0) {
      refusal = TargetInterpreter::NO_PERMISSION;
    } else if (!reachable(first) || !reachable(last)) {
      // Marked redirected without a window: its memory is nowhere the access could be made.
      refusal = TargetInterpreter::UNHELD_PAGE;
    }
  }
  if (refusal == TargetInterpreter::EXECUTED) return;
  // Set before the jump, because stepWithRecovery returns without touching it again.
  result = refusal;
  longjmp(recoveryPoint, 1);
}
