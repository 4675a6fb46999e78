/*
 * Sends real datagrams to the daemon's socket and checks what receiveDatagram makes of them: a
 * Message that owns its buffer and at most one descriptor, or a refusal that leaves nothing open.
 * Sender and receiver are the same process, so counting the entries of /proc/self/fd before and
 * after shows a descriptor that was left behind. The last test leaves the socket aside and feeds
 * made-up security contexts to readSecurityType through a replaceable reader function.
 */
#include <dirent.h>

#include "DaemonTestSupport.h"
#include "jxDaemon/common/linux26/DaemonCredentials.h"
#include "jxDaemon/server/DaemonMainLoop.h"

using namespace daemontest;

namespace {

int openDescriptors() {
  int count = 0;
  DIR* directory = opendir("/proc/self/fd");
  while (dirent* entry = readdir(directory)) {
    // The entries "." and ".." are no descriptors and are skipped by their leading dot.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(directory);
  return count - 1;  // the directory's own descriptor
}

// The daemon's socket under an abstract name, optionally passing credentials, and a
// sender.
class ReceivePathTest : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    address.sun_family = AF_UNIX;
    // An abstract name begins with a zero byte, so it is copied by its length; a string copy would
    // stop at once.
    std::memcpy(address.sun_path, daemonPaths.socketPath, daemonPaths.socketPathLength);
    // For abstract names the address length is part of the name. The sender therefore uses the
    // same JX_SOCKET_ADDRESS_LENGTH, or its datagrams would not find this socket.
    ASSERT_EQ(bind(DaemonUtils::daemonSocket, reinterpret_cast<sockaddr*>(&address), JX_SOCKET_ADDRESS_LENGTH), 0);
    sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_TRUE(openDaemonLog());  // before descriptors are counted
  }
  void TearDown() override {
    close(sender);
    DaemonFixture::TearDown();
  }
  // Kept apart from SetUp so that one test can leave credentials off.
  void passCredentials() { ASSERT_TRUE(enableCredentialPassing(DaemonUtils::daemonSocket)); }

  // Sends bytes with the given descriptors, one SCM_RIGHTS message per group.
  void sendBytes(const void* data, std::size_t size, const std::vector<std::vector<int>>& groups = {}) {
    alignas(cmsghdr) static unsigned char control[8192];
    std::memset(control, 0, sizeof control);
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = JX_SOCKET_ADDRESS_LENGTH;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    std::size_t used = 0;
    for (const std::vector<int>& group : groups) {
      cmsghdr* c = reinterpret_cast<cmsghdr*>(control + used);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      // The length field leaves out the trailing padding, while the step to the next group
      // includes it. On a 64-bit host one descriptor gives a length of 20 and a step of 24.
      c->cmsg_len = CMSG_LEN(group.size() * sizeof(int));
      std::memcpy(CMSG_DATA(c), group.data(), group.size() * sizeof(int));
      used += CMSG_SPACE(group.size() * sizeof(int));
    }
    if (used != 0) {
      message.msg_control = control;
      message.msg_controllen = used;
    }
    // A size of 0 is a valid datagram on this kind of socket: sendmsg returns 0 and the receiver
    // still gets it, with its descriptors.
    ASSERT_EQ(sendmsg(sender, &message, 0), static_cast<ssize_t>(size)) << std::strerror(errno);
  }
  bool receive(Message* message) {
    return receiveDatagram(DaemonUtils::daemonSocket, controlBuffer, &credentials, message);
  }

  sockaddr_un address{};
  int sender = -1;
  unsigned char controlBuffer[RECEIVE_CONTROL_SIZE];
  DaemonCredentials credentials;
};

TEST_F(ReceivePathTest, DatagramsShorterThanAHeaderAreDropped) {
  passCredentials();
  int spare = open("/dev/null", O_RDONLY);
  const int before = openDescriptors();
  unsigned char bytes[JX_HEADER_SIZE] = {};
  for (std::size_t size : {0u, 5u, 87u}) {
    // The kernel gives the receiver a new descriptor and leaves spare open, so the count returns
    // to before only if the drop closes the new one.
    sendBytes(bytes, size, {{spare}});
    Message message;
    EXPECT_FALSE(receive(&message)) << size;
    EXPECT_EQ(message.buffer, nullptr);
    EXPECT_EQ(openDescriptors(), before) << size;
  }
  EXPECT_NE(log().find("mainLoop - dropped a datagram of 0 bytes"), std::string::npos);
  EXPECT_NE(log().find("mainLoop - dropped a datagram of 87 bytes"), std::string::npos);
  // A complete header after the dropped datagrams shows that the socket still works and that
  // nothing of theirs carries over, the descriptor slot included.
  JxCommHeader header = request(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, ChannelStamp{1, 1}, 4);
  sendBytes(&header, sizeof header);
  Message message;
  ASSERT_TRUE(receive(&message));
  EXPECT_EQ(message.size, JX_HEADER_SIZE);
  EXPECT_EQ(message.header()->requestID, 4u);
  EXPECT_EQ(message.header()->descriptor, -1);
  EXPECT_EQ(message.credentials.pid, getpid());
  EXPECT_EQ(message.credentials.uid, geteuid());
  releaseMessage(&message);
  close(spare);
}

TEST_F(ReceivePathTest, OnlyTheFirstDescriptorIsKeptAndEveryOtherClosed) {
  passCredentials();
  int a = open("/dev/null", O_RDONLY);
  int b = open("/dev/zero", O_RDONLY);
  const int before = openDescriptors();
  JxCommHeader header = request(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, ChannelStamp{1, 1}, 0);
  // The cases are one descriptor, two in one control message, two in separate control messages,
  // and none.
  const std::vector<std::vector<std::vector<int>>> cases = {{{a}}, {{a, b}}, {{a}, {b}}, {}};
  for (int round = 0; round < 10; ++round) {
    for (const auto& groups : cases) {
      sendBytes(&header, sizeof header, groups);
      Message message;
      ASSERT_TRUE(receive(&message));
      int slot = message.header()->descriptor;
      if (groups.empty()) {
        EXPECT_EQ(slot, -1);
      } else {
        ASSERT_NE(slot, -1);
        struct stat received, first;
        fstat(slot, &received);
        fstat(groups[0][0], &first);
        // The received number differs from the one sent, so the files are compared by device.
        // /dev/null and /dev/zero have different device numbers, which tells the first descriptor
        // from the second.
        EXPECT_EQ(received.st_rdev, first.st_rdev);
      }
      releaseMessage(&message);
      EXPECT_EQ(openDescriptors(), before);
    }
  }
  EXPECT_NE(log().find("initialiseFDFromMsgHdr found multiple fds! ignoring all but first\n"), std::string::npos);
  close(a);
  close(b);
}

// A sender may pass as many descriptors as the kernel allows with one datagram; the
// daemon keeps one at most, whether it takes the datagram or drops it.
TEST_F(ReceivePathTest, AnyNumberOfDescriptorsLeavesNoneBehind) {
  passCredentials();
  int spare = open("/dev/null", O_RDONLY);
  const int before = openDescriptors();
  JxCommHeader header = request(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, ChannelStamp{1, 1}, 0);
  unsigned char bytes[JX_HEADER_SIZE] = {};
  for (std::size_t count : {1u, 16u, 253u}) {
    SCOPED_TRACE(count);
    // Repeating one descriptor is enough, as each copy arrives as a descriptor of its own. With
    // 253 sent, 252 must be closed when the datagram is taken, and all 253 when it is dropped.
    const std::vector<int> many(count, spare);
    sendBytes(&header, sizeof header, {many});
    Message message;
    ASSERT_TRUE(receive(&message));
    EXPECT_NE(message.header()->descriptor, -1);
    releaseMessage(&message);
    EXPECT_EQ(openDescriptors(), before);
    sendBytes(bytes, 5, {many});
    EXPECT_FALSE(receive(&message));
    EXPECT_EQ(openDescriptors(), before);
  }
  close(spare);
}

// The header is complete and the socket is the same as in the other tests. The missing call to
// passCredentials is what makes the daemon drop the datagram, and the descriptor that came with it
// must be closed too.
TEST_F(ReceivePathTest, DatagramWithoutCredentialsIsDropped) {
  int spare = open("/dev/null", O_RDONLY);
  const int before = openDescriptors();
  JxCommHeader header = request(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, ChannelStamp{1, 1}, 0);
  sendBytes(&header, sizeof header, {{spare}});
  Message message;
  EXPECT_FALSE(receive(&message));
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_NE(log().find("mainLoop - dropped a datagram without credentials"), std::string::npos);
  close(spare);
}

// The security context a reader seam hands back.
struct Context {
  long result;  // bytes, -1 open failure, -2 read failure
  int error;
  std::string text;
};
// The reader is a plain function and can capture nothing, so each row is handed to it through this
// variable.
Context currentContext;
long contextReader(pid_t, char* buffer, std::size_t size, int* error) {
  *error = currentContext.error;
  if (currentContext.result < 0) return currentContext.result;
  std::size_t length = std::min(size, currentContext.text.size());
  std::memcpy(buffer, currentContext.text.data(), length);
  // The text is copied without a terminating zero and cut to the buffer's size, so ending the
  // string is left to readSecurityType.
  return static_cast<long>(length);
}

TEST_F(ReceivePathTest, SecurityTypeIsTheThirdFieldOfTheContext) {
  securityContextReader = contextReader;
  struct Row {
    Context context;
    const char* type;
    const char* logged;
  } rows[] = {
      {{1, 0, "system_u:system_r:init_t:s0"}, "init_t", nullptr},
      {{1, 0, "user:role:type:level\n"}, "type", nullptr},
      {{1, 0, "user:role:type\n"}, "type", nullptr},
      {{1, 0, "user:role:type"}, "type", nullptr},
      {{1, 0, "user:role"}, "", nullptr},
      {{1, 0, "unconfined"}, "", nullptr},
      {{1, 0, ""}, "", nullptr},
      {{1, 0, "a:b:" + std::string(60, 't')}, nullptr, nullptr},
      {{-2, EINVAL, ""}, "na", nullptr},
      {{-2, EPERM, ""}, "", nullptr},
      {{-2, ESRCH, ""}, "", "Failed to read /proc/4242/attr/current"},
      {{-1, ENOENT, ""}, "", "Failed to open /proc/4242/attr/current. This will disable the SBC"},
  };
  for (Row& row : rows) {
    currentContext = row.context;
    // A positive result in a row just marks success and is replaced by the length of the text. The
    // empty context thus becomes 0, a read that succeeds with no bytes.
    currentContext.result = row.context.result > 0 ? static_cast<long>(row.context.text.size()) : row.context.result;
    char type[DaemonCredentials::SECURITY_TYPE_SIZE];
    // Filling the array with a visible character exposes a missing terminator, because the string
    // built from it below would run on into the filler.
    std::memset(type, 'x', sizeof type);
    readSecurityType(4242, type);
    // A null type stands for the row with sixty letters, which must come back uncut.
    std::string expected = row.type != nullptr ? row.type : std::string(60, 't');
    EXPECT_EQ(std::string(type), expected) << row.context.text;
    if (row.logged != nullptr) {
      EXPECT_NE(log().find(row.logged), std::string::npos) << row.logged;
    }
  }
}

}  // namespace
