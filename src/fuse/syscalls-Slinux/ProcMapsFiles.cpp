// maps and smaps: the subject's address space as an i386 kernel prints it, made from the
// area list alone, with the vDSO page last.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuse/Slinux-Sx86/SignalReturnPage.h"
#include "fuse/syscalls-Slinux/ProcGeneratedText.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

// One line of the listing, taken from one area.
struct MapsRecord {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
  bool readable = false;
  bool writable = false;
  bool executable = false;
  bool shared = false;
  std::uint64_t device = 0;
  std::uint64_t offset = 0;
  std::uint64_t inode = 0;
  std::uint32_t kind = 0;
  std::unique_ptr<char[]> name;
  bool nameIsPath = false;
  bool nameIsLabel = false;

  // The name as printed: a label, or a path as the subject sees it; null without one.
  const char* shownName() const {
    if (name == nullptr) return nullptr;
    return nameIsPath ? subjectViewOfHostPath(name.get()) : name.get();
  }
};

// The first line's width up to the name.
constexpr int NAME_COLUMN = 49;
constexpr std::uint64_t VDSO_START = signalReturnPage::START;
constexpr std::uint64_t VDSO_LENGTH = signalReturnPage::LENGTH;
constexpr const char* SMAPS_LINES[] = {"Size:          %8u kB\n", "Rss:           %8u kB\n",
                                       "Shared_Clean:  %8u kB\n", "Shared_Dirty:  %8u kB\n",
                                       "Private_Clean: %8u kB\n", "Private_Dirty: %8u kB\n",
                                       "Referenced:    %8u kB\n", "Swap:          %8u kB\n"};
// Which of the smaps lines show the length (the others 0).
constexpr bool SMAPS_SHOWS_LENGTH[] = {true, true, false, false, true, false, true, false};
constexpr std::size_t SMAPS_DETAIL_BYTES = 216;

std::unique_ptr<char[]> copyText(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), text, size);
  return copy;
}

void setLabel(MapsRecord* record, const char* label) {
  record->name = copyText(label);
  record->nameIsLabel = true;
}

void makeMapsRecord(const RangeMemoryManager::VMArea* area, MapsRecord* record) {
  record->start = area->start;
  record->length = area->length;
  record->readable = area->read;
  record->writable = area->write;
  record->executable = area->execute;
  record->shared = area->shared;
  record->offset = area->offset;
  record->inode = area->inode;
  record->kind = area->type;
  record->device = 0;
  if ((area->type & MEMORY_MAP_STACK) != 0) {
    setLabel(record, "[stack]");
    record->offset = area->start;
  } else if ((area->type & MEMORY_MAP_HEAP) != 0) {
    setLabel(record, "[heap]");
    record->offset = area->start;
  } else if (area->name != nullptr && area->name[0] != '\0') {
    struct stat status;
    if (SyscallLinks::statMappedFile(area->name, &status) == 0) record->device = status.st_dev;
    record->name = copyText(area->name);
    record->nameIsPath = true;
  }
}

void addVdsoMapsRecord(MapsRecord* record) {
  record->start = VDSO_START;
  record->length = VDSO_LENGTH;
  setLabel(record, "[vdso]");
}

// The records of every area in list order, then the vDSO's.
std::unique_ptr<MapsRecord[]> collectMapsRecords(std::size_t* count) {
  const MemoryMapHold hold;
  std::size_t areas = 0;
  for (const RangeMemoryManager::VMArea* area = RangeMemoryManager::head()->next; area != RangeMemoryManager::tail();
       area = area->next)
    ++areas;
  std::unique_ptr<MapsRecord[]> records(new MapsRecord[areas + 1]);
  std::size_t next = 0;
  for (const RangeMemoryManager::VMArea* area = RangeMemoryManager::head()->next; area != RangeMemoryManager::tail();
       area = area->next)
    makeMapsRecord(area, &records[next++]);
  addVdsoMapsRecord(&records[next++]);
  *count = next;
  return records;
}

// The columns before the name; returns the characters printed.
int printFirstLine(char* out, std::size_t room, const MapsRecord& record) {
  return std::snprintf(out, room, "%08x-%08x %c%c%c%c %08x %02x:%02x %u", static_cast<unsigned>(record.start),
                       static_cast<unsigned>(record.start + record.length), record.readable ? 'r' : '-',
                       record.writable ? 'w' : '-', record.executable ? 'x' : '-', record.shared ? 's' : 'p',
                       static_cast<unsigned>(record.offset), static_cast<unsigned>((record.device >> 8) & 0xff),
                       static_cast<unsigned>(record.device & 0xff), static_cast<unsigned>(record.inode));
}

std::size_t shownNameLength(const MapsRecord& record) {
  const char* name = record.shownName();
  return name != nullptr ? std::strlen(name) : 0;
}

// Both files: per record its first line (an anonymous one in maps ends after the inode
// with one blank; in smaps it is filled to the name's column), then what perRecord adds.
// The buffer holds per record the first line, the longest possible, and extra bytes.
template <typename PerRecord>
char* printMaps(bool fillAnonymous, std::size_t extra, int* length, PerRecord perRecord) {
  std::size_t count = 0;
  const std::unique_ptr<MapsRecord[]> records = collectMapsRecords(&count);
  std::size_t size = 1;
  for (std::size_t i = 0; i < count; ++i) size += NAME_COLUMN + 1 + shownNameLength(records[i]) + extra;
  char* contents = new char[size];
  std::size_t used = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const MapsRecord& record = records[i];
    const int printed = printFirstLine(contents + used, size - used, record);
    used += static_cast<std::size_t>(printed);
    const char* name = record.shownName();
    if (name != nullptr || fillAnonymous)
      used += static_cast<std::size_t>(std::snprintf(contents + used, size - used, "%*c%s\n", NAME_COLUMN - printed,
                                                     ' ', name != nullptr ? name : ""));
    else
      used += static_cast<std::size_t>(std::snprintf(contents + used, size - used, " \n"));
    used += perRecord(contents + used, size - used, record);
  }
  *length = static_cast<int>(used);
  return contents;
}

}  // namespace

char* ProcEmulation::getProcMapsData(int* length) {
  return printMaps(false, 0, length, [](char*, std::size_t, const MapsRecord&) { return std::size_t{0}; });
}

char* ProcEmulation::getProcSmapsData(int* length) {
  return printMaps(true, SMAPS_DETAIL_BYTES, length, [](char* out, std::size_t room, const MapsRecord& record) {
    const unsigned kilobytes = static_cast<unsigned>(record.length >> 10);
    std::size_t used = 0;
    for (std::size_t line = 0; line < sizeof SMAPS_LINES / sizeof SMAPS_LINES[0]; ++line)
      used += static_cast<std::size_t>(
          std::snprintf(out + used, room - used, SMAPS_LINES[line], SMAPS_SHOWS_LENGTH[line] ? kilobytes : 0u));
    return used;
  });
}
