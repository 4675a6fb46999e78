/*
 * Defines the build permission, which stays refused until something sets it.
 */
#include "translationDataManager/sbc/SharedCacheBuildPermission.h"

bool sharedCacheBuildsPermitted = false;
