#pragma once

// The daemon as a whole program, for tests that run as process 1 of their own pid and
// mount namespaces (unshare -m -p -f --mount-proc): tmpfs mounts stand in for /var/opt
// and /etc/opt, the daemon is started from VEXA_DAEMON_PATH under the emulator, and a
// raw client speaks the protocol byte for byte.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestDatagram.h"
#include "jxDaemon/common/DaemonMessages.h"
#include "jxDaemon/common/JxCommHeader.h"

namespace daemontest {

inline const char* const emulator = "/usr/bin/qemu-ppc64";
inline const char* const sysroot = "/usr/powerpc64-linux-gnu";
inline const std::string daemonDirectory = "/var/opt/brannok-vexa/daemon";
inline const std::string socketPath = daemonDirectory + "/brannok-vexa-daemons";
inline const std::string clientDirectory = daemonDirectory + "/brannok-vexa-daemon";
inline const std::string clientPrefix = clientDirectory + "/";
inline const std::string lockPath = daemonDirectory + "/brannok-vexa-daemon.lock";
inline const std::string logPath = daemonDirectory + "/brannok-vexa-daemon.log";
inline const std::string cacheDirectory = daemonDirectory + "/cache";
inline const std::string configPath = "/etc/opt/brannok-vexa/config";

inline std::string readFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return text;
  char buffer[8192];
  ssize_t length;
  while ((length = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(length));
  close(fd);
  return text;
}

inline void writeFile(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
}

inline bool exists(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0;
}

// Polls condition every 20 ms for at most timeoutMs.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 20000) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    if (condition()) return true;
    usleep(20000);
  }
  return condition();
}

inline int countEntries(const std::string& path) {
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count;
}

struct Outcome {
  int status = -1;  // exit status, -1 when not exited normally
  std::string err;
};

// Runs a command to its end, collecting standard error.
inline Outcome runCommand(const std::vector<std::string>& words, const std::vector<std::string>& environment = {}) {
  int pipeFds[2];
  EXPECT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 2);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::vector<char*> argv;
    for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  Outcome run;
  char buffer[4096];
  ssize_t length;
  while ((length = read(pipeFds[0], buffer, sizeof buffer)) > 0)
    run.err.append(buffer, static_cast<std::size_t>(length));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The daemon program the tests start: the build's own, or a copy that another user can
// reach (the checkout may lie in a directory only root may search).
inline std::string daemonProgram = VEXA_DAEMON_PATH;

// Copies program into a directory every user may search and returns the copy's path.
inline std::string copyForEveryUser(const std::string& program) {
  const std::string directory = "/etc/opt/brannok-vexa/programs";
  mkdir(directory.c_str(), 0755);
  chmod(directory.c_str(), 0755);
  const std::string copy = directory + program.substr(program.rfind('/'));
  std::string bytes = readFile(program);
  EXPECT_FALSE(bytes.empty()) << program;
  writeFile(copy, bytes);
  chmod(copy.c_str(), 0755);
  return copy;
}

inline std::vector<std::string> daemonCommand(const std::vector<std::string>& prefix = {},
                                              const std::vector<std::string>& arguments = {}) {
  std::vector<std::string> words = prefix;
  for (const std::string& word : {std::string(emulator), std::string("-L"), std::string(sysroot), daemonProgram}) {
    words.push_back(word);
  }
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

// The pid holding the lock file, or 0.
inline pid_t lockHolder() {
  int fd = open(lockPath.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 0;
  pid_t holder = 0;
  if (fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) holder = lock.l_pid;
  close(fd);
  return holder;
}

// A raw client: big-endian requests straight onto the daemon socket.
struct Reply {
  JxCommHeader header{};
  std::vector<unsigned char> payload;
  ucred credentials{};
  bool received = false;
};

class RawClient {
 public:
  // bound: bind the socket a translator of this pid binds (needed for notices).
  explicit RawClient(bool bound = true) {
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    if (bound) {
      directory = clientPrefix + std::to_string(getpid());
      mkdir(directory.c_str(), 0777);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s/s", directory.c_str());
      unlink(address.sun_path);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
      chmod(address.sun_path, 0777);  // the daemon, user daemon, sends to it
    } else {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)), 0);  // autobind
    }
  }
  ~RawClient() {
    close(fd);
    if (!directory.empty()) {
      unlink((directory + "/s").c_str());
      rmdir(directory.c_str());
    }
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  JxCommHeader header(std::uint32_t service, std::int32_t type, JxdRequestID id = 0) const {
    JxCommHeader h;
    h.initialise(service, type, getpid(), stamp, id);
    return h;
  }

  ssize_t sendRaw(const void* data, std::size_t size, const std::vector<int>& descriptors = {}) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof address;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) static unsigned char control[CMSG_SPACE(253 * sizeof(int))];
    std::memset(control, 0, sizeof control);
    if (!descriptors.empty()) {
      message.msg_control = control;
      message.msg_controllen = CMSG_SPACE(descriptors.size() * sizeof(int));
      cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
      std::memcpy(CMSG_DATA(c), descriptors.data(), descriptors.size() * sizeof(int));
    }
    ssize_t sent;
    do {
      sent = sendmsg(fd, &message, 0);
    } while (sent < 0 && errno == EINTR);
    return sent;
  }
  void send(const JxCommHeader& h, const void* payload = nullptr, std::size_t size = 0) {
    std::vector<unsigned char> bytes(sizeof h + size);
    std::memcpy(bytes.data(), &h, sizeof h);
    if (size != 0) std::memcpy(bytes.data() + sizeof h, payload, size);
    ASSERT_EQ(sendRaw(bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())) << std::strerror(errno);
  }

  Reply receive(int timeoutMs = 20000) {
    Reply reply;
    TestDatagram received = receiveTestDatagram(fd, timeoutMs, 65536);
    if (received.descriptor != -1) close(received.descriptor);
    if (!received.received || received.bytes.size() < sizeof reply.header) return reply;
    std::memcpy(&reply.header, received.bytes.data(), sizeof reply.header);
    reply.payload.assign(received.bytes.begin() + sizeof reply.header, received.bytes.end());
    reply.credentials = received.credentials;
    reply.received = true;
    return reply;
  }

  // A request the daemon answers with an error reply: proof that it still serves.
  bool daemonAnswers(int timeoutMs = 20000) {
    send(header(SERVICE_DESCRIPTOR_DEPOSIT, QSMSG_CAN_RETRIEVE_FD_R, 77));
    Reply reply = receive(timeoutMs);
    return reply.received && reply.header.type == JX_ERROR_SERVICE_UNAVAILABLE && reply.header.requestID == 77;
  }

  int fd = -1;
  std::string directory;
  ChannelStamp stamp{100, 200};
};

class DaemonEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(getpid(), 1) << "run as process 1 of its own pid namespace";
    for (const char* root : {"/var/opt", "/etc/opt"}) {
      ASSERT_EQ(mount("tmpfs", root, "tmpfs", 0, "mode=0755"), 0) << root << ": " << std::strerror(errno);
    }
    ASSERT_EQ(mkdir("/var/opt/brannok-vexa", 0755), 0);
    ASSERT_EQ(mkdir(daemonDirectory.c_str(), 0755), 0);
    ASSERT_EQ(chown(daemonDirectory.c_str(), daemonUid(), daemonGid()), 0);
    ASSERT_EQ(mkdir("/etc/opt/brannok-vexa", 0755), 0);
  }
  void TearDown() override {
    if (daemonPid > 0 && kill(daemonPid, 0) == 0) {
      kill(daemonPid, SIGKILL);
      waitpid(daemonPid, nullptr, 0);
    }
  }

  static uid_t daemonUid() { return getpwnam("daemon")->pw_uid; }
  static gid_t daemonGid() { return getgrnam("daemon")->gr_gid; }

  // Starts the daemon; on success waits for its socket and notes its pid.
  Outcome start(const std::vector<std::string>& prefix = {}, const std::vector<std::string>& arguments = {}) {
    Outcome run = runCommand(daemonCommand(prefix, arguments));
    if (run.status == 0) {
      EXPECT_TRUE(eventually([] { return exists(socketPath); })) << run.err;
      daemonPid = lockHolder();
      EXPECT_GT(daemonPid, 1);
    }
    return run;
  }

  std::string log() { return readFile(logPath); }

  // Ends the daemon with a signal and returns its exit status.
  int stopWith(int signal) {
    kill(daemonPid, signal);
    int status = 0;
    EXPECT_EQ(waitpid(daemonPid, &status, 0), daemonPid);
    daemonPid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t daemonPid = -1;
};

// Every refused start: its message, status 1, and nothing made.

}  // namespace daemontest
