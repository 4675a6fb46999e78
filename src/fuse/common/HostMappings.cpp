/*
 * Wraps host memory calls in one layer: every operation ends in the object returned by
 * hostMemory(). The zero-page forms build on one another, turning three booleans into protection
 * bits and passing down to mapLow32, which cuts the result to 32 bits.
 */
#include "fuse/common/HostMappings.h"

#include <sys/mman.h>

#include <cerrno>

#include "utilities/memoryManager/memoryMapper/HostMemory.h"

std::uint32_t mapLow32(std::uint64_t address, std::uint64_t length, int prot, int flags, int fd, std::uint64_t offset) {
  // The cut turns MAP_FAILED, all ones, into 0xFFFFFFFF, so that is the value to test for failure.
  return static_cast<std::uint32_t>(
      reinterpret_cast<std::uintptr_t>(hostMemory().map(address, length, prot, flags, fd, offset)));
}

std::uint32_t mapZeroPages(std::uint64_t address, std::uint64_t length, bool read, bool write, bool execute,
                           bool anywhere) {
  const int prot = (read ? PROT_READ : 0) | (write ? PROT_WRITE : 0) | (execute ? PROT_EXEC : 0);
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (anywhere ? 0 : MAP_FIXED);
  return mapLow32(address, length, prot, flags, -1, 0);
}

bool mapZeroPagesAt(std::uint64_t address, std::uint64_t length, bool read, bool write, bool execute) {
  // A failed call gives 0xFFFFFFFF, which no page-aligned address can match, so failure also
  // answers false.
  return mapZeroPages(address, length, read, write, execute, false) == static_cast<std::uint32_t>(address);
}

std::uint32_t mapZeroPagesAnywhere(std::uint64_t length, bool read, bool write, bool execute) {
  return mapZeroPages(0, length, read, write, execute, true);
}

int unmapPages(std::uint64_t address, std::uint64_t length) { return hostMemory().unmap(address, length); }

void* remapPages(std::uint64_t oldAddress, std::uint64_t oldSize, std::uint64_t newSize, int flags,
                 std::uint64_t newAddress) {
  const long result = hostMemory().remap(oldAddress, oldSize, newSize, flags, newAddress);
  // Results from -4095 to -1 are negated error numbers: -12 sets errno to 12 and yields
  // MAP_FAILED. Anything else is taken as an address.
  if (result < 0 && result > -4096) {
    errno = static_cast<int>(-result);
    return MAP_FAILED;
  }
  return reinterpret_cast<void*>(result);
}

void fillBytes(std::uint64_t address, int value, std::uint64_t length) {
  hostMemory().fillBytes(address, value, length);
}
