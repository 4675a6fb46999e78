// Hand-written frame of a generated class: the decoder instances that run its decode records
// are generated into the build tree from tools/x86desc (X86InterpreterBlocks.h).
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/InstructionFetchBuffer.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "x86Decoder/X86NInstruction.h"

class BasicBlock;
class ThreadContext;

// A thread's x86 interpreter, with its handler object.
class X86VoskInterpreter : public X86InterpreterCommon {
 public:
  explicit X86VoskInterpreter(ThreadContext* context);
  ~X86VoskInterpreter() override {}

  // Interprets one block from the address under the tag in entryTag and runningTag, which
  // the caller sets first; returns the block to run next.
  static BasicBlock* interpretBlock(X86VoskInterpreter* interpreter, SubjectAddress address);

  std::uint8_t stopFlag = 0;        // the current instruction is left to the translator
  std::uint8_t endOfBlockFlag = 0;  // the current instruction transferred control
  std::uint32_t codeSegmentBase = 0;
  X86VoskInterpreterDelegate delegate;
  InstructionFetchBuffer fetchBuffer;
  // The decode records of the decoder instances for 16-bit and for 32-bit code.
  X86NInstruction<InstructionFetchBuffer> decode16;
  X86NInstruction<InstructionFetchBuffer> decode32;
};

// What the machine state asks of each thread's interpreter through its links.
namespace threadInterpreter {

// Each thread context makes its interpreter as it is initialised and deletes it with it.
X86VoskInterpreter* makeThreadInterpreter(ThreadContext* context);
void deleteThreadInterpreter(X86VoskInterpreter* interpreter);
// A restarted run loop starts with the interpreter's stop state reset.
void resetStopOf(ThreadContext* context);
// The fault code reads the interpreter's last access and asks for interpretation.
std::uint32_t lastAccessOf(ThreadContext* context);
void forceInterpretationOf(ThreadContext* context);
// Whether a fault at hostAddress lies in the access of the instruction being interpreted,
// and the subject address the x86 names for it.
bool accessFaultOf(ThreadContext* context, std::uint64_t hostAddress, std::uint32_t* subjectAddress);
SubjectExecutionState abandonInstructionOf(ThreadContext* context);
// The segment routines on the thread's segment state, for translated code's segment queries.
std::uint32_t segmentAccessRightsOf(ThreadContext* context, std::uint32_t privilegeLevel, std::uint32_t selector,
                                    std::uint32_t* accessRights);
void verifySegmentAccessOf(ThreadContext* context, std::uint32_t privilegeLevel, std::uint32_t selector,
                           bool forWrite);
std::uint32_t segmentLimitOf(ThreadContext* context, std::uint32_t selector, std::uint32_t* limit);
// For translated code's substitutes: the linear address of `eip` in the code segment of
// `tag`, and the atomic lock of the interpreter's locked operations taken (enter, serving
// a pending interrupt at the instruction first) or given back.
std::uint32_t codeAddressOf(ThreadContext* context, std::uint64_t tag, std::uint32_t eip);
void atomicSectionOf(ThreadContext* context, std::uint64_t tag, std::uint32_t linear, bool enter);
// For translated code's locked operands that no reservation covers (a word off a multiple
// of 4, a halfword in the last byte of its word): the operation of `request` (an
// AtomicOperation | size << 8) on the operand at `address`, made under the atomic lock of
// the interpreter's locked operations. Gives the old value, zero-extended. No interrupt is
// served: the caller is in the middle of a block. An operand whose bytes the subject may
// not read and write is left alone: the answer is then LOCKED_OPERAND_REFUSED with the
// address of the first byte whose access faults in its low word, and LOCKED_OPERAND_STORE
// when it is the write that faults; the caller makes that access itself, so that the fault
// reaches the subject as its own access's, and asks again with resumedLockedOperationOf,
// which makes the thread's last request anew.
constexpr std::uint64_t LOCKED_OPERAND_REFUSED = 1ull << 63, LOCKED_OPERAND_STORE = 1ull << 62;
std::uint64_t lockedOperationOf(ThreadContext* context, std::uint32_t request, std::uint32_t address,
                                std::uint32_t source, std::uint32_t compare);
std::uint64_t resumedLockedOperationOf(ThreadContext* context);

}  // namespace threadInterpreter
