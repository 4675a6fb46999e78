// The generated slot table: the kinds at the slots that the prefixes, the 0F escape, the
// group dispatchers and the invalid encodings occupy, and the sections they fall in.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "x86Decoder/X86SlotMap.h"

namespace {

// Adds 1 for each slot of the kind in the half-open range from first to first + count. The range
// is not checked against the table, so callers must keep it within x86DispatchTableSize.
std::uint32_t countKind(X86SlotKind kind, std::uint32_t first, std::uint32_t count) {
  std::uint32_t n = 0;
  for (std::uint32_t slot = first; slot < first + count; ++slot) n += x86SlotKinds[slot] == kind;
  return n;
}

TEST(X86SlotMap, SectionsTileTheBlock) {
  // Each start is the sum of the section sizes before it: 256, 256, 80, 576, 32, 56, 48, 72 and 8
  // slots, 1384 together. Inserting or resizing a section moves every later start, and with it the
  // literal slot numbers used throughout these tests.
  const std::uint32_t starts[] = {0, 256, 512, 592, 1168, 1200, 1256, 1304, 1376};
  std::uint32_t next = 0;
  std::size_t index = 0;
  for (const X86DispatchSection& section : x86DispatchSections) {
    EXPECT_EQ(section.first, starts[index++]) << section.name;
    // A section must begin where the one before it ended, which rules out both gaps and overlaps.
    // This depends on the sections being listed in slot order.
    EXPECT_EQ(section.first, next) << section.name;
    next = section.first + section.count;
  }
  EXPECT_EQ(index, 9u);
  EXPECT_EQ(next, x86DispatchTableSize);
  EXPECT_EQ(x86DispatchTableSize, 1384u);
}

TEST(X86SlotMap, PrefixesAndEscapeSitOnlyAtTheirBytes) {
  const std::set<std::uint32_t> prefixes = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3};
  for (std::uint32_t slot = 0; slot < x86DispatchTableSize; ++slot) {
    // Comparing the two conditions over the whole table checks both directions: each listed byte
    // is a prefix, and no other slot is, including those above 255 that belong to the 0F section
    // and the groups.
    EXPECT_EQ(x86SlotKinds[slot] == X86SlotKind::Prefix, prefixes.count(slot) == 1) << slot;
    EXPECT_EQ(x86SlotKinds[slot] == X86SlotKind::Escape, slot == 0x0F) << slot;
  }
}

TEST(X86SlotMap, DispatchersAtTheGroupOpcodes) {
  // The slots from which an opcode is passed on to a group. One-byte opcodes use their own value
  // and 0F opcodes 256 plus the second byte, so 0F BA is slot 442. There are 34 of them, 22 in the
  // one-byte section and 12 after 0F.
  const std::set<std::uint32_t> referring = {
      0x80,       0x81,       0x82,       0x83,       0xC0,       0xC1,       0xD0,       0xD1,       0xD2,
      0xD3,       0xD8,       0xD9,       0xDA,       0xDB,       0xDC,       0xDD,       0xDE,       0xDF,
      0xF6,       0xF7,       0xFE,       0xFF,       256 + 0x00, 256 + 0x01, 256 + 0x18, 256 + 0x20, 256 + 0x21,
      256 + 0x22, 256 + 0x23, 256 + 0x71, 256 + 0x72, 256 + 0x73, 256 + 0xAE, 256 + 0xBA};
  for (std::uint32_t slot = 0; slot < x86DispatchTableSize; ++slot)
    EXPECT_EQ(x86SlotKinds[slot] == X86SlotKind::Dispatcher, referring.count(slot) == 1) << slot;

  std::uint32_t unreferenced = 0;
  std::set<std::string> names;
  for (const X86GroupDispatcher& dispatcher : x86GroupDispatchers) {
    names.insert(dispatcher.name);
    // A negative referringSlot marks a dispatcher that no opcode slot leads to, such as
    // interDispatch_grp0F71_66. It must be tested before the value is used as an index below.
    if (dispatcher.referringSlot < 0) {
      ++unreferenced;
      EXPECT_EQ(dispatcher.selection, X86GroupSelection::FixedHalf) << dispatcher.name;
    } else {
      EXPECT_EQ(x86SlotKinds[dispatcher.referringSlot], X86SlotKind::Dispatcher) << dispatcher.name;
    }
  }
  // 34 dispatchers with a referring slot and 6 without make 40. The set drops repeated names, so
  // two dispatchers sharing a name would lower the count.
  EXPECT_EQ(names.size(), 40u);
  EXPECT_EQ(unreferenced, 6u);
}

TEST(X86SlotMap, GroupDispatchersIndexTheirOwnTables) {
  struct Case {
    const char* name;
    std::uint32_t firstSlot;
    X86GroupSelection selection;
  };
  // A Plain group takes 8 slots, one per /reg value: grpD3 is the tenth from 512, so it starts at
  // 512 + 9 * 8 = 584. A ModSplit group takes 72, so grpD9 follows grpD8 at 592 + 72 = 664. A By66
  // group has two halves of 8, without 66 first: 0F 71 uses 1256 and 1264.
  const Case cases[] = {
      {"interDispatch_grp80", 512, X86GroupSelection::Plain},
      {"interDispatch_grpD3", 584, X86GroupSelection::Plain},
      {"interDispatch_grpD8", 592, X86GroupSelection::ModSplit},
      {"interDispatch_grpD9", 664, X86GroupSelection::ModSplit},
      {"interDispatch_grpF6", 1168, X86GroupSelection::Plain},
      {"interDispatch_grp0F00", 1200, X86GroupSelection::Plain},
      {"interDispatch_grp0F71", 1256, X86GroupSelection::By66},
      {"interDispatch_grp0F71_66", 1264, X86GroupSelection::FixedHalf},
      {"interDispatch_grp0F73_no66", 1288, X86GroupSelection::FixedHalf},
      {"interDispatch_grp0FAE", 1304, X86GroupSelection::ModSplit},
      {"interDispatch_grp0FBA", 1376, X86GroupSelection::Plain},
  };
  for (const Case& c : cases) {
    // Without this flag, a name that is absent from the table would pass, because the inner checks
    // would never run.
    bool found = false;
    for (const X86GroupDispatcher& dispatcher : x86GroupDispatchers) {
      if (std::string(dispatcher.name) != c.name) continue;
      found = true;
      EXPECT_EQ(dispatcher.firstSlot, c.firstSlot) << c.name;
      EXPECT_EQ(dispatcher.selection, c.selection) << c.name;
    }
    EXPECT_TRUE(found) << c.name;
  }
}

TEST(X86SlotMap, InvalidSlotsBySectionAndEscape) {
  // 0F 19 to 0F 1E are hint NOPs, not invalid: 35 invalid slots after 0F.
  const std::uint32_t perSection[] = {0, 35, 6, 166, 9, 15, 30, 43, 4};
  std::size_t index = 0;
  for (const X86DispatchSection& section : x86DispatchSections)
    EXPECT_EQ(countKind(X86SlotKind::Invalid, section.first, section.count), perSection[index++]) << section.name;
  // The nine section counts add up to the same 308, so a change to one of them has to be matched
  // here.
  EXPECT_EQ(countKind(X86SlotKind::Invalid, 0, x86DispatchTableSize), 308u);

  // These eight counts split the 166 invalid slots of the x87 section. Each escape has 72 slots, 8
  // for memory forms and 64 for register forms, so DF starts at 592 + 72 * 7 = 1096.
  const std::uint32_t perEscape[] = {0, 21, 31, 17, 16, 26, 15, 40};  // D8 to DF
  for (std::uint32_t escape = 0; escape < 8; ++escape)
    EXPECT_EQ(countKind(X86SlotKind::Invalid, 592 + 72 * escape, 72), perEscape[escape]) << escape;
}

TEST(X86SlotMap, KindsAtNamedSlots) {
  struct Case {
    std::uint32_t slot;
    X86SlotKind kind;
    const char* what;
  };
  // In a ModSplit group a memory form is at the group's start plus its /reg value, and a register
  // form at start + 8 + (ModRM - 0xC0). D9 38 has /reg 7 and gives 664 + 7 = 671; D9 FC gives 664
  // + 8 + 0x3C = 732; 0F AE E8 gives 1304 + 8 + 0x28 = 1352.
  const Case cases[] = {
      {256 + 0x05, X86SlotKind::Invalid, "0F 05"},
      {256 + 0x38, X86SlotKind::Invalid, "0F 38"},
      {256 + 0xA2, X86SlotKind::Row, "0F A2 CPUID"},
      {256 + 0x19, X86SlotKind::Row, "0F 19 hint NOP"},
      {256 + 0x1E, X86SlotKind::Row, "0F 1E hint NOP (ENDBR32 with F3)"},
      {256 + 0x6C, X86SlotKind::Row, "0F 6C PUNPCKLQDQ, a direct row"},
      {256 + 0x58, X86SlotKind::Row, "0F 58 ADDPS and its prefixed forms, a chooser row"},
      {512 + 8 * 4 + 6, X86SlotKind::Invalid, "C0 /6"},
      {664 + 1, X86SlotKind::Invalid, "D9 /1"},
      {664 + 7, X86SlotKind::Row, "D9 /7 FNSTCW (D9 38 reaches slot 671)"},
      {664 + 8 + 0x3C, X86SlotKind::Row, "D9 FC FRNDINT (slot 732)"},
      {952 + 8 + 0x20, X86SlotKind::Row, "DD E0 FUCOM ST(0)"},
      {1096 + 8 + 0x03, X86SlotKind::Row, "DF C3 FFREEP ST(3)"},
      {592 + 4 * 72 + 8 + 0x10, X86SlotKind::Invalid, "DC D0"},
      {592 + 6 * 72 + 8 + 0x19, X86SlotKind::Row, "DE D9 FCOMPP"},
      {1168 + 8 * 2 + 2, X86SlotKind::Invalid, "FE /2"},
      {1258, X86SlotKind::Row, "0F 71 /2 without 66"},
      {1266, X86SlotKind::Row, "0F 71 /2 with 66"},
      {1288 + 3, X86SlotKind::Invalid, "0F 73 /3 without 66"},
      {1296 + 3, X86SlotKind::Row, "0F 73 /3 with 66 (PSRLDQ)"},
      {1304 + 8 + 0x20, X86SlotKind::Invalid, "0F AE E0"},
      {1304 + 8 + 0x00, X86SlotKind::Invalid, "0F AE C0"},
      {1304 + 8 + 0x1F, X86SlotKind::Invalid, "0F AE DF"},
      {1304 + 5, X86SlotKind::Invalid, "0F AE /5 memory"},
      {1304 + 6, X86SlotKind::Invalid, "0F AE /6 memory"},
      {1304 + 7, X86SlotKind::Row, "0F AE /7 memory CLFLUSH"},
      {1304 + 8 + 0x28, X86SlotKind::Row, "0F AE E8 LFENCE"},
      {1200 + 8 + 7, X86SlotKind::Row, "0F 01 /7 INVLPG"},
      {1376 + 3, X86SlotKind::Invalid, "0F BA /3"},
      {1376 + 4, X86SlotKind::Row, "0F BA /4"},
  };
  for (const Case& c : cases) EXPECT_EQ(x86SlotKinds[c.slot], c.kind) << c.what;
}

// Every row is entered; the pilot rows are among them.
TEST(X86SlotMap, EnteredRowsAndThePlaceholdersLeft) {
  const std::set<std::uint32_t> pilot = {0x01, 0x04, 0x06, 0x40, 0x8B, 0x90, 0xAC, 512, 520};
  std::set<std::uint32_t> rows;
  for (const X86DescribedRow& row : x86DescribedRows) {
    rows.insert(row.slot);
    EXPECT_EQ(x86SlotKinds[row.slot], X86SlotKind::Row) << row.handler;
  }
  for (std::uint32_t slot : pilot) EXPECT_EQ(rows.count(slot), 1u) << slot;
  // Each described slot was just checked to be of kind Row, so equal counts mean that no Row slot
  // lacks a description. The total follows from the other kinds: 1384 slots less 308 invalid, 34
  // dispatchers, 11 prefixes and 1 escape leave 1030.
  EXPECT_EQ(countKind(X86SlotKind::Row, 0, x86DispatchTableSize), rows.size());

  std::set<std::uint32_t> placeholders(x86PlaceholderSlots, x86PlaceholderSlots + x86PlaceholderSlotCount);
  // A slot listed twice would make the set smaller than the count.
  EXPECT_EQ(placeholders.size(), x86PlaceholderSlotCount);
  EXPECT_EQ(x86PlaceholderSlotCount, countKind(X86SlotKind::Placeholder, 0, x86DispatchTableSize));
  EXPECT_EQ(x86PlaceholderSlotCount, 0u);
  for (std::uint32_t slot : placeholders) {
    EXPECT_EQ(x86SlotKinds[slot], X86SlotKind::Placeholder) << slot;
    // Only the x87 escapes D8 to DF, slots 592 to 1167, hold placeholders.
    EXPECT_GE(slot, 592u);
    EXPECT_LT(slot, 1168u);
  }
  // 1,030 per-opcode slots in all, each a row or a placeholder.
  EXPECT_EQ(rows.size() + placeholders.size(), 1030u);
  // One-byte section: 222 per-opcode slots, all rows; 0F section: 209 rows (the 98 integer
  // and system rows, the six hint NOPs, 101 prefix choosers and the four direct rows 0F 6C,
  // 6D, 77 and C3).
  EXPECT_EQ(countKind(X86SlotKind::Row, 0, 256), 222u);
  // The 222 rows, 22 dispatchers, 11 prefixes and the escape already fill the 256 slots.
  EXPECT_EQ(countKind(X86SlotKind::Placeholder, 0, 256), 0u);
  // 256 slots less 35 invalid ones and 12 dispatchers.
  EXPECT_EQ(countKind(X86SlotKind::Row, 256, 256), 209u);
  EXPECT_EQ(countKind(X86SlotKind::Placeholder, 256, 256), 0u);
  for (std::uint32_t second : {0x6Cu, 0x6Du, 0x77u, 0xC3u})
    EXPECT_EQ(x86SlotKinds[256 + second], X86SlotKind::Row) << second;
  // No integer-group slot is a placeholder: 101 rows and 19 invalid slots.
  std::uint32_t groupRows = 0;
  for (const char* name : {"integerGroupsLow", "integerGroupsHigh", "groupBA"}) {
    for (const X86DispatchSection& section : x86DispatchSections) {
      if (std::string(section.name) != name) continue;
      EXPECT_EQ(countKind(X86SlotKind::Placeholder, section.first, section.count), 0u) << name;
      // The three sections have 80, 32 and 8 slots, of which 6, 9 and 4 are invalid, leaving 74 +
      // 23 + 4 = 101 rows. A section name that matches nothing would add no rows and fail the
      // total.
      groupRows += countKind(X86SlotKind::Row, section.first, section.count);
    }
  }
  EXPECT_EQ(groupRows, 101u);
  // The x87 escapes: D8, DA, DC and DE hold 226 handlers and 62 invalid entries; D9, DB, DD
  // and DF 184 and 104.
  std::uint32_t rowsByKind[2] = {0, 0}, invalidByKind[2] = {0, 0};
  for (std::uint32_t escape = 0; escape < 8; ++escape) {
    // Escape 0 is D8, so index 0 gathers D8, DA, DC and DE and index 1 gathers D9, DB, DD and DF.
    // Each half covers 4 * 72 = 288 slots: 226 + 62 and 184 + 104.
    rowsByKind[escape % 2] += countKind(X86SlotKind::Row, 592 + 72 * escape, 72);
    invalidByKind[escape % 2] += countKind(X86SlotKind::Invalid, 592 + 72 * escape, 72);
  }
  EXPECT_EQ(rowsByKind[0], 226u);
  EXPECT_EQ(invalidByKind[0], 62u);
  EXPECT_EQ(rowsByKind[1], 184u);
  EXPECT_EQ(invalidByKind[1], 104u);
}

TEST(X86SlotMap, PilotRowBindings) {
  struct Case {
    std::uint32_t slot;
    const char* handler;
    const char* method;
    const char* className;
    // The second pair of names may differ from the first, as in 0x01 with interAdd_EwGw and
    // interAdd_EdGd, or repeat it, as in 0x04 with interAdd_ALIb twice.
    const char* method66;
    const char* className66;
    bool lockAllowed;
    // Independent of lockAllowed: 0x8B, 0x90 and 0xAC have an unusual variant although they do not
    // allow LOCK.
    bool hasUnusualVariant;
  };
  const Case cases[] = {
      {0x01, "interDecode_1byte_01", "interAdd_EwGw", "OH_RM16_Reg16", "interAdd_EdGd", "OH_RM32_Reg32", true, true},
      {0x04, "interDecode_1byte_04", "interAdd_ALIb", "OH_OpReg8_Imm8", "interAdd_ALIb", "OH_OpReg8_Imm8", false,
       false},
      {0x06, "interDecode_1byte_06", "interPush_ES", "OH_ES", "interPush_ES", "OH_ES", false, false},
      {0x40, "interDecode_1byte_40", "interInc_r16", "OH_OpReg16", "interInc_r32", "OH_OpReg32", true, true},
      {0x8B, "interDecode_1byte_8B", "interMov_GwEw", "OH_Reg16_RM16", "interMov_GdEd", "OH_Reg32_RM32", false, true},
      {0x90, "interDecode_1byte_90", "interNop", "OH_NoOH", "interNop", "OH_NoOH", false, true},
      {0xAC, "interDecode_1byte_AC", "interLods_ALXb", "OH_Lods8", "interLods_ALXb", "OH_Lods8", false, true},
      {512, "interDecode_grp80_0", "interAdd_EbIb", "OH_RM8_Imm8", "interAdd_EbIb", "OH_RM8_Imm8", true, true},
      {520, "interDecode_grp81_0", "interAdd_EwIw", "OH_RM16_Imm16", "interAdd_EdId", "OH_RM32_Imm32", true, true},
  };
  for (const Case& c : cases) {
    const X86DescribedRow* found = nullptr;
    for (const X86DescribedRow& row : x86DescribedRows)
      if (row.slot == c.slot) found = &row;
    // ASSERT, not EXPECT, because the lines below dereference found. A missing row ends the test
    // here, so later cases are not checked.
    ASSERT_NE(found, nullptr) << c.handler;
    // STREQ compares the characters; EXPECT_EQ on these names would compare pointers.
    EXPECT_STREQ(found->handler, c.handler);
    EXPECT_STREQ(found->method, c.method);
    EXPECT_STREQ(found->className, c.className);
    EXPECT_STREQ(found->method66, c.method66);
    EXPECT_STREQ(found->className66, c.className66);
    EXPECT_EQ(found->lockAllowed, c.lockAllowed) << c.handler;
    EXPECT_EQ(found->hasUnusualVariant, c.hasUnusualVariant) << c.handler;
  }
}

}  // namespace
