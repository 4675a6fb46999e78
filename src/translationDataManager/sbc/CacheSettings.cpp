/*
 * Keeps one process-wide pointer to the current settings. The object is not copied or owned, so it
 * must outlive its use by readers.
 */
#include "translationDataManager/sbc/CacheSettings.h"

#include "errorManager/jx/common/Report.h"

namespace {

const CacheSettings* installedSettings = nullptr;

}  // namespace

void installCacheSettings(const CacheSettings* settings) { installedSettings = settings; }

const CacheSettings& cacheSettings() {
  if (installedSettings == nullptr) reportInternalError("cache settings used before they were installed");
  return *installedSettings;
}

bool cacheSettingsInstalled() { return installedSettings != nullptr; }
