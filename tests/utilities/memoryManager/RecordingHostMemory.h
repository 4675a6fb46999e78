/*
 * Replaces the host memory layer with a recorder, so mapper tests can use subject and window
 * addresses that are not really mapped. Each recorded operation is appended to one shared list
 * before its result is chosen, so a call that is made to fail still shows up there. One call name
 * at a time can be set to fail through failWith, and the results follow each call's own error
 * convention. Tests then read the list directly or filter it by name.
 */
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "utilities/memoryManager/memoryMapper/HostMemory.h"

// A host layer that touches no memory: it records each call, answers as the system would
// on success, and fails the calls of one name with a chosen errno.
class RecordingHostMemory : public HostMemory {
 public:
  // Filled by position in braces, so the field order matters. The words hold what does not fit
  // elsewhere: flags, descriptor and offset of an mmap, new size and flags of an mremap, the
  // segment id of a shmat, or a copy of the sub-page words. They are cut to 32 bits, so a file
  // offset of 4 GiB or more loses its upper part.
  struct Call {
    std::string name;
    std::uint64_t address;
    std::uint64_t length;
    long argument;  // rights, flags, advice, 1 for an unlock or the new address of a move; source of a copy; byte
                    // of a fill
    std::vector<std::uint32_t> words;
  };

  // The shift is the base-2 logarithm of the host page size: 16 gives 64 KiB pages.
  explicit RecordingHostMemory(unsigned shift) : shift(shift) {}

  unsigned pageShift() override { return shift; }
  void* map(std::uint64_t address, std::uint64_t length, int prot, int flags, int fd, std::uint64_t offset) override {
    calls.push_back(
        {"mmap",
         address,
         length,
         prot,
         {static_cast<std::uint32_t>(flags), static_cast<std::uint32_t>(fd), static_cast<std::uint32_t>(offset)}});
    if (fails("mmap")) return MAP_FAILED;
    return reinterpret_cast<void*>(address);
  }
  int unmap(std::uint64_t address, std::uint64_t length) override {
    calls.push_back({"munmap", address, length, 0, {}});
    return fails("munmap") ? -1 : 0;
  }
  long remap(std::uint64_t oldAddress, std::uint64_t oldSize, std::uint64_t newSize, int flags,
             std::uint64_t newAddress) override {
    calls.push_back({"mremap",
                     oldAddress,
                     oldSize,
                     static_cast<long>(newAddress),
                     {static_cast<std::uint32_t>(newSize), static_cast<std::uint32_t>(flags)}});
    // Unlike the calls that answer -1, a failed move returns the negated errno itself, for example
    // -12 for ENOMEM.
    if (fails("mremap")) return -failErrno;
    // Without MREMAP_FIXED the answer is the old address, as if the host had always been able to
    // resize in place.
    return static_cast<long>((flags & MREMAP_FIXED) != 0 ? newAddress : oldAddress);
  }
  int protect(std::uint64_t address, std::uint64_t length, int prot) override {
    calls.push_back({"mprotect", address, length, prot, {}});
    return fails("mprotect") ? -1 : 0;
  }
  int advise(std::uint64_t address, std::uint64_t length, int advice) override {
    calls.push_back({"madvise", address, length, advice, {}});
    return fails("madvise") ? -1 : 0;
  }
  int lock(std::uint64_t address, std::uint64_t length, bool unlock) override {
    calls.push_back({unlock ? "munlock" : "mlock", address, length, unlock ? 1 : 0, {}});
    // Lock and unlock go by separate names, so a test can make one fail while the other succeeds.
    return fails(unlock ? "munlock" : "mlock") ? -1 : 0;
  }
  int sync(std::uint64_t address, std::uint64_t length, int flags) override {
    calls.push_back({"msync", address, length, flags, {}});
    return fails("msync") ? -1 : 0;
  }
  // Host page k of the range answers (k + 1) & 0xFF, so that a test sees which host page
  // each residency entry came from.
  int residency(std::uint64_t address, std::uint64_t length, unsigned char* vector) override {
    calls.push_back({"mincore", address, length, 0, {}});
    if (fails("mincore")) return -1;
    // Rounds a partial last page up: with a shift of 16, a length of 0x10001 gives 2 pages. The
    // caller's vector needs room for that many entries.
    const std::uint64_t pages = (length + (std::uint64_t{1} << shift) - 1) >> shift;
    for (std::uint64_t k = 0; k < pages; ++k) vector[k] = static_cast<unsigned char>(k + 1);
    return 0;
  }
  void* attach(int shmid, std::uint64_t address, int flags) override {
    calls.push_back({"shmat", address, 0, flags, {static_cast<std::uint32_t>(shmid)}});
    if (fails("shmat")) return reinterpret_cast<void*>(-1);
    return reinterpret_cast<void*>(address);
  }
  int detach(std::uint64_t address) override {
    calls.push_back({"shmdt", address, 0, 0, {}});
    return fails("shmdt") ? -1 : 0;
  }
  // The argument is the file page.
  int remapFilePages(std::uint64_t address, std::uint64_t length, std::uint64_t filePage) override {
    calls.push_back({"remap_file_pages", address, length, static_cast<long>(filePage), {}});
    return fails("remap_file_pages") ? -1 : 0;
  }
  long readFile(int fd, std::uint64_t address, std::uint64_t count, std::uint64_t offset) override {
    calls.push_back({"pread", address, count, static_cast<long>(offset), {}});
    if (fails("pread")) return -1;
    // The bytes go to a scratch buffer because the target address may not be mapped. The
    // descriptor is really read, though, so the returned count, a short read or an error is the
    // system's own.
    std::vector<unsigned char> scratch(count);
    return pread(fd, scratch.data(), count, static_cast<off_t>(offset));
  }
  int setSubPageRights(std::uint64_t viewAddress, std::uint64_t length, const std::uint32_t* words,
                       std::uint16_t) override {
    // Reads length >> shift words, one for each whole host page, and copies them so that the
    // record outlives the caller's array.
    calls.push_back({"subpage", viewAddress, length, 0, std::vector<std::uint32_t>(words, words + (length >> shift))});
    // Failure is the positive errno as the return value, not -1.
    return fails("subpage") ? failErrno : 0;
  }
  bool subPageRightsFollowPages() override { return false; }
  void zeroBytes(std::uint64_t address, std::uint64_t length, std::uint64_t) override {
    calls.push_back({"zero", address, length, 0, {}});
  }
  void copyBytes(std::uint64_t to, std::uint64_t from, std::uint64_t length) override {
    calls.push_back({"copy", to, length, static_cast<long>(from), {}});
  }
  void fillBytes(std::uint64_t address, int value, std::uint64_t length) override {
    calls.push_back({"fill", address, length, value, {}});
  }

  // Returns copies in call order, which stay valid when the list is cleared or grows later.
  std::vector<Call> named(const std::string& name) const {
    std::vector<Call> found;
    for (const Call& call : calls) {
      if (call.name == name) found.push_back(call);
    }
    return found;
  }
  // Replaces the previous choice, so only one name fails at a time, and it goes on failing until
  // the next call of this method.
  void failWith(const std::string& name, int error) {
    failing = name;
    failErrno = error;
  }

  unsigned shift;
  std::vector<Call> calls;
  std::string failing;
  int failErrno = 0;

 private:
  // Sets errno only when the call is to fail; on success errno keeps its old value, as with real
  // system calls.
  bool fails(const std::string& name) {
    if (failing != name) return false;
    errno = failErrno;
    return true;
  }
};
