// The inotify type's byte order and the USB type's converted device content.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "WorldFixture.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SpecialFileTypes.h"

namespace {

// The descriptor types are called directly, without a system call around them. A failure sets flag
// and returns the positive errno, so a test has to look at flag to tell an error from a count.
class SmallFileTypesTest : public WorldFixture {
 protected:
  void SetUp() override {
    WorldFixture::SetUp();
    getSubjectFileDescriptorTable(bench.context)->resize(256);
  }
  syscallbench::Bench bench;
  int flag = 0;
  SyscallError error{&flag, nullptr};
};

void putBig32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}
void putLittle32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

TEST_F(SmallFileTypesTest, InotifyRecordsInTheSubjectsByteOrder) {
  // Two records as the host hands them over (big-endian words), the second with a
  // 16-byte name.
  std::vector<std::uint8_t> host;
  std::vector<std::uint8_t> expected;
  // The fourth word is the length of the name that follows. The first record is 16 bytes and the
  // second 16 + 16, which gives the 48 checked below.
  const std::uint32_t words[2][4] = {{1, 0x100, 0, 0}, {2, 0x40000100, 7, 16}};
  for (const auto& record : words) {
    for (std::uint32_t word : record) {
      putBig32(host, word);
      putLittle32(expected, word);
    }
  }
  // Twelve letters and four zero bytes. A name is bytes, not words, so both sides get the same
  // copy.
  const char name[16] = "created-file";
  host.insert(host.end(), name, name + 16);
  expected.insert(expected.end(), name, name + 16);
  ASSERT_EQ(host.size(), 48u);
  int ends[2];
  // A pipe takes the inotify descriptor's place because doRead gets a plain host descriptor, and
  // the test can choose the bytes that arrive.
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], host.data(), host.size()), 48);
  std::vector<std::uint8_t> buffer(64, 0xee);
  EXPECT_EQ(InotifyFileDescriptor::doRead(bench.context, error, ends[0], buffer.data(), buffer.size()), 48);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 48), expected);
  EXPECT_EQ(flag, 0);
  close(ends[0]);
  close(ends[1]);
}

// A device file as a ppc64 kernel stores it: idVendor 0x1234 big-endian at offset 8, one
// configuration block of 25 bytes (little-endian, unchanged).
class UsbDeviceTest : public SmallFileTypesTest {
 protected:
  void SetUp() override {
    SmallFileTypesTest::SetUp();
    // The 16-bit fields are written high byte first: 0x02, 0x00 at offset 2 must reach the subject
    // as 0x00, 0x02.
    device = {18, 1, 0x02, 0x00, 0, 0, 0, 64, 0x12, 0x34, 0x56, 0x78, 0x01, 0x00, 1, 2, 3, 1};
    // Three descriptors of 9, 9 and 7 bytes; the 25 in the third byte is their total.
    configuration = {9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 1, 3, 1, 1, 0, 7, 5, 0x81, 3, 8, 0, 10};
    std::vector<std::uint8_t> content = device;
    content.insert(content.end(), configuration.begin(), configuration.end());
    hostPath = root + "/001";
    FILE* file = std::fopen(hostPath.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
    // The target path: world root 0 in front of the host's own file.
    std::string target = root + hostPath;
    fd = UsbFileDescriptor::doOpen(bench.context, error, target.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(getSubjectFileDescriptorTable(bench.context)->lookupType(fd), FDT_USB);
  }
  void TearDown() override {
    close(fd);
    SmallFileTypesTest::TearDown();
  }
  std::vector<std::uint8_t> read(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    SyscallReturn n = UsbFileDescriptor::doRead(bench.context, error, fd, bytes.data(), count);
    // An error comes back as a positive number, so EINVAL would look like 22 bytes read. Testing
    // flag as well turns it into an empty result.
    bytes.resize(n < 0 || flag != 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
  }

  std::vector<std::uint8_t> device;
  std::vector<std::uint8_t> configuration;
  std::string hostPath;
  int fd = -1;
};

TEST_F(UsbDeviceTest, TheDeviceDescriptorInUsbOrder) {
  std::vector<std::uint8_t> all = read(64);
  // 18 bytes of device descriptor and 25 of configuration; the 64 asked for are cut to what
  // exists.
  ASSERT_EQ(all.size(), 43u);
  EXPECT_EQ(all[8], 0x34);
  EXPECT_EQ(all[9], 0x12);
  EXPECT_EQ(all[2], 0x00);
  EXPECT_EQ(all[3], 0x02);
  EXPECT_EQ(std::vector<std::uint8_t>(all.begin() + 18, all.end()), configuration);
  // Two reads of 9 bytes give one of 18.
  loff_t position = 0;
  // The read above left the position at 43, so it has to go back to 0 before the two short reads.
  EXPECT_EQ(UsbFileDescriptor::doLlseek(bench.context, error, fd, 0, &position, SEEK_SET), 0);
  std::vector<std::uint8_t> first = read(9);
  std::vector<std::uint8_t> second = read(9);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(first, std::vector<std::uint8_t>(all.begin(), all.begin() + 18));
}

TEST_F(UsbDeviceTest, PositionsAndEnds) {
  std::uint8_t bytes[8];
  // Offset 43 is the end and gives 0 bytes; 44 lies past it and is an error, not an empty read.
  EXPECT_EQ(UsbFileDescriptor::doPread(bench.context, error, fd, bytes, 8, 43), 0);
  EXPECT_EQ(UsbFileDescriptor::doPread(bench.context, error, fd, bytes, 8, 44), EINVAL);
  EXPECT_EQ(flag, 1);
  // The test clears flag by hand, so that the next failure is seen as its own.
  flag = 0;
  EXPECT_EQ(UsbFileDescriptor::doLseek(bench.context, error, fd, 0, SEEK_END), 43);
  EXPECT_EQ(UsbFileDescriptor::doLseek(bench.context, error, fd, -3, SEEK_CUR), 40);
  // An unknown origin fails and must leave the position at 40, which the SEEK_CUR query below
  // confirms.
  EXPECT_EQ(UsbFileDescriptor::doLseek(bench.context, error, fd, 0, 3), EINVAL);
  EXPECT_EQ(flag, 1);
  flag = 0;
  EXPECT_EQ(UsbFileDescriptor::doLseek(bench.context, error, fd, 0, SEEK_CUR), 40);
  // A dup'ed number shares content and position.
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  int copy = dup(fd);
  table->shareEntry(fd, copy);
  // The position is 40 of 43, so 3 of the 8 bytes asked for are left. The move made through the
  // copy then shows on the first descriptor.
  EXPECT_EQ(UsbFileDescriptor::doRead(bench.context, error, copy, bytes, 8), 3);
  EXPECT_EQ(UsbFileDescriptor::doLseek(bench.context, error, fd, 0, SEEK_CUR), 43);
  table->releaseEntry(copy);
  close(copy);
}

TEST_F(UsbDeviceTest, AReadAtOffsetZeroFetchesAgain) {
  std::vector<std::uint8_t> before = read(18);
  // The host file changes; a read at offset 0 sees the new content.
  std::FILE* file = std::fopen(hostPath.c_str(), "r+b");
  ASSERT_NE(file, nullptr);
  std::fseek(file, 8, SEEK_SET);
  // Offset 8 holds the high byte of the big-endian vendor number. After the swap it is byte 9, so
  // 0x12 there becomes 0x43.
  std::fputc(0x43, file);
  std::fclose(file);
  std::uint8_t bytes[18];
  // A positioned read is used because the earlier read left the position at 18, and a fetch is
  // expected at offset 0.
  EXPECT_EQ(UsbFileDescriptor::doPread(bench.context, error, fd, bytes, 18, 0), 18);
  EXPECT_EQ(bytes[9], 0x43);
  EXPECT_EQ(before[9], 0x12);
}

}  // namespace
