/*
 * Builds the starting stack of a 32-bit subject program and can log a finished one. The build
 * works from the top down: one cursor moves down to reserve an area, then a second writes that
 * area upwards. Texts and random bytes go first, because the pointer arrays and auxiliary vector
 * below them need their addresses. The dump gets only the stack pointer and finds its way by the 0
 * words and NULs the build left.
 */
#include "binUtils/stackBuilder-elf/ELFStackBuilder.h"

#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "binUtils/common/BinUtilsLinks.h"
#include "errorManager/jx/common/LogFileHandler.h"
#include "errorManager/jx/common/Report.h"
#include "utilities/Tlinux/OrderedAccess.h"


namespace {

// Subject memory lies at the same addresses in the translator's address space.
volatile void* at(SubjectAddress address) {
  return reinterpret_cast<volatile void*>(static_cast<std::uintptr_t>(address));
}

constexpr std::uint32_t RANDOM_BYTES = 16;  // what an AT_RANDOM entry points to

// Only the first match is found, and buildStack replaces the value of that entry alone, so the
// list should hold one entry at most of each type looked up here.
Auxiliary* firstEntryOfType(AuxiliaryList* list, std::uint32_t type) {
  for (LiteListNode<Auxiliary*>* node = list->head; node != nullptr; node = node->next) {
    if (node->item->type == type) return node->item;
  }
  return nullptr;
}

// Must count just what writeString writes, NULs included, since buildStack reserves space by this
// sum: "ls" and "-l" give 3 + 3 = 6.
std::uint32_t textBytes(int count, const char* const* texts) {
  std::uint32_t bytes = 0;
  for (int i = 0; i < count; ++i) bytes += static_cast<std::uint32_t>(std::strlen(texts[i])) + 1;
  return bytes;
}

// Writes each text from the cursor upwards and notes where it went.
void writeTexts(SubjectAddress& cursor, int count, const char* const* texts, std::uint32_t* addresses) {
  for (int i = 0; i < count; ++i) {
    addresses[i] = cursor;
    ELFStackBuilder::writeString(cursor, texts[i]);
  }
}

// Walks a pointer array of a built stack up to its 0 word; answers the highest pointer
// seen (or highest as it was) and leaves the cursor past the 0 word.
std::uint32_t highestPointer(SubjectAddress& cursor, std::uint32_t highest) {
  // The 0 word is the only bound, and reading it moves the cursor on, so a second call starts at
  // the next array.
  for (std::uint32_t pointer = ELFStackBuilder::read32(cursor); pointer != 0;
       pointer = ELFStackBuilder::read32(cursor)) {
    if (pointer > highest) highest = pointer;
  }
  return highest;
}

}  // namespace

std::uint64_t ELFStackBuilder::read64(SubjectAddress& cursor) {
  const std::uint64_t value = loadAcquireSwapped64(at(cursor));
  cursor += 8;
  return value;
}

std::uint32_t ELFStackBuilder::read32(SubjectAddress& cursor) {
  const std::uint32_t value = loadAcquireSwapped32(at(cursor));
  cursor += 4;
  return value;
}

std::uint8_t ELFStackBuilder::read8(SubjectAddress& cursor) {
  const std::uint8_t value = loadAcquireSwapped8(at(cursor));
  cursor += 1;
  return value;
}

void ELFStackBuilder::write64(SubjectAddress& cursor, std::uint64_t value) {
  storeReleaseSwapped64(at(cursor), value);
  cursor += 8;
}

void ELFStackBuilder::write32(SubjectAddress& cursor, std::uint32_t value) {
  storeReleaseSwapped32(at(cursor), value);
  cursor += 4;
}

void ELFStackBuilder::writeString(SubjectAddress& cursor, const char* text) {
  // The test follows the store, so the NUL is written too and an empty text still takes one byte.
  do {
    storeReleaseSwapped8(at(cursor), static_cast<std::uint8_t>(*text));
    cursor += 1;
  } while (*text++ != '\0');
}

void ELFStackBuilder::writeAuxiliary32(SubjectAddress& cursor, const Auxiliary& entry) {
  write32(cursor, entry.type);
  write32(cursor, static_cast<std::uint32_t>(entry.value));
}

void ELFStackBuilder::writeAuxiliary64(SubjectAddress& cursor, const Auxiliary& entry) {
  // The type and the 0 word together read as one little-endian 64-bit type.
  write32(cursor, entry.type);
  write32(cursor, 0);
  write64(cursor, entry.value);
}

SubjectAddress ELFStackBuilder::buildStack(SubjectAddress top, int argc, const char** argv, int envc, char** envp,
                                           AuxiliaryList* list, bool is32Bit) {
  if (!is32Bit) {
    reportInternalError("32-bit subject with 64-bit stack!");
    return 0;
  }
  // The platform text at the top, 16-aligned.
  Auxiliary* platform = firstEntryOfType(list, AT_PLATFORM);
  // Without an AT_PLATFORM entry a text is still placed and its address recorded, but no entry
  // points to it.
  const char* platformText = platform != nullptr ? reinterpret_cast<const char*>(platform->value) : "";
  SubjectAddress cursor = top;
  // With top 0xC0000000 and the text "i686", 5 bytes down gives 0xBFFFFFFB, which aligns to
  // 0xBFFFFFF0.
  moveDownBytes(cursor, static_cast<std::uint32_t>(std::strlen(platformText)) + 1);
  alignDown(cursor);
  const SubjectAddress platformAddress = cursor;
  SubjectAddress writing = platformAddress;
  writeString(writing, platformText);
  BinUtilsLinks::recordPlatformStringAddress(platformAddress);

  // The C library takes its stack and pointer guards from the AT_RANDOM bytes: they go
  // right below the platform text.
  Auxiliary* random = firstEntryOfType(list, AT_RANDOM);
  SubjectAddress randomAddress = 0;
  if (random != nullptr) {
    // One unit is exactly RANDOM_BYTES; a larger count would run into the platform text above.
    moveDownUnits(cursor, 1);
    randomAddress = cursor;
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(random->value);
    for (std::uint32_t i = 0; i < RANDOM_BYTES; ++i) storeReleaseSwapped8(at(randomAddress + i), bytes[i]);
  }

  // The argument strings, then the environment strings, back to back.
  std::vector<std::uint32_t> argumentAddresses(static_cast<std::size_t>(argc) + 1, 0);
  // Both vectors have one element more than there are texts; it stays 0 and becomes the array's
  // closing 0 word.
  std::vector<std::uint32_t> environmentAddresses(static_cast<std::size_t>(envc) + 1, 0);
  const std::uint32_t argumentBytes = textBytes(argc, argv);
  moveDownBytes(cursor, argumentBytes + textBytes(envc, envp));
  alignDown(cursor);
  const SubjectAddress stringsStart = cursor;
  writing = stringsStart;
  writeTexts(writing, argc, argv, argumentAddresses.data());
  BinUtilsLinks::recordArgumentArea(stringsStart, stringsStart + argumentBytes - 1);  // to the last argument's NUL
  writeTexts(writing, envc, envp, environmentAddresses.data());

  // The count, both pointer arrays with their 0 words and the auxiliary vector.
  std::uint32_t entries = 0;
  for (LiteListNode<Auxiliary*>* node = list->head; node != nullptr; node = node->next) ++entries;
  moveDownDoublewords(cursor, entries);
  // The count, argc pointers and a 0, then envc pointers and a 0. With argc 2, envc 1 and 3
  // auxiliary entries that is 6 words and 24 bytes of entries, 48 bytes in all.
  moveDownWords(cursor, static_cast<std::uint32_t>(argc) + 2 + static_cast<std::uint32_t>(envc) + 1);
  // Aligning after the whole block is reserved puts the argument count itself on a 16-byte
  // boundary, as the i386 ABI expects at program entry; any padding ends up above the auxiliary
  // vector.
  alignDown(cursor);
  const SubjectAddress stackPointer = cursor;
  writing = stackPointer;
  write32(writing, static_cast<std::uint32_t>(argc));
  argvAddress = writing;
  for (std::uint32_t address : argumentAddresses) write32(writing, address);
  envpAddress = writing;
  for (std::uint32_t address : environmentAddresses) write32(writing, address);
  auxvAddress = writing;
  for (LiteListNode<Auxiliary*>* node = list->head; node != nullptr; node = node->next) {
    Auxiliary* entry = node->item;
    // The host pointer must be replaced before the entry is written, as only the low 32 bits go
    // out. A second build from the same list would take this subject address for a host pointer.
    if (entry == platform) entry->value = platformAddress;
    if (entry == random) entry->value = randomAddress;
    writeAuxiliary32(writing, *entry);
  }
  return stackPointer;
}

void ELFStackBuilder::dumpStack(SubjectAddress stackPointer) {
  SubjectAddress cursor = stackPointer;
  read32(cursor);  // the argument count
  std::uint32_t highest = highestPointer(cursor, 0);
  highest = highestPointer(cursor, highest);
  SubjectAddress end = cursor;  // without strings: the pointer arrays only
  // The strings lie back to back, so the highest pointer starts the last one; read8 steps past its
  // NUL, leaving the end exclusive.
  if (highest != 0) {
    end = highest;
    while (read8(end) != 0) {
    }
  }
  writeFormattedToLog("Subject stack dump %p - %p\n",
                      reinterpret_cast<void*>(static_cast<std::uintptr_t>(stackPointer)),
                      reinterpret_cast<void*>(static_cast<std::uintptr_t>(end)));
  for (SubjectAddress row = stackPointer; row < end; row += 16) {
    char line[160];
    int length = std::snprintf(line, sizeof line, "%p:  ", reinterpret_cast<void*>(static_cast<std::uintptr_t>(row)));
    for (SubjectAddress word = row; word < row + 16; word += 4) {
      if (word < end) {
        // read32 moves its cursor, so it gets a copy and the loop keeps its own step.
        SubjectAddress reading = word;
        length += std::snprintf(line + length, sizeof line - length, "0x%08x  ", read32(reading));
      } else {
        // Blanks as wide as a printed word keep the character column in line on a short last row.
        length += std::snprintf(line + length, sizeof line - length, "            ");
      }
    }
    char characters[17];
    int count = 0;
    for (SubjectAddress byte = row; byte < row + 16 && byte < end; ++byte) {
      SubjectAddress reading = byte;
      const unsigned char c = read8(reading);
      // NULs become dots as well, so the text is not cut short when printed as a string.
      characters[count++] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '.';
    }
    characters[count] = '\0';
    std::snprintf(line + length, sizeof line - length, "\"%s\"\n", characters);
    // The line goes through "%s" because subject text may contain percent signs.
    writeFormattedToLog("%s", line);
  }
}
