// The data manager's subject memory: segment bases, fault points, loads and stores in the
// run's byte order, loads folded from the code range, the floating-point memory formats and
// the stack accesses.
#include <sys/mman.h>

#include "errorManager/jx/common/Report.h"
#include "irConstructor/Sx86/SubjectMemoryPrimitives.h"
#include "irConstructor/Sx86/TargetCodeFaultMapper.h"
#include "irConstructor/Sx86/X86BlockJob.h"
#include "irConstructor/Sx86/X86DataManagement.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "irConstructor/common/GenericExpressionInterfaceIRMkI.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

// One distance serves all segments, which needs the base registers to lie in the same order as the
// selectors.
constexpr std::uint32_t SEGMENT_BASE_OFFSET = REG_ES_BASE - REG_ES;  // 36
constexpr std::uint32_t SIGN_EXTENDING = 1;

// Subject memory is accessed byte-reversed unless the run is little-endian.
bool byteReversed() { return runDataOrder != 1; }

}  // namespace

// Has to run before any node of the access is built, because the marker covers the code that
// follows it. Later accesses of the same instruction return at once and share the first one's
// marker.
void X86DataManagement::recordFaultPoint() {
  if (memoryAccessSeen) return;
  if (blockJob != nullptr && blockJob->faultMapper != nullptr)
    blockJob->faultMapper->faultPoint(generationContext != nullptr ? generationContext : *contextCell, leaveTag,
                                      leaveAddress);
  // Set even when there is no mapper, so the flag tells that memory was accessed, not that a
  // marker was planted.
  memoryAccessSeen = 1;
}

// Turns a segment offset into a linear address. An id outside ES to GS means no segment and leaves
// the address alone. For ES to DS the addition is left out when the tag says the base is zero; the
// segments after DS have no such bit here and always get it.
Expression* X86DataManagement::addSegmentBase(Expression* address, std::uint32_t segment) {
  if (segment < REG_ES || segment > REG_GS) return address;
  if (segment <= REG_DS) {
    // The translation depends on whether this base may be non-zero, whichever it is.
    const std::uint64_t bit = Tag::ES_BASE << (segment - REG_ES);
    tagMask &= ~bit;
    if ((currentTag & bit) == 0) return address;
  }
  return MkI::add32(ir(), address, loadRegister(segment + SEGMENT_BASE_OFFSET, NO_EXTENSION));
}

// Applies the segment the instruction's operand uses, prefix included. The value from
// unusualSegment counts from ES, so it is added to REG_ES to name the register.
Expression* X86DataManagement::operandSegmentBase(Record* record, Expression* address) {
  // unusualSegment maps the ES override's own code to ES.
  const std::uint32_t segment = record->unusualSegment();
  record->segmentUse = 1;
  return addSegmentBase(address, REG_ES + segment);
}

// Decides whether a load from a constant address may be replaced by the value memory holds during
// translation. The whole access must lie in the partition's code range, whose upper bound is
// inclusive, and on pages that pass the rights check.
bool X86DataManagement::canFoldCodeLoad(std::uint32_t address, std::uint32_t bytes) const {
  if (codeFoldingForbidden) return false;
  if (partition.isVolatile && !codeFoldingInVolatilePartitions) return false;
  // Computed in 64 bits so that it cannot wrap: four bytes at 0xFFFFFFFE end at 0x100000001 and
  // not at 1, which could slip under the upper bound.
  const std::uint64_t last = std::uint64_t{address} + bytes - 1;
  if (address < partition.codeLow || last > partition.codeHigh) return false;
  // Until written code is tracked, only pages the subject cannot write are read now.
  for (std::uint64_t page = address >> SUBJECT_PAGE_SHIFT; page <= last >> SUBJECT_PAGE_SHIFT; ++page) {
    const int rights = MultiRangePosixMemoryMapper::getPageProt(page << SUBJECT_PAGE_SHIFT);
    // The read right is needed because the translator itself reads the page next; without it the
    // fault would be the translator's own.
    if ((rights & PROT_READ) == 0 || (rights & PROT_WRITE) != 0) return false;
  }
  return true;
}

// Reads subject memory now and returns a constant, so canFoldCodeLoad must have accepted the same
// address and width. With sign extension a byte 0xF0 becomes -16, without it 240.
Expression* X86DataManagement::foldedCodeLoad(std::uint32_t address, X86SizeType size, X86SignExtension extension) {
  IR* const x = ir();
  const bool sign = extension == SIGN_EXTENDING;
  switch (size) {
    case 8:
      return MkI::constant32(x, static_cast<std::int32_t>(sign ? subjectLoadS8(address) : subjectLoadU8(address)));
    case 16:
      return MkI::constant32(x, static_cast<std::int32_t>(sign ? subjectLoadS16(address) : subjectLoadU16(address)));
    default:
      return MkI::constant32(x, static_cast<std::int32_t>(subjectLoadU32(address)));
  }
}

void X86DataManagement::recordLoad(Expression* load) {
  if (!partition.modes.recordedLoads) return;
  if (load->hasFlag(NodeFlag::LOAD) && !load->hasFlag(NodeFlag::ROOTED))
    reportInternalError("Function not implemented.");
}

// Builds the load node for a linear address, without a fault point or segment base; those are the
// caller's part. Sizes are in bits, and the extension matters for 8 and 16 only.
Expression* X86DataManagement::buildLoad(Expression* address, X86SizeType size, X86SignExtension extension) {
  IR* const x = ir();
  std::int32_t displacement = 0;
  // Takes both variables by pointer and may change them, so the load must use the two together as
  // they are afterwards.
  GEI::createInstructionSyncDestAlt(x, &address, &displacement);
  const bool reversed = byteReversed();
  const bool sign = extension == SIGN_EXTENDING;
  Expression* value;
  switch (size) {
    // A single byte has no order, so this case does not look at the run's byte order.
    case 8:
      value = sign ? GEI::createLoad8SignedExpr(x, address, displacement, true)
                   : GEI::createLoad8Expr(x, address, displacement, true);
      break;
    case 16:
      if (reversed)
        value = sign ? GEI::createLoad16SignedByteReversedExpr(x, address, displacement, true)
                     : GEI::createLoad16ByteReversedExpr(x, address, displacement, true);
      else
        value = sign ? GEI::createLoad16SignedExpr(x, address, displacement, true)
                     : GEI::createLoad16Expr(x, address, displacement, true);
      break;
    case 32:
      value = reversed ? GEI::createLoad32ByteReversedExpr(x, address, displacement, true)
                       : GEI::createLoad32Expr(x, address, displacement, true);
      break;
    case 64:
      value = reversed ? GEI::createLoad64ByteReversedExpr(x, address, displacement, true)
                       : GEI::createLoad64Expr(x, address, displacement, true);
      break;
    case 128:
      value = reversed ? GEI::createLoadVectorExpr(x, address, displacement, true)
                       : GEI::createLoadVectorExprAlt(x, address, displacement, true);
      break;
    default:
      reportInternalError("Default case reached in X86DataManagement::load (%d).", static_cast<int>(size));
      return nullptr;
  }
  recordLoad(value);
  return value;
}

// The general load: fault point, segment base, then either a folded constant or a load node. A
// folded load still leaves a fault point behind.
Expression* X86DataManagement::load(Expression* address, std::uint32_t segment, X86SizeType size,
                                    X86SignExtension extension) {
  recordFaultPoint();
  address = addSegmentBase(address, segment);
  // Tested after the base is added, since the code range and page rights apply to the linear
  // address. An offset that was constant no longer folds if a base register was added to it,
  // unless the sum itself folds to a constant.
  if (address->expressionType == Const32Expr::TYPE) {
    const std::uint32_t at = address->immediates[0];
    const bool foldable = size == 8 || size == 16 || size == 32;
    if (foldable && canFoldCodeLoad(at, size / 8)) return foldedCodeLoad(at, size, extension);
  }
  return buildLoad(address, size, extension);
}

// Counterpart of buildLoad: the address is already linear and the fault point already recorded.
// Narrow stores take the value as it is, with no masking here.
void X86DataManagement::buildStore(Expression* address, Expression* value, X86SizeType size) {
  IR* const x = ir();
  std::int32_t displacement = 0;
  GEI::cropAndSync(x, &address, &displacement);
  const bool reversed = byteReversed();
  switch (size) {
    case 8:
      GEI::createStore8Dest(x, address, displacement, value, true);
      break;
    case 16:
      if (reversed)
        GEI::createStore16ByteReversedDest(x, address, displacement, value, true);
      else
        GEI::createStore16Dest(x, address, displacement, value, true);
      break;
    case 32:
      if (reversed)
        GEI::createStore32ByteReversedDest(x, address, displacement, value, true);
      else
        GEI::createStore32Dest(x, address, displacement, value, true);
      break;
    case 64:
      if (reversed)
        GEI::createStore64ByteReversedDest(x, address, displacement, value, true);
      else
        GEI::createStore64Dest(x, address, displacement, value, true);
      break;
    case 128:
      if (reversed)
        GEI::createStoreVectorDestReversed(x, address, displacement, value, true);
      else
        GEI::createStoreVectorDest(x, address, displacement, value, true);
      break;
    // These are the floating-point format codes, which are not access widths. storeFP converts the
    // value first and passes the real width, such as 32 for 23.
    case 23:
    case 52:
    case 63:
      reportInternalError("Default case reached in X86DataManagement::store (%d).", static_cast<int>(size));
      break;
    default:
      break;
  }
}

void X86DataManagement::store(Expression* address, std::uint32_t segment, Expression* value, X86SizeType size) {
  recordFaultPoint();
  buildStore(addSegmentBase(address, segment), value, size);
}

// Takes no segment, so the caller must pass an address that already includes the base. The value
// is never folded, even from a constant address.
Expression* X86DataManagement::load128(Expression* address) {
  recordFaultPoint();
  return buildLoad(address, 128, 0);
}

void X86DataManagement::store128(Expression* address, Expression* value) {
  recordFaultPoint();
  buildStore(address, value, 128);
}

// Loads a memory operand into the form the x87 registers have in this run, extended or double. The
// size names the format: 16, 32 and 64 are integers, while 23, 52 and 63 are single, double and
// 80-bit, after their fraction bits.
Expression* X86DataManagement::loadFP(Expression* address, std::uint32_t segment, X86SizeType size) {
  recordFaultPoint();
  address = addSegmentBase(address, segment);
  IR* const x = ir();
  if (x87Extended) {
    switch (size) {
      case 16:
        // The conversion takes a 32-bit integer, so the word must be sign-extended first: 0xFFFE
        // has to arrive as -2, not 65534.
        return GEI::createConvertInt32ToExtendedExpr(x, buildLoad(address, 16, SIGN_EXTENDING));
      case 23:
        return GEI::createConvertSingleToExtendedExpr(x, buildLoad(address, 32, 0));
      case 32:
        return GEI::createConvertInt32ToExtendedExpr(x, buildLoad(address, 32, 0));
      case 52:
        return GEI::createConvertDoubleToExtendedExpr(x, buildLoad(address, 64, 0));
      case 64:
        return GEI::createConvertInt64ToExtendedExpr(x, buildLoad(address, 64, 0));
      default:
        break;
    }
  } else {
    std::int32_t displacement = 0;
    switch (size) {
      case 16:
        return GEI::createConvertInt32ToDoubleExpr(x, buildLoad(address, 16, SIGN_EXTENDING));
      case 23:
        // Single and double loads have nodes of their own and bypass buildLoad, so the address is
        // split here instead.
        GEI::createInstructionSyncDestAlt(x, &address, &displacement);
        return byteReversed() ? GEI::createSingleLoad(x, address, displacement, true)
                              : GEI::createLoadSingleExprAlt(x, address, displacement, true);
      case 32:
        return GEI::createConvertInt32ToDoubleExpr(x, buildLoad(address, 32, 0));
      case 52: {
        GEI::createInstructionSyncDestAlt(x, &address, &displacement);
        Expression* value = byteReversed() ? GEI::createDoubleLoad(x, address, displacement, true)
                                           : GEI::createLoadDoubleExpr(x, address, displacement, true);
        recordLoad(value);
        return value;
      }
      case 63:
        // The ten bytes are read as the 64-bit significand at the address and the 16-bit sign and
        // exponent at address + 8. Both parts go into one conversion, which yields a double.
        return GEI::createConvertExtendedBitsToDoubleExpr(x, buildLoad(address, 64, 0),
                                                          buildLoad(MkI::addImm32(x, address, 8), 16, 0));
      case 64:
        return GEI::createConvertInt64ToDoubleExpr(x, buildLoad(address, 64, 0));
      default:
        break;
    }
  }
  reportInternalError("Reached an invalid code path.");
  return nullptr;
}

// Converts the register value to the memory format and stores it, with the same size codes as
// loadFP. The one fault point at the top covers both stores of the 80-bit format.
void X86DataManagement::storeFP(Expression* address, std::uint32_t segment, Expression* value, X86SizeType size) {
  recordFaultPoint();
  address = addSegmentBase(address, segment);
  IR* const x = ir();
  if (x87Extended) {
    switch (size) {
      case 23:
        return buildStore(address, GEI::createConvertExtendedToSingleExpr(x, value), 32);
      case 32:
        return buildStore(address, GEI::createConvertExtendedToInt32Expr(x, value), 32);
      case 52:
        return buildStore(address, GEI::createConvertExtendedToDoubleExpr(x, value), 64);
      case 64:
        return buildStore(address, GEI::createConvertExtendedToInt64Expr(x, value), 64);
      default:
        break;
    }
  } else {
    std::int32_t displacement = 0;
    switch (size) {
      case 16:
        return buildStore(address, GEI::createConvertDoubleToInt16Expr(x, value), 16);
      case 23:
        GEI::cropAndSync(x, &address, &displacement);
        // The value is held as a double, so it is rounded to single precision before either store
        // node takes it.
        if (byteReversed())
          GEI::createSingleStore(x, address, displacement, MkI::roundToSingle(x, value), true);
        else
          GEI::createStoreSingleDest(x, address, displacement, MkI::roundToSingle(x, value), true);
        return;
      case 32:
        return buildStore(address, GEI::createConvertDoubleToInt32RoundExpr(x, value), 32);
      case 52:
        GEI::cropAndSync(x, &address, &displacement);
        if (byteReversed())
          GEI::createDoubleStore(x, address, displacement, value, true);
        else
          GEI::createStoreDoubleDest(x, address, displacement, value, true);
        return;
      case 63: {
        // One conversion yields both parts: result 1 is the 64-bit significand, result 0 the sign
        // and exponent, stored in the layout loadFP reads.
        Expression* parts = GEI::createConvertDoubleToExtendedBitsExpr(x, value);
        buildStore(address, parts->getResult(1), 64);
        buildStore(MkI::addImm32(x, address, 8), parts->getResult(0), 16);
        return;
      }
      case 64:
        return buildStore(address, GEI::createConvertDoubleToInt64Expr(x, value), 64);
      default:
        break;
    }
  }
  reportInternalError("Reached an invalid code path.");
}

// Stores below the given pointer and returns the lowered one, but writes no register. The caller
// writes the stack pointer afterwards, so a store that faults leaves the old value in place.
Expression* X86DataManagement::storeStackValue(Expression* value, std::uint32_t sizeInBits, Expression* stackPointer) {
  // The translation depends on the stack width whichever it is.
  tagMask &= ~Tag::STACK16;
  // A 32-bit push from 0x1000 stores at 0xFFC. The difference is not wrapped to a 16-bit stack
  // here; callers use wrapStackPointer for that.
  Expression* newStackPointer = MkI::subImm32(ir(), stackPointer, static_cast<std::int32_t>(sizeInBits / 8));
  store(newStackPointer, REG_SS, value, sizeInBits);
  return newStackPointer;
}

// Loads at the given pointer and hands back the raised one through newStackPointer, again without
// writing the register or wrapping. The far call's pushItem uses it just to read a slot and drops
// the new pointer.
Expression* X86DataManagement::loadStackValue(std::uint32_t sizeInBits, Expression* stackPointer,
                                              Expression** newStackPointer) {
  tagMask &= ~Tag::STACK16;
  Expression* value = load(stackPointer, REG_SS, sizeInBits, 0);
  *newStackPointer = MkI::addImm32(ir(), stackPointer, static_cast<std::int32_t>(sizeInBits / 8));
  return value;
}
