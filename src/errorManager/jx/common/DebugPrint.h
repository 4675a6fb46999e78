#pragma once

// Level-filtered debug traces. This build writes none of them, at any level.
inline void debugPrint(const char*, ...) __attribute__((format(printf, 1, 2)));
inline void debugPrint(const char*, ...) {}
inline void debugPrint(int level, const char*, ...) __attribute__((format(printf, 2, 3)));
inline void debugPrint(int level, const char*, ...) {}
