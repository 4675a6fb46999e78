// The console families of ioctl through the recorder: virtual terminals, the keyboard,
// its maps and the font, frame buffers and input-event devices. Nothing here touches a real
// console: the host's answers are the recorder's, in the host's own layouts.
#include <linux/fb.h>
#include <linux/kd.h>
#include <linux/vt.h>

#include <algorithm>

#include "DeviceIoctlFixture.h"

namespace {

// Each test writes a record in the i386 layout into subject memory, issues the ioctl and lets a
// HostCallRecorder play the host, whose callback can read the converted record at arguments[2] and
// write an answer there. The test then compares what the host saw, what came back to the subject
// and the outcome. Areas are filled with 0xEE beforehand, and subjectAt with withMark compares one
// byte more than expected to catch an overrun. Where a request must be refused early, a zero
// recorder count shows that the host was not called.
class ConsoleIoctls : public DeviceIoctlFixture {
 protected:
  // Takes a copy, so the caller's image stays as it was; 0xEE is the value the tests fill the area
  // with.
  Bytes withMark(Bytes bytes) {
    bytes.push_back(0xEE);
    return bytes;
  }
  Bytes subjectAt(std::uint32_t address, std::size_t bytes) {
    return Bench::loadBytes(address, static_cast<std::uint32_t>(bytes));
  }
};

TEST_F(ConsoleIoctls, TerminalAndKeyboardRecordsConvertEachWay) {
  struct vt_stat state = {3, 0, 0x000E};
  struct vt_mode mode = {1, 0, 10, 12, 0};
  struct kbentry entry = {1, 30, 0x0B61};
  // What the host should receive for KDGKBENT: the table and index the subject named, with the
  // value still zero. The record above is the host's answer.
  struct kbentry asked = {1, 30, 0};
  struct kbd_repeat repeat = {250, 33};
  struct kbd_repeat wanted = {-1, 40};
  struct unimapinit advice = {0x100, 3, 2};
  const std::int32_t unicodeMode = 3;
  const std::uint8_t keyboard = KB_101;
  // Read across, a row holds the label, the subject's request and record, the request and record
  // the host should get, the host's answer and the record the subject should end with. A plain get
  // expects a zeroed host record, and a set with no answer expects the subject's record unchanged.
  const std::vector<RecordCase> cases = {
      // v_signal stays the subject's: the kernel does not write it.
      {"VT_GETSTATE", 0x5603, Image().u16(0).u16(0x5555).u16(0), 0x5603, bytesOf(vt_stat{0, 0x5555, 0}),
       bytesOf(vt_stat{3, 0x5555, 0x000E}), Image().u16(3).u16(0x5555).u16(0x000E)},
      {"VT_GETMODE", 0x5601, {}, 0x5601, Bytes(8, 0), bytesOf(mode), Image().u8(1).u8(0).u16(10).u16(12).u16(0)},
      {"VT_SETMODE", 0x5602, Image().u8(1).u8(0).u16(10).u16(12).u16(0), 0x5602, bytesOf(mode), {},
       Image().u8(1).u8(0).u16(10).u16(12).u16(0)},
      {"VT_OPENQRY", 0x5600, {}, 0x5600, Bytes(4, 0), bytesOf(std::int32_t{7}), Image().u32(7)},
      {"KDGKBTYPE", 0x4B33, {}, 0x4B33, Bytes(1, 0), bytesOf(keyboard), Bytes{KB_101}},
      {"KDGETLED", 0x4B31, {}, 0x4B31, Bytes(1, 0), Bytes{5}, Bytes{5}},
      {"KDGKBMODE", 0x4B44, {}, 0x4B44, Bytes(4, 0), bytesOf(unicodeMode), Image().u32(3)},
      {"KDGKBENT", 0x4B46, Image().u8(1).u8(30).u16(0), 0x4B46, bytesOf(asked), bytesOf(entry),
       Image().u8(1).u8(30).u16(0x0B61)},
      {"KDKBDREP", 0x4B52, Image().u32(0xFFFFFFFF).u32(40), 0x4B52, bytesOf(wanted), bytesOf(repeat),
       Image().u32(250).u32(33)},
      {"PIO_UNIMAPCLR", 0x4B68, Image().u16(0x100).u16(3).u16(2), 0x4B68, bytesOf(advice), {},
       Image().u16(0x100).u16(3).u16(2)},
  };
  runCases(cases);
  // These take their argument as a plain number, so the value must reach the host as it is. RECORD
  // serves just as a recognisable number.
  for (std::uint32_t request : {0x5605u, 0x5606u, 0x5607u, 0x5608u, 0x4B30u, 0x4B32u, 0x4B3Au, 0x4B45u, 0x4B65u}) {
    EXPECT_EQ(exchange(request, {}, 0).hostArgument, static_cast<long>(RECORD)) << request;
  }
  expectUnserved(0x5604, "doVtIoctl");  // VT_SENDSIG
  expectUnserved(0x4B01, "doKdIoctl");
}

TEST_F(ConsoleIoctls, ScreenMapsCopyTheirBytesAndSwapTheirEntries) {
  Bytes map(256);
  for (int i = 0; i < 256; ++i) map[i] = static_cast<std::uint8_t>(255 - i);
  exchange(0x4B40, {}, 0, map);
  EXPECT_EQ(subjectAt(RECORD, 257), withMark(map));
  EXPECT_EQ(exchange(0x4B41, map, 256).hostIn, map);
  std::uint16_t unicode[256];
  Image subject;
  for (int i = 0; i < 256; ++i) {
    // The two bytes of an entry differ, so a missing swap shows: 0x2500 would come out as 0x0025.
    unicode[i] = static_cast<std::uint16_t>(0x2500 + i);
    subject.u16(unicode[i]);
  }
  exchange(0x4B69, {}, 0, bytesOf(unicode));
  EXPECT_EQ(subjectAt(RECORD, 513), withMark(subject));
  EXPECT_EQ(exchange(0x4B6A, subject, 512).hostIn, bytesOf(unicode));
}

// The Unicode map: the host holds held pairs and answers ENOMEM with their count when the
// array is smaller.
struct UnicodeMapHost {
  explicit UnicodeMapHost(std::uint16_t held) : held(held) {}
  // Fills as many pairs as fit but reports held in either case, so after ENOMEM the caller knows
  // how many to ask for. With room 10 and held 300 it writes ten pairs and sets the count to 300.
  long operator()(const HostCall& call, int* flag) const {
    auto* map = reinterpret_cast<struct unimapdesc*>(call.arguments[2]);
    // Taken before entry_ct is overwritten, since the test for ENOMEM below still needs it.
    const std::uint16_t room = map->entry_ct;
    for (std::uint16_t i = 0; i < std::min(room, held); ++i) map->entries[i] = {static_cast<std::uint16_t>(0x100 + i), i};
    map->entry_ct = held;
    if (room < held) {
      *flag = 1;
      return ENOMEM;
    }
    return 0;
  }
  std::uint16_t held;
};

TEST_F(ConsoleIoctls, TheUnicodeMapReturnsWhatFitsAndTheCountHeld) {
  const std::uint32_t pairs = AREA + 0x800;
  Bench::fill(AREA, AREA_END - AREA, 0xEE);
  // The two bytes after the count are padding and hold the fill, so the check below can see that
  // they are not written.
  Bench::storeBytes(RECORD, Image().u16(10).u16(0xEEEE).u32(pairs));
  {
    HostCallRecorder recorder(UnicodeMapHost(300));
    EXPECT_TRUE(ioctl(DEVICE, 0x4B66, RECORD).failedWith(ENOMEM));
  }
  EXPECT_EQ(Bench::load32(RECORD), 0xEEEE0000u | 300u);  // the count alone
  EXPECT_EQ(Bench::load32(RECORD + 4), pairs);
  Image expected;
  // Ten pairs of four bytes come back in spite of the ENOMEM, and byte 41 must be untouched.
  for (std::uint16_t i = 0; i < 10; ++i) expected.u16(static_cast<std::uint16_t>(0x100 + i)).u16(i);
  EXPECT_EQ(subjectAt(pairs, 41), withMark(expected));
  // An array of 65535 pairs that ends before the pairs the host returns: EFAULT.
  const std::uint32_t shortArray = endingAt(16);
  Bench::storeBytes(RECORD, Image().u16(65535).u16(0).u32(shortArray));
  {
    // The host is told there is room for its 300 pairs and succeeds, so EFAULT comes from copying
    // 1200 bytes back to an array with 16 left.
    HostCallRecorder recorder(UnicodeMapHost(300));
    EXPECT_TRUE(ioctl(DEVICE, 0x4B66, RECORD).failedWith(EFAULT));
  }
  // PIO_UNIMAP: the pairs swapped into a host array.
  Bench::storeBytes(RECORD, Image().u16(2).u16(0).u32(pairs));
  Bench::storeBytes(pairs, Image().u16(0x2500).u16(1).u16(0x2501).u16(2));
  std::vector<struct unipair> seen;
  HostCallRecorder recorder([&](const HostCall& call, int*) -> long {
    const auto* map = reinterpret_cast<const struct unimapdesc*>(call.arguments[2]);
    seen.assign(map->entries, map->entries + map->entry_ct);
    return 0;
  });
  EXPECT_FALSE(ioctl(DEVICE, 0x4B67, RECORD).error);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].unicode, 0x2501);
  EXPECT_EQ(seen[1].fontpos, 2);
}

// The i386 form of console_font_op: six 32-bit words, 24 bytes in all, with the flags left at zero
// and the data address as the last word.
Bytes fontOperation(std::uint32_t op, std::uint32_t width, std::uint32_t height, std::uint32_t count,
                    std::uint32_t data) {
  return Image().u32(op).u32(0).u32(width).u32(height).u32(count).u32(data);
}

TEST_F(ConsoleIoctls, FontsCopyTheirSizeInAndTheReportedSizeBack) {
  const std::uint32_t font = AREA + 0x1000;
  Bench::fill(AREA, AREA_END - AREA, 0xEE);
  Bench::fill(font, 8192, 0x3C);
  std::size_t copied = 0;
  {
    HostCallRecorder recorder([&](const HostCall& call, int*) -> long {
      const auto* operation = reinterpret_cast<const struct console_font_op*>(call.arguments[2]);
      // Each character takes 32 rows whatever its height, and width 8 takes one byte a row: 256 x
      // 32 x 1 = 8192.
      copied = std::count(operation->data, operation->data + 8192, 0x3C);
      return 0;
    });
    Bench::storeBytes(RECORD, fontOperation(0, 8, 16, 256, font));
    EXPECT_FALSE(ioctl(DEVICE, 0x4B72, RECORD).error);
    EXPECT_EQ(copied, 8192u);
  }
  // A get: the host reports 9 by 20 and 128 characters, 8192 bytes back.
  {
    HostCallRecorder recorder([&](const HostCall& call, int*) -> long {
      auto* operation = reinterpret_cast<struct console_font_op*>(call.arguments[2]);
      // A get of 512 characters, 32 wide, can need 512 x 32 x 4 = 65536 bytes, so the handler's
      // buffer must hold that much whatever size the host then reports.
      std::memset(operation->data, 0x42, 65536);
      // Nine pixels need two bytes a row, so the size to copy back is 128 x 32 x 2 = 8192 and not
      // the 65536 written.
      operation->width = 9;
      operation->height = 20;
      operation->charcount = 128;
      return 0;
    });
    Bench::storeBytes(RECORD, fontOperation(1, 32, 32, 512, font));
    EXPECT_FALSE(ioctl(DEVICE, 0x4B72, RECORD).error);
    EXPECT_EQ(subjectAt(RECORD, 25), withMark(fontOperation(1, 9, 20, 128, font)));
    const Bytes back = subjectAt(font, 8193);
    EXPECT_EQ(std::count(back.begin(), back.end(), 0x42), 8192);
    EXPECT_EQ(back.back(), 0xEE);
    // A reported size running past the subject's data: EFAULT.
    Bench::storeBytes(RECORD, fontOperation(1, 32, 32, 512, endingAt(1000)));
    EXPECT_TRUE(ioctl(DEVICE, 0x4B72, RECORD).failedWith(EFAULT));
  }
  // Sets out of range: EINVAL before the host.
  HostCallRecorder recorder;
  // 513 and 33 lie one past the limits of 512 characters and 32 rows; the rest are a huge count, a
  // zero width and a null data address.
  for (const Bytes& bad : {fontOperation(0, 8, 16, 513, font), fontOperation(0, 8, 16, 0xFFFFFFFF, font),
                           fontOperation(0, 0, 16, 256, font), fontOperation(0, 8, 33, 256, font),
                           fontOperation(0, 8, 16, 256, 0)}) {
    Bench::storeBytes(RECORD, bad);
    EXPECT_TRUE(ioctl(DEVICE, 0x4B72, RECORD).failedWith(EINVAL));
  }
  EXPECT_EQ(recorder.count(), 0u);
  // The request number is the one served above; the operation 2 in the record is what leaves it
  // unserved.
  Bench::storeBytes(RECORD, fontOperation(2, 8, 16, 256, font));
  expectUnserved(0x4B72, "doKdFontOpIoctl");
}

TEST_F(ConsoleIoctls, FrameBufferRecordsKeepTheirFieldsAndLowHalves) {
  struct fb_fix_screeninfo fixed;
  std::memset(&fixed, 0, sizeof fixed);
  std::strcpy(fixed.id, "ppcfb");
  // Above 4 GiB, while the i386 field has 32 bits: 0x1C0000000 keeps its low half, 0xC0000000.
  fixed.smem_start = 0x1C0000000UL;
  fixed.smem_len = 0x800000;
  fixed.visual = FB_VISUAL_TRUECOLOR;
  fixed.ypanstep = 1;
  fixed.line_length = 4096;
  fixed.mmio_start = 0x2FFFF0000UL;
  fixed.capabilities = 1;
  exchange(0x4602, {}, 0, bytesOf(fixed));
  EXPECT_EQ(subjectAt(RECORD, 69), withMark(Image()
                                                .text("ppcfb", 16)
                                                .u32(0xC0000000)
                                                .u32(0x800000)
                                                .u32(0)
                                                .u32(0)
                                                .u32(FB_VISUAL_TRUECOLOR)
                                                .u16(0)
                                                .u16(1)
                                                .u16(0)
                                                .u16(0)
                                                .u32(4096)
                                                .u32(0xFFFF0000)
                                                .u32(0)
                                                .u32(0)
                                                .u16(1)
                                                .u16(0)
                                                .u16(0)
                                                .u16(0)));
  // FBIOPUT_VSCREENINFO: the mode in, the host's adjusted mode back.
  struct fb_var_screeninfo mode;
  std::memset(&mode, 0, sizeof mode);
  mode.xres = 1024;
  mode.yres = 768;
  mode.bits_per_pixel = 32;
  mode.red.offset = 16;
  mode.red.length = 8;
  mode.rotate = 1;
  struct fb_var_screeninfo adjusted = mode;
  adjusted.xres = 1280;
  adjusted.colorspace = 7;
  Image asked;
  // The structure is 40 words of 32 bits, so its image is each host word stored in i386 order.
  for (int i = 0; i < 40; ++i) asked.u32(reinterpret_cast<const std::uint32_t*>(&mode)[i]);
  const Exchange put = exchange(0x4601, asked, sizeof mode, bytesOf(adjusted));
  EXPECT_EQ(put.hostIn, bytesOf(mode));
  EXPECT_EQ(Bench::load32(RECORD), 1280u);
  // Offsets are four times the word index: bits_per_pixel is word 6, red.offset word 8, rotate
  // word 34 and colorspace word 35.
  EXPECT_EQ(Bench::load32(RECORD + 24), 32u);
  EXPECT_EQ(Bench::load32(RECORD + 32), 16u);
  EXPECT_EQ(Bench::load32(RECORD + 136), 1u);
  EXPECT_EQ(Bench::load32(RECORD + 140), 7u);
  EXPECT_TRUE(exchange(0x4601, asked, 0, {}, EINVAL).outcome.failedWith(EINVAL));
  EXPECT_EQ(subjectAt(RECORD, 160), asked.bytes);
  const struct fb_con2fbmap map = {1, 0};
  EXPECT_EQ(exchange(0x4610, Image().u32(1).u32(0), 8).hostIn, bytesOf(map));
  EXPECT_EQ(exchange(0x4611, {}, 0).hostArgument, static_cast<long>(RECORD));
  expectUnserved(0x4607, "doFrameBufferIoctl");
}

TEST_F(ConsoleIoctls, ColourMapsSwapEveryEntryWithAndWithoutTransparency) {
  const std::uint32_t red = AREA + 0x800;
  for (bool transparency : {false, true}) {
    SCOPED_TRACE(transparency);
    // The header gives start 2, length 3 and the array addresses. Three two-byte entries take 6
    // bytes, so the arrays lie back to back, and a null last address means no transparency.
    const Bytes header = Image().u32(2).u32(3).u32(red).u32(red + 6).u32(red + 12).u32(transparency ? red + 18 : 0);
    std::vector<std::vector<std::uint16_t>> seen;
    HostCallRecorder recorder([&](const HostCall& call, int*) -> long {
      auto* map = reinterpret_cast<struct fb_cmap*>(call.arguments[2]);
      seen.clear();
      for (std::uint16_t* array : {map->red, map->green, map->blue, map->transp}) {
        if (array == nullptr) continue;
        seen.emplace_back(array, array + map->len);
        // Overwrites the arrays after saving them, so the later get returns 0xA000 to 0xA002 in
        // each.
        for (std::uint32_t i = 0; i < map->len; ++i) array[i] = static_cast<std::uint16_t>(0xA000 + i);
      }
      return 0;
    });
    Bench::fill(AREA, AREA_END - AREA, 0xEE);
    Bench::storeBytes(RECORD, header);
    // Stored in both passes, so without transparency the 7 after the third array shows whether the
    // handler ran past it.
    Bench::storeBytes(red, Image().u16(0x1111).u16(0x2222).u16(0x3333).u16(1).u16(2).u16(3).u16(4).u16(5).u16(6)
                               .u16(7).u16(8).u16(9));
    ASSERT_FALSE(ioctl(DEVICE, 0x4605, RECORD).error);
    ASSERT_EQ(seen.size(), transparency ? 4u : 3u);
    EXPECT_EQ(seen[0], (std::vector<std::uint16_t>{0x1111, 0x2222, 0x3333}));
    if (transparency) EXPECT_EQ(seen[3], (std::vector<std::uint16_t>{7, 8, 9}));
    ASSERT_FALSE(ioctl(DEVICE, 0x4604, RECORD).error);
    Image back;
    for (int array = 0; array < (transparency ? 4 : 3); ++array) back.u16(0xA000).u16(0xA001).u16(0xA002);
    back.u16(transparency ? 0xEEEE : 7);  // without transparency its array stays as it was
    EXPECT_EQ(subjectAt(red, back.bytes.size()), back.bytes);
    EXPECT_EQ(subjectAt(RECORD, 8), Image().u32(2).u32(3).bytes);
  }
  // Lengths the kernel takes as negative, and arrays far smaller than the length.
  HostCallRecorder recorder;
  for (std::uint32_t request : {0x4604u, 0x4605u}) {
    Bench::storeBytes(RECORD, Image().u32(0).u32(0x80000000).u32(red).u32(red).u32(red).u32(0));
    EXPECT_TRUE(ioctl(DEVICE, request, RECORD).failedWith(EINVAL));
    // The length is positive but needs 0x7FFFFFFF x 2 bytes, nearly 4 GiB, for each array, far
    // beyond what is mapped.
    Bench::storeBytes(RECORD, Image().u32(0).u32(0x7FFFFFFF).u32(red).u32(red).u32(red).u32(0));
    EXPECT_TRUE(ioctl(DEVICE, request, RECORD).failedWith(EFAULT));
  }
  EXPECT_EQ(recorder.count(), 0u);
}

// The host's answer to a bit or name request: the bytes it wrote, as the kernel counts them.
long answerBytes(const HostCall& call, const Bytes& bytes) {
  std::memcpy(reinterpret_cast<void*>(call.arguments[2]), bytes.data(), bytes.size());
  return static_cast<long>(bytes.size());
}

TEST_F(ConsoleIoctls, InputBitsComeBackInI386OrderAndNamesUpToTheirNul) {
  // EVIOCGBIT(EV_KEY, 96): the host's 64-bit words; KEY_A (30) is bit 6 of byte 3.
  std::uint64_t keys[12] = {};
  keys[0] = 1ULL << 30;
  keys[11] = 1ULL << 63;  // the last key
  Bench::fill(AREA, AREA_END - AREA, 0xEE);
  {
    HostCallRecorder recorder([&](const HostCall& call, int*) { return answerBytes(call, bytesOf(keys)); });
    const Outcome outcome = ioctl(DEVICE, 0x80604521, RECORD);
    EXPECT_EQ(outcome.value, 96);
    // The two machines code the direction differently: a read has 0x80000000 on i386 and
    // 0x40000000 on the host. The size 0x60 = 96 stays.
    EXPECT_EQ(recorder.calls().back().arguments[1], 0x40604521L);
  }
  Bytes expected(96, 0);
  expected[3] = 0x40;
  // Bit 63 of word 11 is key 11 x 64 + 63 = 767, and so bit 7 of byte 95.
  expected[95] = 0x80;
  EXPECT_EQ(subjectAt(RECORD, 97), withMark(expected));
  // The arrays of at most 32 bits: the host writes one 64-bit word, an i386 kernel one
  // 32-bit word, so the answer and what is written stop at 4 bytes, or at the length asked
  // (EVIOCGBIT(EV_REL, 3): bit 25 and bit 63 lie beyond it).
  const std::uint64_t relative = (1ULL << 63) | (1ULL << 25) | (1ULL << 17) | (1ULL << 9) | 1;
  // In i386 order the low word is 01 02 02 02, from bits 0, 9, 17 and 25, and bit 63 would show up
  // if the high word were copied. The host request asks for whole 64-bit words, so 3 bytes become
  // 8 while 16 stay 16.
  const struct {
    const char* label;
    std::uint32_t request;
    std::uint32_t hostRequest;
    long answer;
    Bytes written;
  } narrow[] = {
      {"EVIOCGBIT(EV_REL, 3)", 0x80034522, 0x40084522, 3, Bytes{0x01, 0x02, 0x02}},
      {"EVIOCGBIT(EV_REL, 8)", 0x80084522, 0x40084522, 4, Bytes{0x01, 0x02, 0x02, 0x02}},
      {"EVIOCGBIT(0, 8)", 0x80084520, 0x40084520, 4, Bytes{0x01, 0x02, 0x02, 0x02}},
      {"EVIOCGBIT(EV_LED, 16)", 0x80104531, 0x40104531, 4, Bytes{0x01, 0x02, 0x02, 0x02}},
      {"EVIOCGLED(8)", 0x80084519, 0x40084519, 4, Bytes{0x01, 0x02, 0x02, 0x02}},
  };
  for (const auto& row : narrow) {
    Bench::fill(AREA, AREA_END - AREA, 0xEE);
    HostCallRecorder recorder([&](const HostCall& call, int*) { return answerBytes(call, bytesOf(relative)); });
    const Outcome outcome = ioctl(DEVICE, row.request, RECORD);
    EXPECT_FALSE(outcome.error) << row.label;
    EXPECT_EQ(outcome.value, row.answer) << row.label;
    EXPECT_EQ(recorder.calls().back().arguments[1], static_cast<long>(row.hostRequest)) << row.label;
    EXPECT_EQ(subjectAt(RECORD, row.written.size() + 1), withMark(row.written)) << row.label;
  }
  // EVIOCGBIT(EV_KEY, 100): the key map's 96 bytes, whatever room is left after them.
  Bench::fill(AREA, AREA_END - AREA, 0xEE);
  {
    HostCallRecorder recorder([&](const HostCall& call, int*) { return answerBytes(call, bytesOf(keys)); });
    EXPECT_EQ(ioctl(DEVICE, 0x80644521, RECORD).value, 96);
  }
  EXPECT_EQ(subjectAt(RECORD, 97), withMark(expected));
  // EVIOCGRAB: the i386 size carried into the host's field.
  const Exchange grab = exchange(0x40044590, {}, 0, {}, 0, 1);
  // For a write the codes are the other way round: 0x40000000 on i386 and 0x80000000 on the host.
  EXPECT_EQ(grab.hostRequest, 0x80044590u);
  EXPECT_EQ(grab.hostArgument, 1);
  // EVIOCGNAME(len): up to and including the NUL, at most len.
  const Bytes name = {'k', 'b', 'd', 0, 'x', 'x'};
  const Exchange named = exchange(0x80204506, {}, 0, name);
  EXPECT_EQ(named.hostRequest, 0x40204506u);
  // The host reports six bytes, but the copy ends with the NUL, so the fifth stays as filled.
  EXPECT_EQ(subjectAt(RECORD, 5), (Bytes{'k', 'b', 'd', 0, 0xEE}));
  exchange(0x80024506, {}, 0, name);
  EXPECT_EQ(subjectAt(RECORD, 3), (Bytes{'k', 'b', 0xEE}));
  expectUnserved(0x80044501, "doEventIoctl");  // EVIOCGVERSION
}

TEST_F(ConsoleIoctls, HostileLengthsWriteOnlyWhatTheHostWrote) {
  // EVIOCGNAME(0x3fff) with 10 bytes before the hole: a name that fits, and one that does not.
  const std::uint32_t tenBytes = endingAt(10);
  {
    // What counts is the length the host answers: 4 bytes fit in the 10 mapped, though the request
    // names 16383.
    HostCallRecorder recorder([](const HostCall& call, int*) { return answerBytes(call, Bytes{'p', 'a', 'd', 0}); });
    const Outcome outcome = ioctl(DEVICE, 0xBFFF4506, tenBytes);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value, 4);
    // The host's size field has 13 bits against 14 on i386, so 0x3FFF is cut to 0x1FFF and the
    // request becomes 0x5FFF4506.
    EXPECT_EQ(recorder.calls().back().arguments[1], 0x5FFF4506L);  // the host's longest size
    EXPECT_EQ(subjectAt(tenBytes, 4), (Bytes{'p', 'a', 'd', 0}));
  }
  {
    Bytes longName(20, 'n');
    longName.push_back(0);
    HostCallRecorder recorder([&](const HostCall& call, int*) { return answerBytes(call, longName); });
    EXPECT_TRUE(ioctl(DEVICE, 0xBFFF4506, tenBytes).failedWith(EFAULT));
  }
  // EVIOCGBIT(EV_KEY, 0x3fff) with the 96 bytes of the key map before the hole.
  {
    std::uint64_t keys[12] = {};
    keys[0] = 1ULL << 30;
    HostCallRecorder recorder([&](const HostCall& call, int*) { return answerBytes(call, bytesOf(keys)); });
    const Outcome outcome = ioctl(DEVICE, 0xBFFF4521, endingAt(96));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value, 96);
    EXPECT_EQ(subjectAt(endingAt(96) + 3, 1), Bytes{0x40});
  }
  // Records into the hole or onto a read-only page: EFAULT with no host call.
  struct {
    std::uint32_t request;
    std::uint32_t bytes;
    // Set where the call stores into the record, so a read-only page must be refused as well.
    bool writes;
  } const cases[] = {{0x5600, 4, true},  {0x5601, 8, true},   {0x5602, 8, false}, {0x5603, 6, true},
                     {0x4B33, 1, true},  {0x4B40, 256, true}, {0x4B41, 256, false}, {0x4B46, 4, true},
                     {0x4B52, 8, true},  {0x4B66, 8, true},   {0x4B67, 8, false}, {0x4B68, 6, false},
                     {0x4B69, 512, true}, {0x4B6A, 512, false}, {0x4B72, 24, true}, {0x4600, 160, true},
                     {0x4601, 160, true}, {0x4602, 68, true},  {0x4604, 24, true}, {0x4605, 24, false},
                     {0x460F, 8, true},  {0x4610, 8, false}};
  // One recorder spans all the rows, so a single host call by one of them would make the final
  // count fail.
  HostCallRecorder recorder;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.request);
    EXPECT_TRUE(ioctl(DEVICE, c.request, UNMAPPED).failedWith(EFAULT));
    // Shifted by one, a record has just its last byte in the hole, which catches a check of the
    // first byte alone.
    EXPECT_TRUE(ioctl(DEVICE, c.request, endingAt(c.bytes) + 1).failedWith(EFAULT));
    if (c.writes) EXPECT_TRUE(ioctl(DEVICE, c.request, READ_ONLY).failedWith(EFAULT));
  }
  EXPECT_EQ(recorder.count(), 0u);
}

}  // namespace
