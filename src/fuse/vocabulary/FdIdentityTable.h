#pragma once

#include <cstdint>

// The file identity of a descriptor, laid out as the first 36 bytes of a cache identity:
// device (0: no identity known), inode, modification time (seconds, nanoseconds) and a
// flags word.
struct FdIdentity {
  std::uint64_t device;
  std::uint64_t inode;
  std::int64_t modificationSeconds;
  std::int64_t modificationNanoseconds;
  std::uint32_t flags;
};

// The identities of the translator process's descriptors, by number: taken with fstat on
// first look-up and kept until the number changes meaning (reset on a new file, clear on
// close, copy along the dup family). The table starts with 32 entries and grows by
// doubling; it never shrinks. One static lock taken without a thread context guards it,
// so the operations work before any subject thread exists.
class FdIdentityTable {
 public:
  static constexpr std::int32_t INITIAL_CAPACITY = 32;

  // The identity of fd, taken with fstat when the entry is empty (flags kept); all zero
  // for a negative fd or when fstat fails. False when no identity is known.
  static bool lookup(FdIdentity* identity, int fd);
  // Empties the entry of fd (growing the table) and stores flags.
  static void reset(int fd, std::uint32_t flags);
  // Empties the entry of fd, flags included; a number beyond the table does not grow it.
  static void clear(int fd);
  // clear for a caller that holds the lock or runs before other threads exist.
  static void clearUnlocked(int fd);
  // Entry `to` gets every field of entry `from` (empty beyond the table); nothing for equal
  // or negative numbers.
  static void copy(int from, int to);
  // Stores every field of fd's entry.
  static void set(int fd, const FdIdentity& identity);
  // Whether the flags of fd's entry are non-zero (false beyond the table).
  static bool hasFlags(int fd);
  // Whether fd's entry is empty; without the lock, fd below the capacity.
  static bool isEmpty(int fd);
  // The identity of a path through stat, flags 0; all zero when stat fails.
  static FdIdentity identityOfPath(const char* path);

  // The number of entries.
  static std::int32_t capacity();
  // Test hook: a fresh table of INITIAL_CAPACITY empty entries.
  static void resetForTesting();
};
