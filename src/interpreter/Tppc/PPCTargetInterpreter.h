#pragma once

#include <setjmp.h>
#include <ucontext.h>

#include <cstdint>
#include <cstring>

#include "subjectMachineStateManager/exceptions/common/TargetInterpreter.h"
#include "utilities/Tppc/PPCInstructionDecoder.h"

class ThreadContext;

// Executes translated PowerPC code one instruction at a time on the register image of the
// signal context that interrupted it: what it changes goes into the image and into memory,
// and takes effect when the signal handler returns. Every access is checked against the
// subject's page map first; an instruction whose result must be the processor's own runs on
// the processor over values from the image. It is the visitor of the decoder's set A.
class PPCTargetInterpreter {
 public:
  static constexpr bool decodesEveryInstruction = true;

  PPCTargetInterpreter();
  PPCTargetInterpreter(const PPCTargetInterpreter&) = delete;
  PPCTargetInterpreter& operator=(const PPCTargetInterpreter&) = delete;
  virtual ~PPCTargetInterpreter() = default;

  // Takes the image and the thread, the byte order from MSR[LE], and loads the processor's
  // FPSCR (and VSCR, when the processor has AltiVec and the image a vector area) from it.
  void prepare(ThreadContext* thread, ucontext_t* image);
  // One instruction at NIP: NIP advances unless it branched or stopped; FPSCR is stored
  // back after every instruction that returns.
  void step();
  // step under the recovery point, to which a refused access returns.
  void stepWithRecovery();
  // Protected steps one after another until one does not complete; its stop code stays.
  void runLoop();
  // Returns only when the access may be made; otherwise sets the stop code (2 an unmapped
  // subject page or a redirected one without a window, 3 a missing right) and returns to
  // the recovery point.
  void checkAccess(std::uint64_t address, std::uint64_t size, bool isWrite);
  // Loads the processor's VSCR from a 16-byte quadword in storage order.
  static void setHostVscr(const void* quadword);
  // The image's vector area; an internal error naming `word` when the context has none.
  vrregset_t& vectorArea(PPCTargetInterpreterInstruction word);

  // The access layer. The raw operations neither check nor byte-reverse: an access crossing
  // a 4096-byte page is split into halves (the more significant at the lower address), each
  // single access is made at the host address of its page (its view, or its window when
  // redirected, then followed by its barrier). The checked ones check the whole access
  // first and reverse the value in little-endian mode.
  std::uint64_t readTargetMemory16(std::uint64_t address) { return readRaw(address, 2); }
  std::uint64_t readTargetMemory16Signed(std::uint64_t address) {
    return static_cast<std::uint64_t>(static_cast<std::int16_t>(readRaw(address, 2)));
  }
  std::uint64_t readTargetMemory32(std::uint64_t address) { return readRaw(address, 4); }
  std::uint64_t readTargetMemory32Signed(std::uint64_t address) {
    return static_cast<std::uint64_t>(static_cast<std::int32_t>(readRaw(address, 4)));
  }
  std::uint64_t readTargetMemory64(std::uint64_t address) { return readRaw(address, 8); }
  double readTargetMemorySingle(std::uint64_t address);
  double readTargetMemoryDouble(std::uint64_t address);
  void writeTargetMemory16(std::uint64_t address, std::uint64_t value) { writeRaw(address, 2, value); }
  void writeTargetMemory32(std::uint64_t address, std::uint64_t value) { writeRaw(address, 4, value); }
  void writeTargetMemory64(std::uint64_t address, std::uint64_t value) { writeRaw(address, 8, value); }
  std::uint64_t loadTargetByte(std::uint64_t address);
  std::uint64_t loadTargetDoubleword(std::uint64_t address) { return load(address, 8); }
  double loadTargetDouble(std::uint64_t address);
  void storeTargetByte(std::uint64_t address, std::uint64_t value);
  void storeTargetDoubleword(std::uint64_t address, std::uint64_t value) { store(address, 8, value); }
  // Checked accesses of 2, 4 or 8 bytes, zero-extended, reversed in little-endian mode.
  std::uint64_t load(std::uint64_t address, unsigned size);
  void store(std::uint64_t address, unsigned size, std::uint64_t value);
  // Raw accesses of 1, 2, 4 or 8 bytes, in big-endian order.
  std::uint64_t readRaw(std::uint64_t address, unsigned size);
  void writeRaw(std::uint64_t address, unsigned size, std::uint64_t value);
  // The host address of one access within one 4096-byte page, and whether it was redirected.
  static std::uint64_t hostAddressOf(std::uint64_t address, bool* redirected);

  // One operation per instruction of the decoder.
#define PPC_TARGET_INTERPRETER_OPERATION(Name) void decode##Name(PPCTargetInterpreterInstruction word);
  PPC_DECODER_INSTRUCTIONS(PPC_TARGET_INTERPRETER_OPERATION)
#undef PPC_TARGET_INTERPRETER_OPERATION
  // Internal errors: a word without an instruction or one this interpreter does not execute;
  // an illegal instruction.
  [[noreturn]] void decodeUnimplemented(PPCTargetInterpreterInstruction word);
  [[noreturn]] void decodeIllegal(PPCTargetInterpreterInstruction word);

  // The image's registers.
  std::uint64_t& gpr(unsigned n) { return context->uc_mcontext.gp_regs[n]; }
  std::uint64_t& nip() { return context->uc_mcontext.gp_regs[NIP_SLOT]; }
  std::uint64_t& xerSlot() { return context->uc_mcontext.gp_regs[XER_SLOT]; }
  std::uint64_t& crSlot() { return context->uc_mcontext.gp_regs[CR_SLOT]; }
  // An FPR's bit pattern (FPSCR in slot 32, its low word).
  std::uint64_t fprBits(unsigned n) const {
    std::uint64_t bits;
    std::memcpy(&bits, &context->uc_mcontext.fp_regs[n], sizeof bits);
    return bits;
  }
  void setFprBits(unsigned n, std::uint64_t bits) { std::memcpy(&context->uc_mcontext.fp_regs[n], &bits, sizeof bits); }
  std::uint64_t fpscrSlot() const { return fprBits(FPSCR_SLOT); }
  void setFpscrSlot(std::uint64_t bits) { setFprBits(FPSCR_SLOT, bits); }

  static constexpr unsigned NIP_SLOT = 32, MSR_SLOT = 33, CTR_SLOT = 35, LR_SLOT = 36, XER_SLOT = 37, CR_SLOT = 38;
  static constexpr unsigned FPSCR_SLOT = 32;
  static constexpr std::uint64_t MSR_LE = 1;
  static constexpr std::uint32_t XER_SO = 0x80000000u, XER_OV = 0x40000000u;

  ucontext_t* context = nullptr;
  PPCInstructionDecoder<PPCTargetInterpreter> decoder;
  bool branchTaken = false;
  bool littleEndian = false;
  ucontext_t* signalContext = nullptr;
  ThreadContext* threadContext = nullptr;
  FaultingAccessList* faultingAccesses = nullptr;
  std::uint32_t result = TargetInterpreter::EXECUTED;
  jmp_buf recoveryPoint;
};
