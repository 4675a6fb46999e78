#pragma once

#include <cstddef>
#include <cstdint>

// What ELFWriter::writeOut made of the file.
enum ELFWriterResult {
  ELF_WRITE_OK = 0,
  ELF_OPEN_FAILED = 3,
  ELF_WRITE_FAILED = 4,
};

// An ELF image held as segments and sections, written to a file in one go. A section's
// bytes stay where they are (a buffer of the caller, or subject memory) until the file is
// written. The file holds, in this order: the ELF header, the program headers, the section
// headers (null, one per section in segment order, the name table's), the segments'
// contents and last the section name table. A load segment's contents start at a file
// offset congruent to its address modulo the alignment.
class ELFWriter {
 public:
  struct ELFSection {
    std::uint32_t name;
    std::uint32_t type;
    std::uint32_t flags;
    std::uint64_t address;
    std::uint64_t offset;
    std::uint64_t size;
    std::uint32_t link;
    std::uint32_t info;
    std::uint64_t alignment;
    std::uint64_t entrySize;
    bool fromSubjectMemory;
    // The bytes; when null, the address is their location.
    const void* data;
  };

  struct ELFSegment {
    std::uint32_t type;
    std::uint32_t flags;
    ELFSection* sections;
    std::uint32_t sectionCount;
    std::uint32_t sectionCapacity;
    // The layout values, from the sections.
    std::uint64_t virtualAddress;
    std::uint64_t fileSize;
    std::uint64_t memorySize;
    std::uint64_t offset;
  };

  static constexpr std::uint32_t PT_LOAD = 1;
  static constexpr std::uint32_t PT_NOTE = 4;
  static constexpr std::uint32_t PF_X = 1;
  static constexpr std::uint32_t PF_W = 2;
  static constexpr std::uint32_t PF_R = 4;
  static constexpr std::uint32_t SHT_PROGBITS = 1;
  static constexpr std::uint32_t SHT_STRTAB = 3;
  static constexpr std::uint32_t SHT_NOTE = 7;
  static constexpr std::uint32_t SHT_NOBITS = 8;
  static constexpr std::uint32_t SHF_ALLOC = 2;
  // The pieces in which subject memory goes to the file.
  static constexpr std::uint32_t SUBJECT_PIECE = 4096;

  // alignment: the page size that load segments keep in the file. The name table starts
  // with a zero byte and ".shstrtab".
  ELFWriter(std::uint16_t fileType, std::uint16_t machine, std::uint64_t entry, std::uint32_t flags,
            std::int32_t alignment, bool is64Bit, bool bigEndian);
  ~ELFWriter();
  ELFWriter(const ELFWriter&) = delete;
  ELFWriter& operator=(const ELFWriter&) = delete;

  // Appends a segment and makes it the current one.
  void addSegment(std::uint32_t type, std::uint32_t flags);
  // Appends a section to the current segment and its name to the name table; false when
  // there is no segment or no room.
  bool addSection(const char* name, std::uint32_t type, std::uint32_t flags, std::uint64_t address, std::uint64_t size,
                  std::uint32_t link, std::uint32_t info, std::uint64_t alignment, std::uint64_t entrySize,
                  bool fromSubjectMemory, const void* data);
  // The size of the file were it written now.
  std::uint64_t computeFileSize();
  // Writes the file as a core file is created: an existing entry of that name is removed
  // first (kept in a secure start), the file is made new without following a link, with
  // the mode, and must be a regular file of this process with one link.
  ELFWriterResult writeOut(const char* path, int mode);
  // Writes the image into an open file from offset 0.
  ELFWriterResult writeTo(int fd);

  std::uint32_t getSegmentCount() const { return segmentCount; }
  ELFSegment* getSegment(std::uint32_t index) { return &segments[index]; }
  std::uint32_t getNameTableLength() const { return nameLength; }

  // Where the bytes of a subject address are read from; tests put their own here.
  static std::uint64_t (*hostAddressOfSubject)(std::uint64_t address);

 private:
  void computeLayout(ELFSegment* segment);
  // Lays the segments out from the end of the headers; the offset behind the last.
  std::uint64_t layOut();
  std::uint32_t headerSize() const { return is64 ? 64 : 52; }
  std::uint32_t programHeaderSize() const { return is64 ? 56 : 32; }
  std::uint32_t sectionHeaderSize() const { return is64 ? 64 : 40; }
  std::uint64_t tablesEnd() const;
  // Field stores in the file's byte order and width.
  void put16(std::uint8_t* at, std::uint16_t value) const;
  void put32(std::uint8_t* at, std::uint32_t value) const;
  void put64(std::uint8_t* at, std::uint64_t value) const;
  // A word of the file's class: 4 or 8 bytes; the bytes stored.
  std::size_t putWord(std::uint8_t* at, std::uint64_t value) const;
  std::size_t formHeader(std::uint8_t* out) const;
  std::size_t formProgramHeader(std::uint8_t* out, const ELFSegment& segment) const;
  std::size_t formSectionHeader(std::uint8_t* out, const ELFSection& section) const;
  ELFWriterResult writeSubjectSection(int fd, const ELFSection& section);

  std::uint16_t fileType;
  std::uint16_t machine;
  std::uint64_t entry;
  std::uint32_t flags;
  std::uint32_t version = 1;
  std::uint8_t osAbi = 0;
  bool is64;
  bool bigEndian;
  std::int32_t alignment;
  std::int32_t alignmentMask;

  char* names = nullptr;
  std::uint32_t nameLength = 0;
  std::uint32_t nameCapacity = 0;
  std::uint32_t nameTableName = 0;

  ELFSegment* segments = nullptr;
  std::uint32_t segmentCount = 0;
  std::uint32_t segmentCapacity = 0;
  // With the null section and the name table's.
  std::uint32_t sectionCount = 2;
};
