#pragma once

#include <cstdint>

#include "x86Decoder/X86PrefixCodes.h"

class ThreadContext;

// Conversions between the subject's EFLAGS and segment registers and the forms the
// register file keeps: one word per arithmetic flag and for ID and AC, the direction
// flag in bit 4 of the compatibility tag, and a base and a limit word per segment.
// All register words are read and written in the run byte order.

// Stores every flag of EFLAGS selected by `mask` from `flags` into its word, and DF
// (bit 10) into bit 4 of `*tag`. Flags outside the mask are left alone.
void unpackEflags(std::uint32_t* registers, std::uint64_t* tag, std::uint32_t flags, std::uint32_t mask);

// EFLAGS built from the flag words and the tag: 0x202 plus every flag whose bit number
// lies below `bitCount` (16 leaves out ID and AC).
std::uint32_t packEflags(const std::uint32_t* registers, std::uint64_t tag, unsigned bitCount);

// Loads the base and limit of a segment (X86_ES ... X86_GS) from the descriptor `selector` names in the
// thread's GDT (32 entries, address in register words 81-82) or LDT (8192 entries,
// address in words 83-84), and updates the tag's segment bits. A selector beyond its
// table, or a table whose address is not set, reads as an all-zero descriptor.
void loadSegmentDescriptor(std::uint32_t* registers, unsigned segment, std::uint32_t selector, std::uint64_t* tag);

// The limit of the descriptor `selector` names, read as loadSegmentDescriptor reads it
// (in bytes, limit_in_pages applied); the other fields play no part. False, with *limit
// left alone, for a null selector (below 4) or an index beyond its table.
bool readSegmentLimit(const std::uint32_t* registers, std::uint32_t selector, std::uint32_t* limit);
// The flag bits (offset 12) of the descriptor `selector` names, found as for the limit.
bool readSegmentFlags(const std::uint32_t* registers, std::uint32_t selector, std::uint32_t* flags);

// What loading `selector` into segment register `segment` (ES, SS, DS, FS or GS) raises
// at the subject's privilege level 3, as the platform decides it: nothing, or the x86 trap
// number. A null selector may go anywhere but SS; otherwise the selector must name a
// descriptor (the flat code and data selectors, or a table entry that is not empty) of a
// writable data segment with RPL 3 for SS, and a data or readable code segment elsewhere.
// A descriptor marked not present raises the not-present fault (the stack fault for SS).
enum SegmentLoadFault : std::uint32_t {
  SEGMENT_LOAD_ALLOWED = 0,
  SEGMENT_NOT_PRESENT = 11,
  STACK_SEGMENT_FAULT = 12,
  SEGMENT_PROTECTION_FAULT = 13,
};
SegmentLoadFault checkSegmentLoad(const std::uint32_t* registers, unsigned segment, std::uint32_t selector);
// Both answers at once, as translated code takes them: what a load of `selector` into a
// data segment register (ES, DS, FS, GS) raises in bits 0-7, what a load into SS raises in
// bits 8-15; the second form with the thread's tables.
std::uint32_t segmentLoadFaults(const std::uint32_t* registers, std::uint32_t selector);
std::uint32_t segmentLoadFaultsOf(ThreadContext* context, std::uint32_t selector);

// The same on a thread context's register file.
void unpackEflags(ThreadContext* context, std::uint64_t* tag, std::uint32_t flags, std::uint32_t mask);
std::uint32_t packEflags(ThreadContext* context, std::uint64_t tag, unsigned bitCount);
void loadSegmentDescriptor(ThreadContext* context, unsigned segment, std::uint32_t selector, std::uint64_t* tag);

// Sizes of the descriptor tables.
constexpr std::uint32_t GDT_ENTRY_COUNT = 32;
constexpr std::uint32_t LDT_ENTRY_COUNT = 8192;
