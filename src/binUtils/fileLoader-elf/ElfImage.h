#pragma once

#include <cstddef>
#include <cstdint>

// A file's bytes as mapped into host memory, read in the byte order its EI_DATA names.
// Fields are assembled byte by byte, so no alignment is assumed, and every offset is
// checked against the file size in 64 bits before anything is read.
class ElfImage {
 public:
  ElfImage(const unsigned char* bytes, std::uint64_t size, bool littleEndian)
      : bytes(bytes), size(size), littleEndian(littleEndian) {}

  // Whether [offset, offset + length) lies inside the file.
  bool holds(std::uint64_t offset, std::uint64_t length) const { return offset <= size && length <= size - offset; }
  // Whether count entries of entrySize bytes from offset lie inside the file.
  bool holdsTable(std::uint64_t offset, std::uint64_t count, std::uint64_t entrySize) const {
    if (offset > size) return false;
    if (entrySize != 0 && count > (size - offset) / entrySize) return false;
    return true;
  }

  // Unchecked reads: the caller has asked holds() first.
  std::uint8_t u8(std::uint64_t offset) const { return bytes[offset]; }
  std::uint16_t u16(std::uint64_t offset) const { return static_cast<std::uint16_t>(field(offset, 2)); }
  std::uint32_t u32(std::uint64_t offset) const { return static_cast<std::uint32_t>(field(offset, 4)); }
  std::uint64_t u64(std::uint64_t offset) const { return field(offset, 8); }
  // A word of the class's width: 4 bytes for class 32, 8 for class 64.
  std::uint64_t word(std::uint64_t offset, bool is64) const { return is64 ? u64(offset) : u32(offset); }

  // The NUL-terminated string at offset, or null when it does not end inside the file.
  const char* string(std::uint64_t offset) const {
    if (offset >= size) return nullptr;
    for (std::uint64_t at = offset; at < size; ++at)
      if (bytes[at] == 0) return reinterpret_cast<const char*>(bytes + offset);
    return nullptr;
  }

  const unsigned char* const bytes;
  const std::uint64_t size;
  const bool littleEndian;

 private:
  std::uint64_t field(std::uint64_t offset, unsigned width) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const unsigned index = littleEndian ? width - 1 - i : i;
      value = (value << 8) | bytes[offset + index];
    }
    return value;
  }
};

// One program header, in host order, from either class (32 bytes in class 32, 56 in class
// 64, whatever e_phentsize says).
struct ElfProgramHeader {
  std::uint32_t type;
  std::uint32_t flags;
  std::uint64_t offset;
  std::uint64_t vaddr;
  std::uint64_t filesz;
  std::uint64_t memsz;
};

constexpr std::uint64_t ELF_HEADER_SIZE_32 = 52;
constexpr std::uint64_t ELF_HEADER_SIZE_64 = 64;
constexpr std::uint64_t ELF_PHDR_SIZE_32 = 32;
constexpr std::uint64_t ELF_PHDR_SIZE_64 = 56;

inline std::uint64_t elfProgramHeaderSize(bool is64) { return is64 ? ELF_PHDR_SIZE_64 : ELF_PHDR_SIZE_32; }

// The header at offset; the caller has checked that it lies inside the file.
inline ElfProgramHeader readElfProgramHeader(const ElfImage& image, std::uint64_t at, bool is64) {
  ElfProgramHeader header;
  header.type = image.u32(at);
  if (is64) {
    header.flags = image.u32(at + 4);
    header.offset = image.u64(at + 8);
    header.vaddr = image.u64(at + 16);
    header.filesz = image.u64(at + 32);
    header.memsz = image.u64(at + 40);
  } else {
    header.offset = image.u32(at + 4);
    header.vaddr = image.u32(at + 8);
    header.filesz = image.u32(at + 16);
    header.memsz = image.u32(at + 20);
    header.flags = image.u32(at + 24);
  }
  return header;
}
