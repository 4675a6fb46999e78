/*
 * Raises translation precision when the soft core limit is non-zero, unlimited included; a failed
 * getrlimit changes nothing.
 */
#include "fuse/vocabulary/FaultPrecision.h"

#include <sys/resource.h>

#include "fuse/vocabulary/FuseLinks.h"

void raisePrecisionForCores(ThreadContext* context) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur == 0) return;
  FuseLinks::raisePartitionManagerMode(context, FULLY_PRECISE_MODE);
}
