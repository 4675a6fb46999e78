#pragma once

// The packet filters' entries between the host's layout and the subject's: an entry's fixed
// part, its matches and its target. i386 aligns 64-bit numbers to 4 bytes and the host to
// 8, so the IPv6 fixed part, most matches and targets, and with them every offset inside a
// table, differ between the two; the heads of matches and targets are alike.
#include <netinet/in.h>

#include <linux/netfilter_ipv4/ip_tables.h>
#include <linux/netfilter_ipv6/ip6_tables.h>

#include <cstdint>
#include <vector>

struct I386Record;

// The host's layouts: its kernel's structures.
using TargetIPTEntry = ipt_entry;
using TargetIP6TEntry = ip6t_entry;
using TargetIPTGetEntries = ipt_get_entries;
using TargetIPTReplace = ipt_replace;
using CommonIPTGetInfo = ipt_getinfo;
using CommonIPTEntryMatch = xt_entry_match;
using CommonIPTEntryTarget = xt_entry_target;

// A match or target kind that is converted: its name, the record of its data after the
// 32-byte head, and whether a replace converts it too (reading a table converts every kind).
struct NetfilterKind {
  const char* name;
  const I386Record* data;
  bool replaced;
  // Its size, head included, in the subject's layout (rounded to 4) and the host's (to 8).
  std::uint32_t subjectSize() const;
  std::uint32_t hostSize() const;
};

// The kind of a match or target head's name; null for one not converted.
const NetfilterKind* findNetfilterMatch(const char* name);
const NetfilterKind* findNetfilterTarget(const char* name);

// The entries' offsets from a table's first entry in one layout and the other, in the
// table's order (so rising). The standard target's jumps name entries by their offsets.
struct NetfilterOffsets {
  std::vector<std::uint32_t> from, to;
  // The offset in the other layout of the entry at `offset`; false when no entry starts there.
  bool map(std::uint32_t offset, std::uint32_t* mapped) const;
};

// One entry's outcome: 0 or an errno, and the entry's size in the layout written.
struct NetfilterEntryShape {
  int error;
  std::uint32_t size;
};

// Puts the host entry at `host` (room bytes of the table from it on) as the subject's entry
// at `subject`, a zeroed buffer with room for it, or only measures it when subject is null.
// Matches and targets walk by their own sizes inside the entry; the standard target's jump
// becomes the offset `jumps` maps it to (unchanged when none). A malformed entry gives EINVAL;
// a match or target outside the kinds is logged ("Unknown name '%s' (size %d)") and gives
// EOPNOTSUPP. Entry is TargetIPTEntry or TargetIP6TEntry.
template <class Entry>
NetfilterEntryShape putIPTEntry(std::uint8_t* subject, const unsigned char* host, std::uint32_t room,
                                const NetfilterOffsets& jumps);

// Gets the subject's entry in the image at `subject` (room bytes of the table from it on) as
// the host's entry at `host`, a zeroed buffer with room for it, or only measures it when host
// is null. Checked as the kernel checks an entry: its parts lie inside it, each match and
// target has its kind's size (EINVAL); a match or target a replace does not convert is logged
// ("unimplemented match name '%s'", "unimplemented target name '%s'") and gives EOPNOTSUPP.
// A standard target's jump (a verdict of 0 or more) must name an entry start (EINVAL) and
// becomes its host offset; measuring does not look at jumps.
template <class Entry>
NetfilterEntryShape getIPTEntry(unsigned char* host, const std::uint8_t* subject, std::uint32_t room,
                                const NetfilterOffsets& jumps);

// One match or target with its head: host to subject, and subject (an image) to host.
void putIPTEntryMatch(std::uint8_t* subject, const CommonIPTEntryMatch* host, const NetfilterKind& kind);
void putIPTEntryTarget(std::uint8_t* subject, const CommonIPTEntryTarget* host, const NetfilterKind& kind,
                       const NetfilterOffsets& jumps);
void getIPTEntryMatch(CommonIPTEntryMatch* host, const std::uint8_t* subject, const NetfilterKind& kind);
// False for a jump that names no entry start.
bool getIPTEntryTarget(CommonIPTEntryTarget* host, const std::uint8_t* subject, const NetfilterKind& kind,
                       const NetfilterOffsets& jumps);

// The fixed part's record of each family's entries.
template <class Entry>
const I386Record& subjectEntryRecord();
