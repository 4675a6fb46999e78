/*
 * Checks the core image byte by byte against the i386 ELF core layout: headers, notes, register
 * values, x87 state and the contents of the load segments. Each test adjusts the fixture's thread,
 * arguments or mappings, calls dump and decodes the result with the small header readers here and
 * notesOf from the fixture. Expected numbers are written out or derived from the fixture's tables,
 * and the x87 note is also compared with the save area of a signal frame. Further tests cover
 * several threads, a size limit and a page that faults while it is read.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "CoreImageFixture.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux-Sx86/X87StateImage.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"

namespace coreimage {
namespace {

struct ProgramHeader {
  // The members stand in file order, eight words making the 32 bytes of an entry, so programHeader
  // can fill them by position.
  std::uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};

ProgramHeader programHeader(const std::string& image, unsigned i) {
  // Entry 0 is the note segment and the load segments follow from 1. Entry 1, for example, starts
  // at 52 + 32 = 84.
  const std::size_t at = 52 + 32 * i;
  return {u32(image, at),      u32(image, at + 4),  u32(image, at + 8),  u32(image, at + 12),
          u32(image, at + 16), u32(image, at + 20), u32(image, at + 24), u32(image, at + 28)};
}

struct SectionHeader {
  std::uint32_t name, type, flags, addr, offset, size;
};

SectionHeader sectionHeader(const std::string& image, unsigned i) {
  // The table's own offset is read from byte 32 of the ELF header. An entry has 40 bytes, of which
  // the first six words are taken.
  const std::size_t at = u32(image, 32) + 40 * i;
  return {u32(image, at), u32(image, at + 4), u32(image, at + 8), u32(image, at + 12), u32(image, at + 16),
          u32(image, at + 20)};
}

// Follows the file from front to back: ELF header, program and section headers, notes, then the
// areas. The unreadable area must leave no trace, so three load segments are expected from four
// recorded areas.
TEST_F(CoreImage, TheHeadersNameTableAndLoadSegmentsAreLaidOutAsAnI386Core) {
  const std::string image = dump(0);
  ASSERT_GE(image.size(), 52u);
  EXPECT_EQ(image.substr(0, 4), "\177ELF");
  const struct {
    std::size_t offset;
    unsigned bytes;
    std::uint32_t value;
  } fields[] = {{4, 1, 1},   {5, 1, 1},   {6, 1, 1},   {7, 1, 0},   {16, 2, 4},         {18, 2, 3},
                {20, 4, 1},  {24, 4, 0},  {28, 4, 52}, {36, 4, 0},  {40, 2, 52},        {42, 2, 32},
                {44, 2, 4},  {46, 2, 40}, {48, 2, 6},  {50, 2, 5},  {32, 4, 52 + 32 * 4}};
  for (const auto& field : fields) {
    const std::uint32_t value = field.bytes == 1   ? static_cast<std::uint8_t>(image[field.offset])
                                : field.bytes == 2 ? u16(image, field.offset)
                                                   : u32(image, field.offset);
    EXPECT_EQ(value, field.value) << "header field at " << field.offset;
  }

  // The name table, last in the file.
  const SectionHeader table = sectionHeader(image, 5);
  EXPECT_EQ(table.name, 1u);
  EXPECT_EQ(table.type, 3u);
  EXPECT_EQ(table.offset + table.size, image.size());
  // Name offsets count from the leading zero: .shstrtab at 1, note0 at 11, and the .text entries
  // at 17, 23 and 29. The table ends at 35, which leaves out the literal's own terminator.
  EXPECT_EQ(image.substr(table.offset, table.size), std::string("\0.shstrtab\0note0\0.text\0.text\0.text\0", 35));
  const SectionHeader note = sectionHeader(image, 1);
  EXPECT_EQ(note.name, 11u);
  EXPECT_EQ(note.type, 7u);
  // Behind both header tables: 52 + 128 + 240 = 420.
  EXPECT_EQ(note.offset, 52u + 32 * 4 + 40 * 6);
  EXPECT_EQ(programHeader(image, 0).type, 4u);
  EXPECT_EQ(programHeader(image, 0).offset, note.offset);
  EXPECT_EQ(programHeader(image, 0).filesz, note.size);
  EXPECT_EQ(written, image.size());

  // Read counts 4, write 2 and execute 1, so the first area gives 4 + 1 = 5 and the writable ones
  // 4 + 2 = 6.
  const std::uint32_t flags[LOADS] = {5, 6, 6};
  // Where the next segment is expected. If the notes end at 952, the first area goes to 4096 and
  // ends at 12288; the extra page puts the second at 16384 and the third at 20480.
  std::uint32_t end = note.offset + note.size;
  for (unsigned i = 0; i < LOADS; ++i) {
    const ProgramHeader load = programHeader(image, 1 + i);
    const SectionHeader text = sectionHeader(image, 2 + i);
    SCOPED_TRACE(i);
    EXPECT_EQ(load.type, 1u);
    EXPECT_EQ(load.vaddr, LOAD_START[i]);
    EXPECT_EQ(load.paddr, LOAD_START[i]);
    EXPECT_EQ(load.filesz, LOAD_LENGTH[i]);
    EXPECT_EQ(load.memsz, LOAD_LENGTH[i]);
    EXPECT_EQ(load.flags, flags[i]);
    EXPECT_EQ(load.align, 0u);
    EXPECT_EQ(load.offset % PAGE, load.vaddr % PAGE);
    // Only the first had to be moved (behind the notes): it leaves a page behind it.
    EXPECT_EQ(load.offset, i == 0 ? (end + PAGE - 1) / PAGE * PAGE : end);
    end = load.offset + load.filesz + (i == 0 ? PAGE : 0);
    EXPECT_EQ(text.name, 17u + 6 * i);
    EXPECT_EQ(text.type, 1u);
    EXPECT_EQ(text.flags, 2u);
    EXPECT_EQ(text.addr, LOAD_START[i]);
    EXPECT_EQ(text.offset, load.offset);
    EXPECT_EQ(text.size, LOAD_LENGTH[i]);
    // 509 is prime, so the samples fall at shifting offsets within the pages and within the
    // pattern's 16-byte runs, not at the same place each time.
    for (std::uint32_t k = 0; k < LOAD_LENGTH[i]; k += 509) {
      ASSERT_EQ(static_cast<std::uint8_t>(image[load.offset + k]), patternAt(LOAD_START[i] + k)) << k;
    }
  }
}

TEST_F(CoreImage, ASingleThreadGivesTheFiveNotesWithTheRegistersProcessAndVector) {
  // The argument area is a variable shared by the tests of a process, so it is set again here.
  fixtureArguments = std::string("/bin/prog\0-v\0file.txt\0", 23);
  const std::string image = dump(0);
  const std::vector<Note> notes = notesOf(image);
  ASSERT_EQ(notes.size(), 5u);
  // In file order: thread status, process information, a fixed text in place of the task
  // structure, the auxiliary vector and the x87 state.
  const std::uint32_t types[] = {1, 3, 4, 6, 2};
  const std::size_t sizes[] = {144, 124, 31, 24, 108};
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ(notes[i].type, types[i]) << i;
    EXPECT_EQ(notes[i].nameSize, 5u) << i;
    // The name's length of 5 includes its terminating zero, which is why the string is built with
    // a length.
    EXPECT_EQ(notes[i].name, std::string("CORE\0", 5)) << i;
    EXPECT_EQ(notes[i].description.size(), sizes[i]) << i;
  }
  const std::string& status = notes[0].description;
  EXPECT_EQ(u32(status, 0), static_cast<std::uint32_t>(SIGSEGV));
  EXPECT_EQ(u32(status, 4), static_cast<std::uint32_t>(SEGV_MAPERR));
  EXPECT_EQ(u16(status, 12), static_cast<std::uint32_t>(SIGSEGV));
  EXPECT_EQ(u32(status, 24), 4242u);
  EXPECT_EQ(u32(status, 28), static_cast<std::uint32_t>(getppid()));
  // EBX, ECX, EDX, ESI, EDI, EBP, EAX, DS, ES, FS, GS, orig_eax, EIP, CS, EFLAGS, ESP, SS:
  // EFLAGS as a handler's frame has it (CF PF ZF IF DF ID).
  const std::uint32_t registers[17] = {0xb0b0b0b0, 0xc0c0c0c0, 0xd0d0d0d0, 0x51515151, 0xd1d1d1d1, 0xbffff010,
                                       0xa0a0a0a0, 0x2b,       0x2b,       0,          0x63,       0xa0a0a0a0,
                                       0x0804a1c3, 0x23,       0x200647,   0xbfffef00, 0x2b};
  // The 17 words start at byte 72 of the status, so EIP, word 12, lies at 72 + 48 = 120.
  for (unsigned i = 0; i < 17; ++i) EXPECT_EQ(u32(status, 72 + 4 * i), registers[i]) << "pr_reg " << i;

  const std::string& process = notes[1].description;
  EXPECT_EQ(process[1], 'R');
  EXPECT_EQ(u32(process, 12), static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(process.substr(28, 16), std::string("prog\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  // Only the first argument appears, although the area goes on with -v and file.txt.
  EXPECT_EQ(process.substr(44, 80), std::string("/bin/prog") + std::string(71, '\0'));
  EXPECT_EQ(notes[2].description, std::string("UNIMPLEMENTED_CORE_TASK_STRUCT\0", 31));
  int length = 0;
  char* vector = fixtureAuxiliaryVector(&length);
  EXPECT_EQ(notes[3].description, std::string(vector, static_cast<std::size_t>(length)));
  delete[] vector;
}

// Calls fillProcessInfo directly, so areas of odd shapes can be tried without writing a core for
// each.
TEST_F(CoreImage, TheArgumentsAreCutAsABoundedCopyOfTheArea) {
  const struct {
    std::string area;
    std::string psargs;
  } rows[] = {
      {std::string("ab\0cd\0", 6), "ab"},
      // min(L, 79) - 1 characters of a long first argument.
      {std::string(100, 'x') + std::string("\0y\0", 3), std::string(78, 'x')},
      {std::string("abcdef", 4), "abc"},
      {"", ""},
  };
  for (const auto& row : rows) {
    // Left uninitialised, so the zeros expected behind the text have to be written by the call.
    std::uint8_t body[SubjectCoreDumper::PROCESS_INFO_SIZE];
    char name[16] = "prog";
    SubjectCoreDumper::fillProcessInfo(body, name, row.area.data(), static_cast<int>(row.area.size()));
    // The argument field takes the last 80 bytes: 44 + 80 = 124, the size of the process note.
    const std::string psargs(reinterpret_cast<char*>(body + 44), 80);
    EXPECT_EQ(psargs, row.psargs + std::string(80 - row.psargs.size(), '\0')) << row.psargs;
  }
}

TEST_F(CoreImage, TheX87NoteHoldsWhatTheSignalFramesSaveAreaHolds) {
  // TOP 6, ST(0) = physical 6 and ST(1) = physical 7 hold values, the rest are empty.
  writeX87Slot80(context->registers, 6, floatx80{0xc90fdaa22168c235ull, 0x4000});
  writeX87Slot80(context->registers, 7, floatx80{0x8000000000000000ull, 0xbfff});
  writeRegisterWord(context->registers, REG_FPC1, 1);
  writeRegisterWord(context->registers, REG_FPC3, 1);
  // The stack top and the in-use bits live in the state's tag, not in the register file, so the
  // values written above count as occupied only through bits 6 and 7 set here.
  const std::uint64_t tag = Tag::F80 | std::uint64_t{6} << Tag::TOP_SHIFT | 1ull << (Tag::IN_USE_SHIFT + 6) |
                            1ull << (Tag::IN_USE_SHIFT + 7);
  const SubjectExecutionState state(Tag(tag), 0x08048000);
  context->interruptedState = state;
  const std::string fp = notesOf(dump(0))[4].description;

  // The frame's save area, written into the second fixture area.
  SubjectConventions conventions;
  const std::uint32_t area = LOAD_START[1];
  // Writes through the subject address, which works because this area is mapped and writable at
  // that same address in the test.
  conventions.setupFPState(context, state, area);
  const std::string frame(reinterpret_cast<const char*>(host(area)), 108);
  EXPECT_EQ(u32(fp, 0), 0x37fu);
  // Only the low 16 bits of the frame's status and tag words are compared; the note is expected to
  // hold zeros above them.
  EXPECT_EQ(u32(fp, 4), u16(frame, 4));
  EXPECT_EQ(u32(fp, 8), u16(frame, 8));
  // Top 6 gives 0x3000, C3 at bit 14 gives 0x4000 and C1 at bit 9 gives 0x200, together 0x7200.
  EXPECT_EQ(u32(fp, 4), 6u << 11 | 1u << 14 | 1u << 9);
  // Two bits per physical register, with 11 for empty: registers 0 to 5 fill the low twelve bits,
  // while 6 and 7 hold ordinary values and give 00.
  EXPECT_EQ(u32(fp, 8), 0x0fffu);
  for (unsigned i = 0; i < 8; ++i) {
    const std::string slot = fp.substr(28 + 10 * i, 10);
    // Slots follow the stack and not the physical numbers, so ST(0) is register 6. Empty slots
    // must be zero in the note, whatever the frame holds there.
    EXPECT_EQ(slot, i < 2 ? frame.substr(28 + 10 * i, 10) : std::string(10, '\0')) << "ST(" << i << ")";
  }
  // The ten bytes of ST(0) in little-endian order: the 64-bit significand first, then 0x4000 for
  // sign and exponent.
  EXPECT_EQ(fp.substr(28, 10), std::string("\x35\xc2\x68\x21\xa2\xda\x0f\xc9\x00\x40", 10));
}

bool collectIds(ThreadContext* context, void* data) {
  static_cast<std::vector<std::uint32_t>*>(data)->push_back(context->threadId);
  return true;
}

// The interrupted thread comes first with its five notes, and each other thread adds a status and
// an x87 note, so three threads give 5 + 2 * 2 = 9.
TEST_F(CoreImage, OtherThreadsFollowWithTheirStatusAndX87NotesInTheManagersOrder) {
  theThreadManager = new TranslatorThreadManager();
  ThreadContext* others[2];
  for (unsigned i = 0; i < 2; ++i) {
    others[i] = new ThreadContext();
    others[i]->initialise();
    others[i]->threadId = 5000 + i;
    loadRegisters(others[i], 1 + i);
    // These threads have no interrupted state set here, so their EIP is placed in the register
    // file, where the status note is expected to find it.
    writeRegisterWord(others[i]->registers, REG_EIP, 0x08050000 + i);
  }
  theThreadManager->contexts.add(4242, context);
  theThreadManager->contexts.add(5000, others[0]);
  theThreadManager->contexts.add(5001, others[1]);
  std::vector<std::uint32_t> order;
  // The expected order is taken from a walk of the manager itself, so the test does not depend on
  // how its table arranges the ids.
  theThreadManager->forEachThread(&collectIds, &order);

  const std::vector<Note> notes = notesOf(dump(0));
  ASSERT_EQ(notes.size(), 9u);
  const std::uint32_t types[] = {1, 3, 4, 6, 2, 1, 2, 1, 2};
  for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(notes[i].type, types[i]) << i;
  std::vector<std::uint32_t> expected;
  for (std::uint32_t id : order) {
    if (id != 4242) expected.push_back(id);
  }
  for (unsigned k = 0; k < 2; ++k) {
    const std::string& status = notes[5 + 2 * k].description;
    const std::uint32_t id = u32(status, 24);
    EXPECT_EQ(id, expected[k]);
    // Each shows its own register file, with the same signal.
    EXPECT_EQ(u32(status, 0), static_cast<std::uint32_t>(SIGSEGV));
    // loadRegisters was given 1 + i, so thread 5001 must show EBX as 0xb0b0b0b2. A status filled
    // from another thread's registers would fail here.
    EXPECT_EQ(u32(status, 72), 0xb0b0b0b0u + 1 + (id - 5000));
    EXPECT_EQ(u32(status, 72 + 4 * 12), 0x08050000u + (id - 5000));
  }
  // The fixture still owns context and deletes it in TearDown, so its entry leaves the table
  // before the manager is deleted.
  theThreadManager->contexts.doDeleteFirst(4242);
  delete theThreadManager;
  theThreadManager = nullptr;
}

TEST_F(CoreImage, ASizeLimitLeavesTheAreasThatDoNotFitWithoutContents) {
  // The size of the file with every area written, and with none.
  const std::string whole = dump(0, "whole");
  const std::uint32_t notesEnd = sectionHeader(whole, 1).offset + sectionHeader(whole, 1).size;
  const std::uint32_t thirdStart = programHeader(whole, 3).offset;
  const struct {
    const char* what;
    std::uint64_t limit;
    unsigned withContents;
  } rows[] = {
      {"no limit", 0, 3},
      {"below the headers and notes", notesEnd - 1, 0},
      {"inside the third area", thirdStart + PAGE, 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string image = dump(row.limit, row.what);
    for (unsigned i = 0; i < LOADS; ++i) {
      const bool contents = i < row.withContents;
      // Type 8 marks a section without bytes in the file. The area stays listed with its full
      // memory size, so a reader can still tell that it existed.
      EXPECT_EQ(sectionHeader(image, 2 + i).type, contents ? 1u : 8u) << i;
      EXPECT_EQ(programHeader(image, 1 + i).filesz, contents ? LOAD_LENGTH[i] : 0u) << i;
      EXPECT_EQ(programHeader(image, 1 + i).memsz, LOAD_LENGTH[i]) << i;
      if (contents) {
        EXPECT_EQ(static_cast<std::uint8_t>(image[programHeader(image, 1 + i).offset + 100]),
                  patternAt(LOAD_START[i] + 100));
      }
    }
    // With a limit below the headers and notes the file is still written with them and so exceeds
    // it; that row is left out of this check.
    if (row.limit != 0 && row.withContents > 0) EXPECT_LE(image.size(), row.limit);
    EXPECT_EQ(written, image.size());
  }
}

TEST_F(CoreImage, APageThatCannotBeReadLeavesAHoleOfZerosAndTheCoreIsComplete) {
  // The third area's middle page becomes a mapping of a file one page long at its second
  // page: that page lies past the end of the file, and reading it faults.
  const std::string file = directory + "/short";
  const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  std::string page(PAGE, 'f');
  ASSERT_EQ(write(fd, page.data(), PAGE), static_cast<ssize_t>(PAGE));
  const std::uint32_t hole = LOAD_START[2] + PAGE;
  // MAP_FIXED replaces the fixture's middle page in place. The area list is not told, so the
  // dumper still takes the three pages for one readable area.
  ASSERT_EQ(mmap(host(hole), PAGE, PROT_READ, MAP_SHARED | MAP_FIXED, fd, PAGE), host(hole));
  close(fd);
  const std::string image = dump(0);
  const ProgramHeader load = programHeader(image, 3);
  ASSERT_EQ(load.filesz, 3 * PAGE);
  // The hole keeps its full page in the file; without that, the bytes behind it would sit at the
  // wrong subject addresses.
  EXPECT_EQ(image.substr(load.offset + PAGE, PAGE), std::string(PAGE, '\0'));
  // The last page must still be copied after the failure. Its pattern byte here is 0x19, so a page
  // left as zeros would be noticed.
  EXPECT_EQ(static_cast<std::uint8_t>(image[load.offset + 2 * PAGE + 7]), patternAt(LOAD_START[2] + 2 * PAGE + 7));
  EXPECT_EQ(written, image.size());
}

}  // namespace
}  // namespace coreimage
