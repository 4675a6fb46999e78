// The register images a tracer sees and the i387 area in subject memory.
#include <cstring>

#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux-Sx86/X87StateImage.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RegisterLayouts.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "x86Decoder/X86ProcessorIdentity.h"

namespace {

// The flags a tracer sees (as a sigcontext shows them) and those it may change.
constexpr std::uint32_t IMAGE_EFLAGS_MASK = 0x3f7fd7;
// The trap, interrupt and I/O privilege bits are left out, so a tracer's change to them has no
// effect: of an image of 0x346, the mask keeps 0x44, ZF and PF.
constexpr std::uint32_t APPLIED_EFLAGS = 0x240cd5;

// The tag's field that names a pending lazy flag operation; 0 when none is pending.
constexpr std::uint64_t LAZY_FLAG_HEADER = 0x7full << 34;

// Ties a member of the image to its register, so that putUserRegs and getUserRegs can walk the
// same table and cannot disagree on a pairing.
struct ImageWord {
  std::uint32_t UserRegsImage::*field;
  RegisterID id;
};

// The words a tracer may write back, then the selectors it may only read.
constexpr ImageWord GENERAL_WORDS[] = {
    {&UserRegsImage::ebx, REG_EBX}, {&UserRegsImage::ecx, REG_ECX},          {&UserRegsImage::edx, REG_EDX},
    {&UserRegsImage::esi, REG_ESI}, {&UserRegsImage::edi, REG_EDI},          {&UserRegsImage::ebp, REG_EBP},
    {&UserRegsImage::eax, REG_EAX}, {&UserRegsImage::origEax, REG_ORIG_EAX}, {&UserRegsImage::esp, REG_ESP},
};
// Kept apart from GENERAL_WORDS because getUserRegs writes back whatever that table lists.
constexpr ImageWord SELECTOR_WORDS[] = {
    {&UserRegsImage::ds, REG_DS}, {&UserRegsImage::es, REG_ES}, {&UserRegsImage::fs, REG_FS},
    {&UserRegsImage::gs, REG_GS}, {&UserRegsImage::cs, REG_CS}, {&UserRegsImage::ss, REG_SS},
};

}  // namespace

void SubjectConventions::putUserRegs(UserRegsImage* image, ThreadContext* context, SubjectExecutionState state) {
  const std::uint32_t* registers = context->registers;
  for (const ImageWord& word : GENERAL_WORDS) image->*word.field = readRegisterWord(registers, word.id);
  // A selector has 16 bits; the upper half of its word in the image is zero.
  for (const ImageWord& word : SELECTOR_WORDS) image->*word.field = readRegisterWord(registers, word.id) & 0xffff;
  image->eip = state.address;
  // The tag goes along because the flags may still be pending there as a lazy operation.
  image->eflags = packEflags(registers, state.tag.value(), 32) & IMAGE_EFLAGS_MASK;
}

void SubjectConventions::getUserRegs(const UserRegsImage* image, ThreadContext* context, SubjectExecutionState* state) {
  std::uint32_t* registers = context->registers;
  for (const ImageWord& word : GENERAL_WORDS) writeRegisterWord(registers, word.id, image->*word.field);
  state->address = image->eip;
  std::uint64_t tag = state->tag.value();
  unpackEflags(registers, &tag, image->eflags, APPLIED_EFLAGS);
  // The flags just unpacked are the final ones. A lazy operation still named in the tag would
  // stand for the flags from before the tracer's change.
  state->tag = X86CompatibilityTag(tag & ~LAZY_FLAG_HEADER);
}

void SubjectConventions::putFPRegs(FPRegisterRecord* record, ThreadContext* context, SubjectExecutionState state) {
  const std::uint32_t* registers = context->registers;
  const std::uint64_t tag = state.tag.value();
  // Empty stack registers are skipped below, so their slots show zero and not what the record held
  // before.
  std::memset(record, 0, sizeof *record);
  const unsigned top = x87StackTop(tag);
  for (unsigned i = 0; i < 8; ++i) {
    // Slot i is ST(i), counted from the stack top: with top 6, ST(3) is physical register (6 + 3)
    // & 7 = 1.
    const unsigned physical = (top + i) & 7;
    if (x87RegisterEmpty(tag, physical)) continue;
    const floatx80 value = getX87RegisterAsFloatx80(registers, tag, physical);
    record->stack[i].significand = value.low;
    record->stack[i].signAndExponent = value.high;
  }
  record->statusWord = formX87StatusWord(registers, tag);
  record->tagWord = formX87TagWord(registers, tag);
}

void SubjectConventions::getFPRegs(const FPRegisterRecord* record, ThreadContext* context,
                                   SubjectExecutionState* state) {
  std::uint32_t* registers = context->registers;
  std::uint64_t tag = state->tag.value();
  // The status word comes first: it carries the stack top into the tag, where x87StackTop reads it
  // for the restore below.
  applyX87StatusWord(registers, &tag, record->statusWord);
  applyX87Precision(&tag, record->tagWord);
  floatx80 stack[8];
  for (unsigned i = 0; i < 8; ++i) stack[i] = floatx80{record->stack[i].significand, record->stack[i].signAndExponent};
  restoreX87Registers(registers, &tag, record->tagWord, x87StackTop(tag), stack);
  // The calls above worked on a local copy of the tag; the caller's state changes only here.
  state->tag = X86CompatibilityTag(tag);
}

// Storing and loading go by the same record table, so the two directions agree on the area's
// layout.
void SubjectConventions::storeFpRegsToSubject(const FPRegisterRecord* record, SubjectAddress address) {
  putI386Records(i386record::I387_AREA, static_cast<std::uint32_t>(address), record);
}

void SubjectConventions::loadFpRegsFromSubject(SubjectAddress address, FPRegisterRecord* record) {
  getI386Records(i386record::I387_AREA, static_cast<std::uint32_t>(address), record);
}

void SubjectConventions::addAuxiliaryEntries(LiteList<Auxiliary*>* list) {
  static const char PLATFORM[] = "i686";
  // The feature word CPUID shows.
  const std::uint64_t features = x86FeatureWord(MMX_ENABLED, SSE_ENABLED, SSE2_ENABLED);
  // The entry holds only the string's address, which is why PLATFORM is static.
  platformEntries[0] = Auxiliary{15, reinterpret_cast<std::uint64_t>(PLATFORM), "AT_PLATFORM"};
  platformEntries[1] = Auxiliary{16, features, "AT_HWCAP"};
  // The list takes pointers into platformEntries, so the entries must outlive its use; a second
  // call rewrites the same two.
  list->append(&platformEntries[0]);
  list->append(&platformEntries[1]);
}
