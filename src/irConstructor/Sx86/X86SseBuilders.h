// The SSE and SSE2 builders of the IR delegate: MXCSR and the fences, the moves between XMM
// registers, memory, general and MMX registers, and the floating-point arithmetic, compares
// and conversions. The generated builder definitions (irfamilies/sse.py) call these with
// the delegate, the instruction's operand handler (its ModRM operand decoded before the
// builder: descriptor 0 the destination, 1 the source) and the switch of the instruction's
// extension. A builder whose switch is off refuses the instruction as an invalid opcode.
#pragma once

#include <cstdint>

#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/SseComposites.h"
#include "irConstructor/Sx86/X86VoskIRDelegate.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"

class ThreadContext;

namespace irsse {

typedef X86VoskIRDelegate Delegate;
typedef X86IROperandHandler Operands;
typedef Expression* (*Unary)(IR*, Expression*);
typedef Expression* (*Binary)(IR*, Expression*, Expression*);
typedef Expression* (*BinaryImmediate)(IR*, Expression*, Expression*, std::int32_t);

// How a source operand in memory is read; a register source is the whole XMM register.
enum class Source : std::uint32_t {
  PACKED,         // 128 bits, aligned
  UNALIGNED,      // 128 bits, any alignment
  DOUBLE,         // a double in lane 0 of a zero vector
  SINGLE,         // a single in lane 0 of a zero vector
  LOW32,          // 32 bits as lane 0 of a zero vector
  LOW64,          // 64 bits as lane 0 of a zero vector
};

// Operand access shared by the builders. refused: the switch is off and the instruction is
// refused (true). leftForTheUnit: the SSE unit does not own the rounding mode yet, so the
// block ends in front of the instruction (true), with the switch planted when it is first.
// An instruction first in a block entered under predicate 1 was left by its own alignment
// check (or by the value check of LDMXCSR, FXSAVE, FXRSTOR): refused raises the
// general-protection fault at it, with nothing of it performed (true).
bool refused(Delegate* delegate, Operands* handler, bool enabled);
bool leftForTheUnit(Delegate* delegate, Operands* handler);
Expression* zeroVector(IR* ir);
Expression* linearAddress(Delegate* delegate, Operands* handler, std::uint32_t index);
Expression* xmm(Delegate* delegate, std::uint32_t n);
// With an aligned access pending, the register keeps its value where the access is
// misaligned, and the instruction ends the block (leaveIfMisaligned): the write is the
// instruction's last effect.
void setXmm(Delegate* delegate, std::uint32_t n, Expression* value);
// The aligned 128-bit accesses (the aligned moves, the non-temporal stores, every packed
// memory source). x86 raises a general-protection fault (SIGSEGV, SI_KERNEL, no address) at
// an instruction whose such access is misaligned, and performs nothing of it. The access
// notes (A AND 15) != 0; the instruction's result is kept back under it (keptIfMisaligned),
// and its block ends after it in a conditional exit to its own start under predicate 1,
// where refused raises the fault. With the generation option alignmentTrap (the fully
// precise mechanism) the access node itself is marked instead: its code traps in front of
// the access, and the trap becomes the fault at the instruction's exact state, so the block
// goes on. An address known to be aligned needs no check.
Expression* alignedLoad(Delegate* delegate, Expression* address);
void alignedStore(Delegate* delegate, Expression* address, Expression* value);
// value, or old where the pending aligned access is misaligned.
Expression* keptIfMisaligned(Delegate* delegate, Expression* old, Expression* value);
// The block's exit after the current instruction, when an aligned access is pending.
void leaveIfMisaligned(Delegate* delegate);
// Descriptor index as an XMM register or memory read as `source` says.
Expression* sourceValue(Delegate* delegate, Operands* handler, std::uint32_t index, Source source);
bool inMemory(const Operands* handler, std::uint32_t index);
// A general register or memory operand, shared with the MMX builders: a source of 32 bits, or
// of 16 zero-extended (`bits` 16, PINSRW), and a 32-bit destination.
Expression* generalSource(Delegate* delegate, Operands* handler, std::uint32_t index, std::uint32_t bits);
void setGeneral(Delegate* delegate, Operands* handler, std::uint32_t index, Expression* value);
// The MMX register file taken over from the x87 unit, unless it already is.
void enterMmx(Delegate* delegate, Operands* handler);

// State: LDMXCSR and STMXCSR (either switch on lets them through).
void loadMxcsr(Delegate* delegate, Operands* handler);
// FXSAVE: checked for alignment, then subst_Fxsave; a register operand is refused.
void saveState(Delegate* delegate, Operands* handler);
// FXRSTOR: checked for alignment and its MXCSR, then the state loaded and subst_Fxrstor;
// the block ends, and the successor's tag comes from the restored x87 state.
void restoreState(Delegate* delegate, Operands* handler);
// MASKMOVDQU: the registers and the address at EDI (DI) to subst_Maskmovdqu.
void maskedStore(Delegate* delegate, Operands* handler, bool enabled);
// The byte-masked stores of MASKMOVDQU and MASKMOVQ: the data and mask registers' numbers and
// the address at EDI (DI) in the segment of the instruction (DS unless overridden) to `routine`.
void plantMaskedStore(Delegate* delegate, Operands* handler, std::uint32_t source, std::uint32_t mask,
                      void (*routine)(ThreadContext*));
void storeMxcsr(Delegate* delegate, Operands* handler);
// SFENCE (lwsync), LFENCE (isync), MFENCE (sync): kind 0, 1, 2.
void fence(Delegate* delegate, Operands* handler, bool enabled, std::uint32_t kind);
// CLFLUSH: the operand's byte read and dropped. MOVNTI: a plain 32-bit store.
void flushLine(Delegate* delegate, Operands* handler);
void storeNonTemporal32(Delegate* delegate, Operands* handler, bool enabled);

// Moves of whole registers: XMM reg := r/m (load), r/m := XMM reg (store); a register-only
// form (the non-temporal stores) refuses a register r/m.
void moveIn(Delegate* delegate, Operands* handler, bool enabled, Source source);
void moveOut(Delegate* delegate, Operands* handler, bool enabled, Source target, bool memoryOnly);
// MOVSS, MOVSD, MOVQ: the low 32 or 64 bits; from memory the rest is cleared, between
// registers it is kept (MOVQ clears it).
void moveLowIn(Delegate* delegate, Operands* handler, bool enabled, std::uint32_t bits);
void moveLowOut(Delegate* delegate, Operands* handler, bool enabled, std::uint32_t bits);
void moveQuadIn(Delegate* delegate, Operands* handler, bool enabled);
void moveQuadOut(Delegate* delegate, Operands* handler, bool enabled);
// MOVLPS/MOVLPD and MOVHPS/MOVHPD Vq,Mq: one 64-bit half (lane 0 or 1) from memory; the
// register forms are MOVHLPS (lane 0 from the source's high half, when highSource) and MOVLHPS.
void moveHalfIn(Delegate* delegate, Operands* handler, bool enabled, std::uint32_t lane, bool highSource);
// MOVLPS/MOVLPD and MOVHPS/MOVHPD Mq,Vq: one half stored; no register form.
void moveHalfOut(Delegate* delegate, Operands* handler, bool enabled, std::uint32_t lane);
// MOVD between XMM and general registers or memory.
void moveDoublewordIn(Delegate* delegate, Operands* handler, bool enabled);
void moveDoublewordOut(Delegate* delegate, Operands* handler, bool enabled);
// MOVQ2DQ and MOVDQ2Q: enter MMX state, then the low 64 bits across.
void moveFromMmx(Delegate* delegate, Operands* handler, bool enabled);
void moveToMmx(Delegate* delegate, Operands* handler, bool enabled);
// PINSRW and PEXTRW with their immediate byte.
void insertWord(Delegate* delegate, Operands* handler, bool enabled);
void extractWord(Delegate* delegate, Operands* handler, bool enabled);
// MOVMSKPS, MOVMSKPD, PMOVMSKB: general register := node(XMM r/m); no memory form.
void maskToGeneral(Delegate* delegate, Operands* handler, bool enabled, Unary node);

// Arithmetic: XMM reg := node(reg, source) or node(source); `unit` when the instruction
// needs the SSE unit's rounding mode (all but the shuffles and unpacks).
void binary(Delegate* delegate, Operands* handler, bool enabled, bool unit, Source source, Binary node);
void unary(Delegate* delegate, Operands* handler, bool enabled, Source source, Unary node);
// The compares (predicate = immediate AND 7) and the shuffles (the whole immediate).
void binaryImmediate(Delegate* delegate, Operands* handler, bool enabled, bool unit, Source source,
                     BinaryImmediate node, std::int32_t immediateMask);
// COMISS, UCOMISS, COMISD, UCOMISD: the six arithmetic flags from node(reg, source).
void compareToFlags(Delegate* delegate, Operands* handler, bool enabled, Source source, Binary node);
// CVTSS2SI and its kin: general register := node(source).
void convertToGeneral(Delegate* delegate, Operands* handler, bool enabled, Source source, Unary node);
// CVTSI2SS and CVTSI2SD: XMM reg := node(reg, the 32-bit general r/m or memory).
void convertFromGeneral(Delegate* delegate, Operands* handler, bool enabled, Binary node);
// CVTPS2PI and its kin: MMX reg := low 64 bits of node(source), in MMX state.
void convertToMmx(Delegate* delegate, Operands* handler, bool enabled, Source source, Unary node);
// CVTPI2PS (merged into reg, when `merge`) and CVTPI2PD: from an MMX register or 64 bits of memory.
void convertFromMmx(Delegate* delegate, Operands* handler, bool enabled, bool merge, Binary node);

// The composites of the table above that are more than one node.
Expression* reciprocalScalar(IR* ir, Expression* r, Expression* s);
Expression* reciprocalRootScalar(IR* ir, Expression* r, Expression* s);
Expression* convertInt32ToDouble(IR* ir, Expression* r, Expression* n);
Expression* convertPairToSingles(IR* ir, Expression* r, Expression* s);
Expression* convertPairToDoubles(IR* ir, Expression* r, Expression* s);

}  // namespace irsse
