#include "fuse/syscalls-Slinux-Sx86/records/I386ProcessLayouts.h"

#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/vocabulary/LittleEndianFields.h"
#include "fuse/vocabulary/SubjectBytes.h"

void putRusage(std::uint32_t address, const struct rusage* host) { putI386Records(i386record::RUSAGE, address, host); }

void putWaitStatus(std::uint32_t address, int status) {
  std::uint8_t subject[I386_STATUS_BYTES];
  storeLittle32(subject, static_cast<std::uint32_t>(status));
  copyToSubject(address, subject, sizeof subject);
}
