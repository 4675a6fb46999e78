#include "subjectMachineStateManager/exceptions/common/FaultCodeNormaliser.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/common/RawSignalMask.h"
#include "utilities/memoryManager/common/PageMap.h"

bool faultCodeNormaliserActive = false;

namespace {

volatile int probedCode = 0;
void* volatile probePage = nullptr;
long probePageSize = 0;

void probeHandler(int, siginfo_t* info, void*) {
  probedCode = info->si_code;
  mprotect(probePage, static_cast<std::size_t>(probePageSize), PROT_READ | PROT_WRITE);
}

bool inTrapRegion(std::uint64_t address) {
  if (!OPTIMISE_ADDRESS_CROPPING || ADDRESS_CROPPING_TRAP_PAGE_SIZE <= 0) return false;
  return address >= ADDRESS_CROPPING_TRAP_START &&
         address < ADDRESS_CROPPING_TRAP_START + static_cast<std::uint64_t>(ADDRESS_CROPPING_TRAP_PAGE_SIZE);
}

}  // namespace

bool probeFaultCodeNormaliser() {
  probePageSize = static_cast<long>(HostPage::size());
  void* page = mmap(nullptr, static_cast<std::size_t>(probePageSize), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) reportInternalError("Failed to allocate memory");
  probePage = page;
  probedCode = 0;
  struct sigaction probe, previous;
  std::memset(&probe, 0, sizeof probe);
  probe.sa_sigaction = &probeHandler;
  probe.sa_flags = SA_SIGINFO;
  sigfillset(&probe.sa_mask);
  if (sigaction(SIGSEGV, &probe, &previous) != 0) reportInternalError("Failed to probe the fault codes");
  sigset_t segv, saved;
  sigemptyset(&segv);
  sigaddset(&segv, SIGSEGV);
  setHostSignalMaskRaw(SIG_UNBLOCK, &segv, &saved);
  *static_cast<volatile char*>(page) = 1;
  setHostSignalMaskRaw(SIG_SETMASK, &saved, nullptr);
  sigaction(SIGSEGV, &previous, nullptr);
  munmap(page, static_cast<std::size_t>(probePageSize));
  faultCodeNormaliserActive = probedCode == SEGV_MAPERR;
  return faultCodeNormaliserActive;
}

void normaliseFaultCode(siginfo_t* info) {
  if (!faultCodeNormaliserActive || info->si_signo != SIGSEGV || info->si_code != SEGV_MAPERR) return;
  std::uint64_t address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
  std::uint64_t space = address >> 32;
  bool held = false;
  if (space < NO_ADDRESS_SPACE) {
    AddressSpaceID holder = getAddressSpaceIDOfPage(static_cast<std::uint32_t>(address));
    held = holder != NO_ADDRESS_SPACE && holder == space;
  }
  if (held || inTrapRegion(address)) info->si_code = SEGV_ACCERR;
}
