#pragma once

#include <cstdint>

#include "binUtils/fileLoader-elf/ELFFilePeeker.h"
#include "utilities/common/LiteList.h"
#include "utilities/common/TargetAddress.h"

class BaseThreadContext;
class ElfImage;

// One kept program header: a PT_LOAD of the file (type 1) or the record added so that the
// program-header table is mapped (type 0). vaddr is as linked; the bias is added when mapping.
struct ProgramInfo {
  std::uint32_t type;
  std::uint32_t flags;
  std::uint64_t offset;
  std::uint64_t vaddr;
  std::uint64_t filesz;
  std::uint64_t memsz;
};

// Host protections, and the segment flags they come from.
constexpr int ELF_PROTECTION_READ = 1;
constexpr int ELF_PROTECTION_WRITE = 2;
constexpr int ELF_PROTECTION_EXECUTE = 4;
int protectionOfSegmentFlags(std::uint32_t flags);

// Places one ELF file, the x86 program or its interpreter, into the subject's 32-bit
// address space, which is also the host address of the same bytes. One object per file:
// constructed, loaded once, read through its accessors, destroyed; the mappings it made
// outlive it.
//
// load and loadElf answer false (after one log line, except for a file the peeker rejects
// or whose machine is unsupported) for a file the kernel would not start or that cannot be
// loaded soundly: a type other than executable and shared object, a header table outside
// the file, of entries not 32 bytes long or longer than a page, two PT_INTERP, an interpreter in /proc, a file part larger than its memory
// part, a segment whose offset and address differ within their pages, one beyond 4 GiB or
// reaching the stack's page at 0xbffff000, no PT_LOAD, or a fixed-address image whose range
// is taken or that starts in the first page, which no program may map; the reason is kept in refusal. A file part past the end of the file is mapped
// as the kernel maps it. Failures after the checks (placement, mapping) end the process.
class ELFFileLoader {
 public:
  // preferredBase: where a moved image goes first (0 for none). interpreterRoot: the
  // directory an interpreter path is taken under when no x86 world root is set (copied;
  // may be null); inside a world the interpreter path is jailed into it.
  ELFFileLoader(std::uint32_t preferredBase, const char* interpreterRoot);
  ~ELFFileLoader();
  ELFFileLoader(const ELFFileLoader&) = delete;
  ELFFileLoader& operator=(const ELFFileLoader&) = delete;

  // fd -1: the loader opens path and closes it again; otherwise fd stays open and path
  // only names the mappings and messages.
  bool load(const char* path, int fd);
  // The mapping half of load.
  bool loadElf(const char* path, int fd);
  // load's steps before the mapping: peek, classify, compose the interpreter path.
  bool examine(const char* path, int fd);

  std::uint32_t getPhdrAddress() const { return phdrAddress; }
  std::uint32_t getPhnum() const { return phnum; }
  std::uint32_t getLoadAddress() const { return loadAddress; }
  std::uint32_t getLoadBias() const;
  LiteList<ProgramInfo*>& getProgramInfoList() { return segments; }

  // Gives the subject pages of [address, address + length) the new protection in the area
  // list and the mapper; nothing when old equals new.
  void changeProtection(BaseThreadContext* context, TargetAddress address, TargetAddress length, int oldProtection,
                        int newProtection);

  std::uint64_t pageMask;
  std::uint64_t fileLength;
  // Why the last load or examine refused the file ("" when none was refused).
  char refusal[192] = "";
  std::uint32_t entry;
  std::uint32_t imageEnd;
  std::uint32_t breakStart;
  std::uint32_t loadAddress;
  std::uint32_t phdrAddress;
  std::uint32_t firstWritableSegment;
  std::uint32_t phnum;
  std::uint32_t phentsize;
  std::uint32_t machine;
  std::uint32_t elfType;
  std::uint32_t phoff;
  std::uint32_t preferredBase;
  bool byteSwapped;
  std::uint32_t machineKind;
  bool is32Bit;
  // Whether the program asks for a stack it may execute: its PT_GNU_STACK has PF_X, or it
  // has no PT_GNU_STACK (as older programs have none).
  bool executableStack = true;
  LiteListPool<ProgramInfo*> segmentNodes;
  LiteList<ProgramInfo*> segments;
  int fd;
  bool ownsFd;
  char* interpreterPath;
  char* interpreterRoot;
  ELFFilePeeker peeker;

 private:
  // What mapping one record needs.
  struct SegmentPlan {
    std::uint64_t start, memEnd, fileEnd, pageStart, mappedMemory, mappedFile, previousEnd;
    int protection, previousProtection;
  };

  bool composeInterpreterPath(const char* interpreter);
  bool readProgramHeaders(const ElfImage& image, std::uint64_t fileSize, const char* path);
  // Logs "Can't load ELF file 'path': reason" and keeps the reason; false.
  bool refuse(const char* path, const char* format, ...) __attribute__((format(printf, 3, 4)));
  bool checkSegment(const ProgramInfo& segment, const char* path);
  bool checkSegments(const char* path);
  bool ensurePhdrWillBeMapped(const char* path);
  bool findRelocationOffset(BaseThreadContext* context, std::uint32_t* bias, const char* path);
  bool mapSegments(BaseThreadContext* context, const char* path);
  void mapFileAndMemoryAlignedSegment(BaseThreadContext* context, const ProgramInfo& segment, const SegmentPlan& plan,
                                      const char* name);
  void mapUnalignedSegmentSameOffsets(BaseThreadContext* context, const ProgramInfo& segment, const SegmentPlan& plan,
                                      const char* name);
  void releaseSegments();
};
