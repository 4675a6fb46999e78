// The daemon's program entry.
#include "jxDaemon/server/DaemonStartup.h"
#include "jxDaemon/server/DaemonWiring.h"

int main(int argc, char** argv) {
  wireDaemon();
  daemonMain(argc, argv);
}
