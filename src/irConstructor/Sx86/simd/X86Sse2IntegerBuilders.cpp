// The SSE2 integer shuffles and shifts by an immediate on XMM registers.
#include "irConstructor/Sx86/X86Sse2IntegerBuilders.h"

#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"

namespace irsse {

namespace {

// Predecoded descriptors: the shuffles' destination (ModRM.reg) then source; the shifts by
// an immediate have their register (ModRM.r/m) first.
constexpr std::uint32_t DESTINATION = 0, SOURCE = 1, SHIFTED = 0;

}  // namespace

void shuffle(Delegate* delegate, Operands* handler, bool enabled, UnaryImmediate node) {
  // The immediate follows the operand: it counts in the length whatever is built.
  const std::int32_t immediate = handler->instruction->fetch8();
  if (refused(delegate, handler, enabled)) return;
  Expression* s = sourceValue(delegate, handler, SOURCE, Source::PACKED);
  setXmm(delegate, handler->operands[DESTINATION].reg, node(delegate->ir(), s, immediate));
}

void shiftByImmediate(Delegate* delegate, Operands* handler, bool enabled, UnaryImmediate node,
                      std::int32_t limit, bool arithmetic) {
  std::int32_t count = handler->instruction->fetch8();
  if (refused(delegate, handler, enabled)) return;
  if (inMemory(handler, SHIFTED)) {
    delegate->irIllegal(handler->instruction);
    return;
  }
  const std::uint32_t n = handler->operands[SHIFTED].reg;
  if (count >= limit && !arithmetic) {
    setXmm(delegate, n, zeroVector(delegate->ir()));
    return;
  }
  if (count >= limit) count = limit - 1;
  setXmm(delegate, n, node(delegate->ir(), xmm(delegate, n), count));
}

}  // namespace irsse
