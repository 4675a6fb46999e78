// The sound, real-time-clock, USB and Bluetooth families of ioctl through the recorder: host
// numbers and records, what is written back, and requests whose records run into unmapped
// or read-only pages.
#include <linux/rtc.h>
#include <linux/usbdevice_fs.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallTest.h"
#include "fuse/syscalls-linux26-Tppc64/HostBluetoothRecords.h"

namespace {

namespace bt = hostbluetooth;

// These are numbers in the subject's table. The recorder takes the host calls in the tests, so no
// real device has to stand behind them, and the number reaches the host call unchanged.
constexpr int DSP = 11;
constexpr int CLOCK = 12;
constexpr int USB = 13;
constexpr int RFCOMM = 14;
constexpr int HCI = 15;
constexpr int BNEP = 16;
constexpr int HIDP = 17;

// Fixture that holds one descriptor for each device family. The kind given to hold decides who
// answers a request, which matters because HCI and HIDP share the request number 0x800448D2. The
// page is filled with 0xEE, so a byte that a call should have left alone shows up when it changes.
class DeviceIoctls : public SubjectCallFixture {
 protected:
  void SetUp() override {
    SubjectCallFixture::SetUp();
    hold(DSP, FDT_SOUND_DSP);
    hold(CLOCK, FDT_RTC);
    hold(USB, 0);
    hold(RFCOMM, 48);
    hold(HCI, 49);
    hold(BNEP, 51);
    hold(HIDP, 52);
    Bench::fill(PAGE, 0x1000, 0xEE);
  }
  void TearDown() override {
    for (int fd : {DSP, CLOCK, USB, RFCOMM, HCI, BNEP, HIDP}) forget(fd);
    SubjectCallFixture::TearDown();
  }
  // Lies inside the page, so there is filler after the record for the tests to check.
  static constexpr std::uint32_t RECORD = PAGE + 0x100;

  // The log the call leaves.
  std::string logOf(int fd, std::uint32_t request, std::uint32_t argument, Outcome* outcome) {
    // The capture has to surround the call, because the log goes to stderr. The outcome is
    // returned through the pointer, since the log text is the return value.
    testing::internal::CaptureStderr();
    *outcome = ioctl(fd, request, argument);
    return testing::internal::GetCapturedStderr();
  }
};

// Copies the record out of the host call's argument, which arrives as a plain long. Copying the
// bytes makes no demand on the alignment of the address.
template <typename T>
T hostRecordAt(long address) {
  T record;
  std::memcpy(&record, reinterpret_cast<const void*>(address), sizeof record);
  return record;
}

// The counterpart of hostRecordAt: it plays the kernel writing its answer into the caller's
// record. The address must have room for the whole type.
template <typename T>
void answerRecord(long address, const T& record) {
  std::memcpy(reinterpret_cast<void*>(address), &record, sizeof record);
}

std::vector<std::uint8_t> ints(std::initializer_list<std::uint32_t> values) {
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t value : values) {
    // Lowest byte first, as the subject stores numbers: 44100 is 0xAC44 and becomes 44 AC 00 00.
    // The host's side of the tables is written out highest byte first.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  return bytes;
}

// -- sound, clock, USB -------------------------------------------------------------------

TEST_F(DeviceIoctls, SoundClockAndUsbRequestsReachTheHostInItsNumbersAndRecords) {
  struct Case {
    const char* name;
    int fd;
    std::uint32_t request;
    std::uint32_t argument;
    std::vector<std::uint8_t> subjectIn;  // stored at RECORD first
    long hostRequest;                     // -1: no host call
    // The host's answer into its argument, and what the subject then holds at RECORD.
    std::vector<std::uint8_t> hostAnswer;
    std::vector<std::uint8_t> subjectOut;
    std::vector<std::uint8_t> hostSeen;  // the host's record as handed over (empty: not checked)
    long hostArgument;                   // for a value argument (else -1)
  };
  // The host numbers differ in their direction bits: i386 marks a read with 0x80000000 and a write
  // with 0x40000000, ppc64 the other way round, and it marks a request without data with
  // 0x20000000. So 0x80045017 becomes 0x40045017. RTC_IRQP_SET also changes its size field from 4
  // to 8, the width of a long on the host.
  const std::vector<Case> cases = {
      {"SNDCTL_DSP_SPEED", DSP, 0xC0045002, RECORD, ints({44100}), 0xC0045002, {0, 0, 0xBB, 0x80} /* 48000 */,
       ints({48000}), {0, 0, 0xAC, 0x44}, -1},
      {"SNDCTL_DSP_NONBLOCK", DSP, 0x500E, 0, {}, -1, {}, {}, {}, -1},
      {"SNDCTL_DSP_RESET", DSP, 0x5000, 0x77, {}, 0x20005000, {}, {}, {}, 0},
      {"SNDCTL_DSP_GETODELAY", DSP, 0x80045017, RECORD, {}, 0x40045017, {0, 0, 0x12, 0x34}, ints({0x1234}), {}, -1},
      {"SNDCTL_DSP_GETOPTR", DSP, 0x800C5012, RECORD, {}, 0x400C5012,
       {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}, ints({1, 2, 3}), {}, -1},
      {"SNDCTL_DSP_GETOSPACE", DSP, 0x8010500C, RECORD, {}, 0x4010500C,
       {0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7}, ints({4, 5, 6, 7}), {}, -1},
      {"SOUND_MIXER_READ_DEVMASK", DSP, 0x80044DFE, RECORD, {}, 0x40044DFE, {0, 0, 0, 9}, ints({9}), {}, -1},
      {"RTC_RD_TIME", CLOCK, 0x80247009, RECORD, {}, 0x40247009,
       {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0xFF, 0xFF,
        0xFF, 0xFF},
       ints({1, 2, 3, 4, 5, 6, 7, 8, 0xFFFFFFFF}), {}, -1},
      {"RTC_SET_TIME", CLOCK, 0x4024700A, RECORD, ints({59, 58, 23, 31, 11, 126, 3, 364, 0}), 0x8024700A, {}, {},
       {0, 0, 0, 59, 0, 0, 0, 58, 0, 0, 0, 23, 0, 0, 0, 31, 0, 0, 0, 11, 0, 0, 0, 126, 0, 0, 0, 3, 0, 0, 1, 108, 0, 0,
        0, 0},
       -1},
      {"RTC_IRQP_SET", CLOCK, 0x4004700C, 64, {}, 0x8008700C, {}, {}, {}, 64},
      {"RTC_AIE_ON", CLOCK, 0x7001, 0, {}, 0x20007001, {}, {}, {}, 0},
      {"USBDEVFS_CLAIMINTERFACE", USB, 0x8004550F, RECORD, ints({2}), 0x4004550F, {}, {}, {0, 0, 0, 2}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Refilled for each case, so that bytes written by the case before cannot pass for an answer
    // or spoil the check behind the record.
    Bench::fill(PAGE, 0x1000, 0xEE);
    if (!c.subjectIn.empty()) Bench::storeBytes(RECORD, c.subjectIn);
    // The last argument tells the recorder how many bytes to keep from the buffer behind argument
    // 2. They are kept as handed over: for SNDCTL_DSP_SPEED the record must show 44100, although
    // the lambda puts 48000 in the same place.
    HostCallRecorder recorder(
        [&](const HostCall& call, int*) {
          if (!c.hostAnswer.empty())
            std::memcpy(reinterpret_cast<void*>(call.arguments[2]), c.hostAnswer.data(), c.hostAnswer.size());
          return 0L;
        },
        2, c.hostSeen.size());
    const Outcome outcome = ioctl(c.fd, c.request, c.argument);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value, 0);
    const std::vector<HostCall> calls = recorder.calls();
    // SNDCTL_DSP_NONBLOCK is answered without asking the host, so there is no recorded call to
    // look at and the remaining checks are skipped.
    if (c.hostRequest == -1) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].number, SYS_ioctl);
    EXPECT_EQ(calls[0].arguments[0], c.fd);
    // Both sides are cut to 32 bits, because a request with its top bit set may arrive
    // sign-extended in the long argument.
    EXPECT_EQ(static_cast<std::uint32_t>(calls[0].arguments[1]), static_cast<std::uint32_t>(c.hostRequest));
    // For these cases the argument is a value and not an address. SNDCTL_DSP_RESET takes none, so
    // the subject's 0x77 must not get through and the host receives 0.
    if (c.hostArgument != -1) {
      EXPECT_EQ(calls[0].arguments[2], c.hostArgument);
    }
    if (!c.hostSeen.empty()) {
      EXPECT_EQ(calls[0].buffer, c.hostSeen);
    }
    // Written back: the record's bytes and nothing after them.
    const std::uint32_t written = static_cast<std::uint32_t>(c.subjectOut.size());
    if (written != 0) {
      EXPECT_EQ(Bench::loadBytes(RECORD, written), c.subjectOut);
    }
    // The larger of the two sizes is used, since the bytes stored as input also replace filler. A
    // case without any record checks from RECORD itself.
    const std::uint32_t kept = static_cast<std::uint32_t>(std::max(c.subjectIn.size(), c.subjectOut.size()));
    EXPECT_EQ(Bench::loadBytes(RECORD + kept, 16), std::vector<std::uint8_t>(16, 0xEE));
  }
}

TEST_F(DeviceIoctls, UsbTransfersWidenTheDataPointerAndWriteItsLowHalfBack) {
  // Half a page in, well clear of the record, so that the device's data and the record written
  // back cannot overlap.
  const std::uint32_t data = PAGE + 0x800;
  // bRequestType 0x80, bRequest 6, wValue 0x0100, wIndex 0, wLength 18, timeout 1000, data.
  Bench::storeBytes(RECORD, {0x80, 6, 0x00, 0x01, 0, 0, 18, 0});
  Bench::store32(RECORD + 8, 1000);
  // The subject's pointer takes 4 bytes at offset 12. The host's takes 8 and has to start at 16,
  // so the record grows from 16 to 24 bytes and the size inside the request number from 0x10 to
  // 0x18.
  Bench::store32(RECORD + 12, data);
  usbdevfs_ctrltransfer seen{};
  HostCallRecorder recorder([&](const HostCall& call, int*) {
    seen = hostRecordAt<usbdevfs_ctrltransfer>(call.arguments[2]);
    // The device's bytes land at the subject's own address; the host changes the timeout.
    std::memcpy(seen.data, "\x12\x01", 2);
    usbdevfs_ctrltransfer answer = seen;
    // The changed timeout is what shows that the record is copied back after the call, since the
    // other fields return as they were sent.
    answer.timeout = 500;
    answerRecord(call.arguments[2], answer);
    return 18L;
  });
  const Outcome control = ioctl(USB, 0xC0105500, RECORD);
  ASSERT_FALSE(control.error);
  // The host's return value is the number of bytes transferred and has to reach the subject as the
  // result, not be flattened to 0.
  EXPECT_EQ(control.value, 18);
  ASSERT_EQ(recorder.count(), 1u);
  EXPECT_EQ(static_cast<std::uint32_t>(recorder.calls()[0].arguments[1]), 0xC0185500u);
  EXPECT_EQ(seen.bRequestType, 0x80);
  EXPECT_EQ(seen.bRequest, 6);
  EXPECT_EQ(seen.wValue, 0x0100);
  EXPECT_EQ(seen.wLength, 18);
  EXPECT_EQ(seen.timeout, 1000u);
  EXPECT_EQ(reinterpret_cast<std::uint64_t>(seen.data), data);
  EXPECT_EQ(Bench::loadBytes(data, 2), (std::vector<std::uint8_t>{0x12, 0x01}));
  EXPECT_EQ(Bench::load32(RECORD + 8), 500u);
  EXPECT_EQ(Bench::load32(RECORD + 12), data);
  // The host's record is 8 bytes longer than the subject's. Copying it back at its own size would
  // run over these bytes.
  EXPECT_EQ(Bench::loadBytes(RECORD + 16, 4), std::vector<std::uint8_t>(4, 0xEE));

  // The bulk transfer: endpoint, length, timeout and data.
  Bench::store32(RECORD, 0x81);
  Bench::store32(RECORD + 4, 64);
  Bench::store32(RECORD + 8, 250);
  Bench::store32(RECORD + 12, data);
  usbdevfs_bulktransfer bulk{};
  HostCallRecorder bulkRecorder([&](const HostCall& call, int*) {
    bulk = hostRecordAt<usbdevfs_bulktransfer>(call.arguments[2]);
    return 64L;
  });
  EXPECT_EQ(ioctl(USB, 0xC0105502, RECORD).value, 64);
  EXPECT_EQ(static_cast<std::uint32_t>(bulkRecorder.calls()[0].arguments[1]), 0xC0185502u);
  EXPECT_EQ(bulk.ep, 0x81u);
  EXPECT_EQ(bulk.len, 64u);
  EXPECT_EQ(bulk.timeout, 250u);
  EXPECT_EQ(reinterpret_cast<std::uint64_t>(bulk.data), data);

  // Data at an unmapped address reaches the host there; the host's EFAULT is the answer.
  Bench::store32(RECORD + 12, UNMAPPED);
  // The data pointer is not checked ahead of the call, unlike the record that contains it. Setting
  // the flag marks the answer as a failure, and the returned number is then the errno.
  HostCallRecorder faulting([&](const HostCall& call, int* flag) {
    bulk = hostRecordAt<usbdevfs_bulktransfer>(call.arguments[2]);
    *flag = 1;
    return static_cast<long>(EFAULT);
  });
  EXPECT_TRUE(ioctl(USB, 0xC0105502, RECORD).failedWith(EFAULT));
  EXPECT_EQ(reinterpret_cast<std::uint64_t>(bulk.data), UNMAPPED);
}

TEST_F(DeviceIoctls, RecordsOutsideTheSubjectsMemoryAndHostFailuresWriteNothing) {
  struct Case {
    int fd;
    std::uint32_t request;
    std::uint32_t bytes;
    // Says whether the record is written back, which decides if a read-only page must be refused.
    // The direction bits do not settle it: 0x80045510 is encoded as a read but listed here as
    // writing nothing.
    bool writes;
  };
  const std::vector<Case> cases = {
      {DSP, 0xC0045002, 4, true},   {DSP, 0x80045017, 4, true},  {DSP, 0x800C5012, 12, true},
      {DSP, 0x8010500C, 16, true},  {CLOCK, 0x80247009, 36, true}, {CLOCK, 0x4024700A, 36, false},
      {USB, 0xC0105500, 16, true},  {USB, 0xC0105502, 16, true},  {USB, 0x80045510, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.request);
    {
      HostCallRecorder recorder;
      // Starting one byte too late leaves just the record's last byte outside the page, so a check
      // of the first byte alone would miss it.
      EXPECT_TRUE(ioctl(c.fd, c.request, PAGE_END - c.bytes + 1).failedWith(EFAULT));
      EXPECT_TRUE(ioctl(c.fd, c.request, UNMAPPED).failedWith(EFAULT));
      if (c.writes) {
        EXPECT_TRUE(ioctl(c.fd, c.request, READ_ONLY).failedWith(EFAULT));
      }
      EXPECT_EQ(recorder.count(), 0u);
    }
    HostCallRecorder failing([](const HostCall& call, int* flag) {
      // The host scribbles into its buffer and then fails. The 0x55 bytes must stay there, because
      // a failed call may not copy anything back to the subject.
      std::memset(reinterpret_cast<void*>(call.arguments[2]), 0x55, 4);
      *flag = 1;
      return static_cast<long>(EIO);
    });
    Bench::fill(PAGE, 0x1000, 0xEE);
    EXPECT_TRUE(ioctl(c.fd, c.request, RECORD).failedWith(EIO));
    // The largest record here has 36 bytes, so 64 covers the whole record and some filler behind
    // it.
    EXPECT_EQ(Bench::loadBytes(RECORD, 64), std::vector<std::uint8_t>(64, 0xEE));
  }
}

TEST_F(DeviceIoctls, UnservedRequestsAreLoggedUnderTheirFamily) {
  struct Case {
    int fd;
    std::uint32_t request;
    const char* family;
  };
  HostCallRecorder recorder;
  for (const Case& c : {Case{DSP, 0x541B, "doSoundIoctl"}, Case{CLOCK, 0x80247008, "doRTCIoctl"},
                        Case{USB, 0x5503, "doUsbIoctl"}, Case{HCI, 0x400448C9, "doHCIBluetoothIoctl"},
                        Case{HIDP, 0x400448C8, "doHIDPBluetoothIoctl"}, Case{RFCOMM, 0x400452C8, "doRFCOMMBluetoothIoctl"},
                        Case{BNEP, 0x400442C8, "doBNEPBluetoothIoctl"}}) {
    SCOPED_TRACE(c.family);
    Outcome outcome;
    const std::string log = logOf(c.fd, c.request, RECORD, &outcome);
    EXPECT_TRUE(outcome.failedWith(EINVAL));
    // The log prints the request as a signed number, so the expected text needs the same cast:
    // 0x80247008 appears as -2145095672.
    EXPECT_NE(log.find(std::string(c.family) + ":Unimplemented IOCTL " + std::to_string(static_cast<int>(c.request))),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(recorder.count(), 0u);
}

// -- Bluetooth ----------------------------------------------------------------------------

TEST_F(DeviceIoctls, DeviceListsComeBackAsTheHostAnswersThem) {
  // HCI: the subject asks for 16, the host has two adapters.
  Bench::storeBytes(RECORD, {16, 0});
  HostCallRecorder hci([](const HostCall& call, int*) {
    auto* head = reinterpret_cast<std::uint8_t*>(call.arguments[2]);
    // The subject stored the bytes 16, 0. The host must see them as the number 16 in its own byte
    // order, not as 4096.
    EXPECT_EQ(hostRecordAt<std::uint16_t>(call.arguments[2]), 16);
    const std::uint16_t two = 2;
    std::memcpy(head, &two, 2);
    for (std::uint16_t i = 0; i < 2; ++i) {
      bt::HciDeviceRequest entry{i, 0x10u + i};
      // The entries start at offset 4, behind the 16-bit count and its padding, and take 8 bytes
      // each.
      std::memcpy(head + 4 + 8 * i, &entry, sizeof entry);
    }
    return 0L;
  });
  ASSERT_FALSE(ioctl(HCI, 0x800448D2, RECORD).error);
  EXPECT_EQ(static_cast<std::uint32_t>(hci.calls()[0].arguments[1]), bt::HCIGETDEVLIST_REQUEST);
  EXPECT_EQ(Bench::loadBytes(RECORD, 2), (std::vector<std::uint8_t>{2, 0}));
  EXPECT_EQ(Bench::loadBytes(RECORD + 4, 16),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0x10, 0, 0, 0, 1, 0, 0, 0, 0x11, 0, 0, 0}));
  // The subject had asked for 16 entries, but the host filled two. They end at 4 + 2 * 8 = 20, and
  // nothing may be written from there on.
  EXPECT_EQ(Bench::loadBytes(RECORD + 20, 8), std::vector<std::uint8_t>(8, 0xEE));

  // RFCOMM: one bound device.
  Bench::fill(PAGE, 0x1000, 0xEE);
  Bench::storeBytes(RECORD, {4, 0});
  HostCallRecorder rfcomm([](const HostCall& call, int*) {
    auto* head = reinterpret_cast<std::uint8_t*>(call.arguments[2]);
    const std::uint16_t one = 1;
    std::memcpy(head, &one, 2);
    bt::RfcommDeviceInfo info{};
    // A negative id shows that the 16-bit field keeps its bits, FE FF for the subject. The other
    // fields have distinct bytes, so a swap that is missing or done twice is visible, while the
    // two addresses are byte strings and keep their order.
    info.id = -2;
    info.flags = 0x01020304;
    info.state = 0x0506;
    std::memcpy(info.source, "\x11\x12\x13\x14\x15\x16", 6);
    std::memcpy(info.destination, "\x21\x22\x23\x24\x25\x26", 6);
    info.channel = 7;
    std::memcpy(head + 4, &info, sizeof info);
    return 0L;
  });
  ASSERT_FALSE(ioctl(RFCOMM, 0x800452D2, RECORD).error);
  EXPECT_EQ(static_cast<std::uint32_t>(rfcomm.calls()[0].arguments[1]), bt::RFCOMMGETDEVLIST_REQUEST);
  EXPECT_EQ(Bench::loadBytes(RECORD, 2), (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(Bench::loadBytes(RECORD + 4, 23),
            (std::vector<std::uint8_t>{0xFE, 0xFF, 0, 0, 4, 3, 2, 1, 6, 5, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16,
                                       0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 7}));

  // A count the kernel would refuse goes to the host, which judges it; the record is
  // checked over what comes back: 12 bytes hold one entry, not two.
  const std::uint32_t tight = PAGE_END - 12;
  Bench::storeBytes(tight, {0xFF, 0xFF});
  HostCallRecorder refusing([](const HostCall&, int* flag) {
    *flag = 1;
    return static_cast<long>(EINVAL);
  });
  EXPECT_TRUE(ioctl(HCI, 0x800448D2, tight).failedWith(EINVAL));
  for (std::uint16_t answered : {1, 2}) {
    SCOPED_TRACE(answered);
    // The count is stored again in each round, because a successful call replaces it with the
    // host's number.
    Bench::storeBytes(tight, {0xFF, 0xFF});
    HostCallRecorder answering([answered](const HostCall& call, int*) {
      std::memcpy(reinterpret_cast<void*>(call.arguments[2]), &answered, 2);
      return 0L;
    });
    const Outcome outcome = ioctl(HCI, 0x800448D2, tight);
    // One entry needs 4 + 8 = 12 bytes, exactly what is left in the page. Two need 20, so the call
    // fails with EFAULT even though the host itself succeeded.
    if (answered == 1) {
      EXPECT_FALSE(outcome.error);
      EXPECT_EQ(Bench::loadBytes(tight, 2), (std::vector<std::uint8_t>{1, 0}));
    } else {
      EXPECT_TRUE(outcome.failedWith(EFAULT));
    }
  }
}

TEST_F(DeviceIoctls, ConnectionListsAreBoundedAndCheckedOverWhatTheHostReturns) {
  const std::uint32_t array = PAGE + 0x200;
  struct Case {
    int fd;
    std::uint32_t request;
    std::uint32_t hostRequest;
    std::uint32_t count;
    std::uint32_t asked;  // 0: no host call, EINVAL
  };
  // Counts above 10000 are cut to that number before the host is asked. 0xFFFFFFFF is cut too, so
  // it is not taken for -1. A count of 0 is refused without a host call.
  const std::vector<Case> cases = {
      {HIDP, 0x800448D2, bt::HIDPGETCONNLIST_REQUEST, 20000, 10000},
      {BNEP, 0x800442D2, bt::BNEPGETCONNLIST_REQUEST, 20000, 10000},
      {BNEP, 0x800442D2, bt::BNEPGETCONNLIST_REQUEST, 0xFFFFFFFF, 10000},
      {BNEP, 0x800442D2, bt::BNEPGETCONNLIST_REQUEST, 3, 3},
      {BNEP, 0x800442D2, bt::BNEPGETCONNLIST_REQUEST, 0, 0},
      {HIDP, 0x800448D2, bt::HIDPGETCONNLIST_REQUEST, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.fd << " " << c.count);
    Bench::fill(PAGE, 0x1000, 0xEE);
    Bench::store32(RECORD, c.count);
    Bench::store32(RECORD + 4, array);
    bt::ConnectionListRequest seen{};
    HostCallRecorder recorder([&](const HostCall& call, int*) {
      seen = hostRecordAt<bt::ConnectionListRequest>(call.arguments[2]);
      // One connection.
      auto* entry = reinterpret_cast<std::uint8_t*>(seen.array);
      if (c.fd == BNEP) {
        bt::BnepConnectionInfo info{};
        info.flags = 0x0A0B0C0D;
        info.role = 0x1122;
        info.state = 1;
        std::memcpy(info.destination, "\x31\x32\x33\x34\x35\x36", 6);
        std::memcpy(info.device, "bnep0", 6);
        std::memcpy(entry, &info, sizeof info);
      } else {
        bt::HidpConnectionInfo info{};
        std::memcpy(info.address, "\x41\x42\x43\x44\x45\x46", 6);
        info.flags = 2;
        info.vendor = 0x046D;
        std::memcpy(info.name, "keyboard", 9);
        std::memcpy(entry, &info, sizeof info);
      }
      bt::ConnectionListRequest answer = seen;
      // The host reports a single connection however many were asked for, so the amount copied
      // back must follow this number and not the request.
      answer.count = 1;
      answerRecord(call.arguments[2], answer);
      return 0L;
    });
    const Outcome outcome = ioctl(c.fd, c.request, RECORD);
    if (c.asked == 0) {
      EXPECT_TRUE(outcome.failedWith(EINVAL));
      EXPECT_EQ(recorder.count(), 0u);
      continue;
    }
    ASSERT_FALSE(outcome.error);
    ASSERT_EQ(recorder.count(), 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(recorder.calls()[0].arguments[1]), c.hostRequest);
    EXPECT_EQ(seen.count, c.asked);
    EXPECT_EQ(Bench::load32(RECORD), 1u);
    // The subject's own pointer has to survive. Copying the host's record back whole would replace
    // it with the address of the host's array.
    EXPECT_EQ(Bench::load32(RECORD + 4), array);
    if (c.fd == BNEP) {
      EXPECT_EQ(Bench::loadBytes(array, 20),
                (std::vector<std::uint8_t>{0x0D, 0x0C, 0x0B, 0x0A, 0x22, 0x11, 1, 0, 0x31, 0x32, 0x33, 0x34, 0x35,
                                           0x36, 'b', 'n', 'e', 'p', '0', 0}));
      // A BNEP entry takes 32 bytes, so the second slot begins here and must still hold the
      // filler.
      EXPECT_EQ(Bench::loadBytes(array + 32, 4), std::vector<std::uint8_t>(4, 0xEE));
    } else {
      // The address keeps its byte order and is followed by two bytes of padding. The flags start
      // at offset 8, and the vendor 0x046D at offset 14 appears as 6D 04.
      EXPECT_EQ(Bench::loadBytes(array, 16), (std::vector<std::uint8_t>{0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0,
                                                                         0, 2, 0, 0, 0, 0, 0, 0x6D, 0x04}));
      EXPECT_EQ(Bench::loadBytes(array + 20, 9), std::vector<std::uint8_t>({'k', 'e', 'y', 'b', 'o', 'a', 'r', 'd', 0}));
      // The name starts at offset 20 and the entry ends at 148, so this is the first byte behind
      // it.
      EXPECT_EQ(Bench::loadBytes(array + 148, 4), std::vector<std::uint8_t>(4, 0xEE));
    }
  }
  // An array with room for the one entry the host returns, though the count claims more;
  // and one without room for it.
  Bench::store32(RECORD, 50);
  // A BNEP entry needs 32 bytes: the first address fits it exactly, the second is one byte short,
  // and the third is not mapped at all. In the first round the count of 50 would need 1600 bytes,
  // yet the call succeeds because one entry comes back.
  for (std::uint32_t at : {PAGE_END - 32, PAGE_END - 31, UNMAPPED}) {
    SCOPED_TRACE(at);
    Bench::store32(RECORD + 4, at);
    HostCallRecorder recorder([](const HostCall& call, int*) {
      bt::ConnectionListRequest answer = hostRecordAt<bt::ConnectionListRequest>(call.arguments[2]);
      answer.count = 1;
      answerRecord(call.arguments[2], answer);
      return 0L;
    });
    const Outcome outcome = ioctl(BNEP, 0x800442D2, RECORD);
    if (at == PAGE_END - 32) {
      EXPECT_FALSE(outcome.error);
    } else {
      EXPECT_TRUE(outcome.failedWith(EFAULT));
    }
  }
}

TEST_F(DeviceIoctls, TheSharedListingNumberFollowsTheSocketKind) {
  // HCI hands the host its list in the request record; HIDP a request naming a host array.
  Bench::storeBytes(RECORD, {1, 0});
  Bench::store32(RECORD + 4, PAGE + 0x200);
  // Without an answering function the recorder just keeps the calls. It stays in place for both
  // requests, so the two buffers can be compared afterwards in the order of the calls.
  HostCallRecorder recorder(nullptr, 2, sizeof(bt::ConnectionListRequest));
  ASSERT_FALSE(ioctl(HCI, 0x800448D2, RECORD).error);
  // The HCI form reads a 16-bit count here and the HIDP form a 32-bit one, so the whole word and
  // the pointer are stored again before the second request.
  Bench::store32(RECORD, 1);
  Bench::store32(RECORD + 4, PAGE + 0x200);
  ASSERT_FALSE(ioctl(HIDP, 0x800448D2, RECORD).error);
  const std::vector<HostCall> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 2u);
  std::uint16_t devices;
  std::memcpy(&devices, calls[0].buffer.data(), 2);
  EXPECT_EQ(devices, 1);
  bt::ConnectionListRequest connections;
  std::memcpy(&connections, calls[1].buffer.data(), sizeof connections);
  EXPECT_EQ(connections.count, 1u);
  // The host gets an array of its own: the address is neither null nor the one the subject passed,
  // since host entries must not land in the subject's memory unconverted.
  EXPECT_NE(connections.array, 0u);
  EXPECT_NE(connections.array, PAGE + 0x200);
}

}  // namespace
