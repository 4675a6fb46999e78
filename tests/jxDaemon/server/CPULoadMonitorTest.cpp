#include <map>
#include <set>
#include <memory>

#include "DaemonTestSupport.h"
#include "jxDaemon/common/DaemonMessages.h"
#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/services/CPULoadMonitor.h"

using namespace daemontest;

namespace {

// One CPU's line of /proc/stat: its number and its counters in the file's order (user,
// nice, system, idle, iowait, irq, softirq, steal).
struct CpuLine {
  int cpu;
  std::vector<std::uint64_t> counters;
};

// A /proc/stat text as the kernel writes it: the total, the CPUs, then other lines.
std::string procStat(const std::vector<CpuLine>& cpus, const std::string& extra = "") {
  std::string text = "cpu  1 2 3 4 5 6 7 8 0 0\n";
  for (const CpuLine& line : cpus) {
    text += "cpu" + std::to_string(line.cpu);
    for (std::uint64_t value : line.counters) text += " " + std::to_string(value);
    text += "\n";
  }
  return text + extra + "intr 12345 0 0 7\nctxt 999\nbtime 1700000000\nprocesses 42\n";
}

// /proc/stat and the affinity masks as a test sets them.
class FixtureSources : public CpuLoadSources {
 public:
  std::string text;
  int readError = 0;          // not 0: /proc/stat cannot be read, with this errno
  int daemonMaskBytes = 8;    // the bytes the kernel writes for the daemon's mask (-1: fails)
  std::map<pid_t, std::vector<int>> masks;  // a sender's CPUs; a sender not listed holds every CPU
  std::set<pid_t> ended;                     // processes that no longer exist
  int reads = 0;

  bool processExists(pid_t pid) override { return ended.count(pid) == 0; }

  bool readProcStat(std::string* out) override {
    ++reads;
    if (readError != 0) {
      errno = readError;
      return false;
    }
    *out = text;
    return true;
  }
  int readAffinity(pid_t pid, cpu_set_t* mask) override {
    CPU_ZERO(mask);
    if (pid == getpid()) {
      if (daemonMaskBytes < 0) {
        errno = EINVAL;
        return -1;
      }
      for (int cpu = 0; cpu < daemonMaskBytes * 8; ++cpu) CPU_SET(cpu, mask);
      return daemonMaskBytes;
    }
    auto found = masks.find(pid);
    if (found == masks.end()) {
      for (int cpu = 0; cpu < 64; ++cpu) CPU_SET(cpu, mask);
    } else {
      for (int cpu : found->second) CPU_SET(cpu, mask);
    }
    return 8;
  }
};

class CPULoadMonitorTest : public DaemonFixture {
 protected:
  void SetUp() override {
    DaemonFixture::SetUp();
    // One time stamp in the log, whatever time the test takes: its lines can be counted.
    logClock = DaemonLogSeams::clock;
    DaemonLogSeams::clock = [] { return std::time_t{1700000000}; };
  }
  void TearDown() override {
    monitor.reset();
    sockets.clear();
    DaemonLogSeams::clock = logClock;
    DaemonFixture::TearDown();
  }

  // A monitor whose first reading is first (the daemon's own mask as sources says).
  void start(const std::string& first) {
    sources.text = first;
    monitor = std::make_unique<CPULoadMonitor>(&sources);
    clock.limitSeconds = 1L << 40;
    monitor->clock = &clock;
  }
  // One idle period of the service thread: the clock's wait times out and a sample is taken.
  void sample(const std::string& text) {
    sources.text = text;
    timespec deadline = monitor->nextDeadline();
    const timespec before = clock.now();
    EXPECT_EQ(monitor->workOnce(&deadline), ETIMEDOUT);
    EXPECT_EQ(clock.now().tv_sec - before.tv_sec, 1);  // the period is one second
  }
  std::vector<std::int32_t> loads() {
    std::vector<std::int32_t> result;
    for (int cpu = 0; cpu <= monitor->highestCpu(); ++cpu) result.push_back(monitor->loadOf(cpu));
    return result;
  }

  // The client socket of pid, as its translator binds it.
  ClientSocket& socketOf(pid_t pid) {
    std::unique_ptr<ClientSocket>& socket = sockets[pid];
    if (!socket) socket = std::make_unique<ClientSocket>(clientSocketPath(pid));
    return *socket;
  }
  // A request of type from pid, answered to pid's client socket.
  void handle(pid_t pid, std::int32_t type, JxdRequestID id = 0, std::uint32_t word0 = 0,
              ChannelStamp stamp = ChannelStamp{31, 32}) {
    JxCommHeader header = request(SERVICE_CPU_LOAD_MONITOR, type, stamp, id);
    header.putU32(JX_ARGUMENT_WORD0, word0);
    header.putU64(JX_ARGUMENT_WORD2, 0x1122334455667788ull);
    header.senderPid = pid;
    DaemonService::WorkQueueNode node;
    node.message = messageFrom(header, socketOf(pid).address, pid);
    monitor->handleWork(&node);
    releaseMessage(&node.message);
  }
  // The CPU a 49 from pid is given.
  std::int32_t chosenCpu(pid_t pid) {
    handle(pid, QSMSG_CPU_AND_WATCH_R, 5);
    JxCommHeader reply = headerOf(socketOf(pid).receive());
    EXPECT_EQ(reply.type, QSMSG_CPU_AND_WATCH_A);
    EXPECT_EQ(reply.requestID, 5u);
    EXPECT_EQ(reply.senderPid, getpid());
    return reply.getI32(JX_ARGUMENT_WORD0);
  }
  // The types of the datagrams waiting at pid's socket.
  std::vector<std::int32_t> received(pid_t pid) {
    std::vector<std::int32_t> types;
    for (;;) {
      std::vector<unsigned char> datagram = socketOf(pid).receive(0);
      if (datagram.empty()) return types;
      JxCommHeader header = headerOf(datagram);
      types.push_back(header.type);
      if (header.type == QSMSG_ALERT_HIGH_CPU_LOAD || header.type == QSMSG_DISABLE_AFFINITY_MODE_R) {
        EXPECT_EQ(header.service, static_cast<std::uint32_t>(SERVICE_CPU_LOAD_MONITOR));
        EXPECT_EQ(header.stampSeconds, -1);
        EXPECT_EQ(header.stampNanoseconds, -1);
        EXPECT_EQ(header.requestID, 0u);
        EXPECT_EQ(header.getU64(JX_ARGUMENT_WORD0), 0u);
      }
    }
  }
  std::size_t pending() { return monitor->pendingRequests().size(); }
  // The line count of the log.
  std::size_t logLines() {
    std::string text = log();
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  std::time_t (*logClock)() = nullptr;
  FakeClock clock;
  FixtureSources sources;
  std::unique_ptr<CPULoadMonitor> monitor;
  std::map<pid_t, std::unique_ptr<ClientSocket>> sockets;
};

// Two readings one second apart, CPU 0 growing by 200 ticks of which 50 are idle and
// iowait: a load of 75 however its line is written.
TEST_F(CPULoadMonitorTest, LoadsFromTwoReadings) {
  const std::uint64_t big = 12345678901234567ull;  // "cpu0", eight such counters and a guest time: 150 bytes
  struct Row {
    const char* name;
    std::vector<CpuLine> first, second;
    std::vector<std::int32_t> loads;
  } rows[] = {
      {"200 ticks, 50 idle and iowait; CPU 1 unchanged; CPU 2 absent from both",
       {{0, {100, 5, 100, 1000, 10, 1, 2, 0}}, {1, {7, 7, 7, 7, 7, 7, 7, 7}}, {3, {1, 1, 1, 1, 1, 1, 1, 1}}},
       {{0, {200, 5, 150, 1040, 20, 1, 2, 0}}, {1, {7, 7, 7, 7, 7, 7, 7, 7}}, {3, {1, 1, 1, 1, 1, 1, 1, 1}}},
       {75, -1, -1, -1}},
      {"a 150-byte line",
       {{0, {big, big, big, big, big, big, big, big, 0}}},
       {{0, {big + 100, big, big + 50, big + 40, big + 10, big, big, big, 0}}},
       {75}},
      {"guest times and more fields after steal",
       {{0, {100, 0, 100, 1000, 0, 0, 0, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5}}},
       {{0, {200, 0, 150, 1050, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}}},
       {75}},
      {"four counters: no iowait, irq, softirq or steal",
       {{0, {100, 0, 100, 1000}}},
       {{0, {200, 0, 150, 1050}}},
       {75}},
      {"a CPU only the first reading shows, and one only the second shows",
       {{0, {1, 1, 1, 1, 1, 1, 1, 1}}, {1, {100, 0, 100, 1000, 0, 0, 0, 0}}},
       {{0, {1, 1, 1, 1, 1, 1, 1, 1}}, {2, {100, 0, 100, 1000, 0, 0, 0, 0}}},
       {-1, -1, -1}},
      {"idle only, and busy only",
       {{0, {0, 0, 0, 500, 0, 0, 0, 0}}, {1, {500, 0, 0, 0, 0, 0, 0, 0}}},
       {{0, {0, 0, 0, 600, 0, 0, 0, 0}}, {1, {550, 0, 50, 0, 0, 0, 0, 0}}},
       {0, 100}},
      {"counters that went back",
       {{0, {200, 0, 150, 1050, 0, 0, 0, 0}}},
       {{0, {100, 0, 100, 1000, 0, 0, 0, 0}}},
       {-1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start(procStat(row.first));
    EXPECT_EQ(monitor->periodMs, 1000u);
    sample(procStat(row.second));
    EXPECT_EQ(loads(), row.loads);
    // The list a translator asks for is the same.
    handle(8001, QSMSG_CPU_LOAD_LIST_R, 3);
    std::vector<unsigned char> reply = socketOf(8001).receive();
    std::vector<std::int32_t> listed;
    ASSERT_TRUE(decodeCpuLoadListReply(reply.data(), reply.size(), &listed));
    EXPECT_EQ(listed, row.loads);
    EXPECT_EQ(headerOf(reply).requestID, 3u);
    EXPECT_EQ(headerOf(reply).stampSeconds, 31);
  }
  const std::string text = procStat(rows[1].first);
  const std::size_t line = text.find("cpu0 ");
  EXPECT_EQ(text.find('\n', line) - line, 150u);
}

// Lines that cannot be read whole are dropped with a log line, and the rest of the file
// is read as it stands: CPU 0 still has 75 and CPU 1 50.
TEST_F(CPULoadMonitorTest, UnreadableLinesAreDroppedWithALogLine) {
  const std::string first = procStat({{0, {100, 0, 100, 1000, 0, 0, 0, 0}}, {1, {10, 0, 0, 10, 0, 0, 0, 0}}});
  const std::string good = "cpu0 200 0 150 1050 0 0 0 0\ncpu1 60 0 0 60 0 0 0 0\n";
  auto file = [](const std::string& lines) { return procStat({}, lines); };
  const std::string dropped = "CPULoadMonitor::readProcStatCounters - dropped a line that cannot be read: \"";
  struct Row {
    const char* name;
    std::string text;    // the whole file
    std::string logged;  // empty: nothing logged
  } rows[] = {
      {"cut to three counters", file(good + "cpu2 100 200 3\n"), dropped + "cpu2 100 200 3\"\n"},
      {"cut by the end of the file", "cpu  1 1 1 1\n" + good + "cpu2 100 200 300 40",
       dropped + "cpu2 100 200 300 40\"\n"},
      {"non-numeric counter", file(good + "cpu2 100 abc 300 400 0 0 0 0\n"),
       dropped + "cpu2 100 abc 300 400 0 0 0 0\"\n"},
      {"number and letters", file("cpu2 100 7x 300 400\n" + good), dropped + "cpu2 100 7x 300 400\"\n"},
      {"counter beyond 64 bits", file(good + "cpu2 18446744073709551616 0 0 1\n"),
       dropped + "cpu2 18446744073709551616 0 0 1\"\n"},
      {"CPU number that does not fit", file(good + "cpu4294967297 1 1 1 1 1 1 1 1\n"),
       dropped + "cpu4294967297 1 1 1 1 1 1 1 1\"\n"},
      {"CPU number with letters", file(good + "cpu2x 1 1 1 1\n"), dropped + "cpu2x 1 1 1 1\"\n"},
      {"a very long line", file(good + "cpu2 " + std::string(5000, '9') + "\n"),
       dropped + "cpu2 " + std::string(59, '9') + "\"\n"},
      {"CPU number beyond the mask", file(good + "cpu64 1 1 1 1 1 1 1 1\n"),
       "CPULoadMonitor::readProcStatCounters: Fatal error: read cpuID greater than maximum supported: 64\n"},
      {"other lines", file("cpufreq 1 2\nsoftirq 1 2 3\n" + good + "cpu\ncpu \n"), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start(first);
    EXPECT_EQ(monitor->maxSupportedCpus(), 64);
    const std::size_t linesBefore = logLines();
    const std::string logBefore = log();
    sample(row.text);
    EXPECT_EQ(loads(), (std::vector<std::int32_t>{75, 50}));
    const std::string added = log().substr(logBefore.size());
    if (row.logged.empty()) {
      EXPECT_EQ(logLines(), linesBefore) << added;
    } else {
      EXPECT_NE(added.find(row.logged), std::string::npos) << added;
      // A condition is logged when it begins, not again while it lasts.
      const std::size_t linesAfter = logLines();
      sample(row.text);
      EXPECT_EQ(logLines(), linesAfter);
    }
  }
}

TEST_F(CPULoadMonitorTest, AnUnreadableProcStatKeepsTheOlderCounters) {
  start(procStat({{0, {100, 0, 100, 1000, 0, 0, 0, 0}}}));
  sample(procStat({{0, {200, 0, 150, 1050, 0, 0, 0, 0}}}));
  EXPECT_EQ(loads(), std::vector<std::int32_t>{75});
  sources.readError = EACCES;
  sample("");
  sample("");
  EXPECT_EQ(loads(), std::vector<std::int32_t>{75});
  const std::string failed =
      "CPULoadMonitor::readProcStatCounters - failed to read /proc/stat: " + std::string(std::strerror(EACCES)) + "\n";
  std::string text = log();
  EXPECT_NE(text.find(failed), std::string::npos) << text;
  EXPECT_EQ(text.find(failed), text.rfind(failed));  // logged once while it lasts
  // The next reading is compared with the last good one: 300 ticks, 150 idle.
  sources.readError = 0;
  sample(procStat({{0, {300, 0, 200, 1200, 0, 0, 0, 0}}}));
  EXPECT_EQ(loads(), std::vector<std::int32_t>{50});
}

// Loads 20, 10 and 10: which CPU a sender's mask gets, and whether the sender is watched.
TEST_F(CPULoadMonitorTest, TheLeastLoadedCpuOfTheMask) {
  struct Row {
    const char* name;
    std::vector<int> mask;
    std::int32_t cpu;
    bool watched;
  } rows[] = {
      {"all three", {0, 1, 2}, 2, true},
      {"CPU 1 alone", {1}, 1, false},
      {"CPUs 0 and 1", {0, 1}, 1, true},
      {"CPU 0 and one the monitor has no load for", {0, 5}, 0, false},
      {"no CPU", {}, -1, false},
  };
  pid_t pid = 7100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start(procStat({{0, {0, 0, 0, 100, 0, 0, 0, 0}}, {1, {0, 0, 0, 100, 0, 0, 0, 0}}, {2, {0, 0, 0, 100, 0, 0, 0, 0}}}));
    sample(procStat({{0, {20, 0, 0, 180, 0, 0, 0, 0}}, {1, {10, 0, 0, 190, 0, 0, 0, 0}},
                     {2, {5, 0, 5, 180, 10, 0, 0, 0}}}));
    ASSERT_EQ(loads(), (std::vector<std::int32_t>{20, 10, 10}));
    ++pid;
    sources.masks[pid] = row.mask;
    EXPECT_EQ(chosenCpu(pid), row.cpu);
    for (int cpu = 0; cpu <= 2; ++cpu) {
      const std::vector<std::int32_t>& listeners = monitor->listenersOf(cpu);
      EXPECT_EQ(listeners, (row.watched && cpu == row.cpu ? std::vector<std::int32_t>{pid} : std::vector<std::int32_t>{}))
          << cpu;
    }
  }
  // A sender whose mask cannot be read gets none.
  struct UnreadableMasks : FixtureSources {
    int readAffinity(pid_t pid, cpu_set_t* mask) override {
      if (pid != getpid()) {
        CPU_SET(0, mask);  // what the call left there is not read
        errno = ESRCH;
        return -1;
      }
      return FixtureSources::readAffinity(pid, mask);
    }
  } unreadable;
  unreadable.text = procStat({{0, {0, 0, 0, 100, 0, 0, 0, 0}}, {1, {0, 0, 0, 100, 0, 0, 0, 0}}});
  monitor = std::make_unique<CPULoadMonitor>(&unreadable);
  unreadable.text = procStat({{0, {20, 0, 0, 180, 0, 0, 0, 0}}, {1, {10, 0, 0, 190, 0, 0, 0, 0}}});
  monitor->periodicWork();
  ASSERT_EQ(loads(), (std::vector<std::int32_t>{20, 10}));
  EXPECT_EQ(chosenCpu(7200), -1);
  EXPECT_EQ(monitor->listenersOf(1), std::vector<std::int32_t>{});
}

// A CPU at 100 with two listeners: two alerts per sample until one sends 52; a listener
// whose socket is gone is dropped without a message.
TEST_F(CPULoadMonitorTest, AlertsWhileAWatchedCpuIsFullyBusy) {
  start(procStat({{0, {0, 0, 0, 100, 0, 0, 0, 0}}, {1, {0, 0, 0, 100, 0, 0, 0, 0}}}));
  sample(procStat({{0, {0, 0, 0, 200, 0, 0, 0, 0}}, {1, {100, 0, 0, 100, 0, 0, 0, 0}}}));  // 0 and 100
  EXPECT_EQ(chosenCpu(7001), 0);
  EXPECT_EQ(chosenCpu(7002), 0);
  EXPECT_EQ(monitor->listenersOf(0), (std::vector<std::int32_t>{7001, 7002}));
  std::uint64_t ticks = 0;
  auto busyCpu0 = [&] {
    ticks += 100;
    return procStat({{0, {ticks, 0, 0, 200, 0, 0, 0, 0}}, {1, {100, 0, 0, 100 + ticks, 0, 0, 0, 0}}});
  };
  for (int i = 0; i < 2; ++i) {
    sample(busyCpu0());
    EXPECT_EQ(monitor->loadOf(0), 100);
    EXPECT_EQ(received(7001), std::vector<std::int32_t>{QSMSG_ALERT_HIGH_CPU_LOAD});
    EXPECT_EQ(received(7002), std::vector<std::int32_t>{QSMSG_ALERT_HIGH_CPU_LOAD});
  }
  handle(7001, QSMSG_END_CPU_LOAD_WATCH);
  EXPECT_EQ(received(7001), std::vector<std::int32_t>{});  // 52 has no reply
  sample(busyCpu0());
  EXPECT_EQ(received(7001), std::vector<std::int32_t>{});
  EXPECT_EQ(received(7002), std::vector<std::int32_t>{QSMSG_ALERT_HIGH_CPU_LOAD});
  // 7002's translator has gone: its socket no longer exists.
  const std::size_t linesBefore = logLines();
  sockets.erase(7002);
  sample(busyCpu0());
  EXPECT_EQ(monitor->listenersOf(0), std::vector<std::int32_t>{});
  EXPECT_EQ(logLines(), linesBefore);
}

// A client repeating 49 stays one listener; its latest choice is the CPU watched.
TEST_F(CPULoadMonitorTest, ARepeatedRequestRenewsTheOneWatch) {
  std::vector<CpuLine> idle = {{0, {0, 0, 0, 100, 0, 0, 0, 0}}, {1, {0, 0, 0, 100, 0, 0, 0, 0}},
                               {2, {0, 0, 0, 100, 0, 0, 0, 0}}};
  start(procStat(idle));
  sample(procStat({{0, {50, 0, 0, 150, 0, 0, 0, 0}}, {1, {0, 0, 0, 200, 0, 0, 0, 0}},
                   {2, {50, 0, 0, 150, 0, 0, 0, 0}}}));  // 50, 0 and 50
  for (int i = 0; i < 3; ++i) EXPECT_EQ(chosenCpu(7300), 1);
  EXPECT_EQ(chosenCpu(7301), 1);
  EXPECT_EQ(monitor->listenersOf(1), (std::vector<std::int32_t>{7300, 7301}));
  // A new mask, a new choice: the watch moves.
  sources.masks[7300] = {0, 2};
  EXPECT_EQ(chosenCpu(7300), 2);
  EXPECT_EQ(monitor->listenersOf(1), std::vector<std::int32_t>{7301});
  EXPECT_EQ(monitor->listenersOf(2), std::vector<std::int32_t>{7300});
  // CPU 1 fully busy: one alert per sample for 7301, however often it asked.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(chosenCpu(7301), 1);
  sample(procStat({{0, {100, 0, 0, 200, 0, 0, 0, 0}}, {1, {100, 0, 0, 200, 0, 0, 0, 0}},
                   {2, {100, 0, 0, 200, 0, 0, 0, 0}}}));  // 50, 100 and 50
  EXPECT_EQ(received(7301), std::vector<std::int32_t>{QSMSG_ALERT_HIGH_CPU_LOAD});
  EXPECT_EQ(received(7300), std::vector<std::int32_t>{});
  // A mask of one CPU is given that CPU and ends the watch.
  sources.masks[7301] = {1};
  EXPECT_EQ(chosenCpu(7301), 1);
  EXPECT_EQ(monitor->listenersOf(1), std::vector<std::int32_t>{});
}

TEST_F(CPULoadMonitorTest, ManyAlertsInOneSampleAreLogged) {
  const std::string warning = "CPULoadMonitor::watchCpuLoadAndAlert - WARNING: Alerted more then 100 processes!\n";
  for (int listeners : {100, 101}) {
    SCOPED_TRACE(listeners);
    start(procStat({{0, {0, 0, 0, 100, 0, 0, 0, 0}}}));
    for (int i = 0; i < listeners; ++i) monitor->addLoadAlertListener(0, 20000 + i);  // no sockets
    const std::size_t before = log().size();
    sample(procStat({{0, {100, 0, 0, 100, 0, 0, 0, 0}}}));
    EXPECT_EQ(log().find(warning, before) != std::string::npos, listeners > 100);
    EXPECT_EQ(monitor->listenersOf(0), std::vector<std::int32_t>{});
  }
}

// 53 naming 4321 sends the notice to 4321's socket; 4321's 52 answers the requester with
// 54, its own stamp and request ID.
TEST_F(CPULoadMonitorTest, RequestsToLeaveAffinityModeAreAnsweredWhenTheTargetEndsItsWatch) {
  start(procStat({{0, {0, 0, 0, 100, 0, 0, 0, 0}}}));
  socketOf(4321);
  handle(8100, QSMSG_DISABLE_AFFINITY_MODE_R, 61, 4321, ChannelStamp{41, 42});
  handle(8101, QSMSG_DISABLE_AFFINITY_MODE_R, 62, 4321, ChannelStamp{43, 44});
  handle(8101, QSMSG_DISABLE_AFFINITY_MODE_R, 63, 4321, ChannelStamp{43, 44});  // renews 62
  EXPECT_EQ(received(4321), (std::vector<std::int32_t>{QSMSG_DISABLE_AFFINITY_MODE_R, QSMSG_DISABLE_AFFINITY_MODE_R,
                                                       QSMSG_DISABLE_AFFINITY_MODE_R}));
  EXPECT_EQ(pending(), 2u);
  EXPECT_EQ(received(8100), std::vector<std::int32_t>{});
  handle(4321, QSMSG_END_CPU_LOAD_WATCH);
  struct Expected {
    pid_t requester;
    JxdRequestID id;
    std::int64_t seconds;
  } expected[] = {{8100, 61, 41}, {8101, 63, 43}};
  for (const Expected& row : expected) {
    std::vector<unsigned char> datagram = socketOf(row.requester).receive();
    JxCommHeader answer = headerOf(datagram);
    EXPECT_EQ(datagram.size(), JX_HEADER_SIZE);
    EXPECT_EQ(answer.service, static_cast<std::uint32_t>(SERVICE_CPU_LOAD_MONITOR));
    EXPECT_EQ(answer.type, QSMSG_DISABLE_AFFINITY_MODE_A);
    EXPECT_EQ(answer.requestID, row.id);
    EXPECT_EQ(answer.stampSeconds, row.seconds);
    EXPECT_EQ(answer.stampNanoseconds, row.seconds + 1);
    EXPECT_EQ(answer.senderPid, getpid());
    EXPECT_EQ(received(row.requester), std::vector<std::int32_t>{});
  }
  EXPECT_EQ(pending(), 0u);
}

// A 53 whose notice cannot reach its target is answered at once and keeps nothing.
TEST_F(CPULoadMonitorTest, ARequestNamingNoTranslatorIsAnsweredAtOnce) {
  start(procStat({{0, {0, 0, 0, 100, 0, 0, 0, 0}}}));
  leaveSocketFile(clientSocketPath(4400));  // a translator that ended without removing it
  const std::size_t linesBefore = logLines();
  for (std::uint32_t target : {0u, 0xffffffffu, 4399u, 4400u}) {
    SCOPED_TRACE(target);
    handle(8200, QSMSG_DISABLE_AFFINITY_MODE_R, 70 + target % 7, target);
    JxCommHeader answer = headerOf(socketOf(8200).receive());
    EXPECT_EQ(answer.type, QSMSG_DISABLE_AFFINITY_MODE_A);
    EXPECT_EQ(answer.requestID, 70 + target % 7);
    EXPECT_EQ(pending(), 0u);
  }
  EXPECT_EQ(logLines(), linesBefore);
}

// A client that departs (its goodbye, or its process found gone) is no listener any more;
// the requests naming it are answered and its own are forgotten.
TEST_F(CPULoadMonitorTest, ADepartedClientsWatchesAndRequestsEnd) {
  start(procStat({{0, {0, 0, 0, 100, 0, 0, 0, 0}}, {1, {0, 0, 0, 100, 0, 0, 0, 0}}}));
  sample(procStat({{0, {0, 0, 0, 200, 0, 0, 0, 0}}, {1, {0, 0, 0, 200, 0, 0, 0, 0}}}));
  DaemonService* slots[DAEMON_SERVICE_SLOTS] = {};
  slots[SERVICE_CPU_LOAD_MONITOR] = monitor.get();
  ClientManager clients(slots);
  for (pid_t pid : {4500, 8300}) clients.registerClient(pid, ClientKey{31, 32})->dropReference();
  EXPECT_EQ(chosenCpu(4500), 1);
  handle(8300, QSMSG_DISABLE_AFFINITY_MODE_R, 81, 4500);
  handle(4500, QSMSG_DISABLE_AFFINITY_MODE_R, 82, 8300);
  EXPECT_EQ(pending(), 2u);
  EXPECT_EQ(received(8300), (std::vector<std::int32_t>{QSMSG_DISABLE_AFFINITY_MODE_R}));
  ASSERT_TRUE(clients.attemptDelete(4500, nullptr, false, false));
  // The service thread acts on it at its next turn.
  sample(procStat({{0, {0, 0, 0, 300, 0, 0, 0, 0}}, {1, {100, 0, 0, 200, 0, 0, 0, 0}}}));
  EXPECT_EQ(monitor->listenersOf(1), std::vector<std::int32_t>{});
  EXPECT_EQ(pending(), 0u);
  JxCommHeader answer = headerOf(socketOf(8300).receive());
  EXPECT_EQ(answer.type, QSMSG_DISABLE_AFFINITY_MODE_A);
  EXPECT_EQ(answer.requestID, 81u);
  EXPECT_EQ(received(4500), (std::vector<std::int32_t>{QSMSG_DISABLE_AFFINITY_MODE_R}));  // no alert
  // The departure of a requester forgets its request; the target's later 52 answers nobody.
  handle(8300, QSMSG_DISABLE_AFFINITY_MODE_R, 83, 4500);
  ASSERT_TRUE(clients.attemptDelete(8300, nullptr, false, false));
  handle(4501, QSMSG_CPU_LOAD_LIST_R);
  EXPECT_EQ(pending(), 0u);
  // A target without a record (it never asked a service for anything) that ends: its
  // requester is answered at the next sample.
  socketOf(4600);
  handle(8301, QSMSG_DISABLE_AFFINITY_MODE_R, 84, 4600);
  sample(procStat({{0, {0, 0, 0, 400, 0, 0, 0, 0}}, {1, {100, 0, 0, 300, 0, 0, 0, 0}}}));
  EXPECT_EQ(pending(), 1u);
  EXPECT_EQ(received(8301), std::vector<std::int32_t>{});
  sources.ended.insert(4600);
  sample(procStat({{0, {0, 0, 0, 500, 0, 0, 0, 0}}, {1, {100, 0, 0, 400, 0, 0, 0, 0}}}));
  EXPECT_EQ(pending(), 0u);
  answer = headerOf(socketOf(8301).receive());
  EXPECT_EQ(answer.type, QSMSG_DISABLE_AFFINITY_MODE_A);
  EXPECT_EQ(answer.requestID, 84u);
}

// Requests of other types get their header back with type 0.
TEST_F(CPULoadMonitorTest, OtherTypesGetTheErrorReply) {
  start(procStat({{0, {0, 0, 0, 100, 0, 0, 0, 0}}}));
  const std::int32_t types[] = {QSMSG_CPU_LOAD_LIST_A, QSMSG_ALERT_HIGH_CPU_LOAD, QSMSG_DISABLE_AFFINITY_MODE_A, 0, 99};
  for (std::int32_t type : types) {
    SCOPED_TRACE(type);
    handle(8400, type, 17, 5);
    std::vector<unsigned char> datagram = socketOf(8400).receive();
    JxCommHeader reply = headerOf(datagram);
    EXPECT_EQ(datagram.size(), JX_HEADER_SIZE);
    EXPECT_EQ(reply.type, 0);
    EXPECT_EQ(reply.service, static_cast<std::uint32_t>(SERVICE_CPU_LOAD_MONITOR));
    EXPECT_EQ(reply.requestID, 17u);
    EXPECT_EQ(reply.stampSeconds, 31);
    EXPECT_EQ(reply.getU32(JX_ARGUMENT_WORD0), 5u);
    EXPECT_EQ(reply.getU64(JX_ARGUMENT_WORD2), 0x1122334455667788ull);
    EXPECT_EQ(reply.senderPid, getpid());
  }
}

// Without a CPU count the monitor warns, takes no samples and reports no CPU.
TEST_F(CPULoadMonitorTest, WithoutACpuCount) {
  sources.daemonMaskBytes = -1;
  start(procStat({{0, {0, 0, 0, 100, 0, 0, 0, 0}}}));
  EXPECT_NE(log().find("WARNING: CPULoadMonitor::getMaxSupportedCpus failed - CPULoadMonitor will not function!\n"),
            std::string::npos);
  EXPECT_EQ(monitor->periodMs, 5000u);
  timespec deadline = monitor->nextDeadline();
  EXPECT_EQ(monitor->workOnce(&deadline), ETIMEDOUT);
  EXPECT_EQ(sources.reads, 0);
  handle(8500, QSMSG_CPU_LOAD_LIST_R, 4);
  std::vector<unsigned char> reply = socketOf(8500).receive();
  std::vector<std::int32_t> listed{1};
  ASSERT_TRUE(decodeCpuLoadListReply(reply.data(), reply.size(), &listed));
  EXPECT_EQ(listed, std::vector<std::int32_t>{});
  EXPECT_EQ(reply.size(), JX_HEADER_SIZE);
  EXPECT_EQ(chosenCpu(8500), -1);
}

}  // namespace
