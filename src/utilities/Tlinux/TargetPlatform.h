#pragma once

// What the start-up probe of the host platform (configureTargetPlatform) learns of the
// processor: words the back end, the run glue and the configuration read. Each is false
// until the probe has run.

// BE_TARSEL_VMX, a switch of the PowerPC back end: the host has AltiVec.
extern bool BE_TARSEL_VMX;
// The processor has AltiVec (the auxiliary vector's word, never changed afterwards): the
// configuration may keep the back end from vector code, but the processor's VSCR is there
// all the same, and the target interpreter carries it.
extern bool hostHasAltivec;
// The kernel's signal frame does not carry VSCR (utilities/Tlinux/HostVectorStatus.h).
extern bool hostFrameLacksVscr;
// The processor can run translated code in little-endian data order.
extern bool littleEndianModeAvailable;
// The kernel's fast endian-switch call works.
extern bool fastEndianSwitchAvailable;
