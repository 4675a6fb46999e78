/*
 * Lays ELF records into a growable byte buffer at fixed field offsets, with one branch for each
 * class. Multi-byte fields go through putField, which applies the byte order, so is64 and little
 * have to keep their values from the first write to the last. The record methods find an entry as
 * table offset plus index times entry size. Overlaps are not checked: a later write replaces an
 * earlier one, which is what makes patching a loaded file possible.
 */
#include "ElfWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

// Class and byte order come from identification bytes 4 and 5 alone; the magic number is not
// checked. A file too short to hold them loads as 32-bit and big-endian, and its bytes are kept
// unchanged.
ElfWriter ElfWriter::fromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ElfWriter writer(data.size() > 4 && data[4] == 2, data.size() > 5 && data[5] == 1);
  writer.bytes = std::move(data);
  return writer;
}

// Takes the value from its least significant byte up and drops bits above width. With width 2,
// 0x1234 is stored as 34 12 in little-endian order and as 12 34 in big-endian order.
void ElfWriter::putField(std::uint64_t at, std::uint64_t value, unsigned width) {
  grow(at + width);
  for (unsigned i = 0; i < width; ++i) {
    const unsigned index = little ? i : width - 1 - i;
    bytes[at + index] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

// Collects the most significant byte first, the reverse of putField. Reading past the end throws
// std::out_of_range, whereas a write there would grow the buffer.
std::uint64_t ElfWriter::get(std::uint64_t at, unsigned width) const {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) {
    const unsigned index = little ? width - 1 - i : i;
    value = (value << 8) | bytes.at(at + index);
  }
  return value;
}

void ElfWriter::header(std::uint16_t type, std::uint16_t machine, std::uint64_t entry, std::uint64_t phoff,
                       std::uint16_t phnum, std::uint64_t shoff, std::uint16_t shnum, std::uint16_t shstrndx,
                       std::uint32_t flags) {
  // The initialiser names seven bytes; the other nine identification bytes become zero.
  const std::uint8_t ident[16] = {
      0x7f, 'E', 'L', 'F', static_cast<std::uint8_t>(is64 ? 2 : 1), static_cast<std::uint8_t>(little ? 1 : 2), 1};
  putBytes(0, ident, sizeof ident);
  put16(16, type);
  put16(18, machine);
  put32(20, 1);
  putWord(24, entry);
  // Both classes agree up to e_entry at 24. Its width, 8 or 4 bytes, then shifts what follows, so
  // e_phoff is at 32 or at 28.
  if (is64) {
    put64(32, phoff);
    put64(40, shoff);
    put32(48, flags);
    put16(52, 64);
    put16(54, 56);
    put16(56, phnum);
    put16(58, 64);
    put16(60, shnum);
    put16(62, shstrndx);
  } else {
    put32(28, phoff);
    put32(32, shoff);
    put32(36, flags);
    put16(40, 52);
    put16(42, 32);
    put16(44, phnum);
    put16(46, 40);
    put16(48, shnum);
    put16(50, shstrndx);
  }
}

void ElfWriter::programHeader(std::uint64_t phoff, unsigned index, std::uint32_t type, std::uint32_t flags,
                              std::uint64_t offset, std::uint64_t vaddr, std::uint64_t filesz, std::uint64_t memsz,
                              std::uint64_t align) {
  // The two classes order the fields differently: p_flags comes second in the 64-bit layout and
  // next to last in the 32-bit one. The address is written twice, as p_vaddr and p_paddr.
  const std::uint64_t at = phoff + index * phentsize();
  put32(at, type);
  if (is64) {
    put32(at + 4, flags);
    put64(at + 8, offset);
    put64(at + 16, vaddr);
    put64(at + 24, vaddr);
    put64(at + 32, filesz);
    put64(at + 40, memsz);
    put64(at + 48, align);
  } else {
    put32(at + 4, offset);
    put32(at + 8, vaddr);
    put32(at + 12, vaddr);
    put32(at + 16, filesz);
    put32(at + 20, memsz);
    put32(at + 24, flags);
    put32(at + 28, align);
  }
}

void ElfWriter::sectionHeader(std::uint64_t shoff, unsigned index, std::uint32_t name, std::uint32_t type,
                              std::uint64_t addr, std::uint64_t offset, std::uint64_t size) {
  // Link, info and alignment are not written and keep what the buffer holds, zero in fresh space.
  // The closing zero for the entry size also makes the buffer cover the whole entry.
  const std::uint64_t at = shoff + index * shentsize();
  put32(at, name);
  put32(at + 4, type);
  if (is64) {
    put64(at + 8, 0);
    put64(at + 16, addr);
    put64(at + 24, offset);
    put64(at + 32, size);
    put64(at + 56, 0);
  } else {
    put32(at + 8, 0);
    put32(at + 12, addr);
    put32(at + 16, offset);
    put32(at + 20, size);
    put32(at + 36, 0);
  }
}

void ElfWriter::symbol(std::uint64_t table, unsigned index, std::uint32_t name, std::uint64_t value,
                       std::uint8_t info) {
  const std::uint64_t at = table + index * symbolSize();
  put32(at, name);
  if (is64) {
    put8(at + 4, info);
    put64(at + 8, value);
    put64(at + 16, 0);
  } else {
    put32(at + 4, value);
    put32(at + 8, 0);
    put8(at + 12, info);
    put8(at + 13, 0);
    // A nonzero section index marks the symbol as defined; index 0 would mean undefined.
    put16(at + 14, 1);
  }
}

void ElfWriter::dynamic(std::uint64_t table, unsigned index, std::uint64_t tag, std::uint64_t value) {
  const std::uint64_t at = table + index * (is64 ? 16 : 8);
  putWord(at, tag);
  putWord(at + (is64 ? 8 : 4), value);
}

void ElfWriter::pattern(std::uint64_t from, std::uint64_t to, std::uint8_t seed) {
  grow(to);
  // Setting the low bit keeps each byte nonzero, so the pattern can be told from zero fill. With
  // seed 0, offset 0 gives 1 and offset 0x1000 gives 13.
  for (std::uint64_t at = from; at < to; ++at)
    bytes[at] = static_cast<std::uint8_t>(seed + at * 7 + (at >> 12) * 13) | 1;
}

std::string ElfWriter::save(const std::string& stem) const {
  std::string path = "/tmp/" + stem + "XXXXXX";
  // mkstemp replaces the six X characters in place, so path holds the real name afterwards.
  int fd = mkstemp(&path[0]);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  std::size_t done = 0;
  // write may accept only part of the data, so the loop continues from the count already written.
  while (done < bytes.size()) {
    ssize_t part = write(fd, bytes.data() + done, bytes.size() - done);
    if (part <= 0) throw std::runtime_error("write failed");
    done += static_cast<std::size_t>(part);
  }
  close(fd);
  return path;
}
