#pragma once

#include <cstdint>

// The translator's settings that a shared translation cache must match: what its code
// was translated for, and the build that translated it. The translator installs its
// settings at start-up; tests install their own.
class CacheSettings {
 public:
  virtual ~CacheSettings() = default;
  virtual std::uint32_t partitionManagerMode() const = 0;
  virtual bool dynamicPreciseExceptions() const = 0;
  virtual std::int32_t memoryConsistencyMode() const = 0;
  // The memory-consistency mode a cache header records: the translator records the modes
  // whose code is that of mode 0 as 0.
  virtual std::int32_t cacheHeaderConsistencyMode() const { return memoryConsistencyMode(); }
  // X87_PRECISION_TYPE; bit 1 asks for the hybrid (64-bit plus) x87 code.
  virtual std::uint32_t x87PrecisionType() const = 0;
  virtual std::uint32_t runModeWord() const = 0;
  virtual bool threadSafeBorderCrossing() const = 0;
  // The build time stamp text.
  virtual const char* buildStamp() const = 0;
};

// Makes `settings` the ones the cache identity reads (null: none).
void installCacheSettings(const CacheSettings* settings);

// The installed settings; an internal error when none are installed.
const CacheSettings& cacheSettings();

// Whether settings are installed.
bool cacheSettingsInstalled();
