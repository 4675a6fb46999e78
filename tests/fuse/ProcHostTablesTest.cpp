// The host's network, socket, scheduler and timer tables as an x86 kernel with the world
// prints them, from fixtures of the host's text: in the order a PowerPC kernel prints (the
// words reversed) and in the forms this development host presents (some tables passed
// through in the x86 kernel's order, the routing table converted by the emulator into
// lower-case big-endian words when opened by its path).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcFilesFixture.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/syscalls-Slinux/ProcPeerExchange.h"
#include "fuse/syscalls-Slinux/ProcessNameLookup.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "utilities/Tlinux/HostTableByteOrder.h"
#include "utilities/common/ScopedLink.h"

namespace procHostTablesTest {

namespace {

// Feeds fixture texts of host tables to the generators of ProcEmulation and compares the complete
// output with the text expected. A test writes the host's text to a file, passes its path to a
// generator and gets back the new text, or the error number as a string. The address tables also
// depend on the global hostTableOrders, so a test that needs a certain order sets it around the
// call and restores it afterwards. The process tables depend on two replaceable function links,
// answered here by a fake peer, and on the context recorded for the calling thread, all set before
// the generator runs.
constexpr HostTableOrder BIG = HOST_ORDER_BIG_ENDIAN;
constexpr HostTableOrder LITTLE = HOST_ORDER_LITTLE_ENDIAN;

// The host's order of one table fixed for a scope.
class TableOrder {
 public:
  // The initialiser takes the old order before the body overwrites it. Here the name table means
  // the parameter; in the destructor it means the member, which holds the same value.
  TableOrder(HostAddressTable table, HostTableOrder order) : table(table), saved(hostTableOrders[table]) {
    hostTableOrders[table] = order;
  }
  // Scopes may nest: inner objects are destroyed first, so each puts back what it found and the
  // outermost restores the starting order.
  ~TableOrder() { hostTableOrders[table] = saved; }
  // A copy would write the saved order back a second time when it is destroyed, and could undo an
  // order set in between.
  TableOrder(const TableOrder&) = delete;
  TableOrder& operator=(const TableOrder&) = delete;

 private:
  HostAddressTable table;
  HostTableOrder saved;
};

// The tcp and udp cases expect this line back unchanged, so the conversion has to begin with the
// line after it.
const char TCP_TITLE[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
const char ROUTE_TITLE[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

using Generator = char* (*)(const char* hostPath, int* length);

// Binds the table, whose entry in hostTableOrders decides the conversion, and so gives the
// function the Generator signature.
char* tcp(const char* path, int* length) { return ProcEmulation::getProcNetTcpData(path, HOST_TABLE_TCP, length); }
char* udp(const char* path, int* length) { return ProcEmulation::getProcNetTcpData(path, HOST_TABLE_UDP, length); }
// An IPv6 address is 32 digits, four words that are reversed one by one, hence a generator apart
// from the one for tcp and udp.
char* tcp6(const char* path, int* length) { return ProcEmulation::getProcNetTcp6Data(path, HOST_TABLE_TCP6, length); }

class ProcHostTables : public ProcFiles {
 protected:
  std::string rewritten(Generator generate, const std::string& host) {
    // Calls share one file name and overwrite the text of the call before. The path may then stand
    // in fixtures more than once, which does no harm: a later unlink finds nothing and its result
    // is ignored.
    const std::string path = hostFile("table", host);
    // contents copies the text and frees the generator's buffer with delete[]. A failure arrives
    // as "errno N", so it appears as an ordinary text difference in the caller's comparison.
    return contents([&](int* length) { return generate(path.c_str(), length); });
  }
};

TEST_F(ProcHostTables, AddressesReadInTheX86OrderWhateverOrderTheHostPrints) {
  struct Case {
    const char* what;
    Generator generate;
    HostAddressTable table;
    // With LITTLE the expected text equals the host's text; with BIG the address words of complete
    // lines are reversed.
    HostTableOrder order;
    std::string host;
    // The complete output, so that a change in spacing, counters or trailing blanks fails the case
    // as well.
    std::string shown;
  } cases[] = {
      {"tcp, a PowerPC kernel: the addresses reversed, ports and the all-zero address kept", tcp, HOST_TABLE_TCP, BIG,
       std::string(TCP_TITLE) + "   0: 7F000001:115C 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0\n" +
           "   1: 0A010203:0016 C0A80501:D431 01 00000000:00000000 00:00000000 00000000     0\n",
       std::string(TCP_TITLE) + "   0: 0100007F:115C 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0\n" +
           "   1: 0302010A:0016 0105A8C0:D431 01 00000000:00000000 00:00000000 00000000     0\n"},
      {"tcp, this host: passed through in the x86 order", tcp, HOST_TABLE_TCP, LITTLE,
       std::string(TCP_TITLE) + "   0: 0100007F:115C 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0\n",
       std::string(TCP_TITLE) + "   0: 0100007F:115C 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0\n"},
      {"udp follows its own table's order", udp, HOST_TABLE_UDP, BIG,
       std::string(TCP_TITLE) + " 123: 7F000001:15B3 00000000:0000 07\n",
       std::string(TCP_TITLE) + " 123: 0100007F:15B3 00000000:0000 07\n"},
      {"a line shorter than the remote address stays as it is", tcp, HOST_TABLE_TCP, BIG,
       std::string(TCP_TITLE) + "   0: 7F000001:115C 0000\n   1: 7F000001",
       std::string(TCP_TITLE) + "   0: 7F000001:115C 0000\n   1: 7F000001"},
      {"tcp6: ::1 reads as an x86 kernel prints it", tcp6, HOST_TABLE_TCP6, BIG,
       "  sl  local_address                         remote_address                        st\n"
       "   0: 00000000000000000000000000000001:0016 FE800000000000000000000000000001:1F90 0A\n"
       "   1: 00000000000000000000000000000001:0016 FE80\n",
       "  sl  local_address                         remote_address                        st\n"
       "   0: 00000000000000000000000001000000:0016 000080FE000000000000000001000000:1F90 0A\n"
       "   1: 00000000000000000000000000000001:0016 FE80\n"},
      {"route, a PowerPC kernel: destination, gateway and mask reversed, the numbers kept",
       ProcEmulation::getProcNetRouteData, HOST_TABLE_ROUTE, BIG,
       std::string(ROUTE_TITLE) + "eth0\tC0A80500\t0A010201\t0003\t1\t25\t100\tFFFFFF00\t1500\t12\t34        \n" +
           "lo\t00000000\t0A010201\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
       std::string(ROUTE_TITLE) + "eth0\t0005A8C0\t0102010A\t0003\t1\t25\t100\t00FFFFFF\t1500\t12\t34        \n" +
           "lo\t00000000\t0102010A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"},
      {"route as the emulator converts it here: lower case, reversed into the kernel's upper case",
       ProcEmulation::getProcNetRouteData, HOST_TABLE_ROUTE, BIG,
       std::string(ROUTE_TITLE) + "lo\tc0a80500\t0a010201\t0003\t0\t0\t0\tffffff00\t0\t0\t0\n",
       std::string(ROUTE_TITLE) + "lo\t0005A8C0\t0102010A\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"},
      {"route in the x86 order stays", ProcEmulation::getProcNetRouteData, HOST_TABLE_ROUTE, LITTLE,
       std::string(ROUTE_TITLE) + "lo\t0005A8C0\t0102010A\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       std::string(ROUTE_TITLE) + "lo\t0005A8C0\t0102010A\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"},
      {"route lines too short for a mask stay", ProcEmulation::getProcNetRouteData, HOST_TABLE_ROUTE, BIG,
       std::string(ROUTE_TITLE) + "lo\tC0A80500\t0A010201\t0003\t0\t0\t0\tFFFF\nlo\tC0A8\nverylongname",
       std::string(ROUTE_TITLE) + "lo\tC0A80500\t0A010201\t0003\t0\t0\t0\tFFFF\nlo\tC0A8\nverylongname"},
      {"igmp: group lines reversed (the timer is a number), device lines kept", ProcEmulation::getProcNetIgmpData,
       HOST_TABLE_IGMP, BIG,
       "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n"
       "1\tlo        :     1      V3\n"
       "\t\t\t\tE0000001     1 0:00000000\t\t0\n"
       "2\teth0      :     2      V3\n"
       "\t\t\t\tE00000FB     1 1:00000064\t\t0\n"
       "\t\t\t\tE000\n",
       "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n"
       "1\tlo        :     1      V3\n"
       "\t\t\t\t010000E0     1 0:00000000\t\t0\n"
       "2\teth0      :     2      V3\n"
       "\t\t\t\tFB0000E0     1 1:00000064\t\t0\n"
       "\t\t\t\tE000\n"},
  };
  for (const Case& c : cases) {
    // This has to be a named object: a temporary would restore the old order at the end of its own
    // line, before the generator reads it.
    TableOrder order(c.table, c.order);
    EXPECT_EQ(rewritten(c.generate, c.host), c.shown) << c.what;
  }
}

// The probes decide from lines whose words show their order: a mask neither empty nor full,
// the all-hosts group, the probe's own loopback socket (never another socket's line).
TEST_F(ProcHostTables, TheProbesReadTheOrderFromLinesThatShowIt) {
  // A std::string, because the + in the cases below cannot join two character arrays.
  const std::string route = ROUTE_TITLE;
  // Ends with a device line, which holds no group address, so the igmp cases differ in their group
  // lines alone.
  const std::string igmp = "Idx\tDevice    : Count Querier\tGroup    Users Timer\tReporter\n1\tlo        :     1      V3\n";
  struct Case {
    const char* what;
    HostAddressTable table;
    std::string host;
    // HOST_ORDER_UNKNOWN is a proper answer: the probe has to say so rather than guess, even for a
    // tcp line with 7F000001 in it.
    HostTableOrder order;
  } cases[] = {
      {"a /24 mask as the emulator converts it", HOST_TABLE_ROUTE,
       route + "lo\tc0a80500\t0a010201\t0003\t0\t0\t0\tffffff00\t0\t0\t0\n", BIG},
      {"a /24 mask in the x86 order", HOST_TABLE_ROUTE,
       route + "lo\t0005A8C0\t0102010A\t0003\t0\t0\t0\t00FFFFFF\t0\t0\t0\n", LITTLE},
      {"a /25 mask in the x86 order behind a default route", HOST_TABLE_ROUTE,
       route + "eth0\t00000000\t0102010A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n" +
           "eth0\t0005A8C0\t00000000\t0001\t0\t0\t0\t80FFFFFF\t0\t0\t0\n",
       LITTLE},
      {"only empty and full masks", HOST_TABLE_ROUTE,
       route + "eth0\t00000000\t0102010A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n" +
           "eth0\t0302010A\t00000000\t0005\t0\t0\t0\tFFFFFFFF\t0\t0\t0\n",
       HOST_ORDER_UNKNOWN},
      {"the all-hosts group big-endian", HOST_TABLE_IGMP, igmp + "\t\t\t\tE0000001     1 0:00000000\t\t0\n", BIG},
      {"the all-hosts group in the x86 order", HOST_TABLE_IGMP,
       igmp + "\t\t\t\tFB0000E0     1 0:00000000\t\t0\n\t\t\t\t010000E0     1 0:00000000\t\t0\n", LITTLE},
      {"no all-hosts group", HOST_TABLE_IGMP, igmp + "\t\t\t\tE00000FB     1 0:00000000\t\t0\n", HOST_ORDER_UNKNOWN},
      {"another socket's loopback line", HOST_TABLE_TCP,
       std::string(TCP_TITLE) + "   0: 7F000001:115C 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0  0 1\n",
       HOST_ORDER_UNKNOWN},
  };
  // The string hostFile returns is a temporary; its characters stay valid until the full
  // expression ends, and so throughout the probe.
  for (const Case& c : cases)
    EXPECT_EQ(probeHostTableOrder(c.table, hostFile("probed", c.host).c_str()), c.order) << c.what;
}

// Whatever the host, the probe and the rewrite together show a socket of this process on
// the loopback address as an x86 kernel does.
TEST_F(ProcHostTables, AListenersOwnLineReadsAsOnAnX86Kernel) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // Zeroed, so the port is 0 and bind picks a free one; no fixed port can collide with another
  // program's.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The socket has to listen, since one that is merely bound has no line in the host's tcp table.
  ASSERT_EQ(listen(listener, 1), 0);
  // Replaces address with the one really bound, which is how the chosen port becomes known. size
  // goes in as the room available and comes back as the length.
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  char local[32];
  // Port 4444 gives " 0100007F:115C ". The blanks at both ends make the match cover a whole
  // column, and %04X keeps the leading zeros of low ports.
  std::snprintf(local, sizeof local, " 0100007F:%04X ", ntohs(address.sin_port));
  // The host's real table is read while the listener is open; closing it first would remove the
  // line. No TableOrder is set, so the entry in hostTableOrders is used as it stands.
  const std::string shown = contents([](int* length) { return tcp("/proc/net/tcp", length); });
  close(listener);
  EXPECT_NE(shown.find(local), std::string::npos) << shown;
}

// A path below the root loses the root's prefix, and the root itself becomes "/". The abstract
// name and the socket without a path pass unchanged. The path that does not lie below the root
// costs its line: inode 104 is absent from the result.
TEST_F(ProcHostTables, UnixSocketsShowTheirPathsInTheWorldAndKeepTheTitle) {
  const std::string title = "Num       RefCount Protocol Flags    Type St Inode Path\n";
  // The columns before the inode, equal in all lines, so that an inode identifies its line in the
  // result.
  const std::string line = "0000000000000000: 00000002 00000000 00010000 0001 01 ";
  const std::string host = title + line + "101 " + root + "/tmp/world.sock\n" + line + "102 @abstract\n" + line +
                           "103\n" + line + "104 /var/opt/vexa-no-such-dir/daemon.sock\n" + line + "105 " + root + "\n";
  EXPECT_EQ(rewritten(ProcEmulation::getProcNetUnixData, host),
            title + line + "101 /tmp/world.sock\n" + line + "102 @abstract\n" + line + "103\n" + line + "105 /\n");
}

// A generator reports failure by returning null with the error number in length. ENOENT is 2 on
// Linux, so the text compared is "errno 2".
TEST_F(ProcHostTables, AMissingHostFileIsEnoent) {
  const Generator generators[] = {tcp,
                                  tcp6,
                                  ProcEmulation::getProcNetRouteData,
                                  ProcEmulation::getProcNetIgmpData,
                                  ProcEmulation::getProcNetUnixData,
                                  ProcEmulation::getProcSchedDebugData,
                                  ProcEmulation::getProcTimerListData,
                                  ProcEmulation::getProcTimerStatsData};
  for (Generator generate : generators)
    EXPECT_EQ(contents([&](int* length) { return generate("/nonexistent/table", length); }),
              "errno " + std::to_string(ENOENT));
}

// The process tables: 4242 and 4343 are translated processes, whose translators answer
// "sleep"; 1 keeps its host name; 2 is a native process.
constexpr int TRANSLATED = 4242;
// The fixture texts below spell both ids as digits, so a new value here has to be changed there
// too.
constexpr int OTHER_TRANSLATED = 4343;

// Stands in for the translators of other processes. Its members are static because the links take
// plain function addresses, which cannot carry an object; the recorded ids are therefore shared by
// all tests.
struct NamePeer {
  static inline std::vector<int> asked;
  static bool exchange(ThreadContext*, std::int32_t destination, const ProcPassthroughBlock&, ProcRequestMessage*,
                       ProcPeerAnswer* answer) {
    // Recorded so that a test can check which processes were asked, how often and in what order.
    asked.push_back(destination);
    // sizeof counts the closing zero, so the payload is six bytes: the five letters and the
    // terminator.
    const char name[] = "sleep";
    answer->payload.assign(name, name + sizeof name);
    answer->answered = true;
    return true;
  }
  // Makes a new array at each call and keeps no pointer to it. Process 1 is not in it, so its
  // lines must be kept for another reason than this list.
  static Lite_Array<int>* list(ThreadContext*) {
    auto* pids = new Lite_Array<int>(2);
    pids->addItem(TRANSLATED);
    pids->addItem(OTHER_TRANSLATED);
    return pids;
  }
};

// Sets the process links and the calling thread's context for the tests whose tables name
// processes.
class ProcProcessTables : public ProcHostTables {
 protected:
  void SetUp() override {
    ProcHostTables::SetUp();
    // The vector is static and outlives a test, so ids left by an earlier one would spoil the
    // comparison.
    NamePeer::asked.clear();
    // Taken before the next line replaces it, so that TearDown can put it back.
    formerContext = CommonThreadManager::callingThreadsContext();
    CommonThreadManager::recordCallingThreadsContext(bench.context);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: the thread stops referring to bench.context before the
    // base class takes its own setup apart.
    CommonThreadManager::recordCallingThreadsContext(formerContext);
    ProcHostTables::TearDown();
  }
  // As members with initialisers, both links exist from the fixture's construction, before SetUp,
  // until its destruction after TearDown.
  ScopedLink<decltype(ProcPeerExchange::exchange)> exchange{ProcPeerExchange::exchange, &NamePeer::exchange};
  ScopedLink<decltype(ProcessNameLookup::listTranslatedProcesses)> list{ProcessNameLookup::listTranslatedProcesses,
                                                                       &NamePeer::list};
  ThreadContext* formerContext = nullptr;
};

// The name keeps its right edge: "sleep" is one letter longer than "bash", so one blank fewer
// stands before it. Processes 2 and 3 are neither translated nor process 1 and lose their lines;
// headings and the empty line between processors stay.
TEST_F(ProcProcessTables, SchedDebugListsTranslatedProcessesUnderTheirNamesAndProcessOne) {
  const std::string titles =
      "            task   PID         tree-key  switches  prio\n"
      "-------------------------------------------------------\n";
  const std::string host = "cpu#0\nrunnable tasks:\n" + titles +
                           "R            bash  4242       100.000000        12   120\n"
                           "             init     1        10.000000         3   120\n"
                           "         kthreadd     2         1.000000         1   120\n"
                           "\ncpu#1\nrunnable tasks:\n" + titles +
                           " kworker/1:0-events     3         1.000000         1   120\n"
                           " translated-with-a-long-name  4343  1.000000         1   120\n";
  EXPECT_EQ(rewritten(ProcEmulation::getProcSchedDebugData, host),
            "cpu#0\nrunnable tasks:\n" + titles +
                "R           sleep  4242       100.000000        12   120\n"
                "             init     1        10.000000         3   120\n"
                "\ncpu#1\nrunnable tasks:\n" + titles +
                "                       sleep  4343  1.000000         1   120\n");
  // Each translated process is asked once, in the order of the lines. Process 1 is not asked,
  // which is why it keeps "init".
  EXPECT_EQ(NamePeer::asked, (std::vector<int>{TRANSLATED, OTHER_TRANSLATED}));
}

// A timer is two lines, its entry and its expiry, which stay or go together. Timers go if they
// name no process (#0 and #10) or a native one (#2).
TEST_F(ProcProcessTables, TimerListRenumbersTheTimersThatRemain) {
  const std::string host =
      "cpu: 0\n clock 0:\nactive timers:\n"
      " #0: <c0f3b8a0>, tick_sched_timer, S:01\n"
      " # expires at 1000-1000 nsecs [in 100 to 100 nsecs]\n"
      " #1: <c0f3b8a0>, hrtimer_wakeup, S:01, do_nanosleep, cat/4242\n"
      " # expires at 2000-2000 nsecs [in 200 to 200 nsecs]\n"
      " #2: <c0f3b8a0>, hrtimer_wakeup, S:01, do_nanosleep, kthreadd/2\n"
      " # expires at 3000-3000 nsecs [in 300 to 300 nsecs]\n"
      " #3: <c0f3b8a0>, hrtimer_wakeup, S:01, do_nanosleep, init/1\n"
      " # expires at 4000-4000 nsecs [in 400 to 400 nsecs]\n"
      " #10:\n"
      " # expires at 5000-5000 nsecs [in 500 to 500 nsecs]\n"
      " #11: <c0f3b8a0>, hrtimer_wakeup, S:01, do_nanosleep, longer-command/4343\n"
      " # expires at 6000-6000 nsecs [in 600 to 600 nsecs]\n"
      " clock 1:\nactive timers:\n"
      " #0: <c0f3b8a0>, hrtimer_wakeup, S:01, do_nanosleep, bash/3\n"
      " # expires at 7000-7000 nsecs [in 700 to 700 nsecs]\n"
      " #1: <c0f3b8a0>, hrtimer_wakeup, S:01, do_nanosleep, bash/4242\n"
      " # expires at 8000-8000 nsecs [in 800 to 800 nsecs]\n";
  // Numbers restart for each clock: 1, 3 and 11 become 0, 1 and 2 under the first, and 1 becomes 0
  // under the second. The expiry times still show which timer each was.
  EXPECT_EQ(rewritten(ProcEmulation::getProcTimerListData, host),
            "cpu: 0\n clock 0:\nactive timers:\n"
            " #0: <c0f3b8a0>, hrtimer_wakeup, S:01, do_nanosleep, sleep/4242\n"
            " # expires at 2000-2000 nsecs [in 200 to 200 nsecs]\n"
            " #1: <c0f3b8a0>, hrtimer_wakeup, S:01, do_nanosleep, init/1\n"
            " # expires at 4000-4000 nsecs [in 400 to 400 nsecs]\n"
            " #2: <c0f3b8a0>, hrtimer_wakeup, S:01, do_nanosleep, sleep/4343\n"
            " # expires at 6000-6000 nsecs [in 600 to 600 nsecs]\n"
            " clock 1:\nactive timers:\n"
            " #0: <c0f3b8a0>, hrtimer_wakeup, S:01, do_nanosleep, sleep/4242\n"
            " # expires at 8000-8000 nsecs [in 800 to 800 nsecs]\n");
}

// The name column keeps its width where there is room: "bash" with 13 blanks becomes "sleep" with
// 12. After the one-letter name there is a single blank, and one blank still separates the longer
// name from what follows.
TEST_F(ProcProcessTables, TimerStatsKeepsTranslatedProcessesAndProcessOneWithoutTheSummary) {
  const std::string host =
      "Timer Stats Version: v0.2\n"
      "Sample period: 2.000 s\n"
      "   12,  4242 bash             hrtimer_start_range_ns (tick_sched_timer)\n"
      "    5,     1 init             schedule_timeout (process_timeout)\n"
      "    3,     2 kthreadd         schedule_timeout (process_timeout)\n"
      "    4D,  4343 a schedule_timeout (process_timeout)\n"
      "    1,  4242\n"
      "24 total events, 12.000 events/sec\n";
  // The line "1,  4242" is absent although its process is translated, because nothing follows the
  // id. The count "4D" passes as it is.
  EXPECT_EQ(rewritten(ProcEmulation::getProcTimerStatsData, host),
            "Timer Stats Version: v0.2\n"
            "Sample period: 2.000 s\n"
            "   12,  4242 sleep            hrtimer_start_range_ns (tick_sched_timer)\n"
            "    5,     1 init             schedule_timeout (process_timeout)\n"
            "    4D,  4343 sleep schedule_timeout (process_timeout)\n");
}

}  // namespace

}  // namespace procHostTablesTest
