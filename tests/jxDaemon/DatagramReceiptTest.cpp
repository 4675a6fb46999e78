/*
 * Sends datagrams carrying descriptors over a local socket pair and checks what the receiving side
 * keeps open. The fixture's sendWith builds the control messages by hand. The tests then receive
 * either directly through receiveDatagramWithRights or through CommonListener, and compare the
 * process's open descriptor count with a baseline. Sender and receiver are the same process, so a
 * descriptor left open by the receiving code shows up in that count.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "DescriptorCount.h"
#include "jxDaemon/client/CommonServerChannel.h"
#include "jxDaemon/common/JxCommHeader.h"
#include "jxDaemon/common/linux26/DatagramReceipt.h"

namespace {

// A socket pair whose receiving end gets the sender's credentials, and a sender that
// passes any number of descriptors, all in one SCM_RIGHTS message or one per message.
class DatagramReceiptTest : public testing::Test {
 protected:
  // Credentials are switched on at the receiving end, so the kernel attaches them to datagrams
  // although sendWith adds none itself. This must happen before the first send.
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sockets), 0);
    ASSERT_TRUE(enableCredentialPassing(sockets[1]));
    passed = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(passed, 0);
  }
  void TearDown() override {
    close(passed);
    close(sockets[0]);
    close(sockets[1]);
  }

  // Sends size zero bytes with count copies of the same descriptor. The kernel installs a separate
  // new descriptor in the receiver for each copy, so repeating one number is enough to test
  // surplus handling.
  void sendWith(std::size_t size, unsigned count, bool oneMessage = true) {
    std::vector<unsigned char> bytes(size, 0);
    iovec part{bytes.data(), bytes.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    std::vector<int> descriptors(count, passed);
    // Sized for the costlier layout, one control message per descriptor, where each one pays for
    // its own header and padding.
    alignas(cmsghdr) static unsigned char control[MAX_PASSED_DESCRIPTORS * CMSG_SPACE(sizeof(int))];
    std::memset(control, 0, sizeof control);
    std::size_t used = 0;
    for (unsigned first = 0; first < count;) {
      unsigned group = oneMessage ? count : 1;
      cmsghdr* c = reinterpret_cast<cmsghdr*>(control + used);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      // The length leaves out the trailing padding while the step to the next message includes it,
      // which keeps the next header aligned. For one int on 64-bit Linux that is 20 bytes of
      // length and a step of 24.
      c->cmsg_len = CMSG_LEN(group * sizeof(int));
      std::memcpy(CMSG_DATA(c), descriptors.data() + first, group * sizeof(int));
      used += CMSG_SPACE(group * sizeof(int));
      first += group;
    }
    // With no descriptors the header keeps its null control pointer and zero length, so no empty
    // SCM_RIGHTS message is sent.
    if (used != 0) {
      header.msg_control = control;
      header.msg_controllen = used;
    }
    ASSERT_EQ(sendmsg(sockets[0], &header, 0), static_cast<ssize_t>(size)) << std::strerror(errno);
  }

  int sockets[2] = {-1, -1};
  int passed = -1;
};

// However many descriptors come, the first is handed over and the rest are closed.
TEST_F(DatagramReceiptTest, OnlyTheFirstOfAnyNumberOfDescriptorsStaysOpen) {
  // The baseline already includes the socket pair and the descriptor being passed.
  const int before = openDescriptorCount();
  struct stat original;
  ASSERT_EQ(fstat(passed, &original), 0);
  for (unsigned count : {0u, 1u, 2u, 16u, 100u, MAX_PASSED_DESCRIPTORS}) {
    for (bool oneMessage : {true, false}) {
      SCOPED_TRACE(testing::Message() << count << (oneMessage ? " in one message" : " one per message"));
      sendWith(JX_HEADER_SIZE, count, oneMessage);
      unsigned char buffer[JX_HEADER_SIZE];
      alignas(cmsghdr) unsigned char control[RECEIVE_CONTROL_CAPACITY];
      DatagramReceipt receipt;
      ASSERT_TRUE(receiveDatagramWithRights(sockets[1], buffer, sizeof buffer, 0, control, nullptr, &receipt));
      EXPECT_EQ(receipt.length, static_cast<ssize_t>(JX_HEADER_SIZE));
      EXPECT_FALSE(receipt.truncated);
      Credentials credentials;
      // Preset to a value no process has, so the check below proves that the pid was really filled
      // in.
      credentials.pid = -1;
      ASSERT_TRUE(getCredentialsFromMsgHdr(&credentials, &receipt.header));
      EXPECT_EQ(credentials.pid, getpid());
      // Sixteen descriptors mean one kept and 15 closed; none or one means no surplus.
      EXPECT_EQ(receipt.surplusClosed, count > 1 ? count - 1 : 0);
      if (count == 0) {
        EXPECT_EQ(receipt.descriptor, -1);
      } else {
        ASSERT_NE(receipt.descriptor, -1);
        struct stat kept;
        ASSERT_EQ(fstat(receipt.descriptor, &kept), 0);
        // The received number differs from the one sent, so the device number is compared to show
        // that both refer to the same device.
        EXPECT_EQ(kept.st_rdev, original.st_rdev);
        EXPECT_EQ(openDescriptorCount(), before + 1);
      }
      // Closing also resets the field to -1, and the count must return to the baseline before the
      // next round.
      closeReceivedDescriptor(&receipt);
      EXPECT_EQ(receipt.descriptor, -1);
      EXPECT_EQ(openDescriptorCount(), before);
    }
  }
}

TEST_F(DatagramReceiptTest, LongerDatagramIsMarkedTruncated) {
  // Twelve bytes more than the buffer holds; a datagram socket discards the excess instead of
  // leaving it for the next read.
  sendWith(JX_HEADER_SIZE + 12, 3);
  unsigned char buffer[JX_HEADER_SIZE];
  alignas(cmsghdr) unsigned char control[RECEIVE_CONTROL_CAPACITY];
  DatagramReceipt receipt;
  ASSERT_TRUE(receiveDatagramWithRights(sockets[1], buffer, sizeof buffer, 0, control, nullptr, &receipt));
  EXPECT_TRUE(receipt.truncated);
  closeReceivedDescriptor(&receipt);
  // The queue is empty by now, so a non-blocking receive fails with EAGAIN, and the receipt must
  // then name no descriptor.
  DatagramReceipt failed;
  EXPECT_FALSE(receiveDatagramWithRights(sockets[1], buffer, sizeof buffer, MSG_DONTWAIT, control, nullptr, &failed));
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(failed.descriptor, -1);
}

// The translator's listener receives through the same routine: whether the datagram is
// taken or refused, only a taken one's first descriptor stays open.
TEST_F(DatagramReceiptTest, ListenerKeepsNoSurplusDescriptor) {
  // Created before the baseline is taken, so that descriptors it might hold itself do not disturb
  // the comparison.
  CommonListener listener;
  const int before = openDescriptorCount();
  // One exact length, one shorter than the 88-byte header and one 8 bytes longer.
  const struct {
    std::size_t sent;
    CommonListener::ReceiveMessageError result;
  } rows[] = {{JX_HEADER_SIZE, CommonListener::RECEIVE_OK},
              {60, CommonListener::RECEIVE_WRONG_LENGTH},
              {JX_HEADER_SIZE + 8, CommonListener::RECEIVE_WRONG_LENGTH}};
  for (const auto& row : rows) {
    for (unsigned count : {1u, 16u, MAX_PASSED_DESCRIPTORS}) {
      SCOPED_TRACE(testing::Message() << row.sent << " bytes, " << count << " descriptors");
      sendWith(row.sent, count);
      ReceivedMessage received(JX_HEADER_SIZE);
      ASSERT_EQ(listener.readDataFromFD(sockets[1], &received), row.result);
      // After RECEIVE_OK the descriptor belongs to the caller, so the test closes it before
      // counting. For a refused datagram the listener must have closed them all.
      if (row.result == CommonListener::RECEIVE_OK) {
        ASSERT_NE(received.header->descriptor, -1);
        close(received.header->descriptor);
      }
      EXPECT_EQ(openDescriptorCount(), before);
    }
  }
}

}  // namespace
