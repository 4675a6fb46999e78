// The daemon link's hand-over around fork and vfork, in its least form: each step is
// counted, and the child goes on with the channel it inherited.
#include "fuse/common/Fuse.h"

void Fuse::createServerChannelForChild(ThreadContext*, ThreadContext*) { ++daemonHandOvers.channelsForChildren; }

void Fuse::reconnectDaemonAfterFork(ThreadContext*) { ++daemonHandOvers.forkReconnections; }

void Fuse::reconnectDaemonAfterVfork(ThreadContext*, ThreadContext*, int value) {
  ++daemonHandOvers.vforkReconnections;
  daemonHandOvers.lastVforkValue = value;
}

void Fuse::cycleDaemonListenerForVfork(ThreadContext*, QuenlarkServerChannel*) { ++daemonHandOvers.listenerCycles; }
