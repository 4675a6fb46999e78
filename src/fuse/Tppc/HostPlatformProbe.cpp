/*
 * One pass over the auxiliary vector picks up the AltiVec bit and the data-cache line size, then
 * the kernel is asked about little-endian mode, the endian switch and sub-page protection. The
 * answers are left in global words, and a missing line size or protection call is reported as an
 * internal error.
 */
#include "fuse/Tppc/HostPlatformProbe.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>

#include "errorManager/jx/common/Report.h"
#include "fuse/syscalls-linux26-Tppc64/AuxiliaryVector.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "utilities/Tlinux/HostVectorStatus.h"
#include "utilities/memoryManager/memoryMapper/HostMemory.h"

namespace {

constexpr std::uint64_t AUX_HWCAP = 16;
constexpr std::uint64_t AUX_DCACHEBSIZE = 19;
constexpr std::uint64_t HWCAP_ALTIVEC = 1ULL << 28;

}  // namespace

void configureTargetPlatform(char** envp) {
  bool haveCacheLineSize = false;
  for (const AuxiliaryEntry* entry = auxiliaryVectorBehind(envp); entry->type != 0; ++entry) {
    if (entry->type == AUX_HWCAP) {
      hostHasAltivec = (entry->value & HWCAP_ALTIVEC) != 0;
      BE_TARSEL_VMX = hostHasAltivec;
    } else if (entry->type == AUX_DCACHEBSIZE) {
      targetDataCacheLineSize = static_cast<std::uint32_t>(entry->value);
      haveCacheLineSize = true;
    }
  }
  // The flag, not the size, tells whether the entry was seen, so a value of 0 still counts as
  // found.
  if (!haveCacheLineSize) reportInternalError("Target Data Cache Line Size could not be found.");
  probeHostFrameVscr();
  unsigned int endian = 0;
  littleEndianModeAvailable = prctl(PR_GET_ENDIAN, &endian, 0, 0, 0) == 0;
  // The native switch is tried only once prctl has succeeded.
  fastEndianSwitchAvailable = littleEndianModeAvailable && nativeEndianSwitch() == 1;
  // Sub-pages of host pages above 4 KiB are protected by the kernel, which must know the
  // call (asked over an empty range); 4 KiB pages are protected whole.
  HostMemory& host = hostMemory();
  // A page shift of 12 means 4 KiB, so a 64 KiB host, shift 16, makes the call.
  if (host.pageShift() > 12 && host.setSubPageRights(0, 0, nullptr, 0) == ENOSYS) {
    reportInternalError("subpage_prot syscall returned ENOSYS - kernel too old?");
  }
}
