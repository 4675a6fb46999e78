// The segment queries translated code calls: LAR, VERR and VERW, and LSL, answered by the
// interpreter's segment routines on the thread's segment state.
#include "irConstructor/Sx86/FrontEndLinks.h"
#include "irConstructor/Sx86/ThreadRegisterAccess.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"

namespace {

constexpr std::uint32_t SIZE_CODE_16 = 2;

std::uint32_t word(ThreadContext* context, RegisterID id) {
  return static_cast<std::uint32_t>(readThreadRegister(context, id, THREAD_REGISTER_WHOLE));
}

// The result into general register n (its number in the low bits of a register word), merged into its
// low half for size code 2.
void writeResult(ThreadContext* context, std::uint32_t n, std::uint32_t sizeCode, std::uint32_t value) {
  const RegisterID id = static_cast<RegisterID>((n & 7) + REG_EAX);
  const RegisterID target = sizeCode == SIZE_CODE_16 ? static_cast<RegisterID>(id - REG_EAX + REG_AX) : id;
  writeThreadRegister(context, target, value);
}

}  // namespace

void subst_loadSegmentAccessRights(ThreadContext* context) {
  std::uint32_t rights = 0;
  const std::uint32_t found =
      FrontEndLinks::segmentAccessRights(context, word(context, REG_TEMP1), word(context, REG_TEMP2) & 0xFFFF, &rights);
  if (found != 0) writeResult(context, word(context, REG_TEMP3), word(context, REG_TEMP4), rights);
}

void subst_verifySegmentAccess(ThreadContext* context) {
  FrontEndLinks::verifySegmentAccess(context, word(context, REG_TEMP1), word(context, REG_TEMP2) & 0xFFFF,
                                     word(context, REG_TEMP3) != 0);
}

void subst_loadSegmentLimit(ThreadContext* context) {
  std::uint32_t limit = 0;
  const bool found = FrontEndLinks::segmentLimit(context, word(context, REG_TEMP2) & 0xFFFF, &limit) != 0;
  if (found) writeResult(context, word(context, REG_TEMP1), word(context, REG_TEMP3), limit);
  writeThreadRegister(context, REG_ZF, found ? 1 : 0);
}
