/*
 * Starts a thread's tracing state as untraced with an empty tracee map, and releases the map,
 * mutex and condition at its end.
 */
#include "fuse/common/PtraceStatus.h"

namespace {
constexpr std::uint32_t TRACEE_MAP_BUCKETS = 73;
}

PtraceStatus::PtraceStatus()
    : tracerId(-1), requestQueue(nullptr), traceeMap(new Lite_Map<int, int>(TRACEE_MAP_BUCKETS)), flags(0) {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&condition, nullptr);
}

PtraceStatus::~PtraceStatus() {
  pthread_cond_destroy(&condition);
  pthread_mutex_destroy(&mutex);
  delete traceeMap;
}
