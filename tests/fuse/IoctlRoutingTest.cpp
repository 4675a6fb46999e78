// ioctl's routing: the family each (type byte, descriptor kind) reaches, the socket and
// parallel-port routes, the report of unserved requests, and descriptors the subject does
// not hold.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallTest.h"
#include "fuse/syscalls-Slinux-Sx86/TerminalIoctl.h"
#include "fuse/syscalls-Slinux/IoctlDispatch.h"

namespace {

// One row of the routing table: a request and a descriptor kind go in, a route comes out. For the
// host and socket routes family is null and is not compared.
struct RouteCase {
  std::uint32_t request;
  std::int32_t kind;
  IoctlRoute::Kind route;
  IoctlFamily family;  // for a family route
};

constexpr auto FAMILY = IoctlRoute::FAMILY;
constexpr auto HOST = IoctlRoute::HOST_UNCHANGED;
constexpr auto SOCKET = IoctlRoute::SOCKET;

TEST(IoctlRouting, EveryTypeByteAndKindReachesItsFamily) {
  // The type byte is bits 8 to 15 of the request, so 0x5305 has type 0x53. Rows sharing a request
  // show where the kind decides: 0x5305 goes to doCdromIoctl for kind 0, to doScsiIoctl for 17, to
  // doSoundIoctl for 8, and unchanged to the host for 4. Kind 22 turns even the terminal type 0x54
  // into a socket route, as 0x400454CA shows, while 0x8912 is a socket request for both kinds
  // tried.
  const std::vector<RouteCase> cases = {
      {0x2285, 0, FAMILY, &doScsiIoctl},          {0x2285, 11, FAMILY, &doScsiIoctl},
      {0x4201, 51, FAMILY, &doBNEPBluetoothIoctl}, {0x4201, 0, FAMILY, &doMiscIoctl},
      {0x4501, 0, FAMILY, &doEventIoctl},         {0x4601, 0, FAMILY, &doFrameBufferIoctl},
      {0x4B01, 0, FAMILY, &doKdIoctl},            {0x4C01, 0, FAMILY, &doLoopIoctl},
      {0x5501, 0, FAMILY, &doUsbIoctl},           {0x5601, 0, FAMILY, &doVtIoctl},
      {0x6D01, 0, FAMILY, &doMagTapeIoctl},       {0xAC01, 0, FAMILY, &doRawIoctl},
      {0xFD01, 0, FAMILY, &doDevMapperIoctl},     {0x4801, 49, FAMILY, &doHCIBluetoothIoctl},
      {0x4801, 52, FAMILY, &doHIDPBluetoothIoctl}, {0x4801, 30, FAMILY, &doMiscIoctl},
      {0x4D01, 0, FAMILY, &doSoundIoctl},         {0x5001, 0, FAMILY, &doSoundIoctl},
      {0x5101, 0, FAMILY, &doSoundIoctl},         {0x5201, 48, FAMILY, &doRFCOMMBluetoothIoctl},
      {0x5201, 23, FAMILY, &doMiscIoctl},         {0x5305, 8, FAMILY, &doSoundIoctl},
      {0x5305, 4, HOST, nullptr},                 {0x5305, 11, HOST, nullptr},
      {0x5305, 23, HOST, nullptr},                {0x5305, 53, HOST, nullptr},
      {0x5305, 56, HOST, nullptr},                {0x5305, 17, FAMILY, &doScsiIoctl},
      {0x5305, 18, FAMILY, &doScsiIoctl},         {0x5305, 0, FAMILY, &doCdromIoctl},
      {0x5305, 57, FAMILY, &doCdromIoctl},        {0x5401, 8, FAMILY, &doSoundIoctl},
      {0x7401, 8, FAMILY, &doSoundIoctl},         {0x400454CA, 22, SOCKET, nullptr},
      {0x7401, 22, SOCKET, nullptr},              {0x5401, 0, FAMILY, &doTerminalIoctl},
      {0x5401, 4, FAMILY, &doTerminalIoctl},      {0x5401, 10, FAMILY, &doTerminalIoctl},
      {0x5401, 11, FAMILY, &doTerminalIoctl},     {0x7413, 11, FAMILY, &doTerminalIoctl},
      {0x7009, 9, FAMILY, &doRTCIoctl},           {0x708B, 67, FAMILY, &doParportIoctl},
      {0x7009, 0, FAMILY, &doMiscIoctl},          {0x8912, 0, SOCKET, nullptr},
      {0x8912, 31, SOCKET, nullptr},              {0x0001, 0, FAMILY, &doMiscIoctl},
      {0xFF01, 0, FAMILY, &doMiscIoctl},          {0x4801, 0, FAMILY, &doMiscIoctl},
  };
  for (const RouteCase& c : cases) {
    // std::hex stays in force on a stream, so the kind needs std::dec to print in decimal.
    SCOPED_TRACE(testing::Message() << std::hex << c.request << " kind " << std::dec << c.kind);
    const IoctlRoute route = ioctlRouteOf(c.request, c.kind);
    EXPECT_EQ(route.kind, c.route);
    if (c.route == FAMILY) {
      EXPECT_EQ(route.family, c.family);
    }
  }
}

using Ioctl = SubjectCallFixture;

TEST_F(Ioctl, ADescriptorTheSubjectDoesNotHoldReachesNoHostCall) {
  // It may be one of the translator's own: FIONBIO must not make it non-blocking.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const int flags = fcntl(ends[0], F_GETFL);
  // FIONBIO reads its argument from memory; a nonzero word asks for non-blocking mode.
  Bench::store32(PAGE, 1);
  // The handler refers to the recorder it is being built into. That works because the reference is
  // captured now and used when a host call arrives, after construction.
  HostCallRecorder recorder([&](const HostCall& call, int* flag) { return recorder.passToHost(call, flag); });
  // These requests would take different routes if the descriptor were held, so the refusal has to
  // come before the routing.
  for (std::uint32_t request : {0x5421u, 0x5401u, 0x5305u, 0x8912u, 0x708Bu}) {
    SCOPED_TRACE(request);
    EXPECT_TRUE(ioctl(ends[0], request, PAGE).failedWith(EBADF));
  }
  EXPECT_EQ(recorder.count(), 0u);
  // The flags are read from the host itself, which shows that the pipe was left untouched and not
  // merely that nothing was recorded.
  EXPECT_EQ(fcntl(ends[0], F_GETFL), flags);
  // Entered in the table, the same request is served.
  hold(ends[0], FDT_PIPE);
  // passToHost makes the real call, so the pipe truly becomes non-blocking and the next check can
  // see it.
  EXPECT_FALSE(ioctl(ends[0], 0x5421, PAGE).error);
  EXPECT_NE(fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0);
  forget(ends[0]);
  close(ends[0]);
  close(ends[1]);
}

TEST_F(Ioctl, UnservedRequestsAreLoggedWithTheirFieldsAndRefused) {
  // Descriptor 5 needs a table entry but no open file, since the request is refused before a host
  // call.
  hold(5, FDT_PSEUDO_TERMINAL);
  HostCallRecorder recorder;
  testing::internal::CaptureStderr();
  const Outcome outcome = ioctl(5, 0x80045499, 0x1234);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(outcome.failedWith(EINVAL));
  // The fields are masked out in place and not shifted down: 0x80045499 splits into 0x80000000 +
  // 0x40000 + 0x5400 + 0x99. The decimal form is the same 32 bits read as signed, 2147767449 -
  // 4294967296 = -2147199847.
  EXPECT_NE(log.find("doTerminalIoctl:Unimplemented IOCTL -2147199847 (0x80045499) [nr=0x99, type=0x5400, "
                     "size=0x40000, dir=0x80000000] arg1=5, arg3=0x1234"),
            std::string::npos)
      << log;
  EXPECT_EQ(recorder.count(), 0u);
  forget(5);
}

TEST_F(Ioctl, RequestsPassedUnchangedAndTheParallelPortReachTheHost) {
  // The handler answers 0 for each host call, so numbers 6 and 7 can be used without touching
  // whatever they are in this process.
  HostCallRecorder recorder([](const HostCall&, int*) { return 0L; });
  hold(6, FDT_PSEUDO_TERMINAL);
  hold(7, FDT_CHARACTER_DEVICE_B);
  EXPECT_FALSE(ioctl(6, 0x5305, 0xABCD).error);
  EXPECT_FALSE(ioctl(7, 0x708B, 0x55).error);
  std::vector<HostCall> calls = recorder.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].number, SYS_ioctl);
  EXPECT_EQ(calls[0].arguments[0], 6);
  EXPECT_EQ(calls[0].arguments[1], 0x5305);
  // The argument arrives as the bare number 0xABCD: on this route it is not taken for a subject
  // address and converted.
  EXPECT_EQ(calls[0].arguments[2], 0xABCD);
  // The parallel-port family renumbers the request for the host, 0x708B + 0x20000000 = 0x2000708B,
  // but hands the argument 0x55 on as it is.
  EXPECT_EQ(calls[1].arguments[1], 0x2000708B);
  EXPECT_EQ(calls[1].arguments[2], 0x55);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(ioctl(7, 0x708C, 0x55).failedWith(EINVAL));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("doParportIoctl:Unimplemented IOCTL 28812 (0x708c) [nr=0x8c, type=0x7000, size=0x0, "
                     "dir=0x0] arg1=7, arg3=0x55"),
            std::string::npos)
      << log;
  // Still the two calls from before: the refused 0x708C added none.
  EXPECT_EQ(recorder.count(), 2u);
  forget(6);
  forget(7);
}

TEST_F(Ioctl, FamiliesRunWithoutTheTableLockAndWhateverIsPending) {
  hold(6, FDT_PSEUDO_TERMINAL);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(bench.context);
  bool lockFree = false;
  // The handler runs at the moment of the host call, so it samples the table lock just when a
  // blocking ioctl would be holding up other threads.
  HostCallRecorder recorder([&](const HostCall&, int*) {
    lockFree = table->tableLock == 0;
    return 0L;
  });
  // A pending subject signal does not cut a terminal request short.
  bench.context->interruptPending = 1;
  EXPECT_FALSE(ioctl(6, 0x5401, PAGE).error);
  // Cleared again so that the pending mark does not affect later work on this context.
  bench.context->interruptPending = 0;
  EXPECT_EQ(recorder.count(), 1u);
  EXPECT_TRUE(lockFree);
  forget(6);
}

TEST_F(Ioctl, FamiliesStillToComeLogUnderTheirOwnNames) {
  struct Case {
    std::int32_t kind;
    std::uint32_t request;
    const char* family;
  };
  // Each of these families answers EINVAL, so the error cannot tell them apart; the name at the
  // start of the log line can. Request 0x4801 appears twice, reaching doMiscIoctl for kind 31 and
  // doHCIBluetoothIoctl for kind 49.
  const std::vector<Case> cases = {
      {FDT_SOUND_DSP, 0x5401, "doSoundIoctl:Unimplemented IOCTL 21505 (0x5401) [nr=0x1, type=0x5400"},
      {31, 0x4801, "doMiscIoctl:"},
      {FDT_NATIVE, 0x5303, "doCdromIoctl:"},
      {FDT_BLOCK_DEVICE_B, 0x5301, "doScsiIoctl:"},
      {FDT_RTC, 0x7009, "doRTCIoctl:"},
      {FDT_NATIVE, 0x4B01, "doKdIoctl:"},
      {49, 0x4801, "doHCIBluetoothIoctl:"},
  };
  HostCallRecorder recorder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    // Number 8 is entered again with each case's kind, so one forget after the loop is enough.
    hold(8, c.kind);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(ioctl(8, c.request, PAGE).failedWith(EINVAL));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.family), std::string::npos) << log;
  }
  // None of the refusals may reach the host, whichever family gave it.
  EXPECT_EQ(recorder.count(), 0u);
  forget(8);
}

}  // namespace
