#pragma once

#include <cstdint>

#include "utilities/common/StaticLock.h"

// The translation controller's switches the monitor starts from (it registers them).
extern std::uint32_t MEMORY_MONITOR_TRIGGER_RATIO;  // percent; 0 switches the monitor off
extern std::uint64_t MEMORY_MONITOR_MEMORY_PER_TARGET_THREAD;
extern std::uint64_t MEMORY_MONITOR_FIXED_OVERHEAD;
extern std::uint64_t MEMORY_MONITOR_TIME_BETWEEN_UPDATES_AND_FLUSHES;

// Compares the translator's own writable memory, less an allowance per thread and a fixed
// allowance, with the size of the subject's executable memory, and asks the subject code
// manager to drop all translations when that overhead ratio exceeds the trigger ratio.
// Evaluated only when a chunk is placed, and at most once per update interval.
class MemoryUsageMonitor {
 public:
  // Mappings that start above this address are the translator's own (above every view
  // of the subject's space).
  static constexpr std::uint64_t ownMappingsAbove = 0x7EFFFFFFFFull;

  // Stores the settings, starts the interval at the current time and frees the lock;
  // returns the running overhead (read once).
  static std::uint64_t start(float ratio, std::uint64_t perThread, std::uint64_t fixed, std::int64_t interval);

  // Bytes of writable mappings above ownMappingsAbove, from the maps file; 0 when it
  // cannot be read.
  static std::uint64_t calculateRunningOverhead();
  // Threads × memoryPerThread + fixedOverhead.
  static std::uint64_t calculateAllowedOverhead();
  // True, with a log record, when the overhead ratio exceeds triggerRatio.
  static bool reachedMemoryLimit(std::uint64_t codeSize, std::uint64_t runningOverhead);
  // The rate-limited evaluation; size is not read.
  static void checkMemoryUsage(std::uint64_t size);
  // excess / codeSize in single precision; 0 when either is 0 or excess is negative.
  static double computeOverheadRatio(std::uint64_t codeSize, std::int64_t excess);

  static float triggerRatio;  // 0 switches the monitor off
  static std::uint64_t memoryPerThread;
  static std::uint64_t fixedOverhead;
  static std::int64_t updateInterval;  // seconds between two evaluations
  static std::int64_t lastUpdate;      // seconds, time of the last evaluation
  static quenlarkStaticLock_t monitorLock;

  // The clock: the seconds of gettimeofday into *seconds, false when it fails. Tests
  // put their own clock here.
  static bool (*readSeconds)(std::int64_t* seconds);
  // The file read for the running overhead: "/proc/self/maps".
  static const char* mapsFile;
};

// Readies the chunk allocator (its lock free, its next address at the start of the chunk
// area) and starts the monitor from its switches; the range manager calls it through its
// links as it initialises.
void startTranslationMemory();
