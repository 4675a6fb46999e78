/*
 * Packs and unpacks the variable-length pieces of a fault map: entry headers, tag-change records
 * and stream values. Each encoder writes into a buffer of the caller and returns the bytes used,
 * and each decoder returns the bytes consumed, so callers advance by the result. Headers and tag
 * records show their length in the first byte, which lets a reader check the bounds before
 * decoding; a stream value is instead checked byte by byte as it is read. No state is kept between
 * calls.
 */
#include "generationController/common/FaultMapFormat.h"

namespace FaultMapFormat {

namespace {

// A value's bit length, at least 1.
unsigned widthOf(std::uint64_t value) { return value == 0 ? 1 : 64 - static_cast<unsigned>(__builtin_clzll(value)); }

// The lowest byte goes first, so a short form's code bits land in the first byte, where
// shortFormOf looks for them.
void putLittleEndian(std::uint64_t value, unsigned bytes, std::uint8_t* out) {
  for (unsigned i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t getLittleEndian(const std::uint8_t* in, unsigned bytes) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value |= std::uint64_t{in[i]} << (8 * i);
  return value;
}

void putBigEndian(std::uint64_t value, unsigned bytes, std::uint8_t* out) {
  for (unsigned i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

std::uint64_t getBigEndian(const std::uint8_t* in, unsigned bytes) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value = value << 8 | in[i];
  return value;
}

// The short forms: size in bytes, the low bits that name them, where the two fields start
// and how wide they may be.
struct ShortForm {
  unsigned bytes;
  std::uint64_t code;
  unsigned codeBits;
  unsigned offsetWidth;
  unsigned deltaWidth;
};

// Ordered by size, so the first form that fits is the shortest. shortFormOf uses the low two bits
// as an index, so the first three rows must stay in code order. Each row's code, offset and delta
// bits fill its bytes exactly, as in 4 + 19 + 17 = 40 bits for 5 bytes.
constexpr ShortForm SHORT_FORMS[] = {
    {1, 0x0, 2, 4, 2},
    {2, 0x1, 2, 8, 6},
    {3, 0x2, 2, 12, 10},
    {5, 0xb, 4, 19, 17},
};

// Shares the low bits 11 with the 5-byte form and differs from it in bit 2, so four bits are
// needed to tell them apart.
constexpr std::uint8_t LONG_FORM = 0x0f;

}  // namespace

unsigned encodeEntryHeader(std::uint64_t offset, std::uint32_t delta, std::uint8_t out[MAX_HEADER_BYTES]) {
  for (const ShortForm& form : SHORT_FORMS) {
    if (widthOf(offset) > form.offsetWidth || widthOf(delta) > form.deltaWidth) continue;
    // From the low end: code, offset, delta. Offset 8 with delta 1 fits the first form and gives 8
    // << 2 | 1 << 6 = 0x60.
    const std::uint64_t value =
        form.code | offset << form.codeBits | std::uint64_t{delta} << (form.codeBits + form.offsetWidth);
    putLittleEndian(value, form.bytes, out);
    return form.bytes;
  }
  out[0] = LONG_FORM;
  putBigEndian(offset, 8, out + 1);
  putBigEndian(delta, 4, out + 9);
  return MAX_HEADER_BYTES;
}

namespace {

// The short form a header's first byte names, or null for the long form.
const ShortForm* shortFormOf(std::uint8_t first) {
  if ((first & 3) != 3) return &SHORT_FORMS[first & 3];
  if ((first & 0xf) == 0xb) return &SHORT_FORMS[3];
  return nullptr;
}

}  // namespace

unsigned entryHeaderLength(std::uint8_t first) {
  const ShortForm* form = shortFormOf(first);
  return form != nullptr ? form->bytes : MAX_HEADER_BYTES;
}

unsigned decodeEntryHeader(const std::uint8_t* in, std::uint64_t* offset, std::uint32_t* delta) {
  const ShortForm* form = shortFormOf(in[0]);
  if (form == nullptr) {
    *offset = getBigEndian(in + 1, 8);
    *delta = static_cast<std::uint32_t>(getBigEndian(in + 9, 4));
    return MAX_HEADER_BYTES;
  }
  const std::uint64_t value = getLittleEndian(in, form->bytes);
  *offset = value >> form->codeBits & ((std::uint64_t{1} << form->offsetWidth) - 1);
  *delta = static_cast<std::uint32_t>(value >> (form->codeBits + form->offsetWidth) &
                                      ((std::uint64_t{1} << form->deltaWidth) - 1));
  return form->bytes;
}

unsigned encodeTagChange(std::uint64_t changed, std::uint8_t out[MAX_TAG_CHANGE_BYTES]) {
  const unsigned count = static_cast<unsigned>(__builtin_popcountll(changed));
  // Six bits for the count and six for each bit number, rounded up to whole bytes: one changed bit
  // needs 12 bits, and (6 + 13) / 8 = 2.
  const unsigned bytes = (6 * count + 13) / 8;
  // put6 only sets bits, so the bytes must start at zero.
  for (unsigned i = 0; i < bytes; ++i) out[i] = 0;
  unsigned bit = 0;
  auto put6 = [&](unsigned value) {
    for (unsigned i = 0; i < 6; ++i, ++bit)
      if ((value >> i & 1) != 0) out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] | 1u << (bit % 8));
  };
  put6(count);
  for (unsigned n = 0; n < 64; ++n)
    if ((changed >> n & 1) != 0) put6(n);
  return bytes;
}

// Reads as many bytes as the count demands without a limit; the caller checks tagChangeLength
// against its end first.
unsigned applyTagChange(const std::uint8_t* in, std::uint64_t* tag) {
  unsigned bit = 0;
  auto get6 = [&] {
    unsigned value = 0;
    for (unsigned i = 0; i < 6; ++i, ++bit) value |= static_cast<unsigned>(in[bit / 8] >> (bit % 8) & 1) << i;
    return value;
  };
  const unsigned count = get6();
  // Inverting needs no old value in the record, and applying the same record twice restores the
  // tag.
  for (unsigned i = 0; i < count; ++i) *tag ^= std::uint64_t{1} << get6();
  return (6 * count + 13) / 8;
}

unsigned encodeStreamValue(std::uint32_t value, std::uint8_t out[MAX_STREAM_BYTES]) {
  // Sign-extended so that small negative fields stay short: 0xffffffff becomes -1 and takes the
  // single byte 0xff.
  std::int64_t rest = static_cast<std::int32_t>(value);
  unsigned bytes = 0;
  for (;;) {
    const auto group = static_cast<std::uint8_t>(rest & 0x7f);
    // The last group must carry the sign in its bit 6, hence the range -64 to 63. The value 100
    // therefore takes two bytes, 0x64 and 0x80, where the high bit marks the last one.
    if (rest >= -64 && rest <= 63) {
      out[bytes++] = static_cast<std::uint8_t>(group | 0x80);
      return bytes;
    }
    out[bytes++] = group;
    rest >>= 7;
  }
}

unsigned decodeStreamValue(const std::uint8_t* in, std::uint64_t available, std::uint32_t* value) {
  std::uint64_t result = 0;
  unsigned shift = 0;
  unsigned bytes = 0;
  for (;;) {
    // 0 is free to mean failure, since a complete value takes at least one byte; *value is then
    // left untouched.
    if (bytes == available) return 0;
    const std::uint8_t byte = in[bytes++];
    // Groups past bit 63 are consumed but ignored, as a shift by 64 or more is undefined.
    if (shift < 64) result |= std::uint64_t{byte & 0x7fu} << shift;
    shift += 7;
    if ((byte & 0x80) != 0) {
      // Bit 6 of the last group is the sign, copied into the bits above: 0xff gives 0x7f, then all
      // ones, so -1 again.
      if ((byte & 0x40) != 0 && shift < 64) result |= ~std::uint64_t{0} << shift;
      *value = static_cast<std::uint32_t>(result);
      return bytes;
    }
  }
}

void writeBigEndian(std::uint64_t value, unsigned count, std::uint8_t* out) { putBigEndian(value, count, out); }

std::uint32_t readWord(const std::uint8_t* in) { return static_cast<std::uint32_t>(getBigEndian(in, 4)); }
std::uint64_t readDoubleword(const std::uint8_t* in) { return getBigEndian(in, 8); }

}  // namespace FaultMapFormat
