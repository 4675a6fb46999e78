#pragma once

// A channel to an in-process stub daemon: a temporary client directory named through
// JXD_SERVER_PATH, and a datagram socket bound to the daemon's abstract name that it
// gives (110 bytes, as the daemon binds it).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/TestDatagram.h"
#include "../DescriptorCount.h"
#include "jxDaemon/client/DaemonClientLinks.h"
#include "jxDaemon/client/JxdRequestManager.h"
#include "jxDaemon/client/Listener.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/common/DaemonMessages.h"
#include "jxDaemon/common/DaemonPaths.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"

namespace clienttest {

inline pid_t rawPid() { return static_cast<pid_t>(syscall(SYS_getpid)); }

// One datagram as a receiver saw it.
struct Datagram {
  bool received = false;
  JxCommHeader header{};
  std::vector<unsigned char> bytes;  // the whole datagram
  ucred credentials{};
  int descriptor = -1;
};

inline Datagram receiveDatagram(int fd, int timeoutMs) {
  TestDatagram received = receiveTestDatagram(fd, timeoutMs);
  Datagram datagram;
  if (!received.received) return datagram;
  datagram.bytes = std::move(received.bytes);
  if (datagram.bytes.size() >= sizeof datagram.header) std::memcpy(&datagram.header, datagram.bytes.data(), 88);
  datagram.credentials = received.credentials;
  datagram.descriptor = received.descriptor;
  datagram.received = true;
  return datagram;
}

// Sends bytes from fd to address (length 110), with an optional descriptor.
inline ssize_t sendDatagram(int fd, const sockaddr_un& address, const void* data, std::size_t size,
                            int descriptor = -1) {
  iovec part{const_cast<void*>(data), size};
  msghdr message{};
  message.msg_name = const_cast<sockaddr_un*>(&address);
  message.msg_namelen = sizeof address;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
  if (descriptor != -1) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof descriptor);
  }
  ssize_t sent;
  do {
    sent = sendmsg(fd, &message, 0);
  } while (sent < 0 && errno == EINTR);
  return sent;
}

inline void noAction(int) {}

// The wake-up signal as the process emulation will have it: probed, and with an action
// that returns at once (its default action would end the process).
// A first thread's context with its channel and the channel's listener running (letStart
// done), as the translator's start makes them.
inline QuenlarkServerChannel* connectFirstThread(ThreadContext** context) {
  QuenlarkServerChannel* channel = new QuenlarkServerChannel();
  *context = new ThreadContext();
  (*context)->initialise();
  (*context)->serverChannel = channel;
  channel->createListener(*context, 0, -1);
  channel->listener->letStart();
  return channel;
}

inline void installWakeUpAction() {
  INTERP_ONLY_SIGNAL = probeInterpOnlySignal();
  struct sigaction action {};
  action.sa_handler = &noAction;
  sigaction(INTERP_ONLY_SIGNAL, &action, nullptr);
}

// Forks from a thread made for the purpose and runs childBody in the child, which ends
// with its result. (The emulator numbers a thread made in a forked child after the
// forking thread; forking from the newest thread keeps that number unused.)
inline pid_t forkFromNewThread(const std::function<int()>& childBody) {
  pid_t child = -1;
  std::thread forker([&] {
    child = fork();
    if (child == 0) _exit(childBody());
  });
  forker.join();
  return child;
}

// The sendmsg seam scripted: one errno a call (0 sends), counted.
struct SendScript {
  static inline std::vector<int> errors;
  static inline std::size_t calls = 0;
  static ssize_t send(int, const msghdr*, int) {
    int error = calls < errors.size() ? errors[calls] : 0;
    ++calls;
    if (error == 0) return 88;
    errno = error;
    return -1;
  }
};

// The fixture: the directory, the daemon paths, a stub daemon socket and, on demand, a
// channel with a running listener. The links are restored and the request manager reset
// after each test.
class ClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { installWakeUpAction(); }

  void SetUp() override {
    char pattern[] = "/tmp/vexa-link-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    serverPath = directory;
    JxdSwitches::serverPath = &serverPath[0];
    ASSERT_EQ(makeDaemonPaths(), 1);
    std::memset(&daemonAddress, 0, sizeof daemonAddress);
    daemonAddress.sun_family = AF_UNIX;
    std::memcpy(daemonAddress.sun_path, daemonPaths.socketPath, daemonPaths.socketPathLength);
    JxdRequestManager::reset();
    daemonClientLinks.replyTimeoutMs = [] { return static_cast<std::int32_t>(2000); };
  }

  void TearDown() override {
    if (context != nullptr) {
      delete channel;  // ends the listener
      channel = nullptr;
      delete context;
      context = nullptr;
    }
    if (stub >= 0) close(stub);
    JxdRequestManager::reset();
    JxdSwitches::serverPath = nullptr;
    std::string command = "rm -rf " + directory;
    EXPECT_EQ(std::system(command.c_str()), 0);
  }

  // The stub daemon: bound to the daemon's abstract name.
  void bindStub() {
    stub = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(stub, 0);
    ASSERT_EQ(bind(stub, reinterpret_cast<const sockaddr*>(&daemonAddress), sizeof daemonAddress), 0)
        << std::strerror(errno);
    ASSERT_TRUE(enableCredentialPassing(stub));
  }

  // A channel with a context; with listen, its listener runs (letStart done).
  void makeChannel(bool listen = true) {
    channel = new QuenlarkServerChannel();
    context = new ThreadContext();
    context->serverChannel = channel;
    context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
    if (listen) {
      channel->createListener(context, 0, -1);
      channel->listener->letStart();
    } else {
      channel->initialise(context, true);
    }
  }

  // The next datagram at the stub, hellos and goodbyes skipped unless asked for.
  Datagram stubReceive(int timeoutMs = 5000, bool skipRegistration = true) {
    for (;;) {
      Datagram datagram = receiveDatagram(stub, timeoutMs);
      if (!datagram.received || !skipRegistration) return datagram;
      if (datagram.header.service != SERVICE_HELLO && datagram.header.service != SERVICE_GOODBYE) return datagram;
    }
  }

  // A socket bound where a translator process of pid listens (with credentials passed),
  // its directory made.
  int bindPeer(pid_t pid) {
    mkdir((directory + "/" + std::to_string(pid)).c_str(), 0755);
    sockaddr_un address = clientAddress(pid);
    int peer = socket(AF_UNIX, SOCK_DGRAM, 0);
    EXPECT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_TRUE(enableCredentialPassing(peer));
    return peer;
  }

  sockaddr_un clientAddress(pid_t pid) const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = std::string(daemonPaths.clientPrefix) + std::to_string(pid) + "/s";
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
  }

  // A reply from the stub to the channel's socket: the request's header with the type
  // (and service) replaced, then the payload.
  void stubReply(const JxCommHeader& request, std::int32_t type, const void* payload = nullptr, std::size_t size = 0,
                 int descriptor = -1, std::uint32_t service = 0xffffffffu,
                 const std::function<void(JxCommHeader*)>& edit = nullptr) {
    JxCommHeader reply = request;
    reply.type = type;
    reply.senderPid = getpid();
    reply.descriptor = -1;
    if (service != 0xffffffffu) reply.service = service;
    if (edit) edit(&reply);
    std::vector<unsigned char> bytes(sizeof reply + size);
    std::memcpy(bytes.data(), &reply, sizeof reply);
    if (size != 0) std::memcpy(bytes.data() + sizeof reply, payload, size);
    sockaddr_un address = clientAddress(request.senderPid);
    ASSERT_EQ(sendDatagram(stub, address, bytes.data(), bytes.size(), descriptor), static_cast<ssize_t>(bytes.size()))
        << std::strerror(errno);
  }

  ScopedDaemonClientLinks links;
  std::string directory;
  std::string serverPath;
  sockaddr_un daemonAddress{};
  int stub = -1;
  QuenlarkServerChannel* channel = nullptr;
  ThreadContext* context = nullptr;
};

// Polls a condition for at most timeoutMs (generous: a safety net for a busy machine).
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 30000) {
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (condition()) return true;
    usleep(5000);
  }
  return condition();
}

}  // namespace clienttest
