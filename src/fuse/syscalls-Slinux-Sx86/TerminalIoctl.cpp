// The terminal family of ioctl and its i386 record converters.
#include "fuse/syscalls-Slinux-Sx86/TerminalIoctl.h"

#include <termios.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/IoctlSupport.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StaticLock.h"

namespace {

using namespace i386terminal;
namespace host = hostterminal;

// A field of one or more adjacent bits and where it lies on the other side.
struct FieldMove {
  // Both masks of a pair must be non-zero, contiguous and equally wide, since moveFields shifts by
  // their lowest bits and doesn't mask the result again.
  std::uint32_t subject;
  std::uint32_t host;
};

// Bits that keep their position share one row, even across gaps between unrelated flags. Bits in
// no row are dropped in both directions.
const FieldMove INPUT_MOVES[] = {
    {0x1FF, 0x1FF},   {0x800, 0x800}, {0x2000, 0x2000}, {0x4000, 0x4000},  // IGNBRK..ICRNL, IXANY, IMAXBEL, IUTF8
    {0x200, 0x1000},                                                     // IUCLC
    {0x400, 0x200},                                                      // IXON
    {0x1000, 0x400},                                                     // IXOFF
};
// Delay fields move as a whole, so their inner value survives: TABDLY 0x1800 is value 3 at bit 11
// and becomes 3 at bit 10, which is 0xC00.
const FieldMove OUTPUT_MOVES[] = {
    {0x1, 0x1},     {0x1F8, 0x1F8},                     // OPOST; OCRNL, ONOCR, ONLRET, OFILL, OFDEL, NL1
    {0x2, 0x4},     {0x4, 0x2},                         // OLCUC, ONLCR
    {0x600, 0x3000}, {0x1800, 0xC00},                   // CRDLY, TABDLY
    {0x2000, 0x8000}, {0x4000, 0x10000}, {0x8000, 0x4000},  // BSDLY, VTDLY, FFDLY
};
// The baud code is left out because its values need renumbering, not moving; translate adds it.
// The eight bits from 4 to 11 move up by four, so a character size of 0x30 becomes 0x300.
const FieldMove CONTROL_MOVES[] = {
    {0xFF0, 0xFF00},                                   // CSIZE, CSTOPB, CREAD, PARENB, PARODD, HUPCL, CLOCAL
    {0x20000000, 0x20000000},                          // ADDRB
    {0x40000000, 0x40000000}, {0x80000000, 0x80000000},  // CMSPAR, CRTSCTS
};
// Each row moves a single bit, mostly to an unrelated position: ISIG goes from 0x1 to 0x80, ECHOKE
// from 0x800 to 0x1. Subject bit 0x2000 has no row and is dropped.
const FieldMove LOCAL_MOVES[] = {
    {0x8, 0x8},          {0x1, 0x80},          {0x2, 0x100},     {0x4, 0x4000},        // ECHO, ISIG, ICANON, XCASE
    {0x10, 0x2},         {0x20, 0x4},          {0x40, 0x10},                           // ECHOE, ECHOK, ECHONL
    {0x80, 0x80000000},  {0x100, 0x400000},    {0x200, 0x40},    {0x400, 0x20},        // NOFLSH, TOSTOP, ECHOCTL, ECHOPRT
    {0x800, 0x1},        {0x1000, 0x800000},   {0x4000, 0x20000000},                   // ECHOKE, FLUSHO, PENDIN
    {0x8000, 0x400},     {0x10000, 0x10000000},                                        // IEXTEN, EXTPROC
};

// One table serves both directions; toHost merely swaps which mask is the source. Fields are
// collected in a fresh result, so a moved bit can't be picked up again by a later row.
template <std::size_t N>
std::uint32_t moveFields(const FieldMove (&moves)[N], std::uint32_t value, bool toHost) {
  std::uint32_t result = 0;
  for (const FieldMove& move : moves) {
    const std::uint32_t from = toHost ? move.subject : move.host;
    const std::uint32_t to = toHost ? move.host : move.subject;
    // Shifts the field down to bit 0, then up to its new place. For CRDLY to the host, 0x400 &
    // 0x600 is 0x400, shifted down by 9 gives 2, and up by 12 gives 0x2000.
    result |= ((value & from) >> __builtin_ctz(from)) << __builtin_ctz(to);
  }
  return result;
}

// The baud code: i386 c_cflag & 0x100F, host c_cflag & 0xFF.
constexpr std::uint32_t SUBJECT_CBAUD = 0x100F;
constexpr std::uint32_t SUBJECT_BOTHER = 0x1000;
// The extended codes run in step on both sides: 0x1001 to 0x100F for the subject are 16 to 30 for
// the host.
constexpr std::uint32_t SUBJECT_FIRST_EXTENDED = 0x1001;
constexpr std::uint32_t HOST_FIRST_EXTENDED = 16;
constexpr std::uint32_t HOST_LAST_EXTENDED = 30;

// After masking, a code is either 0 to 15 or 0x1000 to 0x100F, so the three cases cover every
// input. For example, 0x1002 becomes 0x1002 - 0x1001 + 16 = 17.
std::uint32_t hostBaud(std::uint32_t subject) {
  const std::uint32_t code = subject & SUBJECT_CBAUD;
  if (code <= 15) return code;
  if (code == SUBJECT_BOTHER) return host::CUSTOM_SPEED_CODE;
  return code - SUBJECT_FIRST_EXTENDED + HOST_FIRST_EXTENDED;
}

// The reverse of hostBaud, but not every host code has an i386 counterpart: one above 30 that
// isn't the custom code becomes 0. Code 17 gives 0x1002.
std::uint32_t subjectBaud(std::uint32_t hostFlags) {
  const std::uint32_t code = hostFlags & host::BAUD_CODE_MASK;
  if (code <= 15) return code;
  if (code == host::CUSTOM_SPEED_CODE) return SUBJECT_BOTHER;
  if (code <= HOST_LAST_EXTENDED) return code - HOST_FIRST_EXTENDED + SUBJECT_FIRST_EXTENDED;
  return 0;
}

// For the control word, the baud code can simply be ORed in: the moved fields leave its bits clear
// on both sides.
std::uint32_t translate(TerminalFlagWord word, std::uint32_t value, bool toHost) {
  switch (word) {
    case TerminalFlagWord::INPUT:
      return moveFields(INPUT_MOVES, value, toHost);
    case TerminalFlagWord::OUTPUT:
      return moveFields(OUTPUT_MOVES, value, toHost);
    case TerminalFlagWord::CONTROL:
      return moveFields(CONTROL_MOVES, value, toHost) | (toHost ? hostBaud(value) : subjectBaud(value));
    case TerminalFlagWord::LOCAL:
    default:
      return moveFields(LOCAL_MOVES, value, toHost);
  }
}

// The order must match the flags arrays in the four termios and termio converters, which pair
// entry i of one with entry i of the other.
constexpr TerminalFlagWord FLAG_WORDS[] = {TerminalFlagWord::INPUT, TerminalFlagWord::OUTPUT,
                                           TerminalFlagWord::CONTROL, TerminalFlagWord::LOCAL};

}  // namespace

std::uint32_t hostTerminalFlags(TerminalFlagWord word, std::uint32_t subject) { return translate(word, subject, true); }

std::uint32_t subjectTerminalFlags(TerminalFlagWord word, std::uint32_t hostValue) {
  return translate(word, hostValue, false);
}

// Checks no access itself; serve has done so before calling. The record is converted first, and
// then the four flag words are rewritten in place.
void getTermios(host::Termios* record, std::uint32_t address) {
  getI386Records(i386record::TERMIOS, address, record);
  std::uint32_t* flags[] = {&record->iflag, &record->oflag, &record->cflag, &record->lflag};
  for (int i = 0; i < 4; ++i) *flags[i] = hostTerminalFlags(FLAG_WORDS[i], *flags[i]);
  // The i386 record carries no separate speeds, so they are derived from the baud code. This has
  // to follow the flag conversion, because cfgetispeed and cfgetospeed understand only host codes.
  struct termios speeds;
  std::memset(&speeds, 0, sizeof speeds);
  speeds.c_cflag = record->cflag;
  record->ispeed = cfgetispeed(&speeds);
  record->ospeed = cfgetospeed(&speeds);
}

// Works on a copy, as the flag words are rewritten in place and the caller's record is const. The
// speeds have no place in the i386 record; only the baud code in cflag tells the subject about
// them.
void putTermios(std::uint32_t address, const host::Termios* record) {
  host::Termios subject = *record;
  std::uint32_t* flags[] = {&subject.iflag, &subject.oflag, &subject.cflag, &subject.lflag};
  for (int i = 0; i < 4; ++i) *flags[i] = subjectTerminalFlags(FLAG_WORDS[i], *flags[i]);
  putI386Records(i386record::TERMIOS, address, &subject);
}

// termio carries the same bits as far as 16-bit words hold them.
void getTermio(host::Termio* record, std::uint32_t address) {
  // VEOL and VEOL2 have no i386 position: they keep what the host record held.
  const std::uint8_t endOfLine = record->cc[host::END_OF_LINE];
  const std::uint8_t secondEndOfLine = record->cc[host::SECOND_END_OF_LINE];
  // Must come after the two characters are saved and before they are put back, so that whatever
  // the conversion leaves in those slots is undone.
  getI386Records(i386record::TERMIO, address, record);
  record->cc[host::END_OF_LINE] = endOfLine;
  record->cc[host::SECOND_END_OF_LINE] = secondEndOfLine;
  std::uint16_t* flags[] = {&record->iflag, &record->oflag, &record->cflag, &record->lflag};
  // Host flags above bit 15 are cut off: NOFLSH, 0x80 for the subject, would be 0x80000000 and is
  // lost, while ISIG becomes 0x80 and stays.
  for (int i = 0; i < 4; ++i) *flags[i] = static_cast<std::uint16_t>(hostTerminalFlags(FLAG_WORDS[i], *flags[i]));
}

void putTermio(std::uint32_t address, const host::Termio* record) {
  host::Termio subject = *record;
  std::uint16_t* flags[] = {&subject.iflag, &subject.oflag, &subject.cflag, &subject.lflag};
  // Here the cast loses nothing: no field found in the low 16 host bits lands above bit 15 on the
  // subject's side.
  for (int i = 0; i < 4; ++i) *flags[i] = static_cast<std::uint16_t>(subjectTerminalFlags(FLAG_WORDS[i], *flags[i]));
  putI386Records(i386record::TERMIO, address, &subject);
}

void putSerial(std::uint32_t address, const host::Serial* record) {
  putI386Records(i386record::SERIAL, address, record);
}

namespace {

// How a request's argument reaches the host.
enum class Form {
  VALUE,         // the argument word unchanged
  ZERO,          // argument 0
  TERMIOS_GET,   // the host fills a termios, converted back
  TERMIOS_SET,   // the subject's termios converted for the host
  TERMIO_GET,
  TERMIO_SET,
  INT_OUT,       // a 32-bit result swapped back
  INT_IN,        // a 32-bit value swapped in
  BYTE_IN,       // the one byte at the argument
  WINSIZE_OUT,
  WINSIZE_IN,
  CONSOLE,       // the console request's record
  SERIAL_OUT,
  REFUSED,       // EINVAL, nothing logged
};

struct TerminalRequest {
  std::uint32_t subject;
  std::uint32_t host;
  Form form;
};

// A number in no row goes to doUnimplementedIoctl. 0x80045432 is listed just to avoid that and get
// a plain EINVAL; its host number 0 is not used.
const TerminalRequest TERMINAL_REQUESTS[] = {
    {0x5401, host::TCGETS_REQUEST, Form::TERMIOS_GET},     {0x5402, host::TCSETS_REQUEST, Form::TERMIOS_SET},
    {0x5403, host::TCSETSW_REQUEST, Form::TERMIOS_SET},    {0x5404, host::TCSETSF_REQUEST, Form::TERMIOS_SET},
    {0x5405, host::TCGETA_REQUEST, Form::TERMIO_GET},      {0x5406, host::TCSETA_REQUEST, Form::TERMIO_SET},
    {0x5407, host::TCSETAW_REQUEST, Form::TERMIO_SET},     {0x5408, host::TCSETAF_REQUEST, Form::TERMIO_SET},
    {0x5409, host::TCSBRK_REQUEST, Form::VALUE},           {0x540A, host::TCXONC_REQUEST, Form::VALUE},
    {0x540B, host::TCFLSH_REQUEST, Form::VALUE},           {0x540E, host::TIOCSCTTY_REQUEST, Form::VALUE},
    {0x540F, host::TIOCGPGRP_REQUEST, Form::INT_OUT},      {0x5410, host::TIOCSPGRP_REQUEST, Form::INT_IN},
    {0x5412, host::TIOCSTI_REQUEST, Form::BYTE_IN},        {0x5413, host::TIOCGWINSZ_REQUEST, Form::WINSIZE_OUT},
    {0x5414, host::TIOCSWINSZ_REQUEST, Form::WINSIZE_IN},  {0x5415, host::TIOCMGET_REQUEST, Form::INT_OUT},
    {0x5418, host::TIOCMSET_REQUEST, Form::INT_IN},        {0x541B, host::FIONREAD_REQUEST, Form::INT_OUT},
    {0x541C, host::TIOCLINUX_REQUEST, Form::CONSOLE},      {0x541D, host::TIOCCONS_REQUEST, Form::ZERO},
    {0x541E, host::TIOCGSERIAL_REQUEST, Form::SERIAL_OUT}, {0x5420, host::TIOCPKT_REQUEST, Form::INT_IN},
    {0x5421, host::FIONBIO_REQUEST, Form::INT_IN},         {0x5422, host::TIOCNOTTY_REQUEST, Form::ZERO},
    {0x5425, host::TCSBRKP_REQUEST, Form::VALUE},          {0x5429, host::TIOCGSID_REQUEST, Form::INT_OUT},
    {0x5450, host::FIONCLEX_REQUEST, Form::ZERO},          {0x5451, host::FIOCLEX_REQUEST, Form::ZERO},
    {0x5452, host::FIOASYNC_REQUEST, Form::INT_IN},        {0x80045430, host::TIOCGPTN_REQUEST, Form::INT_OUT},
    {0x40045431, host::TIOCSPTLCK_REQUEST, Form::INT_IN},  {0x80045432, 0, Form::REFUSED},
};

const TerminalRequest* findRequest(std::uint32_t request) {
  for (const TerminalRequest& row : TERMINAL_REQUESTS) {
    if (row.subject == request) return &row;
  }
  return nullptr;
}

// The host's SIGTTOU action while subject calls ignoring it are under way: the first
// saves the host action and installs SIG_IGN, the last puts the saved action back. The
// lock guards only the count and the saved action, never a host ioctl.
quenlarkStaticLock_t ttouLock = 0;
// The number of live IgnoredTtou objects that are active. ttouSaved holds a meaningful action only
// while this is above 0.
int ttouCallers = 0;
struct sigaction ttouSaved;

// Called with ttouLock already released. The unreachable mark depends on reportInternalError not
// returning.
[[noreturn]] void ttouSwapFailed() {
  reportInternalError("Reached a section of a function which has not yet been implemented.");
  __builtin_unreachable();
}

// Lets a background process whose subject ignores SIGTTOU change the terminal as it could
// natively: the kernel carries out the request instead of sending the signal if the host action is
// SIG_IGN too. The object's lifetime brackets the call.
class IgnoredTtou {
 public:
  explicit IgnoredTtou(ThreadContext* context) : context(context) {
    // The answer is taken once and kept in active, so the destructor matches the constructor even
    // if the subject changes its action in between.
    if (context->getSubjectHandler(SIGTTOU) != SUBJECT_SIG_IGN) return;
    active = true;
    acquireStaticLock(&ttouLock, context);
    bool failed = false;
    // With overlapping calls A and B, A raises the count from 0 to 1 and installs SIG_IGN, and B
    // raises it to 2. When A leaves, the count drops to 1 and nothing changes; B brings it to 0
    // and restores. Counting and swapping share one hold of the lock, so B can't go on before
    // SIG_IGN is in place.
    if (ttouCallers++ == 0) {
      struct sigaction ignore;
      std::memset(&ignore, 0, sizeof ignore);
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      failed = theFuse->setTargetSigaction(SIGTTOU, &ignore, &ttouSaved) != 0;
    }
    releaseStaticLock(&ttouLock, context);
    // Reported after the lock is released, so the failure path doesn't run while holding it.
    if (failed) ttouSwapFailed();
  }
  ~IgnoredTtou() {
    if (!active) return;
    acquireStaticLock(&ttouLock, context);
    bool failed = false;
    // Restoring under the lock keeps a new first caller from saving SIG_IGN as if it were the
    // action to go back to.
    if (--ttouCallers == 0) failed = theFuse->setTargetSigaction(SIGTTOU, &ttouSaved, nullptr) != 0;
    releaseStaticLock(&ttouLock, context);
    if (failed) ttouSwapFailed();
  }
  // A copy would run the destructor a second time and lower the count twice for one entry.
  IgnoredTtou(const IgnoredTtou&) = delete;
  IgnoredTtou& operator=(const IgnoredTtou&) = delete;

 private:
  ThreadContext* context;
  bool active = false;
};

// The terminal's current record, for what an i386 record cannot carry; false when the
// host refuses it (the call's own flag stays clear).
bool currentTermios(int descriptor, host::Termios* record) {
  int flag = 0;
  hostIoctl(SyscallError{&flag, nullptr}, descriptor, host::TCGETS_REQUEST, reinterpret_cast<long>(record));
  return flag == 0;
}

long hostPointer(const void* record) { return reinterpret_cast<long>(record); }

// Console subcodes whose fields the kernel reads in its own order, and those after which
// it writes an answer into byte 0.
constexpr std::uint8_t CONSOLE_SET_SELECTION = 2;   // five 16-bit words from byte 2
constexpr std::uint8_t CONSOLE_LOAD_TABLE = 5;      // eight 32-bit words from byte 4
constexpr std::uint8_t CONSOLE_SCROLL = 13;         // one 32-bit word at byte 4
// Decides two things in serveConsole: whether byte 0 must be writable before the call, and whether
// it is copied back afterwards.
bool consoleAnswersInFirstByte(std::uint8_t subcode) { return subcode == 6 || subcode == 7 || subcode == 17; }

SyscallReturn serveConsole(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t argument) {
  // A null argument is passed on, so that the host gives its own answer.
  if (argument == 0) return hostIoctl(error, descriptor, host::TIOCLINUX_REQUEST, 0);
  // A subcode's record may be shorter than LINUX_RECORD_BYTES and end close to unreadable memory.
  // So the readable beginning is enough, and the rest of image stays zero; the call fails only if
  // not even the first byte can be read.
  const std::uint32_t readable = accessibleSubjectLength(context, argument, LINUX_RECORD_BYTES, true, false);
  if (readable == 0) return error.fail(EFAULT);
  std::uint8_t image[LINUX_RECORD_BYTES] = {};
  copyFromSubject(image, argument, readable);
  const std::uint8_t subcode = image[0];
  const bool answers = consoleAnswersInFirstByte(subcode);
  // Checked before the host call, so that a request whose answer can't be delivered has no effect.
  if (answers && !isSubjectRangeAccessible(context, argument, false, true)) return error.fail(EFAULT);
  // The host's record: the subcode's numbers in the host's order, every other byte as read.
  std::uint8_t record[LINUX_RECORD_BYTES];
  // The image holds the subject's byte order, so a subcode with multi-byte numbers needs its own
  // record table. A subcode without one is copied byte for byte.
  if (subcode == CONSOLE_SET_SELECTION) {
    i386RecordToHost(i386record::CONSOLE_SELECTION, image, record);
  } else if (subcode == CONSOLE_LOAD_TABLE) {
    i386RecordToHost(i386record::CONSOLE_TABLE, image, record);
  } else if (subcode == CONSOLE_SCROLL) {
    i386RecordToHost(i386record::CONSOLE_SCROLL, image, record);
  } else {
    std::memcpy(record, image, sizeof record);
  }
  const SyscallReturn result = hostIoctl(error, descriptor, host::TIOCLINUX_REQUEST, hostPointer(record));
  // Only the answer byte goes back; anything else the host changed in record is not passed on.
  if (!error.isSet() && answers) copyToSubject(argument, record, 1);
  return result;
}

// The forms with a record share one order: check the subject's memory, convert or clear a host
// record, make the host call, and write back only on success. Thus a bad address gives EFAULT
// before the host is asked, and a failed call leaves the subject's memory alone.
SyscallReturn serve(ThreadContext* context, SyscallError error, int descriptor, const TerminalRequest& row,
                    std::uint32_t argument) {
  // read and write are seen from this side: a GET form writes the subject's memory and asks for
  // write access, a SET form reads it.
  auto accessible = [&](std::uint32_t bytes, bool read, bool write) {
    return isSubjectExtentAccessible(context, argument, bytes, read, write);
  };
  switch (row.form) {
    case Form::VALUE:
      return hostIoctl(error, descriptor, row.host, argument);
    case Form::ZERO:
      return hostIoctl(error, descriptor, row.host, 0);
    case Form::TERMIOS_GET: {
      if (!accessible(i386record::TERMIOS.extent, false, true)) return error.fail(EFAULT);
      host::Termios record;
      std::memset(&record, 0, sizeof record);
      const SyscallReturn result = hostIoctl(error, descriptor, row.host, hostPointer(&record));
      if (!error.isSet()) putTermios(argument, &record);
      return result;
    }
    case Form::TERMIOS_SET: {
      if (!accessible(i386record::TERMIOS.extent, true, false)) return error.fail(EFAULT);
      host::Termios record;
      getTermios(&record, argument);
      if ((record.cflag & host::BAUD_CODE_MASK) == host::CUSTOM_SPEED_CODE) {
        // The i386 record has no speeds: a custom speed stays the terminal's.
        host::Termios current;
        // If the terminal can't be asked, the speeds getTermios derived stay in place and the host
        // judges the request.
        if (currentTermios(descriptor, &current)) {
          record.ispeed = current.ispeed;
          record.ospeed = current.ospeed;
        }
      }
      return hostIoctl(error, descriptor, row.host, hostPointer(&record));
    }
    case Form::TERMIO_GET: {
      if (!accessible(i386record::TERMIO.extent, false, true)) return error.fail(EFAULT);
      host::Termio record;
      std::memset(&record, 0, sizeof record);
      const SyscallReturn result = hostIoctl(error, descriptor, row.host, hostPointer(&record));
      if (!error.isSet()) putTermio(argument, &record);
      return result;
    }
    case Form::TERMIO_SET: {
      if (!accessible(i386record::TERMIO.extent, true, false)) return error.fail(EFAULT);
      host::Termio record;
      std::memset(&record, 0, sizeof record);
      // VEOL and VEOL2 have no i386 termio position: they keep the terminal's values.
      host::Termios current;
      // Has to run before getTermio, which preserves whatever these two slots hold at that moment.
      // If the terminal can't be asked, they stay zero from the memset.
      if (currentTermios(descriptor, &current)) {
        record.cc[host::END_OF_LINE] = current.cc[host::END_OF_LINE];
        record.cc[host::SECOND_END_OF_LINE] = current.cc[host::SECOND_END_OF_LINE];
      }
      getTermio(&record, argument);
      return hostIoctl(error, descriptor, row.host, hostPointer(&record));
    }
    case Form::INT_OUT: {
      if (!accessible(4, false, true)) return error.fail(EFAULT);
      // The host writes into a local int in its own byte order; putSubjectWord then stores it in
      // the subject's.
      std::int32_t value = 0;
      const SyscallReturn result = hostIoctl(error, descriptor, row.host, hostPointer(&value));
      if (!error.isSet()) putSubjectWord(argument, static_cast<std::uint32_t>(value));
      return result;
    }
    case Form::INT_IN: {
      if (!accessible(4, true, false)) return error.fail(EFAULT);
      std::int32_t value = static_cast<std::int32_t>(getSubjectWord(argument));
      // The host gets the address of this converted copy, not the subject's, whose bytes are in
      // i386 order.
      return hostIoctl(error, descriptor, row.host, hostPointer(&value));
    }
    case Form::BYTE_IN: {
      if (!accessible(1, true, false)) return error.fail(EFAULT);
      char byte = 0;
      copyFromSubject(&byte, argument, 1);
      return hostIoctl(error, descriptor, row.host, hostPointer(&byte));
    }
    case Form::WINSIZE_OUT: {
      if (!accessible(i386record::WINSIZE.extent, false, true)) return error.fail(EFAULT);
      host::Winsize size = {};
      const SyscallReturn result = hostIoctl(error, descriptor, row.host, hostPointer(&size));
      if (!error.isSet()) putI386Records(i386record::WINSIZE, argument, &size);
      return result;
    }
    case Form::WINSIZE_IN: {
      if (!accessible(i386record::WINSIZE.extent, true, false)) return error.fail(EFAULT);
      host::Winsize size;
      getI386Records(i386record::WINSIZE, argument, &size);
      return hostIoctl(error, descriptor, row.host, hostPointer(&size));
    }
    case Form::CONSOLE:
      return serveConsole(context, error, descriptor, argument);
    case Form::SERIAL_OUT: {
      if (!accessible(i386record::SERIAL.extent, false, true)) return error.fail(EFAULT);
      host::Serial record;
      std::memset(&record, 0, sizeof record);
      const SyscallReturn result = hostIoctl(error, descriptor, row.host, hostPointer(&record));
      if (!error.isSet()) putSerial(argument, &record);
      return result;
    }
    case Form::REFUSED:
    default:
      // Answered without a host call.
      return error.fail(EINVAL);
  }
}

}  // namespace

SyscallReturn doTerminalIoctl(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                              std::uint32_t request, std::uint32_t argument) {
  // Built before the request is looked up and destroyed on return, so it covers every host call
  // made below, including the extra TCGETS of the SET forms.
  IgnoredTtou ttou(context);
  const TerminalRequest* row = findRequest(request);
  if (row == nullptr)
    return doUnimplementedIoctl(context, error, static_cast<int>(descriptor), request, static_cast<int>(argument),
                                "doTerminalIoctl");
  return serve(context, error, static_cast<int>(descriptor), *row, argument);
}
