// The packet filters' entries, one at a time, between the host's layout and the subject's.
#include "fuse/syscalls-Slinux/NetFilterEntries.h"

#include <linux/netfilter/xt_LOG.h>
#include <linux/netfilter/xt_limit.h>
#include <linux/netfilter/xt_pkttype.h>
#include <linux/netfilter/xt_state.h>
#include <linux/netfilter/xt_tcpudp.h>
#include <linux/netfilter_ipv4/ipt_REJECT.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-linux26-Tppc64/HostNetFilterRecords.h"

namespace {

// i386 aligns a 64-bit number to 4 bytes, and the kernel rounds matches and targets to it.
constexpr std::uint32_t SUBJECT_FILTER_ALIGNMENT = 4;
// The host rounds to its own 64-bit alignment. Where this is more than the subject's 4, the same
// match or target can take more room on the host, which is why offsets cannot be copied across.
constexpr std::uint32_t HOST_FILTER_ALIGNMENT = alignof(std::uint64_t);
// Used as the head's length in both layouts, for matches and targets alike, so a record's data
// starts at the same distance from its head on either side.
constexpr std::uint32_t HEAD_BYTES = sizeof(CommonIPTEntryMatch);
static_assert(sizeof(CommonIPTEntryTarget) == HEAD_BYTES, "matches and targets share their head's size");

std::uint32_t roundUp(std::uint32_t bytes, std::uint32_t alignment) {
  // Rounds up to a multiple: 12 bytes stay 12 with alignment 4 and become 16 with alignment 8, as
  // (12 + 7) / 8 * 8.
  return (bytes + alignment - 1) / alignment * alignment;
}

// Reading a table converts every kind here; a replace the marked ones.
const NetfilterKind MATCHES[] = {
    {"tcp", &i386record::XT_TCP, true},           {"udp", &i386record::XT_UDP, true},
    {"icmp", &i386record::IPT_ICMP, true},        {"icmp6", &i386record::IP6T_ICMP, false},
    {"state", &i386record::XT_STATE_INFO, true},  {"limit", &i386record::XT_RATEINFO, false},
    {"pkttype", &i386record::XT_PKTTYPE_INFO, false},
};
// The standard target has the empty name.
const NetfilterKind TARGETS[] = {
    {"", &i386record::XT_VERDICT, true},
    {"REJECT", &i386record::IPT_REJECT_INFO, false},
    {"ERROR", &i386record::XT_ERROR_NAME, true},
    {"LOG", &i386record::XT_LOG_INFO, true},
};

// The name must match exactly, case included. Null means that the kind has no known layout, and
// the entry walks then refuse the whole entry.
template <std::size_t N>
const NetfilterKind* findKind(const NetfilterKind (&kinds)[N], const char* name) {
  for (const NetfilterKind& kind : kinds) {
    if (std::strcmp(kind.name, name) == 0) return &kind;
  }
  return nullptr;
}

// A head's name, ended within its room.
struct HeadName {
  // One byte longer than the field and zeroed first, so a name that fills its field without a
  // terminator still ends before strcmp reads it.
  char text[sizeof(CommonIPTEntryMatch::u.user.name) + 1] = {};
  explicit HeadName(const char* name) { std::memcpy(text, name, sizeof text - 1); }
};

bool isStandard(const NetfilterKind& kind) { return kind.name[0] == '\0'; }

// The heads of the subject's match or target read from its image.
CommonIPTEntryMatch subjectMatchHead(const std::uint8_t* subject) {
  CommonIPTEntryMatch head;
  i386RecordToHost(i386record::XT_ENTRY_MATCH, subject, &head);
  return head;
}

CommonIPTEntryTarget subjectTargetHead(const std::uint8_t* subject) {
  CommonIPTEntryTarget head;
  i386RecordToHost(i386record::XT_ENTRY_TARGET, subject, &head);
  return head;
}

}  // namespace

// Head plus the record's i386 size, rounded to 4. This is the size a subject's match or target
// must state, and the one written when converting towards the subject.
std::uint32_t NetfilterKind::subjectSize() const { return HEAD_BYTES + roundUp(data->bytes, SUBJECT_FILTER_ALIGNMENT); }

// The host's counterpart, rounded to the host's alignment. A record of 4 bytes in both layouts
// takes HEAD_BYTES + 4 for the subject and, with alignment 8, HEAD_BYTES + 8 here.
std::uint32_t NetfilterKind::hostSize() const {
  return HEAD_BYTES + roundUp(static_cast<std::uint32_t>(data->hostBytes), HOST_FILTER_ALIGNMENT);
}

const NetfilterKind* findNetfilterMatch(const char* name) { return findKind(MATCHES, name); }
const NetfilterKind* findNetfilterTarget(const char* name) { return findKind(TARGETS, name); }

// The two arrays run in parallel, and from must be ascending for the binary search; callers append
// entries in table order. Only an exact entry start maps. With from {0, 152, 304} and to {0, 148,
// 296}, offset 152 gives 148, while 160 returns false and leaves *mapped unset.
bool NetfilterOffsets::map(std::uint32_t offset, std::uint32_t* mapped) const {
  const auto at = std::lower_bound(from.begin(), from.end(), offset);
  if (at == from.end() || *at != offset) return false;
  *mapped = to[static_cast<std::size_t>(at - from.begin())];
  return true;
}

// These specialisations let one walk serve both families: the entry type alone picks the record
// for the subject's fixed part.
template <>
const I386Record& subjectEntryRecord<TargetIPTEntry>() {
  return i386record::SubjectIPTEntry;
}
template <>
const I386Record& subjectEntryRecord<TargetIP6TEntry>() {
  return i386record::SubjectIP6TEntry;
}

// The caller has already checked that the host's match_size is this kind's host size, so the whole
// data record is there to read.
void putIPTEntryMatch(std::uint8_t* subject, const CommonIPTEntryMatch* host, const NetfilterKind& kind) {
  CommonIPTEntryMatch head;
  std::memcpy(&head, host, HEAD_BYTES);
  // A reader steps from match to match by this field, so it must state the subject's size and not
  // the host's.
  head.u.user.match_size = static_cast<std::uint16_t>(kind.subjectSize());
  hostRecordToI386(i386record::XT_ENTRY_MATCH, &head, subject);
  hostRecordToI386(*kind.data, host->data, subject + HEAD_BYTES);
}

// Converts a target like a match, except that a standard target's verdict may be a jump, an offset
// into the table that has to follow the entries to their new places.
void putIPTEntryTarget(std::uint8_t* subject, const CommonIPTEntryTarget* host, const NetfilterKind& kind,
                       const NetfilterOffsets& jumps) {
  CommonIPTEntryTarget head;
  std::memcpy(&head, host, HEAD_BYTES);
  head.u.user.target_size = static_cast<std::uint16_t>(kind.subjectSize());
  hostRecordToI386(i386record::XT_ENTRY_TARGET, &head, subject);
  if (!isStandard(kind)) {
    hostRecordToI386(*kind.data, host->data, subject + HEAD_BYTES);
    return;
  }
  hostnetfilter::Verdict verdict;
  std::memcpy(&verdict, host->data, sizeof verdict);
  std::uint32_t mapped;
  // A positive verdict is a jump offset; negative ones are final verdicts and keep their value.
  // Zero needs no mapping, since the first entry sits at 0 in both layouts.
  if (verdict.verdict > 0 && jumps.map(static_cast<std::uint32_t>(verdict.verdict), &mapped)) {
    verdict.verdict = static_cast<std::int32_t>(mapped);
  }
  hostRecordToI386(*kind.data, &verdict, subject + HEAD_BYTES);
}

void getIPTEntryMatch(CommonIPTEntryMatch* host, const std::uint8_t* subject, const NetfilterKind& kind) {
  i386RecordToHost(i386record::XT_ENTRY_MATCH, subject, host);
  // Overwrites the subject's size that the head conversion has just brought along, so this must
  // come after it.
  host->u.user.match_size = static_cast<std::uint16_t>(kind.hostSize());
  i386RecordToHost(*kind.data, subject + HEAD_BYTES, host->data);
}

// False only when a standard target's verdict is zero or more and is not the start of an entry.
// Other targets carry no jump and succeed once converted.
bool getIPTEntryTarget(CommonIPTEntryTarget* host, const std::uint8_t* subject, const NetfilterKind& kind,
                       const NetfilterOffsets& jumps) {
  i386RecordToHost(i386record::XT_ENTRY_TARGET, subject, host);
  host->u.user.target_size = static_cast<std::uint16_t>(kind.hostSize());
  i386RecordToHost(*kind.data, subject + HEAD_BYTES, host->data);
  if (!isStandard(kind)) return true;
  hostnetfilter::Verdict verdict;
  std::memcpy(&verdict, host->data, sizeof verdict);
  if (verdict.verdict < 0) return true;
  std::uint32_t mapped;
  // Zero is looked up too and maps to 0 as the first entry's start. With an empty offset table
  // each jump would fail here, so the offsets must be complete before entries are written.
  if (!jumps.map(static_cast<std::uint32_t>(verdict.verdict), &mapped)) return false;
  verdict.verdict = static_cast<std::int32_t>(mapped);
  std::memcpy(host->data, &verdict, sizeof verdict);
  return true;
}

// Converts one host entry, or only checks and measures it when subject is null. Callers walk the
// table twice: the first pass collects all entry offsets, the second writes, because a jump may
// lead forward to an entry not yet measured. room is what is left of the table from this entry on;
// the result holds an errno or 0, and the entry's size for the subject.
template <class Entry>
NetfilterEntryShape putIPTEntry(std::uint8_t* subject, const unsigned char* host, std::uint32_t room,
                                const NetfilterOffsets& jumps) {
  const I386Record& fixedRecord = subjectEntryRecord<Entry>();
  if (room < sizeof(Entry)) return {EINVAL, 0};
  Entry fixed;
  std::memcpy(&fixed, host, sizeof fixed);
  const std::uint32_t targetOffset = fixed.target_offset, nextOffset = fixed.next_offset;
  // Together these keep the target's head inside the entry and the entry inside the table. They
  // also make next_offset larger than the fixed part, so a caller stepping by it always advances.
  if (nextOffset > room || targetOffset < sizeof(Entry) || targetOffset + HEAD_BYTES > nextOffset ||
      nextOffset % HOST_FILTER_ALIGNMENT != 0) {
    return {EINVAL, 0};
  }
  // from walks the host's entry and to the subject's, each starting behind its own fixed part and
  // growing by its own layout's sizes.
  std::uint32_t from = sizeof(Entry), to = fixedRecord.bytes;
  while (from < targetOffset) {
    CommonIPTEntryMatch head;
    if (targetOffset - from < HEAD_BYTES) return {EINVAL, 0};
    std::memcpy(&head, host + from, HEAD_BYTES);
    const std::uint32_t size = head.u.user.match_size;
    // The lower bound makes the loop advance; the upper one keeps a match from running into the
    // target, so the loop ends exactly at targetOffset.
    if (size < HEAD_BYTES || size > targetOffset - from) return {EINVAL, 0};
    const HeadName name(head.u.user.name);
    const NetfilterKind* kind = findNetfilterMatch(name.text);
    // A known name with another size means a layout that the record does not describe, so it is
    // refused like an unknown name.
    if (kind == nullptr || size != kind->hostSize()) {
      reportLogRecord("Unknown name '%s' (size %d)", name.text, static_cast<int>(size));
      return {EOPNOTSUPP, 0};
    }
    if (subject != nullptr) {
      putIPTEntryMatch(subject + to, reinterpret_cast<const CommonIPTEntryMatch*>(host + from), *kind);
    }
    from += size;
    to += kind->subjectSize();
  }
  CommonIPTEntryTarget head;
  std::memcpy(&head, host + targetOffset, HEAD_BYTES);
  const std::uint32_t size = head.u.user.target_size;
  if (size < HEAD_BYTES || size > nextOffset - targetOffset) return {EINVAL, 0};
  const HeadName name(head.u.user.name);
  const NetfilterKind* kind = findNetfilterTarget(name.text);
  if (kind == nullptr || size != kind->hostSize()) {
    reportLogRecord("Unknown name '%s' (size %d)", name.text, static_cast<int>(size));
    return {EOPNOTSUPP, 0};
  }
  // to has passed the last match, so the target goes there. A match 4 bytes shorter for the
  // subject brings the target 4 bytes nearer. Host bytes between the target's end and next_offset
  // are not carried over.
  const std::uint32_t subjectTarget = to, subjectNext = to + kind->subjectSize();
  if (subject != nullptr) {
    putIPTEntryTarget(subject + subjectTarget, reinterpret_cast<const CommonIPTEntryTarget*>(host + targetOffset),
                      *kind, jumps);
    // The fixed part is written last, since its two offsets are known only after the matches and
    // the target have been sized.
    fixed.target_offset = static_cast<std::uint16_t>(subjectTarget);
    fixed.next_offset = static_cast<std::uint16_t>(subjectNext);
    hostRecordToI386(fixedRecord, &fixed, subject);
  }
  return {0, subjectNext};
}

// The way back for a replace, with the same two passes: a null host checks and measures, a second
// call writes with the complete offsets. It accepts only kinds marked as replaced, and the
// returned size is the host's.
template <class Entry>
NetfilterEntryShape getIPTEntry(unsigned char* host, const std::uint8_t* subject, std::uint32_t room,
                                const NetfilterOffsets& jumps) {
  const I386Record& fixedRecord = subjectEntryRecord<Entry>();
  if (room < fixedRecord.bytes) return {EINVAL, 0};
  Entry fixed;
  i386RecordToHost(fixedRecord, subject, &fixed);
  const std::uint32_t targetOffset = fixed.target_offset, nextOffset = fixed.next_offset;
  // The same bounds as towards the subject, but measured with the subject's fixed part and its
  // 4-byte alignment.
  if (nextOffset > room || targetOffset < fixedRecord.bytes || targetOffset + HEAD_BYTES > nextOffset ||
      nextOffset % SUBJECT_FILTER_ALIGNMENT != 0) {
    return {EINVAL, 0};
  }
  std::uint32_t from = fixedRecord.bytes, to = sizeof(Entry);
  while (from < targetOffset) {
    if (targetOffset - from < HEAD_BYTES) return {EINVAL, 0};
    const CommonIPTEntryMatch head = subjectMatchHead(subject + from);
    const std::uint32_t size = head.u.user.match_size;
    if (size < HEAD_BYTES || size > targetOffset - from) return {EINVAL, 0};
    const HeadName name(head.u.user.name);
    const NetfilterKind* kind = findNetfilterMatch(name.text);
    // A kind that can be read but is not marked for replacing is refused here just like an unknown
    // one. A wrong size for an accepted kind is a plain EINVAL below.
    if (kind == nullptr || !kind->replaced) {
      reportLogRecord("unimplemented match name '%s'", name.text);
      return {EOPNOTSUPP, 0};
    }
    if (size != kind->subjectSize()) return {EINVAL, 0};
    if (host != nullptr) getIPTEntryMatch(reinterpret_cast<CommonIPTEntryMatch*>(host + to), subject + from, *kind);
    from += size;
    to += kind->hostSize();
  }
  const CommonIPTEntryTarget head = subjectTargetHead(subject + targetOffset);
  const std::uint32_t size = head.u.user.target_size;
  if (size < HEAD_BYTES || size > nextOffset - targetOffset) return {EINVAL, 0};
  const HeadName name(head.u.user.name);
  const NetfilterKind* kind = findNetfilterTarget(name.text);
  if (kind == nullptr || !kind->replaced) {
    reportLogRecord("unimplemented target name '%s'", name.text);
    return {EOPNOTSUPP, 0};
  }
  if (size != kind->subjectSize()) return {EINVAL, 0};
  const std::uint32_t hostTarget = to, hostNext = to + kind->hostSize();
  // The host's entry must still tell its offsets in 16 bits.
  if (hostNext > UINT16_MAX) return {EINVAL, 0};
  // Jumps are resolved only in the writing pass, so a verdict that leads to no entry start passes
  // the measuring call and fails here.
  if (host != nullptr) {
    if (!getIPTEntryTarget(reinterpret_cast<CommonIPTEntryTarget*>(host + hostTarget), subject + targetOffset, *kind,
                           jumps)) {
      return {EINVAL, 0};
    }
    fixed.target_offset = static_cast<std::uint16_t>(hostTarget);
    fixed.next_offset = static_cast<std::uint16_t>(hostNext);
    std::memcpy(host, &fixed, sizeof fixed);
  }
  return {0, hostNext};
}

// The templates are defined in this source file, so other sources can link only to the
// instantiations listed here. A further entry type needs its lines here and its own
// subjectEntryRecord.
template NetfilterEntryShape putIPTEntry<TargetIPTEntry>(std::uint8_t*, const unsigned char*, std::uint32_t,
                                                         const NetfilterOffsets&);
template NetfilterEntryShape putIPTEntry<TargetIP6TEntry>(std::uint8_t*, const unsigned char*, std::uint32_t,
                                                          const NetfilterOffsets&);
template NetfilterEntryShape getIPTEntry<TargetIPTEntry>(unsigned char*, const std::uint8_t*, std::uint32_t,
                                                         const NetfilterOffsets&);
template NetfilterEntryShape getIPTEntry<TargetIP6TEntry>(unsigned char*, const std::uint8_t*, std::uint32_t,
                                                          const NetfilterOffsets&);
