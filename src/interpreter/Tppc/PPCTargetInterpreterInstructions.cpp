#include "errorManager/jx/common/Report.h"
#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/Tppc/PowerPCInstructionFields.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

// The instructions that are not arithmetic on the register file: the internal error for an
// instruction this interpreter does not execute and the instructions that lead to it, the
// cache-block instructions, the condition-register moves, the time base, and the multiplies
// and population count that the processor itself carries out.

namespace {

constexpr std::uint32_t CR_FIELD0 = 0xF0000000u;

}  // namespace

void PPCTargetInterpreter::decodeUnimplemented(PPCTargetInterpreterInstruction word) {
  static const char signature[] = "void PPCTargetInterpreter::decodeUnimplemented(PPCTargetInterpreterInstruction)";
  if (opcodeOf(word) == 31) {
    reportInternalError("%s: unimplemented decode function for opcode %d ext %d", signature,
                        static_cast<int>(opcodeOf(word)), static_cast<int>(extendedOpcodeOf(word)));
  } else {
    reportInternalError("%s: unimplemented decode function for opcode %d", signature, static_cast<int>(opcodeOf(word)));
  }
  __builtin_unreachable();
}

void PPCTargetInterpreter::decodeIllegal(PPCTargetInterpreterInstruction) {
  reportInternalError("%s: SIGILL", "void PPCTargetInterpreter::decodeIllegal(PPCTargetInterpreterInstruction)");
  __builtin_unreachable();
}

// The instructions handed on to decodeUnimplemented (tools/ppcdesc/interpreter.py): those
// translated code never holds (traps, the privileged and segment instructions, external
// control, eieio, dcba and the string transfers) and those not implemented yet.
#define PPC_FORWARDED_INSTRUCTION(Name) \
  void PPCTargetInterpreter::decode##Name(PPCTargetInterpreterInstruction word) { decodeUnimplemented(word); }
PPC_TARGET_INTERPRETER_FORWARDED(PPC_FORWARDED_INSTRUCTION)
#undef PPC_FORWARDED_INSTRUCTION

namespace {

// (RA|0) + RB.
std::uint64_t cacheAddress(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word) {
  std::uint64_t base = raOf(word) == 0 ? 0 : interpreter->gpr(raOf(word));
  return base + interpreter->gpr(rbOf(word));
}

// Where a store to `address` lands: in the access window of a redirected subject page (the
// fault path holds the mapper's lock), else at the address itself.
std::uint64_t storeTarget(std::uint64_t address) {
  const std::uint64_t subject = address & 0x0FFFFFFFFFFFFFFFull;
  if (subject > 0xFFFFFFFFu || subjectPageMap == nullptr) return address;
  if ((subjectPageMap[subject >> SUBJECT_PAGE_SHIFT] & PAGE_REDIRECTED) == 0) return address;
  RedirectingSharedMemoryMapper* mapper = theRedirectingMapper;
  const RedirectedMappingAccessWindow* window = mapper != nullptr ? mapper->findRedirectedMapping(subject) : nullptr;
  return window != nullptr ? RedirectingSharedMemoryMapper::redirectedAddress(window, subject) : address;
}

}  // namespace

// The cache-block instructions run on the processor at the effective address. Those that
// would fault there are checked first: dcbz as a store to the page of its block (no block
// crosses a page, whatever the block size), dcbst, dcbf and icbi as loads. The touches are
// hints and never fault.
void PPCTargetInterpreter::decodeDcbz(PPCTargetInterpreterInstruction word) {
  const std::uint64_t address = cacheAddress(this, word);
  checkAccess(address, 1, true);
  hostDcbz(storeTarget(address));
}

void PPCTargetInterpreter::decodeDcbst(PPCTargetInterpreterInstruction word) {
  const std::uint64_t address = cacheAddress(this, word);
  checkAccess(address, 1, false);
  hostDcbst(address);
}

void PPCTargetInterpreter::decodeDcbf(PPCTargetInterpreterInstruction word) {
  const std::uint64_t address = cacheAddress(this, word);
  checkAccess(address, 1, false);
  hostDcbf(address);
}

void PPCTargetInterpreter::decodeIcbi(PPCTargetInterpreterInstruction word) {
  const std::uint64_t address = cacheAddress(this, word);
  checkAccess(address, 1, false);
  hostIcbi(address);
}

void PPCTargetInterpreter::decodeDcbt(PPCTargetInterpreterInstruction word) { hostDcbt(cacheAddress(this, word)); }

void PPCTargetInterpreter::decodeDcbtst(PPCTargetInterpreterInstruction word) { hostDcbtst(cacheAddress(this, word)); }

// mfcr and mfocrf: the whole CR slot.
void PPCTargetInterpreter::decodeMfcr(PPCTargetInterpreterInstruction word) { gpr(rtOf(word)) = crSlot(); }

// mtcrf and mtocrf: the fields FXM selects (its top bit field 0) from the low word of RS;
// the other fields and the slot's upper word stay.
void PPCTargetInterpreter::decodeMtcrf(PPCTargetInterpreterInstruction word) {
  std::uint32_t fields = 0;
  for (unsigned field = 0; field < 8; ++field) {
    if ((fxmOf(word) & (0x80u >> field)) != 0) fields |= CR_FIELD0 >> (4 * field);
  }
  const std::uint64_t source = gpr(rtOf(word));
  crSlot() = (crSlot() & ~std::uint64_t{fields}) | (source & fields);
}

// The processor's time base as the instruction is interpreted.
void PPCTargetInterpreter::decodeMftb(PPCTargetInterpreterInstruction word) { gpr(rtOf(word)) = hostMftb(); }

// The processor's own form of the instruction, XER taken from the image: the target
// register, and with OE the processor's XER, with Rc its CR field 0.
void PPCTargetInterpreter::decodeMulhwu(PPCTargetInterpreterInstruction word) {
  const std::uint64_t a = gpr(raOf(word)), b = gpr(rbOf(word));
  const HostArithmeticResult done = rcOf(word) ? hostMulhwuDot(a, b, xerSlot()) : hostMulhwu(a, b, xerSlot());
  gpr(rtOf(word)) = done.value;
  if (rcOf(word)) crSlot() = (crSlot() & ~std::uint64_t{CR_FIELD0}) | (done.cr & CR_FIELD0);
}

void PPCTargetInterpreter::decodeMullw(PPCTargetInterpreterInstruction word) {
  const std::uint64_t a = gpr(raOf(word)), b = gpr(rbOf(word));
  HostArithmeticResult done;
  if (oeOf(word)) {
    done = rcOf(word) ? hostMullwoDot(a, b, xerSlot()) : hostMullwo(a, b, xerSlot());
    xerSlot() = done.xer;
  } else {
    done = rcOf(word) ? hostMullwDot(a, b, xerSlot()) : hostMullw(a, b, xerSlot());
  }
  gpr(rtOf(word)) = done.value;
  if (rcOf(word)) crSlot() = (crSlot() & ~std::uint64_t{CR_FIELD0}) | (done.cr & CR_FIELD0);
}

void PPCTargetInterpreter::decodePopcntb(PPCTargetInterpreterInstruction word) {
  gpr(raOf(word)) = hostPopcntb(gpr(rtOf(word)));
}

// The special registers translated code moves: XER, LR, CTR and VRSAVE (the word after VSCR
// in the image's vector area). XER is written through the processor, which keeps of it what
// it holds. Any other register is an illegal instruction here.
namespace {

constexpr unsigned SPR_XER = 1, SPR_LR = 8, SPR_CTR = 9, SPR_VRSAVE = 256;

unsigned int& vrsaveOf(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word,
                       const char* signature) {
  if (interpreter->context->uc_mcontext.v_regs == nullptr) {
    reportInternalError("%s: no vector area for VRSAVE, instruction 0x%08x", signature, word);
  }
  return interpreter->context->uc_mcontext.v_regs->vrsave;
}

}  // namespace

void PPCTargetInterpreter::decodeMfspr(PPCTargetInterpreterInstruction word) {
  static const char signature[] = "void PPCTargetInterpreter::decodeMfspr(PPCTargetInterpreterInstruction)";
  std::uint64_t& target = gpr(rtOf(word));
  switch (sprOf(word)) {
    case SPR_XER: target = xerSlot(); break;
    case SPR_LR: target = context->uc_mcontext.gp_regs[LR_SLOT]; break;
    case SPR_CTR: target = context->uc_mcontext.gp_regs[CTR_SLOT]; break;
    case SPR_VRSAVE: target = vrsaveOf(this, word, signature); break;
    default:
      reportInternalError("%s: SIGILL", signature);
  }
}

void PPCTargetInterpreter::decodeMtspr(PPCTargetInterpreterInstruction word) {
  static const char signature[] = "void PPCTargetInterpreter::decodeMtspr(PPCTargetInterpreterInstruction)";
  const std::uint64_t source = gpr(rtOf(word));
  switch (sprOf(word)) {
    case SPR_XER: xerSlot() = hostMtxer(source); break;
    case SPR_LR: context->uc_mcontext.gp_regs[LR_SLOT] = source; break;
    case SPR_CTR: context->uc_mcontext.gp_regs[CTR_SLOT] = source; break;
    case SPR_VRSAVE: vrsaveOf(this, word, signature) = static_cast<std::uint32_t>(source); break;
    default:
      reportInternalError("%s: SIGILL", signature);
  }
}
