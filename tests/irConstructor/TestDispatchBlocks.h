#pragma once

#include <cstdint>

#include "irConstructor/Sx86/IRBlockDecodeLoop.h"

// Small hand-written IR decoder instances for the front end's tests: each handler takes the
// rest of its instruction through the decode record, builds the operand handler of the
// form's class where the builder takes one, calls one builder (or a block-end operation
// of the data management) and returns the instruction's length.
//
// Besides MOV (88, 8A, A0-A3, B0-BF, C6, C7 with the 66, 67 and segment prefixes), NOP, CLC,
// STC, CMC, CLD, STD, AAA, AAS, 0F 0B (UD2) and 0F A2 (CPUID), the instances give these test
// forms:
//   EB rel8, E9 rel32   jump to the constant target
//   70 rel8 / 71 rel8   conditional jump whose condition is the constant 1 / 0
//   74 rel8             conditional jump taken when EAX is 0
//   E2 rel8 / E3 rel8   LOOP / JCXZ, the count by the address size
//   FF E0               jump to EAX
//   D6 n + n bytes      an instruction of n + 2 bytes that builds nothing
//   9D                  ends the block with its tag taken from the thread (as POPF)
//   CF rel8             jump to the constant target that may not extend (as a far jump)
//   D9 C0               an x87 instruction: in front of it when SSE owns the rounding mode,
//                       else it empties the x87 stack
// Every other byte is an undefined encoding.
namespace testdispatch {

extern const X86IRDispatchBlock code16;
extern const X86IRDispatchBlock code32;

// Which instance decoded the last NOP, and the address size of its record.
extern const X86IRDispatchBlock* lastNopInstance;
extern std::uint32_t lastNopAddressSize;

}  // namespace testdispatch
