/*
 * Checks an ELF program or interpreter and maps it into the subject's address space. load() peeks
 * at the file first, which settles the machine kind and the interpreter path; loadElf then reads
 * the headers through a temporary read-only view, builds an ordered list of segments, and maps
 * each one from the descriptor. What is wrong with the file ends in a false return, mostly with a
 * text in refusal, while a failed mapping step is reported as an internal error. Later steps lean
 * on earlier ones: the list must be checked and in ascending order before the image is placed, and
 * placed before anything is mapped.
 */
#include "binUtils/fileLoader-elf/ELFFileLoader.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "binUtils/common/BinUtilsLinks.h"
#include "binUtils/fileLoader-elf/ElfImage.h"
#include "errorManager/jx/common/Report.h"
#include "jxDaemon/common/CacheIdentity.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/sbc/CacheHeaderFill.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

typedef SoftwareMultiRangePosixMemoryMapper Mapper;

constexpr std::uint64_t PAGE = 4096;
// The size of an i386 program header, the only one the kernel takes.
constexpr std::uint32_t PROGRAM_HEADER_SIZE_32 = 32;
// An image ends below the stack's last page at the top of the i386 user space.
constexpr std::uint64_t IMAGE_SPACE_END = 0xbffff000u;
// No mapping may take the first page, as under the kernel's lowest mapping address.
constexpr std::uint64_t LOWEST_MAPPABLE_ADDRESS = PAGE;

std::uint64_t pageDown(std::uint64_t value) { return value & ~(PAGE - 1); }
// A value already on a page border stays: 0x2000 gives 0x2000, 0x2001 gives 0x3000.
std::uint64_t pageUp(std::uint64_t value) { return (value + PAGE - 1) & ~(PAGE - 1); }
std::uint64_t pageOffset(std::uint64_t value) { return value & (PAGE - 1); }

bool readable(int protection) { return (protection & ELF_PROTECTION_READ) != 0; }
bool writable(int protection) { return (protection & ELF_PROTECTION_WRITE) != 0; }
bool executable(int protection) { return (protection & ELF_PROTECTION_EXECUTE) != 0; }

// The copy comes from new[], so its owner frees it with delete[]; null stays null, which
// composeInterpreterPath takes as "no root".
char* copyString(const char* text) {
  if (text == nullptr) return nullptr;
  const std::size_t size = std::strlen(text) + 1;
  char* copy = new char[size];
  std::memcpy(copy, text, size);
  return copy;
}

// Whether [start, end) lies in a gap of the area list.
bool isRangeFree(BaseThreadContext* context, std::uint64_t start, std::uint64_t end) {
  // The lock is let go before the answer is returned, so the caller learns the state at the time
  // of the check.
  acquireMemoryManagerLock(context);
  const bool free = RangeMemoryManager::isRangeFree(start, end);
  releaseStaticLock(&memoryMapLock, context);
  return free;
}

// Commits anonymous private memory at a fixed subject address and enters it into the area
// list; the length is rounded up to a page.
std::uint64_t commitSegmentMemory(BaseThreadContext* context, std::uint64_t start, std::uint64_t length, int protection,
                                  MemoryMapError* error) {
  const std::uint64_t rounded = pageUp(length);
  // One hold of the lock covers both the mapping and its record, so that another holder of the
  // lock does not find pages that the list lacks.
  acquireMemoryManagerLock(context);
  const std::uint64_t mapped = Mapper::commitMapping(
      context, start, rounded, {readable(protection), writable(protection), executable(protection), true, false},
      *error, MEMORY_MAP_IMAGE_SEGMENT);
  // After a failure nothing is entered in the list; the caller has to look at the error, not at
  // the returned address.
  if (*error == 0) {
    RangeMemoryManager::recordMappingInRange(static_cast<address_t>(mapped), static_cast<address_t>(rounded),
                                             readable(protection), writable(protection), executable(protection),
                                             MEMORY_MAP_IMAGE_SEGMENT, false, nullptr, 0, 0, -1, 0);
  }
  releaseStaticLock(&memoryMapLock, context);
  return mapped;
}

}  // namespace

// Translates bit by bit, because the ELF flags and the loader's protection bits are separate sets.
// Other flag bits drop out here.
int protectionOfSegmentFlags(std::uint32_t flags) {
  return ((flags & PF_R) != 0 ? ELF_PROTECTION_READ : 0) | ((flags & PF_W) != 0 ? ELF_PROTECTION_WRITE : 0) |
         ((flags & PF_X) != 0 ? ELF_PROTECTION_EXECUTE : 0);
}

ELFFileLoader::ELFFileLoader(std::uint32_t preferredBase, const char* interpreterRoot)
    : pageMask(PAGE - 1),
      fileLength(0),
      entry(0),
      imageEnd(0),
      breakStart(0),
      loadAddress(0),
      phdrAddress(0),
      firstWritableSegment(0),
      phnum(0),
      phentsize(0),
      machine(0),
      elfType(0),
      phoff(0),
      preferredBase(preferredBase),
      byteSwapped(false),
      machineKind(0),
      is32Bit(false),
      segmentNodes(),
      segments(&segmentNodes),
      fd(-1),
      ownsFd(false),
      interpreterPath(nullptr),
      interpreterRoot(copyString(interpreterRoot)),
      peeker() {}

ELFFileLoader::~ELFFileLoader() {
  releaseSegments();
  delete[] interpreterPath;
  delete[] interpreterRoot;
}

void ELFFileLoader::releaseSegments() {
  // The list holds plain pointers and the loader owns what they point to, so the items go before
  // the nodes are cleared.
  for (LiteListNode<ProgramInfo*>* node = segments.head; node != nullptr; node = node->next) delete node->item;
  segments.clear();
}

std::uint32_t ELFFileLoader::getLoadBias() const {
  if (segments.head == nullptr) return 0;
  // mapSegments sets loadAddress to the first segment's address plus the bias, so the difference
  // gives the bias back: linked at 0x1000 and loaded at 0x40001000 gives 0x40000000. The first
  // segment may be the header table's own record, if that was put at the head.
  return loadAddress - static_cast<std::uint32_t>(segments.head->item->vaddr);
}

bool ELFFileLoader::refuse(const char* path, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // A text too long for the buffer is cut off. The return value is false throughout, so that a
  // check can end with "return refuse(...)".
  std::vsnprintf(refusal, sizeof refusal, format, args);
  va_end(args);
  reportLogRecord("Can't load ELF file '%s': %s", path != nullptr ? path : "", refusal);
  return false;
}

namespace {
// Whether an interpreter text names a place in /proc: the files there stand for processes,
// the one starting among them, never for a program the start could load.
bool namesProcFile(const char* text) {
  while (*text == '/') ++text;
  // Compares a whole path component: "/proc" and "//proc/self/exe" match, "/process/ld.so" does
  // not. text[4] is read only after four characters have matched, so it is at most the closing
  // zero.
  return std::strncmp(text, "proc", 4) == 0 && (text[4] == '\0' || text[4] == '/');
}
}  // namespace

bool ELFFileLoader::examine(const char* path, int descriptor) {
  // Cleared first, so that a text found after a failure belongs to this file. A file that the
  // peeker finds invalid, or whose machine is unsupported, returns false with the text still
  // empty.
  refusal[0] = '\0';
  peeker.setupPeeker(descriptor == -1 ? path : nullptr, false, descriptor);
  if (!peeker.valid) return false;
  machineKind = getElfMachineKind(&peeker);
  if (machineKind == ELF_MACHINE_UNSUPPORTED) return false;
  byteSwapped = peeker.byteSwapped != 0;
  is32Bit = peeker.classBits == 32;
  if (peeker.interpreter != nullptr && peeker.interpreter[0] == '/' && namesProcFile(peeker.interpreter))
    return refuse(path, "its interpreter %s lies in /proc", peeker.interpreter);
  if (peeker.interpreter != nullptr && !composeInterpreterPath(peeker.interpreter))
    return refuse(path, "its interpreter path cannot be resolved");
  return true;
}

bool ELFFileLoader::load(const char* path, int descriptor) {
  // The interpreter path is composed only in examine; loadElf called on its own leaves
  // interpreterPath as it was.
  if (!examine(path, descriptor)) return false;
  return loadElf(path, descriptor);
}

// The interpreter path. Inside an x86 world the text is jailed as the subject's own
// paths are, links followed throughout, so that neither ".." nor a link leads out of the
// world; without one it is the root, a "/" where neither side has one, and the text.
bool ELFFileLoader::composeInterpreterPath(const char* interpreter) {
  // The old path is freed and the pointer cleared before anything can fail, so a failed placement
  // leaves null instead of a pointer to freed memory, and the loader can examine a second file.
  delete[] interpreterPath;
  interpreterPath = nullptr;
  char target[PATH_MAX];
  const int placed = BinUtilsLinks::placeInSubjectWorld(interpreter, target, sizeof target);
  if (placed < 0) return false;
  if (placed > 0) {
    interpreterPath = copyString(target);
    return true;
  }
  if (interpreterRoot == nullptr) {
    interpreterPath = copyString(interpreter);
    return true;
  }
  const std::size_t rootLength = std::strlen(interpreterRoot);
  const bool separator = interpreter[0] != '/' && (rootLength == 0 || interpreterRoot[rootLength - 1] != '/');
  // For the root "/world" and the text "lib/ld.so" this is 6 + 1 + 9 + 1 = 17 bytes, the last for
  // the closing zero. The copies below do not check lengths and rely on this sum.
  const std::size_t size = rootLength + (separator ? 1 : 0) + std::strlen(interpreter) + 1;
  interpreterPath = new char[size];
  std::strcpy(interpreterPath, interpreterRoot);
  if (separator) std::strcat(interpreterPath, "/");
  std::strcat(interpreterPath, interpreter);
  return true;
}

bool ELFFileLoader::loadElf(const char* path, int descriptor) {
  if (descriptor == -1) {
    fd = BinUtilsLinks::openLoadedFile(path);
    if (fd == -1) {
      reportLogRecord("Can't open file '%s'", path);
      std::snprintf(refusal, sizeof refusal, "it cannot be opened (%s)", std::strerror(errno));
      return false;
    }
    ownsFd = true;
  } else {
    fd = descriptor;
    ownsFd = false;
  }
  // Only a descriptor opened here is closed; one handed in stays open for the caller. It is
  // forgotten before the close, because afterwards the system may give the same number to another
  // file.
  auto closeOwned = [this] {
    if (!ownsFd) return;
    BinUtilsLinks::forgetDescriptor(fd);
    close(fd);
  };
  struct stat status;
  if (fstat(fd, &status) != 0) {
    reportLogRecord("Can't stat fd %d", fd);
    closeOwned();
    return false;
  }
  // An empty file gets no mmap call, since a mapping of length 0 fails; it goes straight to the
  // failure branch, which tells the two cases apart by the size.
  const std::uint64_t fileSize = status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
  void* mapped = fileSize != 0 ? mmap(nullptr, fileSize, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  if (mapped == MAP_FAILED) {
    reportLogRecord("Can't map fd %d (size %d)", fd, static_cast<int>(fileSize));
    std::snprintf(refusal, sizeof refusal, "%s", fileSize == 0 ? "it is empty" : "it cannot be read");
    closeOwned();
    return false;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(mapped);
  const char* name = path != nullptr ? path : "";
  bool loaded = false;
  // The file is checked again here: it may have changed since it was peeked, and loadElf
  // may be called on its own.
  if (fileSize < EI_NIDENT || std::memcmp(bytes, ELFMAG, SELFMAG) != 0 ||
      (bytes[EI_CLASS] != ELFCLASS32 && bytes[EI_CLASS] != ELFCLASS64)) {
    refuse(name, "it is not an ELF file");
  } else {
    is32Bit = bytes[EI_CLASS] == ELFCLASS32;
    // A little-endian file counts as swapped, so the reads through ElfImage suit a big-endian
    // host.
    byteSwapped = bytes[EI_DATA] == ELFDATA2LSB;
    const ElfImage image(bytes, fileSize, byteSwapped);
    if (!image.holds(0, is32Bit ? ELF_HEADER_SIZE_32 : ELF_HEADER_SIZE_64)) {
      refuse(name, "its header lies outside the file");
    } else {
      if (is32Bit) {
        // These are byte offsets in the ELF header. In class 64 the entry, the program header
        // offset and the section header offset are 4 bytes longer each, which moves the last two
        // fields by 12, from 42 and 44 to 54 and 56.
        entry = image.u32(24);
        phoff = image.u32(28);
        phentsize = image.u16(42);
        phnum = image.u16(44);
      } else {
        entry = static_cast<std::uint32_t>(image.u64(24));
        phoff = static_cast<std::uint32_t>(image.u64(32));
        phentsize = image.u16(54);
        phnum = image.u16(56);
      }
      // The type and the machine lie before the fields that differ in size, so one offset serves
      // both classes. The limits below allow an i386 file 4096 / 32 = 128 program headers.
      machine = image.u16(18);
      elfType = image.u16(16);
      // The kernel starts executables and shared objects only; it reads i386 program
      // headers of its own size only, at most a page of them.
      if (elfType != ET_EXEC && elfType != ET_DYN)
        refuse(name, "its type %u is neither an executable (2) nor a shared object (3)", elfType);
      else if (is32Bit && phentsize != PROGRAM_HEADER_SIZE_32)
        refuse(name, "its program header size is %u, not %u", phentsize, PROGRAM_HEADER_SIZE_32);
      else if (is32Bit && std::uint64_t{phnum} * phentsize > PAGE)
        refuse(name, "its %u program headers take more than a page", phnum);
      else
        loaded = readProgramHeaders(image, fileSize, name);
    }
  }
  // The view served only to read the headers, whose values have been copied into the segment list.
  // The segments were mapped separately from fd, and those mappings outlast the close as well.
  munmap(mapped, fileSize);
  closeOwned();
  return loaded;
}

// A file part reaching past the end of the file is mapped as the kernel maps it: only a
// touch of the missing pages faults (SIGBUS). Flag bits beyond read, write and execute are
// ignored, as the kernel ignores them.
bool ELFFileLoader::checkSegment(const ProgramInfo& segment, const char* path) {
  // The rules are tried in order, so the text names the first one broken.
  const char* fault = nullptr;
  if (segment.filesz > segment.memsz) {
    fault = "a segment's file part is larger than its memory part";
  } else if (segment.vaddr > SUBJECT_SPACE_LIMIT || pageUp(segment.vaddr + segment.memsz) > SUBJECT_SPACE_LIMIT) {
    fault = "a segment lies beyond the subject's 4 GiB";
  } else if (is32Bit && pageUp(segment.vaddr + segment.memsz) > IMAGE_SPACE_END) {
    // The end is rounded up first: a segment ending at 0xbfffe001 gives exactly 0xbffff000 and
    // passes, one ending at 0xbffff001 gives 0xc0000000 and is refused.
    fault = "a segment reaches the stack's place at 0xbffff000";
  } else if (pageOffset(segment.offset) != pageOffset(segment.vaddr)) {
    // Files are mapped by whole pages, so the byte at offset 0x1234 can only land at an address
    // ending in 0x234.
    fault = "a segment's file offset and address lie at different places in their pages";
  }
  if (fault == nullptr) return true;
  return refuse(path, "%s", fault);
}

bool ELFFileLoader::readProgramHeaders(const ElfImage& image, std::uint64_t fileSize, const char* path) {
  const bool is64 = !is32Bit;
  const std::uint64_t stride = elfProgramHeaderSize(is64);
  // The phoff word as the file holds it (the class-64 value may exceed 32 bits).
  const std::uint64_t tableOffset = is64 ? image.u64(32) : phoff;
  // Offset 0 is where the ELF header itself lies, so it cannot be the place of a table.
  if (tableOffset == 0 || !image.holdsTable(tableOffset, phnum, stride)) {
    return refuse(path, "its program headers lie outside the file");
  }
  // Drops the segments of an earlier load, whose records would otherwise mix with the new ones.
  releaseSegments();
  bool interpreterSeen = false;
  for (std::uint64_t index = 0; index < phnum; ++index) {
    const ElfProgramHeader header = readElfProgramHeader(image, tableOffset + index * stride, is64);
    if (header.type == PT_INTERP) {
      if (interpreterSeen) return refuse(path, "it names more than one interpreter");
      interpreterSeen = true;
    }
    // The last such header decides; without one, executableStack keeps the value it had.
    if (header.type == PT_GNU_STACK) executableStack = (header.flags & PF_X) != 0;
    if (header.type != PT_LOAD) continue;
    // An empty segment of a little-endian class-32 file is skipped before checkSegment, so its
    // other fields cannot get the file refused.
    if (is32Bit && byteSwapped && header.memsz == 0) continue;
    ProgramInfo* segment =
        new ProgramInfo{header.type, header.flags, header.offset, header.vaddr, header.filesz, header.memsz};
    // Appended before it is checked: the list then owns the record, and releaseSegments frees it
    // even when the file is refused.
    segments.append(segment);
    if (!checkSegment(*segment, path)) return false;
  }
  if (segments.isEmpty()) return refuse(path, "it has no PT_LOAD segment");
  // mapSegments needs the length to tell whether a segment's last file page exists, so it is set
  // before the mapping starts.
  fileLength = fileSize;
  // The order check comes before the header table is placed, because the insertion there searches
  // a list sorted by address.
  if (!checkSegments(path)) return false;
  if (!ensurePhdrWillBeMapped(path)) return false;
  BaseThreadContext* context = theThreadManager->getContext();
  return mapSegments(context, path);
}

bool ELFFileLoader::checkSegments(const char* path) {
  std::uint64_t previousEnd = 0;
  for (LiteListNode<ProgramInfo*>* node = segments.head; node != nullptr; node = node->next) {
    const ProgramInfo* segment = node->item;
    // Exact ends are compared, not pages: after a segment ending at 0x1f00 the next may start at
    // 0x1f00, but not at 0x1eff. Passing also means that the head has the lowest address and the
    // tail the highest end, which the placing of the image relies on.
    if (segment->vaddr < previousEnd) {
      return refuse(path, "its segments overlap or are out of order (%x < %x)", static_cast<unsigned>(segment->vaddr),
                    static_cast<unsigned>(previousEnd));
    }
    previousEnd = segment->vaddr + segment->memsz;
  }
  return true;
}

// Sees to it that the program header table will be in the subject's memory. It is enough that the
// pages of a segment's file part hold it, or that its computed address falls into a segment's
// memory; failing both, the table gets a record of its own, which mapSegments then maps like a
// segment.
bool ELFFileLoader::ensurePhdrWillBeMapped(const char* path) {
  if (phnum == 0) return true;
  const std::uint64_t tableSize = std::uint64_t{phnum} * phentsize;
  const std::uint64_t tableEnd = std::uint64_t{phoff} + tableSize;
  for (LiteListNode<ProgramInfo*>* node = segments.head; node != nullptr; node = node->next) {
    const ProgramInfo* segment = node->item;
    // Rounded to pages because mapping brings in whole pages: a file part at 0x100 also brings a
    // table at offset 0x34.
    const std::uint64_t first = pageDown(segment->offset);
    const std::uint64_t last = pageUp(segment->offset + segment->filesz);
    if (phoff >= first && phoff < last) {
      // The table starts in this segment's file pages but runs on past them.
      if (tableEnd > last) {
        return refuse(path, "its program headers are not within one segment");
      }
      return true;
    }
  }
  // The table is placed as if the first segment reached back to it: with that segment at offset
  // 0x1000 and address 0x8049000, a table at offset 0x34 goes to 0x8048034.
  const ProgramInfo* first = segments.head->item;
  if (first->vaddr < first->offset) {
    // The headers would go below address 0.
    return refuse(path, "its program headers cannot be placed");
  }
  // A table whose place lies in a segment's memory (past its file bytes) is left there: a
  // record of its own would take that memory's rights away, as the kernel never does.
  const std::uint64_t tableAddress = phoff + (first->vaddr - first->offset);
  for (LiteListNode<ProgramInfo*>* node = segments.head; node != nullptr; node = node->next) {
    const ProgramInfo* segment = node->item;
    if (segment->vaddr <= tableAddress && tableAddress + tableSize <= segment->vaddr + segment->memsz) return true;
  }
  // Readable as well as executable: the subject reads its headers through AT_PHDR.
  ProgramInfo* table = new ProgramInfo{0, PF_R | PF_X, phoff, tableAddress, tableSize, tableSize};
  if (!checkSegment(*table, path)) {
    // Not yet in the list, so nothing else would free it.
    delete table;
    return false;
  }
  LiteListNode<ProgramInfo*>* before = nullptr;
  LiteListNode<ProgramInfo*>* node = segments.head;
  // Finds the last record at or below the table's address, so that the list stays in ascending
  // order.
  while (node != nullptr && node->item->vaddr <= table->vaddr) {
    before = node;
    node = node->next;
  }
  LiteListNode<ProgramInfo*>* inserted = segmentNodes.allocate();
  inserted->item = table;
  inserted->next = node;
  if (before == nullptr) {
    segments.head = inserted;
  } else {
    before->next = inserted;
  }
  // The tail has to follow, because findRelocationOffset and mapSegments take the end of the image
  // from it.
  if (node == nullptr) segments.tail = inserted;
  return true;
}

bool ELFFileLoader::findRelocationOffset(BaseThreadContext* context, std::uint32_t* bias, const char* path) {
  const ProgramInfo* first = segments.head->item;
  const ProgramInfo* last = segments.tail->item;
  // One segment that cannot have its place moves the whole image, since code and data rely on
  // their distances from each other.
  bool move = false;
  for (LiteListNode<ProgramInfo*>* node = segments.head; node != nullptr && !move; node = node->next) {
    const ProgramInfo* segment = node->item;
    const std::uint64_t page = pageDown(segment->vaddr);
    // A shared object linked at address 0 moves for this reason alone.
    if (page < LOWEST_MAPPABLE_ADDRESS) move = true;
    // The whole extent of the segment, its last partial page included.
    if (!isRangeFree(context, page, pageUp(segment->vaddr + segment->memsz))) move = true;
  }
  *bias = 0;
  if (!move) return true;
  // Tested before the general case below so that the refusal can name the address.
  if (elfType == ET_EXEC && pageDown(first->vaddr) < LOWEST_MAPPABLE_ADDRESS) {
    return refuse(path, "its first segment lies at 0x%x, below the lowest address a program may map (0x%x)",
                  static_cast<unsigned>(first->vaddr), static_cast<unsigned>(LOWEST_MAPPABLE_ADDRESS));
  }
  if (elfType == ET_EXEC) {
    // Code linked at a fixed address cannot run elsewhere.
    return refuse(path, "its fixed address range is taken");
  }
  const std::uint64_t span = last->vaddr + last->memsz - first->vaddr;
  // Segments at 0x0-0x1234 and 0x2000-0x2345 give a span of 0x2345 and a size of 0x3000. The gaps
  // between segments count too, so the whole image fits into one free range.
  const std::uint64_t size = pageUp(span);
  std::uint64_t base = pageDown(preferredBase);
  // A preferred base below one page rounds down to 0 and counts as no preference. A taken one is
  // only a wish unmet: another range is looked for.
  if (base == 0 || !isRangeFree(context, base, base + size)) {
    acquireMemoryManagerLock(context);
    const address_t chosen = RangeMemoryManager::selectAddressInRange(
        0, size, 0, HIGHEST_ADDRESS_32BIT, true, false, true, false, MEMORY_MAP_IMAGE_SEGMENT, Mapper::hostPageSize());
    releaseStaticLock(&memoryMapLock, context);
    if (chosen == NO_SUBJECT_ADDRESS || chosen == 0) {
      reportInternalError("[mapSegment] Couldn't find a VMA for the elf range (size %d)", static_cast<int>(span));
    }
    base = chosen;
  }
  *bias = static_cast<std::uint32_t>(base - first->vaddr);
  // The entry moves with the image, so this may run only once for each reading of the header; a
  // second run would add the bias twice.
  entry += *bias;
  return true;
}

// Takes the segments in ascending order, and for each works out the page extents, notes the
// addresses that are wanted later, maps it, announces it to the code manager and clears the rest
// of its last file page. The clearing has to follow the mapping, which brings in the bytes to be
// cleared.
bool ELFFileLoader::mapSegments(BaseThreadContext* context, const char* path) {
  std::uint32_t bias = 0;
  if (!findRelocationOffset(context, &bias, path)) return false;
  const ProgramInfo* first = segments.head->item;
  const ProgramInfo* last = segments.tail->item;
  loadAddress = static_cast<std::uint32_t>(first->vaddr + bias);
  imageEnd = static_cast<std::uint32_t>(last->vaddr + last->memsz + bias);
  // The first page border at or after the image's end: 0x804a123 gives 0x804b000.
  breakStart = static_cast<std::uint32_t>(pageUp(imageEnd));
  const std::uint64_t tableSize = std::uint64_t{phnum} * phentsize;
  bool tableFound = false;
  std::uint64_t previousEnd = 0;
  int previousProtection = 0;
  for (LiteListNode<ProgramInfo*>* node = segments.head; node != nullptr; node = node->next) {
    ProgramInfo* segment = node->item;
    SegmentPlan plan;
    // Example without bias: address 0x2f00, file size 0x200 and memory size 0x1400 give fileEnd
    // 0x3100, memEnd 0x4300 and pageStart 0x2000. mappedFile is then 0x2000 and mappedMemory
    // 0x3000: two pages from the file and one anonymous page at 0x4000.
    plan.start = segment->vaddr + bias;
    plan.memEnd = plan.start + segment->memsz;
    plan.fileEnd = plan.start + segment->filesz;
    plan.pageStart = pageDown(plan.start);
    plan.mappedMemory = pageUp(plan.memEnd) - plan.pageStart;
    plan.mappedFile = pageUp(plan.fileEnd) - plan.pageStart;
    plan.previousEnd = previousEnd;
    plan.protection = protectionOfSegmentFlags(segment->flags);
    plan.previousProtection = previousProtection;

    // The first segment that holds the table decides. The first test counts whole pages, where
    // address and offset agree within the page; the second counts only the segment's own bytes.
    if (!tableFound) {
      bool holds = false;
      if (pageOffset(plan.start) == pageOffset(segment->offset)) {
        const std::uint64_t offsetPage = pageDown(segment->offset);
        holds = offsetPage <= phoff && phoff - offsetPage + tableSize < plan.mappedMemory;
      }
      if (!holds) {
        holds = segment->offset <= phoff && plan.start + (phoff - segment->offset) + tableSize < plan.memEnd;
      }
      if (holds) {
        // The table may lie before the segment's offset in the same page. The unsigned difference
        // then wraps, and the sum still comes out right: table 0x34, offset 0x100 and start
        // 0x8048100 give 0x8048034.
        phdrAddress = static_cast<std::uint32_t>(phoff - segment->offset + plan.start);
        tableFound = true;
      }
    }
    // 0 stands for "none found yet", so only the first segment that is both readable and writable
    // is kept, by its unrounded address.
    if (firstWritableSegment == 0 && (segment->flags & (PF_R | PF_W)) == (PF_R | PF_W)) {
      firstWritableSegment = static_cast<std::uint32_t>(plan.start);
    }

    // The checks made offset and address congruent modulo the page.
    if (pageOffset(plan.start) != 0) {
      mapUnalignedSegmentSameOffsets(context, *segment, plan, path);
    } else {
      mapFileAndMemoryAlignedSegment(context, *segment, plan, path);
    }

    CacheablePartitionInfo* cacheable = nullptr;
    // Only code that the subject cannot write gets a description tied to its file, since writable
    // memory need not keep the file's bytes.
    if (executable(plan.protection) && !writable(plan.protection)) {
      cacheable = new CacheablePartitionInfo();
      // The identity is taken from the descriptor being mapped, not from the path, which may name
      // another file by now.
      BinUtilsLinks::identifyCodeFile(fd, cacheable);
      cacheable->fileOffset = static_cast<std::int64_t>(segment->offset);
      cacheable->loadAddr = plan.pageStart;
      cacheable->size = segment->memsz;
      cacheable->flags = 0;
      fillCacheCompatibilityFields(cacheable);
    }
    // Every segment is announced, data included. The last address is inclusive, so an end at
    // exactly 4 GiB still fits into 32 bits, as 0xffffffff.
    if (theCodeManager != nullptr) {
      acquireCodeManagerLock(context);
      theCodeManager->addCodeRange(context, static_cast<std::uint32_t>(plan.pageStart),
                                   static_cast<std::uint32_t>(pageUp(plan.memEnd) - 1), writable(plan.protection),
                                   false, cacheable, nullptr);
      releaseStaticLock(&codeManagerLock, context);
    }
    // The description remains the loader's and ends here; for a segment without one this deletes
    // null, which does nothing.
    delete cacheable;

    // The rest of the file part's last page is cleared, unless that page lies wholly past
    // the end of the file: a touch of it faults, as under the kernel.
    const std::uint64_t lastFilePage = pageDown(plan.fileEnd);
    // Compares file offsets: with a length of 0x1234 the file's pages end at 0x2000, so a last
    // page at offset 0x1000 can be cleared and one at 0x2000 cannot.
    const bool lastPageInFile = segment->offset + (lastFilePage - plan.start) < pageUp(fileLength);
    if (segment->memsz != segment->filesz && pageOffset(plan.fileEnd) != 0 && lastPageInFile) {
      const std::uint64_t page = lastFilePage;
      // A read-only segment is made writable just for the clearing and then gets its rights back.
      // Where it is writable already, both calls return at once.
      changeProtection(context, page, PAGE, plan.protection, plan.protection | ELF_PROTECTION_WRITE);
      // In the example above this clears 0x3100 up to 0x4000, which is 0xf00 bytes.
      zeroSubjectMemory(static_cast<address_t>(plan.fileEnd), static_cast<address_t>(page + PAGE - plan.fileEnd));
      changeProtection(context, page, PAGE, plan.protection | ELF_PROTECTION_WRITE, plan.protection);
    }
    previousEnd = plan.memEnd;
    previousProtection = plan.protection;
  }
  return true;
}

void ELFFileLoader::mapFileAndMemoryAlignedSegment(BaseThreadContext* context, const ProgramInfo& segment,
                                                   const SegmentPlan& plan, const char* name) {
  // Zero for a segment without file bytes, as the start lies on a page border here; all its memory
  // then comes from the anonymous part below.
  if (plan.mappedFile != 0) {
    std::uint32_t error = 0;
    const Protection rights{readable(plan.protection), writable(plan.protection), executable(plan.protection), true,
                            false};
    const address_t mapped = RangeMemoryManager::mapMemoryFromFileInRange(
        context,
        {static_cast<address_t>(plan.start), plan.mappedFile, rights, fd, segment.offset, false,
         MEMORY_MAP_IMAGE_SEGMENT, 0, HIGHEST_ADDRESS_32BIT, name, 0},
        error);
    if (error != 0 || mapped != plan.start) reportInternalError("Failed to simple-mmap section!");
  }
  // Pages beyond the file part are fresh anonymous memory and already zero, so mapSegments has
  // only the partly filled page to clear.
  if (plan.mappedMemory > plan.mappedFile) {
    MemoryMapError error = 0;
    const std::uint64_t at = plan.pageStart + plan.mappedFile;
    const std::uint64_t mapped =
        commitSegmentMemory(context, at, plan.mappedMemory - plan.mappedFile, plan.protection, &error);
    if (error != 0) reportInternalError("Failed to simple-mmap section extension!");
    if (mapped != at) reportInternalError("zeroMappedRegion not mapped at expected address!");
  }
}

// Maps a segment that starts inside a page. Address and file offset are rounded down by the same
// amount, so each byte still lands at its own address: start 0x2f00 with offset 0x1f00 maps page
// 0x2000 from offset 0x1000. The bytes before the start come along.
void ELFFileLoader::mapUnalignedSegmentSameOffsets(BaseThreadContext* context, const ProgramInfo& segment,
                                                   const SegmentPlan& plan, const char* name) {
  if (plan.mappedFile != 0) {
    std::uint32_t error = 0;
    const Protection rights{readable(plan.protection), writable(plan.protection), executable(plan.protection), true,
                            false};
    const address_t mapped = RangeMemoryManager::mapMemoryFromFileInRange(
        context,
        {static_cast<address_t>(plan.pageStart), plan.mappedFile, rights, fd, pageDown(segment.offset), false,
         MEMORY_MAP_IMAGE_SEGMENT, 0, HIGHEST_ADDRESS_32BIT, name, 0},
        error);
    // Any other address would break the distances between segments, so it counts as a failure even
    // without an error.
    if (error != 0 || mapped != plan.pageStart) reportInternalError("Failed to same-offset-mmap section!");
  }
  if (plan.mappedMemory > plan.mappedFile) {
    MemoryMapError error = 0;
    const std::uint64_t at = plan.pageStart + plan.mappedFile;
    const std::uint64_t mapped =
        commitSegmentMemory(context, at, plan.mappedMemory - plan.mappedFile, plan.protection, &error);
    if (error != 0) reportInternalError("Failed to simple-mmap section extension");
    if (mapped != at) reportInternalError("zeroMappedRegion not mapped at expected address.");
  }
}

void ELFFileLoader::changeProtection(BaseThreadContext* context, TargetAddress address, TargetAddress length,
                                     int oldProtection, int newProtection) {
  // Nothing to change, so neither lock is taken.
  if (oldProtection == newProtection) return;
  const std::uint64_t start = pageDown(address);
  const std::uint64_t end = pageUp(address + length);
  // Both locks are held until the area list and the pages agree again. The memory manager's is
  // taken first; taking them in the other order elsewhere could deadlock.
  acquireMemoryManagerLock(context);
  acquireCodeManagerLock(context);
  int status = 0;
  // The list is changed first; if it refuses the range, the pages are left alone.
  if (!RangeMemoryManager::protectAreasInRange(start, end, readable(newProtection), writable(newProtection),
                                               executable(newProtection))) {
    status = 6;
  } else {
    MemoryProtectError error = 0;
    Mapper::protectMemory(context, start, end - start, readable(newProtection), writable(newProtection),
                          executable(newProtection), error, true);
    status = static_cast<int>(error);
  }
  releaseStaticLock(&codeManagerLock, context);
  releaseStaticLock(&memoryMapLock, context);
  // Reported only after both locks have been released.
  if (status != 0) {
    reportInternalError("ELFFileLoader::changeProtection mprotect failed [%p,%p](%d)\n",
                        reinterpret_cast<void*>(address), reinterpret_cast<void*>(address + length), status);
  }
}
