#pragma once

#include <cstdint>

// The host calls through which the software mapper makes, moves, protects and fills
// target pages, and through which the memory calls lock, sync, advise and ask the
// residency of them. The process uses the system's calls; a test puts its own layer in
// their place to run the mapper over host pages of another size without touching memory.
// Each call answers as the system call does (failure value, errno set), except where
// said otherwise.
class HostMemory {
 public:
  virtual ~HostMemory() = default;
  // log2 of the host page size.
  virtual unsigned pageShift() = 0;
  virtual void* map(std::uint64_t address, std::uint64_t length, int prot, int flags, int fd, std::uint64_t offset) = 0;
  virtual int unmap(std::uint64_t address, std::uint64_t length) = 0;
  // mremap with the flags given; the resulting address, or the negated errno.
  virtual long remap(std::uint64_t oldAddress, std::uint64_t oldSize, std::uint64_t newSize, int flags,
                     std::uint64_t newAddress) = 0;
  virtual int protect(std::uint64_t address, std::uint64_t length, int prot) = 0;
  virtual int advise(std::uint64_t address, std::uint64_t length, int advice) = 0;
  // mlock, or munlock when unlock is set.
  virtual int lock(std::uint64_t address, std::uint64_t length, bool unlock) = 0;
  // msync with the flags given.
  virtual int sync(std::uint64_t address, std::uint64_t length, int flags) = 0;
  // mincore: one byte per host page of [address, address + length) into vector.
  virtual int residency(std::uint64_t address, std::uint64_t length, unsigned char* vector) = 0;
  virtual void* attach(int shmid, std::uint64_t address, int flags) = 0;
  // shmdt.
  virtual int detach(std::uint64_t address) = 0;
  // remap_file_pages: the pages of [address, address + length) show the file from host page
  // filePage on.
  virtual int remapFilePages(std::uint64_t address, std::uint64_t length, std::uint64_t filePage) = 0;
  // pread into target memory.
  virtual long readFile(int fd, std::uint64_t address, std::uint64_t count, std::uint64_t offset) = 0;
  // Sub-page rights of a run of whole host pages (see SubPageProtection); 0 or an errno.
  virtual int setSubPageRights(std::uint64_t viewAddress, std::uint64_t length, const std::uint32_t* words,
                               std::uint16_t hostEntry) = 0;
  // True when sub-page rights belong to the pages (they move with mremap and survive
  // fork into a child); false when they belong to addresses and must be given again.
  virtual bool subPageRightsFollowPages() = 0;
  // Clears [address, address + length) of target memory, whole data-cache blocks at once
  // where blockSize (a power of two dividing length) is not 0.
  virtual void zeroBytes(std::uint64_t address, std::uint64_t length, std::uint64_t blockSize) = 0;
  virtual void copyBytes(std::uint64_t to, std::uint64_t from, std::uint64_t length) = 0;
  // Sets [address, address + length) of target memory to the byte value.
  virtual void fillBytes(std::uint64_t address, int value, std::uint64_t length) = 0;
};

// The layer in use: the system's calls unless a test put another in place.
HostMemory& hostMemory();
// Puts a layer in place (null: the system's again), sets the host page shift from it and
// refills both page maps; answers the layer that was in place (tests only).
HostMemory* useHostMemoryForTesting(HostMemory* layer);
