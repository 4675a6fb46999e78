/*
 * Builds a small subject process at fixed addresses and reads back the ELF core that the dumper
 * writes for it. SetUp maps four areas, records them in the area list and prepares one thread and
 * a SIGSEGV record, while scoped links put fixture functions in place of the dumper's lookups. A
 * test may change that state before it calls dump, which prepares and writes the core and returns
 * the file's bytes. The little-endian readers and notesOf take those bytes apart without the
 * writer's code, so the checks stay independent of it.
 */
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "interactiveTools/crashCatch/ELFWriter.h"
#include "interactiveTools/crashCatch/SubjectCoreDumper.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace coreimage {

typedef X86CompatibilityTag Tag;

// The subject areas: the test's own mappings at their subject addresses.
constexpr std::uint32_t PAGE = 4096;
// The flags are what the area list is told. The test's own mapping follows read alone, so an area
// without write can still be filled.
struct FixtureArea {
  std::uint32_t start;
  std::uint32_t pages;
  bool read;
  bool write;
  bool execute;
};
constexpr FixtureArea AREAS[] = {
    {0x32000000, 2, true, false, true},
    {0x32010000, 1, true, true, false},
    {0x32020000, 1, false, false, false},  // not readable: no segment
    {0x32030000, 3, true, true, false},
};
// The readable ones, in list order.
constexpr unsigned LOADS = 3;
// Kept in step with AREAS by hand: another readable area there needs its start and length here and
// a larger LOADS.
constexpr std::uint32_t LOAD_START[LOADS] = {0x32000000, 0x32010000, 0x32030000};
constexpr std::uint32_t LOAD_LENGTH[LOADS] = {2 * PAGE, PAGE, 3 * PAGE};

inline std::uint8_t* host(std::uint32_t address) {
  return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
}
// The byte every subject address holds in the fixture.
inline std::uint8_t patternAt(std::uint32_t address) { return static_cast<std::uint8_t>((address >> 4) ^ (address >> 13)); }

inline std::uint32_t u16(const std::string& bytes, std::size_t at) {
  // The bytes pass through an unsigned type first, since a signed char 0x80 would otherwise widen
  // to 0xffffff80 and spoil the upper bits.
  return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8;
}
inline std::uint32_t u32(const std::string& bytes, std::size_t at) { return u16(bytes, at) | u16(bytes, at + 2) << 16; }

inline std::string readFile(const std::string& path) {
  // A file that cannot be opened yields an empty string and no error, so callers notice it by the
  // size of what they get.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One note of an image as read back.
struct Note {
  std::uint32_t type;
  std::uint32_t nameSize;
  std::string name;
  std::string description;
};

// The notes of the note segment (program header 0).
inline std::vector<Note> notesOf(const std::string& image) {
  std::vector<Note> notes;
  // The program headers start right behind the 52-byte ELF header. Within an entry the file offset
  // is word 1 and the file size word 4, hence + 4 and + 16.
  const std::uint32_t offset = u32(image, 52 + 4);
  const std::uint32_t size = u32(image, 52 + 16);
  std::uint32_t at = offset;
  // A note begins with three words, so the walk ends once fewer than 12 bytes are left.
  while (at + 12 <= offset + size) {
    Note note;
    note.nameSize = u32(image, at);
    const std::uint32_t descriptionSize = u32(image, at + 4);
    note.type = u32(image, at + 8);
    note.name = image.substr(at + 12, note.nameSize);
    // Name and description are each padded to four bytes, but their stored sizes leave the padding
    // out. A name of 5 takes 8 bytes and a description of 31 takes 32, so such a note moves at by
    // 12 + 8 + 32 = 52.
    const std::uint32_t nameRoom = (note.nameSize + 3) & ~3u;
    note.description = image.substr(at + 12 + nameRoom, descriptionSize);
    notes.push_back(note);
    at += 12 + nameRoom + ((descriptionSize + 3) & ~3u);
  }
  return notes;
}

// The fixture's facts of the process.
inline char* fixtureAuxiliaryVector(int* length) {
  static const std::uint8_t vector[] = {6, 0, 0, 0, 0, 16, 0, 0, 25, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0, 0, 0, 0, 0};
  // Each call hands out a fresh array that the caller owns and releases with delete[], as the note
  // test does.
  char* copy = new char[sizeof vector];
  std::memcpy(copy, vector, sizeof vector);
  *length = sizeof vector;
  return copy;
}
// The explicit length keeps the embedded zeros, at which a plain C string would end. The written
// text has 22 bytes, and the 23rd is the literal's own terminator.
inline std::string fixtureArguments = std::string("/bin/prog\0-v\0file.txt\0", 23);
inline char* fixtureArgumentArea(int* length) {
  char* copy = new char[fixtureArguments.size() + 1];
  std::memcpy(copy, fixtureArguments.data(), fixtureArguments.size());
  *length = static_cast<int>(fixtureArguments.size());
  return copy;
}
// The fixture's subject pages are at their own addresses.
inline std::uint64_t sameAddress(std::uint64_t address) { return address; }

inline void fixtureProcessName(ThreadContext*, char* name) {
  // The buffer must have room for 16 bytes; the clearing supplies the zeros behind the four
  // letters.
  std::memset(name, 0, 16);
  std::memcpy(name, "prog", 4);
}

// The general registers, selectors and flags of a thread, n making each thread's own.
inline void loadRegisters(ThreadContext* context, std::uint32_t n) {
  const struct {
    RegisterID id;
    std::uint32_t value;
  } words[] = {
      {REG_EBX, 0xb0b0b0b0}, {REG_ECX, 0xc0c0c0c0}, {REG_EDX, 0xd0d0d0d0}, {REG_ESI, 0x51515151},
      {REG_EDI, 0xd1d1d1d1}, {REG_EBP, 0xbffff010}, {REG_EAX, 0xa0a0a0a0}, {REG_DS, 0x2b},
      {REG_ES, 0x2b},        {REG_FS, 0x0},         {REG_GS, 0x63},        {REG_CS, 0x23},
      {REG_ESP, 0xbfffef00}, {REG_SS, 0x2b},        {REG_CF, 1},           {REG_PF, 1},
      {REG_AF, 0},           {REG_ZF, 1},           {REG_SF, 0},           {REG_OF, 0},
      {REG_AC, 0},           {REG_ID, 1},
  };
  for (const auto& word : words) {
    // With n = 2, EBX becomes 0xb0b0b0b2. Selectors, flags and the stack pointer stay as listed
    // for each thread.
    const bool general = word.id == REG_EBX || word.id == REG_ECX || word.id == REG_EAX;
    writeRegisterWord(context->registers, word.id, general ? word.value + n : word.value);
  }
  writeRegisterWord(context->registers, REG_FPCW, 0x37f);
}

class CoreImage : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const FixtureArea& area : AREAS) {
      // Readable areas are mapped writable whatever their recorded flags, so that the pattern can
      // be stored. MAP_FIXED_NOREPLACE refuses an occupied range, and a kernel that treats the
      // address as a hint is caught by the comparison below.
      void* got = mmap(host(area.start), area.pages * PAGE, area.read ? PROT_READ | PROT_WRITE : PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      if (got != host(area.start)) std::abort();
      if (area.read) {
        // The three readable areas start with 0x00, 0x08 and 0x18, so contents taken from the
        // wrong area differ at the same offset.
        for (std::uint32_t i = 0; i < area.pages * PAGE; ++i) host(area.start)[i] = patternAt(area.start + i);
      }
    }
    RangeMemoryManager::resetAreaList();
    for (const FixtureArea& area : AREAS) {
      RangeMemoryManager::recordMappingInRange(area.start, area.pages * PAGE, area.read, area.write, area.execute,
                                               MEMORY_MAP_ORDINARY, false, nullptr, 0, 0, -1, 0);
    }
    context = new ThreadContext();
    context->initialise();
    context->threadId = 4242;
    loadRegisters(context, 0);
    // The instruction address and the direction flag come from this state, not from loadRegisters;
    // the status note has to merge the two.
    context->interruptedState = SubjectExecutionState(Tag(Tag::DIRECTION), 0x0804a1c3);
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGSEGV;
    info.si_code = SEGV_MAPERR;
    // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/vexaCoreImageXXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    directory = pattern;
  }
  void TearDown() override {
    delete context;
    std::string command = "rm -rf '" + directory + "'";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "could not remove " << directory;
  }

  // Prepares and writes an image; its bytes.
  std::string dump(std::uint64_t limit, const char* name = "core") {
    SubjectCoreDumper dumper;
    // EXPECT and not ASSERT, because ASSERT leaves by a plain return and this method returns a
    // value.
    EXPECT_TRUE(dumper.prepare(context, &info, limit));
    const std::string path = directory + "/" + name;
    EXPECT_TRUE(dumper.writeToFile(path.c_str()));
    // Kept for the tests, which compare the size the writer computes with the length of the file
    // really read.
    written = dumper.getWriter()->computeFileSize();
    return readFile(path);
  }

  ThreadContext* context = nullptr;
  siginfo_t info;
  std::string directory;
  std::uint64_t written = 0;
  // As members, the links are set before SetUp runs and last until after TearDown, so each dump of
  // a test goes through the fixture's functions.
  ScopedLink<decltype(SubjectCoreDumper::auxiliaryVector)> auxiliary{SubjectCoreDumper::auxiliaryVector,
                                                                      &fixtureAuxiliaryVector};
  ScopedLink<decltype(SubjectCoreDumper::argumentArea)> arguments{SubjectCoreDumper::argumentArea,
                                                                   &fixtureArgumentArea};
  ScopedLink<decltype(ELFWriter::hostAddressOfSubject)> pages{ELFWriter::hostAddressOfSubject, &sameAddress};
  ScopedLink<decltype(SubjectCoreDumper::processName)> name{SubjectCoreDumper::processName, &fixtureProcessName};
};

}  // namespace coreimage
