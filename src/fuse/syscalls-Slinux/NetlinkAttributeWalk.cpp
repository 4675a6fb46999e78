/*
 * Converts sequences of netlink attributes between the host's number order and the subject's, as
 * tables of rules direct. The walk converts one header at a time, looks the type up in the table
 * and hands the payload to the rule's form. Nested and list forms start the walk again on the
 * payload with another table, passing the same state pointer down to the families' special
 * routines. Payload bytes no rule converts are not written, so a separate destination must already
 * hold a copy of the source. A process-wide table of keys keeps repeated log lines out.
 */
#include "fuse/syscalls-Slinux/NetlinkAttributeWalk.h"

#include <linux/netlink.h>

#include <atomic>

#include "errorManager/jx/common/Report.h"

namespace netlinkwalk {

namespace {

// Scans in table order, so the first of two entries with one type wins. Null makes the walk treat
// the type as unknown.
const Rule* ruleOf(const AttributeTable& attributes, std::uint16_t type) {
  for (std::size_t i = 0; i < attributes.count; ++i) {
    if (attributes.entries[i].type == type) return &attributes.entries[i].rule;
  }
  return nullptr;
}

// The payload of one attribute by its rule.
void convertPayload(const Rule& rule, char* destination, char* source, std::size_t length, bool put,
                    WalkState* state) {
  switch (rule.form) {
    case Form::UNKNOWN:
    case Form::COPIED:
      return;
    // A payload too short for its number is left as it is, and bytes after the number are not
    // touched.
    case Form::HALF:
      if (length >= 2) convertNumber(destination, source, 2, put);
      return;
    case Form::WORD:
      if (length >= 4) convertNumber(destination, source, 4, put);
      return;
    // A tail shorter than a word stays as it came: of 10 bytes, the words at 0 and 4 are converted
    // and the last 2 bytes are not.
    case Form::WORDS:
      for (std::size_t at = 0; at + 4 <= length; at += 4) convertNumber(destination + at, source + at, 4, put);
      return;
    case Form::DOUBLE_WORDS:
      for (std::size_t at = 0; at + 8 <= length; at += 8) convertNumber(destination + at, source + at, 8, put);
      return;
    case Form::RECORD:
      convertRecord(*rule.record, destination, source, length, put);
      return;
    case Form::NESTED:
      walkAfter(destination, source, length, put, *rule.nested, state);
      return;
    case Form::LIST: {
      // Each element's header, then its own attributes.
      static constexpr AttributeEntry none[] = {{0, copied()}};
      // With a count of 0 no type finds a rule, and without a text none is logged, so walking this
      // table converts headers and nothing else.
      const AttributeTable elements{none, 0, nullptr, false};
      NetlinkAttrIterator iterator{destination, source, length, static_cast<std::uint8_t>(put)};
      while (iterator.remaining >= ATTRIBUTE_HEADER_BYTES) {
        // The size is read before the header is converted, because in place the conversion
        // overwrites it.
        const std::uint16_t size = static_cast<std::uint16_t>(readNumber(iterator.source, 2, put));
        NetlinkAttrIterator one{iterator.destination, iterator.source, iterator.remaining < size ? iterator.remaining : size,
                                iterator.direction};
        // The element's header alone through the walk (its type names no rule), then its payload.
        one.remaining = ATTRIBUTE_HEADER_BYTES;
        // The walk sees just 4 bytes: a size of 12 runs past them, so it stops once the header is
        // converted. Working on a copy keeps the list's own cursors on this element for the steps
        // below.
        walk(&one, elements, state);
        if (size < ATTRIBUTE_HEADER_BYTES || size > iterator.remaining) return;
        walkAfter(iterator.destination + ATTRIBUTE_HEADER_BYTES, iterator.source + ATTRIBUTE_HEADER_BYTES,
                  size - ATTRIBUTE_HEADER_BYTES, put, *rule.nested, state);
        // The last element may lack its padding: a size of 10 with 10 bytes left gives a step of
        // 12, which ends the list instead of wrapping the unsigned remainder.
        const std::size_t step = aligned(size);
        if (step >= iterator.remaining) return;
        iterator.destination += step;
        iterator.source += step;
        iterator.remaining -= step;
      }
      return;
    }
    case Form::SPECIAL:
      rule.special(destination, source, length, put, state);
      return;
  }
}

constexpr std::size_t REPORTED_SLOTS = 512;
// Zero marks a free slot. Keys are added and never removed, so a search may stop at the first free
// slot.
std::atomic<std::uint64_t> reported[REPORTED_SLOTS];

}  // namespace

void convertNumber(char* destination, const char* source, unsigned width, bool put) {
  if (put) {
    hostNumberToI386(source, width, reinterpret_cast<std::uint8_t*>(destination), width);
  } else {
    i386NumberToHost(reinterpret_cast<const std::uint8_t*>(source), width, destination, width);
  }
}

std::uint64_t readNumber(const char* source, unsigned width, bool hostOrder) {
  return hostOrder ? hostNumberAt(source, width) : i386NumberAt(reinterpret_cast<const std::uint8_t*>(source), width);
}

// Both buffers are addressed by the subject's offsets and widths, so this suits just those records
// whose numbers lie at the same places on both sides.
void convertRecord(const I386Record& record, char* destination, const char* source, std::size_t length, bool put) {
  for (std::uint32_t i = 0; i < record.count; ++i) {
    const I386Field& field = record.fields[i];
    // A field cut off by the length is skipped rather than ending the loop, so the fields need not
    // be sorted by offset.
    if (field.subject + field.subjectBytes > length) continue;
    if (field.kind != I386FieldKind::SIGNED && field.kind != I386FieldKind::UNSIGNED) continue;
    convertNumber(destination + field.subject, source + field.subject, field.subjectBytes, put);
  }
}

// On return the remaining count is 0 whichever way the walk ended, and the cursors stand at the
// last attribute reached.
void walk(NetlinkAttrIterator* iterator, const AttributeTable& attributes, WalkState* state) {
  const bool put = iterator->direction != 0;
  while (iterator->remaining >= ATTRIBUTE_HEADER_BYTES) {
    char* destination = iterator->destination;
    char* source = iterator->source;
    // Both numbers are taken before the conversions below, which in place would change the bytes
    // they are read from.
    const std::uint16_t length = static_cast<std::uint16_t>(readNumber(source, 2, put));
    const std::uint16_t type = static_cast<std::uint16_t>(readNumber(source + 2, 2, put));
    convertNumber(destination, source, 2, put);
    convertNumber(destination + 2, source + 2, 2, put);
    if (length < ATTRIBUTE_HEADER_BYTES || length > iterator->remaining) {
      iterator->remaining = 0;
      return;
    }
    const std::size_t payload = length - ATTRIBUTE_HEADER_BYTES;
    // The nested and byte-order flags are no part of the type.
    const std::uint16_t plain = type & NLA_TYPE_MASK;
    const Rule* rule = ruleOf(attributes, plain);
    if (rule == nullptr || rule->form == Form::UNKNOWN) {
      if (attributes.unknownText != nullptr) {
        if (attributes.withLength) {
          reportNetlinkOnce(reinterpret_cast<std::intptr_t>(attributes.unknownText), plain, attributes.unknownText,
                            static_cast<int>(plain), static_cast<int>(payload));
        } else {
          reportNetlinkOnce(reinterpret_cast<std::intptr_t>(attributes.unknownText), plain, attributes.unknownText,
                            static_cast<int>(plain));
        }
      }
    } else {
      convertPayload(*rule, destination + ATTRIBUTE_HEADER_BYTES, source + ATTRIBUTE_HEADER_BYTES, payload, put,
                     state);
    }
    // A length of 7 steps 8 bytes to the next header. When the step reaches or passes the end, as
    // for a final attribute without padding, the walk is over.
    const std::size_t step = aligned(length);
    if (step >= iterator->remaining) {
      iterator->remaining = 0;
      return;
    }
    iterator->destination += step;
    iterator->source += step;
    iterator->remaining -= step;
  }
  iterator->remaining = 0;
}

void walkAfter(char* destination, char* source, std::size_t length, bool put, const AttributeTable& attributes,
               WalkState* state) {
  NetlinkAttrIterator iterator{destination, source, length, static_cast<std::uint8_t>(put)};
  walk(&iterator, attributes, state);
}

bool firstReport(const char* text, std::int64_t first, std::int64_t second) {
  std::uint64_t key = reinterpret_cast<std::uintptr_t>(text);
  key = key * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(first) * 0xC2B2AE3D27D4EB4Full ^
        static_cast<std::uint64_t>(second) * 0x165667B19E3779F9ull;
  // Zero means a free slot, so a key that comes out as 0 is stored as 1.
  if (key == 0) key = 1;
  for (std::size_t probe = 0; probe < REPORTED_SLOTS; ++probe) {
    // Probing runs on from the key's slot and wraps round: 510, 511, 0, and so on.
    std::atomic<std::uint64_t>& slot = reported[(key + probe) % REPORTED_SLOTS];
    std::uint64_t seen = slot.load(std::memory_order_relaxed);
    if (seen == key) return false;
    if (seen == 0) {
      // When another thread takes the slot first, the failed exchange loads that thread's key into
      // seen. The same key means the line is already reported; a different one sends the search to
      // the next slot.
      if (slot.compare_exchange_strong(seen, key, std::memory_order_relaxed)) return true;
      if (seen == key) return false;
    }
  }
  return true;  // a full table logs again
}

}  // namespace netlinkwalk
