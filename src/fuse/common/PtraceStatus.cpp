#include "fuse/common/PtraceStatus.h"

PtraceStatus::PtraceStatus() : tracerId(-1), requestQueue(nullptr), traceeMap(nullptr), flags(0) {
  pthread_mutex_init(&mutex, nullptr);
  pthread_cond_init(&condition, nullptr);
}

PtraceStatus::~PtraceStatus() {
  pthread_cond_destroy(&condition);
  pthread_mutex_destroy(&mutex);
}
