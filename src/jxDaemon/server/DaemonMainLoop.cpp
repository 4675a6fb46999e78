#include "jxDaemon/server/DaemonMainLoop.h"

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/DaemonReport.h"
#include "jxDaemon/server/DaemonSignals.h"
#include "jxDaemon/server/DaemonUtils.h"
#include "jxDaemon/server/services/DaemonService.h"
#include "jxDaemon/server/services/ServiceSlots.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

int goodbyesSinceTidy = 0;

namespace {

// Walks the control messages of a received datagram, calling visit for each complete
// one; stops at a malformed or cut-off one.
template <typename Visit>
void forEachControlMessage(msghdr* message, Visit visit) {
  if (message->msg_control == nullptr) return;
  const std::size_t length = message->msg_controllen;
  unsigned char* buffer = static_cast<unsigned char*>(message->msg_control);
  std::size_t offset = 0;
  while (offset + sizeof(cmsghdr) <= length) {
    cmsghdr* control = reinterpret_cast<cmsghdr*>(buffer + offset);
    if (control->cmsg_len < sizeof(cmsghdr) || control->cmsg_len > length - offset) return;
    visit(control);
    offset += CMSG_ALIGN(control->cmsg_len);
  }
}

template <typename Use>
void forEachDescriptor(msghdr* message, Use use) {
  forEachControlMessage(message, [&](cmsghdr* control) {
    if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_RIGHTS) return;
    std::size_t count = (control->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(control) + i * sizeof(int), sizeof fd);
      use(fd);
    }
  });
}

void closeDescriptors(msghdr* message) {
  forEachDescriptor(message, [](int fd) { close(fd); });
}

bool isServiceRequest(std::uint32_t service) { return service < DAEMON_SERVICE_SLOTS; }

}  // namespace

void initialiseFDFromMsgHdr(JxCommHeader* header, msghdr* message) {
  header->descriptor = -1;
  forEachDescriptor(message, [&](int fd) {
    if (header->descriptor == -1) {
      header->descriptor = fd;
      return;
    }
    daemonReport(REPORT_LOG_RECORD, "initialiseFDFromMsgHdr found multiple fds! ignoring all but first\n");
    close(fd);
  });
}

bool receiveDatagram(int socket, unsigned char* controlBuffer, DaemonCredentials* credentials,
                     Message* message) {
  int size = 0;
  if (ioctl(socket, FIONREAD, &size) != 0 || size < 0) {
    daemonReport(REPORT_LOG_RECORD, "mainLoop - ioctl(FIONREAD) errno %d", errno);
    return false;
  }
  // A buffer of at least a header, so that a short datagram is seen as short.
  std::size_t capacity = static_cast<std::size_t>(size) > JX_HEADER_SIZE ? size : JX_HEADER_SIZE + 1;
  unsigned char* buffer = new (std::nothrow) unsigned char[capacity];
  if (buffer == nullptr) daemonReport(REPORT_INTERNAL_ERROR, "Fatal - \"new()\" has failed\n");
  *message = Message();
  iovec part{buffer, capacity};
  msghdr received{};
  received.msg_name = &message->address;
  received.msg_namelen = sizeof message->address;
  received.msg_iov = &part;
  received.msg_iovlen = 1;
  std::memset(controlBuffer, 0, RECEIVE_CONTROL_SIZE);
  received.msg_control = controlBuffer;
  received.msg_controllen = RECEIVE_CONTROL_SIZE;
  ssize_t length = recvmsg(socket, &received, MSG_DONTWAIT);
  if (length < 0) {
    daemonReport(REPORT_LOG_RECORD, "mainLoop - recvmsg errno %d", errno);
    delete[] buffer;
    return false;
  }
  if (static_cast<std::size_t>(length) < JX_HEADER_SIZE) {
    closeDescriptors(&received);
    daemonReport(REPORT_LOG_RECORD, "mainLoop - dropped a datagram of %d bytes, shorter than a header\n",
                 static_cast<int>(length));
    delete[] buffer;
    return false;
  }
  JxCommHeader* header = reinterpret_cast<JxCommHeader*>(buffer);
  if (!credentials->initialiseFromMsgHdr(&received, header->service == SERVICE_HELLO)) {
    closeDescriptors(&received);
    daemonReport(REPORT_LOG_RECORD, "mainLoop - dropped a datagram without credentials\n");
    delete[] buffer;
    return false;
  }
  initialiseFDFromMsgHdr(header, &received);
  message->buffer = buffer;
  message->size = static_cast<std::size_t>(length);
  message->credentials = *credentials;
  return true;
}

void handleMessage(Message* message) {
  JxCommHeader* header = message->header();
  const DaemonCredentials& credentials = message->credentials;
  if (header->apiVersion != JX_API_VERSION) {
    daemonReport(REPORT_LOG_RECORD, "handleMessage incorrect API from %d\n", credentials.pid);
    DaemonUtils::sendErrorReply(&message->address, header, JX_ERROR_WRONG_API_VERSION);
  } else if (isServiceRequest(header->service)) {
    ClientData* client = clientManager().registerClient(
        credentials.pid, ClientKey{header->stampSeconds, header->stampNanoseconds});
    if (client == nullptr) {
      releaseMessage(message);
      return;
    }
    message->client = client;
    std::memcpy(message->credentials.securityType, client->securityType, sizeof client->securityType);
    if (client->securityType[0] == '\0') client->sbcIgnored = 1;
    DaemonService* service = daemonServices[header->service];
    if (service != nullptr && service->isAvailable()) {
      service->addToWorkQueue(message);
      return;
    }
    daemonReport(REPORT_LOG_RECORD, "Request for unavailable service %d\n", header->service);
    DaemonUtils::sendErrorReply(&message->address, header, JX_ERROR_SERVICE_UNAVAILABLE);
    client->dropReference();
  } else if (header->service == SERVICE_HELLO) {
    clientManager().updateSecurityType(credentials.pid, ClientKey{header->stampSeconds, header->stampNanoseconds},
                                       credentials.securityType);
  } else if (header->service == SERVICE_GOODBYE) {
    if (JxdSwitches::listenerIsPthread && goodbyesSinceTidy < 100) {
      if (credentials.pid != header->senderPid) {
        daemonReport(REPORT_LOG_RECORD, "client attempt to delete another client - pids don't match");
      } else {
        clientManager().attemptDelete(credentials.pid, nullptr, false, false);
      }
      ++goodbyesSinceTidy;
    } else {
      clientManager().tidyExitedClients();
      goodbyesSinceTidy = 0;
    }
  } else {
    daemonReport(REPORT_LOG_RECORD, "handleMessage unknown request %d %d\n", header->service, header->type);
    DaemonUtils::sendErrorReply(&message->address, header, JX_ERROR_UNKNOWN_REQUEST);
  }
  releaseMessage(message);
}

void mainLoop() {
  unsigned char* controlBuffer = new unsigned char[RECEIVE_CONTROL_SIZE];
  DaemonCredentials credentials;
  int taken = 0;
  for (;;) {
    pollfd watched[2] = {{DaemonUtils::daemonSocket, POLLIN, 0}, {signalPipeDescriptor(), POLLIN, 0}};
    int ready = poll(watched, 2, 1000);
    if (ready < 0 && errno != EINTR) daemonReport(REPORT_INTERNAL_ERROR, "mainLoop - poll() error errno=%d", errno);
    processPendingSignals();
    if (ready == 0 || taken > 99) {
      clientManager().tidyExitedClients();
      taken = 0;
    }
    if (ready <= 0 || (watched[0].revents & POLLIN) == 0) continue;
    ++taken;
    Message message;
    if (receiveDatagram(DaemonUtils::daemonSocket, controlBuffer, &credentials, &message)) handleMessage(&message);
  }
}
