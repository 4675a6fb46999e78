#pragma once

#include <sys/uio.h>

#include <cstdint>

class BaseThreadContext;
class ThreadContext;

// What vmsplice collects while it walks the subject's segments: the host ranges of the
// subject pages, queued up to the host's limit of ranges per call and sent in batches.
// It lives on the stack of the call.
struct VmspliceBatch {
  static constexpr std::uint32_t MOST_ENTRIES = 1024;

  int descriptor = -1;
  // The flags given to the host.
  unsigned int flags = 0;
  struct iovec iovecs[MOST_ENTRIES];
  std::uint32_t queuedCount = 0;
  std::uint64_t queuedBytes = 0;
  // Host calls made so far.
  std::uint32_t flushCount = 0;
  // Bytes the host accepted so far.
  std::uint64_t total = 0;
};

// The range callback of vmsplice's walk (argument: the batch; *errorNumber: the errno the
// call fails with). A mapped range is queued, and a full batch sent; a range without host
// memory stops the walk, with EFAULT recorded when nothing was queued or sent before it.
// Returns whether the walk goes on.
bool vmspliceHostRange(BaseThreadContext* context, unsigned long address, unsigned long length, void* batch,
                       int* errorNumber, bool mapped);

// Sends the queued ranges to the host. A failure of the call's first send records its errno
// in *errorNumber; a later one records nothing. Either way, and when the host took fewer
// bytes than were queued, the walk stops (false). The queue is emptied and the send counted.
bool flushVmspliceBatch(ThreadContext* context, VmspliceBatch* batch, int* errorNumber);
