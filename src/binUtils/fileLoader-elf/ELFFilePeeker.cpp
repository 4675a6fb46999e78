/*
 * Maps an ELF file read-only for the length of one setupPeeker call and copies out what is kept,
 * so no stored name or string points into the mapping. The steps depend on each other: the header
 * fixes the class and table positions, the program headers yield the DT_PLTGOT address, and the
 * section walk matches that address to a section and notes the symbol tables. Symbols come last,
 * because their names need the string table, which may follow them in the section table. They are
 * then sorted by value, and findNearestSymbolBelow relies on that order. Failures in the first two
 * steps reject the file, while bad section or symbol data is skipped.
 */
#include "binUtils/fileLoader-elf/ELFFilePeeker.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "binUtils/fileLoader-elf/ElfImage.h"
#include "errorManager/jx/common/Report.h"

namespace {

constexpr std::uint32_t SECTION_BUCKETS = 73;
// Entry sizes are fixed by the class. The walks step by these constants and do not consult the
// entry sizes the file states.
constexpr std::uint64_t SECTION_HEADER_SIZE_32 = 40;
constexpr std::uint64_t SECTION_HEADER_SIZE_64 = 64;
constexpr std::uint64_t SYMBOL_SIZE_32 = 16;
constexpr std::uint64_t SYMBOL_SIZE_64 = 24;
constexpr std::uint16_t MACHINE_IA64 = 50;
// The 486's own machine number, which the kernel takes as an i386 program.
constexpr std::uint16_t MACHINE_486 = 6;

// Takes exactly length bytes, embedded NULs included, and adds the terminator itself, so the
// source need not be terminated. The caller owns the result and frees it with delete[].
char* copyString(const char* text, std::size_t length) {
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length);
  copy[length] = 0;
  return copy;
}

typedef LiteListNode<const ELFFilePeeker::elfSymbol_t*> SymbolNode;

// Orders by value, then by name. Full ties answer true, so mergeSorted takes the node of its first
// chain and the sort stays stable.
bool symbolBefore(const ELFFilePeeker::elfSymbol_t* a, const ELFFilePeeker::elfSymbol_t* b) {
  if (a->value != b->value) return a->value < b->value;
  return std::strcmp(a->name, b->name) <= 0;
}

// Relinks the existing nodes behind a dummy head on the stack, so nothing is allocated and the
// first real node needs no special case.
SymbolNode* mergeSorted(SymbolNode* a, SymbolNode* b) {
  SymbolNode head = {nullptr, nullptr};
  SymbolNode* tail = &head;
  while (a != nullptr && b != nullptr) {
    if (symbolBefore(a->item, b->item)) {
      tail->next = a;
      a = a->next;
    } else {
      tail->next = b;
      b = b->next;
    }
    tail = tail->next;
  }
  // At least one chain is used up here. The other is already sorted and no smaller than what was
  // merged, so it is attached whole.
  tail->next = a != nullptr ? a : b;
  return head.next;
}

// Merge sort of a node chain: split at the middle by a slow and a fast cursor.
SymbolNode* sortSymbols(SymbolNode* first) {
  if (first == nullptr || first->next == nullptr) return first;
  SymbolNode* slow = first;
  // Starting fast one node ahead makes two nodes split into one and one. Starting both at first
  // would leave the second half empty and the recursion would never end. Five nodes split into
  // three and two.
  SymbolNode* fast = first->next;
  while (fast != nullptr && fast->next != nullptr) {
    slow = slow->next;
    fast = fast->next->next;
  }
  SymbolNode* second = slow->next;
  slow->next = nullptr;
  return mergeSorted(sortSymbols(first), sortSymbols(second));
}

}  // namespace

// valid starts true and setupPeeker only ever clears it. Before any peek the zeroed header gives
// machine 0, which getElfMachineKind reports as unsupported.
ELFFilePeeker::ELFFilePeeker()
    : byteSwapped(0),
      interpreter(nullptr),
      openErrno(0),
      valid(true),
      classBits(0),
      hasPhdrSegment(false),
      firstLoadAddress(0),
      firstLoadSeen(false),
      header(),
      pltGot(0),
      pltSize(0),
      bssAddress(0),
      bssSize(0),
      sections(SECTION_BUCKETS),
      symbolNodes(),
      symbols(&symbolNodes) {}

ELFFilePeeker::~ELFFilePeeker() {
  delete[] interpreter;
  releaseSectionsAndSymbols();
}

// The map and the list hold bare pointers to separately allocated keys, names and records, so
// these are freed before the containers are cleared.
void ELFFilePeeker::releaseSectionsAndSymbols() {
  for (SectionMap::ItemList* entry = sections.first(); entry != nullptr; entry = sections.next()) {
    delete[] entry->key;
    delete entry->item;
  }
  sections.clear();
  for (SymbolNode* node = symbols.head; node != nullptr; node = node->next) {
    delete[] node->item->name;
    delete node->item;
  }
  symbols.clear();
}

void ELFFilePeeker::setupPeeker(const char* path, bool readSections, int fd) {
  pltGot = 0;
  pltSize = 0;
  bssAddress = 0;
  bssSize = 0;
  char descriptorName[16];
  const char* name = path;
  const bool ownsFd = fd == -1;
  if (ownsFd) {
    fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1) {
      // Only a failed open records an errno. The other rejections leave openErrno as it was, which
      // lets a caller tell a file that could not be opened from one that was refused.
      openErrno = errno;
      valid = false;
      return;
    }
  } else {
    std::snprintf(descriptorName, sizeof descriptorName, "fd %d", fd);
    name = descriptorName;
  }
  struct stat status;
  // An empty file has to be turned away here, since mmap fails for a length of zero.
  if (fstat(fd, &status) != 0 || status.st_size <= 0) {
    if (ownsFd) close(fd);
    valid = false;
    return;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays usable after its descriptor is closed, so closing here covers every later
  // return.
  if (ownsFd) close(fd);
  if (mapped == MAP_FAILED) {
    valid = false;
    return;
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(mapped);
  // EI_DATA 1 is little-endian; every other value is read as big-endian.
  const ElfImage image(bytes, size, size > EI_DATA && bytes[EI_DATA] == ELFDATA2LSB);
  // readHeader must run first, because it sets classBits and the header fields through which
  // phoff() and phnum() answer. On rejection, an interpreter string already copied stays until the
  // destructor frees it.
  if (!readHeader(image) || !readProgramHeaders(image)) {
    valid = false;
    munmap(mapped, size);
    return;
  }
  LiteListPool<SymbolTableRef> tablePool;
  LiteList<SymbolTableRef> symbolTables(&tablePool);
  std::uint64_t stringTable = 0;
  bool stringTableSeen = false;
  readSectionHeaders(image, readSections, &symbolTables, &stringTable, &stringTableSeen);
  // Waits until all sections have been seen, as a symbol table may precede .strtab. Without both,
  // no symbols are kept.
  if (readSections && stringTableSeen && !symbolTables.isEmpty()) readSymbols(image, &symbolTables, stringTable);
  symbolTables.clear();
  if (!symbols.isEmpty()) {
    // Sorting relinks the nodes and returns a new head, so the list's tail and cursor must be set
    // again to match the new order.
    symbols.head = sortSymbols(symbols.head);
    SymbolNode* last = symbols.head;
    while (last->next != nullptr) last = last->next;
    symbols.tail = last;
    symbols.cursor = symbols.head;
  }
  // A size of zero normally means that no section starts at the DT_PLTGOT address, for instance
  // when the section headers are absent. The file stays valid.
  if (elfMachine() != MACHINE_IA64 && pltGot != 0 && pltSize == 0) {
    reportLogRecord("Found PLT start (0x%x) for %s but unable to determine size", static_cast<unsigned>(pltGot),
                    name != nullptr ? name : "");
  }
  munmap(mapped, size);
}

bool ELFFilePeeker::readHeader(const ElfImage& image) {
  if (!image.holds(0, EI_NIDENT)) return false;
  if (image.u8(EI_MAG0) != ELFMAG0 || image.u8(EI_MAG1) != ELFMAG1 || image.u8(EI_MAG2) != ELFMAG2 ||
      image.u8(EI_MAG3) != ELFMAG3)
    return false;
  const std::uint8_t elfClass = image.u8(EI_CLASS);
  if (elfClass == ELFCLASS32) {
    classBits = 32;
  } else if (elfClass == ELFCLASS64) {
    classBits = 64;
  } else {
    return false;
  }
  byteSwapped = image.littleEndian ? 1 : 0;
  const bool is64 = classBits == 64;
  // This one check covers all the fixed offsets read below: the last field ends at 62 + 2 = 64 in
  // class 64 and at 50 + 2 = 52 in class 32.
  if (!image.holds(0, is64 ? ELF_HEADER_SIZE_64 : ELF_HEADER_SIZE_32)) return false;
  const std::uint64_t programHeaders = is64 ? image.u64(32) : image.u32(28);
  if (programHeaders == 0) return false;
  // Fills the union member that the accessors choose by classBits, and only the fields they
  // return. The rest stay zero.
  if (is64) {
    header.h64.e_type = image.u16(16);
    header.h64.e_machine = image.u16(18);
    header.h64.e_phoff = programHeaders;
    header.h64.e_shoff = image.u64(40);
    header.h64.e_flags = image.u32(48);
    header.h64.e_phnum = image.u16(56);
    header.h64.e_shnum = image.u16(60);
    header.h64.e_shstrndx = image.u16(62);
  } else {
    header.h32.e_type = image.u16(16);
    header.h32.e_machine = image.u16(18);
    header.h32.e_phoff = static_cast<std::uint32_t>(programHeaders);
    header.h32.e_shoff = image.u32(32);
    header.h32.e_flags = image.u32(36);
    header.h32.e_phnum = image.u16(44);
    header.h32.e_shnum = image.u16(48);
    header.h32.e_shstrndx = image.u16(50);
  }
  return true;
}

bool ELFFilePeeker::readProgramHeaders(const ElfImage& image) {
  const bool is64 = classBits == 64;
  const std::uint64_t entrySize = elfProgramHeaderSize(is64);
  // For class 32 with phoff 52 and 9 headers, the table ends at 52 + 9 * 32 = 340, so a file of
  // 339 bytes is rejected. A count of zero passes and the loop does nothing.
  if (!image.holdsTable(phoff(), phnum(), entrySize)) return false;
  const std::uint64_t dynamicEntrySize = is64 ? 16 : 8;
  for (std::uint64_t index = 0; index < phnum(); ++index) {
    const ElfProgramHeader segment = readElfProgramHeader(image, phoff() + index * entrySize, is64);
    switch (segment.type) {
      case PT_INTERP: {
        if (!image.holds(segment.offset, segment.filesz)) return false;
        // With several PT_INTERP headers the last one wins, and the earlier copy is freed here.
        delete[] interpreter;
        interpreter = copyString(reinterpret_cast<const char*>(image.bytes + segment.offset),
                                 static_cast<std::size_t>(segment.filesz));
        break;
      }
      case PT_LOAD:
        // Keeps the first PT_LOAD in table order, whatever its address. The separate flag is
        // needed because 0 is a possible address.
        if (!firstLoadSeen) {
          firstLoadAddress = segment.vaddr;
          firstLoadSeen = true;
        }
        break;
      case PT_DYNAMIC: {
        // A walk that leaves the file before DT_NULL counts as no walk at all.
        std::uint64_t found = pltGot;
        for (std::uint64_t at = segment.offset;; at += dynamicEntrySize) {
          if (!image.holds(at, dynamicEntrySize)) {
            found = pltGot;
            break;
          }
          const std::uint64_t tag = image.word(at, is64);
          if (tag == DT_NULL) break;
          // The value fills the second half of the entry, at +4 in class 32 and +8 in class 64.
          // The walk goes on to DT_NULL, so a later DT_PLTGOT replaces an earlier one.
          if (tag == DT_PLTGOT) found = image.word(at + dynamicEntrySize / 2, is64);
        }
        pltGot = found;
        break;
      }
      case PT_PHDR:
        hasPhdrSegment = true;
        break;
      default:
        break;
    }
  }
  return true;
}

// Goes by section type rather than name, so it works without a name table. Each further SHT_NOBITS
// section overwrites the last.
void ELFFilePeeker::noteNobits(std::uint32_t type, std::uint64_t addr, std::uint64_t size) {
  if (type != SHT_NOBITS) return;
  bssAddress = addr;
  bssSize = size;
}

void ELFFilePeeker::readSectionHeaders(const ElfImage& image, bool readSections, LiteList<SymbolTableRef>* symbolTables,
                                       std::uint64_t* stringTable, bool* stringTableSeen) {
  const bool is64 = classBits == 64;
  const std::uint64_t entrySize = is64 ? SECTION_HEADER_SIZE_64 : SECTION_HEADER_SIZE_32;
  if (shoff() == 0 || shnum() == 0 || !image.holdsTable(shoff(), shnum(), entrySize)) return;
  // Takes a field's offset in each class's header. The name and type are 32-bit words at 0 and 4
  // in both classes, so the loop reads those directly.
  auto field = [&](std::uint64_t index, std::uint64_t offset32, std::uint64_t offset64) {
    const std::uint64_t at = shoff() + index * entrySize;
    return is64 ? image.u64(at + offset64) : image.u32(at + offset32);
  };
  // The section-name table; names are absent when it does not exist.
  bool namesPresent = shstrndx() < shnum();
  std::uint64_t names = 0;
  if (namesPresent) {
    const std::uint64_t namesAddr = field(shstrndx(), 12, 16);
    names = namesAddr != 0 ? namesAddr : field(shstrndx(), 16, 24);
    namesPresent = names < image.size;
  }
  for (std::uint64_t index = 0; index < shnum(); ++index) {
    const std::uint64_t at = shoff() + index * entrySize;
    const std::uint32_t type = image.u32(at + 4);
    const std::uint64_t flags = field(index, 8, 8);
    const std::uint64_t addr = field(index, 12, 16);
    const std::uint64_t offset = field(index, 16, 24);
    const std::uint64_t size = field(index, 20, 32);
    if (!readSections) {
      noteNobits(type, addr, size);
    } else {
      const char* name = namesPresent ? image.string(names + image.u32(at)) : nullptr;
      // A section whose name cannot be read is still recorded, under an empty name.
      if (name == nullptr) name = "";
      char* key = copyString(name, std::strlen(name));
      sections.add(key, new elfSection_t{type, 0, flags, addr, offset, size});
      // Chosen by name, because other string tables, such as the one for section names, share its
      // section type.
      if (std::strcmp(name, ".strtab") == 0) {
        *stringTable = addr != 0 ? addr : offset;
        *stringTableSeen = true;
        noteNobits(type, addr, size);
      } else if (type == SHT_SYMTAB) {
        symbolTables->append({addr != 0 ? addr : offset, size});
      } else {
        noteNobits(type, addr, size);
      }
    }
    // Runs whether or not sections are being recorded. The zero test stops sections without an
    // address from matching a missing DT_PLTGOT. With pltGot 0x804a000 and a section of 0x20 bytes
    // at that address, pltSize becomes 0x20.
    if (pltGot != 0 && pltGot == addr) pltSize = size;
  }
}

void ELFFilePeeker::readSymbols(const ElfImage& image, LiteList<SymbolTableRef>* symbolTables,
                                std::uint64_t stringTable) {
  const bool is64 = classBits == 64;
  const std::uint64_t entrySize = is64 ? SYMBOL_SIZE_64 : SYMBOL_SIZE_32;
  for (LiteListNode<SymbolTableRef>* table = symbolTables->head; table != nullptr; table = table->next) {
    // Rounds down, so a trailing partial entry is ignored: 100 bytes in class 32 give 6 symbols. A
    // table that leaves the file is skipped and the others are still read.
    const std::uint64_t count = table->item.size / entrySize;
    if (!image.holdsTable(table->item.base, count, entrySize)) continue;
    for (std::uint64_t index = 0; index < count; ++index) {
      const std::uint64_t at = table->item.base + index * entrySize;
      // The classes order these fields differently: value is at 4 and info at 12 in class 32, but
      // info is at 4 and value at 8 in class 64.
      const std::uint64_t value = is64 ? image.u64(at + 8) : image.u32(at + 4);
      const std::uint8_t info = image.u8(at + (is64 ? 4 : 12));
      if (value == 0) continue;
      // Keeps the sum below from wrapping, since a base within the file plus a 32-bit name offset
      // fits in 64 bits.
      if (stringTable > image.size) continue;
      const char* name = image.string(stringTable + image.u32(at));
      if (name == nullptr || name[0] == 0) continue;
      // The info byte packs the binding in its high four bits and the type in its low four: 0x12
      // gives binding 1 and type 2.
      symbols.append(new elfSymbol_t{copyString(name, std::strlen(name)), value, static_cast<std::uint8_t>(info >> 4),
                                     static_cast<std::uint8_t>(info & 0xf)});
    }
  }
}

const ELFFilePeeker::elfSymbol_t* ELFFilePeeker::findNearestSymbolBelow(std::uint64_t address,
                                                                        std::uint8_t type) const {
  const elfSymbol_t* nearest = nullptr;
  for (const SymbolNode* node = symbols.head; node != nullptr; node = node->next) {
    const elfSymbol_t* symbol = node->item;
    // Values ascend, so no later symbol can qualify. Without setupPeeker's sort this would stop
    // too early.
    if (symbol->value >= address) break;
    if (symbol->type != type) continue;
    // The strict comparison keeps the first of equal values, which is the name-smaller one. With a
    // and b at 0x1000 and c at 0x2000, all of the wanted type, address 0x2000 yields a.
    if (nearest == nullptr || symbol->value > nearest->value) nearest = symbol;
  }
  return nearest;
}

std::uint32_t getElfMachineKind(const ELFFilePeeker* peeker) {
  if (!peeker->valid) return ELF_MACHINE_UNSUPPORTED;
  const std::uint16_t machine = peeker->elfMachine();
  // EM_X86_64 is the highest number handled below, so a case for a higher one would also need this
  // limit raised.
  if (machine > EM_X86_64) return ELF_MACHINE_UNSUPPORTED;
  switch (machine) {
    case EM_MIPS: {
      // Only bits 4 and 5 of the flags decide: 0x1025 masks to 0x20 and gives N32, while 0x10 and
      // 0x30 are unsupported.
      const std::uint32_t abi = peeker->elfFlags() & 0x30;
      if (abi == 0) return ELF_MACHINE_MIPS_O32;
      if (abi == 0x20) return ELF_MACHINE_MIPS_N32;
      return ELF_MACHINE_UNSUPPORTED;
    }
    case EM_SPARC:
      return ELF_MACHINE_SPARC;
    case EM_SPARC32PLUS:
      return ELF_MACHINE_SPARC32PLUS;
    case EM_SPARCV9:
      return ELF_MACHINE_SPARCV9;
    case EM_386:
    case MACHINE_486:
      return ELF_MACHINE_I386;
    case EM_X86_64:
      return ELF_MACHINE_X86_64;
    case EM_PPC:
      return ELF_MACHINE_PPC;
    case EM_PPC64:
      return ELF_MACHINE_PPC64;
    case EM_IA_64:
      return ELF_MACHINE_IA64;
    case EM_ARM:
      return ELF_MACHINE_ARM;
    default:
      return ELF_MACHINE_UNSUPPORTED;
  }
}
