// The terminal records between the i386 layout and the host's: flag bits, the baud code,
// control-character positions and the line discipline.
#include <asm/termios.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "SyscallBench.h"
#include "fuse/syscalls-Slinux-Sx86/TerminalIoctl.h"

using syscallbench::Bench;

namespace {

using Word = TerminalFlagWord;

// Checks the conversion of terminal settings between the i386 layout and the host's, with no
// terminal and no system call involved. A table of matching flag values drives hostTerminalFlags
// and subjectTerminalFlags, first one value at a time and then joined per word. The record tests
// lay out i386 bytes by hand in subject memory, convert them to a host struct, compare its fields
// and convert back. The last test compares the request constants with the macros of the system
// header.
struct BitCase {
  Word word;
  std::uint32_t subject;
  std::uint32_t host;
};

// Every bit (or field value) with a counterpart, both ways.
const std::vector<BitCase> BIT_CASES = {
    {Word::INPUT, 0x1, 0x1},           {Word::INPUT, 0x2, 0x2},           {Word::INPUT, 0x4, 0x4},
    {Word::INPUT, 0x8, 0x8},           {Word::INPUT, 0x10, 0x10},         {Word::INPUT, 0x20, 0x20},
    {Word::INPUT, 0x40, 0x40},         {Word::INPUT, 0x80, 0x80},         {Word::INPUT, 0x100, 0x100},
    {Word::INPUT, 0x800, 0x800},       {Word::INPUT, 0x2000, 0x2000},     {Word::INPUT, 0x4000, 0x4000},
    {Word::INPUT, 0x200, 0x1000},      {Word::INPUT, 0x400, 0x200},       {Word::INPUT, 0x1000, 0x400},
    {Word::OUTPUT, 0x1, 0x1},          {Word::OUTPUT, 0x8, 0x8},          {Word::OUTPUT, 0x10, 0x10},
    {Word::OUTPUT, 0x20, 0x20},        {Word::OUTPUT, 0x40, 0x40},        {Word::OUTPUT, 0x80, 0x80},
    {Word::OUTPUT, 0x100, 0x100},      {Word::OUTPUT, 0x2, 0x4},          {Word::OUTPUT, 0x4, 0x2},
    {Word::OUTPUT, 0x200, 0x1000},     {Word::OUTPUT, 0x400, 0x2000},     {Word::OUTPUT, 0x800, 0x400},
    {Word::OUTPUT, 0x1000, 0x800},     {Word::OUTPUT, 0x2000, 0x8000},    {Word::OUTPUT, 0x4000, 0x10000},
    {Word::OUTPUT, 0x8000, 0x4000},    {Word::CONTROL, 0x10, 0x100},      {Word::CONTROL, 0x20, 0x200},
    {Word::CONTROL, 0x40, 0x400},      {Word::CONTROL, 0x80, 0x800},      {Word::CONTROL, 0x100, 0x1000},
    {Word::CONTROL, 0x200, 0x2000},    {Word::CONTROL, 0x400, 0x4000},    {Word::CONTROL, 0x800, 0x8000},
    {Word::CONTROL, 0x20000000, 0x20000000}, {Word::CONTROL, 0x40000000, 0x40000000},
    {Word::CONTROL, 0x80000000, 0x80000000}, {Word::CONTROL, 0x1000, 0x1F},  // custom speed
    {Word::LOCAL, 0x8, 0x8},           {Word::LOCAL, 0x1, 0x80},          {Word::LOCAL, 0x2, 0x100},
    {Word::LOCAL, 0x4, 0x4000},        {Word::LOCAL, 0x10, 0x2},          {Word::LOCAL, 0x20, 0x4},
    {Word::LOCAL, 0x40, 0x10},         {Word::LOCAL, 0x80, 0x80000000},   {Word::LOCAL, 0x100, 0x400000},
    {Word::LOCAL, 0x200, 0x40},        {Word::LOCAL, 0x400, 0x20},        {Word::LOCAL, 0x800, 0x1},
    {Word::LOCAL, 0x1000, 0x800000},   {Word::LOCAL, 0x4000, 0x20000000}, {Word::LOCAL, 0x8000, 0x400},
    {Word::LOCAL, 0x10000, 0x10000000},  // EXTPROC
};

TEST(TerminalFlags, EveryBitWithACounterpartMovesBothWays) {
  for (const BitCase& c : BIT_CASES) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.word) << std::hex << " 0x" << c.subject);
    EXPECT_EQ(hostTerminalFlags(c.word, c.subject), c.host);
    EXPECT_EQ(subjectTerminalFlags(c.word, c.host), c.subject);
  }
  // All of them at once.
  for (Word word : {Word::INPUT, Word::OUTPUT, Word::CONTROL, Word::LOCAL}) {
    std::uint32_t subject = 0;
    std::uint32_t host = 0;
    for (const BitCase& c : BIT_CASES) {
      // The custom speed 0x1F is a code within the speed field and not a bit of its own, so it
      // stays out of the joined words.
      if (c.word != word || (word == Word::CONTROL && c.host == 0x1F)) continue;
      subject |= c.subject;
      host |= c.host;
    }
    // With the bits joined, a conversion that handles one bit but disturbs another fails here,
    // which the single-bit checks above cannot show.
    EXPECT_EQ(hostTerminalFlags(word, subject), host) << static_cast<int>(word);
    EXPECT_EQ(subjectTerminalFlags(word, host), subject) << static_cast<int>(word);
  }
}

TEST(TerminalFlags, BitsWithoutACounterpartAreDropped) {
  EXPECT_EQ(subjectTerminalFlags(Word::OUTPUT, 0x200), 0u);             // NL2
  EXPECT_EQ(subjectTerminalFlags(Word::CONTROL, 0xFF0000), 0u);         // CIBAUD
  EXPECT_EQ(hostTerminalFlags(Word::CONTROL, 0x100F0000), 0u);          // CIBAUD
  // 0x4000 is the highest input bit in the table; everything above it must vanish.
  EXPECT_EQ(hostTerminalFlags(Word::INPUT, 0xFFFF8000), 0u);
  EXPECT_EQ(subjectTerminalFlags(Word::CONTROL, 0x25), 0u);             // a host code no i386 code has
}

TEST(TerminalFlags, BaudCodes) {
  for (std::uint32_t code = 0; code <= 15; ++code) {
    EXPECT_EQ(hostTerminalFlags(Word::CONTROL, code), code);
    EXPECT_EQ(subjectTerminalFlags(Word::CONTROL, code), code);
  }
  for (std::uint32_t i = 0; i < 15; ++i) {
    // The extended codes run in step: 0x1001 to 0x100F on the i386 side are 16 to 30 on the host.
    // That leaves host code 31 for the custom speed 0x1000.
    EXPECT_EQ(hostTerminalFlags(Word::CONTROL, 0x1001 + i), 16 + i);
    EXPECT_EQ(subjectTerminalFlags(Word::CONTROL, 16 + i), 0x1001 + i);
  }
  // The low four bits, 15, stay; the size bits 0x30 become 0x300 and 0x80 becomes 0x800, together
  // 0xB0F.
  EXPECT_EQ(hostTerminalFlags(Word::CONTROL, 0xBF), 0xB0Fu);   // B38400 | CS8 | CREAD
  EXPECT_EQ(hostTerminalFlags(Word::CONTROL, 0x1002), 17u);    // B115200
}

// i386 control-character index -> host index.
constexpr int HOST_INDEX[19] = {0, 1, 2, 3, 4, 7, 5, 9, 13, 14, 12, 6, 11, 16, 10, 15, 8, 17, 18};

class TerminalRecords : public ::testing::Test {
 protected:
  static constexpr std::uint32_t RECORD = 0x10000;
  // Subject addresses must be mapped before the conversions read or write them.
  void SetUp() override { bench.mapSubject(RECORD, 0x1000, true, true); }
  Bench bench;
};

TEST_F(TerminalRecords, TermiosControlCharactersLineAndSpeeds) {
  std::vector<std::uint8_t> subject(36, 0);
  const std::uint32_t flags[] = {0x500, 0x5, 0xBF, 0x8A3B};
  // Shifting out the low byte first gives the i386 byte order whatever the order of the machine
  // that runs the test.
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b) subject[4 * i + b] = static_cast<std::uint8_t>(flags[i] >> (8 * b));
  subject[16] = 0x33;
  for (int i = 0; i < 19; ++i) subject[17 + i] = static_cast<std::uint8_t>(0x40 + i);
  Bench::storeBytes(RECORD, subject);
  hostterminal::Termios host;
  // A filler other than zero shows any compared field that getTermios leaves unset.
  std::memset(&host, 0xEE, sizeof host);
  getTermios(&host, RECORD);
  // 0x500 is 0x400 and 0x100: the first moves to 0x200, the second stays, so 0x300.
  EXPECT_EQ(host.iflag, 0x300u);
  EXPECT_EQ(host.oflag, 0x3u);
  EXPECT_EQ(host.cflag, 0xB0Fu);
  // 0x8A3B taken apart: 0x8000 gives 0x400, 0x800 gives 0x1, 0x200 gives 0x40, 0x20 gives 0x4,
  // 0x10 gives 0x2, 0x8 stays, 0x2 gives 0x100 and 0x1 gives 0x80. The sum is 0x5CF.
  EXPECT_EQ(host.lflag, 0x5CFu);
  EXPECT_EQ(host.line, 0x33);
  // For example, i386 character 5 holds 0x45 and must arrive in host slot 7, while character 6
  // goes to slot 5.
  for (int i = 0; i < 19; ++i) EXPECT_EQ(host.cc[HOST_INDEX[i]], 0x40 + i) << i;
  // The 36-byte i386 record has no speed members, so both speeds come from the code in the control
  // word.
  EXPECT_EQ(host.ispeed, 15u);  // B38400, as the C library gives it
  EXPECT_EQ(host.ospeed, 15u);
  // Back: every byte of the i386 record, equal to what went in.
  Bench::fill(RECORD, 40, 0xEE);
  putTermios(RECORD, &host);
  EXPECT_EQ(Bench::loadBytes(RECORD, 36), subject);
  EXPECT_EQ(Bench::loadBytes(RECORD + 36, 4), std::vector<std::uint8_t>(4, 0xEE));
}

TEST_F(TerminalRecords, TermioKeepsWhatSixteenBitWordsHold) {
  // i386 termio: c_oflag OPOST | VTDLY, c_cflag B38400 | CS8 | CREAD, c_lflag ECHO with
  // NOFLSH, TOSTOP, FLUSHO and PENDIN, c_line 7, characters 0x40 + i.
  std::vector<std::uint8_t> subject = {0x00, 0x05, 0x01, 0x40, 0xBF, 0x00, 0x88, 0x51, 7};
  for (int i = 0; i < 8; ++i) subject.push_back(static_cast<std::uint8_t>(0x40 + i));
  Bench::storeBytes(RECORD, subject);
  hostterminal::Termio host;
  std::memset(&host, 0, sizeof host);
  // These two slots have no source among the eight i386 characters. getTermio must leave them
  // alone, so the caller has to fill them beforehand.
  host.cc[6] = 0x66;  // the terminal's VEOL and VEOL2, set by the caller
  host.cc[8] = 0x88;
  getTermio(&host, RECORD);
  EXPECT_EQ(host.iflag, 0x300u);
  // The delay bit 0x4000 becomes 0x10000 on the host, which a 16-bit word cannot hold, so only 0x1
  // is left.
  EXPECT_EQ(host.oflag, 0x1u);
  EXPECT_EQ(host.cflag, 0xB0Fu);
  // Of 0x5188 only 0x8 survives: the other four bits map to 0x400000 and above.
  EXPECT_EQ(host.lflag, 0x8u);
  EXPECT_EQ(host.line, 7);
  // Characters 5, 6 and 7 (0x45, 0x46, 0x47) go to slots 7, 5 and 9; slots 6 and 8 keep the
  // caller's 0x66 and 0x88.
  const std::uint8_t expected[10] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x46, 0x66, 0x45, 0x88, 0x47};
  EXPECT_EQ(std::memcmp(host.cc, expected, 10), 0);
  Bench::fill(RECORD, 20, 0xEE);
  putTermio(RECORD, &host);
  // The way back cannot restore what the host words lost: the output word returns as 0x0001 and
  // the local word as 0x0008. The input and control words and the characters return unchanged.
  std::vector<std::uint8_t> back = {0x00, 0x05, 0x01, 0x00, 0xBF, 0x00, 0x08, 0x00, 7};
  for (int i = 0; i < 8; ++i) back.push_back(static_cast<std::uint8_t>(0x40 + i));
  EXPECT_EQ(Bench::loadBytes(RECORD, 17), back);
  EXPECT_EQ(Bench::loadBytes(RECORD + 17, 3), std::vector<std::uint8_t>(3, 0xEE));
}

// The macros come from the header of the architecture the test is built for, so this holds only in
// a PowerPC build; an x86 header has 0x5401 for TCGETS.
TEST(TerminalRequestNumbers, TheHostNumbersAreTheSysrootsPowerPcOnes) {
  EXPECT_EQ(hostterminal::TCGETS_REQUEST, static_cast<std::uint32_t>(TCGETS));
  EXPECT_EQ(hostterminal::TCSETS_REQUEST, static_cast<std::uint32_t>(TCSETS));
  EXPECT_EQ(hostterminal::TCSETSW_REQUEST, static_cast<std::uint32_t>(TCSETSW));
  EXPECT_EQ(hostterminal::TCSETSF_REQUEST, static_cast<std::uint32_t>(TCSETSF));
  EXPECT_EQ(hostterminal::TCGETA_REQUEST, static_cast<std::uint32_t>(TCGETA));
  EXPECT_EQ(hostterminal::TCSETA_REQUEST, static_cast<std::uint32_t>(TCSETA));
  EXPECT_EQ(hostterminal::TCSETAW_REQUEST, static_cast<std::uint32_t>(TCSETAW));
  EXPECT_EQ(hostterminal::TCSETAF_REQUEST, static_cast<std::uint32_t>(TCSETAF));
  EXPECT_EQ(hostterminal::TCSBRK_REQUEST, static_cast<std::uint32_t>(TCSBRK));
  EXPECT_EQ(hostterminal::TCXONC_REQUEST, static_cast<std::uint32_t>(TCXONC));
  EXPECT_EQ(hostterminal::TCFLSH_REQUEST, static_cast<std::uint32_t>(TCFLSH));
  EXPECT_EQ(hostterminal::TIOCGPGRP_REQUEST, static_cast<std::uint32_t>(TIOCGPGRP));
  EXPECT_EQ(hostterminal::TIOCSPGRP_REQUEST, static_cast<std::uint32_t>(TIOCSPGRP));
  EXPECT_EQ(hostterminal::TIOCGWINSZ_REQUEST, static_cast<std::uint32_t>(TIOCGWINSZ));
  EXPECT_EQ(hostterminal::TIOCSWINSZ_REQUEST, static_cast<std::uint32_t>(TIOCSWINSZ));
  EXPECT_EQ(hostterminal::FIONREAD_REQUEST, static_cast<std::uint32_t>(FIONREAD));
  EXPECT_EQ(hostterminal::FIONBIO_REQUEST, static_cast<std::uint32_t>(FIONBIO));
  EXPECT_EQ(hostterminal::FIOCLEX_REQUEST, static_cast<std::uint32_t>(FIOCLEX));
  EXPECT_EQ(hostterminal::FIONCLEX_REQUEST, static_cast<std::uint32_t>(FIONCLEX));
  EXPECT_EQ(hostterminal::FIOASYNC_REQUEST, static_cast<std::uint32_t>(FIOASYNC));
  EXPECT_EQ(hostterminal::TIOCGSID_REQUEST, static_cast<std::uint32_t>(TIOCGSID));
  EXPECT_EQ(hostterminal::TIOCGPTN_REQUEST, static_cast<std::uint32_t>(TIOCGPTN));
  EXPECT_EQ(hostterminal::TIOCSPTLCK_REQUEST, static_cast<std::uint32_t>(TIOCSPTLCK));
}

}  // namespace
