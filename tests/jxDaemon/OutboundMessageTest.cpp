/*
 * Checks how an OutboundMessage builds what sendmsg takes: an iovec list that starts with the
 * 88-byte header, and a control buffer that exists only once a control message is added. The tests
 * read its fields after each step, and the last one also sends the message over a socket pair to
 * see that the kernel accepts the layout and delivers both the descriptor and the credentials.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "../support/TestDatagram.h"
#include "jxDaemon/common/OutboundMessage.h"
#include "jxDaemon/common/linux26/Credentials.h"

namespace {

class OutboundMessageTest : public testing::Test {
 protected:
  void SetUp() override { header.initialise(SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_HEADER_R, 1, ChannelStamp{0, 0}, 0); }
  JxCommHeader header;
};

TEST_F(OutboundMessageTest, HoldsTheHeaderAndAtMostSevenParts) {
  OutboundMessage message(&header);
  EXPECT_EQ(message.iovecCount, 1u);
  EXPECT_EQ(message.totalLength, 88u);
  EXPECT_EQ(message.iovecs[0].iov_base, &header);
  EXPECT_EQ(message.iovecs[0].iov_len, 88u);
  EXPECT_EQ(message.header(), &header);
  static const char parts[8][10] = {};
  // Part i is announced as 10 + i bytes. The header holds one of the eight iovecs, so the eighth
  // part (17 bytes) finds no room and adds nothing: the total stays at 88 + 91 = 179.
  for (int i = 0; i < 8; ++i) message.addPayload(parts[i], 10 + i);
  EXPECT_EQ(message.iovecCount, 8u);
  EXPECT_EQ(message.totalLength, 88u + 10 + 11 + 12 + 13 + 14 + 15 + 16);
  EXPECT_EQ(message.iovecs[7].iov_base, parts[6]);
  msghdr* prepared = message.prepareForSend();
  EXPECT_EQ(prepared->msg_iovlen, 8u);
  EXPECT_EQ(prepared->msg_control, nullptr);
  EXPECT_EQ(prepared->msg_controllen, 0u);
}

TEST_F(OutboundMessageTest, ControlBufferComesWithTheFirstControlMessage) {
  OutboundMessage message(&header);
  EXPECT_EQ(message.controlBuffer, nullptr);
  message.attachDescriptor();  // slot -1: nothing to attach
  EXPECT_EQ(message.controlBuffer, nullptr);
  EXPECT_FALSE(message.descriptorAttached);

  message.addCredentials();
  ASSERT_NE(message.controlBuffer, nullptr);
  // A 16-byte cmsghdr and a 12-byte ucred make 28 bytes, padded to 32.
  EXPECT_EQ(message.controlLength, 32u);
  message.addCredentials();  // once only
  EXPECT_EQ(message.controlLength, 32u);
  message.releaseControlBuffer();
  EXPECT_EQ(message.controlBuffer, nullptr);
  EXPECT_EQ(message.controlLength, 0u);
  EXPECT_FALSE(message.credentialsAdded);
}

TEST_F(OutboundMessageTest, DescriptorThenCredentialsFillTheBufferInOrder) {
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);
  ASSERT_TRUE(enableCredentialPassing(sockets[1]));
  // A duplicate, so that the close at the end leaves standard input open.
  int passed = dup(0);
  header.descriptor = passed;
  OutboundMessage message(&header);
  message.attachDescriptor();
  // The 16-byte cmsghdr and a 4-byte int are padded to 24, so the credentials start at offset 24
  // and end at 24 + 32 = 56, which leaves no next slot.
  EXPECT_EQ(message.controlLength, 24u);
  message.addCredentials();
  EXPECT_EQ(message.controlLength, 56u);
  EXPECT_EQ(message.nextControlSlot, nullptr);
  const cmsghdr* second = reinterpret_cast<const cmsghdr*>(message.controlBuffer + 24);
  EXPECT_EQ(second->cmsg_type, SCM_CREDENTIALS);
  // cmsg_len leaves out the trailing padding: 16 + 12 = 28, though the slot takes 32.
  EXPECT_EQ(second->cmsg_len, 28u);

  ASSERT_EQ(sendmsg(sockets[0], message.prepareForSend(), 0), 88);
  alignas(cmsghdr) unsigned char control[64];
  unsigned char buffer[88];
  iovec vector{buffer, sizeof buffer};
  msghdr received{};
  received.msg_iov = &vector;
  received.msg_iovlen = 1;
  received.msg_control = control;
  received.msg_controllen = sizeof control;
  ASSERT_EQ(recvmsg(sockets[1], &received, 0), 88);
  Credentials credentials;
  ASSERT_TRUE(getCredentialsFromMsgHdr(&credentials, &received));
  EXPECT_EQ(credentials.pid, getpid());
  const std::vector<std::vector<int>> rights = passedDescriptors(&received);
  for (const std::vector<int>& passedHere : rights) {
    for (int descriptor : passedHere) close(descriptor);
  }
  EXPECT_EQ(rights.size(), 1u);
  close(passed);
  close(sockets[0]);
  close(sockets[1]);
}

}  // namespace
