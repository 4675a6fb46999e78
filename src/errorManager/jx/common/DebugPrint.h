#pragma once

// Level-filtered debug traces. This build writes none of them.
inline void debugPrint(const char*, ...) __attribute__((format(printf, 1, 2)));
inline void debugPrint(const char*, ...) {}
