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
