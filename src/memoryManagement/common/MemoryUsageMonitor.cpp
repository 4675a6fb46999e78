/*
 * Decides when the translator's memory has grown too large for the code it serves.
 * checkMemoryUsage limits the rate, takes monitorLock, reads the code size under memoryMapLock,
 * sums the writable mappings and requests a flush through MemoryManagementLinks when the ratio
 * passes the limit. startTranslationMemory has to come first, as it stores the settings and
 * readies the lock; until then triggerRatio is 0 and checks return at once.
 */
#include "memoryManagement/common/MemoryUsageMonitor.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "memoryManagement/common/MemoryManagementLinks.h"
#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/memoryManager/common/MemoryManagerLinks.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

bool secondsOfDay(std::int64_t* seconds) {
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) return false;
  *seconds = now.tv_sec;
  return true;
}

}  // namespace

namespace {

// The host stacks of one subject thread: its signal stack (0x80000 bytes and a guard
// page at each end) and its 2 MiB thread stack.
std::uint64_t hostMemoryPerThread() {
  // With 4096-byte pages this gives 0x80000 + 0x2000 + 0x200000 = 0x282000 bytes, or 2629632.
  const std::uint64_t pageSize = HostPage::size();
  return 0x80000 + 2 * pageSize + 0x200000;
}

}  // namespace

std::uint32_t MEMORY_MONITOR_TRIGGER_RATIO = 0;
std::uint64_t MEMORY_MONITOR_MEMORY_PER_TARGET_THREAD = hostMemoryPerThread();
std::uint64_t MEMORY_MONITOR_FIXED_OVERHEAD = 20971520;
std::uint64_t MEMORY_MONITOR_TIME_BETWEEN_UPDATES_AND_FLUSHES = 10;

float MemoryUsageMonitor::triggerRatio = 0;
std::uint64_t MemoryUsageMonitor::memoryPerThread = 0;
std::uint64_t MemoryUsageMonitor::fixedOverhead = 0;
std::int64_t MemoryUsageMonitor::updateInterval = 0;
std::int64_t MemoryUsageMonitor::lastUpdate = 0;
quenlarkStaticLock_t MemoryUsageMonitor::monitorLock = 0;
bool (*MemoryUsageMonitor::readSeconds)(std::int64_t*) = &secondsOfDay;
const char* MemoryUsageMonitor::mapsFile = "/proc/self/maps";

std::uint64_t MemoryUsageMonitor::start(float ratio, std::uint64_t perThread, std::uint64_t fixed,
                                        std::int64_t interval) {
  triggerRatio = ratio;
  memoryPerThread = perThread;
  fixedOverhead = fixed;
  updateInterval = interval;
  std::int64_t now = 0;
  // Counting from now puts the first evaluation more than one interval after the start. If the
  // clock fails, lastUpdate keeps its value.
  if (readSeconds(&now)) lastUpdate = now;
  initialiseStaticLock(&monitorLock);
  return calculateRunningOverhead();
}

std::uint64_t MemoryUsageMonitor::calculateRunningOverhead() {
  FILE* maps = std::fopen(mapsFile, "r");
  if (maps == nullptr) {
    reportLogRecord("Failed to read proc/self/maps");
    return 0;
  }
  std::uint64_t total = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long start;
    unsigned long long end;
    char permissions[5];
    // A line such as "9000000000-9000100000 rw-p" adds 0x100000 bytes, while the same range marked
    // "r-xp" adds nothing. Lines without a range and permissions are skipped.
    if (std::sscanf(line, "%llx-%llx %4s", &start, &end, permissions) != 3) continue;
    if (start > ownMappingsAbove && std::strchr(permissions, 'w') != nullptr) total += end - start;
  }
  std::fclose(maps);
  return total;
}

std::uint64_t MemoryUsageMonitor::calculateAllowedOverhead() {
  return MemoryManagementLinks::numberOfThreads() * memoryPerThread + fixedOverhead;
}

double MemoryUsageMonitor::computeOverheadRatio(std::uint64_t codeSize, std::int64_t excess) {
  // Guards the division against a code size of 0, and treats memory within the allowance as no
  // overhead.
  if (codeSize == 0 || excess < 0) return 0;
  return static_cast<float>(static_cast<std::uint64_t>(excess)) / static_cast<float>(codeSize);
}

bool MemoryUsageMonitor::reachedMemoryLimit(std::uint64_t codeSize, std::uint64_t runningOverhead) {
  const std::uint64_t allowed = calculateAllowedOverhead();
  // The unsigned difference wraps when less is used than allowed, and the cast turns it negative:
  // 30 MiB used with 40 MiB allowed becomes -10 MiB, which gives ratio 0.
  const float ratio =
      static_cast<float>(computeOverheadRatio(codeSize, static_cast<std::int64_t>(runningOverhead - allowed)));
  // Reaching the limit exactly is not enough. With 50 MiB used, 20 MiB allowed and 10 MiB of code
  // the ratio is 3, which passes a limit of 2.5 but not one of 3.
  if (!(ratio > triggerRatio)) return false;
  reportLogRecord("(%dk - %dk) / %dk = %f (Limit %f)", static_cast<int>(runningOverhead / 1024),
                  static_cast<int>(allowed / 1024), static_cast<int>(codeSize / 1024), static_cast<double>(ratio),
                  static_cast<double>(triggerRatio));
  return true;
}

void MemoryUsageMonitor::checkMemoryUsage(std::uint64_t) {
  if (triggerRatio == 0) return;
  std::int64_t now = 0;
  // A first test without the lock keeps frequent calls cheap. With an interval of 10, a call 10
  // seconds after the last evaluation returns and one after 11 goes on. An interval of 0 evaluates
  // on each call without reading the clock.
  if (updateInterval != 0 && (!readSeconds(&now) || now - lastUpdate < updateInterval + 1)) return;

  BaseThreadContext* context = MemoryManagementLinks::callerContext();
  acquireStaticLock(&monitorLock, context);
  // Another thread may have evaluated while this one waited.
  if (updateInterval == 0 || now - lastUpdate > updateInterval) {
    const bool alreadyHeld = isStaticLockHeldBy(&memoryMapLock, context);
    // Waiting here with monitorLock held could deadlock against a thread that holds memoryMapLock
    // and wants monitorLock. Giving up leaves lastUpdate unmoved, so the next call can try again.
    if (!alreadyHeld && !tryAcquireStaticLock(&memoryMapLock, context)) {
      releaseStaticLock(&monitorLock, context);
      return;
    }
    const std::uint64_t codeSize = MemoryManagementLinks::subjectCodeSize();
    // Just the code size needs this lock, so it is let go before the slower read of the maps file,
    // unless the caller came in holding it.
    if (!alreadyHeld) releaseStaticLock(&memoryMapLock, context);
    if (updateInterval != 0) lastUpdate = now;
    if (reachedMemoryLimit(codeSize, calculateRunningOverhead())) MemoryManagementLinks::requestFlush();
  }
  releaseStaticLock(&monitorLock, context);
}

void startTranslationMemory() {
  initialiseStaticLock(&OnDemandMemorySourceChunkAllocator::allocatorLock);
  // The switch is a percentage and the monitor wants a ratio: 250 becomes 2.5.
  MemoryUsageMonitor::start(static_cast<float>(MEMORY_MONITOR_TRIGGER_RATIO) / 100.0f,
                            MEMORY_MONITOR_MEMORY_PER_TARGET_THREAD, MEMORY_MONITOR_FIXED_OVERHEAD,
                            static_cast<std::int64_t>(MEMORY_MONITOR_TIME_BETWEEN_UPDATES_AND_FLUSHES));
  OnDemandMemorySourceChunkAllocator::nextAddress = OnDemandMemorySourceChunkAllocator::chunkAreaStart;
}
