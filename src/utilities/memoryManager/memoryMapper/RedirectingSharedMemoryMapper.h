#pragma once

#include <cstdint>

#include "utilities/common/StaticLock.h"

// The mapper of subject shared memory that is redirected through a window of host address
// space: the x86 interpreter reaches redirected memory at its window address.
class RedirectingSharedMemoryMapper {
 public:
  static constexpr std::uint64_t REDIRECT_WINDOW_START = 0xa000000000ull;
  static constexpr std::uint64_t REDIRECT_WINDOW_END = 0xb000000000ull;  // not included

  // One redirected subject range, inclusive bounds.
  struct RedirectedMapping {
    std::uint32_t first;
    std::uint32_t last;
    RedirectedMapping* next;
  };

  static bool isInRedirectWindow(std::uint64_t address) {
    return address >= REDIRECT_WINDOW_START && address < REDIRECT_WINDOW_END;
  }

  RedirectingSharedMemoryMapper() = default;
  ~RedirectingSharedMemoryMapper();
  RedirectingSharedMemoryMapper(const RedirectingSharedMemoryMapper&) = delete;
  RedirectingSharedMemoryMapper& operator=(const RedirectingSharedMemoryMapper&) = delete;

  // The mapping containing the subject address, or null; the caller holds `lock`.
  RedirectedMapping* findRedirectedMapping(std::uint32_t address);
  // Records a redirected range; taken with host signals blocked, since the lock is also
  // taken without a context inside signal handlers.
  void addRedirectedMapping(std::uint32_t first, std::uint32_t last);
  // The host address of a subject address inside a mapping: its place in the window.
  static std::uint64_t redirectedAddress(const RedirectedMapping* mapping, std::uint32_t address) {
    return REDIRECT_WINDOW_START + address;
  }

  quenlarkStaticLock_t lock = 0;
  RedirectedMapping* mappings = nullptr;
};

// The process's redirecting mapper; null while nothing is redirected.
extern RedirectingSharedMemoryMapper* theRedirectingMapper;
