#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include "jxDaemon/client/ReceivedMessage.h"
#include "jxDaemon/client/SendStatus.h"
#include "jxDaemon/common/JxCommHeader.h"
#include "jxDaemon/common/OutboundMessage.h"

// The base of the translator's channel to the daemon: the daemon's address and this
// process's own client socket, the channel stamp, the hello, and moving one outgoing
// message onto the socket.
class CommonServerChannel {
 public:
  // Stamp {-1, -1}, no socket; builds the daemon paths (an internal error when they do not
  // fit) and the daemon's address.
  CommonServerChannel();
  virtual ~CommonServerChannel();
  CommonServerChannel(const CommonServerChannel&) = delete;
  CommonServerChannel& operator=(const CommonServerChannel&) = delete;

  // The process id put into headers.
  virtual pid_t getOwnPid();
  // Addresses the message to the daemon and sends it with its descriptor.
  virtual SendStatus sendToServer(OutboundMessage* message);
  // Sends the hello: service 1000, type 1, no payload.
  virtual SendStatus shakeHandsWithServer();
  // Puts the message on the socket, retrying on EINTR and EAGAIN.
  virtual SendStatus sendMessage(OutboundMessage* message, int flags);
  // The directory of the client sockets, ending in "/".
  virtual const char* getClientPrefix() = 0;

  // A new AF_UNIX datagram socket; an internal error when none can be made.
  int makeSocket();

  // Names this process's client socket (the client prefix, the pid, "/s") and makes sure
  // its directory exists and belongs to this user: a new one gets mode 0775 when the
  // client directory has the set-group-id bit (its group may tidy up), else 0755. A
  // symbolic link, a non-directory or another user's directory at that name ends the
  // process with error 0020, unless `socketHandedOver` says that this image took its
  // socket over from the image before it, which made the directory.
  void initialiseMyAddress(bool socketHandedOver = false);

  // The stamp becomes the current CLOCK_MONOTONIC time.
  void setStamp();

  // Attaches the header's descriptor (when it has one) and sends.
  SendStatus sendWithDescriptor(OutboundMessage* message);

  ChannelStamp stamp;
  sockaddr_un serverAddress;
  sockaddr_un myAddress;
  int ctrlFD;
};

// The receiving side's base.
class CommonListener {
 public:
  enum ReceiveMessageError {
    RECEIVE_OK = 0,
    RECEIVE_FAILED = 1,          // recvmsg failed
    RECEIVE_WRONG_LENGTH = 2,    // the datagram is not as long as the message
    RECEIVE_NO_CREDENTIALS = 3,  // the datagram came without the sender's credentials
  };

  virtual ~CommonListener();

  // Receives one datagram of exactly message->size bytes with its credentials and the
  // sender's address. A passed
  // descriptor goes into the header's slot (-1 when none came); every further descriptor
  // is closed, and so is every descriptor of a datagram that is refused.
  virtual ReceiveMessageError readDataFromFD(int fd, ReceivedMessage* message);
};
