// The daemon's program entry.
#include "jxDaemon/server/DaemonStartup.h"

int main(int argc, char** argv) { daemonMain(argc, argv); }
