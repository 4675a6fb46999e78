#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

#include "fuse/syscalls-Slinux/HostAioRing.h"
#include "utilities/common/Lite_Map.h"
#include "utilities/common/StaticLock.h"

class ThreadContext;

// Asynchronous I/O (io_setup to io_cancel) on the host's contexts. The subject's buffers go
// to the host as they are; its control blocks, events and handle are converted. The
// subject's handle is the address of a mirror of the host's completion ring in subject
// memory, kept in subject order and refreshed after each call that can change the ring.

// The host's control block for one subject control block of a context.
using TargetIocb = hostaio::ControlBlock;

struct AioContext {
  std::uint64_t targetContext = 0;
  std::uint32_t subjectContext = 0;
  std::uint32_t subjectContextSize = 0;
  Lite_Map<unsigned int, TargetIocb*> subjectIocbs{73};
  Lite_Map<TargetIocb*, unsigned int> targetIocbs{73};
  // Calls using the record (under aioContextLock); the last to leave a closed record
  // frees it.
  std::uint32_t pins = 0;
  // Set while the host context is being destroyed, and for good once it is: the host ring
  // is not read any more.
  bool closing = false;
  // The mirror's head as last written, so that one the subject advanced is seen.
  std::uint32_t mirrorHead = 0;

  AioContext();
  ~AioContext();
  AioContext(const AioContext&) = delete;
  AioContext& operator=(const AioContext&) = delete;

  // Takes the mirror out of subject memory. Takes memoryMapLock.
  void deallocateSubjectContext(ThreadContext* context);

  // Records alive, for the checks that none is freed under a caller.
  static std::atomic<std::uint32_t> alive;
};

extern Lite_Map<unsigned int, AioContext*> aioContextMap;
extern quenlarkStaticLock_t aioContextLock;

// The host's five calls: the result, or minus the errno. By default the kernel's, and the
// stand-in's once the kernel has answered io_setup with ENOSYS.
namespace AioLinks {
extern long (*setup)(std::uint32_t nrEvents, std::uint64_t* context);
extern long (*destroy)(std::uint64_t context);
extern long (*submit)(std::uint64_t context, long nr, TargetIocb** blocks);
// Interruptible: a pending subject signal gives EINTR.
extern long (*getEvents)(ThreadContext* thread, std::uint64_t context, long minNr, long nr, hostaio::Event* events,
                         const struct timespec* timeout);
extern long (*cancel)(std::uint64_t context, TargetIocb* block, hostaio::Event* result);
}  // namespace AioLinks
