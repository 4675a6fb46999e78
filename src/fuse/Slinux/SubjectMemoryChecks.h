#pragma once

#include <cstdint>

#include "utilities/memoryManager/memoryMapper/MemoryMapErrors.h"

class ThreadContext;

// Checks of subject pointers against the list of the subject's mapped areas, made before a
// system call touches subject memory. The locked checks hold memoryMapLock only for the
// look-up: their answer may be out of date once it is released.

// Whether the single address lies in a mapped area granting the asked rights (only the
// area holding the address is examined). A write that passes while memory-consistency
// control is off is shown to the process emulation's checkSubjectPageAccess, which
// handles writes into pages holding translated code. Takes memoryMapLock.
bool isSubjectRangeAccessible(ThreadContext* context, std::uint32_t address, bool read, bool write);
// Whether [address, address + length) is covered by areas that follow each other without a
// gap and all grant the asked rights; ends are computed in 64 bits, so a range reaching past
// 4 GiB fails. A write that passes is shown to checkSubjectPageAccess. The caller holds
// what lock it needs.
bool isSubjectRangeAccessibleUnlocked(ThreadContext* context, std::uint32_t address, std::uint32_t length, bool read,
                                      bool write);
// Whether the whole extent [address, address + length) of a structure the call reads or
// writes is covered by areas without a gap granting the asked rights; ends in 64 bits. A
// write that passes is shown to checkSubjectPageAccess as isSubjectRangeAccessible shows
// it. Takes memoryMapLock.
bool isSubjectExtentAccessible(ThreadContext* context, std::uint32_t address, std::uint32_t length, bool read,
                               bool write);
// How many bytes from address on, at most length, lie in areas without a gap granting the
// asked rights: 0 when the byte at address does not. For buffers whose size the subject
// gives. Takes memoryMapLock.
std::uint32_t accessibleSubjectLength(ThreadContext* context, std::uint32_t address, std::uint32_t length, bool read,
                                      bool write);
// Whether [address, address + length) is covered by areas without a gap, whatever their
// rights. Takes memoryMapLock.
bool isSubjectRangeFullyMapped(ThreadContext* context, std::uint32_t address, std::uint32_t length);

// The mount data at a subject address: a new[] buffer of one host page holding at most
// 4096 bytes from the address (a second page only while it is readable), zeros after them.
// Null without an error for address 0; null with *error set and *errorNumber EFAULT when
// the page of the address is not readable.
char* copyMountDataFromSubject(ThreadContext* context, int* errorNumber, bool* error, std::uint32_t unused,
                               std::uint32_t address);

// The errno for a mapping result (a passed-through host errno is handed on); a result
// without one is an internal error.
int convertMemoryMapErrorToErrno(MemoryMapError error);
