#include "jxDaemon/server/services/CPULoadMonitor.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "jxDaemon/common/DaemonPaths.h"
#include "jxDaemon/common/linux26/ProcessQueries.h"
#include "jxDaemon/server/DaemonReport.h"
#include "jxDaemon/server/DaemonUtils.h"
#include "utilities/Tlinux/HostKernelCalls.h"

static_assert(sizeof(cpu_set_t) == CPULoadMonitor::AFFINITY_MASK_BYTES, "an affinity mask of 1024 CPUs");

namespace {

const char PROC_STAT_PATH[] = "/proc/stat";

// What a reading of /proc/stat can show that is logged when it begins.
enum ReadingProblem : unsigned {
  PROBLEM_UNREADABLE_FILE = 1,
  PROBLEM_CPU_BEYOND_MAXIMUM = 2,
  PROBLEM_UNREADABLE_LINE = 4,
};

// A line shown in a log record is cut to this many characters.
constexpr int LOGGED_LINE_CHARACTERS = 64;

CpuLoadSources hostSources;

// The client socket of pid; false when the path does not fit.
bool clientAddress(pid_t pid, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  int length = std::snprintf(address->sun_path, sizeof address->sun_path, "%s%d/s", daemonPaths.clientPrefix,
                             static_cast<int>(pid));
  return length >= 0 && static_cast<std::size_t>(length) < sizeof address->sun_path;
}

// The send failures that mean nobody reads the socket any more: it is gone, or its
// process ended without removing it.
bool receiverHasGone(int error) { return error == ENOENT || error == ECONNREFUSED; }

// A notice the daemon starts itself, to pid's client socket. Never blocks: a client that
// does not read its socket must not hold up the service. Returns sendmsg's result, errno
// kept (ENOENT when the path does not fit).
ssize_t sendNotice(pid_t pid, std::int32_t type) {
  sockaddr_un address;
  if (!clientAddress(pid, &address)) {
    errno = ENOENT;
    return -1;
  }
  JxCommHeader header;
  DaemonUtils::initialiseHeader(&header, SERVICE_CPU_LOAD_MONITOR, type, DAEMON_STAMP, 0);
  return DaemonUtils::sendHeader(&address, &header, MSG_DONTWAIT);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A decimal number at text[*at] fitting in limit; *at moves past it. False for no digits
// or too large a number.
bool parseDecimal(const std::string& text, std::size_t* at, std::uint64_t limit, std::uint64_t* value) {
  std::size_t position = *at;
  std::uint64_t result = 0;
  while (position < text.size() && isDigit(text[position])) {
    const unsigned digit = static_cast<unsigned>(text[position] - '0');
    if (result > (limit - digit) / 10) return false;
    result = result * 10 + digit;
    ++position;
  }
  if (position == *at) return false;
  *at = position;
  *value = result;
  return true;
}

std::uint64_t sumOf(const CPULoadMonitor::CpuCounters& record) {
  std::uint64_t sum = 0;
  for (std::uint64_t ticks : record.ticks) sum += ticks;  // wraps
  return sum;
}

bool isAbsent(const CPULoadMonitor::CpuCounters& record) {
  for (std::uint64_t ticks : record.ticks) {
    if (ticks != ~std::uint64_t{0}) return false;
  }
  return true;
}

// The load in percent between two readings of one CPU, -1 when none can be computed: a
// reading without the CPU, no ticks passed, or counters that went back.
std::int32_t loadBetween(const CPULoadMonitor::CpuCounters& before, const CPULoadMonitor::CpuCounters& after) {
  if (isAbsent(before) || isAbsent(after)) return -1;
  const std::uint64_t oldTotal = sumOf(before);
  const std::uint64_t newTotal = sumOf(after);
  if (oldTotal == 0 || newTotal == 0 || newTotal <= oldTotal) return -1;
  const std::uint64_t oldIdle = before.ticks[CPULoadMonitor::IDLE] + before.ticks[CPULoadMonitor::IOWAIT];
  const std::uint64_t newIdle = after.ticks[CPULoadMonitor::IDLE] + after.ticks[CPULoadMonitor::IOWAIT];
  if (newIdle < oldIdle) return -1;
  const std::uint64_t passed = newTotal - oldTotal;
  const std::uint64_t idle = newIdle - oldIdle;
  if (idle > passed) return -1;
  typedef unsigned __int128 Wide;
  const std::uint64_t idlePercent = static_cast<std::uint64_t>(static_cast<Wide>(idle) * 100 / passed);
  return static_cast<std::int32_t>(100 - idlePercent);
}

}  // namespace

CpuLoadSources::~CpuLoadSources() = default;

bool CpuLoadSources::readProcStat(std::string* text) {
  text->clear();
  int fd = open(PROC_STAT_PATH, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  for (;;) {
    ssize_t length = read(fd, buffer, sizeof buffer);
    if (length < 0 && errno == EINTR) continue;
    if (length < 0 || text->size() + static_cast<std::size_t>(length) > CPULoadMonitor::MAX_PROC_STAT_BYTES) {
      int error = length < 0 ? errno : EFBIG;
      close(fd);
      errno = error;
      return false;
    }
    if (length == 0) break;
    text->append(buffer, static_cast<std::size_t>(length));
  }
  close(fd);
  return true;
}

CpuLoadSources* cpuLoadSourcesOfBuild = nullptr;

int CpuLoadSources::readAffinity(pid_t pid, cpu_set_t* mask) {
  CPU_ZERO(mask);
  return hostGetAffinity(pid, sizeof *mask, mask);
}

bool CpuLoadSources::processExists(pid_t pid) { return !processHasGone(pid); }

CPULoadMonitor::CPULoadMonitor(CpuLoadSources* sources)
    : DaemonService(true), sources(sources != nullptr ? sources : &hostSources) {
  pthread_mutex_init(&departuresLock, nullptr);
  maxCpus = getMaxSupportedCpus();
  if (maxCpus < 1) {
    maxCpus = 0;
    daemonReport(REPORT_LOG_RECORD,
                 "WARNING: CPULoadMonitor::getMaxSupportedCpus failed - CPULoadMonitor will not function!\n");
    return;
  }
  const CpuCounters absent{{~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull}};
  counters[0].assign(static_cast<std::size_t>(maxCpus), absent);
  counters[1].assign(static_cast<std::size_t>(maxCpus), absent);
  loads.assign(static_cast<std::size_t>(maxCpus), -1);
  listeners.resize(static_cast<std::size_t>(maxCpus));
  readProcStatCounters(0);
  counters[1] = counters[0];
  periodMs = SAMPLE_PERIOD_MS;
}

CPULoadMonitor::~CPULoadMonitor() { pthread_mutex_destroy(&departuresLock); }

const char* CPULoadMonitor::getName() { return "CPU Load Monitor"; }

int CPULoadMonitor::getMaxSupportedCpus() {
  cpu_set_t mask;
  int bytes = sources->readAffinity(getpid(), &mask);
  if (bytes < 0) return 0;
  if (static_cast<std::size_t>(bytes) > sizeof mask) bytes = static_cast<int>(sizeof mask);
  return bytes * 8;
}

std::int32_t CPULoadMonitor::loadOf(std::int32_t cpu) const {
  if (cpu < 0 || cpu >= maxCpus) return -1;
  return loads[static_cast<std::size_t>(cpu)];
}

void CPULoadMonitor::noteProblem(unsigned problem, unsigned* problems, const char* format, ...) {
  const bool begins = (*problems & problem) == 0 && (previousProblems & problem) == 0;
  *problems |= problem;
  if (!begins) return;
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  daemonReport(REPORT_LOG_RECORD, "%s", text);
}

bool CPULoadMonitor::readProcStatCounters(int sample) {
  if (maxCpus < 1) return false;
  std::string text;
  if (!sources->readProcStat(&text)) {
    const int error = errno;
    unsigned problems = previousProblems & ~static_cast<unsigned>(PROBLEM_UNREADABLE_FILE);
    noteProblem(PROBLEM_UNREADABLE_FILE, &problems, "CPULoadMonitor::readProcStatCounters - failed to read %s: %s\n",
                PROC_STAT_PATH, std::strerror(error));
    previousProblems = problems | PROBLEM_UNREADABLE_FILE;
    return false;
  }
  // Every line is taken whole, however long; a CPU no line shows holds all-ones.
  std::vector<CpuCounters>* array = &counters[sample];
  for (CpuCounters& record : *array) {
    for (std::uint64_t& ticks : record.ticks) ticks = ~std::uint64_t{0};
  }
  std::int32_t highest = -1;
  unsigned problems = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool complete = end != std::string::npos;
    if (!complete) end = text.size();
    readCpuLine(text.substr(start, end - start), complete, array, &highest, &problems);
    start = end + 1;
  }
  highestCpuIndex = highest;
  previousProblems = problems;
  return true;
}

void CPULoadMonitor::readCpuLine(const std::string& line, bool complete, std::vector<CpuCounters>* array,
                                 std::int32_t* highest, unsigned* problems) {
  // Only "cpu" and a number: the total ("cpu ") and any other line are skipped.
  if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || !isDigit(line[3])) return;
  auto unreadable = [&] {
    noteProblem(PROBLEM_UNREADABLE_LINE, problems,
                "CPULoadMonitor::readProcStatCounters - dropped a line that cannot be read: \"%.*s\"\n",
                LOGGED_LINE_CHARACTERS, line.c_str());
  };
  // A last line without its newline may have been cut within a number.
  if (!complete) {
    unreadable();
    return;
  }
  std::size_t at = 3;
  std::uint64_t cpu = 0;
  if (!parseDecimal(line, &at, 0x7fffffff, &cpu) || at == line.size() || !isBlank(line[at])) {
    unreadable();
    return;
  }
  // user, nice, system and idle at least; iowait, irq, softirq and steal count 0 when the
  // line ends before them; later fields (guest times) are read and not kept.
  std::uint64_t values[COUNTER_KINDS] = {};
  unsigned fields = 0;
  for (;;) {
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at == line.size()) break;
    std::uint64_t value = 0;
    if (!parseDecimal(line, &at, ~std::uint64_t{0}, &value) || (at != line.size() && !isBlank(line[at]))) {
      unreadable();
      return;
    }
    if (fields < COUNTER_KINDS) values[fields] = value;
    ++fields;
  }
  if (fields < 4) {
    unreadable();
    return;
  }
  if (cpu >= static_cast<std::uint64_t>(maxCpus)) {
    noteProblem(PROBLEM_CPU_BEYOND_MAXIMUM, problems,
                "CPULoadMonitor::readProcStatCounters: Fatal error: read cpuID greater than maximum supported: %d\n",
                static_cast<int>(cpu));
    return;
  }
  // The line's order: user, nice, system, idle, iowait, irq, softirq, steal.
  CpuCounters& record = (*array)[static_cast<std::size_t>(cpu)];
  record.ticks[USER] = values[0];
  record.ticks[NICE] = values[1];
  record.ticks[SYSTEM] = values[2];
  record.ticks[IDLE] = values[3];
  record.ticks[IOWAIT] = values[4];
  record.ticks[IRQ] = values[5];
  record.ticks[SOFTIRQ] = values[6];
  record.ticks[STEAL] = values[7];
  if (static_cast<std::int32_t>(cpu) > *highest) *highest = static_cast<std::int32_t>(cpu);
}

bool CPULoadMonitor::computeCpuLoads() {
  if (maxCpus < 1) return false;
  // A reading that fails changes nothing: the next one is compared with the last good one.
  const int previous = currentSample;
  if (!readProcStatCounters(previous ^ 1)) return false;
  currentSample = previous ^ 1;
  for (std::int32_t cpu = 0; cpu < maxCpus; ++cpu) {
    const std::size_t index = static_cast<std::size_t>(cpu);
    const CpuCounters& before = counters[previous][index];
    loads[index] = cpu <= highestCpuIndex ? loadBetween(before, counters[currentSample][index]) : -1;
  }
  return true;
}

void CPULoadMonitor::periodicWork() {
  takeDepartures();
  answerRequestsOfEndedTargets();
  if (computeCpuLoads()) watchCpuLoadAndAlert();
}

void CPULoadMonitor::watchCpuLoadAndAlert() {
  int alerts = 0;
  for (std::int32_t cpu = 0; cpu <= highestCpuIndex; ++cpu) {
    const std::size_t index = static_cast<std::size_t>(cpu);
    if (loads[index] <= 99) continue;
    std::vector<std::int32_t>& list = listeners[index];
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      ++alerts;
      if (highLoadAlert(list[i])) list[kept++] = list[i];
    }
    list.resize(kept);
  }
  const bool many = alerts > MANY_ALERTS;
  if (many && !manyAlertsBefore) {
    daemonReport(REPORT_LOG_RECORD, "CPULoadMonitor::watchCpuLoadAndAlert - WARNING: Alerted more then 100 processes!\n");
  }
  manyAlertsBefore = many;
}

bool CPULoadMonitor::highLoadAlert(pid_t pid) {
  if (sendNotice(pid, QSMSG_ALERT_HIGH_CPU_LOAD) >= 0) return true;
  const int error = errno;
  if (receiverHasGone(error)) return false;
  // A full socket holds alerts the process has not taken yet: it stays a listener.
  if (error == EAGAIN) return true;
  daemonReport(REPORT_LOG_RECORD, "CPULoadMonitor::highLoadAlert - failed to send errno=%d Removing from list\n",
               error);
  return false;
}

std::int32_t CPULoadMonitor::chooseLeastLoadedCpu(const cpu_set_t& mask) const {
  std::int32_t chosen = -1;
  std::int32_t least = 0;
  for (std::int32_t cpu = 0; cpu <= highestCpuIndex; ++cpu) {
    const std::size_t index = static_cast<std::size_t>(cpu);
    if (!CPU_ISSET(index, &mask)) continue;
    const std::int32_t load = loads[index];
    if (load < 0 || load > 100) continue;
    if (chosen == -1 || load <= least) {
      chosen = cpu;
      least = load;
    }
  }
  return chosen;
}

void CPULoadMonitor::handleWork(WorkQueueNode* node) {
  takeDepartures();
  const Message& message = node->message;
  const JxCommHeader* header = message.header();
  const pid_t sender = message.client != nullptr ? message.client->pid : message.credentials.pid;
  switch (header->type) {
    case QSMSG_CPU_LOAD_LIST_R:
      respondWithCpuLoadList(header, &message.address);
      break;
    case QSMSG_CPU_AND_WATCH_R:
      respondWithCpuAndWatch(header, &message.address, sender);
      break;
    case QSMSG_END_CPU_LOAD_WATCH:
      removeLoadAlertListener(sender);
      respondToDisableAffinityRequests(sender);
      break;
    case QSMSG_DISABLE_AFFINITY_MODE_R:
      disableAffinityMode(header, sender);
      break;
    default:
      DaemonUtils::sendErrorReply(&message.address, header, 0);
      break;
  }
}

void CPULoadMonitor::respondWithCpuLoadList(const JxCommHeader* request, const sockaddr_un* address) {
  const std::int32_t count = highestCpuIndex + 1;
  JxCommHeader reply;
  DaemonUtils::initialiseReply(&reply, request);
  reply.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(count));
  iovec payload{loads.data(), static_cast<std::size_t>(count) * sizeof(std::int32_t)};
  if (DaemonUtils::sendParts(address, &reply, &payload, 1, MSG_DONTWAIT) < 0) {
    daemonReport(REPORT_LOG_RECORD, "CPULoadMonitor::respondWithCpuLoadList - failed to send errno=%d\n", errno);
  }
}

void CPULoadMonitor::respondWithCpuAndWatch(const JxCommHeader* request, const sockaddr_un* address, pid_t sender) {
  // A mask that cannot be read is empty: no CPU is chosen.
  cpu_set_t mask;
  if (sources->readAffinity(sender, &mask) < 0) CPU_ZERO(&mask);
  const std::int32_t cpu = chooseLeastLoadedCpu(mask);
  JxCommHeader reply;
  DaemonUtils::initialiseReply(&reply, request);
  reply.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(cpu));
  if (DaemonUtils::sendHeader(address, &reply, MSG_DONTWAIT) < 1) {
    daemonReport(REPORT_LOG_RECORD, "CPULoadMonitor::respondWithCpuAndWatch - failed to send errno=%d\n", errno);
    return;
  }
  int held = 0;
  for (std::int32_t other = 0; other <= highestCpuIndex; ++other) {
    if (CPU_ISSET(static_cast<std::size_t>(other), &mask)) ++held;
  }
  // A process its mask binds to one CPU is not watched; its latest choice replaces any
  // watch it had.
  if (cpu != -1 && held >= 2) {
    addLoadAlertListener(cpu, sender);
  } else {
    removeLoadAlertListener(sender);
  }
}

void CPULoadMonitor::addLoadAlertListener(std::int32_t cpu, pid_t pid) {
  if (cpu < 0 || cpu >= maxCpus) return;
  removeLoadAlertListener(pid);
  listeners[static_cast<std::size_t>(cpu)].push_back(pid);
}

void CPULoadMonitor::removeLoadAlertListener(pid_t pid) {
  for (std::vector<std::int32_t>& list : listeners) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i] != pid) list[kept++] = list[i];
    }
    list.resize(kept);
  }
}

void CPULoadMonitor::disableAffinityMode(const JxCommHeader* request, pid_t sender) {
  DisableAffinityRequest record{sender, request->getI32(JX_ARGUMENT_WORD0),
                                ClientKey{request->stampSeconds, request->stampNanoseconds}, request->requestID};
  // A target that cannot be told never ends its watch for this request: the requester is
  // answered at once and nothing is kept.
  if (record.target <= 0) {
    answerRequest(record);
    return;
  }
  if (sendNotice(record.target, QSMSG_DISABLE_AFFINITY_MODE_R) < 0) {
    const int error = errno;
    if (!receiverHasGone(error)) {
      daemonReport(REPORT_LOG_RECORD, "CPULoadMonitor::setAffinity - failed to send errno=%d\n", error);
    }
    answerRequest(record);
    return;
  }
  // A repeated request of one requester for one target replaces the earlier one, whose
  // caller no longer waits.
  for (DisableAffinityRequest& earlier : pending) {
    if (earlier.requester == record.requester && earlier.requesterKey == record.requesterKey &&
        earlier.target == record.target) {
      earlier = record;
      return;
    }
  }
  pending.push_back(record);
}

void CPULoadMonitor::answerRequest(const DisableAffinityRequest& request) {
  sockaddr_un address;
  JxCommHeader reply;
  DaemonUtils::initialiseHeader(&reply, SERVICE_CPU_LOAD_MONITOR, QSMSG_DISABLE_AFFINITY_MODE_A,
                                ChannelStamp{request.requesterKey.stampSeconds, request.requesterKey.stampNanoseconds},
                                request.requestID);
  if (!clientAddress(request.requester, &address)) {
    errno = ENAMETOOLONG;
  } else if (DaemonUtils::sendHeader(&address, &reply, MSG_DONTWAIT) >= 1) {
    return;
  }
  daemonReport(REPORT_LOG_RECORD, "CPULoadMonitor::respondToDisableAffinityRequests - failed to send errno=%d\n", errno);
}

void CPULoadMonitor::respondToDisableAffinityRequests(pid_t pid) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (pending[i].target == pid) {
      answerRequest(pending[i]);
    } else {
      pending[kept++] = pending[i];
    }
  }
  pending.resize(kept);
}

void CPULoadMonitor::clientDeparted(ClientData* client, bool) {
  pthread_mutex_lock(&departuresLock);
  departures.push_back(Departure{client->pid, client->key});
  pthread_mutex_unlock(&departuresLock);
}

void CPULoadMonitor::takeDepartures() {
  std::vector<Departure> taken;
  pthread_mutex_lock(&departuresLock);
  taken.swap(departures);
  pthread_mutex_unlock(&departuresLock);
  for (const Departure& departure : taken) {
    // A client that has gone watches nothing, its waiting requesters are answered, and
    // its own requests, which nobody waits for any more, are forgotten.
    removeLoadAlertListener(departure.pid);
    respondToDisableAffinityRequests(departure.pid);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      const bool own = pending[i].requester == departure.pid && pending[i].requesterKey == departure.key;
      if (!own) pending[kept++] = pending[i];
    }
    pending.resize(kept);
  }
}

void CPULoadMonitor::answerRequestsOfEndedTargets() {
  // A target that never asked a service for anything has no record whose departure would
  // be reported: its end is seen here.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (sources->processExists(pending[i].target)) {
      pending[kept++] = pending[i];
    } else {
      answerRequest(pending[i]);
    }
  }
  pending.resize(kept);
}
