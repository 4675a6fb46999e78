/*
 * Builds and sends the daemon's outgoing datagrams. The public send routines put the daemon's pid
 * in the header, lay out the parts and hand them to sendRetrying, which adds the control messages
 * and repeats an interrupted send. They share daemonSocket, which has to be open before the first
 * send.
 */
#include "jxDaemon/server/DaemonUtils.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "jxDaemon/common/linux26/Credentials.h"
#include "jxDaemon/server/DaemonReport.h"

namespace DaemonUtils {

int daemonSocket = -1;
std::uint32_t maximumPacketSize = 0;

namespace {

constexpr unsigned MAX_PARTS = 8;

ssize_t sendRetrying(const sockaddr_un* address, iovec* parts, unsigned count, bool credentials, int descriptor,
                     int flags) {
  alignas(cmsghdr) unsigned char control[JX_CONTROL_BUFFER_SIZE];
  // The slots are walked with the CMSG macros, which may read the length field of a slot not yet
  // filled, so the buffer must start as zeros.
  std::memset(control, 0, sizeof control);
  msghdr message{};
  message.msg_name = const_cast<sockaddr_un*>(address);
  message.msg_namelen = JX_SOCKET_ADDRESS_LENGTH;
  message.msg_iov = parts;
  message.msg_iovlen = count;
  std::size_t controlLength = 0;
  if (credentials || descriptor != -1) {
    message.msg_control = control;
    // The whole buffer is offered first so that the macros find room for both slots; the length is
    // cut below to what was really filled.
    message.msg_controllen = sizeof control;
    cmsghdr* slot = CMSG_FIRSTHDR(&message);
    if (credentials) {
      slot = addCredentialsMessage(&message, slot, true);
      controlLength += CREDENTIALS_CONTROL_SPACE;
    }
    if (descriptor != -1 && slot != nullptr) {
      slot->cmsg_level = SOL_SOCKET;
      slot->cmsg_type = SCM_RIGHTS;
      slot->cmsg_len = CMSG_LEN(sizeof descriptor);
      std::memcpy(CMSG_DATA(slot), &descriptor, sizeof descriptor);
      controlLength += DESCRIPTOR_CONTROL_SPACE;
    }
    message.msg_controllen = controlLength;
  }
  ssize_t result;
  do {
    result = sendmsg(daemonSocket, &message, flags);
  } while (result < 0 && errno == EINTR);
  return result;
}

}  // namespace

void findMaximumPacketSize(int socket) {
  int size = 0;
  socklen_t length = sizeof size;
  if (getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0) {
    daemonReport(REPORT_LOG_RECORD, "getsockopt() FAILED %d", errno);
  }
  // Linux reports twice the buffer size that was asked for, to cover its own bookkeeping, so a
  // reported 212992 gives 106496 here. When getsockopt fails, size is still 0 and so is the limit.
  maximumPacketSize = static_cast<std::uint32_t>(size) / 2;
}

ssize_t sendHeader(const sockaddr_un* address, JxCommHeader* header, int flags) {
  header->senderPid = getpid();
  iovec part{header, JX_HEADER_SIZE};
  return sendRetrying(address, &part, 1, true, -1, flags);
}

ssize_t sendErrorReply(const sockaddr_un* address, const JxCommHeader* header, std::int32_t code) {
  // The change is made on a copy, so the received header keeps its type and descriptor.
  JxCommHeader reply = *header;
  reply.type = code;
  reply.descriptor = -1;  // a received descriptor is not sent back
  return sendHeader(address, &reply, MSG_DONTWAIT);
}

ssize_t sendHeaderWithDescriptor(const sockaddr_un* address, JxCommHeader* header, int descriptor, int flags) {
  header->senderPid = getpid();
  iovec part{header, JX_HEADER_SIZE};
  return sendRetrying(address, &part, 1, true, descriptor, flags);
}

ssize_t sendParts(const sockaddr_un* address, JxCommHeader* header, const iovec* parts, unsigned count, int flags) {
  header->senderPid = getpid();
  iovec all[MAX_PARTS];
  all[0] = iovec{header, JX_HEADER_SIZE};
  unsigned used = 1;
  // The header takes the first of the eight places, so at most seven non-empty parts fit. Empty
  // parts take up no place.
  for (unsigned i = 0; i < count && used < MAX_PARTS; ++i) {
    if (parts[i].iov_len != 0) all[used++] = parts[i];
  }
  return sendRetrying(address, all, used, false, -1, flags);
}

void initialiseHeader(JxCommHeader* header, std::uint32_t service, std::int32_t type, ChannelStamp stamp,
                      JxdRequestID requestID) {
  header->initialise(service, type, getpid(), stamp, requestID);
}

void initialiseReply(JxCommHeader* reply, const JxCommHeader* request) {
  initialiseHeader(reply, request->service, request->type + 1, request->stamp(), request->requestID);
}

}  // namespace DaemonUtils
