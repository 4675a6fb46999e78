#pragma once

#include <cstdint>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

// The access an interpreter is making, written before every access of subject memory so
// that a fault during it names the subject address and width.
struct LastAccessRecord {
  std::uint32_t size;  // bits
  std::uint32_t address;
};

// Subject memory is little-endian and mapped at the host address equal to the subject
// address. Every accessor records itself, then (in memory-consistency mode 4) issues a
// barrier, then makes the access.
std::uint32_t readSubjectMemory8(LastAccessRecord* record, SubjectAddress address);
std::uint32_t readSubjectMemory16(LastAccessRecord* record, SubjectAddress address);
std::uint32_t readSubjectMemory32(LastAccessRecord* record, SubjectAddress address);
std::uint64_t readSubjectMemory64(LastAccessRecord* record, SubjectAddress address);
void writeSubjectMemory8(LastAccessRecord* record, SubjectAddress address, std::uint32_t value);
void writeSubjectMemory16(LastAccessRecord* record, SubjectAddress address, std::uint32_t value);
void writeSubjectMemory32(LastAccessRecord* record, SubjectAddress address, std::uint32_t value);
void writeSubjectMemory64(LastAccessRecord* record, SubjectAddress address, std::uint64_t value);

// Size codes: 0 64-bit, 1 32-bit, 2 16-bit, 3 8-bit. Other codes read 0 and write nothing,
// without touching memory.
std::uint64_t readSubjectMemoryBySize(LastAccessRecord* record, SubjectAddress address, std::uint32_t size);
void writeSubjectMemoryBySize(LastAccessRecord* record, SubjectAddress address, std::uint32_t size,
                              std::uint64_t value);

// The processor time base, split in halves.
void readTimeBase(std::uint32_t* low, std::uint32_t* high);

// The host address at which the interpreter reaches `address`: the window address when the
// subject address (bits 0-31) lies in redirected shared memory, with *redirected set; else
// the address with bits 60-63 cleared.
std::uint64_t redirectSharedMemoryAddress(void* unused1, void* unused2, std::uint64_t address, bool* redirected);
