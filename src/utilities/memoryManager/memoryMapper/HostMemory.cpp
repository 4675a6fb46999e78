/*
 * Carries out host memory operations through a replaceable layer. Callers fetch the layer with
 * hostMemory(), which gives the system implementation unless a test has installed its own. The
 * system layer holds no state and mostly passes 64-bit integer addresses on to the matching host
 * call, so failures appear as that call reports them, except in remap. The choice of layer is a
 * plain global without a lock, and changing it also updates the host page shift.
 */
#include "utilities/memoryManager/memoryMapper/HostMemory.h"

#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "utilities/Tlinux/HostCpu.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/Tlinux/SubPageProtection.h"
#include "utilities/memoryManager/common/PageMap.h"

namespace {

class SystemHostMemory : public HostMemory {
 public:
  unsigned pageShift() override { return HostPage::shift(); }
  // Failure is MAP_FAILED with errno set, not a null pointer.
  void* map(std::uint64_t address, std::uint64_t length, int prot, int flags, int fd, std::uint64_t offset) override {
    return mmap(reinterpret_cast<void*>(address), length, prot, flags, fd, static_cast<off_t>(offset));
  }
  int unmap(std::uint64_t address, std::uint64_t length) override {
    return munmap(reinterpret_cast<void*>(address), length);
  }
  long remap(std::uint64_t oldAddress, std::uint64_t oldSize, std::uint64_t newSize, int flags,
             std::uint64_t newAddress) override {
    long result = hostRemapMemory(oldAddress, oldSize, newSize, flags, newAddress);
    // Unlike the other calls, the error travels in the result: ENOMEM, 12 on Linux, comes back as
    // -12.
    if (result == -1) return -errno;
    return result;
  }
  int protect(std::uint64_t address, std::uint64_t length, int prot) override {
    return mprotect(reinterpret_cast<void*>(address), length, prot);
  }
  int advise(std::uint64_t address, std::uint64_t length, int advice) override {
    return madvise(reinterpret_cast<void*>(address), length, advice);
  }
  int lock(std::uint64_t address, std::uint64_t length, bool unlock) override {
    void* at = reinterpret_cast<void*>(address);
    return unlock ? munlock(at, length) : mlock(at, length);
  }
  int sync(std::uint64_t address, std::uint64_t length, int flags) override {
    return msync(reinterpret_cast<void*>(address), length, flags);
  }
  // The vector needs one byte for each host page: 1 MiB takes 16 bytes with 64 KiB pages.
  int residency(std::uint64_t address, std::uint64_t length, unsigned char* vector) override {
    return mincore(reinterpret_cast<void*>(address), length, vector);
  }
  void* attach(int shmid, std::uint64_t address, int flags) override {
    return shmat(shmid, reinterpret_cast<void*>(address), flags);
  }
  // No length is given: the whole segment attached at this address goes.
  int detach(std::uint64_t address) override { return shmdt(reinterpret_cast<void*>(address)); }
  int remapFilePages(std::uint64_t address, std::uint64_t length, std::uint64_t filePage) override {
    return hostRemapFilePages(address, length, filePage);
  }
  // pread leaves the file position alone and may return fewer bytes than asked, or 0 at the end of
  // the file.
  long readFile(int fd, std::uint64_t address, std::uint64_t count, std::uint64_t offset) override {
    return pread(fd, reinterpret_cast<void*>(address), count, static_cast<off_t>(offset));
  }
  int setSubPageRights(std::uint64_t viewAddress, std::uint64_t length, const std::uint32_t* words,
                       std::uint16_t hostEntry) override {
    return SubPageProtection::set(viewAddress, length, words, hostEntry);
  }
  bool subPageRightsFollowPages() override { return !SubPageProtection::needsKernelCall(); }
  void zeroBytes(std::uint64_t address, std::uint64_t length, std::uint64_t blockSize) override {
    // Block clearing needs both address and length to be multiples of blockSize, a power of two.
    // With 0x80-byte blocks, 0x180 bytes at 0x1000 take three clears, while the same length at
    // 0x1040 falls back to memset.
    if (blockSize == 0 || (length & (blockSize - 1)) != 0 || (address & (blockSize - 1)) != 0) {
      std::memset(reinterpret_cast<void*>(address), 0, length);
      return;
    }
    for (std::uint64_t at = address; at < address + length; at += blockSize) {
      zeroCacheBlock(at);
    }
  }
  void copyBytes(std::uint64_t to, std::uint64_t from, std::uint64_t length) override {
    // memmove, so the two ranges may overlap.
    std::memmove(reinterpret_cast<void*>(to), reinterpret_cast<const void*>(from), length);
  }
  void fillBytes(std::uint64_t address, int value, std::uint64_t length) override {
    std::memset(reinterpret_cast<void*>(address), value, length);
  }
};

SystemHostMemory systemHostMemory;
// Null selects systemHostMemory.
HostMemory* layerInUse = nullptr;

}  // namespace

HostMemory& hostMemory() { return layerInUse != nullptr ? *layerInUse : systemHostMemory; }

// Returns the previous layer so that a test can put it back; null restores the system one. The
// layer stays the caller's and must outlive its use.
HostMemory* useHostMemoryForTesting(HostMemory* layer) {
  HostMemory* previous = layerInUse;
  layerInUse = layer;
  // Must follow the assignment, so that hostMemory() already answers with the new layer's page
  // shift.
  setHostPageShiftForTesting(hostMemory().pageShift());
  return previous;
}
