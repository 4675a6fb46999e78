#include "fuse/syscalls-Slinux-Sx86/I386TimeLayouts.h"

#include <csignal>
#include <cstddef>
#include <cstring>

#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/syscalls-Slinux-Sx86/I386FileLayouts.h"
#include "fuse/syscalls-Slinux/LittleEndianFields.h"

namespace {

// The converted fields of struct timex: the subject's offset, the host's, and whether the
// field is an int (copied) rather than a long (sign-extended, low half written back).
struct TimexField {
  std::uint32_t subject;
  std::size_t host;
  bool isInt;
};

constexpr TimexField TIMEX_FIELDS[] = {
    {0, offsetof(struct timex, modes), true},
    {4, offsetof(struct timex, offset), false},
    {8, offsetof(struct timex, freq), false},
    {12, offsetof(struct timex, maxerror), false},
    {16, offsetof(struct timex, esterror), false},
    {20, offsetof(struct timex, status), true},
    {24, offsetof(struct timex, constant), false},
    {28, offsetof(struct timex, precision), false},
    {32, offsetof(struct timex, tolerance), false},
    {36, offsetof(struct timex, time.tv_sec), false},
    {40, offsetof(struct timex, time.tv_usec), false},
    {44, offsetof(struct timex, tick), false},
    {48, offsetof(struct timex, ppsfreq), false},
    {52, offsetof(struct timex, jitter), false},
    {56, offsetof(struct timex, shift), true},
    {60, offsetof(struct timex, stabil), false},
    {64, offsetof(struct timex, jitcnt), false},
    {68, offsetof(struct timex, calcnt), false},
    {72, offsetof(struct timex, errcnt), false},
    {76, offsetof(struct timex, stbcnt), false},
};
constexpr std::uint32_t TIMEX_CONVERTED_BYTES = 80;

}  // namespace

void getI386Itimerval(std::uint32_t address, struct itimerval* host) {
  struct timeval pair[2];
  getI386Timevals(address, pair, 2);
  host->it_interval = pair[0];
  host->it_value = pair[1];
}

void putI386Itimerval(std::uint32_t address, const struct itimerval& host) {
  putI386Timeval(address, host.it_interval);
  putI386Timeval(address + I386_TIME_RECORD_BYTES, host.it_value);
}

void getI386Itimerspec(std::uint32_t address, struct itimerspec* host) {
  struct timespec pair[2];
  getI386Timespecs(address, pair, 2);
  host->it_interval = pair[0];
  host->it_value = pair[1];
}

void putI386Itimerspec(std::uint32_t address, const struct itimerspec& host) {
  putI386Timespec(address, host.it_interval);
  putI386Timespec(address + I386_TIME_RECORD_BYTES, host.it_value);
}

void getI386Timex(std::uint32_t address, struct timex* host) {
  std::uint8_t image[TIMEX_CONVERTED_BYTES];
  copyFromSubject(image, address, sizeof image);
  auto* bytes = reinterpret_cast<unsigned char*>(host);
  for (const TimexField& field : TIMEX_FIELDS) {
    const auto word = static_cast<std::int32_t>(loadLittle32(image + field.subject));
    if (field.isInt) {
      const int value = word;
      std::memcpy(bytes + field.host, &value, sizeof value);
    } else {
      const long value = word;
      std::memcpy(bytes + field.host, &value, sizeof value);
    }
  }
}

void putI386Timex(std::uint32_t address, const struct timex& host) {
  std::uint8_t image[TIMEX_CONVERTED_BYTES];
  const auto* bytes = reinterpret_cast<const unsigned char*>(&host);
  for (const TimexField& field : TIMEX_FIELDS) {
    if (field.isInt) {
      int value;
      std::memcpy(&value, bytes + field.host, sizeof value);
      storeLittle32(image + field.subject, static_cast<std::uint32_t>(value));
    } else {
      long value;
      std::memcpy(&value, bytes + field.host, sizeof value);
      storeLittle32(image + field.subject, static_cast<std::uint32_t>(value));
    }
  }
  copyToSubject(address, image, sizeof image);
}

void getI386Sigevent(std::uint32_t address, struct sigevent* host) {
  std::uint8_t image[16];
  copyFromSubject(image, address, sizeof image);
  std::memset(host, 0, sizeof *host);
  host->sigev_value.sival_int = static_cast<int>(loadLittle32(image));
  host->sigev_signo = static_cast<int>(loadLittle32(image + 4));
  host->sigev_notify = static_cast<int>(loadLittle32(image + 8));
  // The thread id shares its place with the notification function, which a raw subject
  // call hands the kernel unread.
  host->_sigev_un._tid = static_cast<int>(loadLittle32(image + 12));
}
