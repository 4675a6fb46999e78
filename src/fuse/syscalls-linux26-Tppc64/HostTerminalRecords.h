#pragma once

#include <cstddef>
#include <cstdint>

// The 64-bit PowerPC kernel's terminal records and request numbers, in host byte order.
namespace hostterminal {

constexpr int CONTROL_CHARACTERS = 19;
constexpr int TERMIO_CONTROL_CHARACTERS = 10;

// struct termios of the kernel: 44 bytes, with the line discipline after the control
// characters and the two speeds at the end.
struct Termios {
  std::uint32_t iflag;
  std::uint32_t oflag;
  std::uint32_t cflag;
  std::uint32_t lflag;
  std::uint8_t cc[CONTROL_CHARACTERS];
  std::uint8_t line;
  std::uint32_t ispeed;
  std::uint32_t ospeed;
};
static_assert(sizeof(Termios) == 44 && offsetof(Termios, cc) == 16 && offsetof(Termios, line) == 35 &&
                  offsetof(Termios, ispeed) == 36,
              "the kernel's termios");

// struct termio: four 16-bit flag words, the line discipline and ten control characters.
struct Termio {
  std::uint16_t iflag;
  std::uint16_t oflag;
  std::uint16_t cflag;
  std::uint16_t lflag;
  std::uint8_t line;
  std::uint8_t cc[TERMIO_CONTROL_CHARACTERS];
};
static_assert(sizeof(Termio) == 20 && offsetof(Termio, cc) == 9, "the kernel's termio");

struct Winsize {
  std::uint16_t row;
  std::uint16_t col;
  std::uint16_t xpixel;
  std::uint16_t ypixel;
};

// struct serial_struct: 72 bytes, its two pointers 64 bits wide.
struct Serial {
  std::int32_t type;
  std::int32_t line;
  std::uint32_t port;
  std::int32_t irq;
  std::int32_t flags;
  std::int32_t xmitFifoSize;
  std::int32_t customDivisor;
  std::int32_t baudBase;
  std::uint16_t closeDelay;
  std::uint8_t ioType;
  std::uint8_t reservedChar;
  std::int32_t hub6;
  std::uint16_t closingWait;
  std::uint16_t closingWait2;
  std::uint64_t iomemBase;
  std::uint16_t iomemRegShift;
  std::uint32_t portHigh;
  std::uint64_t iomapBase;
};
static_assert(sizeof(Serial) == 72 && offsetof(Serial, iomemBase) == 48 && offsetof(Serial, iomemRegShift) == 56 &&
                  offsetof(Serial, portHigh) == 60 && offsetof(Serial, iomapBase) == 64,
              "the kernel's serial_struct");

// Control-character positions the i386 records have no counterpart for in termio.
constexpr int END_OF_LINE = 6;
constexpr int SECOND_END_OF_LINE = 8;

// The baud code field of c_cflag and its custom-speed code.
constexpr std::uint32_t BAUD_CODE_MASK = 0xFF;
constexpr std::uint32_t CUSTOM_SPEED_CODE = 0x1F;

// Requests.
constexpr std::uint32_t TCGETS_REQUEST = 0x402C7413;
constexpr std::uint32_t TCSETS_REQUEST = 0x802C7414;
constexpr std::uint32_t TCSETSW_REQUEST = 0x802C7415;
constexpr std::uint32_t TCSETSF_REQUEST = 0x802C7416;
constexpr std::uint32_t TCGETA_REQUEST = 0x40147417;
constexpr std::uint32_t TCSETA_REQUEST = 0x80147418;
constexpr std::uint32_t TCSETAW_REQUEST = 0x80147419;
constexpr std::uint32_t TCSETAF_REQUEST = 0x8014741C;
constexpr std::uint32_t TCSBRK_REQUEST = 0x2000741D;
constexpr std::uint32_t TCXONC_REQUEST = 0x2000741E;
constexpr std::uint32_t TCFLSH_REQUEST = 0x2000741F;
constexpr std::uint32_t TIOCSCTTY_REQUEST = 0x540E;
constexpr std::uint32_t TIOCGPGRP_REQUEST = 0x40047477;
constexpr std::uint32_t TIOCSPGRP_REQUEST = 0x80047476;
constexpr std::uint32_t TIOCSTI_REQUEST = 0x5412;
constexpr std::uint32_t TIOCGWINSZ_REQUEST = 0x40087468;
constexpr std::uint32_t TIOCSWINSZ_REQUEST = 0x80087467;
constexpr std::uint32_t TIOCMGET_REQUEST = 0x5415;
constexpr std::uint32_t TIOCMSET_REQUEST = 0x5418;
constexpr std::uint32_t FIONREAD_REQUEST = 0x4004667F;
constexpr std::uint32_t TIOCLINUX_REQUEST = 0x541C;
constexpr std::uint32_t TIOCCONS_REQUEST = 0x541D;
constexpr std::uint32_t TIOCGSERIAL_REQUEST = 0x541E;
constexpr std::uint32_t TIOCPKT_REQUEST = 0x5420;
constexpr std::uint32_t FIONBIO_REQUEST = 0x8004667E;
constexpr std::uint32_t TIOCNOTTY_REQUEST = 0x5422;
constexpr std::uint32_t TCSBRKP_REQUEST = 0x5425;
constexpr std::uint32_t TIOCGSID_REQUEST = 0x5429;
constexpr std::uint32_t TIOCGPTN_REQUEST = 0x40045430;
constexpr std::uint32_t TIOCSPTLCK_REQUEST = 0x80045431;
constexpr std::uint32_t FIOCLEX_REQUEST = 0x20006601;
constexpr std::uint32_t FIONCLEX_REQUEST = 0x20006602;
constexpr std::uint32_t FIOASYNC_REQUEST = 0x8004667D;

// The console request's record (TIOCLINUX), 36 bytes from its subcode, in the forms whose
// fields the kernel reads as numbers: the selection's five 16-bit words, the table's eight
// 32-bit words and the scroll's line count. The other bytes pass as they are.
struct ConsoleSelection {
  std::uint8_t subcode;
  std::uint8_t unused;
  std::uint16_t words[5];
  std::uint8_t rest[24];
};
struct ConsoleTable {
  std::uint8_t subcode;
  std::uint8_t unused[3];
  std::uint32_t words[8];
};
struct ConsoleScroll {
  std::uint8_t subcode;
  std::uint8_t unused[3];
  std::uint32_t lines;
  std::uint8_t rest[28];
};
static_assert(sizeof(ConsoleSelection) == 36 && sizeof(ConsoleTable) == 36 && sizeof(ConsoleScroll) == 36,
              "the console request's record");

}  // namespace hostterminal
