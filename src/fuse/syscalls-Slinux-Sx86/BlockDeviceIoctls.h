#pragma once

#include <linux/hdreg.h>

#include <cstdint>

// The block-device and file-system families of ioctl (doMiscIoctl, doLoopIoctl,
// doRawIoctl, doDevMapperIoctl) are declared with the other families (IoctlDispatch.h).
// Their converter of the drive identification record:

// The host's identification record written at address (checked by the caller): every
// number swapped at its place and width, the strings and reserved word arrays as bytes.
void putHdDriveid(std::uint32_t address, const struct hd_driveid* host);
