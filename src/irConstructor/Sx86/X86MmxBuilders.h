// The MMX builders of the IR delegate: the MMX instructions, the SSE and SSE2 additions on
// MMX registers and EMMS. The generated builder definitions (irfamilies/mmx.py) call these
// with the delegate, the instruction's operand handler (its ModRM operand decoded before the
// builder: descriptor 0 the operand written first, 1 the other) and the switch of the
// instruction's extension. A builder whose switch is off refuses the instruction as an
// invalid opcode; so does an encoding x86 leaves undefined (a memory operand where only a
// register is defined, or the reverse).
#pragma once

#include <cstdint>

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"

namespace irmmx {

typedef X86VoskIRDelegate Delegate;
typedef X86IROperandHandler Operands;
typedef Expression* (*Binary)(IR*, Expression*, Expression*);
typedef Expression* (*Counted)(IR*, Expression*, std::int32_t);

// Pq,Qq: MMX reg := node(MMX reg, MMX r/m or 64 bits of memory).
void binary(Delegate* delegate, Operands* handler, bool enabled, Binary node);
// Nq,Ib: MMX r/m := node(MMX r/m, count). Above `limit` a logical shift gives 0 and builds
// no node, an arithmetic one (`arithmetic`) shifts by the limit. A memory operand is undefined.
void shiftImmediate(Delegate* delegate, Operands* handler, bool enabled, Counted node, std::int32_t limit,
                    bool arithmetic);
// PSHUFW Pq,Qq,Ib: MMX reg := node(source, immediate).
void shuffle(Delegate* delegate, Operands* handler, bool enabled);
// PINSRW Pq,Ew,Ib and PEXTRW Gd,Nq,Ib (register source only).
void insertWord(Delegate* delegate, Operands* handler, bool enabled);
void extractWord(Delegate* delegate, Operands* handler, bool enabled);
// PMOVMSKB Gd,Nq: the eight byte signs to a general register (register source only).
void moveMask(Delegate* delegate, Operands* handler, bool enabled);
// MOVQ Pq,Qq and MOVQ Qq,Pq; MOVNTQ Mq,Pq (memory only) is the plain store.
void moveIn(Delegate* delegate, Operands* handler, bool enabled);
void moveOut(Delegate* delegate, Operands* handler, bool enabled, bool memoryOnly);
// MOVD Pd,Ed (the upper half cleared) and MOVD Ed,Pd (the low half).
void moveDoublewordIn(Delegate* delegate, Operands* handler, bool enabled);
void moveDoublewordOut(Delegate* delegate, Operands* handler, bool enabled);
// MASKMOVQ Pq,Nq: the registers and the address at EDI (DI) to subst_Maskmovq.
void maskedStore(Delegate* delegate, Operands* handler, bool enabled);
// EMMS: the MMX state left, every x87 register empty.
void leave(Delegate* delegate, Operands* handler, bool enabled);

}  // namespace irmmx
