#pragma once

#include <csignal>
#include <cstddef>

// A host signal that arrived while the thread held static locks: copies of the siginfo
// (128 bytes) and of the host ucontext (1440 bytes), appended at the tail in order of
// arrival.
struct DeferredSignal {
  DeferredSignal* next;
  siginfo_t* info;
  void* hostContext;
};

// The records a thread's deferred signals are kept in, made with its context. The host
// handler that defers a signal takes one and allocates nothing: the code it interrupted
// may be inside the allocator, holding its lock. Only the thread itself takes and gives
// back records, in its host handlers or with every host signal blocked.
class DeferredSignalRecords {
 public:
  static constexpr unsigned RECORD_COUNT = 8;
  static constexpr std::size_t INFO_BYTES = 128;
  static constexpr std::size_t HOST_CONTEXT_BYTES = 1440;

  DeferredSignalRecords();
  DeferredSignalRecords(const DeferredSignalRecords&) = delete;
  DeferredSignalRecords& operator=(const DeferredSignalRecords&) = delete;

  // A free record (next cleared, info and hostContext pointing at its own storage), or
  // nullptr when every record holds a deferred signal.
  DeferredSignal* take();
  // Makes a record taken from here free again.
  void giveBack(DeferredSignal* record);

 private:
  struct Record {
    DeferredSignal node;
    alignas(16) unsigned char info[INFO_BYTES];
    alignas(16) unsigned char hostContext[HOST_CONTEXT_BYTES];
  };
  Record records[RECORD_COUNT];
  DeferredSignal* freeRecords;
};
