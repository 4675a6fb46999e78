// The console families of ioctl: virtual terminals, the keyboard, its maps and the console
// font, frame buffers and input-event devices.
#include "fuse/syscalls-Slinux-Sx86/ConsoleIoctls.h"

#include <linux/fb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/IoctlForms.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386BitWords.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IoctlDispatch.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "fuse/vocabulary/SubjectBytes.h"

namespace {

// Values for the bytes field of OWN rows, shared by two tables: serveKd handles the first three,
// serveFrameBuffer the two colour map ones.
enum Own : std::uint32_t { GET_UNICODE_MAP, PUT_UNICODE_MAP, FONT_OPERATION, GET_COLOUR_MAP, PUT_COLOUR_MAP };

// The screen maps' entries.
constexpr std::uint32_t SCREEN_MAP_ENTRIES = 256;

// The console numbers encode no direction or size, so subject and host numbers are equal in this
// table and the next two. What needs conversion is the argument alone.
const IoctlRequest VT_REQUESTS[] = {
    {0x5600, 0x5600, IoctlForm::WORDS_OUT, 4, nullptr},                // VT_OPENQRY
    {0x5601, 0x5601, IoctlForm::RECORD_OUT, 0, &i386record::VT_MODE},  // VT_GETMODE
    {0x5602, 0x5602, IoctlForm::RECORD_IN, 0, &i386record::VT_MODE},   // VT_SETMODE
    // VT_GETSTATE: the kernel leaves v_signal as the subject had it.
    {0x5603, 0x5603, IoctlForm::RECORD_BOTH, 0, &i386record::VT_STAT},
    {0x5605, 0x5605, IoctlForm::VALUE, 0, nullptr},  // VT_RELDISP
    {0x5606, 0x5606, IoctlForm::VALUE, 0, nullptr},  // VT_ACTIVATE
    {0x5607, 0x5607, IoctlForm::VALUE, 0, nullptr},  // VT_WAITACTIVE
    {0x5608, 0x5608, IoctlForm::VALUE, 0, nullptr},  // VT_DISALLOCATE
};

// The bytes field is a length in bytes even for 16-bit entries: the Unicode screen maps have 256
// entries of 2 bytes, hence 512. The OWN rows are those whose records point to further subject
// memory, which no plain record conversion would reach.
const IoctlRequest KD_REQUESTS[] = {
    {0x4B30, 0x4B30, IoctlForm::VALUE, 0, nullptr},                              // KDMKTONE
    {0x4B31, 0x4B31, IoctlForm::BYTES_OUT, 1, nullptr},                          // KDGETLED
    {0x4B32, 0x4B32, IoctlForm::VALUE, 0, nullptr},                              // KDSETLED
    {0x4B33, 0x4B33, IoctlForm::BYTES_OUT, 1, nullptr},                          // KDGKBTYPE
    {0x4B3A, 0x4B3A, IoctlForm::VALUE, 0, nullptr},                              // KDSETMODE
    {0x4B40, 0x4B40, IoctlForm::BYTES_OUT, SCREEN_MAP_ENTRIES, nullptr},         // GIO_SCRNMAP
    {0x4B41, 0x4B41, IoctlForm::BYTES_IN, SCREEN_MAP_ENTRIES, nullptr},          // PIO_SCRNMAP
    {0x4B44, 0x4B44, IoctlForm::WORDS_OUT, 4, nullptr},                          // KDGKBMODE
    {0x4B45, 0x4B45, IoctlForm::VALUE, 0, nullptr},                              // KDSKBMODE
    {0x4B46, 0x4B46, IoctlForm::RECORD_BOTH, 0, &i386record::KBENTRY},           // KDGKBENT
    {0x4B52, 0x4B52, IoctlForm::RECORD_BOTH, 0, &i386record::KBD_REPEAT},        // KDKBDREP
    {0x4B64, 0x4B64, IoctlForm::BYTES_OUT, 1, nullptr},                          // KDGKBLED
    {0x4B65, 0x4B65, IoctlForm::VALUE, 0, nullptr},                              // KDSKBLED
    {0x4B66, 0x4B66, IoctlForm::OWN, GET_UNICODE_MAP, nullptr},                  // GIO_UNIMAP
    {0x4B67, 0x4B67, IoctlForm::OWN, PUT_UNICODE_MAP, nullptr},                  // PIO_UNIMAP
    {0x4B68, 0x4B68, IoctlForm::RECORD_IN, 0, &i386record::UNIMAPINIT},          // PIO_UNIMAPCLR
    {0x4B69, 0x4B69, IoctlForm::HALVES_OUT, 2 * SCREEN_MAP_ENTRIES, nullptr},    // GIO_UNISCRNMAP
    {0x4B6A, 0x4B6A, IoctlForm::HALVES_IN, 2 * SCREEN_MAP_ENTRIES, nullptr},     // PIO_UNISCRNMAP
    {0x4B72, 0x4B72, IoctlForm::OWN, FONT_OPERATION, nullptr},                   // KDFONTOP
};

// FBIOPUT_VSCREENINFO and FBIOPAN_DISPLAY go both ways because the kernel writes the settings it
// really took back into the record. Colour maps are OWN since their records point to separate
// arrays.
const IoctlRequest FRAME_BUFFER_REQUESTS[] = {
    {0x4600, 0x4600, IoctlForm::RECORD_OUT, 0, &i386record::FB_VAR_SCREENINFO},   // FBIOGET_VSCREENINFO
    {0x4601, 0x4601, IoctlForm::RECORD_BOTH, 0, &i386record::FB_VAR_SCREENINFO},  // FBIOPUT_VSCREENINFO
    {0x4602, 0x4602, IoctlForm::RECORD_OUT, 0, &i386record::FB_FIX_SCREENINFO},   // FBIOGET_FSCREENINFO
    {0x4604, 0x4604, IoctlForm::OWN, GET_COLOUR_MAP, nullptr},                    // FBIOGETCMAP
    {0x4605, 0x4605, IoctlForm::OWN, PUT_COLOUR_MAP, nullptr},                    // FBIOPUTCMAP
    {0x4606, 0x4606, IoctlForm::RECORD_BOTH, 0, &i386record::FB_VAR_SCREENINFO},  // FBIOPAN_DISPLAY
    {0x460F, 0x460F, IoctlForm::RECORD_BOTH, 0, &i386record::FB_CON2FBMAP},       // FBIOGET_CON2FBMAP
    {0x4610, 0x4610, IoctlForm::RECORD_IN, 0, &i386record::FB_CON2FBMAP},         // FBIOPUT_CON2FBMAP
    {0x4611, 0x4611, IoctlForm::VALUE, 0, nullptr},                               // FBIOBLANK
};

// The Unicode map's header and its pairs: the host answers ENOMEM with the count it holds
// when the array is too small, and the pairs that fit still come back.
SyscallReturn serveGetUnicodeMap(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t host,
                                 std::uint32_t argument) {
  // The header is read for the array's size and address and written for the count, so it needs
  // both kinds of access.
  if (!isSubjectExtentAccessible(context, argument, i386record::UNIMAPDESC.extent, true, true))
    return error.fail(EFAULT);
  struct unimapdesc map = getI386Record<struct unimapdesc>(i386record::UNIMAPDESC, argument);
  // The converted record carries the subject's 32-bit address in its pointer field. It has to be
  // saved before the field is replaced by the host buffer's address.
  const auto entries = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(map.entries));
  const std::uint32_t asked = map.entry_ct;
  // entry_ct has 16 bits, so a subject can make this at most 65535 pairs.
  std::vector<struct unipair> pairs(asked);
  map.entries = asked == 0 ? nullptr : pairs.data();
  // The host's error goes to a local flag first: with ENOMEM the count and pairs must still be
  // delivered before the caller's error is set. When the flag is set, result is the error number.
  int flag = 0;
  const SyscallReturn result = hostIoctl(SyscallError{&flag, nullptr}, descriptor, host, hostArgument(&map));
  if (flag != 0 && result != ENOMEM) return error.fail(result);
  // The count the host holds, then the pairs as far as both counts reach.
  putSubjectHalves(argument, &map.entry_ct, 1);
  // With room for 100 pairs and 300 in the host's map, the subject gets the count 300, the first
  // 100 pairs and ENOMEM; with room for 300 and 100 held, it gets 100 pairs and success.
  const std::uint32_t returned = std::min<std::uint32_t>(asked, map.entry_ct);
  if (returned != 0) {
    if (!isSubjectExtentAccessible(context, entries, returned * i386record::UNIPAIR.bytes, false, true))
      return error.fail(EFAULT);
    putI386Records(i386record::UNIPAIR, entries, pairs.data(), returned);
  }
  // The ENOMEM held back above is reported only now, after the copying.
  return flag != 0 ? error.fail(result) : result;
}

SyscallReturn servePutUnicodeMap(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t host,
                                 std::uint32_t argument) {
  if (!isSubjectExtentAccessible(context, argument, i386record::UNIMAPDESC.extent, true, false))
    return error.fail(EFAULT);
  struct unimapdesc map = getI386Record<struct unimapdesc>(i386record::UNIMAPDESC, argument);
  const auto entries = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(map.entries));
  const std::uint32_t count = map.entry_ct;
  // With a count of 0 the array address is not looked at, so it may be null or invalid. The
  // product can't overflow, as the count has 16 bits.
  if (count != 0 && !isSubjectExtentAccessible(context, entries, count * i386record::UNIPAIR.bytes, true, false))
    return error.fail(EFAULT);
  std::vector<struct unipair> pairs(count);
  if (count != 0) getI386Records(i386record::UNIPAIR, entries, pairs.data(), count);
  // The host must get the address of the converted pairs, never the subject's own address.
  map.entries = count == 0 ? nullptr : pairs.data();
  return hostIoctl(error, descriptor, host, hostArgument(&map));
}

SyscallReturn serveFontOperation(ThreadContext* context, SyscallError error, int descriptor,
                                 const IoctlRequest& row, std::uint32_t argument) {
  if (!isSubjectExtentAccessible(context, argument, i386record::CONSOLE_FONT_OP.extent, true, true))
    return error.fail(EFAULT);
  struct console_font_op operation = getI386Record<struct console_font_op>(i386record::CONSOLE_FONT_OP, argument);
  const auto data = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(operation.data));
  // The subject's address is no host pointer. It travels separately as data, and doKdFontOpIoctl
  // sets the field to a buffer of its own for the duration of the host call.
  operation.data = nullptr;
  // The subject's number serves as the host's here, which works because the KDFONTOP row has the
  // same number on both sides.
  const SyscallReturn result = doKdFontOpIoctl(context, error, descriptor, row.subject, argument, &operation, data);
  // Written back with a table of its own rather than the one the record was read with;
  // operation.data is null by now and no longer holds the subject's address.
  if (!error.isSet()) putI386Records(i386record::CONSOLE_FONT_RESULT, argument, &operation);
  return result;
}

// A colour map's header and its three or four arrays of len 16-bit entries; a length the
// kernel takes as negative is refused before any array is made.
SyscallReturn serveColourMap(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t host,
                             std::uint32_t argument, bool get) {
  if (!isSubjectExtentAccessible(context, argument, i386record::FB_CMAP.extent, true, get)) return error.fail(EFAULT);
  struct fb_cmap map = getI386Record<struct fb_cmap>(i386record::FB_CMAP, argument);
  if (map.len >= 0x80000000u) return error.fail(EINVAL);
  std::uint16_t** arrays[] = {&map.red, &map.green, &map.blue, &map.transp};
  std::uint32_t subject[4];
  // All four subject addresses are saved before the loop below overwrites the pointers with host
  // ones.
  for (int i = 0; i < 4; ++i) subject[i] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(*arrays[i]));
  // Transparency is optional: a null fourth address means three arrays.
  const int count = subject[3] == 0 ? 3 : 4;
  // The limit on len keeps this within 32 bits: 0x7fffffff * 2 is 0xfffffffe.
  const std::uint32_t bytes = map.len * 2;
  for (int i = 0; i < count; ++i) {
    // A get writes the arrays, a put reads them. All are checked before the host is called, so a
    // bad address changes no colours.
    if (!isSubjectExtentAccessible(context, subject[i], bytes, !get, get)) return error.fail(EFAULT);
  }
  // One buffer holds all arrays end to end: with len 16 and four arrays it has 64 entries, and the
  // arrays start at 0, 16, 32 and 48. An absent transparency array stays null for the host too.
  std::vector<std::uint16_t> entries(static_cast<std::size_t>(map.len) * count);
  for (int i = 0; i < 4; ++i) *arrays[i] = i < count ? entries.data() + static_cast<std::size_t>(map.len) * i : nullptr;
  if (!get) {
    for (int i = 0; i < count; ++i) getSubjectHalves(subject[i], *arrays[i], map.len);
  }
  const SyscallReturn result = hostIoctl(error, descriptor, host, hostArgument(&map));
  // A put is finished here, as it has nothing to bring back.
  if (error.isSet() || !get) return result;
  for (int i = 0; i < count; ++i) putSubjectHalves(subject[i], *arrays[i], map.len);
  // Only start and len, the words at offsets 0 and 4, are written back. Converting the whole
  // record would put host buffer addresses over the subject's array pointers.
  putSubjectWords(argument, &map.start, 1);
  putSubjectWords(argument + 4, &map.len, 1);
  return result;
}

SyscallReturn serveKd(ThreadContext* context, SyscallError error, int descriptor, const IoctlRequest& row,
                      std::uint32_t argument) {
  switch (row.bytes) {
    case GET_UNICODE_MAP:
      return serveGetUnicodeMap(context, error, descriptor, row.host, argument);
    case PUT_UNICODE_MAP:
      return servePutUnicodeMap(context, error, descriptor, row.host, argument);
    // FONT_OPERATION is the one remaining OWN value in the keyboard table, so it shares the
    // default branch.
    case FONT_OPERATION:
    default:
      return serveFontOperation(context, error, descriptor, row, argument);
  }
}

SyscallReturn serveFrameBuffer(ThreadContext* context, SyscallError error, int descriptor, const IoctlRequest& row,
                               std::uint32_t argument) {
  // The frame buffer table has two OWN rows, so whatever is not a get is a put.
  return serveColourMap(context, error, descriptor, row.host, argument, row.bytes == GET_COLOUR_MAP);
}

// Fills the server parameter for the terminal table, which has no OWN row.
SyscallReturn serveNothing(ThreadContext*, SyscallError error, int, const IoctlRequest&, std::uint32_t) {
  return error.fail(EINVAL);
}

// The font operations and the largest font: 512 characters of 32 rows of 32 pixels.
constexpr std::uint32_t FONT_SET = 0;
constexpr std::uint32_t FONT_GET = 1;
constexpr std::uint32_t FONT_LARGEST_BYTES = 65536;

// Each character takes 32 rows whatever its height, and each row whole bytes: 256 characters 8
// wide need 1 * 256 * 32 = 8192 bytes, 512 characters 32 wide need 4 * 512 * 32 = 65536. The
// product is formed in 64 bits and then capped, so a large charcount can't wrap round to a small
// size.
std::uint32_t fontBytes(const struct console_font_op& operation) {
  const std::uint64_t bytes = static_cast<std::uint64_t>((operation.width + 7) / 8) * operation.charcount * 32;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, FONT_LARGEST_BYTES));
}

// The input devices' requests, compared with their size field cleared; the size field is
// the subject's buffer length.
constexpr std::uint32_t EVENT_NAME = 0x80004506;
constexpr std::uint32_t HOST_EVENT_NAME = 0x40004506;
constexpr std::uint32_t EVENT_LED_STATE = 0x80004519;
constexpr std::uint32_t EVENT_BITS_FIRST = 0x80004520;
constexpr std::uint32_t EVENT_BITS_LAST = 0x80004522;
constexpr std::uint32_t EVENT_BITS_LEDS = 0x80004531;
// The event number is or-ed into the low byte, the buffer length into the size field.
constexpr std::uint32_t HOST_EVENT_BITS = 0x40004500;
constexpr std::uint32_t EVENT_GRAB = 0x40044590;
constexpr std::uint32_t HOST_EVENT_GRAB = 0x80044590;
// The i386 size field has 14 bits, one more than the host's.
constexpr std::uint32_t SUBJECT_SIZE_MASK = 0x3FFF;
// The host's size field has 13 bits: longer buffers are asked for as the longest.
constexpr std::uint32_t HOST_SIZE_LARGEST = 0x1FFF;

// The size field starts at bit 16: 0x40004506 with 256 bytes becomes 0x41004506. Callers must keep
// bytes within HOST_SIZE_LARGEST, or the length would run into the direction bits above it.
std::uint32_t withHostSize(std::uint32_t request, std::uint32_t bytes) { return request | bytes << 16; }

// The bytes the kernel writes of a bit array whose last bit is lastBit, as an i386 kernel
// counts them: whole 32-bit words, as many as lastBit divided by 32 rounded up. The host's
// words have 64 bits, so its count can be 4 bytes more.
std::uint32_t subjectEventBitBytes(std::uint32_t number) {
  std::uint32_t lastBit = 0x0f;         // the LEDs' state and map, the relative axes
  if (number == 0x20) lastBit = 0x1f;   // the event types
  if (number == 0x21) lastBit = 0x2ff;  // the keys
  // For the keys (767 + 31) / 32 gives 24 words, 96 bytes; for the other cases it gives one word,
  // 4 bytes.
  return (lastBit + 31) / 32 * 4;
}

SyscallReturn serveEventName(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t length,
                             std::uint32_t argument) {
  const std::uint32_t hostLength = std::min(length, HOST_SIZE_LARGEST);
  // The extra byte keeps the buffer from being empty when the length is 0. In that case the search
  // below finds nothing, bytes is 0 and the subject's memory is not touched.
  std::vector<std::uint8_t> name(hostLength + 1, 0);
  const SyscallReturn result =
      hostIoctl(error, descriptor, withHostSize(HOST_EVENT_NAME, hostLength), hostArgument(name.data()));
  if (error.isSet()) return result;
  // The kernel writes the name and its NUL, at most the buffer's length.
  const void* end = std::memchr(name.data(), 0, hostLength);
  const std::uint32_t bytes =
      end == nullptr ? hostLength
                     : static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(end) - name.data()) + 1;
  // Checked only now, over the bytes really written: for a name of 3 letters that is 4 bytes, even
  // if the subject claimed 256 and not all of them are accessible.
  if (bytes != 0 && !isSubjectExtentAccessible(context, argument, bytes, false, true)) return error.fail(EFAULT);
  copyToSubject(argument, name.data(), bytes);
  return result;
}

}  // namespace

SyscallReturn doKdFontOpIoctl(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t request,
                              std::uint32_t argument, struct console_font_op* host, std::uint32_t data) {
  if (host->op == FONT_SET) {
    // These limits hold the font to 512 characters of 4 bytes by 32 rows, so the cap in fontBytes
    // never shortens a font that is set.
    if (data == 0 || host->charcount > 512 || host->width < 1 || host->width > 32 || host->height > 32)
      return error.fail(EINVAL);
    const std::uint32_t bytes = fontBytes(*host);
    if (!isSubjectExtentAccessible(context, data, bytes, true, false)) return error.fail(EFAULT);
    std::vector<std::uint8_t> font(bytes);
    copyFromSubject(font.data(), data, bytes);
    host->data = font.data();
    const SyscallReturn result = hostIoctl(error, descriptor, request, hostArgument(host));
    // The buffer ends with this block, so the caller's record must not keep its address.
    host->data = nullptr;
    return result;
  }
  if (host->op == FONT_GET) {
    // How large the font is becomes known only from the host's answer, so the buffer has the
    // largest size. Without a data address the host gets null and just the font's dimensions are
    // asked for.
    std::vector<std::uint8_t> font(data == 0 ? 0 : FONT_LARGEST_BYTES);
    host->data = data == 0 ? nullptr : font.data();
    const SyscallReturn result = hostIoctl(error, descriptor, request, hostArgument(host));
    host->data = nullptr;
    if (error.isSet() || data == 0) return result;
    // The host has put the font's real width and count into the record; the subject's area is
    // checked and filled to that size.
    const std::uint32_t bytes = fontBytes(*host);
    if (bytes != 0) {
      if (!isSubjectExtentAccessible(context, data, bytes, false, true)) return error.fail(EFAULT);
      copyToSubject(data, font.data(), bytes);
    }
    return result;
  }
  // Operations other than set and get are not passed to the host.
  return doUnimplementedIoctl(context, error, descriptor, request, static_cast<int>(argument), "doKdFontOpIoctl");
}

SyscallReturn doEventBitsIoctl(SyscallError error, ThreadContext* context, int descriptor, std::uint32_t length,
                               std::uint32_t number, std::uint32_t buffer) {
  // The host stores bits in 8-byte words, so the length is rounded up to whole ones: 5 becomes 8.
  // The cap is rounded down to 8184, the largest multiple of 8 that fits the host's size field.
  const std::uint32_t hostLength = std::min((length + 7) & ~7u, HOST_SIZE_LARGEST & ~7u);
  std::vector<unsigned long> words(hostLength / 8, 0);
  const SyscallReturn result = hostIoctl(error, descriptor, withHostSize(HOST_EVENT_BITS | number, hostLength),
                                         hostArgument(words.data()));
  if (error.isSet()) return result;
  // The subject gets no more than the host wrote, its own buffer holds, or an i386 kernel would
  // write. For the event types with a buffer of 8 bytes, the host answers 8 but the subject gets
  // 4.
  const std::uint32_t bytes =
      std::min({static_cast<std::uint32_t>(result), length, hostLength, subjectEventBitBytes(number)});
  if (bytes != 0 && !isSubjectExtentAccessible(context, buffer, bytes, false, true)) return error.fail(EFAULT);
  // A plain byte copy would not do, as the host's bits are held in 64-bit words and the subject's
  // in 32-bit ones.
  putSubjectBitWords(buffer, bytes, words.data());
  // The count returned is the subject's, not the host's, which may be larger.
  return bytes;
}

SyscallReturn doVtIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor, std::uint32_t request,
                        std::uint32_t argument) {
  return serveIoctlRequest(context, error, descriptor, request, argument, findIoctlRequest(VT_REQUESTS, request),
                           "doVtIoctl", &serveNothing);
}

SyscallReturn doKdIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor, std::uint32_t request,
                        std::uint32_t argument) {
  return serveIoctlRequest(context, error, descriptor, request, argument, findIoctlRequest(KD_REQUESTS, request),
                           "doKdIoctl", &serveKd);
}

SyscallReturn doFrameBufferIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                                 std::uint32_t request, std::uint32_t argument) {
  return serveIoctlRequest(context, error, descriptor, request, argument,
                           findIoctlRequest(FRAME_BUFFER_REQUESTS, request), "doFrameBufferIoctl", &serveFrameBuffer);
}

SyscallReturn doEventIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor, std::uint32_t request,
                           std::uint32_t argument) {
  const int fd = static_cast<int>(descriptor);
  // The size field is left out of the comparison because the subject's buffer length varies:
  // 0x81004506 has the form 0x80004506 and the length 256.
  const std::uint32_t form = request & 0xC000FFFF;
  const std::uint32_t length = (request >> 16) & SUBJECT_SIZE_MASK;
  if (form == EVENT_NAME) return serveEventName(context, error, fd, length, argument);
  // The low byte is the event number that doEventBitsIoctl gives the host and sizes the answer by.
  if (form == EVENT_LED_STATE || (form >= EVENT_BITS_FIRST && form <= EVENT_BITS_LAST) || form == EVENT_BITS_LEDS)
    return doEventBitsIoctl(error, context, fd, length, form & 0xFF, argument);
  // The grab request has a fixed size, so the whole number is compared; its argument is a plain
  // value and passes unconverted.
  if (request == EVENT_GRAB) return hostIoctl(error, fd, HOST_EVENT_GRAB, argument);
  return doUnimplementedIoctl(context, error, fd, request, static_cast<int>(argument), "doEventIoctl");
}
