#include "memoryManagement/common/MemoryUsageMonitor.h"

#include <cstdio>
#include <cstring>
#include <sys/time.h>

#include "errorManager/jx/common/Report.h"
#include "memoryManagement/common/MemoryManagementLinks.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

bool secondsOfDay(std::int64_t* seconds) {
  struct timeval now;
  if (gettimeofday(&now, nullptr) != 0) return false;
  *seconds = now.tv_sec;
  return true;
}

}  // namespace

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
  if (codeSize == 0 || excess < 0) return 0;
  return static_cast<float>(static_cast<std::uint64_t>(excess)) / static_cast<float>(codeSize);
}

bool MemoryUsageMonitor::reachedMemoryLimit(std::uint64_t codeSize, std::uint64_t runningOverhead) {
  const std::uint64_t allowed = calculateAllowedOverhead();
  const float ratio = static_cast<float>(
      computeOverheadRatio(codeSize, static_cast<std::int64_t>(runningOverhead - allowed)));
  if (!(ratio > triggerRatio)) return false;
  reportLogRecord("(%dk - %dk) / %dk = %f (Limit %f)", static_cast<int>(runningOverhead / 1024),
                  static_cast<int>(allowed / 1024), static_cast<int>(codeSize / 1024), static_cast<double>(ratio),
                  static_cast<double>(triggerRatio));
  return true;
}

void MemoryUsageMonitor::checkMemoryUsage(std::uint64_t) {
  if (triggerRatio == 0) return;
  std::int64_t now = 0;
  if (updateInterval != 0 && (!readSeconds(&now) || now - lastUpdate < updateInterval + 1)) return;

  BaseThreadContext* context = MemoryManagementLinks::callerContext();
  acquireStaticLock(&monitorLock, context);
  // Another thread may have evaluated while this one waited.
  if (updateInterval == 0 || now - lastUpdate > updateInterval) {
    const bool alreadyHeld = isStaticLockHeldBy(&memoryMapLock, context);
    if (!alreadyHeld && !tryAcquireStaticLock(&memoryMapLock, context)) {
      releaseStaticLock(&monitorLock, context);
      return;
    }
    const std::uint64_t codeSize = MemoryManagementLinks::subjectCodeSize();
    if (!alreadyHeld) releaseStaticLock(&memoryMapLock, context);
    if (updateInterval != 0) lastUpdate = now;
    if (reachedMemoryLimit(codeSize, calculateRunningOverhead())) MemoryManagementLinks::requestFlush();
  }
  releaseStaticLock(&monitorLock, context);
}
