/*
 * Checks how sender credentials are written into a message's control data and read back out of it.
 * The fixture's socket pair sends from end 0 to end 1, where credential passing is on. One test
 * takes a credentials message through the kernel and compares it with the process's own ids;
 * another builds control data by hand, without a socket, to reach malformed and mixed cases. The
 * expected sizes are those of 64-bit Linux, with a 16-byte control header and padding to 8 bytes.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "jxDaemon/common/linux26/Credentials.h"

namespace {

// A datagram socket pair whose receiving end gets the sender's credentials.
class CredentialsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);
    ASSERT_TRUE(enableCredentialPassing(sockets[1]));
  }
  void TearDown() override {
    close(sockets[0]);
    close(sockets[1]);
  }
  int sockets[2];
};

TEST_F(CredentialsTest, CredentialPassingIsSwitchedOn) {
  int value = 0;
  socklen_t length = sizeof value;
  ASSERT_EQ(getsockopt(sockets[1], SOL_SOCKET, SO_PASSCRED, &value, &length), 0);
  EXPECT_EQ(value, 1);
  // The header's 16 bytes and the 12 of a ucred make 28, padded to 32.
  EXPECT_EQ(controlSpaceForCredentials(), 32u);
}

TEST_F(CredentialsTest, CredentialsMessageRoundTrips) {
  // 64-bit elements give the buffer the alignment a cmsghdr needs; the 56 bytes have room for more
  // after the credentials.
  std::uint64_t control[7] = {};
  char byte = 'x';
  iovec vector{&byte, 1};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* slot = reinterpret_cast<cmsghdr*>(control);
  cmsghdr* next = addCredentialsMessage(&message, slot, true);
  EXPECT_EQ(reinterpret_cast<unsigned char*>(next), reinterpret_cast<unsigned char*>(control) + 32);
  // With false nothing is added, so the slot that is still free comes back.
  EXPECT_EQ(addCredentialsMessage(&message, slot, false), slot);
  EXPECT_EQ(slot->cmsg_level, 1);
  EXPECT_EQ(slot->cmsg_type, 2);
  EXPECT_EQ(slot->cmsg_len, 28u);
  ucred sent;
  std::memcpy(&sent, CMSG_DATA(slot), sizeof sent);
  EXPECT_EQ(sent.pid, getpid());
  EXPECT_EQ(sent.uid, geteuid());
  EXPECT_EQ(sent.gid, getegid());

  // No room behind the first message in a buffer of exactly its space.
  message.msg_controllen = 32;
  EXPECT_EQ(addCredentialsMessage(&message, slot, true), nullptr);

  // Only the 32 filled bytes are sent. A longer length would make the kernel read the zeros behind
  // them as another header, and it refuses a header whose length is under 16.
  message.msg_controllen = 32;
  ASSERT_EQ(sendmsg(sockets[0], &message, 0), 1);
  std::uint64_t receivedControl[7] = {};
  msghdr received{};
  received.msg_iov = &vector;
  received.msg_iovlen = 1;
  received.msg_control = receivedControl;
  received.msg_controllen = sizeof receivedControl;
  ASSERT_EQ(recvmsg(sockets[1], &received, 0), 1);
  Credentials credentials;
  // A value that a successful read has to overwrite.
  credentials.pid = -5;
  ASSERT_TRUE(getCredentialsFromMsgHdr(&credentials, &received));
  EXPECT_EQ(credentials.pid, getpid());
  EXPECT_EQ(credentials.uid, geteuid());
  EXPECT_EQ(credentials.gid, getegid());
}

TEST_F(CredentialsTest, ConstructorTakesTheEffectiveIds) {
  Credentials credentials;
  EXPECT_EQ(credentials.uid, geteuid());
  EXPECT_EQ(credentials.gid, getegid());
}

TEST(GetCredentialsFromMsgHdr, RefusesControlDataWithoutCredentials) {
  std::uint64_t control[8] = {};
  msghdr message{};
  Credentials credentials;

  message.msg_control = nullptr;  // no buffer
  message.msg_controllen = 0;
  EXPECT_FALSE(getCredentialsFromMsgHdr(&credentials, &message));

  message.msg_control = control;  // under one header
  message.msg_controllen = 15;
  EXPECT_FALSE(getCredentialsFromMsgHdr(&credentials, &message));

  cmsghdr* first = reinterpret_cast<cmsghdr*>(control);  // a descriptor, no credentials
  first->cmsg_level = SOL_SOCKET;
  first->cmsg_type = SCM_RIGHTS;
  first->cmsg_len = CMSG_LEN(sizeof(int));
  // The length covers exactly this one message, so the walk ends after it.
  message.msg_controllen = CMSG_SPACE(sizeof(int));
  EXPECT_FALSE(getCredentialsFromMsgHdr(&credentials, &message));

  first->cmsg_type = SCM_CREDENTIALS;  // credentials too short to hold a ucred
  // 20 leaves 4 bytes behind the header where a ucred needs 12.
  first->cmsg_len = 20;
  EXPECT_FALSE(getCredentialsFromMsgHdr(&credentials, &message));

  // A length below the 16-byte header cannot lead to a next message, even though 64 bytes of
  // buffer are now announced.
  first->cmsg_len = 8;  // a malformed length ends the walk
  message.msg_controllen = sizeof control;
  EXPECT_FALSE(getCredentialsFromMsgHdr(&credentials, &message));

  // Credentials behind a descriptor are found.
  first->cmsg_type = SCM_RIGHTS;
  first->cmsg_len = CMSG_LEN(sizeof(int));
  // The first message is 20 bytes long and padded to 24, where the next header begins.
  cmsghdr* second = reinterpret_cast<cmsghdr*>(reinterpret_cast<unsigned char*>(control) + 24);
  second->cmsg_level = SOL_SOCKET;
  second->cmsg_type = SCM_CREDENTIALS;
  second->cmsg_len = 28;
  ucred values{77, 88, 99};
  std::memcpy(CMSG_DATA(second), &values, sizeof values);
  // 24 bytes for the descriptor message and 32 for the credentials.
  message.msg_controllen = 56;
  ASSERT_TRUE(getCredentialsFromMsgHdr(&credentials, &message));
  EXPECT_EQ(credentials.pid, 77);
  EXPECT_EQ(credentials.uid, 88u);
  EXPECT_EQ(credentials.gid, 99u);
}

}  // namespace
