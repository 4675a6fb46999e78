#pragma once

#include <cstdint>

#include "binUtils/stackBuilder-elf/AuxiliaryList.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

// Writes the image an i386 Linux kernel leaves on the stack of a new program: the
// argument count, the argument and environment pointers, the auxiliary vector and the
// strings they point to, as little-endian 32-bit words in subject memory. One builder
// serves one build; it lives on the caller's stack.
class ELFStackBuilder {
 public:
  // Writes the image below top (the caller has mapped that range writable) and returns
  // the new stack pointer, the address of the argument count. The list holds an
  // AT_PLATFORM entry whose value points to the host platform text and ends with AT_NULL;
  // its entries are written in list order. An AT_RANDOM entry's 16 host bytes are copied
  // onto the stack too. After the build the AT_PLATFORM and AT_RANDOM entries hold the
  // subject addresses of their copies. A 64-bit stack (is32Bit false) is an internal
  // error.
  SubjectAddress buildStack(SubjectAddress top, int argc, const char** argv, int envc, char** envp, AuxiliaryList* list,
                            bool is32Bit);

  // Writes a built stack to the log, from the stack pointer to the end of the highest
  // argument or environment string: one row of four little-endian words and their
  // characters per 16 bytes. A diagnostic aid.
  static void dumpStack(SubjectAddress stackPointer);

  // Operations on a cursor into the stack image, held by the caller. Reads and writes go
  // through the ordered little-endian accessors and leave the cursor past what they
  // touched; the moves go down.
  static void moveDownBytes(SubjectAddress& cursor, std::uint32_t count) { cursor -= count; }
  static void moveDownWords(SubjectAddress& cursor, std::uint32_t count) { cursor -= 4 * count; }
  static void moveDownDoublewords(SubjectAddress& cursor, std::uint32_t count) { cursor -= 8 * count; }
  static void moveDownUnits(SubjectAddress& cursor, std::uint32_t count) { cursor -= 16 * count; }  // 16 bytes
  static void alignDown(SubjectAddress& cursor) { cursor &= ~static_cast<SubjectAddress>(15); }
  static std::uint64_t read64(SubjectAddress& cursor);
  static std::uint32_t read32(SubjectAddress& cursor);
  static std::uint8_t read8(SubjectAddress& cursor);
  static void write64(SubjectAddress& cursor, std::uint64_t value);
  static void write32(SubjectAddress& cursor, std::uint32_t value);
  // The text and its NUL, byte by byte.
  static void writeString(SubjectAddress& cursor, const char* text);
  // {u32 type, u32 low word of the value}.
  static void writeAuxiliary32(SubjectAddress& cursor, const Auxiliary& entry);
  // {u32 type, u32 0, u64 value}.
  static void writeAuxiliary64(SubjectAddress& cursor, const Auxiliary& entry);

  std::uint32_t argvAddress = 0;  // the argument-pointer array
  std::uint32_t envpAddress = 0;  // the environment-pointer array
  std::uint32_t auxvAddress = 0;  // the first auxiliary entry
};

