/*
 * Moves shared caches between this process and the daemon. Loading goes from findAndLoadCache
 * through getHeaderFor to loadCache: the header is fetched, compared with this build and checked
 * before the file is read to the addresses it names. Saving goes from saveCache to writeCache: the
 * store is prepared, weighed against the stored cache, given a version and a file, and its header
 * is sent last. On both paths a failed step is logged and ends the attempt.
 */
#include "translationDataManager/sbc/SbcRepositoryServer.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/Report.h"
#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/TranslationLockWord.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/sbc/BlockStoreCacheView.h"
#include "translationDataManager/sbc/CacheFileTransfer.h"
#include "translationDataManager/sbc/CacheHeaderFill.h"
#include "translationDataManager/sbc/PtcLog.h"
#include "translationDataManager/sbc/SbcLinks.h"
#include "translationDataManager/sbc/StoredHeaderChecks.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/Tlinux/HostCpu.h"

namespace {

using Allocator = OnDemandMemorySourceChunkAllocator;

// A new cache replaces a compatible stored one only when it is this much better.
constexpr double IMPROVEMENT_FACTOR = 1.05;

void* asPointer(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

// Returns false so that a failing load step can log and return in one statement; getHeaderFor
// calls it for the message alone.
bool failedLoad() {
  ptcLog("Failed to load a cache\n");
  return false;
}

// The loaded chunks join the process: the chunk allocator places nothing over them, the
// code stores list their code again, and the processor sees the code just read.
void settleLoadedChunks(const CacheHeader& header, BlockStore* store) {
  for (std::uint32_t i = 0; i < header.chunkCount; ++i) {
    const CacheChunkRecord& chunk = header.chunks[i];
    // The whole chunk is reported to the allocator, but only its stored part is made visible as
    // code. A chunk of size 0x10000 with 0x3000 bytes stored reserves all 0x10000 and synchronises
    // the first 0x3000.
    Allocator::notifyOfMap(chunk.start, chunk.size);
    makeInstructionsVisible(asPointer(chunk.start), asPointer(chunk.start + chunk.storedLength));
  }
  store->settleAfterCacheLoad();
}

}  // namespace

std::uint64_t SbcRepository::SbcRepositoryServer::nextLoadAddress = Allocator::chunkAreaStart;

void SbcRepository::SbcRepositoryServer::prepareCaches(ThreadContext* context) {
  inodeWord = 0;
  const std::uint64_t daemonAddress = SbcLinks::getNextFreeAddress(context, inodeWord);
  nextLoadAddress = Allocator::chunkAreaStart;
  // The first comparison rejects the 0 that means no answer and keeps the unsigned subtraction
  // from wrapping. An offset equal to the window size is already outside; in both cases the area's
  // own start stays in use.
  if (daemonAddress > Allocator::chunkAreaStart && daemonAddress - Allocator::chunkAreaStart < Allocator::sharedCacheWindow)
    nextLoadAddress = daemonAddress;
  // The allocator receives the daemon's answer as it came, including 0 or an address refused
  // above, not nextLoadAddress.
  Allocator::placeAfterSharedCaches(daemonAddress);
}

// The caller owns the result. Null covers both a missing header and a missing answer, because the
// link reports both as false.
CacheHeader* SbcRepository::SbcRepositoryServer::askForHeader(ThreadContext* context,
                                                              const CacheablePartitionInfo* info) {
  auto* header = new CacheHeader();
  if (SbcLinks::getHeader(context, inodeWord, info, header)) return header;
  ptcLog("Cache not found in headers file\n");
  delete header;
  return nullptr;
}

// Takes ownership of stored, so callers must go on with the returned pointer only. Compatibility
// is judged by filling a local header for the same partition, without a block store view, and
// comparing the two. A null passes straight through, since askForHeader has already logged it.
CacheHeader* SbcRepository::SbcRepositoryServer::keepIfCompatible(CacheHeader* stored,
                                                                  const CacheablePartitionInfo* info,
                                                                  const char* message) {
  if (stored == nullptr) return nullptr;
  std::unique_ptr<CacheHeader> local(new CacheHeader());
  fillCacheHeader(local.get(), nullptr, info);
  if (isCompatibleCacheHeader(*stored, *local)) return stored;
  if (SBCFATAL_INCOMPATIBILITY) reportInternalError(":getHeaderFor:The loaded cache is not compatible with this build");
  ptcLog("%s", message);
  delete stored;
  return nullptr;
}

CacheHeader* SbcRepository::SbcRepositoryServer::getHeaderFor(ThreadContext* context,
                                                              const CacheablePartitionInfo* info) {
  ptcLog("Requesting cache for %p\n", asPointer(info->loadAddr));
  if (!cacheLoadingAllowed) {
    ptcLog("Cache loading is globally disabled\n");
    return nullptr;
  }
  CacheHeader* header =
      keepIfCompatible(askForHeader(context, info), info, "Incompatible cache: Will create new one\n");
  if (header == nullptr) failedLoad();
  return header;
}

// Reads only the header and opens no cache file. The address matters because findAndLoadCache
// accepts a cache only when its startOfRegion equals the partition's lower bound. On false,
// *address is not written.
bool SbcRepository::SbcRepositoryServer::getPreferredAddress(ThreadContext* context, CacheablePartitionInfo* info,
                                                             std::uint64_t* address) {
  if (!cacheLoadingAllowed) {
    ptcLog("Cache loading is globally disabled\n");
    return false;
  }
  std::unique_ptr<CacheHeader> header(
      keepIfCompatible(askForHeader(context, info), info, "Incompatible cache, cannot suggest address\n"));
  if (header == nullptr) return false;
  *address = header->startOfRegion;
  return true;
}

void SbcRepository::SbcRepositoryServer::findAndLoadCache(ThreadContext* context, CacheablePartitionInfo* info,
                                                          std::uint32_t lower, BlockStore** store) {
  // While translation is held for a second thread, a loaded cache would run translated
  // code the hold keeps out: the partition starts empty.
  if (translationHeldForThreads) return;
  std::unique_ptr<CacheHeader> header(getHeaderFor(context, info));
  // A cache saved for another region start is passed over: one saved at 0x10000 is not loaded for
  // a partition at 0x20000. The result of loadCache can be ignored because *store is written only
  // on success.
  if (header != nullptr && header->startOfRegion == lower) loadCache(context, header.get(), info, store);
}

// Can be called directly, so it repeats the null and permission tests that findAndLoadCache and
// getHeaderFor make on their way here.
bool SbcRepository::SbcRepositoryServer::loadCache(ThreadContext* context, const CacheHeader* header,
                                                   const CacheablePartitionInfo* info, BlockStore** store) {
  if (header == nullptr) {
    ptcLog("Cache loading aborted - header is null.\n");
    return false;
  }
  if (!cacheLoadingAllowed) {
    ptcLog("Cache loading is globally disabled\n");
    return false;
  }
  // Must come before any address or length in the header is used, because readCacheFile is driven
  // by them. The size of BlockStore is passed so that the whole object is known to lie within the
  // first chunk's stored bytes.
  if (const char* fault = faultOfStoredHeader(*header, *info, sizeof(BlockStore))) {
    ptcLog("Stored header refused: %s\n", fault);
    return failedLoad();
  }
  // The request is built from the stored header, including its version, so that it names the file
  // this header describes and not that of another version.
  CacheablePartitionInfo identity;
  header->getResourcesId(&identity);
  identity.version = header->version;
  int fd = -1;
  if (!SbcLinks::getCacheFD(context, &fd, &identity, inodeWord, false, 0) || fd < 0) {
    ptcLog("Cache v%d removed since header read\n", static_cast<int>(header->version));
    return failedLoad();
  }
  const bool read = readCacheFile(fd, *header);
  // Closed whether or not the read worked; nothing after this needs the file.
  close(fd);
  if (!read) return failedLoad();
  // No constructor runs: the block store is the saved image itself, used at the address where it
  // was read in. The header check has established that startOfCache is the first chunk's start.
  auto* loaded = static_cast<BlockStore*>(asPointer(header->startOfCache + header->blockStoreOffset));
  settleLoadedChunks(*header, loaded);
  ptcLog("Successfully loaded cache\n");
  *store = loaded;
  return true;
}

void SbcRepository::SbcRepositoryServer::saveCache(ThreadContext* context, CacheablePartitionInfo* info,
                                                   std::uint32_t lower, BlockStore* store) {
  if (!cacheBuildingAllowed) {
    ptcLog("Cache building is globally disabled\n");
    return;
  }
  // The listener must stay free to receive the daemon's replies.
  if (context != nullptr && context->isListenerThread != 0) return;
  // The calling thread may already hold the translation lock. It is taken only if not held and
  // released only if taken here, so a caller's own hold survives the save. A null context counts
  // as not holding it.
  const bool held = context != nullptr && isStaticLockHeldBy(&translationLock, context);
  if (!held) acquireStaticLockOptionalContext(&translationLock, context);
  ptcLog("Preparing to save translations for %p\n", asPointer(info->loadAddr));
  if (!writeCache(context, info, lower, store)) ptcLog("Failed to write cache\n");
  if (!held) releaseStaticLockOptionalContext(&translationLock, context);
}

bool SbcRepository::SbcRepositoryServer::writeCache(ThreadContext* context, CacheablePartitionInfo* info,
                                                    std::uint32_t lower, BlockStore* store) {
  // Comes before the chunks are counted and the header is filled, so that both describe the
  // prepared store.
  if (!store->prepareForCacheWrite()) {
    ptcLog("prepareForWriteOut didn't succeed\n");
    return false;
  }
  const std::uint32_t count = store->memorySource()->chunkCount();
  // The header has a fixed number of chunk records, so a store with more chunks is given up
  // entirely instead of being saved in part.
  if (count > CACHE_HEADER_MAX_CHUNKS) {
    ptcLog("Not all the memory source chunks could be written out, count=%i max=%i\n", static_cast<int>(count),
           static_cast<int>(CACHE_HEADER_MAX_CHUNKS));
    return false;
  }
  // Asks directly instead of through getHeaderFor, so saving does not depend on the loading
  // permission and an incompatible stored header does not end the process. Null means there is no
  // stored cache to beat.
  std::unique_ptr<CacheHeader> stored(askForHeader(context, info));
  std::unique_ptr<CacheHeader> fresh(new CacheHeader());
  const BlockStoreCacheView view(store);
  fillCacheHeader(fresh.get(), &view, info);
  // Set after the fill so that it cannot overwrite them. startOfRegion is what findAndLoadCache
  // later compares with the partition's lower bound.
  fresh->startOfRegion = lower;
  fresh->libraryCount = 1;
  fresh->sizeOfRegion = info->size;
  const ErrorManagerLinks::ProcessEmulation* process = ErrorManagerLinks::processEmulation;
  std::snprintf(fresh->programName, sizeof fresh->programName, "%s",
                process != nullptr ? process->subjectProgramPath() : "");

  // Only a compatible stored cache competes; a missing or incompatible one is replaced whatever
  // its goodness.
  if (stored != nullptr && isCompatibleCacheHeader(*stored, *fresh)) {
    const int now = fresh->goodnessValue;
    const int before = stored->goodnessValue;
    // The gain must exceed five percent: against a stored 100, a new 105 is refused and 106 is
    // accepted. Against a stored 0, 1 is enough but another 0 is not.
    if (!(static_cast<double>(now) > IMPROVEMENT_FACTOR * static_cast<double>(before))) {
      ptcLog("Existing cache could not be improved (%d vs %d goodness)\n", now, before);
      return false;
    }
    ptcLog("Existing cache can be improved (%d vs %d goodness)\n", now, before);
  }

  std::uint32_t version = 0;
  // Requested only once the new cache is known to be worth writing, so a refused save asks for no
  // version.
  if (!SbcLinks::getNewVersion(context, inodeWord, info, &version)) {
    ptcLog("Could not get new version number\n");
    return false;
  }
  fresh->version = version;
  // The key and the file request below are both made from info, so it must carry the same version
  // as the header. On loading, namesItsKey rebuilds the key at the header's version and refuses a
  // mismatch.
  info->version = version;
  std::unique_ptr<char[]> key(makeCacheKey(info));

  std::uint64_t total = 0;
  // Adds stored lengths, not chunk sizes: chunks storing 0x3000 and 0x2000 bytes give 0x5000. This
  // is the size requested for the file, and faultOfChunks demands the same sum when the cache is
  // loaded.
  for (std::uint32_t i = 0; i < fresh->chunkCount; ++i) total += fresh->chunks[i].storedLength;
  fresh->sizeOfCacheData = total;
  int fd = -1;
  const bool opened = SbcLinks::getCacheFD(context, &fd, info, inodeWord, true, total);
  std::snprintf(fresh->cacheFileName, sizeof fresh->cacheFileName, "%s", key.get());
  if (!opened || fd < 0) {
    ptcLog("Could not open cache file for writing\n");
    return false;
  }
  std::uint32_t checksum = 0;
  const bool written = writeCacheFile(fd, *fresh, &checksum);
  if (!written) {
    // No header is sent on this path, so the daemon is not told of a partly written file.
    close(fd);
    ptcLog("Could not write the cache file\n");
    return false;
  }
  // The checksum is known only after the write and must be in the header before it is sent.
  // Sending the header after the data means that it describes a file whose bytes have been
  // written.
  setHeaderChecksum(fresh.get(), checksum);
  SbcLinks::updateHeader(context, inodeWord, info, fresh.get());
  ptcLog("Preparing to save cache (%d goodness)\n", fresh->goodnessValue);
  ptcLog("Successfully wrote cache\n");
  close(fd);
  return true;
}
