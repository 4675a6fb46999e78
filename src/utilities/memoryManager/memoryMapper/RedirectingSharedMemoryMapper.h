#pragma once

#include <cstdint>

#include "utilities/common/StaticLock.h"
#include "utilities/memoryManager/memoryMapper/MemoryMapErrors.h"

class BaseThreadContext;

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

  // Operations on windows of redirected subject memory. No window is made yet: lookups
  // find none, mapping and attaching fail as with a full redirect area.
  typedef bool (*HostRangeCallback)(BaseThreadContext* context, unsigned long address, unsigned long length,
                                    void* argument, int* result, bool mapped);
  static RedirectedMapping* redirectFromSubjectSpace(std::uint64_t viewAddress, std::uint64_t length,
                                                     std::uint64_t offset, bool read, bool write, bool execute);
  static void unmapSubjectRange(std::uint64_t start, std::uint64_t length);
  static int protectRedirected(std::uint64_t start, std::uint64_t length, bool read, bool write, bool execute);
  static void dropUnusedMappings();
  static std::uint64_t mapFileRedirected(std::uint64_t start, std::uint64_t length, bool read, bool write, bool execute,
                                         bool shared, int fd, std::uint64_t offset, MemoryMapError& error);
  static std::uint64_t mapAnonymousRedirected(std::uint64_t start, std::uint64_t length, bool read, bool write,
                                              bool execute, MemoryMapError& error);
  static std::uint64_t attachSharedMemoryRedirected(int shmid, std::uint64_t start, std::uint64_t length, bool readOnly,
                                                    SharedMemoryAttachError& error);
  static bool remapFilePages(std::uint64_t start, std::uint64_t size, std::uint64_t offset, RedirectedMapping* mapping,
                             bool checkRange);
  static void addAccessWindow(RedirectedMapping* mapping, std::uint64_t start, std::uint64_t length,
                              std::uint64_t offset);
  static void remapRedirectedMap(std::uint64_t oldStart, std::uint64_t oldLength, std::uint64_t newStart,
                                 std::uint64_t newLength);
  static bool doMemoryHintOp(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                             HostRangeCallback callback, void* argument, int* result);

  quenlarkStaticLock_t lock = 0;
  RedirectedMapping* mappings = nullptr;
};

// The process's redirecting mapper; null while nothing is redirected.
extern RedirectingSharedMemoryMapper* theRedirectingMapper;
