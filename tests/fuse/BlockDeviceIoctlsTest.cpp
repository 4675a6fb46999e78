// The block-device, file-system, loop, raw and device-mapper families of ioctl through the
// recorder, the host's answers in its own layouts.
#include <linux/dm-ioctl.h>
#include <linux/fd.h>
#include <linux/hdreg.h>
#include <linux/loop.h>
#include <linux/msdos_fs.h>

#include <algorithm>

#include "DeviceIoctlFixture.h"
#include "fuse/syscalls-linux26-Tppc64/HostBlockRecords.h"

namespace {

// Puts i386 ioctl requests through the translation one at a time and checks what the host was
// asked and what the subject's memory holds afterwards. A typical test builds a host structure in
// native layout, hands it to exchange as the host's answer, and compares the bytes at RECORD with
// an Image, which spells out the packed little-endian record the subject expects. Tests for the
// other direction compare hostIn, the record the host received, with a native structure. Many
// reads take one byte more than the record: that byte must still be 0xEE, which shows that nothing
// was written past the end.
class BlockDeviceIoctls : public DeviceIoctlFixture {};

// The template argument written at each call fixes the width: a uint64_t gives the 8 bytes of a
// host long, where the subject's side of the same case has only the 4 bytes of u32.
template <typename T>
Bytes hostValue(T value) {
  return bytesOf(value);
}

TEST_F(BlockDeviceIoctls, SizesFlagsAndVersionsReachTheHostAsItsNumbersAndComeBackInI386Widths) {
  const std::int32_t minusTwo = -2;
  // Each case reads: i386 request, subject's record, host request, what the host receives, what it
  // answers, subject's record afterwards. The numbers differ because this host keeps the direction
  // in three bits, with a separate bit for none, so 0x1260 becomes 0x20001260. The size field
  // follows the type named in the request, not the data moved: BLKBSZGET goes from 0x80041270 to
  // 0x40081270 since a size_t grows from 4 to 8 bytes, yet both sides carry a 4-byte int. The HDIO
  // numbers are plain constants and stay as they are.
  const std::vector<RecordCase> cases = {
      {"BLKGETSIZE of 2 GiB", 0x1260, {}, 0x20001260, Bytes(8, 0), hostValue<std::uint64_t>(4194304),
       Image().u32(4194304)},
      {"BLKGETSIZE64", 0x80041272, {}, 0x40081272, Bytes(8, 0), hostValue<std::uint64_t>(0x180000000ULL),
       Image().u64(0x180000000ULL)},
      {"BLKBSZGET", 0x80041270, {}, 0x40081270, Bytes(4, 0), hostValue<std::int32_t>(4096), Image().u32(4096)},
      {"BLKBSZSET", 0x40041271, Image().u32(1024), 0x80081271, hostValue<std::int32_t>(1024), {}, Image().u32(1024)},
      {"BLKROGET", 0x125E, {}, 0x2000125E, Bytes(4, 0), hostValue<std::int32_t>(1), Image().u32(1)},
      {"BLKSSZGET", 0x1268, {}, 0x20001268, Bytes(4, 0), hostValue<std::int32_t>(512), Image().u32(512)},
      {"BLKRAGET: the low half", 0x1263, {}, 0x20001263, Bytes(8, 0), hostValue<std::int64_t>(0x700000100LL),
       Image().u32(0x100)},
      {"FIBMAP", 0x0001, Image().u32(7), 0x20000001, hostValue<std::int32_t>(7), hostValue<std::int32_t>(123456),
       Image().u32(123456)},
      {"FIGETBSZ", 0x0002, {}, 0x20000002, Bytes(4, 0), hostValue<std::int32_t>(4096), Image().u32(4096)},
      {"FS_IOC_GETFLAGS", 0x80046601, {}, 0x40086601, Bytes(4, 0), hostValue<std::int32_t>(0x80040),
       Image().u32(0x80040)},
      {"FS_IOC_SETFLAGS", 0x40046602, Image().u32(0x40), 0x80086602, hostValue<std::int32_t>(0x40), {},
       Image().u32(0x40)},
      {"FS_IOC_GETVERSION", 0x80047601, {}, 0x40087601, Bytes(4, 0), hostValue<std::int32_t>(minusTwo),
       Image().u32(0xFFFFFFFE)},
      {"FS_IOC_SETVERSION", 0x40047602, Image().u32(9), 0x80087602, hostValue<std::int32_t>(9), {}, Image().u32(9)},
      {"HDIO_GET_DMA", 0x030B, {}, 0x030B, Bytes(8, 0), hostValue<long>(1), Image().u32(1)},
      {"HDIO_GET_BUSSTATE", 0x031A, {}, 0x031A, Bytes(8, 0), hostValue<long>(2), Image().u32(2)},
  };
  runCases(cases);
  // BLKFLSBUF passes 0, whatever the argument word.
  EXPECT_EQ(exchange(0x1261, {}, 0).hostArgument, 0);
}

TEST_F(BlockDeviceIoctls, DiskAndFloppyRecordsComeBackAtTheirI386Places) {
  struct hd_geometry geometry = {};
  geometry.heads = 255;
  geometry.sectors = 63;
  geometry.cylinders = 0x1234;
  // A start beyond 32 bits: the i386 field is a 4-byte long, so 0x100000800 must come back as
  // 0x800.
  geometry.start = 0x100000800UL;
  exchange(0x0301, {}, 0, bytesOf(geometry));
  EXPECT_EQ(Bench::loadBytes(RECORD, 9), Image().u8(255).u8(63).u16(0x1234).u32(0x800).u8(0xEE).bytes);

  struct floppy_struct floppy = {};
  floppy.size = 2880;
  floppy.sect = 18;
  floppy.head = 2;
  floppy.track = 80;
  floppy.stretch = 0;
  floppy.gap = 0x1B;
  floppy.rate = 0;
  floppy.spec1 = 0xCF;
  floppy.fmt_gap = 0x6C;
  // The pointer is never followed here, only narrowed: 0xABCD00401234 comes back as its low half,
  // 0x00401234. Its width is also why the size in the request grows from 0x1C (28 bytes) to 0x20
  // (32 bytes).
  floppy.name = reinterpret_cast<const char*>(0xABCD00401234UL);
  const Exchange done = exchange(0x801C0204, {}, 0, bytesOf(floppy));
  EXPECT_EQ(done.hostRequest, 0x40200204u);
  EXPECT_EQ(Bench::loadBytes(RECORD, 29), Image()
                                              .u32(2880)
                                              .u32(18)
                                              .u32(2)
                                              .u32(80)
                                              .u32(0)
                                              .u8(0x1B)
                                              .u8(0)
                                              .u8(0xCF)
                                              .u8(0x6C)
                                              .u32(0x00401234)
                                              .u8(0xEE)
                                              .bytes);

  struct hd_driveid identity;
  std::memset(&identity, 0, sizeof identity);
  identity.config = 0x0040;
  // The serial number fills its 20 bytes with no room for a NUL, so these fields are copied by
  // length and later compared by range.
  std::memcpy(identity.serial_no, "SERIAL-0123456789ABC", 20);
  std::memcpy(identity.fw_rev, "FW1.0   ", 8);
  std::memcpy(identity.model, "A MODEL NAME", 12);
  identity.lba_capacity = 0x01020304;
  identity.words69_70[1] = 0x0506;
  identity.spg = 0x0A0B0C0D;
  identity.lba_capacity_2 = 0x1122334455667788ULL;
  identity.words104_125[0] = 0xBEEF;  // bytes as they are
  identity.integrity_word = 0xA5C3;
  exchange(0x030D, {}, 0, bytesOf(identity));
  const Bytes back = Bench::loadBytes(RECORD, 513);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 2), Image().u16(0x0040).bytes);
  EXPECT_EQ(std::string(back.begin() + 20, back.begin() + 40), "SERIAL-0123456789ABC");
  EXPECT_EQ(std::string(back.begin() + 46, back.begin() + 54), "FW1.0   ");
  EXPECT_EQ(std::string(back.begin() + 54, back.begin() + 66), "A MODEL NAME");
  // Offsets are twice the word number of the identity block: the capacity sits at word 60, hence
  // byte 120, and words69_70[1] is word 70, hence byte 140.
  EXPECT_EQ(Bytes(back.begin() + 120, back.begin() + 124), Image().u32(0x01020304).bytes);
  EXPECT_EQ(Bytes(back.begin() + 140, back.begin() + 142), Image().u16(0x0506).bytes);
  EXPECT_EQ(Bytes(back.begin() + 196, back.begin() + 200), Image().u32(0x0A0B0C0D).bytes);
  EXPECT_EQ(Bytes(back.begin() + 200, back.begin() + 208), Image().u64(0x1122334455667788ULL).bytes);
  // The two ends of the conversion: words without a named meaning keep the host's byte order, so
  // 0xBEEF shows up as BE EF, while the integrity word at byte 510 is swapped to little-endian and
  // 0xA5C3 shows up as C3 A5.
  EXPECT_EQ(Bytes(back.begin() + 208, back.begin() + 210), (Bytes{0xBE, 0xEF}));
  EXPECT_EQ(Bytes(back.begin() + 510, back.end()), (Bytes{0xC3, 0xA5, 0xEE}));
}

TEST_F(BlockDeviceIoctls, DriveCommandsGetRoomForTheirSectorsAndANullPointerForZero) {
  std::vector<std::size_t> sizes;
  std::vector<Bytes> commands;
  HostCallRecorder recorder([&](const HostCall& call, int*) -> long {
    // A null argument has to arrive as null. It is answered before the command bytes are read, so
    // it adds an entry to sizes but none to commands.
    if (call.arguments[2] == 0) {
      sizes.push_back(0);
      return 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(call.arguments[2]);
    // The four command bytes are kept before the memset below overwrites them in the same buffer.
    commands.emplace_back(bytes, bytes + 4);
    // The host writes what the drive returns over the whole room it asked for.
    const std::size_t room = 4 + 512 * static_cast<std::size_t>(bytes[3]);
    // Filling the whole room makes a buffer that is too small show itself as an overrun. With a
    // sector count of 255 the room is 4 + 255 * 512 = 130564 bytes, though the subject's record
    // has only 4.
    std::memset(const_cast<std::uint8_t*>(bytes), 0x5A, room);
    sizes.push_back(room);
    return 0;
  });
  EXPECT_FALSE(ioctl(DEVICE, 0x031F, 0).error);
  Bench::fill(RECORD, 8, 0xEE);
  Bench::storeBytes(RECORD, {0xEC, 0, 0, 255});
  EXPECT_FALSE(ioctl(DEVICE, 0x031F, RECORD).error);
  ASSERT_EQ(sizes, (std::vector<std::size_t>{0, 4 + 255 * 512}));
  EXPECT_EQ(commands[0], (Bytes{0xEC, 0, 0, 255}));
  EXPECT_EQ(Bench::loadBytes(RECORD, 5), (Bytes{0xEC, 0, 0, 255, 0xEE}));  // nothing comes back
}

TEST_F(BlockDeviceIoctls, VfatEntriesComeBack268BytesApartFromHostEntries280Apart) {
  // An i386 entry is 4 + 4 + 2 + 256 = 266 bytes, padded to 268; with 8-byte longs it is 274,
  // padded to 280. The requests carry room for two entries, so their size field goes from 0x218
  // (536) to 0x230 (560).
  struct __fat_dirent entries[2];
  std::memset(entries, 0x77, sizeof entries);  // what no field covers is never copied
  entries[0].d_ino = 0x100000011L;
  entries[0].d_off = 1;
  entries[0].d_reclen = 5;
  std::strcpy(entries[0].d_name, "SHORT");
  entries[1].d_ino = 22;
  entries[1].d_off = 2;
  entries[1].d_reclen = 0xFFFF;  // a length past the name's room: 256 bytes at most
  std::memset(entries[1].d_name, 'L', sizeof entries[1].d_name);
  const Exchange done = exchange(0x82187201, {}, 0, bytesOf(entries));
  EXPECT_EQ(done.hostRequest, 0x42307201u);
  const Bytes back = Bench::loadBytes(RECORD, 2 * 268 + 1);
  EXPECT_EQ(Bytes(back.begin(), back.begin() + 16), Image().u32(0x11).u32(1).u16(5).raw({'S', 'H', 'O', 'R', 'T', 0}).bytes);
  // The length is reported as the host gave it, 0xFFFF; only the number of name bytes copied is
  // limited to 256.
  EXPECT_EQ(Bytes(back.begin() + 268, back.begin() + 278), Image().u32(22).u32(2).u16(0xFFFF).bytes);
  EXPECT_EQ(std::count(back.begin() + 278, back.begin() + 278 + 256, 'L'), 256);
  EXPECT_EQ(back.back(), 0xEE);
  EXPECT_EQ(exchange(0x82187202, {}, 0, bytesOf(entries)).hostRequest, 0x42307202u);
}

TEST_F(BlockDeviceIoctls, LoopStatusConvertsEachWay) {
  // This record has the same field offsets on both sides, 232 bytes in all, so only the byte order
  // of its numbers changes and the names pass through.
  struct loop_info64 status64;
  std::memset(&status64, 0, sizeof status64);
  status64.lo_device = 0x0803;
  status64.lo_inode = 0x123456789AULL;
  status64.lo_offset = 512;
  status64.lo_sizelimit = 0;
  status64.lo_number = 3;
  status64.lo_flags = LO_FLAGS_AUTOCLEAR;
  std::strcpy(reinterpret_cast<char*>(status64.lo_file_name), "/tmp/image");
  exchange(0x4C05, {}, 0, bytesOf(status64));
  const Bytes back = Bench::loadBytes(RECORD, 233);
  EXPECT_EQ(Bytes(back.begin() + 24, back.begin() + 32), Image().u64(512).bytes);
  EXPECT_EQ(Bytes(back.begin() + 8, back.begin() + 16), Image().u64(0x123456789AULL).bytes);
  EXPECT_EQ(Bytes(back.begin() + 40, back.begin() + 44), Image().u32(3).bytes);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data() + 56)), "/tmp/image");
  EXPECT_EQ(back.back(), 0xEE);
  // In: the host record byte for byte.
  Bench::storeBytes(RECORD, Bytes(back.begin(), back.end() - 1));
  // The record just read is sent back as a set request, so the host must receive exactly the
  // structure it answered with; a field swapped in one direction only would show here.
  EXPECT_EQ(exchange(0x4C04, Bytes(back.begin(), back.end() - 1), sizeof status64).hostIn, bytesOf(status64));

  // The old record: 16-bit devices, 32-bit longs and offset.
  const Bytes old = Image()
                        .u32(1)
                        .u16(0x0701)
                        .u16(0xEEEE)
                        .u32(0x8899AABB)
                        .u16(0x0702)
                        .u16(0xEEEE)
                        .u32(4096)
                        .u32(0)
                        .u32(0)
                        .u32(4)
                        .text("/tmp/old", 64)
                        .raw(Bytes(32, 0x33))
                        .u32(5)
                        .u32(6)
                        .u32(0xEEEEEEEE);
  struct loop_info host;
  std::memset(&host, 0, sizeof host);
  host.lo_number = 1;
  host.lo_device = 0x0701;
  // The top bit of the 32-bit inode is set on purpose: it must widen to 0x000000008899AABB,
  // without sign extension.
  host.lo_inode = 0x8899AABB;
  host.lo_rdevice = 0x0702;
  host.lo_offset = 4096;
  host.lo_flags = 4;
  std::strcpy(host.lo_name, "/tmp/old");
  std::memset(host.lo_encrypt_key, 0x33, sizeof host.lo_encrypt_key);
  host.lo_init[0] = 5;
  host.lo_init[1] = 6;
  const Exchange in = exchange(0x4C02, old, sizeof host);
  EXPECT_EQ(in.hostRequest, 0x4C02u);
  // The whole host structure is compared, and everything not assigned above is zero, so the 0xEE
  // bytes in the subject's pads and reserved words must not reach the host.
  EXPECT_EQ(in.hostIn, bytesOf(host));
  exchange(0x4C03, {}, 0, bytesOf(host));
  Bytes expected = old;
  std::fill(expected.begin() + 6, expected.begin() + 8, 0);      // pads the kernel writes as zeros
  std::fill(expected.begin() + 14, expected.begin() + 16, 0);
  std::fill(expected.begin() + 136, expected.end(), 0);          // reserved
  expected.push_back(0xEE);
  EXPECT_EQ(Bench::loadBytes(RECORD, 141), expected);
}

TEST_F(BlockDeviceIoctls, RawBindingsConvertTheirDeviceNumbers) {
  hostblock::RawConfigRequest unbound = {};
  unbound.rawMinor = 1;
  // The i386 record is 4 + 8 + 8 = 20 bytes, since a 64-bit field there needs only 4-byte
  // alignment; the host places the first device number at offset 8. The answer has both device
  // numbers as 0, so the subject's 0xEE bytes and its 7 must be overwritten.
  const Exchange done = exchange(0xAC01, Image().u32(1).u64(0xEEEEEEEEEEEEEEEEULL).u64(7), sizeof unbound,
                                 bytesOf(unbound));
  EXPECT_EQ(done.hostRequest, 0x2000AC01u);
  hostblock::RawConfigRequest asked = {1, 0xEEEEEEEEEEEEEEEEULL, 7};
  EXPECT_EQ(done.hostIn, bytesOf(asked));
  EXPECT_EQ(Bench::loadBytes(RECORD, 21), Image().u32(1).u64(0).u64(0).u8(0xEE).bytes);
  EXPECT_EQ(exchange(0xAC00, Image().u32(2).u64(8).u64(1), 0).hostRequest, 0x2000AC00u);
}

TEST_F(BlockDeviceIoctls, UnservedRequestsAreLoggedAndOneIsRefusedSilently) {
  expectUnserved(0x4210, "doMiscIoctl");        // a 'B' request on no BNEP socket
  expectUnserved(0xC020660B, "doMiscIoctl");    // FS_IOC_FIEMAP
  expectUnserved(0x4C80, "doLoopIoctl");        // LOOP_CTL_ADD
  expectUnserved(0xAC02, "doRawIoctl");
  HostCallRecorder recorder;
  // The capture has to start before the call, since the refusal is expected to print nothing,
  // unlike the requests above.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ioctl(DEVICE, 0x0330, RECORD).failedWith(EINVAL));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(BlockDeviceIoctls, RecordsRunningIntoAHoleOrOntoAReadOnlyPageFaultBeforeTheHost) {
  // Each case gives the i386 size of the record and whether the call writes to it. The size must
  // be exact: one byte too few or too many would move the boundary that the loop checks.
  struct {
    std::uint32_t request;
    std::uint32_t bytes;
    bool writes;
  } const cases[] = {
      {0x0001, 4, true},       {0x0002, 4, true},       {0x0301, 8, true},     {0x030B, 4, true},
      {0x030D, 512, true},     {0x031F, 4, false},      {0x1260, 4, true},     {0x80041272, 8, true},
      {0x40041271, 4, false},  {0x801C0204, 28, true},  {0x82187201, 536, true}, {0x4C02, 140, false},
      {0x4C03, 140, true},     {0x4C04, 232, false},    {0x4C05, 232, true},   {0xAC00, 20, false},
      {0xAC01, 20, true},      {0xFD00, 312, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.request);
    HostCallRecorder recorder;
    // The record is placed so that its last byte is the last mapped one: moved up by one byte it
    // must fault, unmoved it must succeed. Zeros also keep the drive command's sector count at 0.
    Bench::fill(endingAt(c.bytes), c.bytes, 0);
    if (c.bytes >= 16) Bench::store32(endingAt(c.bytes) + 12, c.bytes);  // a device-mapper header's own size
    EXPECT_TRUE(ioctl(DEVICE, c.request, UNMAPPED).failedWith(EFAULT));
    EXPECT_TRUE(ioctl(DEVICE, c.request, endingAt(c.bytes) + 1).failedWith(EFAULT));
    // Only requests that write back can fault here, because reading from a read-only page
    // succeeds.
    if (c.writes) EXPECT_TRUE(ioctl(DEVICE, c.request, READ_ONLY).failedWith(EFAULT));
    EXPECT_EQ(recorder.count(), 0u);
    // A fresh recorder for the call that should go through, so that the count checked above covers
    // the faulting calls alone.
    HostCallRecorder fits;
    EXPECT_FALSE(ioctl(DEVICE, c.request, endingAt(c.bytes)).error);
  }
}

// The device-mapper: a header of data_size bytes at RECORD, the host's answer a whole
// buffer in its layout.
struct DeviceMapperHost {
  explicit DeviceMapperHost(std::uint32_t dataSize) : bytes(dataSize, 0) {
    header().version[0] = 4;
    header().data_size = dataSize;
    // The payload starts right behind the 312-byte header, which is why the tests below place
    // their first record at offset 312.
    header().data_start = sizeof(struct dm_ioctl);
  }
  struct dm_ioctl& header() { return *reinterpret_cast<struct dm_ioctl*>(bytes.data()); }
  template <typename T>
  T& at(std::uint32_t offset) {
    // Offsets count from the start of the buffer, header included, and values are stored in the
    // host's byte order. Nothing checks the range, so offset plus size must stay within dataSize.
    return *reinterpret_cast<T*>(bytes.data() + offset);
  }
  void name(std::uint32_t offset, const char* text) { std::strcpy(reinterpret_cast<char*>(bytes.data() + offset), text); }
  Bytes bytes;
};

// Builds the 312 header bytes only, whatever dataSize claims: the size sits at offset 12, the
// payload start at 16 and the name at 48. A test that needs payload bytes appends them itself.
Bytes subjectHeader(std::uint32_t dataSize, const char* name = "") {
  return Image().u32(4).u32(0).u32(0).u32(dataSize).u32(312).u32(0).u32(0).u32(0).u32(0).u32(0).u64(0).text(name, 128)
      .zeros(129 + 7);
}

TEST_F(BlockDeviceIoctls, DeviceMapperHeadersAndListsComeBackInI386Order) {
  // DM_VERSION: the version triple swapped, nothing else asked of the payload.
  DeviceMapperHost version(312);
  version.header().version[0] = 4;
  version.header().version[1] = 48;
  version.header().version[2] = 0;
  const Exchange done = exchange(0xC138FD00, subjectHeader(312, "vg-root"), 312, version.bytes);
  // The number is the same on both sides: read and write together set the top two bits in either
  // encoding, and the header is 312 (0x138) bytes in both.
  EXPECT_EQ(done.hostRequest, 0xC138FD00u);
  struct dm_ioctl seen;
  std::memcpy(&seen, done.hostIn.data(), sizeof seen);
  EXPECT_EQ(seen.data_size, 312u);
  EXPECT_EQ(seen.data_start, 312u);
  EXPECT_STREQ(seen.name, "vg-root");
  EXPECT_EQ(Bench::loadBytes(RECORD, 12), Image().u32(4).u32(48).u32(0).bytes);

  // DM_LIST_DEVICES: two devices, their next fields swapped and their names ended.
  DeviceMapperHost list(1024);
  list.at<std::uint64_t>(312) = 0xFD00000001ULL;
  // The distance counts from this record: 312 + 24 = 336, where the second device starts. A
  // distance of 0 ends the list.
  list.at<std::uint32_t>(320) = 24;
  list.name(324, "first");
  list.at<std::uint64_t>(336) = 0xFD00000002ULL;
  list.at<std::uint32_t>(344) = 0;
  list.name(348, "second-device");
  exchange(0xC138FD02, subjectHeader(1024), 1024, list.bytes);
  // The name and its NUL end at offset 329. Byte 330 must still be 0xEE although the host's buffer
  // holds 0 there, so the gap before the next record is not copied.
  EXPECT_EQ(Bench::loadBytes(RECORD + 312, 19),
            Image().u64(0xFD00000001ULL).u32(24).raw({'f', 'i', 'r', 's', 't', 0, 0xEE}).bytes);
  EXPECT_EQ(Bench::loadBytes(RECORD + 336, 27),
            Image().u64(0xFD00000002ULL).u32(0).text("second-device", 14).u8(0xEE).bytes);

  // DM_LIST_VERSIONS: chained from each record.
  DeviceMapperHost versions(512);
  versions.at<std::uint32_t>(312) = 24;
  versions.at<std::uint32_t>(316) = 1;
  versions.at<std::uint32_t>(320) = 2;
  versions.at<std::uint32_t>(324) = 3;
  versions.name(328, "linear");
  versions.at<std::uint32_t>(336) = 0;
  versions.at<std::uint32_t>(340) = 9;
  versions.name(352, "zero");
  exchange(0xC138FD0D, subjectHeader(512), 512, versions.bytes);
  EXPECT_EQ(Bench::loadBytes(RECORD + 312, 24), Image().u32(24).u32(1).u32(2).u32(3).text("linear", 7).u8(0xEE).bytes);
  EXPECT_EQ(Bench::loadBytes(RECORD + 336, 21), Image().u32(0).u32(9).u32(0).u32(0).text("zero", 5).bytes);

  // DM_TABLE_STATUS: next counts from the first target.
  DeviceMapperHost status(1024);
  status.header().target_count = 2;
  status.at<std::uint64_t>(312) = 0;
  status.at<std::uint64_t>(320) = 2048;
  status.at<std::int32_t>(328) = 0;
  // Both distances are measured from offset 312: 56 leads to the second target at 368, and the 112
  // stored there leads to 424, just behind its status text. The walk ends by target_count, not by
  // a zero distance.
  status.at<std::uint32_t>(332) = 56;
  status.name(336, "linear");
  status.name(352, "8:1 0");
  status.at<std::uint64_t>(368) = 2048;
  status.at<std::uint64_t>(376) = 4096;
  status.at<std::int32_t>(384) = -1;
  status.at<std::uint32_t>(388) = 112;
  status.name(392, "striped");
  status.name(408, "2 8 8:2 0 8:3 0");
  exchange(0xC138FD0C, subjectHeader(1024), 1024, status.bytes);
  EXPECT_EQ(Bench::loadBytes(RECORD + 312, 47),
            Image().u64(0).u64(2048).u32(0).u32(56).text("linear", 16).text("8:1 0", 6).u8(0xEE).bytes);
  EXPECT_EQ(Bench::loadBytes(RECORD + 368, 56),
            Image().u64(2048).u64(4096).u32(0xFFFFFFFF).u32(112).text("striped", 16).text("2 8 8:2 0 8:3 0", 16).bytes);

  // DM_TABLE_LOAD: the header alone, its payload neither sent nor touched.
  Bytes load = subjectHeader(400);
  // The filler tells the two checks apart: the host must see zeros behind the header instead of
  // 0x66, and the subject must still find its 0x66 afterwards.
  load.resize(400, 0x66);
  const Exchange loaded = exchange(0xC138FD09, load, 400, DeviceMapperHost(400).bytes);
  EXPECT_EQ(Bytes(loaded.hostIn.begin() + 312, loaded.hostIn.end()), Bytes(88, 0));
  EXPECT_EQ(Bench::loadBytes(RECORD + 312, 88), Bytes(88, 0x66));
}

TEST_F(BlockDeviceIoctls, HostileDeviceMapperSizesAndChainsEndSafely) {
  {
    HostCallRecorder recorder;
    // Sizes below the 312-byte header are refused as invalid. The largest size passes that test
    // but reaches beyond the mapped memory, so it faults instead; in neither case is the host
    // called.
    for (std::uint32_t size : {0u, 311u}) {
      Bench::storeBytes(RECORD, subjectHeader(size));
      EXPECT_TRUE(ioctl(DEVICE, 0xC138FD00, RECORD).failedWith(EINVAL)) << size;
    }
    Bench::storeBytes(RECORD, subjectHeader(0xFFFFFFFF));
    EXPECT_TRUE(ioctl(DEVICE, 0xC138FD00, RECORD).failedWith(EFAULT));
    EXPECT_EQ(recorder.count(), 0u);
  }
  // A chain looping back on itself, and one pointing past the buffer.
  DeviceMapperHost looping(512);
  // Added in 32 bits, 312 - 32 gives 280, which lies inside the header; the walk must stop rather
  // than follow it.
  looping.at<std::uint32_t>(320) = 0xFFFFFFE0;  // -32: backwards
  looping.name(324, "loop");
  EXPECT_FALSE(exchange(0xC138FD02, subjectHeader(512), 512, looping.bytes).outcome.error);
  DeviceMapperHost past(512);
  // 312 + 4096 = 4408 lies far behind the 512-byte buffer, so the second record must not be
  // touched.
  past.at<std::uint32_t>(320) = 4096;
  past.name(324, "past");
  EXPECT_FALSE(exchange(0xC138FD02, subjectHeader(512), 512, past.bytes).outcome.error);
  EXPECT_EQ(Bench::loadBytes(RECORD + 512, 1), Bytes{0xEE});
  DeviceMapperHost status(512);
  // The count promises far more targets than 512 bytes can hold, and the zero distance would lead
  // back to the same target each time, so the count alone cannot end the walk.
  status.header().target_count = 1000;
  status.at<std::uint32_t>(332) = 0;  // not forward
  EXPECT_FALSE(exchange(0xC138FD0C, subjectHeader(512), 512, status.bytes).outcome.error);
  // A name with no NUL stops at the buffer's end.
  DeviceMapperHost unended(400);
  // The name runs from offset 324 to the last byte, 399. That byte must come back as it is, with
  // no NUL added at 400.
  std::memset(unended.bytes.data() + 324, 'x', 400 - 324);
  exchange(0xC138FD02, subjectHeader(400), 400, unended.bytes);
  EXPECT_EQ(Bench::loadBytes(RECORD + 399, 2), (Bytes{'x', 0xEE}));
}

}  // namespace
