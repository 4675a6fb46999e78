// The ELF peeker on real programs, on writer-made files of either class and byte order,
// and on malformed files.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElfTestSupport.h"
#include "MalformedCorpus.h"
#include "binUtils/fileLoader-elf/ELFFilePeeker.h"

using elftest::inChildWithLog;
using elftest::openDescriptorCount;
using elftest::TemporaryFiles;

namespace {

// The e_type and default e_machine that the helpers below put into the ELF header.
constexpr std::uint16_t EXEC = 2;
constexpr std::uint16_t I386 = 3;

// A minimal valid file: header, one PT_LOAD of the whole file.
ElfWriter minimalFile(bool is64, bool little, std::uint16_t machine = I386, std::uint32_t flags = 0) {
  ElfWriter writer(is64, little);
  // The three zeros after the program header count are the section table's offset, entry count and
  // name index, so this file has no sections at all.
  writer.header(EXEC, machine, 0x08048080, writer.headerSize(), 1, 0, 0, 0, flags);
  // The segment maps file offset 0 to 0x08048000, so the entry point 0x08048080 falls 0x80 bytes
  // into it.
  writer.programHeader(writer.headerSize(), 0, PT_LOAD, PF_R | PF_X, 0, 0x08048000, 0x200, 0x200);
  writer.pattern(0x100, 0x200, 3);
  return writer;
}

// Flattens the peeker's results into one line, so that a child process can print them and the
// parent can compare a single string. The fields are class bits, byteSwapped, interpreter, machine
// kind, and then first load address, PLT start and PLT size in hexadecimal without a prefix. A
// null interpreter becomes "-", which keeps the field count the same for static programs.
std::string describe(const ELFFilePeeker& peeker) {
  char text[256];
  std::snprintf(text, sizeof text, "%u %u %s %u %llx %llx %llx", peeker.classBits, peeker.byteSwapped,
                peeker.interpreter != nullptr ? peeker.interpreter : "-", getElfMachineKind(&peeker),
                static_cast<unsigned long long>(peeker.firstLoadAddress),
                static_cast<unsigned long long>(peeker.pltGot), static_cast<unsigned long long>(peeker.pltSize));
  return text;
}

}  // namespace

// Expected strings follow the field order of describe(). The byteSwapped field is 1 for the two
// i386 programs and 0 for the PowerPC one, and the static program has "-" and zeros where there is
// no interpreter and no PLT.
TEST(ElfPeeker, RealProgramsGiveClassByteOrderInterpreterAndKindWithoutLogging) {
  // The PLT numbers come from a listing of the program, not from constants, so a different link of
  // the fixture does not break the test.
  const elftest::PltRecord plt = elftest::pltFromListing(elftest::readText(VEXA_ELF_DYNAMIC_LISTING));
  // A listing without these values would otherwise turn the expectation into "no PLT", which a
  // peeker that finds nothing would meet.
  ASSERT_NE(plt.pltGot, 0u);
  ASSERT_NE(plt.sectionSize, 0u);
  char dynamicExpected[128];
  std::snprintf(dynamicExpected, sizeof dynamicExpected, "32 1 /lib/ld-linux.so.2 8 8048000 %llx %llx",
                static_cast<unsigned long long>(plt.pltGot), static_cast<unsigned long long>(plt.sectionSize));
  struct Case {
    const char* path;
    std::string expected;
  } cases[] = {
      {VEXA_ELF_DYNAMIC, dynamicExpected},
      {VEXA_ELF_STATIC, "32 1 - 8 8048000 0 0"},
      {VEXA_ELF_PPC64, "64 0 /lib64/ld64.so.1 11 0"},
  };
  for (const Case& c : cases) {
    // The expectation is the same for both settings: the PLT size has to be found even when the
    // caller does not ask for sections.
    for (bool readSections : {false, true}) {
      // The peeker runs in a child so that anything it logs can be captured. Its results come back
      // as printed text, with the valid flag in front.
      reporttest::ChildOutcome outcome = inChildWithLog([&] {
        ELFFilePeeker peeker;
        peeker.setupPeeker(c.path, readSections, -1);
        std::printf("%d %s", peeker.valid, describe(peeker).c_str());
      });
      EXPECT_EQ(outcome.status, 0) << c.path;
      // The PowerPC program's PLT words depend on its linker; only their presence is not checked.
      EXPECT_EQ(outcome.out.substr(0, c.expected.size() + 2), "1 " + c.expected) << c.path;
      EXPECT_EQ(outcome.err, "") << c.path;
    }
  }
}

// Reads the static program in this process and checks the section table, the symbol list and the
// nearest-symbol search against each other.
TEST(ElfPeeker, SectionsOfARealProgramAreReadOnRequest) {
  ELFFilePeeker peeker;
  peeker.setupPeeker(VEXA_ELF_STATIC, true, -1);
  ASSERT_TRUE(peeker.valid);
  bool text = false, bss = false;
  // next() takes no argument, so the position of the walk is kept in the table itself. Finish one
  // walk before starting another on the same peeker.
  for (auto* entry = peeker.sections.first(); entry != nullptr; entry = peeker.sections.next()) {
    if (std::string(entry->key) == ".text") text = entry->item->addr >= 0x08049000 && entry->item->size > 0;
    if (std::string(entry->key) == ".bss") bss = entry->item->type == SHT_NOBITS;
  }
  EXPECT_TRUE(text);
  EXPECT_TRUE(bss);
  EXPECT_FALSE(peeker.symbols.isEmpty());
  const ELFFilePeeker::elfSymbol_t* mainSymbol = nullptr;
  for (auto* node = peeker.symbols.head; node != nullptr; node = node->next)
    if (std::string(node->item->name) == "main") mainSymbol = node->item;
  ASSERT_NE(mainSymbol, nullptr);
  // The search looks strictly below the address it is given, so value + 1 is the lowest address
  // that can find main itself.
  const ELFFilePeeker::elfSymbol_t* found = peeker.findNearestSymbolBelow(mainSymbol->value + 1, STT_FUNC);
  ASSERT_NE(found, nullptr);
  // Values are compared, not pointers, because another function symbol may share main's address.
  EXPECT_EQ(found->value, mainSymbol->value);
  EXPECT_EQ(peeker.symbols.tail->next, nullptr);
  std::uint64_t previous = 0;
  // Checks that values never decrease from head to tail. Equal neighbours are allowed, since
  // aliases share an address. The node without a successor must be the one that tail names.
  for (auto* node = peeker.symbols.head; node != nullptr; node = node->next) {
    EXPECT_LE(previous, node->item->value);
    previous = node->item->value;
    if (node->next == nullptr) {
      EXPECT_EQ(node, peeker.symbols.tail);
    }
  }
}

// Maps e_machine and e_flags to the kind number. For machine 8 the two flag bits 0x10 and 0x20
// decide: neither gives 2, 0x20 alone gives 3, and 0x10 gives 1 with or without 0x20. The flags
// 0x1001 have neither bit and so give 2 again. Kind 1 is also the answer for machine numbers that
// are not recognised, such as 183 or 0.
TEST(ElfPeeker, MachineKinds) {
  struct Case {
    std::uint16_t machine;
    std::uint32_t flags;
    std::uint32_t kind;
  } cases[] = {
      {8, 0x00, 2}, {8, 0x20, 3}, {8, 0x10, 1}, {8, 0x30, 1}, {8, 0x1001, 2}, {2, 0, 5},
      {18, 0, 6},   {43, 0, 7},   {3, 0, 8},    {62, 0, 9},   {20, 0, 10},    {21, 0, 11},
      {50, 0, 12},  {40, 0, 13},  {183, 0, 1},  {4, 0, 1},    {0, 0, 1},      {63, 0, 1},
      // The 486's number is an i386 program's, as the kernel takes it.
      {6, 0, 8},
  };
  TemporaryFiles files;
  for (bool is64 : {false, true}) {
    for (const Case& c : cases) {
      ELFFilePeeker peeker;
      // Passing !is64 as the byte order pairs 32-bit with little-endian and 64-bit with
      // big-endian, so both classes and both orders are read without running all four pairs. The
      // temporary path string lives until the end of the statement, which covers the whole
      // setupPeeker call.
      peeker.setupPeeker(files.save(minimalFile(is64, !is64, c.machine, c.flags)).c_str(), false, -1);
      EXPECT_TRUE(peeker.valid);
      EXPECT_EQ(getElfMachineKind(&peeker), c.kind) << c.machine << " flags " << c.flags << " class64 " << is64;
    }
  }
  ELFFilePeeker rejected;
  // A file that is not ELF has no machine field to read, and the kind must still be the defined
  // answer 1.
  rejected.setupPeeker(files.text("#!/bin/sh\necho i386\n").c_str(), false, -1);
  EXPECT_EQ(getElfMachineKind(&rejected), 1u);
}

// Each bad file is opened once by path and once through a descriptor. Both must end with valid
// false, nothing logged, no descriptor left open by the path variant, and the caller's own
// descriptor still open.
TEST(ElfPeeker, RejectsSilentlyAndClosesWhatItOpened) {
  TemporaryFiles files;
  // Overwrites one byte of a valid 32-bit little-endian file, so that this byte is the sole reason
  // for the rejection. Offset 4 is the class byte and offset 3 is the last byte of the magic.
  auto patched = [](std::uint64_t at, std::uint8_t value) {
    ElfWriter writer = minimalFile(false, true);
    writer.put8(at, value);
    return writer;
  };
  ElfWriter noPhoff = minimalFile(false, true);
  // Offset 28 is e_phoff in a 32-bit header.
  noPhoff.put32(28, 0);
  ElfWriter flipped = minimalFile(false, true);
  // The magic with its four bytes reversed, which a comparison as a 32-bit word in the wrong byte
  // order would accept.
  flipped.putBytes(0, "FLE\x7f", 4);
  ElfWriter dynamic = ElfWriter::fromFile(VEXA_ELF_DYNAMIC);
  ElfWriter cut40 = dynamic, cut200 = dynamic;
  // A 32-bit header is 52 bytes long, so 40 bytes cut it short. With 200 bytes the header is
  // whole, but only 148 bytes remain for the program headers, which is four entries of 32 bytes
  // and part of a fifth.
  cut40.bytes.resize(40);
  cut200.bytes.resize(200);
  ElfWriter farTable = dynamic;
  farTable.put32(28, 0x7fffff00);
  ElfWriter manyHeaders = dynamic;
  // Offset 44 is e_phnum, so the table now claims 65535 entries of 32 bytes.
  manyHeaders.put16(44, 0xffff);
  ElfWriter farInterpreter = dynamic;
  // The PT_INTERP entry of the fixture is its second program header.
  ASSERT_EQ(farInterpreter.get(52 + 32, 4), static_cast<std::uint64_t>(PT_INTERP));
  // Bytes 4 to 7 of a 32-bit program header are p_offset. The interpreter path now starts inside
  // the file, four bytes before its end, and runs out of it.
  farInterpreter.put32(52 + 32 + 4, dynamic.bytes.size() - 4);
  ElfWriter longInterpreter = dynamic;
  // Byte 16 of the entry starts p_filesz. Here the start of the path is good and its length is
  // not.
  longInterpreter.put32(52 + 32 + 16, 0x10000000);
  ElfWriter cutHeader = minimalFile(true, false);
  // A 64-bit header takes 64 bytes. The 60 left here would be enough for a 32-bit header, so the
  // length check has to depend on the class.
  cutHeader.bytes.resize(60);
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"empty", files.text("")},
      {"class 0", files.save(patched(4, 0))},
      {"class 3", files.save(patched(4, 3))},
      {"bad magic", files.save(patched(3, 'G'))},
      {"F L E 0x7f", files.save(flipped)},
      {"e_phoff 0", files.save(noPhoff)},
      {"script", files.text("#!/bin/sh\necho i386\n")},
      {"truncated at 40", files.save(cut40)},
      {"truncated at 200", files.save(cut200)},
      {"class 64 header cut", files.save(cutHeader)},
      {"e_phoff 0x7fffff00", files.save(farTable)},
      {"e_phnum 0xffff", files.save(manyHeaders)},
      {"PT_INTERP past the end", files.save(farInterpreter)},
      {"PT_INTERP longer than the file", files.save(longInterpreter)},
  };
  for (const Case& c : cases) {
    reporttest::ChildOutcome outcome = inChildWithLog([&] {
      // Counting before and after the first peeker shows a descriptor that stays open on any of
      // the early exits.
      const int before = openDescriptorCount();
      ELFFilePeeker byPath;
      byPath.setupPeeker(c.path.c_str(), true, -1);
      const int afterPath = openDescriptorCount();
      int fd = open(c.path.c_str(), O_RDONLY);
      ELFFilePeeker byFd;
      byFd.setupPeeker(nullptr, true, fd);
      // The expected "0 0 0 1 1" reads: invalid by path, invalid by descriptor, no descriptors
      // gained, the passed descriptor still open (fcntl gives -1 for a closed one), and kind 1.
      std::printf("%d %d %d %d %u", byPath.valid, byFd.valid, afterPath - before, fcntl(fd, F_GETFD) != -1,
                  getElfMachineKind(&byPath));
    });
    EXPECT_EQ(outcome.status, 0) << c.name;
    EXPECT_EQ(outcome.out, "0 0 0 1 1") << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
  }

  ELFFilePeeker missing;
  missing.setupPeeker("/nonexistent/elf/program", false, -1);
  EXPECT_FALSE(missing.valid);
  // The reason for a failed open stays readable in the peeker, so a caller can tell a missing file
  // from a bad one.
  EXPECT_EQ(missing.openErrno, ENOENT);
}

namespace {

// A file with sections: .text, .bss, .symtab, .strtab and .shstrtab, and symbols of
// equal and different values, in either class and byte order.
struct SectionedFile {
  // File offsets of the tables. The symbol table's seven entries take 0x70 bytes in the 32-bit
  // class and 0xa8 in the 64-bit class, so either way it ends before the string table at 0x600.
  static constexpr std::uint64_t SYMTAB = 0x400;
  static constexpr std::uint64_t STRTAB = 0x600;
  static constexpr std::uint64_t SHSTRTAB = 0x700;
  static constexpr std::uint64_t SHOFF = 0x800;

  explicit SectionedFile(bool is64, bool little) : writer(is64, little) {
    writer.header(EXEC, I386, 0x1000, writer.headerSize(), 1, SHOFF, 6, 5);
    writer.programHeader(writer.headerSize(), 0, PT_LOAD, PF_R | PF_X, 0, 0, 0x400, 0x400);
    // Section names.
    writer.putString(SHSTRTAB, "");
    // The offsets into the name table are running sums of length plus NUL: ".text" takes 6 bytes
    // from 1, so ".bss" starts at 7 and ".symtab" at 12. The last name ends at 38, the size given
    // to section 5, and the section headers below repeat these offsets.
    writer.putString(SHSTRTAB + 1, ".text");
    writer.putString(SHSTRTAB + 7, ".bss");
    writer.putString(SHSTRTAB + 12, ".symtab");
    writer.putString(SHSTRTAB + 20, ".strtab");
    writer.putString(SHSTRTAB + 28, ".shstrtab");
    // Symbol names.
    const char* names[] = {"", "beta", "alpha", "gamma", "object", "zero"};
    std::uint32_t offset = 0;
    for (const char* name : names) {
      nameOffsets.push_back(offset);
      writer.putString(STRTAB + offset, name);
      // Adds one for the NUL. The six names end at 30, or 0x1e, which becomes the size of .strtab.
      offset += static_cast<std::uint32_t>(std::string(name).size() + 1);
    }
    // The low four bits of st_info hold the symbol type and the high four bits its binding.
    const std::uint8_t func = (STB_GLOBAL << 4) | STT_FUNC, object = (STB_GLOBAL << 4) | STT_OBJECT;
    writer.symbol(SYMTAB, 0, 0, 0, 0);
    // The entries are deliberately out of order: beta comes before alpha at the same value, and
    // object comes after gamma although its value is lower. Entry 5 has value 0 and entry 6 has an
    // empty name, and neither may appear in the peeker's list.
    writer.symbol(SYMTAB, 1, nameOffsets[1], 0x1000, func);
    writer.symbol(SYMTAB, 2, nameOffsets[2], 0x1000, func);
    writer.symbol(SYMTAB, 3, nameOffsets[3], 0x1010, func);
    writer.symbol(SYMTAB, 4, nameOffsets[4], 0x1008, object);
    writer.symbol(SYMTAB, 5, nameOffsets[5], 0, func);
    writer.symbol(SYMTAB, 6, nameOffsets[0], 0x1004, func);
    writer.sectionHeader(SHOFF, 0, 0, SHT_NULL, 0, 0, 0);
    writer.sectionHeader(SHOFF, 1, 1, SHT_PROGBITS, 0x1000, 0x100, 0x20);
    // A SHT_NOBITS section occupies no bytes in the file, so its size 0x1234 may exceed the file
    // without making the section invalid.
    writer.sectionHeader(SHOFF, 2, 7, SHT_NOBITS, 0x3000, 0x200, 0x1234);
    writer.sectionHeader(SHOFF, 3, 12, SHT_SYMTAB, 0, SYMTAB, 7 * writer.symbolSize());
    writer.sectionHeader(SHOFF, 4, 20, SHT_STRTAB, 0, STRTAB, offset);
    writer.sectionHeader(SHOFF, 5, 28, SHT_STRTAB, 0, SHSTRTAB, 38);
  }
  ElfWriter writer;
  std::vector<std::uint32_t> nameOffsets;
};

// Writes the list in its own order as "name:value:type " for each symbol, with the value in
// hexadecimal. An empty list gives an empty string.
std::string symbolList(const ELFFilePeeker& peeker) {
  std::string list;
  for (auto* node = peeker.symbols.head; node != nullptr; node = node->next) {
    char text[64];
    std::snprintf(text, sizeof text, "%s:%llx:%u ", node->item->name,
                  static_cast<unsigned long long>(node->item->value), node->item->type);
    list += text;
  }
  return list;
}

// Turns a null result into the text "null", so that found and not found compare the same way.
std::string nameOf(const ELFFilePeeker::elfSymbol_t* symbol) { return symbol != nullptr ? symbol->name : "null"; }

std::string sectionList(ELFFilePeeker& peeker) {
  std::vector<std::string> names;
  for (auto* entry = peeker.sections.first(); entry != nullptr; entry = peeker.sections.next()) {
    char text[64];
    std::snprintf(text, sizeof text, "%s:%llx:%llx", entry->key, static_cast<unsigned long long>(entry->item->addr),
                  static_cast<unsigned long long>(entry->item->size));
    names.push_back(text);
  }
  // Sorting makes the text independent of the order in which the table returns its entries. The
  // unnamed null section comes last, because ':' sorts after the '.' that starts the other names.
  std::sort(names.begin(), names.end());
  std::string list;
  for (const std::string& name : names) list += name + " ";
  return list;
}

}  // namespace

TEST(ElfPeeker, SymbolsSortedByValueThenNameAndTheNearestBelow) {
  TemporaryFiles files;
  for (bool is64 : {false, true}) {
    for (bool little : {true, false}) {
      SectionedFile file(is64, little);
      const std::string path = files.save(file.writer);
      ELFFilePeeker peeker;
      peeker.setupPeeker(path.c_str(), true, -1);
      ASSERT_TRUE(peeker.valid);
      const std::string format = std::string(is64 ? "64" : "32") + (little ? " LE" : " BE");
      // Names break the tie at 0x1000, so alpha precedes beta. The symbols with value 0 or without
      // a name are gone.
      EXPECT_EQ(symbolList(peeker), "alpha:1000:2 beta:1000:2 object:1008:1 gamma:1010:2 ") << format;
      EXPECT_EQ(peeker.symbols.tail->item->value, 0x1010u) << format;
      EXPECT_EQ(sectionList(peeker), ".bss:3000:1234 .shstrtab:0:26 .strtab:0:1e .symtab:0:" +
                                         std::string(is64 ? "a8" : "70") + " .text:1000:20 :0:0 ")
          << format;
      EXPECT_EQ(peeker.bssAddress, 0x3000u) << format;
      EXPECT_EQ(peeker.bssSize, 0x1234u) << format;
      // An address equal to a symbol's value does not match that symbol: 0x1010 gives alpha and
      // 0x1011 gives gamma. Of two symbols with one value the first in the list wins, hence alpha
      // and not beta. At 0x100c the nearer symbol at 0x1008 is passed over because it is an object
      // and a function was asked for.
      struct Query {
        std::uint64_t address;
        std::uint8_t type;
        const char* expected;
      } queries[] = {
          {0x1000, STT_FUNC, "null"},     {0x1001, STT_FUNC, "alpha"},  {0x100c, STT_FUNC, "alpha"},
          {0x1010, STT_FUNC, "alpha"},    {0x1011, STT_FUNC, "gamma"},  {0xffffffff, STT_FUNC, "gamma"},
          {0x1009, STT_OBJECT, "object"}, {0x1008, STT_OBJECT, "null"}, {0x2000, STT_SECTION, "null"},
      };
      for (const Query& q : queries)
        EXPECT_EQ(nameOf(peeker.findNearestSymbolBelow(q.address, q.type)), q.expected) << format << " " << q.address;

      ELFFilePeeker plain;
      plain.setupPeeker(path.c_str(), false, -1);
      EXPECT_TRUE(plain.symbols.isEmpty());
      EXPECT_EQ(plain.sections.size(), 0u);
      // The .bss address is filled in even when the caller asks for no sections.
      EXPECT_EQ(plain.bssAddress, 0x3000u);
    }
  }
}

TEST(ElfPeeker, PltStartWithoutASectionIsLoggedByPathOrDescriptor) {
  TemporaryFiles files;
  // A file whose dynamic section names a PLT start but which has no section table to give the
  // size. The segment at file offset 0x100 has room for four 8-byte entries, and DT_NULL in the
  // third ends the list.
  auto withPlt = [](std::uint16_t machine) {
    ElfWriter writer(false, true);
    writer.header(EXEC, machine, 0x1000, 52, 2);
    writer.programHeader(52, 0, PT_LOAD, PF_R | PF_X, 0, 0x1000, 0x200, 0x200);
    writer.programHeader(52, 1, PT_DYNAMIC, PF_R, 0x100, 0x1100, 0x20, 0x20);
    writer.dynamic(0x100, 0, DT_NEEDED, 1);
    writer.dynamic(0x100, 1, DT_PLTGOT, 0x2468);
    writer.dynamic(0x100, 2, DT_NULL, 0);
    writer.bytes.resize(0x200);
    return writer;
  };
  const std::string path = files.save(withPlt(I386));
  const std::string ia64 = files.save(withPlt(50));
  reporttest::ChildOutcome outcome = inChildWithLog([&] {
    ELFFilePeeker byPath;
    byPath.setupPeeker(path.c_str(), false, -1);
    int fd = open(path.c_str(), O_RDONLY);
    ELFFilePeeker byFd;
    byFd.setupPeeker(nullptr, true, fd);
    ELFFilePeeker itanium;
    itanium.setupPeeker(ia64.c_str(), false, -1);
    // The descriptor number is printed along with the addresses, because the parent needs it to
    // build the expected log line.
    std::fprintf(stdout, "%llx %llx %d", static_cast<unsigned long long>(byPath.pltGot),
                 static_cast<unsigned long long>(itanium.pltGot), fd);
  });
  EXPECT_EQ(outcome.status, 0);
  int fd = -1;
  // The literal digits in the format also check both PLT starts: sscanf returns 1 only when they
  // match and a number follows. The IA-64 file therefore still records its PLT start, although it
  // logs nothing.
  ASSERT_EQ(std::sscanf(outcome.out.c_str(), "2468 2468 %d", &fd), 1) << outcome.out;
  const std::string byPathLine = "Found PLT start (0x2468) for " + path + " but unable to determine size\n";
  const std::string byFdLine =
      "Found PLT start (0x2468) for fd " + std::to_string(fd) + " but unable to determine size\n";
  const std::size_t first = outcome.err.find(byPathLine);
  const std::size_t second = outcome.err.find(byFdLine);
  EXPECT_NE(first, std::string::npos) << outcome.err;
  EXPECT_NE(second, std::string::npos) << outcome.err;
  std::size_t lines = 0;
  for (std::size_t at = outcome.err.find("Found PLT"); at != std::string::npos;
       at = outcome.err.find("Found PLT", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u) << "one line each, none for IA-64: " << outcome.err;
}

TEST(ElfPeeker, PartsReachingOutsideTheFileCountAsAbsent) {
  TemporaryFiles files;
  const std::uint64_t end = SectionedFile(false, true).writer.bytes.size();
  // Each variant patches a fresh 32-bit little-endian file, so the offsets below are those of the
  // 32-bit structures, with 40-byte section headers and 16-byte symbols.
  auto variant = [](const std::function<void(ElfWriter&)>& patch) {
    SectionedFile file(false, true);
    patch(file.writer);
    return file.writer;
  };
  ElfWriter farSections = variant([](ElfWriter& w) { w.put32(32, 0x7fffff00); });
  // The table begins inside the file but has room for one of its six headers.
  ElfWriter pastSections = variant([&](ElfWriter& w) { w.put32(32, end - 40); });
  // Offset 50 is e_shstrndx, and 77 is far beyond the six sections.
  ElfWriter farNames = variant([](ElfWriter& w) { w.put16(50, 77); });
  ElfWriter farNameTable = variant([](ElfWriter& w) { w.put32(SectionedFile::SHOFF + 5 * 40 + 16, 0x7ffffff0); });
  ElfWriter farSymbols = variant([](ElfWriter& w) { w.put32(SectionedFile::SHOFF + 3 * 40 + 16, 0x7ffffff0); });
  // The size alone would fit the file. Added to the table's start at 0x400 it does not, so offset
  // and size have to be checked together.
  ElfWriter longSymbols = variant([&](ElfWriter& w) { w.put32(SectionedFile::SHOFF + 3 * 40 + 20, end); });
  // Damages the name offset of gamma alone, and the other symbols must survive.
  ElfWriter farSymbolName = variant([](ElfWriter& w) { w.put32(SectionedFile::SYMTAB + 16 * 3, 0x7ffffff0); });
  // Close to the top of 32 bits, so that a sum kept in 32 bits would wrap back into the file:
  // 0xfffffff0 plus object's name offset 18 would become 2.
  ElfWriter farStrings = variant([](ElfWriter& w) { w.put32(SectionedFile::SHOFF + 4 * 40 + 16, 0xfffffff0); });
  struct Case {
    const char* name;
    std::string path;
    std::string symbols;
    bool sectionsPresent;
  } cases[] = {
      {"e_shoff 0x7fffff00", files.save(farSections), "", false},
      {"section table past the end", files.save(pastSections), "", false},
      {"e_shstrndx past the table", files.save(farNames), "", true},
      {"name table past the end", files.save(farNameTable), "", true},
      {"symbol table past the end", files.save(farSymbols), "", true},
      {"symbol table longer than the file", files.save(longSymbols), "", true},
      {"st_name past the end", files.save(farSymbolName), "alpha:1000:2 beta:1000:2 object:1008:1 ", true},
      {"string table past the end", files.save(farStrings), "", true},
  };
  for (const Case& c : cases) {
    ELFFilePeeker peeker;
    peeker.setupPeeker(c.path.c_str(), true, -1);
    EXPECT_TRUE(peeker.valid) << c.name;
    EXPECT_EQ(symbolList(peeker), c.symbols) << c.name;
    // All six sections stay in the table even when their names are all empty, so equal keys do not
    // replace each other.
    EXPECT_EQ(peeker.sections.size(), c.sectionsPresent ? 6u : 0u) << c.name;
  }
  // Names outside the file are empty; no ".strtab" is then known, so no symbols.
  ELFFilePeeker unnamed;
  unnamed.setupPeeker(files.save(farNameTable).c_str(), true, -1);
  EXPECT_EQ(sectionList(unnamed).substr(0, 5), ":0:0 ");

  // The dynamic-section walk: past the end, or without DT_NULL before the end of the file.
  auto dynamicFile = [](std::uint64_t dynamicOffset, bool terminated) {
    ElfWriter writer(false, true);
    writer.header(EXEC, I386, 0x1000, 52, 2, 0, 0, 0);
    writer.programHeader(52, 0, PT_LOAD, PF_R | PF_X, 0, 0x1000, 0x100, 0x100);
    writer.programHeader(52, 1, PT_DYNAMIC, PF_R, dynamicOffset, 0x1100, 0x10, 0x10);
    writer.bytes.resize(0x100);
    if (dynamicOffset < 0x100) {
      writer.dynamic(dynamicOffset, 0, DT_PLTGOT, 0x2000);
      // Fills the rest of the file with entries that are not DT_NULL: from 0xa0 to 0x100 there is
      // room for twelve. When asked for, the terminator replaces the third one, at 0xb0, just past
      // the 0x10 bytes the program header gives the segment. The walk must therefore go by DT_NULL
      // and the end of the file, not by that size.
      for (unsigned i = 1; dynamicOffset + 8 * i < 0x100; ++i) writer.dynamic(dynamicOffset, i, DT_DEBUG, 0);
      if (terminated) writer.dynamic(dynamicOffset, 2, DT_NULL, 0);
    }
    return writer;
  };
  struct DynamicCase {
    const char* name;
    std::string path;
    std::uint64_t pltGot;
  } dynamicCases[] = {
      {"terminated", files.save(dynamicFile(0xa0, true)), 0x2000},
      {"no DT_NULL", files.save(dynamicFile(0xa0, false)), 0},
      {"past the end", files.save(dynamicFile(0x7ffffff0, false)), 0},
  };
  for (const DynamicCase& c : dynamicCases) {
    reporttest::ChildOutcome outcome = inChildWithLog([&] {
      ELFFilePeeker peeker;
      peeker.setupPeeker(c.path.c_str(), false, -1);
      std::printf("%d %llx", peeker.valid, static_cast<unsigned long long>(peeker.pltGot));
    });
    char expected[32];
    std::snprintf(expected, sizeof expected, "1 %llx", static_cast<unsigned long long>(c.pltGot));
    // The log is not compared, because a PLT start without a size is reported there.
    EXPECT_EQ(outcome.out, expected) << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
  }
}

TEST(ElfPeeker, MalformedCorpusIsRejectedOrReadWithinTheFile) {
  // These names must match the corpus entries exactly. An entry not listed here is expected to be
  // valid, so a new corpus file that should be refused has to be added.
  const std::vector<std::string> rejected = {"truncated at 40",        "truncated at 200",
                                             "e_phoff 0x7fffff00",     "e_phnum 0xffff",
                                             "PT_INTERP past the end", "PT_INTERP longer than the file"};
  TemporaryFiles files;
  for (const CorpusEntry& entry :
       malformedCorpus(ElfWriter::fromFile(VEXA_ELF_DYNAMIC), ElfWriter::fromFile(VEXA_ELF_STATIC))) {
    const std::string path = files.save(entry.file);
    const bool expectValid = std::find(rejected.begin(), rejected.end(), entry.name) == rejected.end();
    for (bool readSections : {false, true}) {
      ELFFilePeeker peeker;
      peeker.setupPeeker(path.c_str(), readSections, -1);
      EXPECT_EQ(peeker.valid, expectValid) << entry.name;
      // The result does not matter. The call makes the search walk whatever symbols were read, and
      // it must also cope with a rejected file.
      peeker.findNearestSymbolBelow(0xffffffff, STT_FUNC);
    }
  }
}
