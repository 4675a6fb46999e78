/*
 * Carries datagrams between a client process and the daemon over Unix-domain sockets. The
 * constructor works out the server's address, and initialiseMyAddress makes a per-process
 * directory and names the client's socket inside it. Outgoing messages pass from sendToServer
 * through sendWithDescriptor to sendMessage, which needs an open socket in ctrlFD. The listener
 * takes in one datagram at a time and checks its length and credentials before handing over any
 * descriptor that came with it.
 */
#include "jxDaemon/client/CommonServerChannel.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "errorManager/jx/common/Report.h"
#include "jxDaemon/common/DaemonMessages.h"
#include "jxDaemon/common/DaemonPaths.h"
#include "jxDaemon/common/linux26/DatagramReceipt.h"

namespace {

void cannotCreateDirectory(const char* directory, int error) {
  reportUserError(
      "[Error: 0020] Could not create directory %s, which is needed to communicate with %s (error ('%s', %d)).",
      directory, DAEMON_PROGRAM_NAME, std::strerror(error), error);
}

}  // namespace

CommonServerChannel::CommonServerChannel() : stamp{-1, -1}, ctrlFD(-1) {
  std::memset(&myAddress, 0, sizeof myAddress);
  myAddress.sun_family = AF_UNIX;
  if (!makeDaemonPaths()) reportInternalError("Couldn't makeDaemonPaths - worldTag too large?");
  std::memset(&serverAddress, 0, sizeof serverAddress);
  serverAddress.sun_family = AF_UNIX;
  // By its length: an abstract name keeps its leading zero byte.
  std::memcpy(serverAddress.sun_path, daemonPaths.socketPath, daemonPaths.socketPathLength);
}

CommonServerChannel::~CommonServerChannel() {}

pid_t CommonServerChannel::getOwnPid() { return getpid(); }

SendStatus CommonServerChannel::sendToServer(OutboundMessage* message) {
  message->setDestination(&serverAddress);
  return sendWithDescriptor(message);
}

// The hello carries the stamp, which stays at -1, -1 until setStamp runs. Header and message live
// on this stack frame, so the control buffer is released here once the send is over.
SendStatus CommonServerChannel::shakeHandsWithServer() {
  JxCommHeader header;
  encodeHello(&header, getOwnPid(), stamp);
  OutboundMessage message(&header);
  SendStatus status = sendToServer(&message);
  message.releaseControlBuffer();
  return status;
}

SendStatus CommonServerChannel::sendMessage(OutboundMessage* message, int flags) {
  msghdr* header = message->prepareForSend();
  for (;;) {
    if (sendmsg(ctrlFD, header, flags) >= 0) return SEND_SENT;
    // An interrupted or would-block send is tried again at once, so the call lasts until the
    // datagram goes out or another error ends it.
    if (errno != EINTR && errno != EAGAIN) return SEND_NOT_SENT;
  }
}

int CommonServerChannel::makeSocket() {
  int descriptor = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (descriptor < 0) reportInternalError("Couldn't create socket (errno %d)", errno);
  return descriptor;
}

void CommonServerChannel::initialiseMyAddress(bool socketHandedOver) {
  char* path = myAddress.sun_path;
  std::memset(path, 0, sizeof myAddress.sun_path);
  const char* prefix = getClientPrefix();
  int length = std::snprintf(path, sizeof myAddress.sun_path, "%s%d", prefix, static_cast<int>(getOwnPid()));
  // snprintf returns the length the full name would need, so a result at or above the buffer size
  // means the name was cut short.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof myAddress.sun_path) {
    reportInternalError("client socket directory name too long: %s%d", prefix, static_cast<int>(getOwnPid()));
  }

  struct stat entry;
  // lstat does not follow a symbolic link, so a link at this path fails the directory test even
  // when it points to a directory.
  if (lstat(path, &entry) == 0) {
    // Only our own directory will do: whoever owns it could take our socket's name.
    bool usable = S_ISDIR(entry.st_mode) && (socketHandedOver || entry.st_uid == geteuid());
    if (!usable) cannotCreateDirectory(path, EEXIST);
  } else if (errno == ENOENT) {
    // With the set-group-id bit the client directory's group (the daemon's) may tidy up.
    mode_t mode = 0755;
    struct stat clientDirectory;
    if (stat(prefix, &clientDirectory) == 0 && (clientDirectory.st_mode & S_ISGID) != 0) mode = 0775;
    // With the mask cleared, mkdir gives the directory exactly the chosen mode; a usual mask of
    // 022 would turn 0775 into 0755. The mask belongs to the whole process, so it is put back
    // straight away, after errno is saved.
    mode_t oldMask = umask(0);
    int result = mkdir(path, mode);
    int error = errno;
    umask(oldMask);
    if (result != 0) cannotCreateDirectory(path, error);
  } else {
    cannotCreateDirectory(path, errno);
  }

  std::size_t used = std::strlen(path);
  std::snprintf(path + used, sizeof myAddress.sun_path - used, "/s");
  myAddress.sun_family = AF_UNIX;
}

void CommonServerChannel::setStamp() {
  // The monotonic clock is not moved by changes to the system time, but its values mean nothing as
  // a date.
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  stamp.seconds = now.tv_sec;
  stamp.nanoseconds = now.tv_nsec;
}

SendStatus CommonServerChannel::sendWithDescriptor(OutboundMessage* message) {
  message->attachDescriptor();
  return sendMessage(message, 0);
}

CommonListener::~CommonListener() {}

CommonListener::ReceiveMessageError CommonListener::readDataFromFD(int fd, ReceivedMessage* message) {
  alignas(cmsghdr) unsigned char control[RECEIVE_CONTROL_CAPACITY];
  DatagramReceipt receipt;
  std::memset(&message->senderAddress, 0, sizeof message->senderAddress);
  message->senderAddressLength = 0;
  if (!receiveDatagramWithRights(fd, message->buffer, message->size, 0, control, &message->senderAddress, &receipt)) {
    return RECEIVE_FAILED;
  }
  message->senderAddressLength = receipt.header.msg_namelen;
  ReceiveMessageError result = RECEIVE_OK;
  // A datagram must fill the expected size exactly; both a shorter and a truncated one are
  // refused.
  if (static_cast<std::size_t>(receipt.length) != message->size || receipt.truncated) {
    result = RECEIVE_WRONG_LENGTH;
  } else if (!getCredentialsFromMsgHdr(&message->credentials, &receipt.header)) {
    result = RECEIVE_NO_CREDENTIALS;
  }
  // The kernel has already opened a passed descriptor in this process, so each early return must
  // close it or it would leak. A message too small for a header has nowhere to keep one, yet still
  // returns RECEIVE_OK.
  if (result != RECEIVE_OK || message->size < JX_HEADER_SIZE) {
    closeReceivedDescriptor(&receipt);
    return result;
  }
  // The descriptor number in the sender's header has no meaning in this process, so the received
  // one overwrites it; from here the descriptor is the caller's to close.
  message->header->descriptor = receipt.descriptor;
  return RECEIVE_OK;
}
