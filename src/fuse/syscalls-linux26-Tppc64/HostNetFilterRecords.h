#pragma once

#include <cstdint>

// The data of the packet filters' standard and error targets after their 32-byte head, in
// host byte order: the C library's headers declare them only with the head.
namespace hostnetfilter {

// The standard target's verdict: a fixed verdict when negative, else the offset of the
// entry to jump to, counted from the table's first entry.
struct Verdict {
  std::int32_t verdict;
};

// The error target's name (a user chain's name, or "ERROR" at the table's end).
struct ErrorName {
  char errorname[30];
};

}  // namespace hostnetfilter
