/*
 * Gives each daemon request a default function that fails at once, so callers can go through the
 * links without testing for null. The pointers are constant-initialised, so the defaults are in
 * place before dynamic initialisers run, and wiring done there is not overwritten later.
 */
#include "translationDataManager/sbc/SbcLinks.h"

namespace {

bool noHeader(ThreadContext*, std::uint64_t, const CacheablePartitionInfo*, CacheHeader*) { return false; }
void noUpdate(ThreadContext*, std::uint64_t, const CacheablePartitionInfo*, const CacheHeader*) {}
bool noVersion(ThreadContext*, std::uint64_t, const CacheablePartitionInfo*, std::uint32_t*) { return false; }
std::uint64_t noAddress(ThreadContext*, std::uint64_t) { return 0; }
// Sets the descriptor to -1 before failing, so a caller testing it reads a defined value; the
// other defaults leave their output arguments untouched.
bool noDescriptor(ThreadContext*, int* fd, const CacheablePartitionInfo*, std::uint64_t, bool, std::uint64_t) {
  *fd = -1;
  return false;
}
const char* noPath() { return nullptr; }

}  // namespace

namespace SbcLinks {

bool (*getHeader)(ThreadContext*, std::uint64_t, const CacheablePartitionInfo*, CacheHeader*) = &noHeader;
void (*updateHeader)(ThreadContext*, std::uint64_t, const CacheablePartitionInfo*, const CacheHeader*) = &noUpdate;
bool (*getNewVersion)(ThreadContext*, std::uint64_t, const CacheablePartitionInfo*, std::uint32_t*) = &noVersion;
std::uint64_t (*getNextFreeAddress)(ThreadContext*, std::uint64_t) = &noAddress;
bool (*getCacheFD)(ThreadContext*, int*, const CacheablePartitionInfo*, std::uint64_t, bool,
                   std::uint64_t) = &noDescriptor;
const char* (*programPath)() = &noPath;

}  // namespace SbcLinks
