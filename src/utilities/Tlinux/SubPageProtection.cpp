/*
 * Applies sub-page values to a run of host pages, either by handing the words to the kernel or by
 * giving mprotect the rights that pageRights derives from each value.
 */
#include "utilities/Tlinux/SubPageProtection.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "utilities/Tlinux/HostPage.h"

bool SubPageProtection::needsKernelCall() { return HostPage::size() > 4096; }

int SubPageProtection::pageRights(std::uint16_t hostEntry, unsigned value) {
  if (value == 3) return PROT_NONE;
  int rights;
  if ((hostEntry & 0x1) == 0) {
    rights = PROT_READ | PROT_WRITE;
  } else {
    // Here a set bit withdraws a right: 0x8 read, 0x4 write, 0x2 execute.
    rights = ((hostEntry & 0x8) ? 0 : PROT_READ) | ((hostEntry & 0x4) ? 0 : PROT_WRITE) |
             ((hostEntry & 0x2) ? 0 : PROT_EXEC);
  }
  if (value == 1) rights &= ~PROT_WRITE;
  return rights;
}

int SubPageProtection::set(std::uint64_t viewAddress, std::uint64_t length, const std::uint32_t* words,
                           std::uint16_t hostEntry) {
  if (needsKernelCall()) {
    if (syscall(SYS_subpage_prot, viewAddress, length, words) != 0) return errno;
    return 0;
  }
  const std::uint64_t page = HostPage::size();
  const std::uint64_t pages = length / page;
  std::uint64_t runStart = 0;
  while (runStart < pages) {
    // A 4 KiB page is its own sub-page 0, so only the top two bits count.
    int rights = pageRights(hostEntry, words[runStart] >> 30);
    std::uint64_t runEnd = runStart + 1;
    while (runEnd < pages && pageRights(hostEntry, words[runEnd] >> 30) == rights) ++runEnd;
    // Neighbours with equal rights share a call: values 1, 1, 0 on writable pages make two. A
    // failure leaves the earlier runs changed.
    if (mprotect(reinterpret_cast<void*>(viewAddress + runStart * page), (runEnd - runStart) * page, rights) != 0) {
      return errno;
    }
    runStart = runEnd;
  }
  return 0;
}
