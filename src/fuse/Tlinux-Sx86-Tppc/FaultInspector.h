#pragma once

#include <cstdint>

class ThreadContext;
struct ExceptionState;

// Looks at the host instruction a fault interrupted.
class FaultInspector {
 public:
  // The size in bytes of the store at `instruction`, and its effective address from the
  // registers of `state`; 0 when it is no store this inspector knows.
  static unsigned decodeStore(std::uint32_t instruction, const ExceptionState* state, std::uint64_t* address);
  // 2 when the faulting instruction (at NIP) is a store whose bytes run past the end of
  // its 4096-byte page and it could be completed (or memoryMapLock is busy, so that it is
  // retried), else 0.
  static int isStoreCrossingPage(ThreadContext* context, ExceptionState* state);
};
