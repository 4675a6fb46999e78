#pragma once

#include <sys/time.h>
#include <sys/timex.h>

#include <cstdint>
#include <ctime>

// The i386 layouts of the time calls' records in subject memory, every field
// little-endian. Reading sign-extends the 32-bit time_t and long fields into the host's
// 64-bit ones; writing keeps their low 32 bits. The caller has checked the record's whole
// extent.

// struct itimerval and struct itimerspec: the interval, then the value, each a time record
// of two words.
constexpr std::uint32_t I386_TIMER_VALUE_BYTES = 16;
void getI386Itimerval(std::uint32_t address, struct itimerval* host);
void putI386Itimerval(std::uint32_t address, const struct itimerval& host);
void getI386Itimerspec(std::uint32_t address, struct itimerspec* host);
void putI386Itimerspec(std::uint32_t address, const struct itimerspec& host);

// struct timex: 128 bytes, of which the 20 fields from modes to stbcnt are converted (80
// bytes); tai and the reserved words are neither read nor written.
constexpr std::uint32_t I386_TIMEX_BYTES = 128;
void getI386Timex(std::uint32_t address, struct timex* host);
void putI386Timex(std::uint32_t address, const struct timex& host);

// struct sigevent: 64 bytes; sigev_value (32 bits), sigev_signo, sigev_notify and the
// notified thread's id are the words at 0, 4, 8 and 12. The host record gets the value in
// its sival_int and the other three words unchanged; the rest of it is zero.
constexpr std::uint32_t I386_SIGEVENT_BYTES = 64;
void getI386Sigevent(std::uint32_t address, struct sigevent* host);
