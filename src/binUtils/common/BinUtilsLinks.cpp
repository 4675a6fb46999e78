/*
 * Defines the function pointers through which the loader calls upward, each starting out at a
 * small local function with a harmless answer. Calls through them therefore work before anything
 * else is wired in, and callers need no null check.
 */
#include "binUtils/common/BinUtilsLinks.h"

#include <fcntl.h>

#include "jxDaemon/common/CacheIdentity.h"

namespace {

int noSubjectWorld(const char*, char*, std::size_t) { return 0; }

// O_CLOEXEC keeps the descriptor from passing into a program started by exec.
int openForReading(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

// The descriptor is not looked at.
void unknownIdentity(int, CacheablePartitionInfo* cacheable) {
  cacheable->device = 0;
  cacheable->inode = 0;
  cacheable->modificationSeconds = 0;
  cacheable->modificationNanoseconds = 0;
  cacheable->fileIdentityWord = 0;
}

void nothingKnown(int) {}

void nowhereToRecord(std::uint64_t) {}

void noArgumentArea(std::uint32_t, std::uint32_t) {}

}  // namespace

namespace BinUtilsLinks {

int (*placeInSubjectWorld)(const char*, char*, std::size_t) = &noSubjectWorld;
int (*openLoadedFile)(const char*) = &openForReading;
void (*identifyCodeFile)(int, CacheablePartitionInfo*) = &unknownIdentity;
void (*forgetDescriptor)(int) = &nothingKnown;
void (*recordPlatformStringAddress)(std::uint64_t) = &nowhereToRecord;
void (*recordArgumentArea)(std::uint32_t, std::uint32_t) = &noArgumentArea;

}  // namespace BinUtilsLinks
