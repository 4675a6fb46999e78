#pragma once

#include <cstdint>

#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

class ThreadContext;

// The ioctl request's road: the request's type byte and the kind of the descriptor
// (its FileDescriptorType code) choose one device family, which translates the requests
// it knows into the host's numbers and records and ends in doUnimplementedIoctl for the
// rest. Families run without the descriptor table's lock.

// A device family: descriptor, request and argument word as the subject gave them.
using IoctlFamily = SyscallReturn (*)(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                                      std::uint32_t request, std::uint32_t argument);

// Where a request goes: a family, the host unchanged, or the socket route.
struct IoctlRoute {
  enum Kind { FAMILY, HOST_UNCHANGED, SOCKET } kind;
  IoctlFamily family;  // for FAMILY
};
IoctlRoute ioctlRouteOf(std::uint32_t request, std::int32_t descriptorKind);

// Host bytes into subject memory: the ordered copy. No access check.
inline void copyBytesToSubject(const void* source, std::uint32_t destination, std::uint32_t length) {
  copyToSubject(destination, source, length);
}

// The families. The parallel port serves PPCLAIM; the terminals and the families listed
// below are served in the i386 folder. Each logs the requests it does not serve under its
// own name and answers EINVAL.
SyscallReturn doParportIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                             std::uint32_t request, std::uint32_t argument);
#define VEXA_DECLARE_IOCTL_FAMILY(name)                                                                           \
  SyscallReturn name(ThreadContext* context, SyscallError error, std::uint32_t descriptor, std::uint32_t request, \
                     std::uint32_t argument);

// The families served in the i386 folder beside the terminals: the storage devices (SCSI,
// CD-ROM, tape), block devices and file systems (doMiscIoctl also answering every request
// no other family claims), loop and raw devices, the device-mapper, the console (virtual
// terminals, the keyboard and font, frame buffers and input-event devices), the sound
// (OSS), real-time-clock and USB devices, and the Bluetooth sockets' listings.
#define VEXA_I386_IOCTL_FAMILIES(FAMILY) \
  FAMILY(doScsiIoctl)                   \
  FAMILY(doCdromIoctl)                  \
  FAMILY(doMagTapeIoctl)                \
  FAMILY(doMiscIoctl)                   \
  FAMILY(doLoopIoctl)                   \
  FAMILY(doRawIoctl)                    \
  FAMILY(doDevMapperIoctl)              \
  FAMILY(doVtIoctl)                     \
  FAMILY(doKdIoctl)                     \
  FAMILY(doFrameBufferIoctl)            \
  FAMILY(doEventIoctl)                  \
  FAMILY(doSoundIoctl)                  \
  FAMILY(doRTCIoctl)                    \
  FAMILY(doUsbIoctl)                    \
  FAMILY(doHCIBluetoothIoctl)           \
  FAMILY(doRFCOMMBluetoothIoctl)        \
  FAMILY(doBNEPBluetoothIoctl)          \
  FAMILY(doHIDPBluetoothIoctl)
VEXA_I386_IOCTL_FAMILIES(VEXA_DECLARE_IOCTL_FAMILY)

// The socket route is SocketFileDescriptor::doSocketIoctl (SocketIoctls.h).
