// The handler of ptrace packets, through a live listener of this process: the requests of
// a target's tracer and what they do to the target's status, the notices and who may send
// them, and hostile packets, each dropped or answered with a valid request served after it.
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../jxDaemon/client/ClientTestSupport.h"
#include "SyscallBench.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RegisterLayouts.h"
#include "jxDaemon/client/DaemonClientLinks.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "fuse/Slinux/TranslatedPtraceStatus.h"
#include "fuse/syscalls-Slinux-Sx86/PtracePassthroughPacketHandler.h"
#include "fuse/syscalls-linux26-Tppc64/HostPtrace.h"
#include "jxDaemon/client/DaemonPacket.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/UtilitiesLinks.h"

namespace {

using Request = PtraceStatus::PtraceRequest;

std::atomic<int> logRecords{0};

void countReport(ReportFlag flag, const char*, const char*, unsigned int, const char*, va_list) {
  if (flag == REPORT_LOG_RECORD) ++logRecords;
}

pid_t parentIsUs(pid_t) { return getpid(); }

std::uint64_t startedAtOne(int) { return 1; }
std::uint64_t gone(int) { return 0; }

// A clock that moves on by a second at every look.
std::uint64_t fastClock() {
  static std::uint64_t now = 0;
  return now += 1000;
}

int noSuchThread(int, int) {
  errno = ESRCH;
  return -1;
}

// The thread interrupts the handler sends, counted instead of sent.
std::atomic<int> interrupts{0};
int countInterrupt(int, int) {
  ++interrupts;
  return 0;
}

std::atomic<int> cachesDisallowed{0};
void noteCachesDisallowed() { ++cachesDisallowed; }

class PtracePacketHandler : public clienttest::ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The target is this thread: the thread interrupt and SIGCHLD the handler sends it
    // return at once, whatever actions earlier tests left.
    clienttest::installWakeUpAction();
    signal(SIGCHLD, SIG_DFL);
    bindStub();
    makeChannel();
    channel->listener->registerPacketHandler(new PtracePassthroughPacketHandler, 1, "PtracePassthroughPacketHandler");
    manager = new TranslatorThreadManager();
    theThreadManager = manager;
    target = new ThreadContext();
    status = new TranslatedPtraceStatus();
    target->ptraceStatus = status;
    manager->addContext(target);
    self = static_cast<std::uint32_t>(syscall(SYS_gettid));
    logRecords = 0;
  }
  void TearDown() override {
    manager->removeContext(target);
    theThreadManager = nullptr;
    target->ptraceStatus = nullptr;
    delete status;
    delete target;
    delete manager;
    ClientTest::TearDown();
  }

  PtraceMessage message(std::uint32_t type, std::uint32_t first = 0, std::uint32_t second = 0) const {
    PtraceMessage made{};
    made.type = type;
    made.senderId = self;
    made.targetId = static_cast<std::int32_t>(target->threadId);
    made.firstArgument = first;
    made.secondArgument = second;
    return made;
  }
  // Sends a request and waits for its reply.
  PtraceMessage ask(PtraceMessage block) {
    DaemonPacket request(context, clienttest::rawPid(), &block, 1);
    PtraceMessage reply{};
    EXPECT_EQ(request.blockingSendRecv(context, false), 0);
    if (request.replyBlock != nullptr) std::memcpy(&reply, request.replyBlock, sizeof reply);
    return reply;
  }
  // Sends a notice without waiting.
  void tell(PtraceMessage block) {
    DaemonPacket notice(context, clienttest::rawPid(), &block, 1);
    notice.nonBlockingSend(context);
  }
  // A valid request after whatever came before (the listener serves in order): the
  // tracer's stop request, which waits for nothing.
  void expectServed(const char* label) {
    status->tracerId = static_cast<int>(self);
    status->stopRequested = false;
    const PtraceMessage reply = ask(message(PTRACE_MSG_STOP_REQUEST));
    EXPECT_EQ(reply.error, 0) << label;
    EXPECT_TRUE(status->stopRequested) << label;
    status->stopRequested = false;
  }

  TranslatorThreadManager* manager = nullptr;
  ThreadContext* target = nullptr;
  TranslatedPtraceStatus* status = nullptr;
  std::uint32_t self = 0;
};

TEST_F(PtracePacketHandler, TheTracersRequestsActOnTheStoppedTarget) {
  status->tracerId = static_cast<int>(self);
  status->stoppedForTracer = 1;
  status->restartKind = 1;
  PtraceMessage reply = ask(message(PTRACE_MSG_CONT, SIGUSR1));
  EXPECT_EQ(reply.type, PTRACE_MSG_REPLY);
  EXPECT_EQ(reply.error, 0);
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(status->stoppedForTracer, 0);
  EXPECT_EQ(status->restartSignal, static_cast<std::uint32_t>(SIGUSR1));
  EXPECT_EQ(status->restartKind, 0u);
  status->stoppedForTracer = 1;
  reply = ask(message(PTRACE_MSG_SYSCALL, 0));
  EXPECT_EQ(reply.error, 0);
  EXPECT_EQ(status->restartKind, PtraceStatus::SYSCALL_RESTART);
  EXPECT_EQ(status->restartSignal, 0u);
  status->stoppedForTracer = 1;
  status->childPid = 4321;
  reply = ask(message(PTRACE_MSG_GETEVENTMSG));
  EXPECT_EQ(reply.error, 0);
  EXPECT_EQ(replyWord(reply), 4321u);
  status->stoppedForTracer = 1;
  reply = ask(message(PTRACE_MSG_SETOPTIONS, 0x7f));
  EXPECT_EQ(reply.error, 0);
  EXPECT_EQ(status->options, 0x7fu);
  expectServed("the stop request");
  // The requests of the debugger's kind answer EIO; a target this process does not run,
  // and a sender that is not the tracer, ESRCH.
  const struct {
    const char* label;
    PtraceMessage block;
    std::uint32_t tracer;
    int error;
  } rows[] = {
      {"PEEKUSR", message(PTRACE_MSG_PEEKUSR, 0), self, EIO},
      {"GETREGS", message(PTRACE_MSG_GETREGS), self, EIO},
      {"ATTACH to a traced thread", message(PTRACE_MSG_ATTACH), self, EPERM},
      {"a thread this process does not run", [&] {
         PtraceMessage block = message(PTRACE_MSG_CONT);
         block.targetId = 0x7ffffff0;
         return block;
       }(), self, ESRCH},
      {"a CONT from a process that is not the tracer", message(PTRACE_MSG_CONT), self + 1, ESRCH},
      {"a CONT to an untraced thread", message(PTRACE_MSG_CONT), static_cast<std::uint32_t>(-1), ESRCH},
  };
  for (const auto& row : rows) {
    status->tracerId = static_cast<int>(row.tracer);
    status->stoppedForTracer = 1;
    reply = ask(row.block);
    EXPECT_EQ(reply.error, 1) << row.label;
    EXPECT_EQ(reply.result, row.error) << row.label;
    EXPECT_EQ(status->stoppedForTracer, 1) << row.label;
  }
}

// The debugger's requests on a stopped target with its published images: each row one
// request and what it answers or changes.
TEST_F(PtracePacketHandler, TheDebuggersRequestsReadAndWriteTheStoppedTarget) {
  UserRegsImage image;
  for (std::uint32_t i = 0; i < 17; ++i) reinterpret_cast<std::uint32_t*>(&image)[i] = 0x2000 + i;
  FPRegisterRecord fp{};
  fp.statusWord = 0x3800;
  fp.stack[0].significand = 0xc000000000000000ull;
  fp.stack[0].signAndExponent = 0x3fff;
  const std::uint8_t descriptor[16] = {6, 0, 0, 0, 0, 0x10, 0x0e, 0x08, 0xff, 0xff, 0xf, 0, 0x51, 0, 0, 0};
  std::memcpy(target->gdt[6], descriptor, sizeof descriptor);
  status->userRegs = &image;
  status->fpRegs = &fp;
  std::memset(&status->siginfo, 0, sizeof status->siginfo);
  status->siginfo.si_signo = SIGSEGV;
  status->siginfo.si_addr = reinterpret_cast<void*>(std::uintptr_t{0x1234});
  auto withData = [&](PtraceMessage block, const void* data, std::size_t size) {
    putMessageData(&block, data, size);
    return block;
  };
  UserRegsImage changed = image;
  changed.eip = 0x8049abc;
  FPRegisterRecord twoAndAHalf = fp;
  twoAndAHalf.stack[0].significand = 0xa000000000000000ull;
  twoAndAHalf.stack[0].signAndExponent = 0x4000;
  siginfo_t usr2{};
  usr2.si_signo = SIGUSR2;
  const struct {
    const char* label;
    PtraceMessage block;
    int error;              // 0: answered
    std::uint64_t word;     // the reply's word, when answered
  } rows[] = {
      {"PEEKUSR of the image's last word", message(PTRACE_MSG_PEEKUSR, 64), 0, 0x2010},
      {"PEEKUSR at 68", message(PTRACE_MSG_PEEKUSR, 68), EIO, 0},
      {"PEEKUSR of a debug register", message(PTRACE_MSG_PEEKUSR, 252), 0, 0},
      {"PEEKUSR of the debug status register", message(PTRACE_MSG_PEEKUSR, 280), 0, 0},
      {"POKEUSR of EAX", message(PTRACE_MSG_POKEUSR, 24, 4242), 0, 0},
      {"PEEKUSR of EAX after it", message(PTRACE_MSG_PEEKUSR, 24), 0, 4242},
      {"POKEUSR at 68", message(PTRACE_MSG_POKEUSR, 68, 1), EIO, 0},
      {"PEEKDATA of unmapped memory", message(PTRACE_MSG_PEEKDATA, 0x1000), EIO, 0},
      {"GET_THREAD_AREA of entry 5", message(PTRACE_MSG_GET_THREAD_AREA, 5), EINVAL, 0},
      {"GET_THREAD_AREA of entry 9", message(PTRACE_MSG_GET_THREAD_AREA, 9), EINVAL, 0},
      {"SETREGS", withData(message(PTRACE_MSG_SETREGS), &changed, sizeof changed), 0, 0},
      {"SETFPREGS", withData(message(PTRACE_MSG_SETFPREGS), &twoAndAHalf, sizeof twoAndAHalf), 0, 0},
  };
  status->tracerId = static_cast<int>(self);
  for (const auto& row : rows) {
    status->stoppedForTracer = 1;
    const PtraceMessage reply = ask(row.block);
    EXPECT_EQ(reply.error, row.error != 0 ? 1 : 0) << row.label;
    EXPECT_EQ(reply.result, row.error) << row.label;
    if (row.error == 0) {
      EXPECT_EQ(replyWord(reply), row.word) << row.label;
    }
    EXPECT_EQ(status->stoppedForTracer, 1) << row.label;
  }
  EXPECT_EQ(image.eip, 0x8049abcu);
  EXPECT_EQ(fp.stack[0].signAndExponent, 0x4000);
  // What the images and the siginfo answer.
  PtraceMessage reply = ask(message(PTRACE_MSG_GETREGS));
  UserRegsImage got;
  getMessageData(reply, &got, sizeof got);
  EXPECT_EQ(std::memcmp(&got, &image, sizeof got), 0);
  reply = ask(message(PTRACE_MSG_GETFPREGS));
  FPRegisterRecord gotFp;
  getMessageData(reply, &gotFp, sizeof gotFp);
  EXPECT_EQ(std::memcmp(&gotFp, &fp, sizeof gotFp), 0);
  reply = ask(message(PTRACE_MSG_GET_THREAD_AREA, 6));
  std::uint8_t gotDescriptor[16];
  getMessageData(reply, gotDescriptor, sizeof gotDescriptor);
  EXPECT_EQ(std::memcmp(gotDescriptor, descriptor, sizeof descriptor), 0);
  reply = ask(message(PTRACE_MSG_GETSIGINFO));
  siginfo_t gotInfo;
  getMessageData(reply, &gotInfo, sizeof gotInfo);
  EXPECT_EQ(gotInfo.si_signo, SIGSEGV);
  EXPECT_EQ(gotInfo.si_addr, reinterpret_cast<void*>(std::uintptr_t{0x1234}));
  reply = ask(withData(message(PTRACE_MSG_SETSIGINFO), &usr2, sizeof usr2));
  EXPECT_EQ(reply.error, 0);
  EXPECT_EQ(status->siginfo.si_signo, SIGUSR2);
  // A single step restarts the target stepping; a detach with signal 65 is refused, one of
  // a target that is not stopped finds no tracee, one of a stopped target lets it go on
  // untraced with the signal.
  reply = ask(message(PTRACE_MSG_SINGLESTEP, SIGUSR1));
  EXPECT_EQ(reply.error, 0);
  EXPECT_EQ(status->restartKind, PtraceStatus::SINGLE_STEP_RESTART);
  EXPECT_EQ(status->restartSignal, static_cast<std::uint32_t>(SIGUSR1));
  EXPECT_EQ(status->stoppedForTracer, 0);
  reply = ask(message(PTRACE_MSG_DETACH, 65));
  EXPECT_EQ(reply.result, EIO);
  reply = ask(message(PTRACE_MSG_DETACH, 0));
  EXPECT_EQ(reply.result, ESRCH);
  status->stoppedForTracer = 1;
  reply = ask(message(PTRACE_MSG_DETACH, SIGUSR2));
  EXPECT_EQ(reply.error, 0);
  EXPECT_EQ(status->tracerId, -1);
  EXPECT_EQ(status->stoppedForTracer, 0);
  EXPECT_EQ(status->restartSignal, static_cast<std::uint32_t>(SIGUSR2));
  status->userRegs = nullptr;
  status->fpRegs = nullptr;
}

// An attach is taken only from a sender the kernel would let trace this process, and only
// for a thread nobody traces yet.
TEST_F(PtracePacketHandler, AnAttachFromAnotherUserOrToATracedThreadIsRefused) {
  std::uint8_t datagram[JX_HEADER_SIZE + sizeof(PtraceMessage)];
  auto attach = [&](const PtracePassthroughPacketHandler::Requester& requester) {
    PtraceMessage block = message(PTRACE_MSG_ATTACH);
    DaemonPacket packet(context, clienttest::rawPid(), &block, 1);
    std::memcpy(datagram, &packet.header, JX_HEADER_SIZE);
    std::memcpy(datagram + JX_HEADER_SIZE, &block, sizeof block);
    PtraceMessage reply{};
    EXPECT_TRUE(PtracePassthroughPacketHandler::serve(context, datagram, sizeof datagram, requester, &reply));
    return reply;
  };
  const pid_t pid = clienttest::rawPid();
  const uid_t user = getuid() + 1000;
  PtraceMessage reply = attach({pid, user, static_cast<gid_t>(getgid() + 1000)});
  EXPECT_EQ(reply.error, 1);
  EXPECT_EQ(reply.result, EPERM);
  EXPECT_EQ(status->tracerId, -1);
  status->tracerId = static_cast<int>(self) + 1;
  reply = attach({pid, 0, 0});
  EXPECT_EQ(reply.result, EPERM);
  EXPECT_EQ(status->tracerId, static_cast<int>(self) + 1);
  status->tracerId = -1;
}

// A poke: the word's host address and a completion flag; the locks stay held until the
// flag is set, or until the tracer is found gone; the process makes no shared caches any
// more. Served on this thread (this process is its own tracer: its listener, busy with the
// poke, could not take the reply to a request of its own).
TEST_F(PtracePacketHandler, APokeHoldsItsLocksUntilItsFlagOrTheTracersEnd) {
  syscallbench::Bench bench;
  bench.mapSubject(0x30000, 0x2000, true, true);
  ScopedDaemonClientLinks links;
  daemonClientLinks.disallowSharedCaches = &noteCachesDisallowed;
  cachesDisallowed = 0;
  status->tracerId = static_cast<int>(self);
  auto poke = [&](std::uint32_t address) {
    PtraceMessage block = message(PTRACE_MSG_POKEDATA, address);
    DaemonPacket packet(context, clienttest::rawPid(), &block, 1);
    std::uint8_t datagram[JX_HEADER_SIZE + sizeof(PtraceMessage)];
    std::memcpy(datagram, &packet.header, JX_HEADER_SIZE);
    std::memcpy(datagram + JX_HEADER_SIZE, &block, sizeof block);
    PtraceMessage reply{};
    status->stoppedForTracer = 1;
    EXPECT_TRUE(PtracePassthroughPacketHandler::serve(bench.context, datagram, sizeof datagram,
                                                      {clienttest::rawPid(), getuid(), getgid()}, &reply));
    return reply;
  };
  PtraceMessage reply = poke(0x50000);
  EXPECT_EQ(reply.result, EIO);
  EXPECT_EQ(cachesDisallowed, 0);
  PtracePassthroughPacketHandler::afterReply();
  // A word across the two pages: both in address space 0.
  reply = poke(0x30ffe);
  ASSERT_EQ(reply.error, 0);
  EXPECT_EQ(replyWord(reply), 0x30ffeu);
  EXPECT_EQ(getAddressSpaceIDOfPage(0x30000), 0u);
  EXPECT_EQ(getAddressSpaceIDOfPage(0x31000), 0u);
  EXPECT_EQ(cachesDisallowed, 1);
  EXPECT_TRUE(isCodeManagerLockHeldBy(bench.context));
  EXPECT_TRUE(isStaticLockHeldBy(&memoryMapLock, bench.context));
  volatile std::uint64_t* flag = reinterpret_cast<volatile std::uint64_t*>(secondReplyWord(reply));
  ASSERT_NE(flag, nullptr);
  std::thread writer([flag] { *flag = 1; });
  PtracePassthroughPacketHandler::afterReply();
  writer.join();
  EXPECT_FALSE(isCodeManagerLockHeldBy(bench.context));
  EXPECT_FALSE(isStaticLockHeldBy(&memoryMapLock, bench.context));
  // The tracer gone while the poke waits: every lock let go without the flag.
  ScopedLink<decltype(PtracePassthroughPacketHandler::monotonicMillis)> clock(
      PtracePassthroughPacketHandler::monotonicMillis, &fastClock);
  reply = poke(0x30100);
  EXPECT_EQ(reply.error, 0);
  {
    ScopedLink<decltype(TranslatedPtraceStatus::hostStartTime)> started(TranslatedPtraceStatus::hostStartTime, &gone);
    PtracePassthroughPacketHandler::afterReply();
  }
  EXPECT_FALSE(isCodeManagerLockHeldBy(bench.context));
  EXPECT_FALSE(isStaticLockHeldBy(&memoryMapLock, bench.context));
  expectServed("after the pokes");
  status->stoppedForTracer = 0;
}

using PtracePacketHandlerDeathTest = PtracePacketHandler;

// Where the host has ptrace, a detached target's thread is sent SIGSTOP once the reply has
// gone, for its tracer's host-level detach; a thread that cannot be sent it is an internal
// error.
TEST_F(PtracePacketHandlerDeathTest, ADetachWhoseStopCannotBeSentIsAnInternalError) {
  HostPtrace::Calls withPtrace = HostPtrace::standInCalls;
  withPtrace.standIn = false;
  HostPtrace::replace(&withPtrace);
  status->tracerId = static_cast<int>(self);
  status->stoppedForTracer = 1;
  PtraceMessage block = message(PTRACE_MSG_DETACH, 0);
  DaemonPacket packet(context, clienttest::rawPid(), &block, 1);
  std::uint8_t datagram[JX_HEADER_SIZE + sizeof(PtraceMessage)];
  std::memcpy(datagram, &packet.header, JX_HEADER_SIZE);
  std::memcpy(datagram + JX_HEADER_SIZE, &block, sizeof block);
  // The tracer as the datagram names it: this process, whose thread sent.
  const PtracePassthroughPacketHandler::Requester tracer{clienttest::rawPid(), getuid(), getgid()};
  EXPECT_EXIT(
      {
        ScopedLink<decltype(UtilitiesLinks::tkillSystemCall)> tkill(UtilitiesLinks::tkillSystemCall, &noSuchThread);
        PtraceMessage reply{};
        PtracePassthroughPacketHandler::serve(context, datagram, sizeof datagram, tracer, &reply);
        PtracePassthroughPacketHandler::afterReply();
      },
      ::testing::ExitedWithCode(1),
      "Failed to send SIGSTOP to " + std::to_string(self) + " for ptraceCommandDetach, errno was 3");
  HostPtrace::replace(nullptr);
  status->tracerId = -1;
  status->stoppedForTracer = 0;
}

TEST_F(PtracePacketHandler, NoticesFromTheirSendersAreQueuedForTheTracersWait) {
  ScopedLink<decltype(PtracePassthroughPacketHandler::parentOfProcess)> parent(
      PtracePassthroughPacketHandler::parentOfProcess, &parentIsUs);
  const int pid = clienttest::rawPid();
  // A trace-me from a child: an attach request about it.
  PtraceMessage reply = ask(message(PTRACE_MSG_NEW_CHILD, static_cast<std::uint32_t>(pid)));
  EXPECT_EQ(reply.error, 0);
  // Queued once the reply has gone.
  Request* attach = nullptr;
  while ((attach = status->getNextPtraceRequest(-1)) == nullptr) sched_yield();
  EXPECT_EQ(attach->kind, Request::ATTACH);
  EXPECT_EQ(attach->threadId, static_cast<int>(self));
  EXPECT_EQ(attach->processId, pid);
  delete attach;
  // A tracee's stops: its status word, and a fork's new child stopped by SIGSTOP.
  status->traceeMap->findOrAdd(static_cast<int>(self)) = pid;
  tell(message(PTRACE_MSG_EVENT, 0x857f >> 8));
  tell(message(PTRACE_MSG_EVENT_WITH_CHILD, 5555, 0x105));
  expectServed("after the stops");
  const struct {
    int threadId;
    int value;
  } stops[] = {{static_cast<int>(self), 0x85}, {static_cast<int>(self), 0x105}, {5555, SIGSTOP}};
  for (const auto& stop : stops) {
    Request* next = status->getNextPtraceRequest(-1);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->kind, Request::STOPPED);
    EXPECT_EQ(next->threadId, stop.threadId);
    EXPECT_EQ(next->value, stop.value);
    delete next;
  }
  // A child's word to its fork parent.
  tell(message(PTRACE_MSG_FORK_PARENT));
  expectServed("after the restart notice");
  EXPECT_EQ(status->childPid, static_cast<int>(self));
  EXPECT_EQ(logRecords, 0);
}

// A new child's word that it still waits to be taken on interrupts the tracer's thread only
// while that thread waits in the host and the child's attach request is still queued.
TEST_F(PtracePacketHandler, AStillWaitingChildInterruptsOnlyAWaitInTheHostWhileItsAttachIsQueued) {
  ScopedLink<decltype(UtilitiesLinks::tkillSystemCall)> tkill(UtilitiesLinks::tkillSystemCall, &countInterrupt);
  const struct {
    std::uint8_t inBlockingWait;
    bool attachQueued;
    int interrupts;
  } rows[] = {{1, true, 1}, {0, true, 0}, {1, false, 0}};
  for (const auto& row : rows) {
    interrupts = 0;
    if (row.attachQueued) {
      Request* attach = new Request();
      attach->threadId = static_cast<int>(self);
      attach->processId = clienttest::rawPid();
      attach->kind = Request::ATTACH;
      status->queueRequest(attach);
    }
    status->inBlockingWait = row.inBlockingWait;
    tell(message(PTRACE_MSG_STILL_WAITING));
    expectServed("after the word");
    // The stop request that follows the word interrupts the target once of its own.
    EXPECT_EQ(interrupts, row.interrupts + 1) << int{row.inBlockingWait} << row.attachQueued;
    status->inBlockingWait = 0;
    delete status->getNextPtraceRequest(-1);
  }
  EXPECT_EQ(logRecords, 0);
}

TEST_F(PtracePacketHandler, HostilePacketsAreDroppedOrAnsweredAndTheNextIsServed) {
  ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink(ErrorManagerLinks::reportSink, &countReport);
  const int pid = clienttest::rawPid();
  // The raw datagram of a request with its length word, cut to size bytes.
  auto sendRaw = [&](PtraceMessage block, std::size_t size, std::uint32_t lengthWord) {
    DaemonPacket packet(context, pid, &block, 1);
    packet.header.putU32(DaemonPacket::LENGTH_WORD, lengthWord);
    std::vector<unsigned char> bytes(JX_HEADER_SIZE + sizeof block);
    std::memcpy(bytes.data(), &packet.header, JX_HEADER_SIZE);
    std::memcpy(bytes.data() + JX_HEADER_SIZE, &block, sizeof block);
    int sender = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(sender, 0);
    EXPECT_EQ(clienttest::sendDatagram(sender, clientAddress(pid), bytes.data(), size),
              static_cast<ssize_t>(size));
    close(sender);
  };
  // A notice sent as a request: refused with EPERM.
  auto expectRefused = [&](const PtraceMessage& block) {
    const PtraceMessage reply = ask(block);
    EXPECT_EQ(reply.error, 1);
    EXPECT_EQ(reply.result, EPERM);
  };
  const struct {
    const char* label;
    std::function<void()> send;
  } rows[] = {
      {"a trace-me notice from a process that is not a child of the target's",
       [&] { expectRefused(message(PTRACE_MSG_NEW_CHILD, static_cast<std::uint32_t>(pid))); }},
      {"an event notice from a thread the target does not trace",
       [&] { expectRefused(message(PTRACE_MSG_EVENT, 0x13)); }},
      {"a fork notice from a thread the target does not trace",
       [&] { expectRefused(message(PTRACE_MSG_EVENT_WITH_CHILD, 77, 0x105)); }},
      {"an event notice naming a tracee that another process runs",
       [&] {
         status->traceeMap->findOrAdd(static_cast<int>(self)) = pid + 1;
         expectRefused(message(PTRACE_MSG_EVENT, 0x13));
       }},
      {"a restart notice from neither its tracer nor its parent",
       [&] {
         status->tracerId = static_cast<int>(self) + 1;
         expectRefused(message(PTRACE_MSG_FORK_PARENT));
       }},
      {"kind 77",
       [&] {
         const PtraceMessage reply = ask(message(77));
         EXPECT_EQ(reply.error, 1);
         EXPECT_EQ(reply.result, EINVAL);
       }},
      {"a block shorter than 328 bytes", [&] { sendRaw(message(PTRACE_MSG_CONT), JX_HEADER_SIZE + 327, 0); }},
      {"a length word that disagrees with the datagram",
       [&] { sendRaw(message(PTRACE_MSG_CONT), JX_HEADER_SIZE + 328, 4); }},
  };
  for (const auto& row : rows) {
    logRecords = 0;
    status->childPid = 0;
    row.send();
    expectServed(row.label);
    status->traceeMap->clear();
    EXPECT_EQ(status->getNextPtraceRequest(-1), nullptr) << row.label;
    EXPECT_EQ(status->childPid, 0) << row.label;
    EXPECT_EQ(logRecords, 1) << row.label;
  }
  // A tracer id now worn by another process: a CONT from it finds no tracer.
  ScopedLink<decltype(TranslatedPtraceStatus::hostStartTime)> started(TranslatedPtraceStatus::hostStartTime,
                                                                      &startedAtOne);
  status->tracerId = static_cast<int>(self);
  status->tracerStartTime = 2;
  status->stoppedForTracer = 1;
  const PtraceMessage reply = ask(message(PTRACE_MSG_CONT));
  EXPECT_EQ(reply.error, 1);
  EXPECT_EQ(reply.result, ESRCH);
  EXPECT_EQ(status->stoppedForTracer, 1);
  status->tracerStartTime = 1;
  expectServed("from the tracer that began tracing");
}

TEST_F(PtracePacketHandler, ARequestToATraceeWhoseTranslatorIsGoneIsNoSuchProcess) {
  const pid_t gone = clienttest::forkFromNewThread([] { return 0; });
  waitpid(gone, nullptr, 0);
  TranslatedPtraceStatus tracer;
  tracer.traceeMap->findOrAdd(gone) = gone;
  PtraceMessage block = message(PTRACE_MSG_CONT);
  block.targetId = gone;
  PtraceMessage reply{};
  bool error = false;
  EXPECT_EQ(tracer.sendPtraceRequestToThread(context, &error, nullptr, gone, &block, &reply), ESRCH);
  EXPECT_TRUE(error);
  // The tracee's end was reaped before the send waited: nothing of it stays behind.
  error = false;
  EXPECT_EQ(tracer.sendPtraceRequest(context, &error, nullptr, 0, &block, nullptr), ESRCH);
  EXPECT_TRUE(error);
}

}  // namespace
