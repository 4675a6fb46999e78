// The ELF loader placing real programs and writer-made files into the subject space.
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ElfTestSupport.h"
#include "LoaderTestSupport.h"
#include "MalformedCorpus.h"
#include "binUtils/fileLoader-elf/ELFFileLoader.h"
#include "fuse/common/BaseFuse.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

using elftest::inChildWithLog;
using elftest::TemporaryFiles;

namespace {

// Preferred base handed to the loader. Files linked at a fixed address ignore it and get bias 0;
// position-independent files take it as their load bias while the range is free.
constexpr std::uint32_t PROGRAM_BASE = 0x70000000;

// Offsets and sizes are 64 bits wide so that one type serves both ELF classes. Brace initialisers
// rely on this member order, which puts flags second as class 64 does; class 32 stores them after
// the sizes.
struct Segment {
  std::uint32_t type, flags;
  std::uint64_t offset, vaddr, filesz, memsz;
};

// The program headers of a file, as the test reads them.
std::vector<Segment> programHeaders(const ElfWriter& file) {
  std::vector<Segment> headers;
  // The table offset e_phoff is 8 bytes at 32 in class 64 and 4 bytes at 28 in class 32; the entry
  // count e_phnum is 2 bytes at 56 or 44.
  const std::uint64_t phoff = file.is64 ? file.get(32, 8) : file.get(28, 4);
  const unsigned phnum = static_cast<unsigned>(file.get(file.is64 ? 56 : 44, 2));
  for (unsigned i = 0; i < phnum; ++i) {
    // The stride is the standard entry size for the class, 56 or 32 bytes. The file's own
    // e_phentsize is not consulted, so a file patched to another size would still be read with
    // this stride.
    const std::uint64_t at = phoff + i * (file.is64 ? 56 : 32);
    if (file.is64) {
      // The fields are not in the same order in the two classes: p_flags sits at byte 4 of a
      // class-64 entry and at byte 24 of a class-32 one, which shifts the offsets of the rest.
      headers.push_back({static_cast<std::uint32_t>(file.get(at, 4)), static_cast<std::uint32_t>(file.get(at + 4, 4)),
                         file.get(at + 8, 8), file.get(at + 16, 8), file.get(at + 32, 8), file.get(at + 40, 8)});
    } else {
      headers.push_back({static_cast<std::uint32_t>(file.get(at, 4)), static_cast<std::uint32_t>(file.get(at + 24, 4)),
                         file.get(at + 4, 4), file.get(at + 8, 4), file.get(at + 16, 4), file.get(at + 20, 4)});
    }
  }
  return headers;
}

// Keeps table order and includes segments whose memsz is 0. Callers take back() as the segment
// that ends the image, so they need at least one PT_LOAD and ascending addresses.
std::vector<Segment> loads(const ElfWriter& file) {
  std::vector<Segment> kept;
  for (const Segment& s : programHeaders(file))
    if (s.type == PT_LOAD) kept.push_back(s);
  return kept;
}

// Subject addresses are used directly as host addresses, so the image must be mapped before a byte
// is read through this pointer; reading an unmapped address faults the test process.
const unsigned char* subject(std::uint64_t address) { return reinterpret_cast<const unsigned char*>(address); }

// The caller must keep offset + length within the file's bytes, as the comparison has no bound of
// its own.
bool equalsFile(const ElfWriter& file, std::uint64_t address, std::uint64_t offset, std::uint64_t length) {
  return std::memcmp(subject(address), file.bytes.data() + offset, length) == 0;
}

// The range is half open, and an empty one counts as zero. Segments without a zero part rely on
// that.
bool allZero(std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t at = from; at < to; ++at)
    if (*subject(at) != 0) return false;
  return true;
}

// These round to 4 KiB: 0x1200 goes up to 0x2000 and down to 0x1000, while an aligned value stays
// put both ways. Placement of moved images uses the host page size instead, which may be larger.
std::uint64_t pageUp(std::uint64_t value) { return (value + 0xfff) & ~std::uint64_t{0xfff}; }
std::uint64_t pageDown(std::uint64_t value) { return value & ~std::uint64_t{0xfff}; }

// The rights of the area holding address as "rwx" letters, and its type.
std::string areaRights(std::uint64_t address, std::uint32_t* type = nullptr) {
  // This looks in the list of memory areas, while pageRights asks the mapper for the protection of
  // a single page. Tests compare both, because a protection change has to reach the two records
  // alike.
  RangeMemoryManager::VMArea* area = RangeMemoryManager::findAreaContaining(static_cast<address_t>(address));
  if (area == nullptr) return "none";
  if (type != nullptr) *type = area->type;
  return std::string(area->read ? "r" : "-") + (area->write ? "w" : "-") + (area->execute ? "x" : "-");
}

std::string pageRights(std::uint64_t address) {
  const int prot = MultiRangePosixMemoryMapper::getPageProt(address);
  return std::string(prot & PROT_READ ? "r" : "-") + (prot & PROT_WRITE ? "w" : "-") + (prot & PROT_EXEC ? "x" : "-");
}

// Only the three known bits are looked at, so flags of 0xffffffff are expected to give "rwx".
std::string rightsOfFlags(std::uint32_t flags) {
  return std::string(flags & PF_R ? "r" : "-") + (flags & PF_W ? "w" : "-") + (flags & PF_X ? "x" : "-");
}

// Gives each test a fresh subject space. Tests that load several files at the same fixed address
// must also tear it down and set it up between cases, or the second load would find its range
// taken.
class Loader : public ::testing::Test {
 protected:
  void SetUp() override { space.setUp(); }
  void TearDown() override { space.tearDown(); }

  // Every kept segment's bytes equal the file's, zeros follow up to memsz, the rest of a
  // partial last file page is zero, and the rights match the flags.
  void expectSegmentsPlaced(const ElfWriter& file, std::uint32_t bias, const std::string& label) {
    for (const Segment& s : loads(file)) {
      if (s.memsz == 0) continue;
      const std::uint64_t start = s.vaddr + bias;
      EXPECT_TRUE(equalsFile(file, start, s.offset, s.filesz)) << label << " segment " << std::hex << s.vaddr;
      // With equal sizes the end is the file end and the zero range is empty. Otherwise it reaches
      // the later of the memory end and the file part's page end. For start 0x10001800, filesz
      // 0x900 and memsz 0x1000, memory ends at 0x10002800 but the page at 0x10003000, so zeros are
      // expected up to 0x10003000.
      const std::uint64_t zeroEnd = std::max(start + s.memsz, s.memsz != s.filesz ? pageUp(start + s.filesz) : 0);
      EXPECT_TRUE(allZero(start + s.filesz, zeroEnd)) << label << " segment " << std::hex << s.vaddr;
      std::uint32_t type = 0;
      // Rights are sampled at the start of the segment, not its end: the last page may be shared
      // with the next segment and then carries that one's rights.
      EXPECT_EQ(areaRights(start, &type), rightsOfFlags(s.flags)) << label << " " << std::hex << s.vaddr;
      // The type was filled in by the areaRights call just above; it stays 0 if no area holds the
      // address.
      EXPECT_EQ(type, MEMORY_MAP_IMAGE_SEGMENT) << label;
      EXPECT_EQ(pageRights(start), rightsOfFlags(s.flags)) << label << " " << std::hex << s.vaddr;
    }
  }

  elftest::SubjectSpace space;
  TemporaryFiles files;
};

}  // namespace

TEST_F(Loader, StaticProgramStaysWhereItWasLinked) {
  const ElfWriter file = ElfWriter::fromFile(VEXA_ELF_STATIC);
  ELFFileLoader loader(PROGRAM_BASE, "/i386");
  // A descriptor of -1 makes the loader open the path itself.
  ASSERT_TRUE(loader.load(VEXA_ELF_STATIC, -1));
  // An ET_EXEC file keeps its linked addresses although a preferred base was given.
  EXPECT_EQ(loader.getLoadBias(), 0u);
  EXPECT_EQ(loader.entry, file.get(24, 4));
  EXPECT_EQ(loader.getLoadAddress(), 0x08048000u);
  // The header table follows the 52-byte class-32 ELF header, so its address is the load address
  // plus 0x34.
  EXPECT_EQ(loader.getPhdrAddress(), 0x08048034u);
  EXPECT_EQ(loader.getPhnum(), file.get(44, 2));
  EXPECT_EQ(loader.interpreterPath, nullptr);
  EXPECT_TRUE(loader.is32Bit);
  EXPECT_EQ(loader.elfType, static_cast<std::uint32_t>(ET_EXEC));
  const std::vector<Segment> segments = loads(file);
  const Segment& last = segments.back();
  EXPECT_EQ(loader.imageEnd, last.vaddr + last.memsz);
  // The break starts on the first page boundary at or after the image end, so it shares no page
  // with the last segment.
  EXPECT_EQ(loader.breakStart, pageUp(loader.imageEnd));
  expectSegmentsPlaced(file, 0, "static");

  // The data segment starts inside a page, at the file's page offset; the file holds more
  // than zeros after its file part, yet the rest of that page reads zero.
  const Segment& data = last;
  // These two assertions check the test program itself: a data segment that began on a page
  // boundary would not exercise the placement inside a page.
  ASSERT_NE(data.vaddr & 0xfff, 0u);
  ASSERT_EQ(data.vaddr & 0xfff, data.offset & 0xfff);
  const std::uint64_t fileEnd = data.vaddr + data.filesz;
  bool fileHasData = false;
  // Scans the file bytes that follow the segment's file part up to the end of that page. With
  // vaddr 0x804af10, offset 0x2f10 and filesz 0x100, the file part ends at 0x804b010, its page at
  // 0x804c000, and the scan covers file offsets 0x3010 to 0x3fff. The size test stops it from
  // reading past a shorter file.
  for (std::uint64_t at = data.offset + data.filesz; at < data.offset + (pageUp(fileEnd) - data.vaddr); ++at)
    fileHasData |= at < file.bytes.size() && file.bytes[at] != 0;
  // Without nonzero bytes here, the zero check below would pass even if the loader had left the
  // mapped file page uncleared.
  EXPECT_TRUE(fileHasData);
  EXPECT_TRUE(allZero(fileEnd, data.vaddr + data.memsz));
  // The recorded address is the segment's own start, not rounded down to its page.
  EXPECT_EQ(loader.firstWritableSegment, data.vaddr);

  // The code manager heard of every record once, outside the memory-map lock and under its own.
  const std::vector<elftest::RecordingCodeManager::Call> calls = space.codeManager.loaderCalls();
  // One call per PT_LOAD is expected because the header table lies inside a segment here; a table
  // outside them adds a record and a call. The assertion must stop the test on a mismatch, since
  // the loop indexes calls by segment.
  ASSERT_EQ(calls.size(), segments.size());
  struct stat status;
  ASSERT_EQ(stat(VEXA_ELF_STATIC, &status), 0);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    const auto& call = calls[i];
    EXPECT_EQ(call.first, pageDown(s.vaddr)) << i;
    // The reported range is inclusive and covers whole pages: a segment at 0x08048000 with memsz
    // 0x1234 ends at 0x08049234, so last is 0x08049fff.
    EXPECT_EQ(call.last, pageUp(s.vaddr + s.memsz) - 1) << i;
    EXPECT_EQ(call.writable, (s.flags & PF_W) != 0) << i;
    EXPECT_FALSE(call.exact);
    EXPECT_FALSE(call.hasBlockStore);
    EXPECT_TRUE(call.codeManagerLockHeld);
    // File identity accompanies code that cannot be written: its bytes stay those of the file.
    // Writable or non-executable segments are reported without it.
    const bool cacheable = (s.flags & PF_X) != 0 && (s.flags & PF_W) == 0;
    EXPECT_EQ(call.hasInfo, cacheable) << i;
    if (cacheable) {
      // Inode and device must equal what stat gives for the path, so the info identifies the file
      // itself rather than its name.
      EXPECT_EQ(call.info.inode, status.st_ino);
      EXPECT_EQ(call.info.device, status.st_dev);
      // The offset and the size are the segment's exact values, while the load address is rounded
      // down to its page.
      EXPECT_EQ(call.info.fileOffset, static_cast<std::int64_t>(s.offset));
      EXPECT_EQ(call.info.loadAddr, pageDown(s.vaddr));
      EXPECT_EQ(call.info.size, s.memsz);
      EXPECT_EQ(call.info.runModeWord, 0x5a5au);
      EXPECT_EQ(call.info.flags, 0u);
    }
  }
  // The recorded calls saw the code manager lock held; here both locks must read as free again
  // after load has returned.
  EXPECT_EQ(codeManagerLock, 0u);
  EXPECT_EQ(memoryMapLock, 0u);

  // Equal protections change nothing and tell nobody.
  const std::size_t before = space.codeManager.calls.size();
  // The last two arguments are the old and the new protection, with 1 for read and 2 for write, so
  // 3 is read and write. The unfiltered call count must not move.
  loader.changeProtection(space.context, data.vaddr, 0x1000, 3, 3);
  EXPECT_EQ(space.codeManager.calls.size(), before);
  EXPECT_EQ(areaRights(data.vaddr), "rw-");
  // Takes write access from one page in the middle of the data area. The checks below look at the
  // byte before it and the first byte after it, so the area must be split around the page; the
  // data segment has to extend beyond that page for the last check to hold.
  loader.changeProtection(space.context, pageUp(data.vaddr), 0x1000, 3, 1);
  EXPECT_EQ(areaRights(pageUp(data.vaddr)), "r--");
  EXPECT_EQ(pageRights(pageUp(data.vaddr)), "r--");
  EXPECT_EQ(areaRights(pageUp(data.vaddr) - 1), "rw-");
  EXPECT_EQ(areaRights(pageUp(data.vaddr) + 0x1000), "rw-");
}

TEST_F(Loader, PositionIndependentImagesGoToThePreferredBaseElseTopDown) {
  const ElfWriter pie = ElfWriter::fromFile(VEXA_ELF_PIE);
  const std::vector<Segment> pieSegments = loads(pie);
  // The span is measured from address 0 to the page end of the last segment.
  const std::uint64_t pieSize = pageUp(pieSegments.back().vaddr + pieSegments.back().memsz);
  const std::uint64_t hostPage = SoftwareMultiRangePosixMemoryMapper::hostPageSize();

  ELFFileLoader first(PROGRAM_BASE, "/i386");
  ASSERT_TRUE(first.load(VEXA_ELF_PIE, -1));
  // The bias equals the preferred base itself, so it is added unchanged to the entry and to the
  // linked addresses.
  EXPECT_EQ(first.getLoadBias(), PROGRAM_BASE);
  EXPECT_EQ(first.entry, pie.get(24, 4) + PROGRAM_BASE);
  EXPECT_EQ(first.getPhdrAddress(), PROGRAM_BASE + 0x34);
  // The loader's root is put in front of the path held in PT_INTERP. The second loader below has a
  // null root and reports that path unchanged.
  EXPECT_STREQ(first.interpreterPath, "/i386/lib/ld-linux.so.2");
  expectSegmentsPlaced(pie, PROGRAM_BASE, "pie");

  // The preferred range is taken now: the highest gap below 0xbf000000 that holds it.
  ELFFileLoader second(PROGRAM_BASE, nullptr);
  ASSERT_TRUE(second.load(VEXA_ELF_PIE, -1));
  // The image ends as close to 0xbf000000 as host page alignment allows. A size of 0x5000 gives
  // 0xbeffb000 with 4 KiB host pages and 0xbeff0000 with 64 KiB ones.
  EXPECT_EQ(second.getLoadBias(), (0xbf000000 - pieSize) & ~(hostPage - 1));
  EXPECT_STREQ(second.interpreterPath, "/lib/ld-linux.so.2");
  expectSegmentsPlaced(pie, second.getLoadBias(), "second pie");

  // The interpreter has no preferred base: it goes below the second image.
  const ElfWriter interpreter = ElfWriter::fromFile(VEXA_ELF_INTERPRETER);
  const std::vector<Segment> segments = loads(interpreter);
  const std::uint64_t size = pageUp(segments.back().vaddr + segments.back().memsz);
  // A preferred base of 0 means there is none, so the search from the top applies at once.
  ELFFileLoader third(0, "/i386/");
  ASSERT_TRUE(third.load(VEXA_ELF_INTERPRETER, -1));
  // The search continues directly under the second image, whose bias is its lowest address, so
  // that bias takes the place of 0xbf000000 in the formula.
  EXPECT_EQ(third.getLoadBias(), (second.getLoadBias() - size) & ~(hostPage - 1));
  EXPECT_EQ(third.entry, interpreter.get(24, 4) + third.getLoadBias());
  EXPECT_EQ(third.interpreterPath, nullptr);
  expectSegmentsPlaced(interpreter, third.getLoadBias(), "interpreter");
}

TEST_F(Loader, InterpreterAloneGoesBelowTheTopOfTheSpace) {
  const ElfWriter interpreter = ElfWriter::fromFile(VEXA_ELF_INTERPRETER);
  const std::vector<Segment> segments = loads(interpreter);
  const std::uint64_t size = pageUp(segments.back().vaddr + segments.back().memsz);
  const std::uint64_t hostPage = SoftwareMultiRangePosixMemoryMapper::hostPageSize();
  // Nothing else is loaded in this test's space, so the same top-down search starts from the
  // ceiling itself.
  ELFFileLoader loader(0, nullptr);
  ASSERT_TRUE(loader.load(VEXA_ELF_INTERPRETER, -1));
  EXPECT_EQ(loader.getLoadBias(), (0xbf000000 - size) & ~(hostPage - 1));
}

namespace {

// A class-32 little-endian executable at 0x10000000 whose segments the caller lays out;
// the header table sits at offset 52 unless moved.
ElfWriter writerFile(const std::vector<Segment>& segments, std::uint64_t fileSize, std::uint64_t phoff = 52,
                     bool is64 = false, bool little = true) {
  ElfWriter writer(is64, little);
  // The pattern has to be written first, because it covers the whole file and would overwrite the
  // headers. It also gives segment bytes something to compare, so that a page left zero would be
  // noticed.
  writer.pattern(0, fileSize, 0x21);
  // The entry 0x10000080 and type ET_EXEC are defaults for all these files; tests needing other
  // values patch the header bytes after this function returns.
  writer.header(ET_EXEC, EM_386, 0x10000080, phoff, static_cast<std::uint16_t>(segments.size()));
  for (unsigned i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    writer.programHeader(phoff, i, s.type, s.flags, s.offset, s.vaddr, s.filesz, s.memsz);
  }
  return writer;
}

}  // namespace

TEST_F(Loader, WriterMadeLayouts) {
  // In the third layout the file part ends exactly at 0x10002000, so no partial page needs
  // clearing, yet the file holds 0x800 more bytes that must not show up in the zero part. In the
  // fourth, the bytes to clear, from 0x10004d00, belong to a segment that ends up read-only.
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::uint64_t fileSize;
  } cases[] = {
      {"two segments sharing a page",
       {{PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x1200, 0x1200},
        {PT_LOAD, PF_R | PF_W, 0x1800, 0x10001800, 0x900, 0x1000}},
       0x3000},
      // The kernel ignores flag bits beyond read, write and execute.
      {"unknown flag bits", {{PT_LOAD, 0xffffffffu, 0, 0x10000000, 0x1000, 0x1000}}, 0x1000},
      {"a file part ending on a page boundary", {{PT_LOAD, PF_R | PF_W, 0, 0x10000000, 0x2000, 0x3000}}, 0x2800},
      {"unaligned start, equal offsets, read-only tail cleared",
       {{PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x300, 0x300}, {PT_LOAD, PF_R, 0x1a00, 0x10004a00, 0x300, 0x900}},
       0x3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ElfWriter file = writerFile(c.segments, c.fileSize);
    ELFFileLoader loader(PROGRAM_BASE, nullptr);
    ASSERT_TRUE(loader.load(files.save(file).c_str(), -1));
    EXPECT_EQ(loader.getLoadBias(), 0u);
    // The first segment maps file offset 0 at 0x10000000, so the table at offset 52 appears at
    // 0x10000034.
    EXPECT_EQ(loader.getPhdrAddress(), 0x10000034u);
    expectSegmentsPlaced(file, 0, c.name);
    // The layouts all start at 0x10000000, so the previous image must be gone before the next is
    // loaded.
    space.tearDown();
    space.setUp();
  }
}

TEST_F(Loader, SharedPageKeepsBothSegmentsAndEndsWithTheLaterRights) {
  // The first segment ends at 0x10001200 and the second starts at 0x10001800, both in the page at
  // 0x10001000. Their offsets match their addresses within the page, so one file page can serve
  // both.
  const std::vector<Segment> segments = {{PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x1200, 0x1200},
                                         {PT_LOAD, PF_R | PF_W, 0x1800, 0x10001800, 0x900, 0x1000}};
  const ElfWriter file = writerFile(segments, 0x3000);
  ELFFileLoader loader(PROGRAM_BASE, nullptr);
  ASSERT_TRUE(loader.load(files.save(file).c_str(), -1));
  // The first segment's bytes in the shared page survived the second segment's placing.
  EXPECT_TRUE(equalsFile(file, 0x10001000, 0x1000, 0x200));
  EXPECT_TRUE(equalsFile(file, 0x10001800, 0x1800, 0x900));
  EXPECT_EQ(pageRights(0x10000000), "r-x");
  // The shared page takes the second segment's rights, so the first segment's last 0x200 bytes can
  // be read but not executed there.
  EXPECT_EQ(pageRights(0x10001000), "rw-");
  EXPECT_EQ(areaRights(0x10000000), "r-x");
  EXPECT_EQ(areaRights(0x10001000), "rw-");
  EXPECT_EQ(loader.firstWritableSegment, 0x10001800u);
}

TEST_F(Loader, SkippedEmptySegmentsAndTheLow32BitsOfClass64) {
  // Little-endian class 32: a PT_LOAD with memsz 0 is skipped; big-endian class 32 and
  // class 64 keep it.
  struct Case {
    bool is64, little;
    std::size_t kept;
  } cases[] = {{false, true, 1}, {false, false, 2}, {true, false, 2}, {true, true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.is64 ? "64" : "32") + (c.little ? " LE" : " BE"));
    // The table directly follows the ELF header, which is 64 bytes in class 64 and 52 in class 32.
    const std::uint64_t phoff = c.is64 ? 64 : 52;
    ElfWriter file = writerFile(
        {{PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x400, 0x400}, {PT_LOAD, PF_R | PF_W, 0x400, 0x10008400, 0, 0}}, 0x1000,
        phoff, c.is64, c.little);
    // Class 64 has an 8-byte entry field. The high half 0x12345678 must be dropped, leaving the
    // 0x10000080 expected below for each class.
    if (c.is64) file.put64(24, 0x1234567810000080ull);
    ELFFileLoader loader(PROGRAM_BASE, nullptr);
    ASSERT_TRUE(loader.load(files.save(file).c_str(), -1));
    std::size_t kept = 0;
    // Counts the loader's records; the table lies inside the first segment in each case, so it
    // adds none.
    for (auto* node = loader.getProgramInfoList().head; node != nullptr; node = node->next) ++kept;
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(loader.entry, 0x10000080u);
    EXPECT_EQ(loader.getPhdrAddress(), 0x10000000u + phoff);
    EXPECT_EQ(loader.is32Bit, !c.is64);
    EXPECT_TRUE(equalsFile(file, 0x10000000, 0, 0x400));
    space.tearDown();
    space.setUp();
  }
}

TEST_F(Loader, HeaderTableOutsideEverySegmentGetsAReadableRecord) {
  const std::vector<Segment> segments = {{PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x1000, 0x1000},
                                         {PT_LOAD, PF_R | PF_W, 0x1000, 0x10005000, 0x800, 0x800}};
  // The table sits at file offset 0x3000, beyond both segments' file bytes, which end at 0x1800.
  const ElfWriter file = writerFile(segments, 0x3100, 0x3000);
  ELFFileLoader loader(PROGRAM_BASE, nullptr);
  ASSERT_TRUE(loader.load(files.save(file).c_str(), -1));
  std::vector<ProgramInfo> records;
  for (auto* node = loader.getProgramInfoList().head; node != nullptr; node = node->next)
    records.push_back(*node->item);
  // Two segments plus the loader's own record for the header table; the assertion guards the
  // indexing below.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].type, 0u);
  EXPECT_EQ(records[1].offset, 0x3000u);
  // The address follows from the first segment's mapping: 0x10000000 - 0 + 0x3000. The record
  // falls between the two segments, so the list stays in address order.
  EXPECT_EQ(records[1].vaddr, 0x10003000u);
  // Two entries of 32 bytes each; the record covers the table and nothing more.
  EXPECT_EQ(records[1].filesz, 64u);
  EXPECT_EQ(records[1].memsz, 64u);
  EXPECT_EQ(records[1].flags, static_cast<std::uint32_t>(PF_R | PF_X));
  EXPECT_EQ(records[2].vaddr, 0x10005000u);
  EXPECT_EQ(loader.getPhdrAddress(), 0x10003000u);
  EXPECT_TRUE(equalsFile(file, 0x10003000, 0x3000, 64));
  EXPECT_EQ(areaRights(0x10003000), "r-x");
  EXPECT_EQ(pageRights(0x10003000), "r-x");
  // The added record is announced to the code manager just like a segment.
  EXPECT_EQ(space.codeManager.loaderCalls().size(), 3u);
}

// A header table past every segment's file bytes but inside a segment's memory (a first
// segment with no file bytes) gets no record of its own: the segment keeps its rights.
TEST_F(Loader, HeaderTableInsideASegmentsMemoryLeavesItsRights) {
  // The table occupies offsets 52 to 115. The first segment has no file bytes but covers
  // 0x10000000 to 0x10000fff in memory, which includes the place where the table would go. A
  // separate record there would change the rights of a page the segment owns.
  const std::vector<Segment> segments = {{PT_LOAD, PF_R | PF_W, 0, 0x10000000, 0, 0x1000},
                                         {PT_LOAD, PF_R | PF_X, 0x1000, 0x10008000, 0x800, 0x800}};
  const ElfWriter file = writerFile(segments, 0x1800);
  ELFFileLoader loader(PROGRAM_BASE, nullptr);
  ASSERT_TRUE(loader.load(files.save(file).c_str(), -1));
  std::size_t records = 0;
  for (auto* node = loader.getProgramInfoList().head; node != nullptr; node = node->next) ++records;
  EXPECT_EQ(records, 2u);
  EXPECT_EQ(pageRights(0x10000000), "rw-");
  EXPECT_EQ(areaRights(0x10000000), "rw-");
  EXPECT_EQ(loader.getPhdrAddress(), 0x10000034u);
}

namespace {

// Loads in a child with the log on its standard error; prints "1" or "0" for the result.
reporttest::ChildOutcome loadInChild(
    const std::string& path, std::uint32_t preferredBase = PROGRAM_BASE, const std::function<void()>& before = [] {}) {
  // The load runs in a child because some failures end the process. An empty output therefore
  // tells the parent that load did not return, while "0" means it returned false. The callback
  // runs after the space is set up and before the load.
  return inChildWithLog([&] {
    elftest::SubjectSpace space;
    space.setUp();
    before();
    ELFFileLoader loader(preferredBase, "/i386");
    std::printf("%d", loader.load(path.c_str(), -1));
  });
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(LoaderEnds, FaultsAfterTheChecksEndTheProcessWithOneMessage) {
  TemporaryFiles files;
  char noRoom[128];
  // The message prints the size as a signed number, so the expected text is built through the same
  // conversion: 0xbfffe000 becomes -1073750016.
  std::snprintf(noRoom, sizeof noRoom, "[mapSegment] Couldn't find a VMA for the elf range (size %d)",
                static_cast<int>(0xbfffe000u));
  // The image ends at 0xbfffe000, below the stack's place at 0xbffff000, so the layout checks let
  // it through. It is still larger than the 0xbf000000 bytes below the search ceiling, so no gap
  // can hold it.
  ElfWriter huge = writerFile({{PT_LOAD, PF_R | PF_X, 0, 0, 0x1000, 0xbfffe000u}}, 0x1000);
  // Offset 16 is e_type. The file must be position independent, or the loader would use its fixed
  // addresses and not search for a gap.
  huge.put16(16, ET_DYN);
  struct Case {
    const char* name;
    ElfWriter file;
    std::string message;
  } cases[] = {
      {"no room", huge, noRoom},
  };
  for (const Case& c : cases) {
    reporttest::ChildOutcome outcome = loadInChild(files.save(c.file), 0);
    EXPECT_EQ(outcome.status, 1) << c.name << "\n" << outcome.err;
    EXPECT_TRUE(contains(outcome.err, c.message + "\n")) << c.name << "\n" << outcome.err;
    // The process ended inside load, before the result could be printed.
    EXPECT_EQ(outcome.out, "") << c.name;
  }
}

// Layouts the loader cannot place are the file's fault, not the translator's: the load
// fails with one line naming the file and the reason, before anything is placed.
TEST(LoaderEnds, UnplaceableLayoutsAreRefusedWithOneLine) {
  TemporaryFiles files;
  const std::string refused = "Can't load ELF file '";
  // In the overlapping case the first file part ends at 0x10001000, where the second segment
  // starts, but its memory runs to 0x10002000: the memory size decides. In the case of a table
  // across a segment end, two 32-byte entries from 0xff0 end at 0x1030, past the segment's 0x1000
  // file bytes.
  struct Case {
    const char* name;
    ElfWriter file;
    // For overlaps the text gives the offending segment's start and the end of the one before it,
    // both in hexadecimal.
    std::string reason;
  } cases[] = {
      {"overlapping",
       writerFile({{PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x1000, 0x2000},
                   {PT_LOAD, PF_R | PF_W, 0x1000, 0x10001000, 0x100, 0x100}},
                  0x1100),
       "its segments overlap or are out of order (10001000 < 10002000)"},
      {"out of order",
       writerFile({{PT_LOAD, PF_R | PF_X, 0, 0x10004000, 0x1000, 0x1000},
                   {PT_LOAD, PF_R | PF_W, 0x1000, 0x10000000, 0x100, 0x100}},
                  0x1100),
       "its segments overlap or are out of order (10000000 < 10005000)"},
      {"header table across a segment end",
       writerFile({{PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x1000, 0x1000},
                   {PT_LOAD, PF_R | PF_W, 0x2000, 0x10002000, 0x100, 0x100}},
                  0x2100, 0xff0),
       "its program headers are not within one segment"},
      {"header table outside, first vaddr below its offset",
       writerFile({{PT_LOAD, PF_R | PF_X, 0x1000, 0, 0x100, 0x100}}, 0x3100, 0x3000),
       "its program headers cannot be placed"},
      // What the kernel refuses too.
      {"start aligned, offset not",
       writerFile({{PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x200, 0x200},
                   {PT_LOAD, PF_R | PF_X, 0x1100, 0x10001000, 0x1800, 0x2800}},
                  0x3000),
       "a segment's file offset and address lie at different places in their pages"},
      {"sharing a page with different offsets",
       writerFile({{PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x1200, 0x1200},
                   {PT_LOAD, PF_R | PF_W, 0x2100, 0x10001800, 0x900, 0x1000}},
                  0x3000),
       "a segment's file offset and address lie at different places in their pages"},
      {"a segment on the stack's page", writerFile({{PT_LOAD, PF_R | PF_X, 0, 0xbffff000u, 0x1000, 0x1000}}, 0x1000),
       "a segment reaches the stack's place at 0xbffff000"},
      {"a segment at 3 GiB", writerFile({{PT_LOAD, PF_R | PF_X, 0, 0xc0000000u, 0x1000, 0x1000}}, 0x1000),
       "a segment reaches the stack's place at 0xbffff000"},
      {"two interpreters",
       writerFile({{PT_INTERP, PF_R, 0x200, 0x10000200, 4, 4},
                   {PT_INTERP, PF_R, 0x200, 0x10000200, 4, 4},
                   {PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x400, 0x400}},
                  0x400),
       "it names more than one interpreter"},
  };
  for (const Case& c : cases) {
    const std::string path = files.save(c.file);
    reporttest::ChildOutcome outcome = loadInChild(path, 0);
    // Status 0 with output "0" shows that load returned false and the process went on, unlike the
    // no-room case.
    EXPECT_EQ(outcome.status, 0) << c.name << "\n" << outcome.err;
    EXPECT_EQ(outcome.out, "0") << c.name << "\n" << outcome.err;
    // Equal first and last positions mean the prefix does not occur twice. Both would also be
    // equal if it were absent, so the next check proves that it is there.
    EXPECT_EQ(outcome.err.find(refused), outcome.err.rfind(refused)) << c.name;
    EXPECT_TRUE(contains(outcome.err, refused + path + "': " + c.reason + "\n")) << c.name << "\n" << outcome.err;
    EXPECT_FALSE(contains(outcome.err, "unexpectedly")) << c.name << "\n" << outcome.err;
  }
}

// Program headers of another size than i386's 32 bytes, or more than a page of them, and an
// interpreter in /proc, which names a process, never a program: refused as the kernel
// refuses them.
TEST(LoaderEnds, HeaderSizesAndProcInterpretersAreRefusedWithOneLine) {
  TemporaryFiles files;
  const std::string refused = "Can't load ELF file '";
  struct Case {
    const char* name;
    // Runs on a finished file and overwrites header bytes in place: offset 42 is e_phentsize and
    // offset 44 is e_phnum.
    std::function<void(ElfWriter&)> patch;
    std::string reason;
  } cases[] = {
      {"e_phentsize 0", [](ElfWriter& w) { w.put16(42, 0); }, "its program header size is 0, not 32"},
      {"e_phentsize 1", [](ElfWriter& w) { w.put16(42, 1); }, "its program header size is 1, not 32"},
      {"e_phentsize 16", [](ElfWriter& w) { w.put16(42, 16); }, "its program header size is 16, not 32"},
      {"129 program headers", [](ElfWriter& w) { w.put16(44, 129); }, "its 129 program headers take more than a page"},
      {"interpreter /proc/self/exe",
       [](ElfWriter& w) {
         // Replaces the PT_NULL entry that the base file keeps free for this. The size 15 is the
         // 14 characters of the path and the terminating zero.
         w.programHeader(52, 0, PT_INTERP, PF_R, 0x2000, 0x10002000, 15, 15);
         // The string lies outside the PT_LOAD, whose file part ends at 0x1000, but inside the
         // 0x9000-byte file.
         w.putString(0x2000, "/proc/self/exe");
       },
       "its interpreter /proc/self/exe lies in /proc"},
  };
  for (const Case& c : cases) {
    // The file is large enough for the 129-entry case: 129 * 32 is 4128 bytes, more than a
    // 4096-byte page, yet the table ends well within the file. The refusal is thus about the
    // table's size and not about a truncated file.
    ElfWriter file = writerFile({{PT_NULL, 0, 0, 0, 0, 0}, {PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x1000, 0x1000}},
                                0x9000);
    c.patch(file);
    const std::string path = files.save(file);
    reporttest::ChildOutcome outcome = loadInChild(path, 0);
    EXPECT_EQ(outcome.status, 0) << c.name << "\n" << outcome.err;
    EXPECT_EQ(outcome.out, "0") << c.name << "\n" << outcome.err;
    EXPECT_TRUE(contains(outcome.err, refused + path + "': " + c.reason + "\n")) << c.name << "\n" << outcome.err;
  }
}

TEST(LoaderEnds, UnloadableFilesAnswerFalseAndDescriptorsAreKeptOrClosed) {
  TemporaryFiles files;
  const std::string script = files.text("#!/bin/sh\necho i386\n");
  ElfWriter other = writerFile({{PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x1000, 0x1000}}, 0x1000);
  // Offset 18 is e_machine; the file is otherwise a loadable i386 one, so the machine number alone
  // causes the rejection.
  other.put16(18, 183);
  const std::string otherMachine = files.save(other);
  struct Case {
    const char* name;
    std::string path;
  } silent[] = {{"missing", "/nonexistent/elf/program"}, {"script", script}, {"unsupported machine", otherMachine}};
  for (const Case& c : silent) {
    // These files are turned down without a message, in contrast to the refusals that print a
    // reason: the caller may still have another way to run them.
    reporttest::ChildOutcome outcome = loadInChild(c.path);
    EXPECT_EQ(outcome.out, "0") << c.name;
    EXPECT_EQ(outcome.err, "") << c.name;
    EXPECT_EQ(outcome.status, 0) << c.name;
  }

  reporttest::ChildOutcome missing = inChildWithLog([] {
    elftest::SubjectSpace space;
    space.setUp();
    ELFFileLoader loader(PROGRAM_BASE, nullptr);
    // Calling loadElf directly on a missing file does report the failed open, while load on the
    // same path stays silent.
    std::printf("%d", loader.loadElf("/nonexistent/elf/program", -1));
  });
  EXPECT_EQ(missing.out, "0");
  EXPECT_TRUE(contains(missing.err, "Can't open file '/nonexistent/elf/program'\n")) << missing.err;

  reporttest::ChildOutcome descriptors = inChildWithLog([] {
    elftest::SubjectSpace space;
    space.setUp();
    const int before = elftest::openDescriptorCount();
    ELFFileLoader byPath(PROGRAM_BASE, nullptr);
    const bool pathLoaded = byPath.load(VEXA_ELF_PIE, -1);
    // Counted before the test opens its own descriptor, so the difference from before shows
    // whatever the load by path left open.
    const int afterPath = elftest::openDescriptorCount();
    const int fd = open(VEXA_ELF_PIE, O_RDONLY);
    ELFFileLoader byFd(PROGRAM_BASE, nullptr);
    const bool fdLoaded = byFd.load(VEXA_ELF_PIE, fd);
    // The third number must be 0, as the loader closes what it opened. The fourth must be 1: a
    // descriptor passed in belongs to the caller, and fcntl would return -1 had the loader closed
    // it.
    std::printf("%d %d %d %d", pathLoaded, fdLoaded, afterPath - before, fcntl(fd, F_GETFD) != -1);
  });
  EXPECT_EQ(descriptors.out, "1 1 0 1") << descriptors.err;
  EXPECT_EQ(descriptors.status, 0);
}

TEST(LoaderEnds, MalformedFilesAreRejectedOrRefusedWithOneLine) {
  TemporaryFiles files;
  const std::string refused = "Can't load ELF file '";
  // 1 loads, 0 refused with one line naming the reason, -1 rejected silently by the peek.
  struct Expectation {
    const char* name;
    int loaded;
    const char* reason;
  } expectations[] = {
      {"truncated at 40", -1, ""},
      {"truncated at 200", -1, ""},
      {"e_phoff 0x7fffff00", -1, ""},
      {"e_phnum 0xffff", -1, ""},
      {"PT_INTERP past the end", -1, ""},
      {"PT_INTERP longer than the file", -1, ""},
      {"PT_DYNAMIC past the end", 1, ""},
      {"no DT_NULL", 1, ""},
      {"e_shoff past the end", 1, ""},
      {"e_shoff 0x7fffff00", 1, ""},
      {"e_shstrndx past the table", 1, ""},
      {"section-name table past the end", 1, ""},
      {"p_filesz > p_memsz", 0, "a segment's file part is larger than its memory part"},
      {"cut inside the last PT_LOAD", 1, ""},
      {"a segment past 4 GiB", 0, "a segment lies beyond the subject's 4 GiB"},
      {"no PT_LOAD", 0, "it has no PT_LOAD segment"},
      {"entry at 0x20000000", 1, ""},
      {"entry at 0", 1, ""},
      {"symbol table past the end", 1, ""},
      {"symbol table longer than the file", 1, ""},
      {"st_name past the end", 1, ""},
      {"string table past the end", 1, ""},
  };
  const std::vector<CorpusEntry> corpus =
      malformedCorpus(ElfWriter::fromFile(VEXA_ELF_DYNAMIC), ElfWriter::fromFile(VEXA_ELF_STATIC));
  // Both this and the name check below are fatal, since a missing or shifted row would judge a
  // file by another file's expectation.
  ASSERT_EQ(corpus.size(), sizeof expectations / sizeof expectations[0]);
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    const Expectation& c = expectations[i];
    ASSERT_EQ(corpus[i].name, c.name);
    const std::string path = files.save(corpus[i].file);
    reporttest::ChildOutcome outcome = loadInChild(path);
    EXPECT_EQ(outcome.status, 0) << c.name << "\n" << outcome.err;
    // Refused and silently rejected files both print "0"; the error output checked below tells
    // them apart.
    EXPECT_EQ(outcome.out, c.loaded == 1 ? "1" : "0") << c.name << "\n" << outcome.err;
    if (c.loaded == 0) {
      EXPECT_EQ(outcome.err.find(refused), outcome.err.rfind(refused)) << c.name;
      EXPECT_TRUE(contains(outcome.err, refused + path + "': " + c.reason + "\n")) << c.name << "\n" << outcome.err;
    } else if (c.loaded == -1) {
      EXPECT_EQ(outcome.err, "") << c.name;
    }
  }

  // The entry is taken as it stands, plus the bias.
  elftest::SubjectSpace space;
  space.setUp();
  ElfWriter entryZero = ElfWriter::fromFile(VEXA_ELF_PIE);
  // Offset 24 is e_entry. An entry of 0 is not treated as missing, so the result is the bias
  // alone.
  entryZero.put32(24, 0);
  ELFFileLoader loader(PROGRAM_BASE, nullptr);
  EXPECT_TRUE(loader.load(files.save(entryZero).c_str(), -1));
  EXPECT_EQ(loader.entry, PROGRAM_BASE);
  // The parent's space is released before the child below sets up its own.
  space.tearDown();

  // A fixed-address image whose range is taken is not moved.
  reporttest::ChildOutcome taken = inChildWithLog([] {
    elftest::SubjectSpace space;
    space.setUp();
    ELFFileLoader first(PROGRAM_BASE, nullptr);
    ELFFileLoader second(PROGRAM_BASE, nullptr);
    std::printf("%d %d", first.load(VEXA_ELF_STATIC, -1), second.load(VEXA_ELF_STATIC, -1));
  });
  EXPECT_EQ(taken.out, "1 0");
  EXPECT_TRUE(contains(taken.err, refused + VEXA_ELF_STATIC + "': its fixed address range is taken\n")) << taken.err;
}

namespace {

// A program whose PT_INTERP holds the given text.
ElfWriter withInterpreter(const std::string& text) {
  // The size includes the terminating zero. The text starts at 0x200 in a 0x400-byte file, so it
  // must stay within 511 characters.
  ElfWriter file = writerFile({{PT_INTERP, PF_R, 0x200, 0x10000200, text.size() + 1, text.size() + 1},
                               {PT_LOAD, PF_R | PF_X, 0, 0x10000000, 0x400, 0x400}},
                              0x400);
  file.putString(0x200, text);
  return file;
}

}  // namespace

TEST_F(Loader, InterpreterPathIsJailedInsideTheWorld) {
  reporttest::TemporaryDirectory world;
  const std::string root = world.path();
  ASSERT_EQ(mkdir((root + "/lib").c_str(), 0755), 0);
  // The link target is absolute. Followed by the host it would leave the world for the host's own
  // /lib; the expected result keeps it under the root.
  ASSERT_EQ(symlink("/lib/real.so", (root + "/lib/ld.so").c_str()), 0);
  // A link to itself can't be resolved to a file, which gives the refused case.
  ASSERT_EQ(symlink("loop", (root + "/lib/loop").c_str()), 0);
  // The roots are set on the class and not on a loader, so they apply to the loaders created
  // afterwards; both kinds are set to the same directory here.
  BaseFuse::setSubjectWorldRoot(root.c_str(), BaseFuse::BASE_WORLD_ROOT);
  BaseFuse::setSubjectWorldRoot(root.c_str(), BaseFuse::CHROOT_WORLD_ROOT);
  // Neither real.so nor x.so is created, so resolving must not require the final file to exist. In
  // the second path the leading ".." steps stop at the world's root instead of climbing above it.
  struct Case {
    const char* text;
    std::string expected;  // empty: the load is refused
  } cases[] = {
      {"/lib/ld.so", root + "/lib/real.so"},
      {"/../../lib/x.so", root + "/lib/x.so"},
      {"/lib/./../lib/ld-linux.so.2", root + "/lib/ld-linux.so.2"},
      {"/lib/loop", ""},
  };
  for (const Case& c : cases) {
    const std::string path = files.save(withInterpreter(c.text));
    if (c.expected.empty()) {
      // A child is used here so that the refusal message can be captured and compared.
      reporttest::ChildOutcome outcome = inChildWithLog([&] {
        ELFFileLoader loader(PROGRAM_BASE, root.c_str());
        std::printf("%d", loader.load(path.c_str(), -1));
      });
      EXPECT_EQ(outcome.out, "0") << c.text;
      EXPECT_TRUE(outcome.err.find("Can't load ELF file '" + path + "': its interpreter path cannot be resolved\n") !=
                  std::string::npos)
          << outcome.err;
      continue;
    }
    ELFFileLoader loader(PROGRAM_BASE, root.c_str());
    // The files share the same fixed addresses and the space is not rebuilt between them. Using
    // examine fills in interpreterPath without a load, which would find the range taken from the
    // second file on.
    ASSERT_TRUE(loader.examine(path.c_str(), -1)) << c.text;
    EXPECT_STREQ(loader.interpreterPath, c.expected.c_str()) << c.text;
  }

  // The host root as world: the plain join with the loader's root.
  BaseFuse::setSubjectWorldRoot("/", BaseFuse::BASE_WORLD_ROOT);
  BaseFuse::setSubjectWorldRoot("/", BaseFuse::CHROOT_WORLD_ROOT);
  ELFFileLoader plain(PROGRAM_BASE, "/i386");
  ASSERT_TRUE(plain.examine(files.save(withInterpreter("/lib/../../x")).c_str(), -1));
  EXPECT_STREQ(plain.interpreterPath, "/i386/lib/../../x");
}
