// The daemon link across fork and vfork: every process copy has a channel and a listener
// of its own, and listenerThreadId and listenerContext always name the listener of the
// calling process.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "fuse/common/Fuse.h"
#include "jxDaemon/client/Listener.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"

namespace {

// The listener's wake-up signal is the probed one.
constexpr int PROBED_LISTENER_SIGNAL = 0;
// A listener without a thread context of its own.
constexpr std::uint32_t NO_LISTENER_CONTEXT = static_cast<std::uint32_t>(-2);

void setCloseOnExec(int fd, bool on) {
  if (fd < 0) return;
  const int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return;
  fcntl(fd, F_SETFD, on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC));
}

void recordListener(const Listener* listener) {
  BaseFuse* fuse = theFuse;
  if (fuse == nullptr) return;
  fuse->listenerContext = listener != nullptr ? listener->context : nullptr;
  fuse->listenerThreadId = fuse->listenerContext != nullptr ? static_cast<std::uint32_t>(listener->listenerThreadId)
                                                            : NO_LISTENER_CONTEXT;
}

// The listener this process runs for the channel: a copied channel names a listener whose
// thread lives only in the process that made it.
void interruptOnlyHandler(int) {}

bool runsHere(const QuenlarkServerChannel* channel) {
  return channel != nullptr && channel->listener != nullptr && channel->initialisedPid == getpid();
}

}  // namespace

void Fuse::createServerChannelForChild(ThreadContext* parent, ThreadContext* child) {
  ++daemonHandOvers.channelsForChildren;
  QuenlarkServerChannel* own = parent->serverChannel;
  if (own == nullptr) return;  // a process without a daemon link makes none for its child
  // The child's execve must not close the parent's connection; the parent's listener rests
  // while the child borrows the parent.
  setCloseOnExec(own->ctrlFD, false);
  if (runsHere(own)) own->listener->suspend();
  child->serverChannel = new QuenlarkServerChannel();
}

void Fuse::reconnectDaemonAfterVfork(ThreadContext* parent, ThreadContext* child, int value) {
  ++daemonHandOvers.vforkReconnections;
  daemonHandOvers.lastVforkValue = value;
  QuenlarkServerChannel* channel = child->serverChannel;
  if (channel == nullptr || channel == parent->serverChannel) return;
  channel->recordProcessIds();
  channel->createListener(child, PROBED_LISTENER_SIGNAL, value);
  recordListener(channel->listener);
  channel->listener->letStart();
}

void Fuse::cycleDaemonListenerForVfork(ThreadContext* parent, QuenlarkServerChannel* childChannel) {
  ++daemonHandOvers.listenerCycles;
  if (childChannel != nullptr && childChannel != parent->serverChannel) {
    setCloseOnExec(childChannel->ctrlFD, false);
    // Where the child was a copy of this process, its listener ran in the child only: there
    // is nothing of it here to stop.
    if (runsHere(childChannel)) childChannel->listener->stop(true);
  }
  QuenlarkServerChannel* own = parent->serverChannel;
  if (own == nullptr) return;
  recordListener(own->listener);
  setCloseOnExec(own->ctrlFD, true);
  if (runsHere(own)) own->listener->resume();
}

void Fuse::restartDaemonListener(ThreadContext* context) {
  QuenlarkServerChannel* channel = context->serverChannel;
  if (channel == nullptr || channel->listener == nullptr) return;
  setCloseOnExec(channel->ctrlFD, false);
  // A listener thread that still runs is ended first: giving back its stack under it
  // would pull the stack from a live thread.
  channel->listener->stop(channel->listener->exited);
  channel->listener->createThread(context);
  recordListener(channel->listener);
  channel->listener->letStart();
}

void Fuse::reconnectDaemonAfterFork(ThreadContext* child) {
  ++daemonHandOvers.forkReconnections;
  QuenlarkServerChannel* channel = child->serverChannel;
  if (channel == nullptr) return;
  channel->handleFork(child);
  recordListener(channel->listener);
  channel->listener->letStart();
}

bool Fuse::endDaemonListenerBeforeFork(ThreadContext* parent) {
  QuenlarkServerChannel* channel = parent->serverChannel;
  if (!runsHere(channel) || !channel->listener->hasThread()) return false;
  ++daemonHandOvers.listenersEndedForFork;
  // Asked to end and waited for until its host thread is gone (not cancelled: the
  // cancellation signal is no signal of the translator's); then its stack is given back.
  // The wake-up signal interrupts the listener's wait; where the process has no action for
  // it, one that only interrupts stands in meanwhile, so that it does not end the process.
  struct sigaction interruptOnly;
  std::memset(&interruptOnly, 0, sizeof interruptOnly);
  interruptOnly.sa_handler = &interruptOnlyHandler;
  sigfillset(&interruptOnly.sa_mask);
  struct sigaction previous;
  const bool standIn = sigaction(INTERP_ONLY_SIGNAL, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL &&
                       (previous.sa_flags & SA_SIGINFO) == 0 && sigaction(INTERP_ONLY_SIGNAL, &interruptOnly, nullptr) == 0;
  channel->listener->terminateAndWaitForExit();
  if (standIn) sigaction(INTERP_ONLY_SIGNAL, &previous, nullptr);
  channel->listener->stop(true);
  recordListener(nullptr);
  return true;
}

void Fuse::restartDaemonListenerAfterFork(ThreadContext* parent, bool ended) {
  QuenlarkServerChannel* channel = parent->serverChannel;
  if (!ended || !runsHere(channel)) return;
  channel->listener->createThread(parent);
  recordListener(channel->listener);
  channel->listener->letStart();
}
