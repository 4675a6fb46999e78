/*
 * Derives broken variants from two working programs, each made by patching its own copy of a base.
 * Header offsets are looked up once in the unpatched bases and captured by the patches, which
 * stays valid because copying does not move anything. The offsets are those of the 32-bit class,
 * so both bases have to be class-32 files.
 */
#include "MalformedCorpus.h"

#include <cstdint>
#include <functional>

namespace {

// Program header types; SYMTAB below is a section type, a separate numbering in which 2 means a
// symbol table.
constexpr std::uint32_t LOAD = 1, DYNAMIC = 2, INTERP = 3, NOTE = 4;
constexpr std::uint32_t SYMTAB = 2;

// Offsets of the class-32 program headers of a type, in file order.
std::vector<std::uint64_t> headersOf(const ElfWriter& file, std::uint32_t type) {
  std::vector<std::uint64_t> found;
  // Offsets 28 and 44 are e_phoff and e_phnum. A table that runs past the bytes makes get throw,
  // so the base itself has to be intact.
  const std::uint64_t phoff = file.get(28, 4);
  const std::uint64_t phnum = file.get(44, 2);
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::uint64_t at = phoff + 32 * i;
    if (file.get(at, 4) == type) found.push_back(at);
  }
  return found;
}

// The section header of the first section of a type, or 0.
std::uint64_t sectionOf(const ElfWriter& file, std::uint32_t type) {
  const std::uint64_t shoff = file.get(32, 4);
  const std::uint64_t shnum = file.get(48, 2);
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const std::uint64_t at = shoff + 40 * i;
    if (file.get(at + 4, 4) == type) return at;
  }
  // 0 can stand for absence because the ELF header occupies that offset.
  return 0;
}

}  // namespace

std::vector<CorpusEntry> malformedCorpus(const ElfWriter& dynamicProgram, const ElfWriter& staticProgram) {
  std::vector<CorpusEntry> corpus;
  // The patch works on a copy, so damage does not carry over from one entry to the next.
  auto add = [&](const char* name, const ElfWriter& base, const std::function<void(ElfWriter&)>& patch) {
    ElfWriter copy = base;
    patch(copy);
    corpus.push_back({name, copy});
  };
  const ElfWriter& d = dynamicProgram;
  const std::vector<std::uint64_t> loads = headersOf(d, LOAD);
  // A base without the wanted header yields 0 here, and patches relative to it would land in the
  // ELF header instead.
  const std::uint64_t lastLoad = loads.empty() ? 0 : loads.back();
  const std::uint64_t interp = headersOf(d, INTERP).empty() ? 0 : headersOf(d, INTERP)[0];
  const std::uint64_t dynamic = headersOf(d, DYNAMIC).empty() ? 0 : headersOf(d, DYNAMIC)[0];

  // 40 bytes end inside the 52-byte ELF header. With program headers starting at 52, 200 bytes
  // would hold four whole ones and part of a fifth.
  add("truncated at 40", d, [](ElfWriter& w) { w.bytes.resize(40); });
  add("truncated at 200", d, [](ElfWriter& w) { w.bytes.resize(200); });
  add("e_phoff 0x7fffff00", d, [](ElfWriter& w) { w.put32(28, 0x7fffff00); });
  add("e_phnum 0xffff", d, [](ElfWriter& w) { w.put16(44, 0xffff); });
  // In a program header, +4 is the file offset, +8 the address, +16 the file size and +20 the
  // memory size.
  add("PT_INTERP past the end", d, [&](ElfWriter& w) { w.put32(interp + 4, 0x7ffffff0); });
  add("PT_INTERP longer than the file", d, [&](ElfWriter& w) { w.put32(interp + 16, 0x7ffffff0); });
  add("PT_DYNAMIC past the end", d, [&](ElfWriter& w) { w.put32(dynamic + 4, 0x7ffffff0); });
  // The bound keeps the file at its size, since put32 would otherwise grow it. Data behind the
  // dynamic section is overwritten too, in every second word.
  add("no DT_NULL", d, [&](ElfWriter& w) {
    // Every entry from the dynamic section to the end of the file gets a harmless tag.
    for (std::uint64_t at = w.get(dynamic + 4, 4); at + 8 <= w.bytes.size(); at += 8) w.put32(at, 21);
  });
  // The table begins inside the file, but its first 40-byte header runs 32 bytes past the end.
  add("e_shoff past the end", d, [](ElfWriter& w) { w.put32(32, w.bytes.size() - 8); });
  add("e_shoff 0x7fffff00", d, [](ElfWriter& w) { w.put32(32, 0x7fffff00); });
  add("e_shstrndx past the table", d, [](ElfWriter& w) { w.put16(50, 0xfff0); });
  add("section-name table past the end", d, [](ElfWriter& w) {
    // Section header number e_shstrndx; +16 in it is the section's file offset.
    const std::uint64_t names = w.get(32, 4) + 40 * w.get(50, 2);
    w.put32(names + 16, 0x7ffffff0);
  });
  add("p_filesz > p_memsz", d, [&](ElfWriter& w) { w.put32(lastLoad + 16, w.get(lastLoad + 20, 4) + 0x100); });
  add("cut inside the last PT_LOAD", d,
      [&](ElfWriter& w) { w.bytes.resize(w.get(lastLoad + 4, 4) + w.get(lastLoad + 16, 4) - 8); });
  // Only 0x800 bytes remain between this address and 4 GiB, so a segment with a larger memory size
  // crosses the limit.
  add("a segment past 4 GiB", d, [&](ElfWriter& w) { w.put32(lastLoad + 8, 0xfffff800); });
  add("no PT_LOAD", d, [&](ElfWriter& w) {
    for (std::uint64_t at : loads) w.put32(at, NOTE);
  });
  add("entry at 0x20000000", d, [](ElfWriter& w) { w.put32(24, 0x20000000); });
  add("entry at 0", d, [](ElfWriter& w) { w.put32(24, 0); });

  const ElfWriter& s = staticProgram;
  const std::uint64_t symtab = sectionOf(s, SYMTAB);
  add("symbol table past the end", s, [&](ElfWriter& w) { w.put32(symtab + 16, 0x7ffffff0); });
  add("symbol table longer than the file", s, [&](ElfWriter& w) { w.put32(symtab + 20, 0x7ffffff0); });
  add("st_name past the end", s, [&](ElfWriter& w) {
    const std::uint64_t table = w.get(symtab + 16, 4);
    // Entry 0 is the reserved null symbol and is left alone. From i = 16 on the name offset
    // reaches 0x80000000, so values on both sides of the signed 32-bit limit occur.
    for (unsigned i = 1; i < 64; ++i) w.put32(table + 16 * i, 0x7ffffff0 + i);
  });
  add("string table past the end", s, [&](ElfWriter& w) {
    // +24 is sh_link, which for a symbol table holds the index of its string table. Adding a name
    // offset of 16 or more to 0xfffffff0 wraps in 32-bit arithmetic.
    const std::uint64_t strings = w.get(32, 4) + 40 * w.get(symtab + 24, 4);
    w.put32(strings + 16, 0xfffffff0);
  });
  return corpus;
}
