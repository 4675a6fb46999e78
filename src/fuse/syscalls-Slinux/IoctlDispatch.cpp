// ioctl: the routing of a request to its device family, and the socket and parallel-port
// routes.
#include "fuse/syscalls-Slinux/IoctlDispatch.h"

#include <cerrno>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SocketKinds.h"
#include "fuse/syscalls-Slinux-Sx86/TerminalIoctl.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StaticLock.h"

namespace {

// Parallel-port requests.
constexpr std::uint32_t PPCLAIM = 0x708B;
constexpr std::uint32_t HOST_PPCLAIM = 0x2000708B;

}  // namespace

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
    case 'S':
      if (kind == FDT_SOUND_DSP) return family(&doSoundIoctl);
      if (kind == FDT_PIPE || kind == FDT_PSEUDO_TERMINAL || kind == FDT_INOTIFY || isSocketKind(kind))
        return IoctlRoute{IoctlRoute::HOST_UNCHANGED, nullptr};
      if (kind == FDT_BLOCK_DEVICE_B || kind == FDT_CHARACTER_DEVICE_A) return family(&doScsiIoctl);
      return family(&doCdromIoctl);
    case 'T':
    case 't':
      if (kind == FDT_SOUND_DSP) return family(&doSoundIoctl);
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
    default:
      return family(&doMiscIoctl);
  }
}

SyscallReturn SyscallHandler::ioctl(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t descriptor = call.argument(1);
  const std::uint32_t request = call.argument(2);
  const std::uint32_t argument = call.argument(3);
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
      return route.family(context, error, descriptor, request, argument);
  }
}

SyscallReturn doParportIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                             std::uint32_t request, std::uint32_t argument) {
  if (request == PPCLAIM) return hostIoctl(error, static_cast<int>(descriptor), HOST_PPCLAIM, argument);
  return doUnimplementedIoctl(context, error, static_cast<int>(descriptor), request, static_cast<int>(argument),
                              "doParportIoctl");
}

#define VEXA_DEFINE_SOCKET_IOCTL(name)                                                                      \
  SyscallReturn name(ThreadContext* context, SyscallError error, int descriptor, int request, int argument) { \
    return doUnimplementedIoctl(context, error, descriptor, static_cast<std::uint32_t>(request), argument, #name); \
  }
VEXA_SOCKET_IOCTL_FAMILIES(VEXA_DEFINE_SOCKET_IOCTL)

SyscallReturn SocketFileDescriptor::doSocketIoctl(ThreadContext* context, SyscallError error, int descriptor,
                                                  int request, int argument) {
  const std::int32_t kind = socketDescriptorKind(context, descriptor);
  auto to = [&](SyscallReturn (*family)(ThreadContext*, SyscallError, int, int, int)) {
    return family(context, error, descriptor, request, argument);
  };
  if (kind == FDT_INVALID) return error.fail(EBADF);
  if (kind == FDT_TUN) return to(&doTunSocketIoctl);
  if (kind == 23) return to(&doUnixSocketIoctl);
  if (kind >= 25 && kind <= 29) return to(&doPacketSocketIoctl);
  if (kind == 30 || kind == 31 || (kind >= 33 && kind <= 36)) return to(&doInetSocketIoctl);
  if ((kind >= 37 && kind <= 39) || kind == 42) return to(&doInet6SocketIoctl);
  if (kind == 47) return to(&doIPXSocketIoctl);
  // Device kinds that are no sockets.
  if ((kind >= 1 && kind <= 4) || (kind >= 6 && kind <= 13) || kind == 15 || (kind >= 17 && kind <= 21) ||
      kind == FDT_DEV_FULL || kind == FDT_RAW_DEVICE)
    return error.fail(EINVAL);
  if (isSocketKind(kind)) {
    // A socket family no ioctl family serves yet (raw, Bluetooth ...): the unserved answer.
    return doUnimplementedIoctl(context, error, descriptor, static_cast<std::uint32_t>(request), argument,
                                "doSocketIoctl");
  }
  reportInternalError("Socket type %d unimplemented", static_cast<int>(kind));
  return 0;
}
