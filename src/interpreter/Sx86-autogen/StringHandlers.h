// The string instructions MOVS, CMPS, STOS, LODS and SCAS for bytes, words and
// doublewords. The plain handler performs one element; the _unusual twin takes the source
// segment from an override and runs a REP, REPE or REPNE prefix's whole repetition within
// the one call. One template serves the family.
//
// Within an element every memory access comes before any register write, and EIP moves
// only after the last element: a fault leaves the counters of the completed elements, the
// comparison flags as they were and EIP at the instruction, which then restarts with the
// remaining count.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace stringop {

enum Operation : std::uint32_t { MOVS, CMPS, STOS, LODS, SCAS };

constexpr std::uint32_t SOURCE_INDEX = 6, DESTINATION_INDEX = 7;

// The two values of a comparison: the flags are those of first - second.
struct Comparison {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

template <Operation OP, std::uint32_t BITS>
class Element {
 public:
  static constexpr bool COMPARES = OP == CMPS || OP == SCAS;
  static constexpr bool READS_SOURCE = OP == MOVS || OP == CMPS || OP == LODS;
  static constexpr bool USES_DESTINATION = OP != LODS;
  static constexpr std::uint32_t SIZE_CODE = BITS == 32 ? 1 : BITS == 16 ? 2 : 3;

  Element(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands, std::uint32_t sourceSegment)
      : state(delegate->state),
        tag(*delegate->tag),
        access(operands->instruction->reader->lastAccess),
        indexSize(operands->instruction->addressSize),
        step((tag & X86CompatibilityTag::DIRECTION) != 0 ? 0u - BITS / 8 : BITS / 8),
        sourceSegment(sourceSegment) {}

  // One element: its accesses, then the moved index registers. Gives the comparison.
  Comparison run() {
    std::uint32_t si = readRegisterBySize(state, SOURCE_INDEX, indexSize);
    std::uint32_t di = readRegisterBySize(state, DESTINATION_INDEX, indexSize);
    Comparison compared;
    if (OP == MOVS) {
      write(di, read(si, sourceSegment));
    } else if (OP == CMPS) {
      compared.second = read(di, X86_ES);
      compared.first = read(si, sourceSegment);
    } else if (OP == STOS) {
      write(di, readRegisterBySize(state, 0, SIZE_CODE));
    } else if (OP == LODS) {
      writeRegisterBySize(state, 0, SIZE_CODE, read(si, sourceSegment));
    } else {
      compared.second = read(di, X86_ES);
      compared.first = readRegisterBySize(state, 0, SIZE_CODE);
    }
    if (READS_SOURCE) writeRegisterBySize(state, SOURCE_INDEX, indexSize, si + step);
    if (USES_DESTINATION) writeRegisterBySize(state, DESTINATION_INDEX, indexSize, di + step);
    return compared;
  }

  void setFlags(const Comparison& compared) {
    X86VoskInterpreterDelegate::setSubFlags(state, BITS, compared.second, compared.first,
                                            compared.first - compared.second);
  }

 private:
  std::uint32_t read(std::uint32_t offset, std::uint32_t segment) {
    return static_cast<std::uint32_t>(
        readSubjectMemoryBySize(access, addSegmentBase(state, tag, offset, segment), SIZE_CODE));
  }
  void write(std::uint32_t offset, std::uint32_t value) {
    writeSubjectMemoryBySize(access, addSegmentBase(state, tag, offset, X86_ES), SIZE_CODE, value);
  }

  DelegateState* state;
  std::uint64_t tag;
  LastAccessRecord* access;
  std::uint32_t indexSize;  // the address size's register size code: 1 ESI/EDI/ECX, 2 SI/DI/CX
  std::uint32_t step;
  std::uint32_t sourceSegment;
};

template <Operation OP, std::uint32_t BITS, bool UNUSUAL, typename Operands>
void string(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  typedef Element<OP, BITS> One;
  X86OperandHandler::Record* record = operands->instruction;
  std::uint32_t sourceSegment = UNUSUAL ? record->unusualSegment() : record->defaultSegment;
  One element(delegate, operands, sourceSegment);
  bool repeated = UNUSUAL && (record->hasPrefix(x86prefix::REP) || record->hasPrefix(x86prefix::REPNE));
  if (!repeated) {
    Comparison compared = element.run();
    if (One::COMPARES) element.setFlags(compared);
  } else {
    DelegateState* state = delegate->state;
    // REPNE only with F2 alone; F3, or F2 and F3 together, is REPE.
    bool whileNotEqual = record->hasPrefix(x86prefix::REPNE) && !record->hasPrefix(x86prefix::REP);
    std::uint32_t counterSize = record->addressSize;
    std::uint32_t mask = counterSize == X86_ADDRESS_SIZE_16 ? 0xFFFF : 0xFFFFFFFF;
    std::uint32_t count = readRegisterBySize(state, x86operands::COUNTER, counterSize);
    if (count != 0) {
      Comparison compared;
      for (;;) {
        compared = element.run();
        count = (count - 1) & mask;
        writeRegisterBySize(state, x86operands::COUNTER, counterSize, count);
        if (One::COMPARES && ((compared.first - compared.second) << (32 - BITS) == 0) == whileNotEqual) break;
        if (count == 0) break;
      }
      if (One::COMPARES) element.setFlags(compared);
    }
  }
  delegate->state->eip += record->length();
}

}  // namespace stringop
