// Hand-written frame of a generated class: its operand classes, decoder-called methods and
// stop bodies are generated into the build tree from tools/x86desc (X86OperandClasses.h,
// X86InterpreterMethods.h, X86InterpreterDelegateStops.cpp).
#pragma once

#include <cstdint>

#include "interpreter/Sx86/DelegateState.h"
#include "interpreter/Sx86/X86OperandFamilies.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

class ThreadContext;
class X86InterpreterCommon;

// The handler object of the interpreter: eight words through which the handlers reach the
// interpreter's state. It owns the DelegateState and the cell that holds its address.
class X86VoskInterpreterDelegate {
 public:
  X86VoskInterpreterDelegate(ThreadContext* context, std::uint8_t* stopFlag, std::uint8_t* endOfBlockFlag,
                             std::uint32_t* codeSegmentBase, std::uint64_t* runningTag,
                             X86InterpreterCommon* interpreter);
  ~X86VoskInterpreterDelegate();
  X86VoskInterpreterDelegate(const X86VoskInterpreterDelegate&) = delete;
  X86VoskInterpreterDelegate& operator=(const X86VoskInterpreterDelegate&) = delete;

  // The operand handlers' base; the handler classes are X86OperandClass types by name.
  typedef X86OperandHandler OH_BaseClass32;
  // The operand classes by name, and the methods the decoder calls with them, both listed
  // by the instruction description.
#define X86_OPERAND_CLASS(name, family, bits, argument) typedef X86OperandClass<family, bits, argument>::Type name;
#include "interpreter/Sx86-autogen/X86OperandClasses.h"
#undef X86_OPERAND_CLASS
#define X86_INTERPRETER_METHOD(method, operandClass) void method(operandClass* operands);
#include "interpreter/Sx86-autogen/X86InterpreterMethods.h"
#undef X86_INTERPRETER_METHOD

  // The instruction is left to the translator: the handler changes nothing.
  void stopBeforeInstruction() { *stopFlag = 1; }

  // The current instruction raises a subject signal (signal number, x86 trap number,
  // si_code) through the exception mechanism, which does not return when it delivers it.
  // A fault is delivered with EIP at the instruction; a trap, raised by a one-byte
  // instruction, after it, while a signal already pending is delivered at it. When the
  // mechanism returns these return, EIP not advanced.
  static void raiseSubjectFault(X86VoskInterpreterDelegate* delegate, std::uint32_t signal, std::uint32_t trap,
                                std::int32_t code);
  static void raiseSubjectTrap(X86VoskInterpreterDelegate* delegate, std::uint32_t signal, std::uint32_t trap,
                               std::int32_t code);
  // The same fault raised for the thread of `context` at `eip` under the running tag `tag`.
  static void raiseSubjectFaultAt(ThreadContext* context, std::uint64_t tag, std::uint32_t eip, std::uint32_t signal,
                                  std::uint32_t trap, std::int32_t code);
  // A code fetch by the instruction at the linear address `linear` from a page the subject
  // may not execute: SIGSEGV as the page fault of a protected page, its record naming
  // `address` (the first byte fetched there), delivered at the instruction.
  static void raiseRefusedFetchAt(ThreadContext* context, std::uint64_t tag, std::uint32_t linear,
                                  std::uint32_t address);
  // A trap of the instruction at `eip`, pending there and delivered at `next` (both
  // CS-relative); the record names the linear `next` when `namesNext`, else no address.
  static void raiseSubjectTrapAt(ThreadContext* context, std::uint64_t tag, std::uint32_t eip, std::uint32_t next,
                                 std::uint32_t signal, std::uint32_t trap, std::int32_t code, bool namesNext);
  // A fault the platform reports as the kernel's own: si_code SI_KERNEL and no fault
  // address, delivered at the instruction as raiseSubjectFault does.
  static void raiseKernelFault(X86VoskInterpreterDelegate* delegate, std::uint32_t signal, std::uint32_t trap);
  // The same for the thread of `context` at `eip` under the running tag `tag`.
  static void raiseKernelFaultAt(ThreadContext* context, std::uint64_t tag, std::uint32_t eip, std::uint32_t signal,
                                 std::uint32_t trap);
  // An invalid opcode: SIGILL, trap 6, ILL_ILLOPN, as Linux delivers it.
  static void raiseInvalidOpcode(X86VoskInterpreterDelegate* delegate);

  // Far transfers. The calls push the old CS and the return offset (32-bit or 16-bit
  // items), the jump pushes nothing; each loads CS with `selector`, sets EIP to `offset`,
  // takes the new code-segment base and ends the block. A null selector (0 to 3) raises
  // SIGSEGV (trap 13, code 128) with nothing changed. The return pops offset and CS at the
  // operand size and then releases `release` bytes; a popped null CS raises SIGSEGV
  // (trap 13, code 128) with nothing changed.
  void doLcall32(OH_BaseClass32* operands, std::uint32_t selector, std::uint32_t offset);
  void doLcall16(OH_BaseClass32* operands, std::uint32_t selector, std::uint32_t offset);
  void doLjmp(std::uint32_t selector, std::uint32_t offset);
  void doLret(OH_BaseClass32* operands, std::uint32_t release);

  // The limit of the segment `selector` names in the thread's descriptor tables: 1 with
  // the limit stored, or 0 (null selector, index beyond its table) leaving *limit alone.
  static std::uint32_t lookupSegmentDescriptor(X86VoskInterpreterDelegate* delegate, std::uint32_t selector,
                                               std::uint32_t* limit);
  // The descriptor checks of VERR and VERW, and of LAR, at a privilege level: ZF tells
  // whether the selector names a descriptor that may be read (written), or whose access
  // rights are then stored in *accessRights (1 returned). No other word is written.
  static void verifySegmentAccess(X86VoskInterpreterDelegate* delegate, std::uint32_t privilegeLevel,
                                  std::uint32_t selector, bool forWrite);
  static std::uint32_t loadSegmentAccessRights(X86VoskInterpreterDelegate* delegate, std::uint32_t privilegeLevel,
                                               std::uint32_t selector, std::uint32_t* accessRights);
  // The check every segment-register load passes: 1 when the platform loads `selector`
  // into segment register `segment`; 0 when it refuses it, the fault raised (SIGSEGV for
  // a protection fault, SIGBUS for a segment not present), and the load must not happen.
  static std::uint32_t validateSegmentLoad(X86VoskInterpreterDelegate* delegate, std::uint32_t segment,
                                           std::uint32_t selector);

  // The arithmetic flags of the additive family, written to words 24-29 (OF SF ZF AF PF
  // CF) as 0 or 1 in the run byte order. Sizes are in bits; only the low `size` bits of
  // source, destination and result count.
  static void setAddFlags(DelegateState* state, std::uint32_t size, std::uint32_t source, std::uint32_t destination,
                          std::uint32_t result);
  static void setAdcFlags(DelegateState* state, std::uint32_t size, std::uint32_t carry, std::uint32_t source,
                          std::uint32_t destination, std::uint32_t result);
  static void setSubFlags(DelegateState* state, std::uint32_t size, std::uint32_t source, std::uint32_t destination,
                          std::uint32_t result);
  static void setSbbFlags(DelegateState* state, std::uint32_t size, std::uint32_t carry, std::uint32_t source,
                          std::uint32_t destination, std::uint32_t result);
  // INC (result = destination + 1) and DEC (destination - 1): every flag but CF.
  static void setIncFlags(DelegateState* state, std::uint32_t size, std::uint32_t destination, std::uint32_t result);
  static void setDecFlags(DelegateState* state, std::uint32_t size, std::uint32_t destination, std::uint32_t result);
  // 1 when the low byte of `result` has an even number of set bits.
  static std::uint32_t parityOf(std::uint32_t result);
  // AND, OR, XOR and TEST: CF, OF and AF 0, SF, ZF and PF from the result.
  static void setLogicFlags(DelegateState* state, std::uint32_t size, std::uint32_t result);
  // The shifts by a masked count: nothing when count is 0. Left: CF the last bit shifted
  // out (0 once count exceeds size), OF top(old) ^ top(result) at count 1 and 0 otherwise,
  // SF, ZF, PF from the result, AF kept. Right: the same, except that CF is kept once count
  // reaches size and AF becomes 0.
  static void setShiftLeftFlags(DelegateState* state, std::uint32_t size, std::uint32_t count, std::uint32_t old,
                                std::uint32_t result);
  static void setShiftRightFlags(DelegateState* state, std::uint32_t size, std::uint32_t count, std::uint32_t old,
                                 std::uint32_t result);

  // The bodies of the bit-test handlers, one per operand form: `unusual` for the twin that
  // honours prefixes. They write CF and leave EIP to the handler.
  void bitTestOp_EdGd(X86BitTestOperation operation, bool unusual, OH_RM32_Reg32* operands);
  void bitTestOp_EwGw(X86BitTestOperation operation, bool unusual, OH_RM16_Reg16* operands);
  void bitTestOp_EdIb(X86BitTestOperation operation, bool unusual, OH_RM32_Imm8* operands);
  void bitTestOp_EwIb(X86BitTestOperation operation, bool unusual, OH_RM16_Imm8* operands);

  // Condition n of Jcc, SETcc and CMOVcc (the low four bits of the opcode: O NO B AE E NE
  // BE A S NS P NP L GE LE G) on the flag words, each counting as set when non-zero.
  static bool conditionHolds(const DelegateState* state, std::uint32_t condition);

  DelegateState* state;
  DelegateState** stateHandle;
  std::uint64_t* tag;
  ThreadContext* threadContext;
  std::uint8_t* stopFlag;
  std::uint8_t* endOfBlockFlag;
  std::uint32_t* codeSegmentBase;
  X86InterpreterCommon* interpreter;
};
