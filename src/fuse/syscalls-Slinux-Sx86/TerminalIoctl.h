#pragma once

#include <cstdint>

#include "fuse/syscalls-linux26-Tppc64/HostTerminalRecords.h"
#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// The terminal family of ioctl: requests of type 'T' and 't' on every descriptor that is
// neither a sound device nor the network tunnel. Old-style i386 numbers become the host's,
// and the termios, termio, winsize and serial records are converted between the i386
// layout (little-endian) and the host's, whose flag bits and control-character positions
// differ. While the subject ignores SIGTTOU the host ignores it too for the call, so a
// background process's request succeeds as it would on an i386 kernel.
SyscallReturn doTerminalIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                              std::uint32_t request, std::uint32_t argument);

// The i386 console request's record (the termios, termio, winsize and serial records are
// described with the other i386 records, I386RecordTables.h).
namespace i386terminal {
constexpr std::uint32_t LINUX_RECORD_BYTES = 36;  // the console request's subcode and its fields
}  // namespace i386terminal

// The four flag words and their translation in either direction (bits without a
// counterpart are dropped; the reverse is the exact inverse). The control word carries
// the baud code: i386 0 to 15 and 0x1001 to 0x100F are host 0 to 30, the custom-speed
// code i386 0x1000 is host 0x1F; the input-speed field is carried in neither direction.
enum class TerminalFlagWord { INPUT, OUTPUT, CONTROL, LOCAL };
std::uint32_t hostTerminalFlags(TerminalFlagWord word, std::uint32_t subject);
std::uint32_t subjectTerminalFlags(TerminalFlagWord word, std::uint32_t host);

// Records at a subject address the caller has checked, through the described layouts.
// getTermios sets the host speeds to cfgetispeed and cfgetospeed of the converted record;
// getTermio leaves the host's VEOL and VEOL2 positions as they were. putTermios and
// putTermio write every byte of the i386 record (termio's 17).
void getTermios(hostterminal::Termios* host, std::uint32_t address);
void getTermio(hostterminal::Termio* host, std::uint32_t address);
void putTermios(std::uint32_t address, const hostterminal::Termios* host);
void putTermio(std::uint32_t address, const hostterminal::Termio* host);
// The serial record back to the subject: all 60 bytes, pointers as their low halves.
void putSerial(std::uint32_t address, const hostterminal::Serial* host);
