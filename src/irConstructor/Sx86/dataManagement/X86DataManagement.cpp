// The data manager's object and block state, and the general registers with their
// partial-register cache and the tracked lazy-flag words.
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"

#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/flags/QuarnFlagManagement.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

constexpr std::uint32_t LAZY0 = REG_LAZY0;
constexpr std::uint32_t LAZY1 = REG_LAZY1;
// Each source is a three-bit field of the tag: lazy1's in bits 18-20 and lazy0's in bits 21-23.
constexpr unsigned LAZY1_SOURCE_SHIFT = 18;
constexpr unsigned LAZY0_SOURCE_SHIFT = 21;
// Sources of lazy0: a general register's number, or these.
constexpr std::uint32_t SOURCE_OWN_REGISTER = 4;
// Codes 4 and 5 are also the numbers of ESP and EBP, so those two cannot be lazy0 sources;
// storeTrackedRegister leaves them out of its search.
constexpr std::uint32_t SOURCE_STATUS_HIGH = 5;
// Sources of lazy1: a constant (source - 1), or these.
constexpr std::uint32_t SOURCE_EQUALS_LAZY0 = 6;
constexpr std::uint32_t SOURCE_OWN_REGISTER1 = 7;

constexpr std::uint32_t MEMORY_ORDERED_MODE = 4;

bool isByteRegister(std::uint32_t id) { return id >= REG_AL && id <= REG_BH; }
bool isWordRegister(std::uint32_t id) { return id >= REG_AX && id <= REG_DI; }
// The 32-bit register a byte or word register is part of.
std::uint32_t fullRegisterOf(std::uint32_t id) {
  if (isByteRegister(id)) return (id - REG_AL) & 3;
  if (isWordRegister(id)) return id - REG_AX;
  return id;
}
// The partial-register bit of a byte or word register.
std::uint32_t partialBit(std::uint32_t id) {
  if (isByteRegister(id)) return 1u << (id - REG_AL);  // bits 0-3 low bytes, 4-7 high bytes
  return 1u << (X86DataManagement::WORD_BITS + id - REG_AX);
}
bool isHighByte(std::uint32_t id) { return id >= REG_AH && id <= REG_BH; }
// The partial-register bits of the views of 32-bit register r.
std::uint32_t ownBits(std::uint32_t r) {
  // EAX gives 0x111 (AX bit 8, AH bit 4, AL bit 0); ESI has no byte views and gives 0x4000 alone.
  return partialBit(REG_AX + r) | (r < 4 ? partialBit(REG_AL + r) | partialBit(REG_AH + r) : 0);
}

bool isRegisterReadOf(const Expression* x, std::uint32_t id) {
  return x->expressionType == RegisterReadExpr::TYPE && static_cast<const RegisterReadExpr*>(x)->registerId == id;
}

}  // namespace

X86DataManagement::X86DataManagement(X86IRConstructorContext* context, GenerationContext** cell)
    : contextCell(cell),
      constructorContext(context),
      boundaryTag(X86CompatibilityTag().value()),
      currentTag(X86CompatibilityTag().value()),
      leaveTag(X86CompatibilityTag().value()) {}

// Both tags start from the block's entry tag. partialRegisters starts empty, so values held in
// byte or word registers must have been merged by flushRegisterCache before control reaches the
// block.
void X86DataManagement::startBlock(BasicBlockCommon* newBlock) {
  block = newBlock;
  exitTagFromThread = 0;
  noExtension = 0;
  boundaryTag = currentTag = newBlock->compatibilityTag.value();
  tagMask = Tag::INITIAL_TRANSLATION_MASK;
  x87Extended = (currentTag & Tag::F80) != 0;
  partialRegisters = 0;
}

Expression* X86DataManagement::read32(std::uint32_t id) { return MkI::readRegister(ir(), RegisterID(id), 2, 2); }

void X86DataManagement::writeDefinition(std::uint32_t id, Expression* value) {
  MkI::writeRegister(ir(), RegisterID(id), value);
}

void X86DataManagement::flushCachedRegister(std::uint32_t id) { ir()->commitRegister(id); }

// What a read of the register gives now, without building a read.
Expression* X86DataManagement::currentValue(std::uint32_t id) {
  Expression* value = ir()->getPendingValue(id);
  return value != nullptr ? value : ir()->registerReads[id];
}

// The 32-bit register with the byte and word registers written in their own registers
// merged in.
Expression* X86DataManagement::mergedRegister32(std::uint32_t r) {
  IR* const x = ir();
  // The word goes in first, then the bytes: a byte bit set beside the word bit marks a later
  // write. With EAX 0x11223344, AX 0xAABB and then AH 0xCC, the value becomes 0x1122AABB and then
  // 0x1122CCBB. The masks are needed because bits above a partial register's width are undefined.
  // The partial bits stay set and nothing is written back.
  Expression* value = read32(r);
  if (partialRegisters & partialBit(REG_AX + r))
    value = MkI::or32(x, MkI::andImm32(x, value, static_cast<std::int32_t>(0xFFFF0000)),
                      MkI::andImm32(x, read32(REG_AX + r), 0xFFFF));
  if (r < 4) {
    if (partialRegisters & partialBit(REG_AL + r))
      value = MkI::or32(x, MkI::andImm32(x, value, static_cast<std::int32_t>(0xFFFFFF00)),
                        MkI::andImm32(x, read32(REG_AL + r), 0xFF));
    if (partialRegisters & partialBit(REG_AH + r))
      value = MkI::or32(x, MkI::andImm32(x, value, static_cast<std::int32_t>(0xFFFF00FF)),
                        MkI::andImm32(x, MkI::shiftLeft32(x, read32(REG_AH + r), 8), 0xFF00));
  }
  return value;
}

Expression* X86DataManagement::loadRegister(std::uint32_t id, std::uint32_t extension) {
  IR* const x = ir();
  Expression* value;
  std::uint32_t width = 32;
  // While this tag bit is set, AX stands for an x87 status word not yet written to it, so AL, AH,
  // AX and the low half of EAX are built from the flag manager.
  const bool fstswPending = (currentTag & Tag::FSTSW_PENDING) != 0;
  if (fstswPending && (id == REG_AL || id == REG_AH || id == REG_AX || id == REG_EAX)) {
    Expression* status = flagManager->buildX87StatusWord();
    if (id == REG_AL) {
      value = MkI::andImm32(x, status, 0xFF);
      width = 8;
    } else if (id == REG_AH) {
      value = MkI::shiftRight32(x, 1, status, 8);
      width = 8;
    } else if (id == REG_AX) {
      value = status;
      width = 16;
    } else {
      value = MkI::or32(x, MkI::andImm32(x, mergedRegister32(REG_EAX), static_cast<std::int32_t>(0xFFFF0000)),
                        status);
    }
  } else if (id <= REG_EDI) {
    value = mergedRegister32(id);
  } else if (isByteRegister(id)) {
    const std::uint32_t r = fullRegisterOf(id);
    width = 8;
    if (partialRegisters & partialBit(id))
      value = read32(id);
    else if (partialRegisters & partialBit(REG_AX + r))
      value = read32(REG_AX + r);
    else
      value = read32(r);
    // A high byte in its own register already sits in bits 0-7; taken from the word or full
    // register it must come down by 8. From 0x11223344 the shift leaves 0x112233, and an
    // extension, if asked for, cuts that to 0x33.
    if (isHighByte(id) && (partialRegisters & partialBit(id)) == 0) value = MkI::shiftRight32(x, 1, value, 8);
  } else if (isWordRegister(id)) {
    const std::uint32_t r = fullRegisterOf(id);
    width = 16;
    if (partialRegisters & partialBit(id))
      value = read32(id);
    else
      value = MkI::andImm32(x, read32(r), 0xFFFF);
    if (r < 4) {
      if (partialRegisters & partialBit(REG_AL + r))
        value = MkI::or32(x, MkI::andImm32(x, value, 0xFF00), MkI::andImm32(x, read32(REG_AL + r), 0xFF));
      if (partialRegisters & partialBit(REG_AH + r))
        value = MkI::or32(x, MkI::andImm32(x, value, 0xFF),
                          MkI::andImm32(x, MkI::shiftLeft32(x, read32(REG_AH + r), 8), 0xFF00));
    }
  } else if (id == REG_DF) {
    value = MkI::constant32(x, (currentTag & Tag::DIRECTION) != 0 ? 1 : 0);
  } else {
    value = read32(id);
  }
  if (width < 32) {
    // For a byte 0x80 the shift left by 24 gives 0x80000000, and the arithmetic shift back gives
    // 0xFFFFFF80.
    if (extension == SIGN_EXTEND)
      value = MkI::shiftRight32(x, 0, MkI::shiftLeft32(x, value, 32 - width), 32 - width);
    else if (extension == ZERO_EXTEND)
      value = MkI::andImm32(x, value, static_cast<std::int32_t>((1u << width) - 1));
  }
  // EBP is judged by the tag of the last instruction boundary, so an EBP write within the current
  // instruction does not affect this test.
  if (memoryConsistencyMode == static_cast<std::int32_t>(MEMORY_ORDERED_MODE) &&
      value->expressionType != Const32Expr::TYPE && (id == REG_ESP || (id == REG_EBP && (boundaryTag & Tag::EBP_STACK) != 0)))
    value->flags |= NodeFlag::STACK_ADDRESS;
  return value;
}

void X86DataManagement::storeRegister(std::uint32_t id, Expression* value) {
  IR* const x = ir();
  if ((currentTag & Tag::FSTSW_PENDING) != 0 && (id == REG_AL || id == REG_AH || id == REG_AX || id == REG_EAX)) {
    // A byte write replaces half of AX, so the status word must be committed first or the other
    // half would be lost; a write of AX or EAX replaces it whole.
    if (id == REG_AL || id == REG_AH) flagManager->commitLazyFstswAx();
    currentTag &= ~Tag::FSTSW_PENDING;
  }
  const std::uint32_t r = fullRegisterOf(id);
  const bool general = id <= REG_DI;
  // lazy0 may be only a reference to this register, so its old value is copied to LAZY0 before the
  // write; otherwise the flags would change with the register. The ESP and EBP tests keep their
  // numbers from being taken for the special codes 4 and 5.
  if (general && r != REG_ESP && r != REG_EBP && lazy0Source() == r) {
    writeDefinition(LAZY0, mergedRegister32(r));
    setLazy0Source(SOURCE_OWN_REGISTER);
  }
  if (general && id > REG_EDI) {
    if (FE_OPT_REGS) {
      if (isByteRegister(id)) {
        const std::uint32_t otherHalf = isHighByte(id) ? REG_AL + r : REG_AH + r;
        // Once both halves have their own registers, the word's copy has nothing left to supply.
        // With only one half held apart the word bit stays, because the other half may still live
        // there.
        if (partialRegisters & partialBit(otherHalf)) partialRegisters &= ~partialBit(REG_AX + r);
      } else if (r < 4) {
        // The new word covers both bytes, and leaving their bits set would merge old bytes over
        // it.
        partialRegisters &= ~(partialBit(REG_AL + r) | partialBit(REG_AH + r));
      }
      partialRegisters |= partialBit(id);
      writeDefinition(id, value);
    } else {
      Expression* old = mergedRegister32(r);
      Expression* merged;
      if (isByteRegister(id) && !isHighByte(id))
        merged = MkI::or32(x, MkI::andImm32(x, old, static_cast<std::int32_t>(0xFFFFFF00)), MkI::andImm32(x, value, 0xFF));
      else if (isByteRegister(id))
        merged = MkI::or32(x, MkI::andImm32(x, old, static_cast<std::int32_t>(0xFFFF00FF)),
                           MkI::andImm32(x, MkI::shiftLeft32(x, value, 8), 0xFF00));
      else
        merged = MkI::or32(x, MkI::andImm32(x, old, static_cast<std::int32_t>(0xFFFF0000)),
                           MkI::andImm32(x, value, 0xFFFF));
      writeDefinition(r, merged);
    }
  } else {
    // A full write makes the partial copies stale; for ECX the bits cleared are 0x222.
    if (id <= REG_EDI) partialRegisters &= ~ownBits(id);
    writeDefinition(id, value);
  }
  if (memoryConsistencyMode == static_cast<std::int32_t>(MEMORY_ORDERED_MODE)) {
    if (id == REG_EBP) {
      // EBP is taken as a stack address when it is ESP, or ESP plus or minus an immediate. One add
      // or subtract is looked through, not a chain.
      Expression* base = value;
      if (base->expressionType == Add32ImmExpr::TYPE || base->expressionType == Sub32ImmExpr::TYPE)
        base = base->operands[0];
      if (isRegisterReadOf(base, REG_ESP) || base == currentValue(REG_ESP))
        currentTag |= Tag::EBP_STACK;
      else
        currentTag &= ~Tag::EBP_STACK;
    } else if (id == REG_BP) {
      currentTag &= ~Tag::EBP_STACK;
    }
  }
}

void X86DataManagement::flushRegisterCache() {
  for (std::uint32_t r = REG_EAX; r <= REG_EDI; ++r) {
    if ((partialRegisters & ownBits(r)) == 0) continue;
    writeDefinition(r, mergedRegister32(r));
    partialRegisters &= ~ownBits(r);
  }
  // Clearing the partial bits does not close definitions, so those still open for the byte and
  // word registers are committed here.
  for (std::uint32_t id = REG_AL; id <= REG_DI; ++id)
    if (ir()->getPendingValue(id) != nullptr) flushCachedRegister(id);
}

Expression* X86DataManagement::loadSizedGPR(std::uint32_t number, std::uint32_t sizeCode, std::uint32_t extension) {
  switch (sizeCode) {
    case 1:
      return loadRegister(number, extension);
    case 2:
      return loadRegister(REG_AX + number, extension);
    case 3:
      return loadRegister(REG_AL + number, extension);
    default:
      return nullptr;
  }
}

void X86DataManagement::storeSizedGPR(std::uint32_t number, std::uint32_t sizeCode, Expression* value) {
  if (sizeCode >= 1 && sizeCode <= 3) storeRegister(sizeCode == 1 ? number : sizeCode == 2 ? REG_AX + number : REG_AL + number, value);
}

// The tracked lazy-flag words.

std::uint32_t X86DataManagement::lazy0Source() const { return (currentTag >> LAZY0_SOURCE_SHIFT) & 7; }
std::uint32_t X86DataManagement::lazy1Source() const { return (currentTag >> LAZY1_SOURCE_SHIFT) & 7; }
void X86DataManagement::setLazy0Source(std::uint32_t source) {
  // The mask is built in 64 bits so that its complement keeps the upper half of the tag. A source
  // above 7 would spill into the bits above the field.
  currentTag = (currentTag & ~(std::uint64_t{7} << LAZY0_SOURCE_SHIFT)) | std::uint64_t{source} << LAZY0_SOURCE_SHIFT;
}
void X86DataManagement::setLazy1Source(std::uint32_t source) {
  currentTag = (currentTag & ~(std::uint64_t{7} << LAZY1_SOURCE_SHIFT)) | std::uint64_t{source} << LAZY1_SOURCE_SHIFT;
}

Expression* X86DataManagement::loadTrackedRegister(std::uint32_t id) {
  if (id == LAZY1) {
    const std::uint32_t source = lazy1Source();
    if (source < SOURCE_EQUALS_LAZY0) return MkI::constant32(ir(), static_cast<std::int32_t>(source) - 1);
    if (source == SOURCE_EQUALS_LAZY0) return loadTrackedRegister(LAZY0);
    return read32(LAZY1);
  }
  const std::uint32_t source = lazy0Source();
  if (source == SOURCE_OWN_REGISTER) return read32(LAZY0);
  if (source == SOURCE_STATUS_HIGH) return MkI::shiftRight32(ir(), 1, flagManager->buildX87StatusWord(), 8);
  return loadRegister(source, NO_EXTENSION);
}

void X86DataManagement::storeTrackedRegister(std::uint32_t id, Expression* value) {
  if (id == LAZY1) {
    const auto k = static_cast<std::int32_t>(value->immediates[0]);
    // Small constants live in the tag and need no register write: 3 is kept as source 4, and
    // loadTrackedRegister gives back 4 - 1 = 3.
    if (value->expressionType == Const32Expr::TYPE && k >= -1 && k <= 4) {
      setLazy1Source(static_cast<std::uint32_t>(k + 1));
      flushCachedRegister(LAZY1);
    } else if (lazy0Source() != SOURCE_STATUS_HIGH && value == loadTrackedRegister(LAZY0)) {
      // The match is on expression nodes, not run-time values. From here lazy1 follows lazy0, and
      // a lazy0 store does not look at lazy1, so a pair must be stored lazy0 first.
      setLazy1Source(SOURCE_EQUALS_LAZY0);
      flushCachedRegister(LAZY1);
    } else {
      setLazy1Source(SOURCE_OWN_REGISTER1);
      writeDefinition(LAZY1, value);
    }
    return;
  }
  for (std::uint32_t r : {REG_EAX, REG_ECX, REG_EDX, REG_EBX, REG_ESI, REG_EDI}) {
    // With partial copies outstanding, the 32-bit register alone is not the full value, so a match
    // on it would mislead.
    if ((partialRegisters & ownBits(r)) != 0) continue;
    if (currentValue(r) == value) {
      // Pointing lazy0 at the register saves a copy; storeRegister makes that copy if the register
      // is later written.
      setLazy0Source(r);
      flushCachedRegister(LAZY0);
      return;
    }
  }
  setLazy0Source(SOURCE_OWN_REGISTER);
  writeDefinition(LAZY0, value);
}

void X86DataManagement::setLazy0ToStatusHigh() {
  // No status word is built now; loadTrackedRegister builds one at each read and takes its high
  // byte.
  flushCachedRegister(LAZY0);
  setLazy0Source(SOURCE_STATUS_HIGH);
}

// These EFLAGS calls go straight through flagManager, which starts null and must be set before
// them.
Expression* X86DataManagement::buildEflags16() { return flagManager->buildEflags(16); }
Expression* X86DataManagement::buildEflags32() { return flagManager->buildEflags(32); }
void X86DataManagement::setEflags16(Expression* value) { flagManager->setEflags(value, 16); }
void X86DataManagement::setEflags32(Expression* value) { flagManager->setEflags(value, 32); }
