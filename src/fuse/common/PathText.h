#pragma once

#include <cstddef>

// Comparisons of path texts in which a run of slashes reads as one slash, and the dot
// components.

// True when a path component is "." or "..".
inline bool isDot(const char* component) { return component[0] == '.' && component[1] == '\0'; }
inline bool isDotDot(const char* component) {
  return component[0] == '.' && component[1] == '.' && component[2] == '\0';
}

// How many characters of text the prefix covers, a run of slashes in text counting as one
// slash where the prefix has one; -1 when the prefix does not lead text. Nothing is
// required of the character after the matched part.
inline long pathLeadingMatch(const char* text, const char* prefix, std::size_t prefixLength) {
  const char* t = text;
  for (std::size_t i = 0; i < prefixLength; ++i) {
    if (*t != prefix[i]) return -1;
    ++t;
    if (prefix[i] == '/')
      while (*t == '/') ++t;
  }
  return t - text;
}

// As pathLeadingMatch, but only when the matched part is followed by the end of text or a
// slash (text lies under the prefix); -1 otherwise. An empty prefix covers every text.
inline long pathUnderMatch(const char* text, const char* prefix, std::size_t prefixLength) {
  const long matched = pathLeadingMatch(text, prefix, prefixLength);
  if (matched < 0 || prefixLength == 0) return matched;
  const char next = text[matched];
  if (next == '\0' || next == '/' || prefix[prefixLength - 1] == '/') return matched;
  return -1;
}

// True when the two texts are equal once every run of slashes in either reads as one.
inline bool pathsEqualUpToSlashes(const char* a, const char* b) {
  while (*a != '\0' && *b != '\0') {
    if (*a != *b) return false;
    if (*a == '/') {
      while (*a == '/') ++a;
      while (*b == '/') ++b;
    } else {
      ++a;
      ++b;
    }
  }
  return *a == *b;
}

// Reduces every run of slashes in path to one slash, in place; returns the new length.
inline std::size_t reducePathSlashRuns(char* path) {
  std::size_t out = 0;
  for (std::size_t in = 0; path[in] != '\0'; ++in) {
    if (path[in] == '/' && out > 0 && path[out - 1] == '/') continue;
    path[out++] = path[in];
  }
  path[out] = '\0';
  return out;
}
