#pragma once

#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdint>

#include "jxDaemon/common/JxCommHeader.h"

// The daemon's socket and the routines with which every service sends its replies and
// notices. Each sends on the daemon socket to a sockaddr_un with the address length
// 110, retries while sendmsg fails with EINTR and returns sendmsg's result, errno kept.
namespace DaemonUtils {

// The daemon socket (-1 until it is made).
extern int daemonSocket;
// Half the daemon socket's send-buffer size: longer replies are sent in pieces.
extern std::uint32_t maximumPacketSize;

void findMaximumPacketSize(int socket);

// The header alone, with the daemon's pid in senderPid and the daemon's credentials.
ssize_t sendHeader(const sockaddr_un* address, JxCommHeader* header, int flags);
// The received header back to its sender with type set to code (-1, -2 or -3). Never
// blocks: a client whose socket is full (one that does not read) loses the reply.
ssize_t sendErrorReply(const sockaddr_un* address, const JxCommHeader* header, std::int32_t code);
// As sendHeader, passing a descriptor after the credentials.
ssize_t sendHeaderWithDescriptor(const sockaddr_un* address, JxCommHeader* header, int descriptor, int flags);
// The header (the daemon's pid put in) followed by payload parts; no credentials.
ssize_t sendParts(const sockaddr_un* address, JxCommHeader* header, const iovec* parts, unsigned count, int flags);

// A header the daemon builds itself: version 4, the daemon's pid, one piece, every
// other field 0, no descriptor.
void initialiseHeader(JxCommHeader* header, std::uint32_t service, std::int32_t type, ChannelStamp stamp,
                      JxdRequestID requestID);
// A reply to request: its type plus one, its service, stamp and request ID.
void initialiseReply(JxCommHeader* reply, const JxCommHeader* request);

}  // namespace DaemonUtils
