#pragma once

#include <cstdint>

class Expression;
class IR;

// The builders the rewrites make their nodes with: the folding interface and the generic
// builders of the IR construction, a floor above, which fills this table in
// (wireRewriteBuilders). A rewrite run before it is wired is an internal error.
struct RewriteBuilders {
  Expression* (*constant32)(IR*, std::int32_t);
  Expression* (*addImm32)(IR*, Expression*, std::int32_t);
  Expression* (*andImm32)(IR*, Expression*, std::int32_t);
  Expression* (*shiftLeft32)(IR*, Expression*, std::int32_t);
  // Signedness as a data kind: 0 arithmetic, any other logical.
  Expression* (*shiftRight32)(IR*, std::uint32_t, Expression*, std::int32_t);
  Expression* (*zeroExtend32To64)(IR*, Expression*);
  Expression* (*signExtend32To64)(IR*, Expression*);
  Expression* (*signExtend8To32)(IR*, Expression*);
  Expression* (*signExtend16To32)(IR*, Expression*);
  Expression* (*div32)(IR*, std::uint32_t, Expression*, Expression*, bool);
  Expression* (*mul32)(IR*, Expression*, Expression*);
  Expression* (*not32)(IR*, Expression*);
  Expression* (*and32)(IR*, Expression*, Expression*);
  // A 64-bit value into lane 0 of a vector, or the vector it was read from (lane 1 then
  // holds whatever that vector held there).
  Expression* (*vectorFromGpr64Reused)(IR*, Expression*);
  // The shared 128-bit constant of bytes 0 to 7 and 8 to 15 (most significant first).
  Expression* (*vectorConstant)(IR*, const std::uint64_t*);
};

namespace IRLinks {
extern RewriteBuilders rewriteBuilders;
// The table, or an internal error while it is not wired.
const RewriteBuilders& builders();
}  // namespace IRLinks
