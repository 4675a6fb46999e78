#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

#include <csignal>
#include <cstdlib>

#include "errorManager/jx/common/Report.h"
#include "utilities/common/RawSignalMask.h"

RedirectingSharedMemoryMapper* theRedirectingMapper = nullptr;

RedirectingSharedMemoryMapper::~RedirectingSharedMemoryMapper() {
  while (mappings != nullptr) {
    RedirectedMapping* next = mappings->next;
    std::free(mappings);
    mappings = next;
  }
}

RedirectingSharedMemoryMapper::RedirectedMapping* RedirectingSharedMemoryMapper::findRedirectedMapping(
    std::uint32_t address) {
  for (RedirectedMapping* mapping = mappings; mapping != nullptr; mapping = mapping->next) {
    if (address >= mapping->first && address <= mapping->last) return mapping;
  }
  return nullptr;
}

void RedirectingSharedMemoryMapper::addRedirectedMapping(std::uint32_t first, std::uint32_t last) {
  RedirectedMapping* mapping = static_cast<RedirectedMapping*>(std::malloc(sizeof(RedirectedMapping)));
  if (mapping == nullptr) reportInternalError("Failed to allocate memory");
  mapping->first = first;
  mapping->last = last;
  sigset_t all, saved;
  sigfillset(&all);
  setHostSignalMaskRaw(SIG_SETMASK, &all, &saved);
  acquireStaticLockNoContext(&lock);
  mapping->next = mappings;
  mappings = mapping;
  releaseStaticLockNoContext(&lock);
  setHostSignalMaskRaw(SIG_SETMASK, &saved, nullptr);
}

RedirectingSharedMemoryMapper::RedirectedMapping* RedirectingSharedMemoryMapper::redirectFromSubjectSpace(
    std::uint64_t, std::uint64_t, std::uint64_t, bool, bool, bool) {
  return nullptr;
}

void RedirectingSharedMemoryMapper::unmapSubjectRange(std::uint64_t, std::uint64_t) {}

int RedirectingSharedMemoryMapper::protectRedirected(std::uint64_t, std::uint64_t, bool, bool, bool) { return 0; }

void RedirectingSharedMemoryMapper::dropUnusedMappings() {}

std::uint64_t RedirectingSharedMemoryMapper::mapFileRedirected(std::uint64_t, std::uint64_t, bool, bool, bool, bool,
                                                               int, std::uint64_t, MemoryMapError& error) {
  error = 5;
  return ~std::uint64_t{0};
}

std::uint64_t RedirectingSharedMemoryMapper::mapAnonymousRedirected(std::uint64_t, std::uint64_t, bool, bool, bool,
                                                                    MemoryMapError& error) {
  error = 5;
  return ~std::uint64_t{0};
}

std::uint64_t RedirectingSharedMemoryMapper::attachSharedMemoryRedirected(int, std::uint64_t, std::uint64_t, bool,
                                                                          SharedMemoryAttachError& error) {
  error = 2;
  return ~std::uint64_t{0};
}

bool RedirectingSharedMemoryMapper::remapFilePages(std::uint64_t, std::uint64_t, std::uint64_t, RedirectedMapping*,
                                                   bool) {
  return false;
}

void RedirectingSharedMemoryMapper::addAccessWindow(RedirectedMapping*, std::uint64_t, std::uint64_t, std::uint64_t) {
  reportInternalError("addAccessWindow: no redirected mapping exists");
}

void RedirectingSharedMemoryMapper::remapRedirectedMap(std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t) {
  reportInternalError("remapRedirectedMap: no redirected mapping exists");
}

bool RedirectingSharedMemoryMapper::doMemoryHintOp(BaseThreadContext*, std::uint64_t, std::uint64_t, HostRangeCallback,
                                                   void*, int*) {
  reportInternalError("doMemoryHintOp: no redirected mapping exists");
  return false;
}
