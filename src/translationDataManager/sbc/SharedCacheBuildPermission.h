#pragma once

// Whether this process may build shared translation caches: set once by the
// configuration, copied by the shared-cache repository when it is created.
extern bool sharedCacheBuildsPermitted;
