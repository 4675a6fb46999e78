/*
 * Loads, pushes and pops segment registers and answers descriptor queries from the flags kept for
 * a selector. The queries turn those flags into x86 descriptor bits and report through ZF, without
 * raising a fault of their own. A load runs in a fixed order: the selector is checked, its word
 * stored, then its descriptor taken up, which may change the tag that later stack and address work
 * reads. The functions returning bool give false when the instruction must stop, and their callers
 * then leave EIP where it was.
 */
#include "interpreter/Sx86-autogen/SegmentRegisterHandlers.h"

#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

// The flag bits of a Linux user_desc entry.
constexpr std::uint32_t SEG_32BIT = 1u << 0;
constexpr std::uint32_t CONTENTS_SHIFT = 1;  // 2 bits: 0 data, 1 expand-down data, 2 code
constexpr std::uint32_t READ_EXEC_ONLY = 1u << 3;
constexpr std::uint32_t LIMIT_IN_PAGES = 1u << 4;
constexpr std::uint32_t SEG_NOT_PRESENT = 1u << 5;
constexpr std::uint32_t USEABLE = 1u << 6;

// The descriptor type of the access rights: bit 3 code, bit 1 readable (code) or writable
// (data); bit 0, accessed, clear.
constexpr std::uint32_t TYPE_CODE = 8;
constexpr std::uint32_t TYPE_READ_WRITE = 2;

std::uint32_t bit(std::uint32_t flags, std::uint32_t mask) { return (flags & mask) != 0 ? 1 : 0; }

// The two contents bits land in type bits 2 and 3, so contents 2 gives TYPE_CODE by itself. Bit 1
// is the inverse of READ_EXEC_ONLY: writable data gives 2, execute-only code 8, readable code 10.
std::uint32_t descriptorType(std::uint32_t flags) {
  return (((flags >> CONTENTS_SHIFT) & 3) << 2) | ((1 - bit(flags, READ_EXEC_ONLY)) * TYPE_READ_WRITE);
}

// The x86 LAR layout: type, code-or-data, privilege 3, present, available, size, granularity.
std::uint32_t accessRightsOf(std::uint32_t flags) {
  // Flags 0x51 (32-bit, limit in pages, useable, writable data) give type 2 and the result
  // 0xD0F200.
  return (descriptorType(flags) << 8) | (1u << 12) | (3u << 13) | ((1 - bit(flags, SEG_NOT_PRESENT)) << 15) |
         (bit(flags, USEABLE) << 20) | (bit(flags, SEG_32BIT) << 22) | (bit(flags, LIMIT_IN_PAGES) << 23);
}

// The flags of the descriptor the low 16 bits of `selector` name, seen at a privilege level.
bool descriptorFlags(X86VoskInterpreterDelegate* delegate, std::uint32_t privilegeLevel, std::uint32_t selector,
                     std::uint32_t* flags) {
  // Beyond this range check the level does not enter the answer.
  if (privilegeLevel > 3) return false;
  return readSegmentFlags(delegate->state->registers->registers, selector & 0xFFFF, flags);
}

void setZeroFlag(X86VoskInterpreterDelegate* delegate, bool value) {
  writeRegisterFileWord(delegate->state->registers, REG_ZF, value ? 1 : 0);
}

}  // namespace

void X86VoskInterpreterDelegate::verifySegmentAccess(X86VoskInterpreterDelegate* delegate,
                                                     std::uint32_t privilegeLevel, std::uint32_t selector,
                                                     bool forWrite) {
  std::uint32_t flags = 0;
  bool allowed = false;
  if (descriptorFlags(delegate, privilegeLevel, selector, &flags)) {
    std::uint32_t type = descriptorType(flags);
    bool code = (type & TYPE_CODE) != 0;
    bool readWrite = (type & TYPE_READ_WRITE) != 0;
    // Data can be read whatever its type, and code can never be written. Read-only data (type 0)
    // thus passes the read query and fails the write one; execute-only code (type 8) fails both.
    allowed = forWrite ? !code && readWrite : !code || readWrite;
  }
  setZeroFlag(delegate, allowed);
}

std::uint32_t X86VoskInterpreterDelegate::loadSegmentAccessRights(X86VoskInterpreterDelegate* delegate,
                                                                  std::uint32_t privilegeLevel,
                                                                  std::uint32_t selector,
                                                                  std::uint32_t* accessRights) {
  std::uint32_t flags = 0;
  bool found = descriptorFlags(delegate, privilegeLevel, selector, &flags);
  // Written only when a descriptor was found, so the caller must test the result or ZF before
  // using it.
  if (found) *accessRights = accessRightsOf(flags);
  setZeroFlag(delegate, found);
  return found ? 1 : 0;
}

namespace segmentfamily {

bool loadSegmentRegister(X86VoskInterpreterDelegate* delegate, std::uint32_t segment, std::uint32_t value) {
  std::uint32_t selector = value & 0xFFFF;
  // This must come before both writes: a refused selector leaves the old selector and descriptor
  // in force together.
  if (X86VoskInterpreterDelegate::validateSegmentLoad(delegate, segment, selector) == 0) return false;
  writeRegisterFileWord(delegate->state->registers, REG_ES + segment, selector);
  loadSegmentDescriptor(delegate->state->registers, segment, selector, delegate->tag);
  return true;
}

bool segmentOfModRM(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands, std::uint32_t* segment) {
  *segment = (operands->instruction->modRMByte() >> 3) & 7;
  // CS, number 1, passes here because it may be read; the MOV that loads a segment refuses it
  // itself. ModRM 0xF0 names number 6 and faults.
  if (*segment < SEGMENT_COUNT) return true;
  X86VoskInterpreterDelegate::raiseInvalidOpcode(delegate);
  return false;
}

void pushSegment(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands, std::uint32_t segment) {
  std::uint32_t selector = readRegisterFileWord(delegate->state->registers, REG_ES + segment) & 0xFFFF;
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  if (operands->wideOperands()) {
    // The wide form stores four bytes with the upper half zero: selector 0x2B goes out as
    // 0x0000002B.
    stackPush32(access, delegate->state, *delegate->tag, selector);
  } else {
    stackPush16(access, delegate->state, *delegate->tag, selector);
  }
}

bool popSegment(X86VoskInterpreterDelegate* delegate, X86OperandHandler* operands, std::uint32_t segment) {
  LastAccessRecord* access = operands->instruction->reader->lastAccess;
  std::uint32_t sp = 0;
  // The pop is the stack's as it was: after POP SS too, the old stack size writes SP or ESP.
  const std::uint64_t stackTag = *delegate->tag;
  std::uint32_t value = operands->wideOperands() ? stackPop32(access, delegate->state, stackTag, &sp)
                                                         : stackPop16(access, delegate->state, stackTag, &sp);
  // ESP is still unwritten here, so a refused selector stays on top of the stack and the POP can
  // be met again. The upper half of a wide pop is dropped by the load.
  if (!loadSegmentRegister(delegate, segment, value)) return false;
  writeStackPointer(delegate->state, stackTag, sp);
  return true;
}

}  // namespace segmentfamily
