/*
 * Reads and writes the time calls' records in subject memory, one record per call, each through
 * its own field table. The table decides how fields widen and narrow, so these functions only pair
 * a table with a host type.
 */
#include "fuse/syscalls-Slinux-Sx86/records/I386TimeLayouts.h"

#include <csignal>
#include <cstring>

#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux-Sx86/records/LittleEndianFields.h"
#include "fuse/vocabulary/SubjectBytes.h"

void getI386Itimerval(std::uint32_t address, struct itimerval* host) {
  getI386Records(i386record::ITIMERVAL, address, host);
}

// Seconds are cut to 32 bits on the way out: a host value of 0x100000001 reaches the subject as 1.
void putI386Itimerval(std::uint32_t address, const struct itimerval& host) {
  putI386Records(i386record::ITIMERVAL, address, &host);
}

void getI386Itimerspec(std::uint32_t address, struct itimerspec* host) {
  getI386Records(i386record::ITIMERSPEC, address, host);
}

void putI386Itimerspec(std::uint32_t address, const struct itimerspec& host) {
  putI386Records(i386record::ITIMERSPEC, address, &host);
}

// The host record is cleared before its fields are filled, so members the table leaves out, such
// as tai, do not keep earlier values.
void getI386Timex(std::uint32_t address, struct timex* host) { getI386Records(i386record::TIMEX, address, host); }

void putI386Timex(std::uint32_t address, const struct timex& host) {
  putI386Records(i386record::TIMEX, address, &host);
}

void getI386Sigevent(std::uint32_t address, struct sigevent* host) {
  // The thread id shares its place with the notification function, which a raw subject
  // call hands the kernel unread.
  getI386Records(i386record::SIGEVENT, address, host);
}
