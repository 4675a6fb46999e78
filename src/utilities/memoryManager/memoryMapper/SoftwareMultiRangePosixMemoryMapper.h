#pragma once

#include <cstdint>

#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/MappingProtection.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

class BaseThreadContext;

// Places the subject's 4 KiB pages on host pages. A host page holding pages of one file
// mapped straight through, or of one shared segment, is direct; otherwise it is private
// anonymous memory into which the subject pages are composed. Each subject page's rights
// are enforced per sub-page from the page map. The host page map has one entry per host
// page (index address >> hostPageShift); its bit 0 marks a direct page and its bits 3-1
// the direct mapping's own rights.
class SoftwareMultiRangePosixMemoryMapper : public MultiRangePosixMemoryMapper {
 public:
  struct PageInfo {
    std::uint64_t start;
    std::uint64_t length;
  };
  typedef bool (*HostRangeCallback)(BaseThreadContext* context, unsigned long address, unsigned long length,
                                    void* argument, int* result, bool mapped);

  static std::uint64_t hostPageSize() { return std::uint64_t{1} << hostPageShift; }

  // Sub-page rights of the host pages covering the range, as they exist in the view.
  static void subPageProtect(const PageInfo& range, AddressSpaceID view);
  // Sub-page rights for a new protection of the range's own pages; sub-pages outside the
  // range keep the rights of their entries.
  static void subPageProtect(const PageInfo& range, bool read, bool write, bool execute, bool noAccess,
                             bool honourRedirect);
  static void zeroSubjectPage(std::uint64_t targetAddress);
  static void zeroMemory(const PageInfo& range);
  static void unmapTargetPages(const PageInfo& range);
  static AddressSpaceID ensureHostPages(const PageInfo& range, AddressSpaceID wanted, MemoryMapError& error);
  static void promotePageToThreadID(std::uint64_t address, AddressSpaceID view);
  static void promoteRegionToThreadID(std::uint64_t start, std::uint64_t length, AddressSpaceID view);
  static void reapplySubPageProtection();
  static void pinHostPage(std::uint64_t address);
  // Least form: a direct page holding subject pages outside the range cannot be moved
  // into a window yet; answers false when such a page exists. fd, when not -1, is the file
  // of the range's mapping, which its windows keep.
  static bool redirectDirectMappedMemory(const PageInfo& range, int fd = -1);
  static bool forEachHostRange(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                               HostRangeCallback callback, void* argument, int* result);
  static std::uint64_t getTargetAddress(std::uint64_t address);

  static std::uint64_t mapMemoryFromFile(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                                         bool read, bool write, bool execute, bool fixed, bool shared, int fd,
                                         unsigned long offset, bool updateFile, MemoryMapError& error,
                                         MemoryMapType type, const char* name);
  static std::uint64_t mapMemoryPageOffset(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                                           bool read, bool write, bool execute, bool fixed, bool shared, int fd,
                                           unsigned long pageOffset, bool updateFile, MemoryMapError& error,
                                           MemoryMapType type, const char* name);
  static std::uint64_t commitMapping(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                                     Protection protection, MemoryMapError& error, MemoryMapType type);
  static void releaseSubjectRange(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                                  MemoryMapError& error);
  static void releaseSubjectRange(BaseThreadContext* context, std::uint64_t start, MemoryMapError& error,
                                  std::uint64_t length);
  static void protectMemory(BaseThreadContext* context, std::uint64_t start, std::uint64_t length, bool read,
                            bool write, bool execute, MemoryProtectError& error, bool codeManagerLockHeld);
  static std::uint64_t attachSharedMemory(BaseThreadContext* context, int shmid, std::uint64_t start, bool execute,
                                          bool readOnly, SharedMemoryAttachError& error, std::uint64_t length);
  // Moves and/or grows a mapping (newLength is never below oldLength); each run of pages
  // of one kind is moved by remapMemoryPart. The new start, or all ones with the error set.
  static std::uint64_t remapMemory(BaseThreadContext* context, std::uint64_t oldStart, std::uint64_t oldLength,
                                   std::uint64_t newLength, std::uint64_t newStart, MemoryMapError& error);
  // One part of a remap whose pages are all composed, all direct or all redirected.
  static std::uint64_t remapMemoryPart(BaseThreadContext* context, std::uint64_t oldStart, std::uint64_t oldLength,
                                       std::uint64_t newLength, std::uint64_t newStart, MemoryMapError& error);
  // fd, when not -1, is the mapping's file: without the host's call the window maps the
  // pages again from it.
  static void remapFilePages(BaseThreadContext* context, std::uint64_t areaStart, std::uint64_t areaLength,
                             std::uint64_t start, std::uint64_t size, std::uint64_t pageOffset, std::uint64_t pageSize,
                             RemapFilePagesError& error, int fd = -1);
};
