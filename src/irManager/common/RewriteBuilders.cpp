/*
 * Holds the shared builder table; constant32 alone is tested, standing for the whole table.
 */
#include "irManager/common/RewriteBuilders.h"

#include "errorManager/jx/common/Report.h"

namespace IRLinks {
RewriteBuilders rewriteBuilders = {};

const RewriteBuilders& builders() {
  if (rewriteBuilders.constant32 == nullptr) reportInternalError("The rewrite builders are not wired.");
  return rewriteBuilders;
}
}  // namespace IRLinks
