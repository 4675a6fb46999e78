#pragma once

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "jxDaemon/server/ClientManager.h"
#include "jxDaemon/server/services/DaemonService.h"

// Where the CPU-load monitor's readings come from (a seam for tests).
class CpuLoadSources {
 public:
  virtual ~CpuLoadSources();
  // The whole text of /proc/stat; false, with errno set, when it cannot be read.
  virtual bool readProcStat(std::string* text);
  // The affinity mask of pid as the kernel writes it (its words in the host's order, the
  // rest of the set zero): the number of bytes written, or -1 with errno set.
  virtual int readAffinity(pid_t pid, cpu_set_t* mask);
  // False only when pid names no process any more.
  virtual bool processExists(pid_t pid);
};

// The readings the daemon's CPU-load monitor takes: the host's unless a test build of the
// daemon names others before main runs.
extern CpuLoadSources* cpuLoadSourcesOfBuild;

// Service 4: samples the per-CPU counters of /proc/stat once a period and serves the
// translators' memory-consistency control. It reports every CPU's load, picks the least
// loaded CPU for a process that binds its threads to one CPU and then watches that CPU,
// alerting the process while the CPU is fully busy; and it relays a request that another
// process leave that one-CPU mode, answering the requester once that process has ended
// its watch, or cannot be told, or has ended.
//
// handleWork and periodicWork run in the service's own thread and own the lists and
// arrays alone; a client's departure, which the client manager reports from another
// thread, is handed over through a small locked list and acted on at the service
// thread's next turn.
class CPULoadMonitor : public DaemonService {
 public:
  // The bytes of an affinity mask read from the kernel: 1024 CPUs.
  static constexpr std::size_t AFFINITY_MASK_BYTES = 128;
  // More alerts than this in one sample are logged.
  static constexpr int MANY_ALERTS = 100;
  static constexpr std::uint32_t SAMPLE_PERIOD_MS = 1000;
  // /proc/stat is read whole; a text longer than this is not /proc/stat.
  static constexpr std::size_t MAX_PROC_STAT_BYTES = 16u << 20;

  // One CPU's counters in ticks, in the order of the kinds below. A CPU that a reading
  // did not show holds all-ones.
  enum CounterKind { IDLE, IOWAIT, USER, NICE, SYSTEM, IRQ, SOFTIRQ, STEAL, COUNTER_KINDS };
  struct CpuCounters {
    std::uint64_t ticks[COUNTER_KINDS];
  };

  // A request that a process leave affinity mode, not answered yet.
  struct DisableAffinityRequest {
    std::int32_t requester;
    std::int32_t target;
    ClientKey requesterKey;
    JxdRequestID requestID;
  };

  // sources: where readings come from (null: the host's).
  explicit CPULoadMonitor(CpuLoadSources* sources = nullptr);
  ~CPULoadMonitor() override;
  const char* getName() override;
  void handleWork(WorkQueueNode* node) override;
  void periodicWork() override;
  // Called by the client manager, from its own thread, when a client's record goes.
  void clientDeparted(ClientData* client, bool lockHeld) override;

  // The CPUs an affinity mask can describe: the bytes the kernel writes for this process's
  // mask, times 8; 0 when it cannot be read.
  int getMaxSupportedCpus();
  // Reads /proc/stat into counter array sample (0 or 1). False, with the array as it was,
  // when the file cannot be read.
  bool readProcStatCounters(int sample);
  // A new reading and the loads it gives, without alerts; false when no reading was made.
  bool computeCpuLoads();
  // Alerts every listener of a CPU at 100; a listener that cannot be told is dropped.
  void watchCpuLoadAndAlert();
  // Sends the high-load notice to pid's client socket; false when it cannot be delivered.
  bool highLoadAlert(pid_t pid);
  // Among the CPUs up to highestCpuIndex that mask holds and whose load is known, the
  // least loaded, the higher CPU on equal loads; -1 when none.
  std::int32_t chooseLeastLoadedCpu(const cpu_set_t& mask) const;

  void respondWithCpuLoadList(const JxCommHeader* request, const sockaddr_un* address);
  void respondWithCpuAndWatch(const JxCommHeader* request, const sockaddr_un* address, pid_t sender);
  // A pid is listed at most once: its latest choice of CPU is the one watched.
  void addLoadAlertListener(std::int32_t cpu, pid_t pid);
  void removeLoadAlertListener(pid_t pid);
  void disableAffinityMode(const JxCommHeader* request, pid_t sender);
  // Answers, in the order received, every pending request whose target is pid.
  void respondToDisableAffinityRequests(pid_t pid);

  // What the service holds now (for tests and diagnostics).
  std::int32_t maxSupportedCpus() const { return maxCpus; }
  std::int32_t highestCpu() const { return highestCpuIndex; }
  std::int32_t loadOf(std::int32_t cpu) const;
  const std::vector<std::int32_t>& listenersOf(std::int32_t cpu) const { return listeners[cpu]; }
  const std::vector<DisableAffinityRequest>& pendingRequests() const { return pending; }

 private:
  struct Departure {
    pid_t pid;
    ClientKey key;
  };
  // Acts on the departures the client manager reported since the last turn.
  void takeDepartures();
  // Answers the pending requests whose target has ended, with a record or without.
  void answerRequestsOfEndedTargets();
  // Sends the answer 54 of a pending request.
  void answerRequest(const DisableAffinityRequest& request);
  // Stores one line of /proc/stat into array when it is a per-CPU line that can be read
  // whole; complete is false for a last line without its newline.
  void readCpuLine(const std::string& line, bool complete, std::vector<CpuCounters>* array, std::int32_t* highest,
                   unsigned* problems);
  // Marks problem as seen in this reading and logs it when the reading before did not
  // show it: a condition is logged when it begins, not on every sample while it lasts.
  void noteProblem(unsigned problem, unsigned* problems, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  CpuLoadSources* sources;
  std::int32_t maxCpus = 0;
  std::int32_t highestCpuIndex = -1;
  int currentSample = 0;
  std::vector<CpuCounters> counters[2];
  std::vector<std::int32_t> loads;
  std::vector<std::vector<std::int32_t>> listeners;
  std::vector<DisableAffinityRequest> pending;
  // The problems the previous reading showed, and whether the previous sample alerted
  // more than MANY_ALERTS processes.
  unsigned previousProblems = 0;
  bool manyAlertsBefore = false;

  pthread_mutex_t departuresLock;
  std::vector<Departure> departures;  // under departuresLock
};
