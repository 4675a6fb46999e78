/*
 * Writes what a wait call reports into subject memory: resource usage through its field table, the
 * status as a single word.
 */
#include "fuse/syscalls-Slinux-Sx86/records/I386ProcessLayouts.h"

#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"

void putRusage(std::uint32_t address, const struct rusage* host) { putI386Records(i386record::RUSAGE, address, host); }

void putWaitStatus(std::uint32_t address, int status) { putSubjectWord(address, static_cast<std::uint32_t>(status)); }
