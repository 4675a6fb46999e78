#include "jxDaemon/server/DaemonWiring.h"

#include <cstdlib>

#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "jxDaemon/server/DaemonReport.h"

void wireDaemon() {
  // The shared code's reports (configuration parser, protocol library) go to the daemon's
  // own report routine, and a report that ends the process ends it with exit.
  ErrorManagerLinks::reportSink = &reportDaemon;
  ErrorManagerLinks::endProcess = [](int status) { std::exit(status); };
}
