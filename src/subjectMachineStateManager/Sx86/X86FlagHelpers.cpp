/*
 * Converts the subject's EFLAGS to and from one register word per flag, and looks up the segment
 * descriptors behind selectors. Table lookups go through readDescriptor, which picks the table and
 * swaps the fields it needs. checkSegmentLoad only judges whether a load would fault, while
 * loadSegmentDescriptor stores base and limit without judging, so a fault has to be asked for
 * separately. The ThreadContext forms pass its register words to the forms that do the work.
 */
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"

#include <cstring>

#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

struct FlagWord {
  unsigned bit;
  RegisterID id;
};

// DF has no entry because it lives in the compatibility tag, so both conversions handle it after
// their loop over this table.
constexpr FlagWord FLAG_WORDS[] = {
    {11, REG_OF}, {7, REG_SF}, {6, REG_ZF}, {4, REG_AF}, {2, REG_PF}, {0, REG_CF}, {21, REG_ID}, {18, REG_AC},
};

constexpr unsigned DF_BIT = 10;
constexpr std::uint32_t ALWAYS_SET_FLAGS = 0x202;  // bit 1 and IF

// One descriptor in the Linux user_desc form, as the subject wrote it (little-endian).
struct UserDescriptor {
  std::uint32_t entryNumber;
  std::uint32_t base;
  std::uint32_t limit;
  std::uint32_t flags;
};

constexpr std::uint32_t DESCRIPTOR_32BIT = 1u << 0;
constexpr std::uint32_t DESCRIPTOR_LIMIT_IN_PAGES = 1u << 4;

UserDescriptor readDescriptor(const std::uint32_t* registers, std::uint32_t selector) {
  bool local = (selector & 4) != 0;
  std::uint32_t index = selector >> 3;
  std::uint64_t table = readRegister64(registers, local ? REG_LDTR : REG_GDTR);
  UserDescriptor descriptor{0, 0, 0, 0};
  // An unset table or an index past its end yields the all-zero descriptor. Selector 0x2B, for
  // instance, has bit 2 clear and index 5, so it reads the record at offset 80 of the GDT.
  if (table == 0 || index >= (local ? LDT_ENTRY_COUNT : GDT_ENTRY_COUNT)) return descriptor;
  std::memcpy(&descriptor, reinterpret_cast<const unsigned char*>(table) + 16 * std::uint64_t{index},
              sizeof descriptor);
  descriptor.base = __builtin_bswap32(descriptor.base);
  descriptor.limit = __builtin_bswap32(descriptor.limit);
  descriptor.flags = __builtin_bswap32(descriptor.flags);
  return descriptor;
}

std::uint32_t limitOf(const UserDescriptor& descriptor) {
  // Filling the low 12 bits makes the limit the last byte of its last page: 0 becomes 0xFFF and
  // 0xFFFFF becomes 0xFFFFFFFF.
  if (descriptor.flags & DESCRIPTOR_LIMIT_IN_PAGES) return (descriptor.limit << 12) | 0xfff;
  return descriptor.limit;
}

}  // namespace

namespace {

// A selector names a descriptor unless it is null (below 4, whatever its RPL) or its index
// lies beyond its table.
bool namesDescriptor(std::uint32_t selector) {
  std::uint32_t index = selector >> 3;
  return selector >= 4 && index < ((selector & 4) != 0 ? LDT_ENTRY_COUNT : GDT_ENTRY_COUNT);
}

}  // namespace

bool readSegmentLimit(const std::uint32_t* registers, std::uint32_t selector, std::uint32_t* limit) {
  if (!namesDescriptor(selector)) return false;
  *limit = limitOf(readDescriptor(registers, selector));
  return true;
}

bool readSegmentFlags(const std::uint32_t* registers, std::uint32_t selector, std::uint32_t* flags) {
  if (!namesDescriptor(selector)) return false;
  *flags = readDescriptor(registers, selector).flags;
  return true;
}

namespace {

constexpr std::uint32_t DESCRIPTOR_CODE = 2u << 1;  // contents 2 and 3
constexpr std::uint32_t DESCRIPTOR_READ_EXEC_ONLY = 1u << 3;
constexpr std::uint32_t DESCRIPTOR_NOT_PRESENT = 1u << 5;
constexpr std::uint32_t DESCRIPTOR_FIELDS = 0x7F;  // the bits a 32-bit descriptor keeps
// The record set_thread_area and modify_ldt take for "clear the entry".
constexpr std::uint32_t DESCRIPTOR_EMPTY = DESCRIPTOR_READ_EXEC_ONLY | DESCRIPTOR_NOT_PRESENT;
constexpr std::uint32_t USER_PRIVILEGE = 3;

// The descriptor a non-null selector loads, as the platform's tables hold it: the flat
// selectors name the platform's own segments whatever the record says; a cleared or
// never written entry, or one beyond its table, names none.
bool loadableDescriptor(const std::uint32_t* registers, std::uint32_t selector, std::uint32_t* flags) {
  std::uint32_t entry = selector & ~3u;
  if (entry == (FLAT_CODE_SELECTOR & ~3u)) {
    *flags = DESCRIPTOR_CODE;
    return true;
  }
  if (entry == (FLAT_DATA_SELECTOR & ~3u)) {
    *flags = 0;
    return true;
  }
  if (!namesDescriptor(selector)) return false;
  UserDescriptor descriptor = readDescriptor(registers, selector);
  *flags = descriptor.flags & DESCRIPTOR_FIELDS;
  // Zero base and limit alone do not make an entry cleared: with, say, the 32-bit flag set it
  // still counts as written.
  bool cleared = descriptor.base == 0 && descriptor.limit == 0 && (*flags == 0 || *flags == DESCRIPTOR_EMPTY);
  return !cleared;
}

}  // namespace

SegmentLoadFault checkSegmentLoad(const std::uint32_t* registers, unsigned segment, std::uint32_t selector) {
  selector &= 0xFFFF;
  const bool stack = segment == X86_SS;
  if (selector < 4) return stack ? SEGMENT_PROTECTION_FAULT : SEGMENT_LOAD_ALLOWED;
  if (stack && (selector & 3) != USER_PRIVILEGE) return SEGMENT_PROTECTION_FAULT;
  std::uint32_t flags = 0;
  if (!loadableDescriptor(registers, selector, &flags)) return SEGMENT_PROTECTION_FAULT;
  const bool code = (flags & DESCRIPTOR_CODE) != 0;
  const bool readExecOnly = (flags & DESCRIPTOR_READ_EXEC_ONLY) != 0;
  // The conditional spans the whole test: SS refuses code and read-only data alike, the others
  // refuse only code that cannot be read.
  if (stack ? code || readExecOnly : code && readExecOnly) return SEGMENT_PROTECTION_FAULT;
  // Presence is tested last, so a descriptor of the wrong type gives 13 even when it is also not
  // present.
  if ((flags & DESCRIPTOR_NOT_PRESENT) != 0) return stack ? STACK_SEGMENT_FAULT : SEGMENT_NOT_PRESENT;
  return SEGMENT_LOAD_ALLOWED;
}

void unpackEflags(std::uint32_t* registers, std::uint64_t* tag, std::uint32_t flags, std::uint32_t mask) {
  // With flags 0x246 and mask 0x8D5, the ZF and PF words become 1, those of OF, SF, AF and CF
  // become 0, and ID, AC and DF keep their values.
  for (const FlagWord& flag : FLAG_WORDS) {
    if (mask & (1u << flag.bit)) writeRegisterWord(registers, flag.id, (flags >> flag.bit) & 1);
  }
  if (mask & (1u << DF_BIT)) {
    *tag = (flags & (1u << DF_BIT)) ? *tag | X86CompatibilityTag::DIRECTION : *tag & ~X86CompatibilityTag::DIRECTION;
  }
}

std::uint32_t packEflags(const std::uint32_t* registers, std::uint64_t tag, unsigned bitCount) {
  std::uint32_t flags = ALWAYS_SET_FLAGS;
  for (const FlagWord& flag : FLAG_WORDS) {
    // Masking to bit 0 keeps a flag word's other bits out of neighbouring flags. With only ZF and
    // PF set, the result is 0x246.
    if (flag.bit < bitCount) flags |= (readRegisterWord(registers, flag.id) & 1) << flag.bit;
  }
  if (DF_BIT < bitCount && (tag & X86CompatibilityTag::DIRECTION)) flags |= 1u << DF_BIT;
  return flags;
}

void loadSegmentDescriptor(std::uint32_t* registers, unsigned segment, std::uint32_t selector, std::uint64_t* tag) {
  std::uint32_t base = 0;
  std::uint32_t limit = 0;
  // A selector of 0 in ES, DS, FS or GS skips the lookup, which gives base and limit 0 and leaves
  // the tag as it was.
  if (selector != 0 || segment == X86_CS || segment == X86_SS) {
    // A null selector in CS or SS reads GDT entry 0.
    UserDescriptor descriptor = readDescriptor(registers, selector);
    base = descriptor.base;
    limit = limitOf(descriptor);
    *tag = applySegmentLoadToTag(*tag, segment, selector, (descriptor.flags & DESCRIPTOR_32BIT) != 0);
  }
  // The segment number is the offset, so the limit words and the base words must each lie in the
  // order of the X86_ES to X86_GS numbers.
  writeRegisterWord(registers, REG_ES_LIMIT + segment, limit);
  writeRegisterWord(registers, REG_ES_BASE + segment, base);
}

void unpackEflags(ThreadContext* context, std::uint64_t* tag, std::uint32_t flags, std::uint32_t mask) {
  unpackEflags(context->registers, tag, flags, mask);
}

std::uint32_t packEflags(ThreadContext* context, std::uint64_t tag, unsigned bitCount) {
  return packEflags(context->registers, tag, bitCount);
}

std::uint32_t segmentLoadFaults(const std::uint32_t* registers, std::uint32_t selector) {
  // DS can stand for ES, FS and GS because checkSegmentLoad singles out only SS. A null selector
  // gives 0x0D00; a writable data segment with RPL 3 that is not present gives 0x0C0B.
  return checkSegmentLoad(registers, X86_DS, selector) | checkSegmentLoad(registers, X86_SS, selector) << 8;
}

std::uint32_t segmentLoadFaultsOf(ThreadContext* context, std::uint32_t selector) {
  return segmentLoadFaults(context->registers, selector);
}

void loadSegmentDescriptor(ThreadContext* context, unsigned segment, std::uint32_t selector, std::uint64_t* tag) {
  loadSegmentDescriptor(context->registers, segment, selector, tag);
}
