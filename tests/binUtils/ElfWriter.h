#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A small ELF writer for tests: the caller places the header, program headers, section
// headers, symbols and dynamic entries at offsets of its choosing, in either class and
// either byte order, and saves the bytes to a file. It also loads an existing file so
// that copies of real programs can be patched.
class ElfWriter {
 public:
  ElfWriter(bool is64 = false, bool littleEndian = true) : is64(is64), little(littleEndian) {}

  static ElfWriter fromFile(const std::string& path);

  // The bytes grow to hold every write.
  void put8(std::uint64_t at, std::uint8_t value) {
    grow(at + 1);
    bytes[at] = value;
  }
  void put16(std::uint64_t at, std::uint64_t value) { putField(at, value, 2); }
  void put32(std::uint64_t at, std::uint64_t value) { putField(at, value, 4); }
  void put64(std::uint64_t at, std::uint64_t value) { putField(at, value, 8); }
  // A word of the class's width.
  void putWord(std::uint64_t at, std::uint64_t value) { putField(at, value, is64 ? 8 : 4); }
  void putBytes(std::uint64_t at, const void* data, std::size_t length) {
    grow(at + length);
    std::memcpy(bytes.data() + at, data, length);
  }
  void putString(std::uint64_t at, const std::string& text) { putBytes(at, text.c_str(), text.size() + 1); }
  std::uint64_t get(std::uint64_t at, unsigned width) const;

  // The ELF header: identification, e_type, e_machine, e_entry, e_phoff, e_shoff,
  // e_flags, the entry sizes and counts.
  void header(std::uint16_t type, std::uint16_t machine, std::uint64_t entry, std::uint64_t phoff, std::uint16_t phnum,
              std::uint64_t shoff = 0, std::uint16_t shnum = 0, std::uint16_t shstrndx = 0, std::uint32_t flags = 0);
  std::uint64_t headerSize() const { return is64 ? 64 : 52; }
  std::uint64_t phentsize() const { return is64 ? 56 : 32; }
  std::uint64_t shentsize() const { return is64 ? 64 : 40; }

  // Program header index of the table at phoff.
  void programHeader(std::uint64_t phoff, unsigned index, std::uint32_t type, std::uint32_t flags, std::uint64_t offset,
                     std::uint64_t vaddr, std::uint64_t filesz, std::uint64_t memsz, std::uint64_t align = 0x1000);
  void sectionHeader(std::uint64_t shoff, unsigned index, std::uint32_t name, std::uint32_t type, std::uint64_t addr,
                     std::uint64_t offset, std::uint64_t size);
  // A symbol-table entry index of the table at offset.
  void symbol(std::uint64_t table, unsigned index, std::uint32_t name, std::uint64_t value, std::uint8_t info);
  std::uint64_t symbolSize() const { return is64 ? 24 : 16; }
  // A dynamic entry index of the table at offset.
  void dynamic(std::uint64_t table, unsigned index, std::uint64_t tag, std::uint64_t value);

  // Fills [from, to) with a byte pattern that differs from page to page.
  void pattern(std::uint64_t from, std::uint64_t to, std::uint8_t seed);

  // Writes the bytes to a new file under /tmp; the caller removes it.
  std::string save(const std::string& stem = "elfwriter") const;

  bool is64;
  bool little;
  std::vector<std::uint8_t> bytes;

 private:
  void grow(std::uint64_t size) {
    if (bytes.size() < size) bytes.resize(size, 0);
  }
  void putField(std::uint64_t at, std::uint64_t value, unsigned width);
};
