#pragma once

#include <cstdint>
#include <pthread.h>

#include "utilities/common/Lite_Map.h"

// The ptrace emulation state of one thread, in its initial form: not traced, no
// requests, no tracees. The ptrace emulation fills in the rest.
class PtraceStatus {
 public:
  PtraceStatus();
  ~PtraceStatus();
  PtraceStatus(const PtraceStatus&) = delete;
  PtraceStatus& operator=(const PtraceStatus&) = delete;

  int tracerId;
  void* requestQueue;
  Lite_Map<int, int>* traceeMap;
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  std::uint32_t flags;
};
