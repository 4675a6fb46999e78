#pragma once

#include <cstdint>

// One walk over a sequence of attributes: the cursors of the attribute being written and
// read, the bytes of the sequence left, and the direction (1: the source is what the kernel
// wrote, in the host's order; 0: the source is the subject's, in its order). Source and
// destination may be the same bytes.
struct NetlinkAttrIterator {
  char* destination;
  char* source;
  std::uint64_t remaining;
  std::uint8_t direction;
};
