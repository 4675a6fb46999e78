// A test build of the daemon whose CPU-load monitor reads steady loads instead of the
// host's /proc/stat: the lowest CPU the daemon may run on is 10% busy, every other CPU
// 60%, at every sample. Each reading's counters grow by 100 ticks a CPU since the last.
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "jxDaemon/server/services/CPULoadMonitor.h"

namespace {

class SteadyLoads : public CpuLoadSources {
 public:
  bool readProcStat(std::string* text) override {
    readings += 1;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    sched_getaffinity(0, sizeof mask, &mask);
    int lowest = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && lowest < 0; ++cpu)
      if (CPU_ISSET(cpu, &mask)) lowest = cpu;
    const long cpus = sysconf(_SC_NPROCESSORS_CONF);
    text->clear();
    for (long cpu = 0; cpu < cpus; ++cpu) {
      const std::uint64_t busy = cpu == lowest ? 10 : 60;
      // user nice system idle iowait irq softirq steal
      *text += "cpu" + std::to_string(cpu) + " " + std::to_string(readings * busy) + " 0 0 " +
               std::to_string(readings * (100 - busy)) + " 0 0 0 0\n";
    }
    return true;
  }

 private:
  std::uint64_t readings = 0;
};

SteadyLoads steadyLoads;
const bool installed = (cpuLoadSourcesOfBuild = &steadyLoads, true);

}  // namespace
