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
  if (table == 0 || index >= (local ? LDT_ENTRY_COUNT : GDT_ENTRY_COUNT)) return descriptor;
  std::memcpy(&descriptor, reinterpret_cast<const unsigned char*>(table) + 16 * std::uint64_t{index},
              sizeof descriptor);
  descriptor.base = __builtin_bswap32(descriptor.base);
  descriptor.limit = __builtin_bswap32(descriptor.limit);
  descriptor.flags = __builtin_bswap32(descriptor.flags);
  return descriptor;
}

std::uint32_t limitOf(const UserDescriptor& descriptor) {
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

void unpackEflags(std::uint32_t* registers, std::uint64_t* tag, std::uint32_t flags, std::uint32_t mask) {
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
    if (flag.bit < bitCount) flags |= (readRegisterWord(registers, flag.id) & 1) << flag.bit;
  }
  if (DF_BIT < bitCount && (tag & X86CompatibilityTag::DIRECTION)) flags |= 1u << DF_BIT;
  return flags;
}

void loadSegmentDescriptor(std::uint32_t* registers, unsigned segment, std::uint32_t selector, std::uint64_t* tag) {
  std::uint32_t base = 0;
  std::uint32_t limit = 0;
  if (selector != 0 || segment == SEG_CS || segment == SEG_SS) {
    // A null selector in CS or SS reads GDT entry 0.
    UserDescriptor descriptor = readDescriptor(registers, selector);
    base = descriptor.base;
    limit = limitOf(descriptor);
    *tag = applySegmentLoadToTag(*tag, segment, selector, (descriptor.flags & DESCRIPTOR_32BIT) != 0);
  }
  writeRegisterWord(registers, REG_ES_LIMIT + segment, limit);
  writeRegisterWord(registers, REG_ES_BASE + segment, base);
}

void unpackEflags(ThreadContext* context, std::uint64_t* tag, std::uint32_t flags, std::uint32_t mask) {
  unpackEflags(context->registers, tag, flags, mask);
}

std::uint32_t packEflags(ThreadContext* context, std::uint64_t tag, unsigned bitCount) {
  return packEflags(context->registers, tag, bitCount);
}

void loadSegmentDescriptor(ThreadContext* context, unsigned segment, std::uint32_t selector, std::uint64_t* tag) {
  loadSegmentDescriptor(context->registers, segment, selector, tag);
}
