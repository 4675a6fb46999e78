// The data manager's subject memory: segment bases, fault points, loads and stores in the
// run's byte order, loads folded from the code range, the floating-point memory formats and
// the stack accesses.
#include <sys/mman.h>

#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irConstructor/Sx86/SubjectMemoryPrimitives.h"
#include "irConstructor/Sx86/X86BlockJob.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;
typedef X86CompatibilityTag Tag;

// Added to a segment register's id, this gives the id of its base register, so both id ranges must
// keep the same order.
constexpr std::uint32_t SEGMENT_BASE_OFFSET = REG_ES_BASE - REG_ES;  // 36
// The one extension value that asks for sign extension; the loads here treat each other value as
// zero extension.
constexpr std::uint32_t SIGN_EXTENDING = 1;

// Subject memory is accessed byte-reversed unless the run is little-endian.
bool byteReversed() { return runDataOrder != 1; }

// The load and store classes of each size in both byte orders (a byte has one order).
typedef Expression* (*LoadBuilder)(IR*, Expression*, std::int32_t, bool);
typedef ResultDestination* (*StoreBuilder)(IR*, Expression*, std::int32_t, Expression*, bool);
// One row of the load table. Signedness only matters for 8 and 16 bits, which have a row for each;
// from 32 bits up a single row serves both.
struct LoadKinds {
  X86SizeType size;
  bool signExtending;
  LoadBuilder natural;
  LoadBuilder reversed;
};
struct StoreKinds {
  X86SizeType size;
  StoreBuilder natural;
  StoreBuilder reversed;
};
const LoadKinds LOADS[] = {
    {8, true, GEI::createLoad8SignedExpr, GEI::createLoad8SignedExpr},
    {8, false, GEI::createLoad8Expr, GEI::createLoad8Expr},
    {16, true, GEI::createLoad16SignedExpr, GEI::createLoad16SignedByteReversedExpr},
    {16, false, GEI::createLoad16Expr, GEI::createLoad16ByteReversedExpr},
    {32, false, GEI::createLoad32Expr, GEI::createLoad32ByteReversedExpr},
    {64, false, GEI::createLoad64Expr, GEI::createLoad64ByteReversedExpr},
    {128, false, GEI::createLoadVectorExprAlt, GEI::createLoadVectorExpr},
};
// The x87 memory formats that are an integer access and one conversion, for the 80-bit
// (extended) and the double form of x87 values.
typedef Expression* (*Conversion)(IR*, Expression*);
// Here size is a format code, not always a bit count: 16, 32 and 64 are integers, while 23 and 52
// are the single and double formats, accessed as 32 and 64 bits. The flag extended says which form
// of x87 values the row serves.
struct ConvertedAccess {
  X86SizeType size;
  bool extended;
  Conversion convert;
  X86SizeType accessSize;
  X86SignExtension extension;
};
// The 16-bit rows sign-extend because the conversion takes a 32-bit integer: 0xFFFF has to arrive
// as -1, not as 65535. Formats 23, 52 and 63 have no row for the double form, and 63 has none for
// the extended form; loadFP handles these itself.
const ConvertedAccess FP_LOADS[] = {
    {16, true, GEI::createConvertInt32ToExtendedExpr, 16, 1},
    {23, true, GEI::createConvertSingleToExtendedExpr, 32, 0},
    {32, true, GEI::createConvertInt32ToExtendedExpr, 32, 0},
    {52, true, GEI::createConvertDoubleToExtendedExpr, 64, 0},
    {64, true, GEI::createConvertInt64ToExtendedExpr, 64, 0},
    {16, false, GEI::createConvertInt32ToDoubleExpr, 16, 1},
    {32, false, GEI::createConvertInt32ToDoubleExpr, 32, 0},
    {64, false, GEI::createConvertInt64ToDoubleExpr, 64, 0},
};
// A 16-bit integer store converts to 16 bits, so that a value out of range stores the
// integer indefinite as the x87 does.
const ConvertedAccess FP_STORES[] = {
    {23, true, GEI::createConvertExtendedToSingleExpr, 32, 0},
    {32, true, GEI::createConvertExtendedToInt32Expr, 32, 0},
    {52, true, GEI::createConvertExtendedToDoubleExpr, 64, 0},
    {64, true, GEI::createConvertExtendedToInt64Expr, 64, 0},
    {16, false, GEI::createConvertDoubleToInt16Expr, 16, 0},
    {32, false, GEI::createConvertDoubleToInt32RoundExpr, 32, 0},
    {64, false, GEI::createConvertDoubleToInt64Expr, 64, 0},
};

const StoreKinds STORES[] = {
    {8, GEI::createStore8Dest, GEI::createStore8Dest},
    {16, GEI::createStore16Dest, GEI::createStore16ByteReversedDest},
    {32, GEI::createStore32Dest, GEI::createStore32ByteReversedDest},
    {64, GEI::createStore64Dest, GEI::createStore64ByteReversedDest},
    {128, GEI::createStoreVectorDest, GEI::createStoreVectorDestReversed},
};

}  // namespace

// The access methods call this before they build anything, so the block counts as touching memory
// even if the load is then folded to a constant.
void X86DataManagement::recordFaultPoint() {
  memoryAccessSeen = 1;
}

// Turns a segment-relative address into a linear one. An id outside ES to GS leaves the address as
// it is, so a caller can pass such an id for an address that needs no base.
Expression* X86DataManagement::addSegmentBase(Expression* address, std::uint32_t segment) {
  if (segment < REG_ES || segment > REG_GS) return address;
  if (segment <= REG_DS) {
    // The translation depends on whether this base may be non-zero, whichever it is.
    const std::uint64_t bit = Tag::ES_BASE << (segment - REG_ES);
    // The mask bit is cleared before the test, so the dependence is recorded even when the method
    // returns without planting an addition.
    tagMask &= ~bit;
    // A clear tag bit means a zero base. Returning the address untouched also keeps a constant
    // address constant, and load can fold only constant addresses.
    if ((currentTag & bit) == 0) return address;
  }
  // Segments above DS have no tag bit tested here, so their base is read and added each time.
  return MkI::add32(ir(), address, loadRegister(segment + SEGMENT_BASE_OFFSET, NO_EXTENSION));
}

Expression* X86DataManagement::operandSegmentBase(Record* record, Expression* address) {
  // unusualSegment maps the ES override's own code to ES.
  const std::uint32_t segment = record->unusualSegment();
  // flushState reads this mark when a substitute routine is pending: with it set, REG_EIP gets the
  // instruction's start instead of the decoding cursor.
  record->segmentUse = 1;
  return addSegmentBase(address, REG_ES + segment);
}

// Decides whether a load may be replaced by the bytes found at translation time. The whole access
// must lie in the partition's code range, on pages that are readable and not writable. The byte
// count must be at least 1, since the last address is computed as address + bytes - 1.
bool X86DataManagement::canFoldCodeLoad(std::uint32_t address, std::uint32_t bytes) const {
  if (codeFoldingForbidden) return false;
  if (partition.isVolatile && !codeFoldingInVolatilePartitions) return false;
  // The sum is made in 64 bits so that it can't wrap: 16 bytes at 0xFFFFFFF8 end at 0x100000007,
  // not at 7, which could pass the upper bound check. The upper bound is inclusive.
  const std::uint64_t last = std::uint64_t{address} + bytes - 1;
  if (address < partition.codeLow || last > partition.codeHigh) return false;
  // Until written code is tracked, only pages the subject cannot write are read now.
  for (std::uint64_t page = address >> SUBJECT_PAGE_SHIFT; page <= last >> SUBJECT_PAGE_SHIFT; ++page) {
    // The loop runs over page numbers, so an access that straddles a page boundary has both of its
    // pages checked.
    const int rights = MultiRangePosixMemoryMapper::getPageProt(page << SUBJECT_PAGE_SHIFT);
    // An unreadable page must not be folded, because the read would then fault during translation
    // instead of in the subject's own load.
    if ((rights & PROT_READ) == 0 || (rights & PROT_WRITE) != 0) return false;
  }
  return true;
}

// Reads subject memory now and returns its value as a constant, so canFoldCodeLoad must have
// accepted the range first. With sign extension a byte 0x80 becomes -128, without it 128.
Expression* X86DataManagement::foldedCodeLoad(std::uint32_t address, X86SizeType size, X86SignExtension extension) {
  IR* const x = ir();
  const bool sign = extension == SIGN_EXTENDING;
  switch (size) {
    case 8:
      return MkI::constant32(x, static_cast<std::int32_t>(sign ? subjectLoadS8(address) : subjectLoadU8(address)));
    case 16:
      return MkI::constant32(x, static_cast<std::int32_t>(sign ? subjectLoadS16(address) : subjectLoadU16(address)));
    case 32:
      return MkI::constant32(x, static_cast<std::int32_t>(subjectLoadU32(address)));
    // Any size other than 8, 16 and 32 is read as 16 bytes; load lets only 128 get this far.
    default: {
      // Bytes 8 to 15 are the high half of the 128-bit value.
      const std::uint64_t value[] = {subjectLoad64(address + 8), subjectLoad64(address)};
      return MkI::vectorConstant(x, value);
    }
  }
}

void X86DataManagement::recordLoad(Expression* load) {
  // A byte-reversed vector load is the reversal of a plain one.
  if (load->expressionType == VectorShuffleExpr::TYPE) load = load->operands[0];
  // A node that is already rooted is left alone, so one load is neither appended nor counted
  // twice.
  if (!load->hasFlag(NodeFlag::LOAD) || load->hasFlag(NodeFlag::ROOTED)) return;
  // A subject load is planted even when nothing reads its value: it may fault.
  load->flags |= NodeFlag::ROOTED;
  // The planting itself counts as a use, beside those of the expressions that read the value.
  AbstractOperation::incrementUseCount(load);
  ir()->operations.append(load);
  if (partition.modes.recordedLoads)
    (generationContext != nullptr ? generationContext : *contextCell)->recordedLoads.push_back(load);
}

// The common end of the integer and vector loads. It expects a linear address and a fault point
// already recorded, picks the builder by size, signedness and byte order, and roots the load.
Expression* X86DataManagement::buildLoad(Expression* address, X86SizeType size, X86SignExtension extension) {
  IR* const x = ir();
  const bool sign = extension == SIGN_EXTENDING;
  for (const LoadKinds& kinds : LOADS) {
    // Signedness is compared only up to 16 bits: a 32-bit request with sign extension still
    // matches the 32-bit row, whose flag is false.
    if (kinds.size != size || (kinds.signExtending != sign && size <= 16)) continue;
    std::int32_t displacement = 0;
    // The call may change both the address and the displacement, so the builder must be given the
    // two together, after it.
    GEI::createInstructionSyncDestAlt(x, &address, &displacement);
    Expression* value = (byteReversed() ? kinds.reversed : kinds.natural)(x, address, displacement, true);
    // The value returned may be a shuffle around the load; recordLoad roots the load inside, while
    // the caller gets the outer value.
    recordLoad(value);
    return value;
  }
  reportInternalError("Default case reached in X86DataManagement::load (%d).", static_cast<int>(size));
  return nullptr;
}

// The segment base is added before the test for a constant, so folding works on the linear
// address. A constant address that can't be folded gets an ordinary load.
Expression* X86DataManagement::load(Expression* address, std::uint32_t segment, X86SizeType size,
                                    X86SignExtension extension) {
  recordFaultPoint();
  address = addSegmentBase(address, segment);
  if (address->expressionType == Const32Expr::TYPE) {
    const std::uint32_t at = address->immediates[0];
    // 64 bits is left out because foldedCodeLoad would treat it as a vector. A 128-bit load is
    // folded only when aligned: 0x1010 qualifies, 0x1008 is loaded at run time.
    const bool foldable = size == 8 || size == 16 || size == 32 || (size == 128 && at % 16 == 0);
    if (foldable && canFoldCodeLoad(at, size / 8)) return foldedCodeLoad(at, size, extension);
  }
  return buildLoad(address, size, extension);
}

// Expects a linear address and a recorded fault point, as buildLoad does. The codes 23, 52 and 63
// are floating-point formats that storeFP must break down first; they are reported here. A size
// without a row yields nullptr.
ResultDestination* X86DataManagement::buildStore(Expression* address, Expression* value, X86SizeType size) {
  if (size == 23 || size == 52 || size == 63)
    reportInternalError("Default case reached in X86DataManagement::store (%d).", static_cast<int>(size));
  for (const StoreKinds& kinds : STORES) {
    if (kinds.size != size) continue;
    IR* const x = ir();
    std::int32_t displacement = 0;
    GEI::cropAndSync(x, &address, &displacement);
    return (byteReversed() ? kinds.reversed : kinds.natural)(x, address, displacement, value, true);
  }
  return nullptr;
}

ResultDestination* X86DataManagement::store(Expression* address, std::uint32_t segment, Expression* value,
                                            X86SizeType size) {
  recordFaultPoint();
  return buildStore(addSegmentBase(address, segment), value, size);
}

// Takes no segment, so the address must already include any base. Unlike load, it never folds a
// constant address.
Expression* X86DataManagement::load128(Expression* address) {
  recordFaultPoint();
  // Two doubleword loads through the stack: any alignment, only the value's own bytes read.
  IR* const x = ir();
  std::int32_t displacement = 0;
  GEI::createInstructionSyncDestAlt(x, &address, &displacement);
  Expression* value = byteReversed() ? GEI::createLoadVectorViaStackExpr(x, address, displacement, true)
                                     : GEI::createLoadVectorViaStackExprAlt(x, address, displacement, true);
  recordLoad(value);
  return value;
}

// The address must already include any segment base, as for load128.
void X86DataManagement::store128(Expression* address, Expression* value) {
  recordFaultPoint();
  buildStore(address, value, 128);
}

// Loads a value in any x87 memory format into the form the run uses, 80-bit or double. The table
// is tried first; what remains is the 80-bit format, which takes two accesses, and the single and
// double formats when values are doubles.
Expression* X86DataManagement::loadFP(Expression* address, std::uint32_t segment, X86SizeType size) {
  recordFaultPoint();
  address = addSegmentBase(address, segment);
  IR* const x = ir();
  for (const ConvertedAccess& access : FP_LOADS)
    if (access.size == size && access.extended == (x87Extended != 0))
      return access.convert(x, buildLoad(address, access.accessSize, access.extension));
  // The 80-bit format is ten bytes: the 64-bit significand at offset 0 and the sign-and-exponent
  // word at offset 8. Each part goes through buildLoad, so byte order is applied to each
  // separately.
  if (x87Extended && size == 63)
    return GEI::createExtendedFromPartsExpr(x, buildLoad(address, 64, 0), buildLoad(MkI::addImm32(x, address, 8), 16, 0));
  if (!x87Extended) {
    switch (size) {
      // When x87 values are doubles, these formats load straight into a floating-point value
      // without passing through an integer.
      case 23:
      case 52:
        return loadFloat(address, size);
      case 63:
        return GEI::createConvertExtendedBitsToDoubleExpr(x, buildLoad(address, 64, 0),
                                                          buildLoad(MkI::addImm32(x, address, 8), 16, 0));
      default:
        break;
    }
  }
  reportInternalError("Reached an invalid code path.");
  return nullptr;
}

// The mirror of loadFP: the value is converted to the memory format first, then stored as an
// integer of the access size, or in two parts for the 80-bit format.
void X86DataManagement::storeFP(Expression* address, std::uint32_t segment, Expression* value, X86SizeType size) {
  recordFaultPoint();
  address = addSegmentBase(address, segment);
  IR* const x = ir();
  for (const ConvertedAccess& access : FP_STORES)
    if (access.size == size && access.extended == (x87Extended != 0)) {
      buildStore(address, access.convert(x, value), access.accessSize);
      return;
    }
  if (x87Extended && size == 63) {
    buildStore(address, GEI::createExtendedSignificandExpr(x, value), 64);
    buildStore(MkI::addImm32(x, address, 8), GEI::createExtendedExponentWordExpr(x, value), 16);
    return;
  }
  if (!x87Extended) {
    switch (size) {
      case 23:
      case 52:
        return storeFloat(address, value, size);
      case 63: {
        Expression* parts = GEI::createConvertDoubleToExtendedBitsExpr(x, value);
        // Result 1 is the significand and result 0 the sign-and-exponent word; swapping them would
        // put each at the other's offset.
        buildStore(address, parts->getResult(1), 64);
        buildStore(MkI::addImm32(x, address, 8), parts->getResult(0), 16);
        return;
      }
      default:
        break;
    }
  }
  reportInternalError("Reached an invalid code path.");
}

// Any size other than 23 is taken as a double. The caller has already added the segment base and
// recorded the fault point.
Expression* X86DataManagement::loadFloat(Expression* address, X86SizeType size) {
  IR* const x = ir();
  std::int32_t displacement = 0;
  GEI::createInstructionSyncDestAlt(x, &address, &displacement);
  Expression* value;
  if (size == 23)
    value = byteReversed() ? GEI::createSingleLoad(x, address, displacement, true)
                           : GEI::createLoadSingleExprAlt(x, address, displacement, true);
  else
    value = byteReversed() ? GEI::createDoubleLoad(x, address, displacement, true)
                           : GEI::createLoadDoubleExpr(x, address, displacement, true);
  recordLoad(value);
  return value;
}

void X86DataManagement::storeFloat(Expression* address, Expression* value, X86SizeType size) {
  IR* const x = ir();
  std::int32_t displacement = 0;
  GEI::cropAndSync(x, &address, &displacement);
  if (size == 23) {
    // The value is held as a double here, so it is rounded to single precision before the single
    // store.
    value = MkI::roundToSingle(x, value);
    if (byteReversed())
      GEI::createSingleStore(x, address, displacement, value, true);
    else
      GEI::createStoreSingleDest(x, address, displacement, value, true);
  } else if (byteReversed()) {
    GEI::createDoubleStore(x, address, displacement, value, true);
  } else {
    GEI::createStoreDoubleDest(x, address, displacement, value, true);
  }
}

// Stores below the given stack pointer and returns the new one. It doesn't write the stack
// register; that is left to the caller.
Expression* X86DataManagement::storeStackValue(Expression* value, std::uint32_t sizeInBits, Expression* stackPointer) {
  // The translation depends on the stack width whichever it is.
  tagMask &= ~Tag::STACK16;
  Expression* newStackPointer =
      wrapStackPointer(MkI::subImm32(ir(), stackPointer, static_cast<std::int32_t>(sizeInBits / 8)));
  // The store goes through the wrapped pointer, so a push that passes offset 0 of a 16-bit stack
  // lands at its top.
  store(newStackPointer, REG_SS, value, sizeInBits);
  return newStackPointer;
}

Expression* X86DataManagement::loadStackValue(std::uint32_t sizeInBits, Expression* stackPointer,
                                              Expression** newStackPointer) {
  tagMask &= ~Tag::STACK16;
  // The value is read at the pointer as given; only the advanced pointer is wrapped.
  Expression* value = load(stackPointer, REG_SS, sizeInBits, 0);
  *newStackPointer = wrapStackPointer(MkI::addImm32(ir(), stackPointer, static_cast<std::int32_t>(sizeInBits / 8)));
  return value;
}

// With a 16-bit stack only the low 16 bits count: pushing 4 bytes at pointer 0 gives 0xFFFFFFFC,
// which wraps to 0xFFFC.
Expression* X86DataManagement::wrapStackPointer(Expression* stackPointer) {
  return (currentTag & Tag::STACK16) != 0 ? MkI::andImm32(ir(), stackPointer, 0xFFFF) : stackPointer;
}
