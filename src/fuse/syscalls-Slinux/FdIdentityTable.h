#pragma once

#include <cstdint>

// The file identity of a descriptor, laid out as the first 36 bytes of a cache identity:
// device, inode, modification time (seconds, nanoseconds) and a flags word.
struct FdIdentity {
  std::uint64_t device;
  std::uint64_t inode;
  std::int64_t modificationSeconds;
  std::int64_t modificationNanoseconds;
  std::uint32_t flags;
};

// The identities of open descriptors, filled by fstat on first look-up and forgotten when
// the descriptor is closed. Descriptors beyond the table are looked up every time.
class FdIdentityTable {
 public:
  static constexpr int TABLE_SIZE = 1024;

  // The identity of fd; false (identity zeroed) when fstat fails.
  static bool lookup(FdIdentity* identity, int fd);
  // Forgets the identity of a descriptor that is being closed.
  static void clear(int fd);
  // Takes a fresh identity of fd (fstat now) with the given flags word.
  static void reset(int fd, std::uint32_t flags);
};
