#pragma once

#include <cstdint>

#include "translationDataManager/memory/MemorySourceSizing.h"

// Where and how a repository keeps its caches. This base is the deployment of the plain
// repository: caches under "/tmp/", enabled, no library records.
class SbcDeploymentSpecifics {
 public:
  virtual ~SbcDeploymentSpecifics() = default;

  // The program's name as caches know it: here the path the configuration recorded (""
  // when none).
  virtual const char* programName() const;
  virtual const char* cachesDirectory() const { return "/tmp/"; }
  virtual std::uint64_t reserved() const { return 0; }
  // Where caches would rather be placed; 0 for no preference.
  virtual std::uint64_t preferredAddress() const { return 0; }
  virtual bool cachesEnabled() const { return true; }
  // The memory-source kind of the chunk that holds the backup-store pool.
  virtual MemorySourceKind backupChunkKind() const { return MSK_LARGE; }
  // Most library records a repository keeps.
  virtual std::uint32_t libraryLimit() const { return 0; }
  // How much better a new cache must be than a stored one to replace it.
  virtual float goodnessFactor() const { return 1.0f; }
  // Whether the deployment made its caches directory.
  virtual bool createsDirectory() const { return false; }
};
