#pragma once

#include <cstddef>

#include "translationDataManager/sbc/SbcDeploymentSpecifics.h"

// The deployment of the daemon's caches: the program known by its base name, a library
// limit of 200 and a goodness factor of 1.1. The daemon keeps the cache files, so the
// repository that uses it is made without a caches directory; one made with a directory
// creates it (and the program's directory under it) and is disabled when it cannot.
class SbcDeploymentSpecificsOlvet : public SbcDeploymentSpecifics {
 public:
  static constexpr std::size_t TEXT_CAPACITY = 4096;  // 4095 characters and the end

  // Enabled; the program's base name from the recorded program path; with createDirectory,
  // setCachesDirectoryAndEnsureCreated(directory).
  SbcDeploymentSpecificsOlvet(bool createDirectory, const char* directory);

  const char* programName() const override { return programBaseName; }
  const char* cachesDirectory() const override { return directoryName; }
  bool cachesEnabled() const override { return enabled; }
  std::uint32_t libraryLimit() const override { return 200; }
  float goodnessFactor() const override { return 1.1f; }
  bool createsDirectory() const override { return createDirectoryFlag; }

  // Makes directory ("/tmp/quenlark_caches/" when null), the program's directory under it
  // and a file "touch" there, under umask 0; a failure is logged and disables the caches.
  void setCachesDirectoryAndEnsureCreated(const char* directory);

 private:
  // mkdir of path with 0777 (EEXIST counts as made); false, logged and disabled, else.
  bool makeDirectory(const char* path);
  void disable(const char* path, unsigned mode, int error);

  char directoryName[TEXT_CAPACITY] = {};
  char programBaseName[TEXT_CAPACITY] = {};
  bool enabled = true;
  bool createDirectoryFlag;
};
