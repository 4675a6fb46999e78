#pragma once

#include <fcntl.h>

#include <cstdint>

// The i386 layouts of the memory and descriptor calls: old_mmap's argument block and the
// results the descriptor calls store. Every field is little-endian; the caller has checked
// the whole extent.

// old_mmap's block: addr, len, prot, flags, fd, offset.
constexpr std::uint32_t I386_MMAP_ARGUMENT_BYTES = 24;
struct I386MmapArguments {
  std::uint32_t address;
  std::uint32_t length;
  std::uint32_t protection;
  std::uint32_t flags;
  std::uint32_t descriptor;
  std::uint32_t offset;
};
I386MmapArguments getMmapArguments(std::uint32_t address);

// struct flock: l_type, l_whence (16 bits each), l_start, l_len, l_pid (32 bits each). In,
// start and length are sign-extended; out, their low 32 bits are kept.
constexpr std::uint32_t I386_FLOCK_BYTES = 16;
void getFlock(struct flock* host, std::uint32_t address);
void putFlock(std::uint32_t address, const struct flock* host);
// struct flock64, packed to 4 bytes: l_type, l_whence (16 bits), l_start, l_len (64 bits),
// l_pid (32 bits).
constexpr std::uint32_t I386_FLOCK64_BYTES = 24;
void getFlock64(struct flock* host, std::uint32_t address);
void putFlock64(std::uint32_t address, const struct flock* host);
// A file position: 64 bits (_llseek's result, the offsets of splice and sendfile64) or 32
// (sendfile's offset), read with its sign, written as its low bytes.
struct HostPosition {
  std::int64_t value;
};
constexpr std::uint32_t I386_LOFF_BYTES = 8;
std::int64_t getLoff(std::uint32_t address);
void putLoff(std::uint32_t address, std::int64_t position);
constexpr std::uint32_t I386_OFF_BYTES = 4;
std::int64_t getOff(std::uint32_t address);
void putOff(std::uint32_t address, std::int64_t position);
// struct f_owner_ex: type, pid (32 bits each).
constexpr std::uint32_t I386_OWNER_BYTES = 8;
void getOwner(struct f_owner_ex* host, std::uint32_t address);
void putOwner(std::uint32_t address, const struct f_owner_ex* host);
// pipe's array: the read end, then the write end.
constexpr std::uint32_t I386_DESCRIPTOR_PAIR_BYTES = 8;
struct HostDescriptorPair {
  int first;
  int second;
};
void putDescriptorPair(std::uint32_t address, int first, int second);
