/*
 * Storage for the host facts, one definition for the whole program.
 */
#include "utilities/Tlinux/TargetPlatform.h"

bool BE_TARSEL_VMX = false;
bool hostHasAltivec = false;
bool hostFrameLacksVscr = false;
bool littleEndianModeAvailable = false;
bool fastEndianSwitchAvailable = false;
