// The terminal requests: host numbers, argument forms, access checks and write-back
// through the recorder; real pseudo-terminals; sessions, the foreground group and the
// host's SIGTTOU action in forked children.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallTest.h"
#include "fuse/syscalls-Slinux-Sx86/TerminalIoctl.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace host = hostterminal;

namespace {

// Checks terminal ioctls from the subject's request number through to the host call and back. Most
// of the tests with a table-entered descriptor put a HostCallRecorder in the host's place: a
// script answers, and the test inspects the number, argument and buffer the host saw, then the
// bytes written back. Others run on a real pseudo-terminal pair. The argument form decides the
// path: a VALUE passes through, ZERO reaches the host as 0, an IN record is converted before the
// call and an OUT record after it. Tests that change sessions or the host's SIGTTOU handler do so
// in a forked child.
enum class Arg { VALUE, ZERO, IN, OUT };

// The two sizes differ where the layouts do: an i386 termios has 36 bytes and the host's 44. Both
// are 0 for requests without a record.
struct RequestCase {
  std::uint32_t subject;
  std::uint32_t host;
  Arg arg;
  std::uint32_t subjectBytes;
  std::uint32_t hostBytes;
};

const std::vector<RequestCase> REQUESTS = {
    {0x5401, host::TCGETS_REQUEST, Arg::OUT, 36, 44},      {0x5402, host::TCSETS_REQUEST, Arg::IN, 36, 44},
    {0x5403, host::TCSETSW_REQUEST, Arg::IN, 36, 44},      {0x5404, host::TCSETSF_REQUEST, Arg::IN, 36, 44},
    {0x5405, host::TCGETA_REQUEST, Arg::OUT, 17, 20},      {0x5406, host::TCSETA_REQUEST, Arg::IN, 17, 20},
    {0x5407, host::TCSETAW_REQUEST, Arg::IN, 17, 20},      {0x5408, host::TCSETAF_REQUEST, Arg::IN, 17, 20},
    {0x5409, host::TCSBRK_REQUEST, Arg::VALUE, 0, 0},      {0x540A, host::TCXONC_REQUEST, Arg::VALUE, 0, 0},
    {0x540B, host::TCFLSH_REQUEST, Arg::VALUE, 0, 0},      {0x540E, host::TIOCSCTTY_REQUEST, Arg::VALUE, 0, 0},
    {0x540F, host::TIOCGPGRP_REQUEST, Arg::OUT, 4, 4},     {0x5410, host::TIOCSPGRP_REQUEST, Arg::IN, 4, 4},
    {0x5412, host::TIOCSTI_REQUEST, Arg::IN, 1, 1},        {0x5413, host::TIOCGWINSZ_REQUEST, Arg::OUT, 8, 8},
    {0x5414, host::TIOCSWINSZ_REQUEST, Arg::IN, 8, 8},     {0x5415, host::TIOCMGET_REQUEST, Arg::OUT, 4, 4},
    {0x5418, host::TIOCMSET_REQUEST, Arg::IN, 4, 4},       {0x541B, host::FIONREAD_REQUEST, Arg::OUT, 4, 4},
    {0x541D, host::TIOCCONS_REQUEST, Arg::ZERO, 0, 0},     {0x541E, host::TIOCGSERIAL_REQUEST, Arg::OUT, 60, 72},
    {0x5420, host::TIOCPKT_REQUEST, Arg::IN, 4, 4},        {0x5421, host::FIONBIO_REQUEST, Arg::IN, 4, 4},
    {0x5422, host::TIOCNOTTY_REQUEST, Arg::ZERO, 0, 0},    {0x5425, host::TCSBRKP_REQUEST, Arg::VALUE, 0, 0},
    {0x5429, host::TIOCGSID_REQUEST, Arg::OUT, 4, 4},      {0x5450, host::FIONCLEX_REQUEST, Arg::ZERO, 0, 0},
    {0x5451, host::FIOCLEX_REQUEST, Arg::ZERO, 0, 0},      {0x5452, host::FIOASYNC_REQUEST, Arg::IN, 4, 4},
    {0x80045430, host::TIOCGPTN_REQUEST, Arg::OUT, 4, 4},  {0x40045431, host::TIOCSPTLCK_REQUEST, Arg::IN, 4, 4},
};

constexpr int TERMINAL = 9;  // a descriptor number the tests enter as a terminal slave

class TerminalRequests : public SubjectCallFixture {
 protected:
  void SetUp() override {
    SubjectCallFixture::SetUp();
    // Follows the base SetUp, as the TearDown undoes the two in reverse order.
    hold(TERMINAL, FDT_PSEUDO_TERMINAL);
  }
  void TearDown() override {
    forget(TERMINAL);
    SubjectCallFixture::TearDown();
  }
  // Starts inside the page, which leaves room for the 64-byte windows the tests fill and compare.
  static constexpr std::uint32_t RECORD = PAGE + 0x100;
};

// The recorder's answer: the host fills its buffer with zeros, or fails with EIO.
long answerZeros(const HostCall& call, int* flag, std::uint32_t bytes, bool fail) {
  if (fail) {
    *flag = 1;
    // The recorder reports failure as a set flag with the positive errno value.
    return EIO;
  }
  // The size test protects the VALUE requests: their third argument is a number such as 0x1234 and
  // not an address, and their hostBytes is 0.
  if (bytes != 0 && call.arguments[2] != 0) std::memset(reinterpret_cast<void*>(call.arguments[2]), 0, bytes);
  return 0;
}

TEST_F(TerminalRequests, EveryRequestReachesItsHostNumberInItsForm) {
  for (const RequestCase& c : REQUESTS) {
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.subject);
    HostCallRecorder recorder([&](const HostCall& call, int* flag) { return answerZeros(call, flag, c.hostBytes, false); },
                              2, c.hostBytes);
    Bench::fill(RECORD, 64, 0xEE);
    // ZERO requests also get 0x1234, so the 0 expected at the host shows that the subject's
    // argument is dropped. The others get a record's address.
    const Outcome outcome = ioctl(TERMINAL, c.subject, c.arg == Arg::VALUE || c.arg == Arg::ZERO ? 0x1234 : RECORD);
    EXPECT_FALSE(outcome.error);
    const std::vector<HostCall> calls = recorder.calls();
    ASSERT_FALSE(calls.empty());
    // The last call counts, as a request may ask the host something first; TCSETA, for one,
    // fetches the current control characters.
    const HostCall& call = calls.back();
    EXPECT_EQ(call.number, SYS_ioctl);
    EXPECT_EQ(call.arguments[0], TERMINAL);
    EXPECT_EQ(static_cast<std::uint32_t>(call.arguments[1]), c.host);
    switch (c.arg) {
      case Arg::VALUE:
        EXPECT_EQ(call.arguments[2], 0x1234);
        break;
      case Arg::ZERO:
        EXPECT_EQ(call.arguments[2], 0);
        break;
      default:
        EXPECT_NE(call.arguments[2], static_cast<long>(RECORD));  // a host record
        EXPECT_EQ(call.buffer.size(), c.hostBytes);
    }
    // Written back: exactly the i386 record.
    const std::uint32_t written = c.arg == Arg::OUT ? c.subjectBytes : 0;
    EXPECT_EQ(Bench::loadBytes(RECORD, written), std::vector<std::uint8_t>(written, 0));
    EXPECT_EQ(Bench::loadBytes(RECORD + written, 64 - written), std::vector<std::uint8_t>(64 - written, 0xEE));
  }
}

TEST_F(TerminalRequests, RecordsAreCheckedWholeAndWrittenBackOnlyOnSuccess) {
  for (const RequestCase& c : REQUESTS) {
    if (c.arg != Arg::IN && c.arg != Arg::OUT) continue;
    SCOPED_TRACE(testing::Message() << std::hex << "0x" << c.subject);
    {
      // The block ends this recorder before the next ones start, and its count covers only the
      // refused calls.
      HostCallRecorder recorder;
      // A record running into the hole after the page, and one the call may not write.
      EXPECT_TRUE(ioctl(TERMINAL, c.subject, PAGE_END - c.subjectBytes + 1).failedWith(EFAULT));
      EXPECT_TRUE(ioctl(TERMINAL, c.subject, UNMAPPED).failedWith(EFAULT));
      // The read-only page is an error just for requests that write back; an IN record may well
      // lie there.
      if (c.arg == Arg::OUT) {
        EXPECT_TRUE(ioctl(TERMINAL, c.subject, READ_ONLY).failedWith(EFAULT));
      }
      EXPECT_EQ(recorder.count(), 0u);
    }
    // At the very end of the page the record fits.
    HostCallRecorder fits([&](const HostCall& call, int* flag) { return answerZeros(call, flag, c.hostBytes, false); });
    // A 36-byte record starts at PAGE_END - 36 here, one byte below the address refused above.
    EXPECT_FALSE(ioctl(TERMINAL, c.subject, PAGE_END - c.subjectBytes).error);
    HostCallRecorder failing([&](const HostCall& call, int* flag) { return answerZeros(call, flag, 0, true); });
    Bench::fill(RECORD, 64, 0xEE);
    EXPECT_TRUE(ioctl(TERMINAL, c.subject, RECORD).failedWith(EIO));
    // Nothing of the host's buffer may reach the subject after an error, even though the address
    // was writable.
    EXPECT_EQ(Bench::loadBytes(RECORD, 64), std::vector<std::uint8_t>(64, 0xEE));
  }
}

TEST_F(TerminalRequests, IntegersAndBytesAreSwappedEachWay) {
  // Stored in the subject's byte order. Four different bytes make a missing or doubled swap
  // visible.
  Bench::store32(RECORD, 0x11223344);
  {
    HostCallRecorder recorder(nullptr, 2, 4);
    // The requests that read a four-byte integer from the subject.
    for (std::uint32_t request : {0x5410u, 0x5418u, 0x5420u, 0x5421u, 0x5452u, 0x40045431u}) {
      ASSERT_FALSE(ioctl(TERMINAL, request, RECORD).error);
      std::int32_t value;
      // Copied out because the recorded buffer is plain bytes with no promise of alignment for an
      // int.
      std::memcpy(&value, recorder.calls().back().buffer.data(), 4);
      EXPECT_EQ(value, 0x11223344) << request;
    }
  }
  {
    HostCallRecorder recorder([](const HostCall& call, int*) {
      // A negative value checks that the sign bit survives the swap.
      const std::int32_t value = -0x55443322;
      std::memcpy(reinterpret_cast<void*>(call.arguments[2]), &value, 4);
      return 0L;
    });
    for (std::uint32_t request : {0x540Fu, 0x5415u, 0x541Bu, 0x5429u, 0x80045430u}) {
      // Cleared for each request, so that the previous answer cannot pass for this one.
      Bench::store32(RECORD, 0);
      ASSERT_FALSE(ioctl(TERMINAL, request, RECORD).error);
      EXPECT_EQ(static_cast<std::int32_t>(Bench::load32(RECORD)), -0x55443322) << request;
    }
  }
  HostCallRecorder recorder(nullptr, 2, 1);
  Bench::storeBytes(RECORD, {'q', 'r'});
  ASSERT_FALSE(ioctl(TERMINAL, 0x5412, RECORD).error);
  // A request for a single byte must take the byte at the address itself, not one end of a swapped
  // word.
  EXPECT_EQ(recorder.calls().back().buffer, std::vector<std::uint8_t>{'q'});
}

TEST_F(TerminalRequests, UnservedRequestsAreLoggedAndTheDeviceQuestionRefusedSilently) {
  HostCallRecorder recorder;
  // Capturing starts right before the call, so that only its own output is compared.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ioctl(TERMINAL, 0x80045432, RECORD).failedWith(EINVAL));  // TIOCGDEV
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (std::uint32_t request : {0x5419u, 0x7413u}) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ioctl(TERMINAL, request, RECORD).failedWith(EINVAL));
    const std::string log = testing::internal::GetCapturedStderr();
    // The log shows the request in decimal: 0x5419 appears as 21529 and 0x7413 as 29715.
    EXPECT_NE(log.find("doTerminalIoctl:Unimplemented IOCTL " + std::to_string(request)), std::string::npos) << log;
  }
  EXPECT_EQ(recorder.count(), 0u);
}

// The host's current termios, as the recorder hands it to a TCGETS.
host::Termios currentRecord() {
  host::Termios record;
  std::memset(&record, 0, sizeof record);
  // The control word is 0xB1F: speed code 0x1F with the size and receive bits.
  record.cflag = host::CUSTOM_SPEED_CODE | 0xB00;
  record.cc[host::END_OF_LINE] = 0x61;
  record.cc[host::SECOND_END_OF_LINE] = 0x62;
  // Two different speeds, so that exchanging them would be noticed.
  record.ispeed = 12345;
  record.ospeed = 54321;
  return record;
}

TEST_F(TerminalRequests, WhatTheI386RecordsCannotCarryStaysTheTerminals) {
  std::vector<host::Termios> set;
  std::vector<host::Termio> setOld;
  bool currentFails = false;
  HostCallRecorder recorder([&](const HostCall& call, int* flag) -> long {
    void* record = reinterpret_cast<void*>(call.arguments[2]);
    const std::uint32_t request = static_cast<std::uint32_t>(call.arguments[1]);
    if (request == host::TCGETS_REQUEST) {
      // The test flips this variable between calls; the script holds it by reference and sees the
      // change.
      if (currentFails) {
        *flag = 1;
        return EIO;
      }
      const host::Termios current = currentRecord();
      std::memcpy(record, &current, sizeof current);
    } else if (request == host::TCSETS_REQUEST) {
      // Copied at once, since the record belongs to the call in progress and is looked at after it
      // has returned.
      set.push_back(*static_cast<host::Termios*>(record));
    } else if (request == host::TCSETA_REQUEST) {
      setOld.push_back(*static_cast<host::Termio*>(record));
    }
    return 0;
  });
  // A custom speed: the host code 0x1F with the terminal's speeds, and back as 0x1000.
  std::vector<std::uint8_t> termios(36, 0);
  termios[8] = 0xB0;  // CS8 | CREAD
  termios[9] = 0x10;  // BOTHER
  Bench::storeBytes(RECORD, termios);
  ASSERT_FALSE(ioctl(TERMINAL, 0x5402, RECORD).error);
  ASSERT_EQ(set.size(), 1u);
  // The i386 word 0x10B0 splits into 0xB0, which becomes 0xB00, and the custom code 0x1000, which
  // becomes 0x1F.
  EXPECT_EQ(set[0].cflag, 0xB1Fu);
  // The i386 record has no room for the speeds. They must be fetched from the terminal before the
  // set, or a custom speed would be set with no number behind it.
  EXPECT_EQ(set[0].ispeed, 12345u);
  EXPECT_EQ(set[0].ospeed, 54321u);
  ASSERT_FALSE(ioctl(TERMINAL, 0x5401, RECORD).error);
  // Reading back drops the speeds again and leaves the code alone.
  EXPECT_EQ(Bench::load32(RECORD + 8), 0x10B0u);
  // termio: VEOL and VEOL2 from the terminal, 0 when it cannot be asked.
  std::vector<std::uint8_t> termio(17, 0);
  Bench::storeBytes(RECORD, termio);
  ASSERT_FALSE(ioctl(TERMINAL, 0x5406, RECORD).error);
  currentFails = true;
  // The request still succeeds when the terminal cannot be queried; only the two characters fall
  // back to 0.
  ASSERT_FALSE(ioctl(TERMINAL, 0x5406, RECORD).error);
  ASSERT_EQ(setOld.size(), 2u);
  EXPECT_EQ(setOld[0].cc[host::END_OF_LINE], 0x61);
  EXPECT_EQ(setOld[0].cc[host::SECOND_END_OF_LINE], 0x62);
  EXPECT_EQ(setOld[1].cc[host::END_OF_LINE], 0);
  EXPECT_EQ(setOld[1].cc[host::SECOND_END_OF_LINE], 0);
}

TEST_F(TerminalRequests, TheSerialRecordKeepsItsFieldsAndLowHalves) {
  HostCallRecorder recorder([](const HostCall& call, int*) {
    host::Serial serial;
    // If converted padding or reserved bytes leaked through, 0x77 would appear where zeros are
    // expected below.
    std::memset(&serial, 0x77, sizeof serial);  // padding and reserved bytes too
    serial.type = 1;
    serial.line = 2;
    serial.port = 3;
    serial.irq = 4;
    serial.flags = 5;
    serial.xmitFifoSize = 6;
    serial.customDivisor = 7;
    serial.baudBase = 8;
    serial.closeDelay = 0x0909;
    serial.ioType = 10;
    serial.hub6 = 11;
    serial.closingWait = 0x0C0C;
    serial.closingWait2 = 0x0D0D;
    serial.iomemBase = 0x123456789ABCDEF0;
    serial.iomemRegShift = 0x0E0F;
    serial.portHigh = 0x10111213;
    serial.iomapBase = 0xFEDCBA9876543210;
    std::memcpy(reinterpret_cast<void*>(call.arguments[2]), &serial, sizeof serial);
    return 0L;
  });
  Bench::fill(RECORD, 64, 0xEE);
  ASSERT_FALSE(ioctl(TERMINAL, 0x541E, RECORD).error);
  std::vector<std::uint8_t> expected;
  auto word = [&](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  auto half = [&](std::uint16_t value) {
    expected.push_back(static_cast<std::uint8_t>(value));
    expected.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  // The eight leading words, type to baudBase, were numbered 1 to 8 in record order.
  for (std::uint32_t i = 1; i <= 8; ++i) word(i);
  half(0x0909);
  expected.push_back(10);
  expected.push_back(0);  // reserved_char
  word(11);
  half(0x0C0C);
  half(0x0D0D);
  // The host's field has 64 bits and the i386 one 32, so 0x123456789ABCDEF0 keeps its low
  // 0x9ABCDEF0.
  word(0x9ABCDEF0);  // iomem_base's low half
  half(0x0E0F);
  // Two bytes of padding bring the next word to a multiple of four.
  half(0);
  word(0x10111213);
  word(0x76543210);  // iomap_base's low half
  // Ten words, one byte pair and the rest make 60 bytes in all: 32 for the first eight words and
  // 28 after them.
  EXPECT_EQ(Bench::loadBytes(RECORD, 60), expected);
  EXPECT_EQ(Bench::loadBytes(RECORD + 60, 4), std::vector<std::uint8_t>(4, 0xEE));
}

TEST_F(TerminalRequests, TheConsoleRecordIsReadInTheKernelsFieldsAndAnswersInItsFirstByte) {
  std::vector<std::vector<std::uint8_t>> seen;
  HostCallRecorder recorder([&](const HostCall& call, int*) {
    auto* record = reinterpret_cast<std::uint8_t*>(call.arguments[2]);
    if (record == nullptr) return 0L;
    seen.emplace_back(record, record + 36);
    // Written for every subcode, so that the cases without an answer show that this byte is not
    // passed on.
    record[0] = 0x42;
    return 0L;
  });
  std::vector<std::uint8_t> bytes(36);
  for (int i = 0; i < 36; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  struct Case {
    // The first byte selects how the other 35 are read, so the swapped fields depend on it.
    std::uint8_t subcode;
    std::vector<std::pair<int, int>> swaps;  // offset and width of the swapped fields
    bool answers;
  };
  const std::vector<Case> cases = {
      {2, {{2, 2}, {4, 2}, {6, 2}, {8, 2}, {10, 2}}, false},
      {5, {{4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}, {24, 4}, {28, 4}, {32, 4}}, false},
      {13, {{4, 4}}, false},
      {6, {}, true},
      {7, {}, true},
      {17, {}, true},
      {3, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.subcode));
    bytes[0] = c.subcode;
    Bench::storeBytes(RECORD, bytes);
    ASSERT_FALSE(ioctl(TERMINAL, 0x541C, RECORD).error);
    std::vector<std::uint8_t> expected = bytes;
    // A swap reverses the bytes within one field only. Subcode 2 has five two-byte fields from
    // offset 2 on, and byte 1 stays as it is.
    for (const auto& swap : c.swaps) std::reverse(expected.begin() + swap.first, expected.begin() + swap.first + swap.second);
    EXPECT_EQ(seen.back(), expected);
    std::vector<std::uint8_t> after = bytes;
    // Only the first byte may change, and the multi-byte fields must not come back in the host's
    // order.
    if (c.answers) after[0] = 0x42;
    EXPECT_EQ(Bench::loadBytes(RECORD, 36), after);
  }
  // A record cut short by the hole: its readable part, zeros after it.
  Bench::storeBytes(PAGE_END - 4, {6, 1, 2, 3});
  ASSERT_FALSE(ioctl(TERMINAL, 0x541C, PAGE_END - 4).error);
  std::vector<std::uint8_t> cut = {6, 1, 2, 3};
  // The host still gets a full 36-byte record, here four bytes from the subject and 32 zeros.
  cut.resize(36, 0);
  EXPECT_EQ(seen.back(), cut);
  EXPECT_EQ(Bench::loadBytes(PAGE_END - 4, 1), std::vector<std::uint8_t>{0x42});
  // Unreadable, or an answer the subject's page cannot take: nothing reaches the host.
  const std::size_t before = recorder.count();
  EXPECT_TRUE(ioctl(TERMINAL, 0x541C, UNMAPPED).failedWith(EFAULT));
  // Subcode 6 answers in its first byte. The record can be read here but not written, and the
  // refusal has to come before the host acts.
  Bench::storeBytes(READ_ONLY, {6});
  EXPECT_TRUE(ioctl(TERMINAL, 0x541C, READ_ONLY).failedWith(EFAULT));
  EXPECT_EQ(recorder.count(), before);
}

// A real pseudo-terminal: the master entered as a terminal (kind 10), the slave as a
// terminal slave (kind 11).
class PseudoTerminal : public SubjectCallFixture {
 protected:
  void SetUp() override {
    SubjectCallFixture::SetUp();
    // O_NOCTTY keeps either end from becoming the controlling terminal of the test process.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    // The slave cannot be opened while it is locked, so this comes before the open below.
    ASSERT_EQ(unlockpt(master), 0);
    ASSERT_EQ(ptsname_r(master, slavePath, sizeof slavePath), 0);
    slave = open(slavePath, O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    hold(master, FDT_TERMINAL);
    hold(slave, FDT_PSEUDO_TERMINAL);
  }
  void TearDown() override {
    // The table entries go before the descriptors are closed, so that none is left for a number
    // the system may hand out again.
    forget(master);
    forget(slave);
    close(slave);
    close(master);
    SubjectCallFixture::TearDown();
  }
  static constexpr std::uint32_t RECORD = PAGE + 0x100;
  int master = -1;
  int slave = -1;
  char slavePath[64] = {};
};

// Builds the expected bytes in i386 order by shifts, independent of the host: 0xBF becomes BF 00
// 00 00.
std::vector<std::uint8_t> littleWords(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t word : words)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
  return bytes;
}

TEST_F(PseudoTerminal, AFreshSlaveReadsAsAnI386TerminalDoes) {
  ASSERT_FALSE(ioctl(slave, 0x5401, RECORD).error);
  EXPECT_EQ(Bench::loadBytes(RECORD, 16), littleWords({0x500, 0x5, 0xBF, 0x8A3B}));
  // Byte 16, the line discipline, is passed over, and the last two of the 19 characters are not
  // compared.
  EXPECT_EQ(Bench::loadBytes(RECORD + 17, 17),
            (std::vector<std::uint8_t>{3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22, 0}));
}

TEST_F(PseudoTerminal, EveryBitAPseudoTerminalKeepsReadsBackEqual) {
  // All i386 bits with a host counterpart, but those a pseudo-terminal does not keep:
  // PARENB (cleared), other character sizes than CS8 (forced) and CMSPAR.
  std::vector<std::uint8_t> record = littleWords({0x77FF, 0xFFFF, 0x80000FBF & ~0x100u, 0x1DFFF});
  record.push_back(0);  // c_line
  for (int i = 0; i < 19; ++i) record.push_back(static_cast<std::uint8_t>(0x40 + i));
  Bench::storeBytes(RECORD, record);
  ASSERT_FALSE(ioctl(slave, 0x5403, RECORD).error);  // TCSETSW
  // The answer goes to a second record filled with 0xEE, so that the request's own bytes cannot
  // pass for it.
  Bench::fill(RECORD + 0x100, 36, 0xEE);
  ASSERT_FALSE(ioctl(slave, 0x5401, RECORD + 0x100).error);
  // 34 bytes are the four words, the line byte and 17 characters.
  EXPECT_EQ(Bench::loadBytes(RECORD + 0x100, 34), std::vector<std::uint8_t>(record.begin(), record.begin() + 34));
}

TEST_F(PseudoTerminal, WindowSizeQueueLockNumberAndNonBlockingMode) {
  // The window set on the master reads back on the slave.
  Bench::storeBytes(RECORD, {31, 0, 97, 0, 0x80, 2, 0xE0, 1});
  ASSERT_FALSE(ioctl(master, 0x5414, RECORD).error);
  Bench::fill(RECORD, 8, 0);
  ASSERT_FALSE(ioctl(slave, 0x5413, RECORD).error);
  EXPECT_EQ(Bench::loadBytes(RECORD, 8), (std::vector<std::uint8_t>{31, 0, 97, 0, 0x80, 2, 0xE0, 1}));
  // A line written to the master waits on the slave.
  ASSERT_EQ(write(master, "hello\n", 6), 6);
  pollfd ready{slave, POLLIN, 0};
  // Input reaches the slave asynchronously, so the queue is only measured once poll reports it.
  ASSERT_EQ(poll(&ready, 1, 10000), 1);
  ASSERT_FALSE(ioctl(slave, 0x541B, RECORD).error);
  EXPECT_EQ(Bench::load32(RECORD), 6u);
  // The slave's number is the host's.
  int number = -1;
  // The qualified name is the C library's call on the host; the unqualified one goes through the
  // fixture as the subject.
  ASSERT_EQ(::ioctl(master, TIOCGPTN, &number), 0);
  ASSERT_FALSE(ioctl(master, 0x80045430, RECORD).error);
  EXPECT_EQ(Bench::load32(RECORD), static_cast<std::uint32_t>(number));
  // FIONBIO sets O_NONBLOCK.
  Bench::store32(RECORD, 1);
  ASSERT_FALSE(ioctl(slave, 0x5421, RECORD).error);
  EXPECT_NE(fcntl(slave, F_GETFL) & O_NONBLOCK, 0);
  // Locked, the slave cannot be opened again.
  Bench::store32(RECORD, 1);
  ASSERT_FALSE(ioctl(master, 0x40045431, RECORD).error);
  // Cleared so that the EIO below can only stem from this open.
  errno = 0;
  EXPECT_EQ(open(slavePath, O_RDWR | O_NOCTTY), -1);
  EXPECT_EQ(errno, EIO);
}

// -- sessions, the foreground group and SIGTTOU ------------------------------------------

int ttouSeen = 0;
// Its address is what matters: hostTtouHandler() is compared with it to see whether the host's
// action was put back.
void onTtou(int) { ++ttouSeen; }

// The host's SIGTTOU handler of the calling process.
void (*hostTtouHandler())(int) {
  struct sigaction now;
  // With no new action given, sigaction only reports the current one.
  sigaction(SIGTTOU, nullptr, &now);
  return now.sa_handler;
}

void installHostTtouHandler() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &onTtou;  // no SA_RESTART, as the translator's own handlers
  sigemptyset(&action.sa_mask);
  sigaction(SIGTTOU, &action, nullptr);
}

TEST_F(PseudoTerminal, AJobInTheBackgroundTakesTheForegroundWhileTheSubjectIgnoresSigttou) {
  // Each step leaves with its own code, so a wrong status names the step that failed. _exit keeps
  // the child from running the test program's exit handlers.
  EXPECT_EQ(statusOfChild([&] {
              // The child leads a session on the slave.
              if (setsid() < 0) _exit(1);
              // The slave was opened with O_NOCTTY, so the session must take it explicitly before
              // there is a foreground group to ask for.
              if (ioctl(slave, 0x540E, 0).error) _exit(2);
              Bench::store32(RECORD, 0);
              // A session leader's group number is its process number, which is therefore the
              // expected foreground group.
              if (ioctl(slave, 0x540F, RECORD).error || Bench::load32(RECORD) != static_cast<std::uint32_t>(getpid()))
                _exit(3);
              const pid_t job = fork();
              if (job == 0) {
                // A job in its own group, in the background.
                if (setpgid(0, 0) != 0) _exit(10);
                installHostTtouHandler();
                SubjectSignalAction* entry = bench.context->getSignalActionEntry(SIGTTOU);
                Bench::store32(RECORD, static_cast<std::uint32_t>(getpid()));
                // With a subject handler the host's handler interrupts the request.
                entry->handler = 0x08048000;
                // The kernel signals a background caller of this request. Since onTtou is
                // installed without SA_RESTART, the call returns EINTR instead of starting again.
                if (!ioctl(slave, 0x5410, RECORD).failedWith(EINTR)) _exit(11);
                // Ignoring SIGTTOU, it succeeds; the host's handler is back afterwards,
                // also after a refused record and an unserved request.
                entry->handler = SUBJECT_SIG_IGN;
                // An early return must also leave the host's handler in place, hence the check
                // after each refusal.
                if (!ioctl(slave, 0x5410, UNMAPPED).failedWith(EFAULT)) _exit(12);
                if (hostTtouHandler() != &onTtou) _exit(13);
                if (!ioctl(slave, 0x5419, RECORD).failedWith(EINVAL)) _exit(14);
                if (hostTtouHandler() != &onTtou) _exit(15);
                // Now the host ignores SIGTTOU for the length of the request, which is when the
                // kernel lets a background process take the terminal.
                const Outcome taken = ioctl(slave, 0x5410, RECORD);
                if (taken.error || taken.value != 0) _exit(16);
                if (hostTtouHandler() != &onTtou) _exit(17);
                if (tcgetpgrp(slave) != getpid()) _exit(18);
                // In the foreground, it gives the terminal back.
                Bench::store32(RECORD, static_cast<std::uint32_t>(getppid()));
                if (ioctl(slave, 0x5410, RECORD).error) _exit(19);
                _exit(0);
              }
              int status = 0;
              if (waitpid(job, &status, 0) != job || !WIFEXITED(status)) _exit(4);
              // The job's codes start at 10 and pass through unchanged, so they do not mix with
              // the leader's 1 to 5.
              if (WEXITSTATUS(status) != 0) _exit(WEXITSTATUS(status));
              if (tcgetpgrp(slave) != getpid()) _exit(5);
              _exit(0);
            }),
            0);
}

// The process-emulation object whose host sigaction always fails.
class RefusingFuse : public Fuse {
 public:
  // Stands for a host that refuses to change a signal action.
  int setTargetSigaction(int, const struct sigaction*, struct sigaction*) override { return EINVAL; }
};

using PseudoTerminalDeath = PseudoTerminal;

TEST_F(PseudoTerminalDeath, AFailingSigttouSwapEndsTheProcess) {
  RefusingFuse refusing;
  theFuse = &refusing;
  // The host's action is swapped only while the subject ignores SIGTTOU, so without this line the
  // failure would not be reached.
  bench.context->getSignalActionEntry(SIGTTOU)->handler = SUBJECT_SIG_IGN;
  // The call runs in a child process of the test framework, so the parent goes on and has to undo
  // its own changes below.
  EXPECT_EXIT(ioctl(slave, 0x5401, RECORD), ::testing::ExitedWithCode(1),
              "Reached a section of a function which has not yet been implemented\\.");
  bench.context->getSignalActionEntry(SIGTTOU)->handler = SUBJECT_SIG_DFL;
  // The local object dies with this test, so the global pointer must leave it first.
  theFuse = &fuse;
}

TEST_F(TerminalRequests, OverlappingCallsPutTheHostsSigttouActionBack) {
  // Two threads' requests overlap: the first is still in the host while the second starts,
  // and the second ends last.
  EXPECT_EQ(statusOfChild([&] {
              installHostTtouHandler();
              // The second thread needs a context of its own; it is not released because the child
              // ends with _exit.
              ThreadContext* second = new ThreadContext();
              second->initialise();
              bench.context->getSignalActionEntry(SIGTTOU)->handler = SUBJECT_SIG_IGN;
              second->getSignalActionEntry(SIGTTOU)->handler = SUBJECT_SIG_IGN;
              std::atomic<int> arrived{0};
              std::atomic<bool> firstDone{false};
              HostCallRecorder recorder([&](const HostCall&, int*) {
                // The increment is atomic, so each call gets its own number. The first waits until
                // the second is in the host, and the second until the first has returned.
                const int order = ++arrived;
                if (order == 1) {
                  while (arrived.load() < 2) std::this_thread::yield();
                } else {
                  while (!firstDone.load()) std::this_thread::yield();
                }
                return 0L;
              });
              std::thread other([&] {
                // Set from within the thread, because gettid names its caller.
                second->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
                while (arrived.load() < 1) std::this_thread::yield();
                int flag = 0;
                // Called directly and not through the bench, since the two calls need different
                // contexts. The request passes a plain value and needs no record.
                doTerminalIoctl(second, SyscallError{&flag, nullptr}, TERMINAL, 0x540B, 0);
              });
              int flag = 0;
              doTerminalIoctl(bench.context, SyscallError{&flag, nullptr}, TERMINAL, 0x540B, 0);
              // Set only after the whole first call is over, including its part in putting the
              // action back, so the second finishes last.
              firstDone = true;
              other.join();
              // If each call saved and restored on its own, the second would have saved "ignore"
              // during the first and put that back last. onTtou in place shows that the overlap is
              // accounted for.
              _exit(hostTtouHandler() == &onTtou ? 0 : 1);
            }),
            0);
}

}  // namespace
