/*
 * Receives the daemon's datagrams and sorts them by the service number in their header. mainLoop
 * polls the socket together with the signal pipe; receiveDatagram turns one datagram into a
 * Message with a buffer of its own, and handleMessage answers it or hands it to a service's queue.
 * Signals, receiving and the tidying of clients run in turn on one thread, so a slow step here
 * holds up the rest. The control buffer and the credentials record are reused for the next
 * datagram, and the message keeps its own copy of the credentials.
 */
#include "jxDaemon/server/DaemonMainLoop.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/common/DaemonMessages.h"
#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/DaemonReport.h"
#include "jxDaemon/server/DaemonSignals.h"
#include "jxDaemon/server/DaemonUtils.h"
#include "jxDaemon/server/services/DaemonService.h"
#include "jxDaemon/server/services/ServiceSlots.h"

int goodbyesSinceTidy = 0;

namespace {

bool isServiceRequest(std::uint32_t service) { return service < DAEMON_SERVICE_SLOTS; }

// Queues a service request unless its client already has MAX_REQUESTS_QUEUED_PER_CLIENT
// requests waiting or the service's queue is full; false when refused. Each run of
// refusals is logged once.
bool queueRequest(DaemonService* service, Message* message, ClientData* client) {
  // The client's references count its waiting requests, this one included.
  const int waiting = client->referenceCount() - 1;
  // The limit counts the requests before this one: with 129 references, 128 are waiting and this
  // one is refused; with 128 references it may still be queued.
  if (waiting >= static_cast<int>(MAX_REQUESTS_QUEUED_PER_CLIENT)) {
    if (client->queueRefusalLogged == 0) {
      daemonReport(REPORT_LOG_RECORD, "Client %d has %d requests waiting; further requests are refused\n",
                   static_cast<int>(client->pid), waiting);
      client->queueRefusalLogged = 1;
    }
    return false;
  }
  // Being under the limit again ends the run of refusals, so the next one is logged anew.
  client->queueRefusalLogged = 0;
  if (!service->addToWorkQueue(message)) {
    if (!service->queueRefusalLogged) {
      daemonReport(REPORT_LOG_RECORD, "The queue of service %s is full; requests are refused\n", service->getName());
      service->queueRefusalLogged = true;
    }
    return false;
  }
  service->queueRefusalLogged = false;
  return true;
}

}  // namespace

bool receiveDatagram(int socket, unsigned char* controlBuffer, DaemonCredentials* credentials, Message* message) {
  int size = 0;
  // FIONREAD gives the size of the next datagram, so the buffer can be made to fit; a datagram
  // longer than its buffer would be cut.
  if (ioctl(socket, FIONREAD, &size) != 0 || size < 0) {
    daemonReport(REPORT_LOG_RECORD, "mainLoop - ioctl(FIONREAD) errno %d", errno);
    return false;
  }
  // A buffer of at least a header, so that a short datagram is seen as short.
  std::size_t capacity = static_cast<std::size_t>(size) > JX_HEADER_SIZE ? size : JX_HEADER_SIZE + 1;
  unsigned char* buffer = new (std::nothrow) unsigned char[capacity];
  if (buffer == nullptr) daemonReport(REPORT_INTERNAL_ERROR, "Fatal - \"new()\" has failed\n");
  *message = Message();
  DatagramReceipt receipt;
  if (!receiveDatagramWithRights(socket, buffer, capacity, MSG_DONTWAIT, controlBuffer, &message->address, &receipt)) {
    daemonReport(REPORT_LOG_RECORD, "mainLoop - recvmsg errno %d", errno);
    delete[] buffer;
    return false;
  }
  if (receipt.surplusClosed != 0) {
    daemonReport(REPORT_LOG_RECORD, "initialiseFDFromMsgHdr found multiple fds! ignoring all but first\n");
  }
  const std::size_t length = static_cast<std::size_t>(receipt.length);
  // Must come before any header field is read, since a shorter datagram leaves some of them unset.
  if (length < JX_HEADER_SIZE) {
    closeReceivedDescriptor(&receipt);
    daemonReport(REPORT_LOG_RECORD, "mainLoop - dropped a datagram of %d bytes, shorter than a header\n",
                 static_cast<int>(length));
    delete[] buffer;
    return false;
  }
  JxCommHeader* header = reinterpret_cast<JxCommHeader*>(buffer);
  if (!credentials->initialiseFromMsgHdr(&receipt.header, header->service == SERVICE_HELLO)) {
    closeReceivedDescriptor(&receipt);
    daemonReport(REPORT_LOG_RECORD, "mainLoop - dropped a datagram without credentials\n");
    delete[] buffer;
    return false;
  }
  // Replaces whatever the sender put in this field: a descriptor number of another process means
  // nothing here, and handleMessage may close this one.
  header->descriptor = receipt.descriptor;
  message->buffer = buffer;
  message->size = length;
  message->credentials = *credentials;
  return true;
}

// A message ends in one of two ways: a service has taken it and the function returns at once, or
// releaseMessage gets it. Releasing a queued message would pull it from under the service.
void handleMessage(Message* message) {
  JxCommHeader* header = message->header();
  const DaemonCredentials& credentials = message->credentials;
  if (header->apiVersion != JX_API_VERSION) {
    daemonReport(REPORT_LOG_RECORD, "handleMessage incorrect API from %d\n", credentials.pid);
    DaemonUtils::sendErrorReply(&message->address, header, JX_ERROR_WRONG_API_VERSION);
  } else if (isServiceRequest(header->service)) {
    ClientData* client =
        clientManager().registerClient(credentials.pid, ClientKey{header->stampSeconds, header->stampNanoseconds});
    if (client == nullptr) {
      releaseMessage(message);
      return;
    }
    message->client = client;
    // A hello passes its security type to the client manager; a service request takes its own from
    // the client's record, not from the datagram it came in.
    std::memcpy(message->credentials.securityType, client->securityType, sizeof client->securityType);
    if (client->securityType[0] == '\0') client->sbcIgnored = 1;
    if (header->descriptor != -1 && !messageCarriesDescriptor(header->type)) {
      // No service keeps a descriptor it has no use for while the request waits.
      close(header->descriptor);
      header->descriptor = -1;
    }
    DaemonService* service = daemonServices[header->service];
    if (service != nullptr && service->isAvailable()) {
      if (queueRequest(service, message, client)) return;
    } else {
      daemonReport(REPORT_LOG_RECORD, "Request for unavailable service %d\n", header->service);
    }
    DaemonUtils::sendErrorReply(&message->address, header, JX_ERROR_SERVICE_UNAVAILABLE);
    // No service took the request, so its reference is given back; otherwise it would go on
    // counting as a waiting request in queueRequest.
    client->dropReference();
  } else if (header->service == SERVICE_HELLO) {
    clientManager().updateSecurityType(credentials.pid, ClientKey{header->stampSeconds, header->stampNanoseconds},
                                       credentials.securityType);
  } else if (header->service == SERVICE_GOODBYE) {
    // The first 100 goodbyes are handled one client at a time; the next finds the counter at 100,
    // tidies all exited clients instead and starts the count again. With listenerIsPthread off,
    // every goodbye does the full tidy-up.
    if (JxdSwitches::listenerIsPthread && goodbyesSinceTidy < 100) {
      // The pid from the credentials decides which client goes, not the one the sender wrote in
      // the header.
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
    // Runs on every pass, before a datagram is taken and also when a signal cut the poll short, so
    // a busy socket does not hold back SIGTERM.
    processPendingSignals();
    // A busy socket keeps poll from timing out after its second, so 100 datagrams taken bring on a
    // tidy-up as well.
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
