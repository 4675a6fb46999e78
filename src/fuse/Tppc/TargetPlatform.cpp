#include "fuse/Tppc/TargetPlatform.h"

#include <sys/prctl.h>
#include <unistd.h>

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "errorManager/jx/common/Report.h"
#include "fuse/common/AuxiliaryVector.h"
#include "utilities/Tlinux/SubPageProtection.h"

std::uint32_t targetDataCacheLineSize = 0;
bool littleEndianModeAvailable = false;
bool fastEndianSwitchAvailable = false;

namespace {

constexpr std::uint64_t AUX_HWCAP = 16;
constexpr std::uint64_t AUX_DCACHEBSIZE = 19;
constexpr std::uint64_t HWCAP_ALTIVEC = 1ULL << 28;

}  // namespace

void configureTargetPlatform(char** envp) {
  bool haveCacheLineSize = false;
  for (const AuxiliaryEntry* entry = auxiliaryVectorBehind(envp); entry->type != 0; ++entry) {
    if (entry->type == AUX_HWCAP) {
      BE_TARSEL_VMX = (entry->value & HWCAP_ALTIVEC) != 0;
    } else if (entry->type == AUX_DCACHEBSIZE) {
      targetDataCacheLineSize = static_cast<std::uint32_t>(entry->value);
      haveCacheLineSize = true;
    }
  }
  if (!haveCacheLineSize) reportInternalError("Target Data Cache Line Size could not be found.");
  // The fast endian switch and the sub-page protection call are probed with the native
  // system-call layer; until then the switch counts as absent.
  unsigned int endian = 0;
  littleEndianModeAvailable = prctl(PR_GET_ENDIAN, &endian, 0, 0, 0) == 0;
  fastEndianSwitchAvailable = false;
  // Sub-pages of host pages above 4 KiB are protected by the kernel, which must know the
  // call; 4 KiB pages are protected whole.
  if (SubPageProtection::needsKernelCall() && SubPageProtection::kernelCallMissing()) {
    reportInternalError("subpage_prot syscall returned ENOSYS - kernel too old?");
  }
}
