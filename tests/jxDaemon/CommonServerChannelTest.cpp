/*
 * Exercises the client's side of the daemon link over real Unix datagram sockets, together with
 * the listener that takes messages in. The fixture makes a temporary directory and points the
 * server path switch at it; constructing a channel then derives the daemon's abstract address and
 * the client prefix from that switch, so the switch has to be set first. Message tests bind a
 * receiver to that address, send through the channel and look at the bytes, credentials and
 * descriptors that arrive. Directory tests check how a client's own socket directory is made,
 * reused or refused, with refusals run as exit tests in a child process.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/TestDatagram.h"
#include "DescriptorCount.h"
#include "jxDaemon/client/CommonServerChannel.h"
#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/common/DaemonPaths.h"

namespace {

// A channel with a chosen pid whose clients live under the daemon paths' prefix.
class TestChannel : public CommonServerChannel {
 public:
  // With the default of -1 the real pid is used; directory tests set a fixed pid before
  // initialiseMyAddress so that the path is known.
  pid_t getOwnPid() override { return pid > 0 ? pid : CommonServerChannel::getOwnPid(); }
  const char* getClientPrefix() override { return daemonPaths.clientPrefix; }
  pid_t pid = -1;
};

// A temporary client directory named through JXD_SERVER_PATH, and a receiver bound to the
// daemon's abstract name that it gives.
class ChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/vexa-channel-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    serverPath = directory;
    // The switch points into the fixture's string, which therefore has to outlive each channel
    // made in the test.
    JxdSwitches::serverPath = &serverPath[0];
  }
  void TearDown() override {
    if (receiver >= 0) close(receiver);
    // Cleared because the string it points into is destroyed with the fixture.
    JxdSwitches::serverPath = nullptr;
    std::string command = "rm -rf " + directory;
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  // Binds the daemon's abstract address as senders name it: 110 bytes, zero-padded.
  void bindReceiver(const TestChannel& channel) {
    receiver = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    // An abstract name is made up of all the bytes the length covers, trailing zeros included.
    // Binding with another length than the senders' 110 would create a different address, and
    // nothing would arrive. 110 is the 2-byte family plus the 108 bytes of sun_path.
    ASSERT_EQ(bind(receiver, reinterpret_cast<const sockaddr*>(&channel.serverAddress), 110), 0);
    ASSERT_TRUE(enableCredentialPassing(receiver));
  }
  std::string directory;
  std::string serverPath;
  int receiver = -1;
};

TEST_F(ChannelTest, DaemonAddressIsAbstractAndKeepsItsZeroByte) {
  TestChannel channel;
  EXPECT_EQ(channel.ctrlFD, -1);
  EXPECT_EQ(channel.stamp.seconds, -1);
  EXPECT_EQ(channel.stamp.nanoseconds, -1);
  EXPECT_EQ(channel.serverAddress.sun_family, AF_UNIX);
  EXPECT_EQ(channel.serverAddress.sun_path[0], '\0');
  // The abstract name is the last component of the server path, found behind the leading zero
  // byte.
  std::string name = directory.substr(directory.rfind('/') + 1);
  EXPECT_EQ(std::string(channel.serverAddress.sun_path + 1), name);
}

TEST_F(ChannelTest, HelloMatchesItsFixture) {
  TestChannel channel;
  bindReceiver(channel);
  channel.ctrlFD = channel.makeSocket();
  channel.setStamp();
  EXPECT_GE(channel.stamp.seconds, 0);
  ASSERT_EQ(channel.shakeHandsWithServer(), SEND_SENT);
  // The buffer is larger than a header, so a datagram that is too long would show in the returned
  // length.
  unsigned char received[200];
  ASSERT_EQ(recv(receiver, received, sizeof received, 0), 88);
  close(channel.ctrlFD);

  unsigned char expected[88] = {0, 0, 0, 4, 0, 0, 0x03, 0xe8, 0, 0, 0, 1};
  // Bytes 43 and 47 are the low ends of two big-endian words, the piece count and the piece index,
  // both 1.
  expected[43] = 1;
  expected[47] = 1;
  // The descriptor field at 80 is -1, as a hello carries none.
  std::memset(expected + 80, 0xff, 4);
  // The pid and the stamp differ from run to run. Storing them through a header's own fields gives
  // them the byte order they have in the datagram.
  JxCommHeader ours;
  ours.senderPid = getpid();
  ours.stampSeconds = channel.stamp.seconds;
  ours.stampNanoseconds = channel.stamp.nanoseconds;
  std::memcpy(expected + 12, &ours.senderPid, 4);
  // Sixteen bytes take both stamp words, since the nanoseconds lie directly behind the seconds.
  std::memcpy(expected + 16, &ours.stampSeconds, 16);
  EXPECT_EQ(std::memcmp(received, expected, 88), 0);
}

TEST_F(ChannelTest, DescriptorTravelsAsOneRightsMessage) {
  TestChannel channel;
  bindReceiver(channel);
  channel.ctrlFD = channel.makeSocket();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // Puts the pipe's read end at a known number, so that the header can name descriptor 7.
  ASSERT_EQ(dup2(pipeEnds[0], 7), 7);
  struct stat sent;
  ASSERT_EQ(fstat(7, &sent), 0);

  for (bool withCredentials : {false, true}) {
    SCOPED_TRACE(withCredentials ? "with credentials" : "descriptor only");
    JxCommHeader header;
    header.initialise(SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_HEADER_R, 1, ChannelStamp{0, 0}, 0);
    header.descriptor = 7;
    OutboundMessage message(&header);
    if (withCredentials) message.addCredentials();
    ASSERT_EQ(channel.sendToServer(&message), SEND_SENT);
    EXPECT_TRUE(message.descriptorAttached);
    // A rights message with one descriptor takes a 16-byte header and 4 bytes, padded to 24.
    // Credentials take 16 + 12, padded to 32, and together they make 56.
    EXPECT_EQ(message.controlLength, withCredentials ? 56u : 24u);
    EXPECT_EQ(message.messageHeader.msg_namelen, 110u);

    // Seen raw: exactly one SCM_RIGHTS message.
    alignas(cmsghdr) unsigned char control[128];
    unsigned char buffer[100];
    iovec vector{buffer, sizeof buffer};
    msghdr received{};
    received.msg_iov = &vector;
    received.msg_iovlen = 1;
    received.msg_control = control;
    received.msg_controllen = sizeof control;
    ASSERT_EQ(recvmsg(receiver, &received, 0), 88);
    // The receiver has credential passing on, so the control data holds credentials as well; the
    // helper picks out the rights messages.
    const std::vector<std::vector<int>> rights = passedDescriptors(&received);
    ASSERT_EQ(rights.size(), 1u);
    ASSERT_EQ(rights[0].size(), 1u);
    struct stat arrived;
    EXPECT_EQ(fstat(rights[0][0], &arrived), 0);
    // The kernel installs the descriptor under a new number, so the inode is what shows that it is
    // the same pipe.
    EXPECT_EQ(arrived.st_ino, sent.st_ino);
    close(rights[0][0]);
  }
  close(7);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  close(channel.ctrlFD);
}

TEST_F(ChannelTest, ListenerTakesCredentialsAndDescriptor) {
  TestChannel channel;
  bindReceiver(channel);
  channel.ctrlFD = channel.makeSocket();
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  CommonListener listener;

  // The first round sends no descriptor, the second the pipe's write end.
  for (int descriptor : {-1, pipeEnds[1]}) {
    JxCommHeader header;
    header.initialise(SERVICE_PEER_DATA, QSMSG_DATA_A, 1, ChannelStamp{0, 0}, 5);
    header.descriptor = descriptor;
    // No credentials are added here; the kernel supplies the sender's because the receiver asked
    // for them.
    OutboundMessage message(&header);
    ASSERT_EQ(channel.sendToServer(&message), SEND_SENT);
    ReceivedMessage received(88);
    // A pid no process has, so that a listener that left the field alone would be noticed.
    received.credentials.pid = -5;
    ASSERT_EQ(listener.readDataFromFD(receiver, &received), CommonListener::RECEIVE_OK);
    EXPECT_EQ(received.credentials.pid, getpid());
    EXPECT_EQ(received.credentials.uid, geteuid());
    EXPECT_EQ(received.credentials.gid, getegid());
    EXPECT_EQ(received.header->requestID, 5u);
    if (descriptor == -1) {
      EXPECT_EQ(received.header->descriptor, -1);
    } else {
      ASSERT_NE(received.header->descriptor, -1);
      // Sender and receiver are one process and the sent descriptor is still open, so the received
      // one must have another number. A byte written through it has to come out of the original
      // pipe.
      ASSERT_NE(received.header->descriptor, descriptor);
      ASSERT_EQ(write(received.header->descriptor, "z", 1), 1);
      char byte = 0;
      ASSERT_EQ(read(pipeEnds[0], &byte, 1), 1);
      EXPECT_EQ(byte, 'z');
      close(received.header->descriptor);
    }
  }
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  close(channel.ctrlFD);
}

TEST(CommonListener, RefusesShortDatagramsAndMissingCredentials) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);
  CommonListener listener;
  unsigned char datagram[100] = {};
  // Counted once the sockets exist; each round below has to come back to this number.
  int before = openDescriptorCount();

  // No SO_PASSCRED at the receiver: no credentials.
  ASSERT_EQ(send(sockets[0], datagram, 88, 0), 88);
  ReceivedMessage message(88);
  EXPECT_EQ(listener.readDataFromFD(sockets[1], &message), CommonListener::RECEIVE_NO_CREDENTIALS);

  ASSERT_TRUE(enableCredentialPassing(sockets[1]));
  // The datagram is all zeros, so length and credentials alone decide the result: 60 is too short
  // and 100 too long for the 88 bytes asked for.
  const struct {
    std::size_t sent;
    CommonListener::ReceiveMessageError result;
  } rows[] = {{60, CommonListener::RECEIVE_WRONG_LENGTH},
              {100, CommonListener::RECEIVE_WRONG_LENGTH},
              {88, CommonListener::RECEIVE_OK}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sent);
    // Each datagram brings a descriptor; a refused one must not keep it open.
    int passed = dup(0);
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
    iovec vector{datagram, row.sent};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    cmsghdr* part = CMSG_FIRSTHDR(&header);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(part), &passed, sizeof passed);
    ASSERT_EQ(sendmsg(sockets[0], &header, 0), static_cast<ssize_t>(row.sent));
    // The datagram in flight holds its own reference, so closing the sender's copy here does not
    // take the descriptor away from the receiver. What remains open after the read is then the
    // listener's doing.
    close(passed);
    ReceivedMessage received(88);
    EXPECT_EQ(listener.readDataFromFD(sockets[1], &received), row.result);
    // An accepted descriptor belongs to the caller, who has to close it for the count to come out
    // even.
    if (row.result == CommonListener::RECEIVE_OK) close(received.header->descriptor);
    EXPECT_EQ(openDescriptorCount(), before);
  }
  close(sockets[0]);
  close(sockets[1]);
}

TEST(CommonListener, ExtraDescriptorsAreClosed) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);
  ASSERT_TRUE(enableCredentialPassing(sockets[1]));
  CommonListener listener;
  unsigned char datagram[88] = {};
  int before = openDescriptorCount();
  for (bool inOneMessage : {true, false}) {
    SCOPED_TRACE(inOneMessage ? "one message of two" : "two messages of one");
    int first = dup(0);
    int second = dup(0);
    // Either form fits in 64 bytes: two descriptors in one message take 16 + 8 = 24, two messages
    // of one take 24 each, 48 in all.
    alignas(cmsghdr) unsigned char control[64] = {};
    iovec vector{datagram, sizeof datagram};
    msghdr header{};
    header.msg_iov = &vector;
    header.msg_iovlen = 1;
    header.msg_control = control;
    cmsghdr* part = reinterpret_cast<cmsghdr*>(control);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    if (inOneMessage) {
      part->cmsg_len = CMSG_LEN(2 * sizeof(int));
      std::memcpy(CMSG_DATA(part), &first, sizeof first);
      std::memcpy(CMSG_DATA(part) + sizeof(int), &second, sizeof second);
      header.msg_controllen = CMSG_SPACE(2 * sizeof(int));
    } else {
      part->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(part), &first, sizeof first);
      // The second header starts after the padded size of the first, at byte 24; its unpadded
      // length of 20 would leave it misaligned.
      cmsghdr* next = reinterpret_cast<cmsghdr*>(control + CMSG_SPACE(sizeof(int)));
      next->cmsg_level = SOL_SOCKET;
      next->cmsg_type = SCM_RIGHTS;
      next->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(next), &second, sizeof second);
      header.msg_controllen = 2 * CMSG_SPACE(sizeof(int));
    }
    ASSERT_EQ(sendmsg(sockets[0], &header, 0), 88);
    close(first);
    close(second);
    ReceivedMessage received(88);
    ASSERT_EQ(listener.readDataFromFD(sockets[1], &received), CommonListener::RECEIVE_OK);
    ASSERT_NE(received.header->descriptor, -1);
    // The header can name one descriptor, which is closed here; if the listener had left the other
    // one open, the count below would be one too high.
    close(received.header->descriptor);
    EXPECT_EQ(openDescriptorCount(), before);
  }
  close(sockets[0]);
  close(sockets[1]);
}

TEST_F(ChannelTest, ClientSocketDirectoryIsPrivateWhateverTheUmask) {
  // This umask would strip group and other bits from a plain mkdir, yet the directory must end up
  // as 0755.
  mode_t oldMask = umask(0077);
  TestChannel channel;
  channel.pid = 4242;
  channel.initialiseMyAddress();
  EXPECT_EQ(std::string(channel.myAddress.sun_path), directory + "/4242/s");
  EXPECT_EQ(channel.myAddress.sun_family, AF_UNIX);
  struct stat created;
  ASSERT_EQ(stat((directory + "/4242").c_str(), &created), 0);
  EXPECT_EQ(created.st_mode & 07777, 0755u);
  EXPECT_EQ(created.st_uid, geteuid());

  // A set-group-id client directory: the new directory is group-writable and takes its group.
  ASSERT_EQ(chown(directory.c_str(), -1, 1), 0);
  ASSERT_EQ(chmod(directory.c_str(), 02775), 0);
  channel.pid = 4243;
  channel.initialiseMyAddress();
  ASSERT_EQ(stat((directory + "/4243").c_str(), &created), 0);
  // Only the permission bits are compared, since a directory made inside a set-group-id one can
  // inherit that bit too.
  EXPECT_EQ(created.st_mode & 0777, 0775u);
  EXPECT_EQ(created.st_gid, 1u);

  // An existing own directory is used unchanged.
  ASSERT_EQ(chmod((directory + "/4242").c_str(), 0700), 0);
  channel.pid = 4242;
  channel.initialiseMyAddress();
  ASSERT_EQ(stat((directory + "/4242").c_str(), &created), 0);
  EXPECT_EQ(created.st_mode & 07777, 0700u);
  umask(oldMask);
}

TEST_F(ChannelTest, ForeignEntriesAtTheNameStopTheProcess) {
  const std::string name = directory + "/4242";
  // In each row something already has the directory's name, so mkdir reports error 17, and the
  // entry is not a directory of this user that could be reused. The link does lead to a directory
  // but is refused all the same. The last row needs root for its chown.
  const struct {
    const char* what;
    void (*make)(const std::string&);
  } rows[] = {
      {"a file", [](const std::string& path) { close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)); }},
      {"a symbolic link", [](const std::string& path) { ASSERT_EQ(symlink("/tmp", path.c_str()), 0); }},
      {"another user's directory",
       [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0777), 0);
         ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.make(name);
    TestChannel channel;
    channel.pid = 4242;
    // The exit happens in a child process, and the message is matched as a regular expression,
    // hence the escaped brackets.
    EXPECT_EXIT(channel.initialiseMyAddress(), testing::ExitedWithCode(1),
                "\\[Error: 0020\\] Could not create directory " + name +
                    ", which is needed to communicate with brannok-vexa-daemon \\(error \\('File exists', 17\\)\\)\\.");
    // The rows share one name, so it has to be free again before the next. For the link, rm
    // removes the link itself and not the directory behind it.
    std::string command = "rm -rf " + name;
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
}

TEST_F(ChannelTest, AHandedOverSocketKeepsItsDirectory) {
  const std::string name = directory + "/4242";
  ASSERT_EQ(mkdir(name.c_str(), 0755), 0);
  ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
  TestChannel channel;
  channel.pid = 4242;
  // With true, the other user's directory that stops the process in the test above is accepted,
  // and the path is still filled in.
  channel.initialiseMyAddress(true);
  EXPECT_EQ(std::string(channel.myAddress.sun_path), name + "/s");
}

TEST_F(ChannelTest, MissingClientDirectoryStopsTheProcess) {
  std::string missing = directory + "/missing";
  // Set before the channel is made, because the constructor derives its paths from the switch.
  JxdSwitches::serverPath = &missing[0];
  TestChannel channel;
  channel.pid = 4242;
  EXPECT_EXIT(channel.initialiseMyAddress(), testing::ExitedWithCode(1), "\\[Error: 0020\\].*No such file");
}

TEST(CommonServerChannelDeathTest, PathsThatDoNotFitAreAnInternalError) {
  // 107 characters and a terminator would just fill the 108 bytes of sun_path, leaving no room for
  // anything the paths add.
  std::string tooLong(107, 'a');
  JxdSwitches::serverPath = &tooLong[0];
  EXPECT_EXIT({ TestChannel channel; }, testing::ExitedWithCode(1), "Couldn't makeDaemonPaths - worldTag too large\\?");
  // Cleared before the local string that it points into goes away.
  JxdSwitches::serverPath = nullptr;
}

}  // namespace
