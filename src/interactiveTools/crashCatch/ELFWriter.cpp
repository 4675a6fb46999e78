/*
 * Collects segments and sections, works out where each lands in an ELF file and writes that file
 * to a new path or an open descriptor. A section joins the segment added last, so a segment has to
 * come first. layOut turns the current sections into segment offsets and sizes; both the size
 * query and the write run it, so a section changed in between is taken into account. Headers are
 * written first at the file position, then contents at absolute offsets. Section data is borrowed
 * and must live until the write ends.
 */
#include "interactiveTools/crashCatch/ELFWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "errorManager/jx/common/Report.h"
#include "fuse/common/AnchoredPath.h"
#include "fuse/vocabulary/SecureStart.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

// The write sites, named in the log records of a failed write.
enum WriteSite {
  SITE_HEADER = 1,
  SITE_PROGRAM_HEADER = 2,
  SITE_SECTION_HEADER = 3,
  SITE_NAME_TABLE_HEADER = 4,
  SITE_SUBJECT_PIECE = 5,
  SITE_CONTENTS = 6,
  SITE_NAME_TABLE = 7,
  SITE_NULL_SECTION = 8,
};

constexpr char NAME_TABLE_NAME[] = ".shstrtab";

std::uint64_t subjectPageHostAddress(std::uint64_t address) {
  return addressSpaceIDsInUse ? SoftwareMultiRangePosixMemoryMapper::getTargetAddress(address) : address;
}

void* pointerTo(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

// The whole length written with write(); false after a short or failed write, logged.
bool writeWhole(int fd, const void* bytes, std::size_t length, int site) {
  ssize_t written;
  do {
    written = write(fd, bytes, length);
  } while (written < 0 && errno == EINTR);
  // A short count is not continued: anything but the full length is a failure, and only a call
  // interrupted before it wrote is repeated.
  if (written == static_cast<ssize_t>(length)) return true;
  reportLogRecord("write(%d) failed %p vs %p", site, pointerTo(length), pointerTo(static_cast<std::uint64_t>(written)));
  return false;
}

// Takes the offset from the caller and leaves the file position alone, so contents can be placed
// anywhere and the gaps between them stay holes that read as zeros.
bool pwriteWhole(int fd, const void* bytes, std::size_t length, std::uint64_t offset, int site) {
  ssize_t written;
  do {
    written = pwrite(fd, bytes, length, static_cast<off_t>(offset));
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(length)) return true;
  reportLogRecord("pwrite(%d) failed %p vs %p (off: %p)", site, pointerTo(length),
                  pointerTo(static_cast<std::uint64_t>(written)), pointerTo(offset));
  return false;
}

// Creates the file the way the kernel creates a core file: never through a link, never
// into an object the process does not own alone. -1 when there is none to write.
int createCoreFile(const char* path, int mode) {
  AnchoredPath anchored;
  // The entry itself is named, so that a link in its place is removed, never followed.
  if (anchored.anchor(path, ANCHOR_LAST_NAMED) != 0) return -1;
  const char* hostPath = anchored.hostPath();
  // A secure start keeps what is there: the file is made only where nothing is.
  if (secureStart == 0) unlink(hostPath);
  // O_EXCL makes the open fail if an entry is still there or has appeared since the unlink, so an
  // existing file is never opened.
  const int fd = open(hostPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat status;
  // The checks ask the descriptor, not the path, so they hold for the object that was really
  // opened even if the name has changed since.
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != geteuid()) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::uint64_t (*ELFWriter::hostAddressOfSubject)(std::uint64_t) = &subjectPageHostAddress;

ELFWriter::ELFWriter(std::uint16_t fileType, std::uint16_t machine, std::uint64_t entry, std::uint32_t flags,
                     std::int32_t alignment, bool is64Bit, bool bigEndian)
    : fileType(fileType),
      machine(machine),
      entry(entry),
      flags(flags),
      is64(is64Bit),
      bigEndian(bigEndian),
      alignment(alignment),
      alignmentMask(alignment - 1) {
  nameCapacity = 256;
  names = new (std::nothrow) char[nameCapacity];
  if (names == nullptr) reportInternalError("Can't allocate string for shstrtab!");
  // The table opens with an empty name at offset 0. Its own name follows at 1 and takes 10 bytes
  // with the terminator, so nameLength starts at 11, the name offset of the first section added.
  names[0] = '\0';
  nameTableName = 1;
  std::memcpy(names + 1, NAME_TABLE_NAME, sizeof NAME_TABLE_NAME);
  nameLength = 1 + sizeof NAME_TABLE_NAME;
}

ELFWriter::~ELFWriter() {
  for (std::uint32_t i = 0; i < segmentCount; ++i) delete[] segments[i].sections;
  delete[] segments;
  delete[] names;
}

void ELFWriter::addSegment(std::uint32_t type, std::uint32_t segmentFlags) {
  if (segmentCount == segmentCapacity) {
    const std::uint32_t capacity = segmentCapacity == 0 ? 8 : 2 * segmentCapacity;
    ELFSegment* grown = new (std::nothrow) ELFSegment[capacity];
    if (grown == nullptr) reportInternalError("Failed to allocate memory");
    // The copy carries the sections pointers over to the new array. ELFSegment has no destructor,
    // so deleting the old array leaves the section arrays alive. Pointers from getSegment are
    // stale after this growth.
    if (segmentCount > 0) std::memcpy(grown, segments, segmentCount * sizeof *segments);
    delete[] segments;
    segments = grown;
    segmentCapacity = capacity;
  }
  ELFSegment& segment = segments[segmentCount++];
  std::memset(&segment, 0, sizeof segment);
  segment.type = type;
  segment.flags = segmentFlags;
}

bool ELFWriter::addSection(const char* name, std::uint32_t type, std::uint32_t sectionFlags, std::uint64_t address,
                           std::uint64_t size, std::uint32_t link, std::uint32_t info, std::uint64_t sectionAlignment,
                           std::uint64_t entrySize, bool fromSubjectMemory, const void* data) {
  if (segmentCount == 0) return false;
  const std::size_t length = std::strlen(name) + 1;
  if (nameLength + length > nameCapacity) {
    std::uint32_t capacity = nameCapacity;
    while (nameLength + length > capacity) capacity *= 2;
    char* grown = new (std::nothrow) char[capacity];
    if (grown == nullptr) return false;
    std::memcpy(grown, names, nameLength);
    delete[] names;
    names = grown;
    nameCapacity = capacity;
  }
  ELFSegment& segment = segments[segmentCount - 1];
  if (segment.sectionCount == segment.sectionCapacity) {
    const std::uint32_t capacity = segment.sectionCapacity == 0 ? 1 : 2 * segment.sectionCapacity;
    ELFSection* grown = new (std::nothrow) ELFSection[capacity];
    if (grown == nullptr) reportInternalError("Failed to allocate memory");
    if (segment.sectionCount > 0) std::memcpy(grown, segment.sections, segment.sectionCount * sizeof(ELFSection));
    delete[] segment.sections;
    segment.sections = grown;
    segment.sectionCapacity = capacity;
  }
  ELFSection& section = segment.sections[segment.sectionCount++];
  // The offset where the name is copied below. Equal names are stored again each time: after
  // "note0" at 11, ".text" gets 17 and the next ".text" 23.
  section.name = nameLength;
  section.type = type;
  section.flags = sectionFlags;
  section.address = address;
  section.offset = 0;
  section.size = size;
  section.link = link;
  section.info = info;
  section.alignment = sectionAlignment;
  section.entrySize = entrySize;
  section.fromSubjectMemory = fromSubjectMemory;
  section.data = data;
  std::memcpy(names + nameLength, name, length);
  nameLength += static_cast<std::uint32_t>(length);
  ++sectionCount;
  return true;
}

// Only allocated sections set the lowest address. File size leaves out SHT_NOBITS, memory size
// leaves out sections without SHF_ALLOC: a note section of 0x200 bytes at address 0 gives 0x200
// and 0, an allocated SHT_NOBITS one of 0x2000 bytes gives 0 and 0x2000.
void ELFWriter::computeLayout(ELFSegment* segment) {
  bool allocated = false;
  std::uint64_t lowest = 0;
  for (std::uint32_t i = 0; i < segment->sectionCount; ++i) {
    const ELFSection& section = segment->sections[i];
    if ((section.flags & SHF_ALLOC) == 0) continue;
    if (!allocated || section.address < lowest) lowest = section.address;
    allocated = true;
  }
  // Both ends start at the lowest address, so a segment without sections that count gets size 0
  // and not a wrapped difference.
  std::uint64_t fileEnd = lowest;
  std::uint64_t memoryEnd = lowest;
  for (std::uint32_t i = 0; i < segment->sectionCount; ++i) {
    const ELFSection& section = segment->sections[i];
    const std::uint64_t end = section.address + section.size;
    if (section.type != SHT_NOBITS && end > fileEnd) fileEnd = end;
    if ((section.flags & SHF_ALLOC) != 0 && end > memoryEnd) memoryEnd = end;
  }
  segment->virtualAddress = lowest;
  segment->fileSize = fileEnd - lowest;
  segment->memorySize = memoryEnd - lowest;
}

// sectionCount already holds the null section and the name table's. A 32-bit image with two
// segments of one section each has four section headers, so its tables end at 52 + 2 * 32 + 4 * 40
// = 276.
std::uint64_t ELFWriter::tablesEnd() const {
  return std::uint64_t{headerSize()} + std::uint64_t{programHeaderSize()} * segmentCount +
         std::uint64_t{sectionHeaderSize()} * sectionCount;
}

std::uint64_t ELFWriter::layOut() {
  const std::uint64_t unit = static_cast<std::uint64_t>(alignment);
  std::uint64_t running = tablesEnd();
  for (std::uint32_t i = 0; i < segmentCount; ++i) {
    ELFSegment& segment = segments[i];
    // The layout follows the sections as they are now: a section may have lost its
    // contents since the last layout.
    computeLayout(&segment);
    std::uint64_t offset = running;
    bool moved = false;
    if (segment.type == PT_LOAD && unit > 1 && offset % unit != segment.virtualAddress % unit) {
      // Goes up to the next multiple of the unit and adds the address's remainder. With unit
      // 0x1000, offset 0x314 and address 0x8048000 this gives 0x1000; after 0x2000 bytes of
      // contents and the extra unit for a moved segment, the next starts from 0x4000.
      offset = offset + unit - offset % unit + segment.virtualAddress % unit;
      moved = true;
    }
    segment.offset = offset;
    running = offset + segment.fileSize + (moved ? unit : 0);
  }
  return running;
}

std::uint64_t ELFWriter::computeFileSize() { return layOut() + nameLength; }

// Byte i counts from the least significant one, and big-endian order mirrors the index: 0x1234
// becomes 34 12, or 12 34 when bigEndian is set. The shifts make the result independent of the
// host's byte order.
void ELFWriter::put16(std::uint8_t* at, std::uint16_t value) const {
  for (unsigned i = 0; i < 2; ++i) at[bigEndian ? 1 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void ELFWriter::put32(std::uint8_t* at, std::uint32_t value) const {
  for (unsigned i = 0; i < 4; ++i) at[bigEndian ? 3 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void ELFWriter::put64(std::uint8_t* at, std::uint64_t value) const {
  for (unsigned i = 0; i < 8; ++i) at[bigEndian ? 7 - i : i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Returns its width so that callers can step through fields whose offsets differ between the two
// classes. In a 32-bit file the upper half of the value is dropped.
std::size_t ELFWriter::putWord(std::uint8_t* at, std::uint64_t value) const {
  if (is64) {
    put64(at, value);
    return 8;
  }
  put32(at, static_cast<std::uint32_t>(value));
  return 4;
}

// Clears 64 bytes in both classes, so the buffer must be that large although a 32-bit header uses
// only 52.
std::size_t ELFWriter::formHeader(std::uint8_t* out) const {
  std::memset(out, 0, 64);
  out[0] = 0x7f;
  out[1] = 'E';
  out[2] = 'L';
  out[3] = 'F';
  out[4] = is64 ? 2 : 1;
  out[5] = bigEndian ? 2 : 1;
  out[6] = 1;
  out[7] = osAbi;
  put16(out + 16, fileType);
  put16(out + 18, machine);
  put32(out + 20, version);
  std::uint8_t* p = out + 24;
  p += putWord(p, entry);
  p += putWord(p, headerSize());
  p += putWord(p, std::uint64_t{headerSize()} + std::uint64_t{programHeaderSize()} * segmentCount);
  put32(p, flags);
  p += 4;
  put16(p, static_cast<std::uint16_t>(headerSize()));
  put16(p + 2, static_cast<std::uint16_t>(programHeaderSize()));
  put16(p + 4, static_cast<std::uint16_t>(segmentCount));
  put16(p + 6, static_cast<std::uint16_t>(sectionHeaderSize()));
  put16(p + 8, static_cast<std::uint16_t>(sectionCount));
  // The name table's header is written last, so its index is one less than the count.
  put16(p + 10, static_cast<std::uint16_t>(sectionCount - 1));
  return headerSize();
}

// The flags come second in a 64-bit header and seventh in a 32-bit one, so each layout is spelled
// out. The physical address repeats the virtual one.
std::size_t ELFWriter::formProgramHeader(std::uint8_t* out, const ELFSegment& segment) const {
  std::memset(out, 0, 56);
  if (is64) {
    put32(out, segment.type);
    put32(out + 4, segment.flags);
    put64(out + 8, segment.offset);
    put64(out + 16, segment.virtualAddress);
    put64(out + 24, segment.virtualAddress);
    put64(out + 32, segment.fileSize);
    put64(out + 40, segment.memorySize);
    put64(out + 48, 0);
    return 56;
  }
  put32(out, segment.type);
  put32(out + 4, static_cast<std::uint32_t>(segment.offset));
  put32(out + 8, static_cast<std::uint32_t>(segment.virtualAddress));
  put32(out + 12, static_cast<std::uint32_t>(segment.virtualAddress));
  put32(out + 16, static_cast<std::uint32_t>(segment.fileSize));
  put32(out + 20, static_cast<std::uint32_t>(segment.memorySize));
  put32(out + 24, segment.flags);
  put32(out + 28, 0);
  return 32;
}

std::size_t ELFWriter::formSectionHeader(std::uint8_t* out, const ELFSection& section) const {
  std::memset(out, 0, 64);
  put32(out, section.name);
  put32(out + 4, section.type);
  std::uint8_t* p = out + 8;
  p += putWord(p, section.flags);
  p += putWord(p, section.address);
  p += putWord(p, section.offset);
  p += putWord(p, section.size);
  put32(p, section.link);
  put32(p + 4, section.info);
  p += 8;
  p += putWord(p, section.alignment);
  putWord(p, section.entrySize);
  return sectionHeaderSize();
}

// Copies the section page by page. With address 0x1f00 and size 0x300 the first piece is 0x100
// bytes, up to the page end, and the second 0x200.
ELFWriterResult ELFWriter::writeSubjectSection(int fd, const ELFSection& section) {
  std::uint64_t done = 0;
  while (done < section.size) {
    const std::uint64_t address = section.address + done;
    // A piece never crosses a subject page: each page has a host address of its own.
    std::uint64_t piece = SUBJECT_PIECE - address % SUBJECT_PIECE;
    if (piece > section.size - done) piece = section.size - done;
    const void* from = pointerTo(hostAddressOfSubject(address));
    const std::uint64_t offset = section.offset + done;
    std::uint64_t at = 0;
    while (at < piece) {
      const ssize_t written =
          pwrite(fd, static_cast<const char*>(from) + at, piece - at, static_cast<off_t>(offset + at));
      if (written < 0 && errno == EINTR) continue;
      // A page that cannot be read (one past the end of its file) stays a hole of zeros,
      // as the kernel leaves it.
      if (written < 0 && errno == EFAULT) break;
      // A count of 0 is a failure too; taken as progress it would repeat the loop forever.
      if (written <= 0) {
        reportLogRecord("write(%d) failed %p vs %p", SITE_SUBJECT_PIECE, pointerTo(piece - at),
                        pointerTo(static_cast<std::uint64_t>(written)));
        return ELF_WRITE_FAILED;
      }
      at += static_cast<std::uint64_t>(written);
    }
    done += piece;
  }
  return ELF_WRITE_OK;
}

ELFWriterResult ELFWriter::writeOut(const char* path, int mode) {
  const int fd = createCoreFile(path, mode);
  if (fd < 0) return ELF_OPEN_FAILED;
  const ELFWriterResult result = writeTo(fd);
  close(fd);
  return result;
}

// The headers go out with write(), so the descriptor has to stand at offset 0; the contents use
// offsets from the start of the file.
ELFWriterResult ELFWriter::writeTo(int fd) {
  std::uint8_t record[64];
  if (!writeWhole(fd, record, formHeader(record), SITE_HEADER)) return ELF_WRITE_FAILED;

  // Program headers carry offsets and sizes, so the layout comes before them; end is where the
  // name table goes.
  const std::uint64_t end = layOut();
  std::uint32_t written = 0;
  for (std::uint32_t i = 0; i < segmentCount; ++i, ++written) {
    if (!writeWhole(fd, record, formProgramHeader(record, segments[i]), SITE_PROGRAM_HEADER)) return ELF_WRITE_FAILED;
  }
  if (written != segmentCount) reportInternalError("Inconsistent segment count, %d vs %d", written, segmentCount);

  std::memset(record, 0, sizeof record);
  if (!writeWhole(fd, record, sectionHeaderSize(), SITE_NULL_SECTION)) return ELF_WRITE_FAILED;
  for (std::uint32_t i = 0; i < segmentCount; ++i) {
    ELFSegment& segment = segments[i];
    for (std::uint32_t k = 0; k < segment.sectionCount; ++k) {
      ELFSection& section = segment.sections[k];
      // Keeps a section's distance from the segment start: address 0x8049000 in a segment at
      // 0x8048000 with offset 0x1000 gives 0x2000. It must be set before the header is formed, and
      // the contents loop uses it again.
      section.offset = segment.offset + (section.address - segment.virtualAddress);
      if (!writeWhole(fd, record, formSectionHeader(record, section), SITE_SECTION_HEADER)) return ELF_WRITE_FAILED;
    }
  }
  ELFSection table{};
  table.name = nameTableName;
  table.type = SHT_STRTAB;
  table.offset = end;
  table.size = nameLength;
  if (!writeWhole(fd, record, formSectionHeader(record, table), SITE_NAME_TABLE_HEADER)) return ELF_WRITE_FAILED;

  for (std::uint32_t i = 0; i < segmentCount; ++i) {
    const ELFSegment& segment = segments[i];
    for (std::uint32_t k = 0; k < segment.sectionCount; ++k) {
      const ELFSection& section = segment.sections[k];
      if (section.type == SHT_NOBITS || section.size == 0) continue;
      if (section.fromSubjectMemory) {
        if (writeSubjectSection(fd, section) != ELF_WRITE_OK) return ELF_WRITE_FAILED;
      } else {
        const void* from = section.data != nullptr ? section.data : pointerTo(section.address);
        if (!pwriteWhole(fd, from, section.size, section.offset, SITE_CONTENTS)) return ELF_WRITE_FAILED;
      }
    }
  }
  // Written behind all contents, this also gives the file its full length when pages before it
  // were left as holes.
  if (!pwriteWhole(fd, names, nameLength, end, SITE_NAME_TABLE)) return ELF_WRITE_FAILED;
  return ELF_WRITE_OK;
}
