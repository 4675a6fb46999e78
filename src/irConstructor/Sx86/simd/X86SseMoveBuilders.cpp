// The SSE and SSE2 moves, MXCSR, the fences, CLFLUSH and MOVNTI.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86-autogen/X86VoskIRDelegateSystem.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"
#include "irConstructor/Sx86/X86SseBuilders.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "irConstructor/Sx86/simd/X86SseSubstitutes.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace irsse {

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

// MXCSR values the processor accepts: DAZ (bit 6) and bits 16-31 clear.
constexpr std::int32_t MXCSR_MASK = 0xFFBF;
constexpr std::uint32_t DOUBLE_BITS = 52;
// The FXSAVE area's alignment, and offsets of its fields.
constexpr std::int32_t ALIGNMENT = 16;
constexpr std::int32_t AREA_FSW = 2, AREA_MXCSR = 24;
// Positions in the x87 status word: 0x3841 gives SF 1 (0x3841 >> 6 is 0xE1, and its bit 0 is set)
// and TOP 7 (0x3841 >> 11 is 7).
constexpr std::uint32_t SF_SHIFT = 6, TOP_SHIFT = 11;
// The exact-integer shadows of the x87 registers, and the successor's refresh of the x87
// part of its tag from the registers (pending update 1).
constexpr std::uint64_t SHADOW_BITS = 0xFFull << Tag::EXACT_INTEGER_SHIFT;
constexpr std::uint64_t REFRESH_X87 = std::uint64_t{1} << Tag::PENDING_UPDATE_SHIFT;
// The memory operand of LDMXCSR (descriptor 1) and of STMXCSR (descriptor 0).
constexpr std::uint32_t MXCSR_SOURCE = 1, MXCSR_TARGET = 0;

// Descriptor of the XMM register named by ModRM.reg and of the r/m operand: loads put the
// register first, stores the r/m operand.
constexpr std::uint32_t LOAD_REG = 0, LOAD_RM = 1, STORE_RM = 0, STORE_REG = 1;

std::uint32_t reg(const Operands* handler, std::uint32_t index) { return handler->operands[index].reg; }

Expression* low64(IR* x, Expression* vector) { return GEI::createVectorToGpr64Expr(x, vector); }
// The 64-bit value goes through a 32-bit and with -1, which changes no low bit and leaves bits 32
// to 63 out.
Expression* low32(IR* x, Expression* vector) { return MkI::andImm32(x, low64(x, vector), -1); }

// Either extension lets the state instructions through; they take a memory operand only.
bool stateRefused(Delegate* delegate, Operands* handler, std::uint32_t operand) {
  if (refused(delegate, handler, MMX_ENABLED || SSE_ENABLED)) return true;
  return refused(delegate, handler, inMemory(handler, operand));
}

}  // namespace

void storeMxcsr(Delegate* delegate, Operands* handler) {
  if (stateRefused(delegate, handler, MXCSR_TARGET)) return;
  X86DataManagement* const data = delegate->dataManagement;
  data->store(linearAddress(delegate, handler, MXCSR_TARGET), 0, data->loadRegister(REG_MXCSR, 0), 32);
}

// An instruction with a check on its operands is translated in two steps: the first
// translation builds the check and ends in an exit to the instruction itself with predicate 2
// when it holds and 1 otherwise; the block entered under predicate 1 raises the
// general-protection fault at the instruction, the one under predicate 2 performs it (true).
// Not first in its block, the instruction ends the block before itself.
template <typename Check>
bool checkedFirst(Delegate* delegate, Operands* handler, Check valid) {
  X86DataManagement* const data = delegate->dataManagement;
  Operands::Record* const record = handler->instruction;
  // The predicate is part of the tag a block is entered under, so it can be meant for this
  // instruction only if it is the block's first.
  if (delegate->instructionCount != 0) {
    delegate->endBlockBeforeInstruction(record);
    return false;
  }
  // Taken out before it is cleared. Both tags lose it, so that a later exit does not carry the
  // predicate on to an instruction it was not meant for.
  const std::uint64_t predicate = data->currentTag & Tag::PREDICATE_MASK;
  data->currentTag &= ~Tag::PREDICATE_MASK;
  data->leaveTag &= ~Tag::PREDICATE_MASK;
  if (predicate == 0) {
    Expression* condition = valid();
    // Null means that valid has already brought the block to an end, so no exit may be added.
    if (condition == nullptr) return false;
    data->exitPlanted = 1;
    data->flushState(record);
    // Copied after the check and the flush, so that changes they make to the tag reach both
    // successors.
    const std::uint64_t tag = data->currentTag;
    // Both arms go to the same address, record->start; just the predicate in the tag tells the two
    // blocks apart. If the condition holds, the first tag is used.
    delegate->constructorContext->setConditionalExit(data->block, condition, record->start, record->start,
                                                     tag | Tag::PREDICATE_TRUE, tag | Tag::PREDICATE_FALSE);
    return false;
  }
  if (predicate != Tag::PREDICATE_TRUE) {
    irsystem::cplViolation(delegate, handler);
    return false;
  }
  return true;
}

void loadMxcsr(Delegate* delegate, Operands* handler) {
  if (stateRefused(delegate, handler, MXCSR_SOURCE)) return;
  X86DataManagement* const data = delegate->dataManagement;
  IR* const x = delegate->ir();
  // Or-ing the value with the mask leaves the mask unchanged only if no bit outside it is set:
  // 0x1F80 gives 0xFFBF and passes, 0x0040 gives 0xFFFF and fails.
  const bool now = checkedFirst(delegate, handler, [&] {
    Expression* value = data->load(linearAddress(delegate, handler, MXCSR_SOURCE), 0, 32, 0);
    return MkI::eqImm32(x, MkI::orImm32(x, value, MXCSR_MASK), MXCSR_MASK);
  });
  if (!now) return;
  // Read a second time, since the value checked was an expression of the earlier block and cannot
  // be used in this one.
  data->storeRegister(REG_MXCSR, data->load(linearAddress(delegate, handler, MXCSR_SOURCE), 0, 32, 0));
  if ((data->currentTag & Tag::SSE) != 0) {
    // The new rounding control takes effect at once: the block ends after the instruction.
    delegate->plantRoundingModeChange(X86_FP_UNIT_SSE);
    delegate->constructorContext->decoding = 0;
    delegate->constructorContext->extension = 0;
  }
}

// FXSAVE: the area must be 16-byte aligned; the MMX state is left first, so that the x87
// registers hold the values the area shows.
void saveState(Delegate* delegate, Operands* handler) {
  // The operand is decoded before stateRefused looks at its kind and getAddress asks for its
  // address.
  handler->decode();
  if (stateRefused(delegate, handler, 0)) return;
  X86DataManagement* const data = delegate->dataManagement;
  IR* const x = delegate->ir();
  Expression* address = handler->getAddress();
  const bool now = checkedFirst(delegate, handler, [&]() -> Expression* {
    // leaveMMXState returns true when it has ended the block instead of converting the registers;
    // null then makes checkedFirst stop without an exit.
    if ((data->currentTag & Tag::MMX) != 0 && delegate->leaveMMXState(handler->instruction)) return nullptr;
    // ALIGNMENT - 1 is 15: address 0x1008 leaves 8 and fails, 0x1010 leaves 0 and passes.
    return MkI::eqImm32(x, MkI::andImm32(x, address, ALIGNMENT - 1), 0);
  });
  if (!now) return;
  const std::uint64_t tag = data->currentTag;
  data->storeRegister(REG_TEMP1, address);
  // TOP is known while the block is built, so the routine gets it as a constant in temp2, next to
  // the address in temp1.
  data->storeRegister(REG_TEMP2, MkI::constant32(x, static_cast<std::int32_t>((tag & Tag::TOP_MASK) >> Tag::TOP_SHIFT)));
  // REG_FPTAG gets eight in-use bits here, one per register, not the two-bit form of the tag word:
  // registers 0 and 2 in use give 5.
  data->storeRegister(REG_FPTAG,
                      MkI::constant32(x, static_cast<std::int32_t>((tag & Tag::IN_USE_MASK) >> Tag::IN_USE_SHIFT)));
  handler->instruction->segmentUse = 1;
  data->plantSubstituteCall(&subst_Fxsave, handler->instruction);
}

// FXRSTOR: the area must be 16-byte aligned and, with SSE on, hold an MXCSR the processor
// accepts; the x87 unit takes the rounding mode and the MMX state is left first. The control
// word, MXCSR, the condition codes, TOP and SF are loaded here, the tag word and the
// registers by subst_Fxrstor; the successor's tag is rebuilt from the restored state.
void restoreState(Delegate* delegate, Operands* handler) {
  handler->decode();
  if (stateRefused(delegate, handler, 0)) return;
  X86DataManagement* const data = delegate->dataManagement;
  IR* const x = delegate->ir();
  Expression* address = handler->getAddress();
  auto field = [&](std::int32_t offset, std::uint32_t bits) {
    return data->load(MkI::addImm32(x, address, offset), 0, bits, X86DataManagement::ZERO_EXTEND);
  };
  const bool now = checkedFirst(delegate, handler, [&]() -> Expression* {
    if (delegate->x87Prologue(handler)) return nullptr;
    Expression* aligned = MkI::eqImm32(x, MkI::andImm32(x, address, ALIGNMENT - 1), 0);
    // With SSE off the MXCSR field is not looked at, so its contents cannot make the instruction
    // fault.
    if (!SSE_ENABLED) return aligned;
    Expression* accepted = MkI::eqImm32(x, MkI::orImm32(x, field(AREA_MXCSR, 32), MXCSR_MASK), MXCSR_MASK);
    // The two results are joined into one condition because checkedFirst plants a single exit:
    // either one failing leads to the fault.
    return MkI::and32(x, aligned, accepted);
  });
  if (!now) return;
  data->storeRegister(REG_FPCW, field(0, 16));
  Expression* status = field(AREA_FSW, 16);
  delegate->flagManagement->setX87StatusWord(status);
  // The flag manager gets the whole word, but bit 0, SF and TOP each have a register of their own
  // and must be stored apart from it.
  data->storeRegister(REG_FPIE, MkI::andImm32(x, status, 1));
  data->storeRegister(REG_FPSF, MkI::andImm32(x, MkI::shiftRight32(x, 1, status, SF_SHIFT), 1));
  data->storeRegister(REG_FP_STACK_TOP, MkI::andImm32(x, MkI::shiftRight32(x, 1, status, TOP_SHIFT), 7));
  if (SSE_ENABLED) data->storeRegister(REG_MXCSR, field(AREA_MXCSR, 32));
  // The control word is stored before this, as its rounding bits are the ones the x87 unit is to
  // take.
  delegate->plantRoundingModeChange(X86_FP_UNIT_X87);
  // The registers in use and TOP after the instruction depend on the area's contents, so the
  // successor's tag cannot be fixed while this block is built.
  data->exitTagFromThread = 1;
  // What the tag said of the old x87 registers is void once the routine reloads them: the shadows
  // are dropped and the refresh becomes the one pending update.
  data->currentTag = (data->currentTag & ~(Tag::PENDING_UPDATE_MASK | SHADOW_BITS)) | REFRESH_X87;
  // temp1 carries the area's address to the routine, so it is stored before the call is planted.
  data->storeRegister(REG_TEMP1, address);
  handler->instruction->segmentUse = 1;
  data->plantSubstituteCall(&subst_Fxrstor, handler->instruction);
}

void maskedStore(Delegate* delegate, Operands* handler, bool enabled) {
  if (refused(delegate, handler, enabled)) return;
  if (inMemory(handler, LOAD_RM)) {
    delegate->irIllegal(handler->instruction);
    return;
  }
  plantMaskedStore(delegate, handler, reg(handler, LOAD_REG), reg(handler, LOAD_RM), &subst_Maskmovdqu);
}

// Shared by the MMX and XMM masked stores, which differ in the routine. The routine gets its
// arguments in temporaries: the data register's number in temp2, the mask register's in temp3 and
// the linear address in temp4. The registers' numbers are passed, not their values.
void plantMaskedStore(Delegate* delegate, Operands* handler, std::uint32_t source, std::uint32_t mask,
                      void (*routine)(ThreadContext*)) {
  X86DataManagement* const data = delegate->dataManagement;
  IR* const x = delegate->ir();
  Operands::Record* const record = handler->instruction;
  // The address size picks the index: with 16-bit addressing only DI counts, zero-extended, so EDI
  // 0x00012345 gives 0x2345.
  Expression* index = record->addressSize == X86_ADDRESS_SIZE_16
                          ? data->loadRegister(REG_DI, X86DataManagement::ZERO_EXTEND)
                          : data->loadRegister(REG_EDI, X86DataManagement::NO_EXTENSION);
  data->storeRegister(REG_TEMP2, MkI::constant32(x, static_cast<std::int32_t>(source)));
  data->storeRegister(REG_TEMP3, MkI::constant32(x, static_cast<std::int32_t>(mask)));
  data->storeRegister(REG_TEMP4, data->operandSegmentBase(record, index));
  record->segmentUse = 1;
  data->plantSubstituteCall(routine, record);
}

void fence(Delegate* delegate, Operands* handler, bool enabled, std::uint32_t kind) {
  // The fences have register forms only: a memory form (0F AE /5 and /6) is undefined.
  if (refused(delegate, handler, enabled && handler->instruction->modRMByte() >> 6 == 3)) return;
  IR* const x = delegate->ir();
  // Any kind other than 0 and 1 gets the full sync, the strongest of the three, so an unknown
  // value errs on the strong side.
  if (kind == 0)
    GEI::createLightweightSyncDest(x);
  else if (kind == 1)
    GEI::createInstructionSyncDest(x);
  else
    MkI::createSyncDest(x);
}

void flushLine(Delegate*, Operands* handler) { handler->getValue(); }

void storeNonTemporal32(Delegate* delegate, Operands* handler, bool enabled) {
  // MOVNTI stores to memory only: a register operand is undefined.
  handler->decode();
  if (refused(delegate, handler, enabled && inMemory(handler, 0))) return;
  handler->setValue(handler->getValue());
}

void moveIn(Delegate* delegate, Operands* handler, bool enabled, Source source) {
  if (refused(delegate, handler, enabled)) return;
  setXmm(delegate, reg(handler, LOAD_REG), sourceValue(delegate, handler, LOAD_RM, source));
}

void moveOut(Delegate* delegate, Operands* handler, bool enabled, Source target, bool memoryOnly) {
  if (refused(delegate, handler, enabled)) return;
  const bool memory = inMemory(handler, STORE_RM);
  if (memoryOnly && !memory) {
    delegate->irIllegal(handler->instruction);
    return;
  }
  Expression* value = xmm(delegate, reg(handler, STORE_REG));
  // A register copy ignores target: alignment has no meaning there.
  if (!memory) {
    setXmm(delegate, reg(handler, STORE_RM), value);
    return;
  }
  X86DataManagement* const data = delegate->dataManagement;
  Expression* address = linearAddress(delegate, handler, STORE_RM);
  // Only this kind may be stored at any address; other kinds take the alignedStore path, which
  // must be followed by leaveIfMisaligned.
  if (target == Source::UNALIGNED) {
    data->store128(address, value);
    return;
  }
  alignedStore(delegate, address, value);
  leaveIfMisaligned(delegate);
}

// The two forms differ: from memory the value becomes the whole register, while from a register
// only lane 0 is replaced. With bits 32, a destination of d0 to d3 and a source starting with s0
// give s0, d1, d2, d3.
void moveLowIn(Delegate* delegate, Operands* handler, bool enabled, std::uint32_t bits) {
  if (refused(delegate, handler, enabled)) return;
  IR* const x = delegate->ir();
  const std::uint32_t destination = reg(handler, LOAD_REG);
  const Source source = bits == 32 ? Source::LOW32 : Source::DOUBLE;
  Expression* value = sourceValue(delegate, handler, LOAD_RM, source);
  if (!inMemory(handler, LOAD_RM)) {
    Expression* old = xmm(delegate, destination);
    value = bits == 32 ? GEI::createVectorInsertLaneSingleExpr(x, old, value, 0)
                       : GEI::createVectorInsertLaneDoubleExpr(x, old, value, 0);
  }
  setXmm(delegate, destination, value);
}

void moveLowOut(Delegate* delegate, Operands* handler, bool enabled, std::uint32_t bits) {
  if (refused(delegate, handler, enabled)) return;
  IR* const x = delegate->ir();
  Expression* value = xmm(delegate, reg(handler, STORE_REG));
  // A register target is merged, so its upper lanes stay; memory gets only the low 32 or 64 bits.
  if (!inMemory(handler, STORE_RM)) {
    const std::uint32_t destination = reg(handler, STORE_RM);
    Expression* old = xmm(delegate, destination);
    setXmm(delegate, destination,
           bits == 32 ? GEI::createVectorInsertLaneSingleExpr(x, old, value, 0)
                      : GEI::createVectorInsertLaneDoubleExpr(x, old, value, 0));
    return;
  }
  X86DataManagement* const data = delegate->dataManagement;
  Expression* address = linearAddress(delegate, handler, STORE_RM);
  if (bits == 32) {
    data->store(address, 0, low32(x, value), 32);
  } else {
    // The fault point is recorded before the store, since the store is what may fault.
    data->recordFaultPoint();
    data->storeFloat(address, GEI::createVectorExtractDoubleImmExpr(x, value, 0), DOUBLE_BITS);
  }
}

void moveQuadIn(Delegate* delegate, Operands* handler, bool enabled) {
  if (refused(delegate, handler, enabled)) return;
  IR* const x = delegate->ir();
  Expression* value = sourceValue(delegate, handler, LOAD_RM, Source::LOW64);
  // A value from memory is used as it is; a register's upper half must be cleared, so its low half
  // goes into a zero vector.
  if (!inMemory(handler, LOAD_RM)) value = GEI::createVectorInsertLaneGpr64Expr(x, zeroVector(x), value, 0);
  setXmm(delegate, reg(handler, LOAD_REG), value);
}

void moveQuadOut(Delegate* delegate, Operands* handler, bool enabled) {
  if (refused(delegate, handler, enabled)) return;
  IR* const x = delegate->ir();
  Expression* value = xmm(delegate, reg(handler, STORE_REG));
  // The memory form writes 64 bits; the register form also clears bits 64 to 127 of its target
  // through the zero vector.
  if (inMemory(handler, STORE_RM))
    delegate->dataManagement->store(linearAddress(delegate, handler, STORE_RM), 0, low64(x, value), 64);
  else
    setXmm(delegate, reg(handler, STORE_RM), GEI::createVectorInsertLaneGpr64Expr(x, zeroVector(x), value, 0));
}

// lane names the destination half, highSource the source half of a register operand. Lane 0 with
// highSource turns destination (d0, d1) and source (s0, s1) into (s1, d1); lane 1 without it gives
// (d0, s0).
void moveHalfIn(Delegate* delegate, Operands* handler, bool enabled, std::uint32_t lane, bool highSource) {
  if (refused(delegate, handler, enabled)) return;
  IR* const x = delegate->ir();
  const std::uint32_t destination = reg(handler, LOAD_REG);
  Expression* value = sourceValue(delegate, handler, LOAD_RM, Source::LOW64);
  // The shift by 8 bytes brings the high half down to where the insert reads. A memory operand
  // already has its 64 bits there.
  if (highSource && !inMemory(handler, LOAD_RM)) value = GEI::createSsePsrldqExpr(x, value, 8);
  setXmm(delegate, destination,
         GEI::createVectorInsertLaneDoubleExpr(x, xmm(delegate, destination), value, static_cast<std::int32_t>(lane)));
}

void moveHalfOut(Delegate* delegate, Operands* handler, bool enabled, std::uint32_t lane) {
  if (refused(delegate, handler, enabled)) return;
  if (!inMemory(handler, STORE_RM)) {
    delegate->irIllegal(handler->instruction);
    return;
  }
  IR* const x = delegate->ir();
  Expression* value = xmm(delegate, reg(handler, STORE_REG));
  // low64 takes the low half, so the high one is first moved down by 8 bytes.
  if (lane == 1) value = GEI::createSsePsrldqExpr(x, value, 8);
  delegate->dataManagement->store(linearAddress(delegate, handler, STORE_RM), 0, low64(x, value), 64);
}

void moveDoublewordIn(Delegate* delegate, Operands* handler, bool enabled) {
  if (refused(delegate, handler, enabled)) return;
  IR* const x = delegate->ir();
  Expression* value = generalSource(delegate, handler, LOAD_RM, 32);
  // Bits 127-32 clear, whatever the host register holds above the 32-bit value.
  setXmm(delegate, reg(handler, LOAD_REG),
         GEI::createVectorFromGpr64Expr(x, GEI::createZeroExtend32To64Expr(x, value)));
}

void moveDoublewordOut(Delegate* delegate, Operands* handler, bool enabled) {
  if (refused(delegate, handler, enabled)) return;
  setGeneral(delegate, handler, STORE_RM, low32(delegate->ir(), xmm(delegate, reg(handler, STORE_REG))));
}

// Both have register operands only: a memory form is undefined.
void moveFromMmx(Delegate* delegate, Operands* handler, bool enabled) {
  if (refused(delegate, handler, enabled && !inMemory(handler, LOAD_RM))) return;
  // This comes before any MMX register is read: enterMmx may still have to hand the x87 register
  // file over.
  enterMmx(delegate, handler);
  Expression* value = delegate->dataManagement->loadMMXRegister(REG_MM0 + 4 * reg(handler, LOAD_RM));
  setXmm(delegate, reg(handler, LOAD_REG), GEI::createVectorFromGpr64Expr(delegate->ir(), value));
}

void moveToMmx(Delegate* delegate, Operands* handler, bool enabled) {
  if (refused(delegate, handler, enabled && !inMemory(handler, LOAD_RM))) return;
  enterMmx(delegate, handler);
  Expression* value = sourceValue(delegate, handler, LOAD_RM, Source::PACKED);
  delegate->dataManagement->storeMMXRegister(REG_MM0 + 4 * reg(handler, LOAD_REG), low64(delegate->ir(), value));
}

void insertWord(Delegate* delegate, Operands* handler, bool enabled) {
  if (refused(delegate, handler, enabled)) return;
  Expression* word = generalSource(delegate, handler, LOAD_RM, 16);
  const std::int32_t immediate = handler->instruction->fetch8();
  const std::uint32_t destination = reg(handler, LOAD_REG);
  setXmm(delegate, destination, GEI::createSsePinsrwExpr(delegate->ir(), xmm(delegate, destination), word, immediate));
}

void extractWord(Delegate* delegate, Operands* handler, bool enabled) {
  // The immediate byte is fetched ahead of the refusals, so it counts in the instruction's length
  // on every path.
  const std::int32_t immediate = handler->instruction->fetch8();
  if (refused(delegate, handler, enabled)) return;
  if (inMemory(handler, LOAD_RM)) {
    delegate->irIllegal(handler->instruction);
    return;
  }
  delegate->dataManagement->storeRegister(
      REG_EAX + reg(handler, LOAD_REG),
      GEI::createSsePextrwExpr(delegate->ir(), xmm(delegate, reg(handler, LOAD_RM)), immediate));
}

void maskToGeneral(Delegate* delegate, Operands* handler, bool enabled, Unary node) {
  if (refused(delegate, handler, enabled)) return;
  if (inMemory(handler, LOAD_RM)) {
    delegate->irIllegal(handler->instruction);
    return;
  }
  // LOAD_REG numbers a general register here, not an XMM one, so it is added to REG_EAX.
  delegate->dataManagement->storeRegister(REG_EAX + reg(handler, LOAD_REG),
                                          node(delegate->ir(), xmm(delegate, reg(handler, LOAD_RM))));
}

}  // namespace irsse
