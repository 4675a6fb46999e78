/*
 * Converts the timer, clock adjustment and timer notification records between subject memory and
 * the host's structures. Interval timers, timer specifications and timex follow shared record
 * tables in both directions; the sigevent is read by hand, since its last word lands in a union.
 */
#include "fuse/syscalls-Slinux-Sx86/I386TimeLayouts.h"

#include <csignal>
#include <cstring>

#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/syscalls-Slinux-Sx86/I386RecordTables.h"
#include "fuse/vocabulary/LittleEndianFields.h"

void getI386Itimerval(std::uint32_t address, struct itimerval* host) {
  getI386Records(i386record::ITIMERVAL, address, host);
}

void putI386Itimerval(std::uint32_t address, const struct itimerval& host) {
  putI386Records(i386record::ITIMERVAL, address, &host);
}

void getI386Itimerspec(std::uint32_t address, struct itimerspec* host) {
  getI386Records(i386record::ITIMERSPEC, address, host);
}

void putI386Itimerspec(std::uint32_t address, const struct itimerspec& host) {
  putI386Records(i386record::ITIMERSPEC, address, &host);
}

void getI386Timex(std::uint32_t address, struct timex* host) { getI386Records(i386record::TIMEX, address, host); }

void putI386Timex(std::uint32_t address, const struct timex& host) {
  putI386Records(i386record::TIMEX, address, &host);
}

void getI386Sigevent(std::uint32_t address, struct sigevent* host) {
  std::uint8_t image[16];
  copyFromSubject(image, address, sizeof image);
  // Just four words are read, at offsets 0, 4, 8 and 12. Clearing the host record first leaves
  // zero in the wider parts of its unions that the int assignments below do not reach.
  std::memset(host, 0, sizeof *host);
  host->sigev_value.sival_int = static_cast<int>(loadLittle32(image));
  host->sigev_signo = static_cast<int>(loadLittle32(image + 4));
  host->sigev_notify = static_cast<int>(loadLittle32(image + 8));
  // The thread id shares its place with the notification function, which a raw subject
  // call hands the kernel unread.
  host->_sigev_un._tid = static_cast<int>(loadLittle32(image + 12));
}
