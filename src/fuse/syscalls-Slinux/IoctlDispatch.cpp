// ioctl: the routing of a request to its device family, and the parallel-port route.
#include "fuse/syscalls-Slinux/IoctlDispatch.h"

#include <cerrno>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SocketKinds.h"
#include "fuse/syscalls-Slinux-Sx86/TerminalIoctl.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// Parallel-port requests.
constexpr std::uint32_t PPCLAIM = 0x708B;
// The same type and number as PPCLAIM with bit 29 added: PowerPC's ioctl encoding marks a request
// without data by that bit, where i386 leaves the direction bits zero.
constexpr std::uint32_t HOST_PPCLAIM = 0x2000708B;

}  // namespace

// Only bits 8 to 15 of the request, its type byte, are switched on; number, size and direction
// play no part. PPCLAIM, 0x708B, gives 0x70, which is 'p', and the descriptor's kind then picks
// among the families sharing that letter.
IoctlRoute ioctlRouteOf(std::uint32_t request, std::int32_t kind) {
  auto family = [](IoctlFamily chosen) { return IoctlRoute{IoctlRoute::FAMILY, chosen}; };
  switch ((request >> 8) & 0xFF) {
    case 0x22:
      return family(&doScsiIoctl);
    case 'B':
      return family(kind == 51 ? &doBNEPBluetoothIoctl : &doMiscIoctl);
    case 'E':
      return family(&doEventIoctl);
    case 'F':
      return family(&doFrameBufferIoctl);
    case 'H':
      if (kind == 49) return family(&doHCIBluetoothIoctl);
      return family(kind == 52 ? &doHIDPBluetoothIoctl : &doMiscIoctl);
    case 'K':
      return family(&doKdIoctl);
    case 'L':
      return family(&doLoopIoctl);
    case 'M':
    case 'P':
    case 'Q':
      return family(&doSoundIoctl);
    case 'R':
      return family(kind == 48 ? &doRFCOMMBluetoothIoctl : &doMiscIoctl);
    // Type 0x53 is shared by several devices, so the kind decides, tested in this order; a kind
    // that none of the tests names ends with the CD-ROM family.
    case 'S':
      if (kind == FDT_SOUND_DSP) return family(&doSoundIoctl);
      if (kind == FDT_PIPE || kind == FDT_PSEUDO_TERMINAL || kind == FDT_INOTIFY || isSocketKind(kind))
        return IoctlRoute{IoctlRoute::HOST_UNCHANGED, nullptr};
      if (kind == FDT_BLOCK_DEVICE_B || kind == FDT_CHARACTER_DEVICE_A) return family(&doScsiIoctl);
      return family(&doCdromIoctl);
    case 'T':
    case 't':
      if (kind == FDT_SOUND_DSP) return family(&doSoundIoctl);
      // This test must come before the terminal family, which takes whatever kind is left for both
      // letters.
      if (kind == FDT_TUN) return IoctlRoute{IoctlRoute::SOCKET, nullptr};
      return family(&doTerminalIoctl);
    case 'U':
      return family(&doUsbIoctl);
    case 'V':
      return family(&doVtIoctl);
    case 'm':
      return family(&doMagTapeIoctl);
    case 'p':
      if (kind == FDT_RTC) return family(&doRTCIoctl);
      return family(kind == FDT_CHARACTER_DEVICE_B ? &doParportIoctl : &doMiscIoctl);
    case 0x89:
      return IoctlRoute{IoctlRoute::SOCKET, nullptr};
    case 0xAC:
      return family(&doRawIoctl);
    case 0xFD:
      return family(&doDevMapperIoctl);
    // A type byte without a case of its own lands here whatever the kind: 0x1260, for one, has
    // type 0x12.
    default:
      return family(&doMiscIoctl);
  }
}

SyscallReturn SyscallHandler::ioctl(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t descriptor = call.argument(1);
  const std::uint32_t request = call.argument(2);
  const std::uint32_t argument = call.argument(3);
  // The kind serves twice: it refuses a descriptor the subject does not hold, and it settles the
  // type bytes that several families share.
  const std::int32_t kind = socketDescriptorKind(context, static_cast<int>(descriptor));
  // A number the subject does not hold may be one of the translator's own (its log, its
  // daemon channel): no request reaches the host for it.
  if (kind == FDT_INVALID) return error.fail(EBADF);
  const IoctlRoute route = ioctlRouteOf(request, kind);
  switch (route.kind) {
    case IoctlRoute::HOST_UNCHANGED:
      return hostIoctl(error, static_cast<int>(descriptor), request, argument);
    case IoctlRoute::SOCKET:
      return SocketFileDescriptor::doSocketIoctl(context, error, static_cast<int>(descriptor),
                                                 static_cast<int>(request), static_cast<int>(argument));
    case IoctlRoute::FAMILY:
    default:
      // The family pointer is null on the other two routes, so a new route kind needs its own case
      // above; through the default it would be called as a function.
      return route.family(context, error, descriptor, request, argument);
  }
}

SyscallReturn doParportIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                             std::uint32_t request, std::uint32_t argument) {
  // The argument word goes on unconverted, as the claim carries no data. Other requests of this
  // family are logged and get EINVAL without reaching the host.
  if (request == PPCLAIM) return hostIoctl(error, static_cast<int>(descriptor), HOST_PPCLAIM, argument);
  return doUnimplementedIoctl(context, error, static_cast<int>(descriptor), request, static_cast<int>(argument),
                              "doParportIoctl");
}
