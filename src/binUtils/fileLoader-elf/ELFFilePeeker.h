#pragma once

#include <elf.h>

#include <cstdint>

#include "utilities/common/LiteList.h"
#include "utilities/common/Lite_Map.h"
#include "utilities/common/MemoryPool.h"

class ElfImage;

// What the rest of the system needs to know about an ELF file without loading it: class
// and byte order, the main header fields, the interpreter path, the first load address,
// the DT_PLTGOT address and the size of the section there, the bss section and, on
// request, every section and every symbol. Either class and either byte order is read.
//
// A file is rejected silently (valid false) when it is empty, does not begin with the ELF
// magic, has an unknown class, no program-header table, or a header, program-header
// table or interpreter string that lies outside the file. Section headers, section
// names, symbol tables and the dynamic-section walk that reach outside the file are
// treated as absent.
class ELFFilePeeker {
 public:
  struct elfSection_t {
    std::uint32_t type;
    std::uint32_t unused;
    std::uint64_t flags;
    std::uint64_t addr;
    std::uint64_t offset;
    std::uint64_t size;
  };
  struct elfSymbol_t {
    char* name;
    std::uint64_t value;
    std::uint8_t binding;
    std::uint8_t type;
  };
  typedef Lite_Map<const char*, elfSection_t*> SectionMap;

  ELFFilePeeker();
  ~ELFFilePeeker();
  ELFFilePeeker(const ELFFilePeeker&) = delete;
  ELFFilePeeker& operator=(const ELFFilePeeker&) = delete;

  // Peeks at the file at path (fd -1) or at the open descriptor fd (path may be null; a
  // descriptor handed in stays open, one opened here is closed). Success is `valid`.
  void setupPeeker(const char* path, bool readSections, int fd);

  // Among the symbols of the given type whose value lies strictly below address, the one
  // with the greatest value (of equal values the name-smaller); null when none.
  const elfSymbol_t* findNearestSymbolBelow(std::uint64_t address, std::uint8_t type) const;

  // Header fields in host order, whatever the class.
  std::uint16_t elfType() const { return classBits == 64 ? header.h64.e_type : header.h32.e_type; }
  std::uint16_t elfMachine() const { return classBits == 64 ? header.h64.e_machine : header.h32.e_machine; }
  std::uint32_t elfFlags() const { return classBits == 64 ? header.h64.e_flags : header.h32.e_flags; }
  std::uint64_t phoff() const { return classBits == 64 ? header.h64.e_phoff : header.h32.e_phoff; }
  std::uint64_t shoff() const { return classBits == 64 ? header.h64.e_shoff : header.h32.e_shoff; }
  std::uint16_t phnum() const { return classBits == 64 ? header.h64.e_phnum : header.h32.e_phnum; }
  std::uint16_t shnum() const { return classBits == 64 ? header.h64.e_shnum : header.h32.e_shnum; }
  std::uint16_t shstrndx() const { return classBits == 64 ? header.h64.e_shstrndx : header.h32.e_shstrndx; }

  std::uint8_t byteSwapped;
  char* interpreter;
  std::int32_t openErrno;
  bool valid;
  std::uint32_t classBits;
  bool hasPhdrSegment;
  std::uint64_t firstLoadAddress;
  bool firstLoadSeen;
  union {
    Elf32_Ehdr h32;
    Elf64_Ehdr h64;
  } header;
  std::uint64_t pltGot;
  std::uint64_t pltSize;
  std::uint64_t bssAddress;
  std::uint64_t bssSize;
  SectionMap sections;
  LiteListPool<const elfSymbol_t*> symbolNodes;
  LiteList<const elfSymbol_t*> symbols;

 private:
  // A symbol table met while reading the sections: where its entries start, how many bytes.
  struct SymbolTableRef {
    std::uint64_t base;
    std::uint64_t size;
  };
  bool readHeader(const ElfImage& image);
  bool readProgramHeaders(const ElfImage& image);
  void readSectionHeaders(const ElfImage& image, bool readSections, LiteList<SymbolTableRef>* symbolTables,
                          std::uint64_t* stringTable, bool* stringTableSeen);
  void readSymbols(const ElfImage& image, LiteList<SymbolTableRef>* symbolTables, std::uint64_t stringTable);
  void noteNobits(std::uint32_t type, std::uint64_t addr, std::uint64_t size);
  void releaseSectionsAndSymbols();
};

// Machine-kind codes of getElfMachineKind.
enum ElfMachineKind : std::uint32_t {
  ELF_MACHINE_UNSUPPORTED = 1,
  ELF_MACHINE_MIPS_O32 = 2,
  ELF_MACHINE_MIPS_N32 = 3,
  ELF_MACHINE_SPARC = 5,
  ELF_MACHINE_SPARC32PLUS = 6,
  ELF_MACHINE_SPARCV9 = 7,
  ELF_MACHINE_I386 = 8,
  ELF_MACHINE_X86_64 = 9,
  ELF_MACHINE_PPC = 10,
  ELF_MACHINE_PPC64 = 11,
  ELF_MACHINE_IA64 = 12,
  ELF_MACHINE_ARM = 13,
};

// The machine kind of a peeked file: 1 for a rejected file or a machine not listed.
std::uint32_t getElfMachineKind(const ELFFilePeeker* peeker);
