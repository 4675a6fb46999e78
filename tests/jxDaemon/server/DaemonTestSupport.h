#pragma once

// In-process fixtures of the daemon's units: a temporary client prefix (the daemon
// socket then has an abstract name), the log in a temporary file, a bound daemon socket
// and client sockets that receive what the daemon sends.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/common/DaemonPaths.h"
#include "jxDaemon/common/JxCommHeader.h"
#include "jxDaemon/server/DaemonReport.h"
#include "jxDaemon/server/DaemonWiring.h"
#include "jxDaemon/server/DaemonUtils.h"
#include "jxDaemon/server/Message.h"
#include "jxDaemon/server/services/DaemonService.h"

namespace daemontest {

inline std::string makeTemporaryDirectory() {
  char pattern[] = "/tmp/vexa-daemon-test.XXXXXX";
  char* made = mkdtemp(pattern);
  EXPECT_NE(made, nullptr);
  return made != nullptr ? made : "";
}

inline void removeTree(const std::string& path) {
  std::string command = "rm -rf '" + path + "'";
  [[maybe_unused]] int ignored = std::system(command.c_str());
}

inline std::string readFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return text;
  char buffer[65536];
  ssize_t length;
  while ((length = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(length));
  close(fd);
  return text;
}

inline bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// Binds a socket at path and closes it: the socket file stays, as a crashed client leaves it.
inline void leaveSocketFile(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
}

// A datagram socket bound to a path; receives with a time-out.
struct ClientSocket {
  int fd = -1;
  sockaddr_un address{};

  explicit ClientSocket(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    unlink(path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  }
  ~ClientSocket() {
    if (fd != -1) close(fd);
    unlink(address.sun_path);
  }
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;

  // One datagram, or an empty vector after timeoutMs.
  std::vector<unsigned char> receive(int timeoutMs = 2000) {
    pollfd watched{fd, POLLIN, 0};
    if (poll(&watched, 1, timeoutMs) <= 0) return {};
    std::vector<unsigned char> data(200000);
    ssize_t length = recv(fd, data.data(), data.size(), 0);
    data.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return data;
  }
};

inline JxCommHeader headerOf(const std::vector<unsigned char>& datagram) {
  JxCommHeader header;
  std::memset(&header, 0, sizeof header);
  if (datagram.size() >= sizeof header) std::memcpy(&header, datagram.data(), sizeof header);
  return header;
}

// A request as a translator builds it.
inline JxCommHeader request(std::uint32_t service, std::int32_t type, ChannelStamp stamp, JxdRequestID id) {
  JxCommHeader header;
  header.initialise(service, type, getpid(), stamp, id);
  return header;
}

// A received message holding a copy of header and payload, from the given address.
inline Message messageFrom(const JxCommHeader& header, const sockaddr_un& address, pid_t pid,
                           const void* payload = nullptr, std::size_t payloadSize = 0) {
  Message message;
  message.size = sizeof header + payloadSize;
  message.buffer = new unsigned char[message.size];
  std::memcpy(message.buffer, &header, sizeof header);
  if (payloadSize != 0) std::memcpy(message.buffer + sizeof header, payload, payloadSize);
  message.header()->descriptor = -1;
  message.address = address;
  message.credentials.pid = pid;
  return message;
}

// Time passes only in the timed wait: an idle wait sleeps until its deadline, until the
// clock reaches its limit.
class FakeClock : public ServiceClock {
 public:
  timespec current{1000, 0};
  long limitSeconds = 0;
  bool exhausted = false;
  timespec now() override { return current; }
  int timedWait(sem_t* semaphore, const timespec* deadline) override {
    if (sem_trywait(semaphore) == 0) return 0;
    if (deadline->tv_sec > limitSeconds || (deadline->tv_sec == limitSeconds && deadline->tv_nsec > 0)) {
      exhausted = true;
      errno = EINTR;
      return -1;
    }
    current = *deadline;
    errno = ETIMEDOUT;
    return -1;
  }
};

// The daemon's paths under a temporary directory, its log there and a bound daemon
// socket (abstract name).
class DaemonFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    wireDaemon();
    directory = makeTemporaryDirectory();
    // The last component names the abstract daemon socket: unique per test.
    prefix = directory + "/clients" + directory.substr(directory.rfind('.'));
    ASSERT_EQ(mkdir(prefix.c_str(), 0777), 0);
    serverPath = prefix;
    JxdSwitches::serverPath = const_cast<char*>(serverPath.c_str());
    ASSERT_EQ(makeDaemonPaths(), 1);
    logPath = directory + "/daemon.log";
    DaemonLogSeams::logPath = logPath.c_str();
    DaemonUtils::daemonSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(DaemonUtils::daemonSocket, 0);
  }
  void TearDown() override {
    close(DaemonUtils::daemonSocket);
    DaemonUtils::daemonSocket = -1;
    DaemonLogSeams::closeDaemonLog();
    DaemonLogSeams::logPath = nullptr;
    JxdSwitches::serverPath = nullptr;
    removeTree(directory);
  }

  std::string log() { return readFile(logPath); }
  // A client socket at the place a translator of pid binds it.
  std::string clientSocketPath(pid_t pid) {
    std::string dir = prefix + "/" + std::to_string(pid);
    mkdir(dir.c_str(), 0777);
    return dir + "/s";
  }

  std::string directory, prefix, serverPath, logPath;
};

}  // namespace daemontest
