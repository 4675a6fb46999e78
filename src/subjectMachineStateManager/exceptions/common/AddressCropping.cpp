#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"

// Defined beside their readers with their compiled-in values; the process emulation
// registers them as its switches.
bool OPTIMISE_ADDRESS_CROPPING = true;
std::int32_t ADDRESS_CROPPING_TRAP_PAGE_SIZE = 0x10000;
