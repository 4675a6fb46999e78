#pragma once

#include "translationDataManager/sbc/CacheSettings.h"

// The translator's own cache settings, read live from its switches and run words each
// time they are asked: start-up installs them before anything maps code.
class TranslatorCacheSettings : public CacheSettings {
 public:
  std::uint32_t partitionManagerMode() const override;
  bool dynamicPreciseExceptions() const override;
  std::int32_t memoryConsistencyMode() const override;
  // Modes 1 and 2 as 0 (memory-consistency control's record).
  std::int32_t cacheHeaderConsistencyMode() const override;
  std::uint32_t x87PrecisionType() const override;
  // The run byte order (swapMode).
  std::uint32_t runModeWord() const override;
  // LOCKED_BORDER_CROSSING.
  bool threadSafeBorderCrossing() const override;
  // The version banner.
  const char* buildStamp() const override;
};

// The one instance start-up installs.
extern const TranslatorCacheSettings translatorCacheSettings;
