// The storage families of ioctl through the recorder: SCSI generic pass-through and the
// SCSI requests, CD-ROM drives and tapes. No such devices exist here: the host's answers
// are the recorder's, in the host's own layout.
#include <scsi/sg.h>
#include <sys/mtio.h>
#include <sys/uio.h>

#include "DeviceIoctlFixture.h"

namespace {

class StorageIoctls : public DeviceIoctlFixture {
 protected:
  std::int32_t kind() const override { return FDT_BLOCK_DEVICE_B; }  // SCSI-capable: 'S' requests reach SCSI
};

struct mtop hostMtop(short op, int count) {
  struct mtop record;
  std::memset(&record, 0, sizeof record);
  record.mt_op = op;
  record.mt_count = count;
  return record;
}

struct mtget hostMtget() {
  struct mtget record;
  std::memset(&record, 0, sizeof record);
  record.mt_type = 0x100000002L;  // only the low half reaches the i386 long
  record.mt_resid = -3;
  record.mt_dsreg = 4;
  record.mt_gstat = 0x41010000;
  record.mt_erreg = 6;
  record.mt_fileno = 7;
  record.mt_blkno = 5;
  return record;
}

struct mtpos hostMtpos() {
  struct mtpos record;
  record.mt_blkno = 0x1234567890L;
  return record;
}

TEST_F(StorageIoctls, RecordsAndWordsReachTheHostInItsLayoutAndComeBackInTheI386s) {
  const Bytes idlun = Image().u32(0x01020304).u32(0x05060708);
  Bytes pci(20);
  for (int i = 0; i < 20; ++i) pci[i] = static_cast<std::uint8_t>('a' + i);
  std::uint32_t bus = 0x0A0B0C0D;
  runCases({
      {"MTIOCTOP", 0x40086D01, Image().u16(3).u16(0xEEEE).u32(0xFFFFFFFE), 0x80086D01, bytesOf(hostMtop(3, -2)), {},
       Image().u16(3).u16(0xEEEE).u32(0xFFFFFFFE)},
      {"MTIOCGET", 0x801C6D02, {}, 0x40306D02, Bytes(sizeof(struct mtget), 0), bytesOf(hostMtget()),
       Image().u32(2).u32(0xFFFFFFFD).u32(4).u32(0x41010000).u32(6).u32(7).u32(5)},
      {"MTIOCPOS", 0x80046D03, {}, 0x40086D03, Bytes(8, 0), bytesOf(hostMtpos()), Image().u32(0x34567890)},
      {"SCSI_IOCTL_GET_IDLUN", 0x5382, {}, 0x5382, Bytes(8, 0), Image().u32(0x04030201).u32(0x08070605).bytes,
       idlun},  // the host's words in its order: swapped into the i386's
      {"SCSI_IOCTL_GET_BUS_NUMBER", 0x5386, {}, 0x5386, Bytes(4, 0), bytesOf(bus), Image().u32(bus)},
      {"SCSI_IOCTL_GET_PCI", 0x5387, {}, 0x5387, Bytes(20, 0), pci, pci},
  });
}

TEST_F(StorageIoctls, ValuesAndZerosPassAsTheTableSays) {
  hold(DEVICE, FDT_NATIVE);  // an ordinary descriptor: 'S' requests reach the CD-ROM family
  struct {
    std::uint32_t request;
    long expected;
  } const cases[] = {{0x5309, 0}, {0x530A, RECORD}, {0x530F, RECORD}, {0x5319, 0}, {0x5331, RECORD}};
  for (const auto& c : cases) {
    const Exchange done = exchange(c.request, {}, 0);
    EXPECT_FALSE(done.outcome.error);
    EXPECT_EQ(done.hostRequest, c.request);
    EXPECT_EQ(done.hostArgument, c.expected) << std::hex << c.request;
  }
  // The table of contents' header: two bytes back; nothing asked of the host when the
  // record is not there.
  const Exchange toc = exchange(0x5305, {}, 2, Bytes{1, 9});
  EXPECT_EQ(Bench::loadBytes(RECORD, 3), (Bytes{1, 9, 0xEE}));
  EXPECT_TRUE(exchange(0x5305, {}, 2, {}, 0, UNMAPPED).outcome.failedWith(EFAULT));
  EXPECT_EQ(exchange(0x5305, {}, 2, {}, 0, UNMAPPED).calls, 0u);
  expectUnserved(0x5303, "doCdromIoctl");  // CDROMPLAYMSF
  expectUnserved(0x6D04, "doMagTapeIoctl");
  expectUnserved(0x2286, "doScsiIoctl");
}

// A subject SCSI request: every number distinct, pointers into the area.
constexpr std::uint32_t AREA = DeviceIoctlFixture::AREA;
Image subjectSgIo(std::uint16_t vectorCount, std::uint32_t dxferp) {
  return std::move(Image()
                       .u32('S')
                       .u32(0xFFFFFFFD)
                       .u8(6)
                       .u8(32)
                       .u16(vectorCount)
                       .u32(512)
                       .u32(dxferp)
                       .u32(AREA + 0x800)
                       .u32(AREA + 0x900)
                       .u32(0x11223344)
                       .u32(0x55667788)
                       .u32(0xFFFFFFF0)
                       .u32(AREA + 0xA00)
                       .u8(0x71)
                       .u8(0x72)
                       .u8(0x73)
                       .u8(0x74)
                       .u16(0x7576)
                       .u16(0x7778)
                       .u32(0xFFFFFF00)
                       .u32(0x0A0B0C0D)
                       .u32(0x10203040));
}

TEST_F(StorageIoctls, TheScsiRequestCarriesItsFieldsAndPointersAndComesBackWithoutThem) {
  // One buffer: the host sees the subject's pointers zero-extended.
  const Bytes subject = subjectSgIo(0, AREA + 0x600);
  struct sg_io_hdr answer;
  std::memset(&answer, 0, sizeof answer);
  answer.interface_id = 'S';
  answer.dxfer_direction = -4;
  answer.cmd_len = 10;
  answer.mx_sb_len = 18;
  answer.dxfer_len = 4096;
  answer.dxferp = reinterpret_cast<void*>(0xDEADBEEFCAFEL);  // pointers are never written back
  answer.timeout = 1;
  answer.flags = 2;
  answer.pack_id = -7;
  answer.status = 2;
  answer.masked_status = 1;
  answer.msg_status = 3;
  answer.sb_len_wr = 18;
  answer.host_status = 0x0102;
  answer.driver_status = 0x0304;
  answer.resid = -5;
  answer.duration = 99;
  answer.info = 0x0F0E0D0C;
  const Exchange done = exchange(0x2285, subject, sizeof(struct sg_io_hdr), bytesOf(answer));
  ASSERT_FALSE(done.outcome.error);
  EXPECT_EQ(done.hostRequest, 0x2285u);
  struct sg_io_hdr seen;
  std::memcpy(&seen, done.hostIn.data(), sizeof seen);
  EXPECT_EQ(seen.interface_id, 'S');
  EXPECT_EQ(seen.dxfer_direction, -3);
  EXPECT_EQ(seen.cmd_len, 6);
  EXPECT_EQ(seen.mx_sb_len, 32);
  EXPECT_EQ(seen.iovec_count, 0);
  EXPECT_EQ(seen.dxfer_len, 512u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(seen.dxferp), AREA + 0x600u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(seen.cmdp), AREA + 0x800u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(seen.sbp), AREA + 0x900u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(seen.usr_ptr), AREA + 0xA00u);
  EXPECT_EQ(seen.timeout, 0x11223344u);
  EXPECT_EQ(seen.pack_id, -16);
  EXPECT_EQ(seen.host_status, 0x7576);
  EXPECT_EQ(seen.resid, -256);
  EXPECT_EQ(seen.info, 0x10203040u);
  // Back: every field at its i386 place but the four pointers, which stay the subject's.
  const Bytes expected = Image()
                             .u32('S')
                             .u32(0xFFFFFFFC)
                             .u8(10)
                             .u8(18)
                             .u16(0)
                             .u32(4096)
                             .u32(AREA + 0x600)
                             .u32(AREA + 0x800)
                             .u32(AREA + 0x900)
                             .u32(1)
                             .u32(2)
                             .u32(0xFFFFFFF9)
                             .u32(AREA + 0xA00)
                             .u8(2)
                             .u8(1)
                             .u8(3)
                             .u8(18)
                             .u16(0x0102)
                             .u16(0x0304)
                             .u32(0xFFFFFFFB)
                             .u32(99)
                             .u32(0x0F0E0D0C);
  EXPECT_EQ(Bench::loadBytes(RECORD, 65), [&] {
    Bytes all = expected;
    all.push_back(0xEE);
    return all;
  }());
  // A host failure leaves the record as it was.
  const Exchange failed = exchange(0x2285, subject, 0, bytesOf(answer), EIO);
  EXPECT_TRUE(failed.outcome.failedWith(EIO));
  EXPECT_EQ(Bench::loadBytes(RECORD, 64), subject);
}

TEST_F(StorageIoctls, AScatteringRequestGetsAHostVectorOfZeroExtendedLengths) {
  const std::uint32_t vector = AREA + 0x400;
  std::vector<struct iovec> seen;
  HostCallRecorder recorder([&](const HostCall& call, int*) -> long {
    const auto* request = reinterpret_cast<const struct sg_io_hdr*>(call.arguments[2]);
    const auto* entries = static_cast<const struct iovec*>(request->dxferp);
    seen.assign(entries, entries + request->iovec_count);
    return 0;
  });
  Bench::fill(AREA, 0x1000, 0xEE);
  Bench::storeBytes(RECORD, subjectSgIo(2, vector));
  Bench::storeBytes(vector, Image().u32(AREA + 0x600).u32(16).u32(AREA + 0x700).u32(0xFFFFFFFF));
  EXPECT_FALSE(ioctl(DEVICE, 0x2285, RECORD).error);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(sizeof(struct iovec) * seen.size(), 32u);
  EXPECT_EQ(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(seen[0].iov_base)), AREA + 0x600);
  EXPECT_EQ(seen[0].iov_len, 16u);
  EXPECT_EQ(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(seen[1].iov_base)), AREA + 0x700);
  EXPECT_EQ(seen[1].iov_len, 0xFFFFFFFFu);  // an unsigned size: never a negative length
  // The vector's pointer stays the subject's.
  EXPECT_EQ(Bench::load32(RECORD + 16), vector);
}

TEST_F(StorageIoctls, TheHostAdaptersNameFillsAtMostOnePage) {
  struct {
    std::uint32_t length;
    std::uint32_t copied;
  } const cases[] = {{10000, 4096}, {0xFFFFFFFF, 4096}, {0, 0}, {100, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Bytes name(4096, 'n');
    const Exchange done = exchange(0x5385, Image().u32(c.length), 4, name);
    ASSERT_FALSE(done.outcome.error);
    EXPECT_EQ(done.hostIn, bytesOf(std::min(c.length, 4096u)));  // the room, as the host reads an int
    const Bytes back = Bench::loadBytes(RECORD, c.copied + 1);
    EXPECT_EQ(std::count(back.begin(), back.end(), 'n'), static_cast<long>(c.copied));
    EXPECT_EQ(back.back(), c.copied == 0 ? 0 : 0xEE);  // 0 leaves its word as it was
  }
}

// Malformed arguments: the kernel's answer, no host call, nothing written.
TEST_F(StorageIoctls, RecordsRunningIntoAHoleOrOntoAReadOnlyPageFaultBeforeTheHost) {
  struct {
    std::uint32_t request;
    std::uint32_t bytes;
    bool writes;
  } const cases[] = {{0x2285, 64, true}, {0x5382, 8, true}, {0x5386, 4, true}, {0x5387, 20, true},
                     {0x40086D01, 8, false}, {0x801C6D02, 28, true}, {0x80046D03, 4, true}, {0x5385, 4, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.request);
    HostCallRecorder recorder;
    EXPECT_TRUE(ioctl(DEVICE, c.request, UNMAPPED).failedWith(EFAULT));
    EXPECT_TRUE(ioctl(DEVICE, c.request, endingAt(c.bytes) + 1).failedWith(EFAULT));
    if (c.writes) EXPECT_TRUE(ioctl(DEVICE, c.request, READ_ONLY).failedWith(EFAULT));
    EXPECT_EQ(recorder.count(), 0u);
  }
  HostCallRecorder recorder;
  // A vector of 65535 entries on no page; a name's room running into the hole.
  Bench::storeBytes(RECORD, subjectSgIo(65535, UNMAPPED));
  EXPECT_TRUE(ioctl(DEVICE, 0x2285, RECORD).failedWith(EFAULT));
  Bench::store32(endingAt(4000), 4096);
  EXPECT_TRUE(ioctl(DEVICE, 0x5385, endingAt(4000)).failedWith(EFAULT));
  EXPECT_EQ(recorder.count(), 0u);
  // At the very end of the area the records fit.
  HostCallRecorder fits;
  EXPECT_FALSE(ioctl(DEVICE, 0x801C6D02, endingAt(28)).error);
}

}  // namespace
