/*
 * Rewrites SEGV_MAPERR to SEGV_ACCERR for addresses that the subject page map or the trap region
 * accounts for. The probe has to run first: until it sets the flag, normaliseFaultCode changes
 * nothing.
 */
#include "subjectMachineStateManager/exceptions/common/FaultCodeNormaliser.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "utilities/common/HostFaultFacts.h"
#include "utilities/memoryManager/common/PageMap.h"

bool faultCodeNormaliserActive = false;

namespace {

bool inTrapRegion(std::uint64_t address) {
  // A negative size would turn into a huge unsigned one in the range check below.
  if (!OPTIMISE_ADDRESS_CROPPING || ADDRESS_CROPPING_TRAP_PAGE_SIZE <= 0) return false;
  return address >= ADDRESS_CROPPING_TRAP_START &&
         address < ADDRESS_CROPPING_TRAP_START + static_cast<std::uint64_t>(ADDRESS_CROPPING_TRAP_PAGE_SIZE);
}

}  // namespace

bool probeFaultCodeNormaliser() {
  faultCodeNormaliserActive = probeHostFault(true, PROT_READ).code == SEGV_MAPERR;
  return faultCodeNormaliserActive;
}

void normaliseFaultCode(siginfo_t* info) {
  if (!faultCodeNormaliserActive || info->si_signo != SIGSEGV || info->si_code != SEGV_MAPERR) return;
  std::uint64_t address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
  std::uint64_t space = address >> 32;
  bool held = false;
  // Address 0x300001000 splits into space 3 and page address 0x1000, and counts as held only if
  // that page's holder is 3.
  if (space < NO_ADDRESS_SPACE) {
    AddressSpaceID holder = getAddressSpaceIDOfPage(static_cast<std::uint32_t>(address));
    held = holder != NO_ADDRESS_SPACE && holder == space;
  }
  if (held || inTrapRegion(address)) info->si_code = SEGV_ACCERR;
}
