/*
 * Gives a thread its server channel and listener, enters the listener's thread id and context in
 * theFuse if there is one, and only then lets the listener start, before handing back the
 * subject's state at program entry.
 */
#include "fuse/common/Fuse.h"
#include "fuse/common/FuseLinks.h"
#include "jxDaemon/client/Listener.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// The listener's wake-up signal is the probed one; it waits without a time limit.
constexpr int PROBED_LISTENER_SIGNAL = 0;
constexpr std::int64_t NO_POLL_TIMEOUT = -1;

}  // namespace

SubjectExecutionState Fuse::initialiseSubjectMachineState(ThreadContext* context) {
  QuenlarkServerChannel* channel = new QuenlarkServerChannel();
  context->serverChannel = channel;
  channel->createListener(context, PROBED_LISTENER_SIGNAL, NO_POLL_TIMEOUT);
  if (theFuse != nullptr) {
    theFuse->listenerThreadId = static_cast<std::uint32_t>(channel->listener->listenerThreadId);
    theFuse->listenerContext = channel->listener->context;
  }
  // Must follow the block above, so that theFuse already names the listener when it is released.
  channel->listener->letStart();
  channel->ignoreClientIfPrivileged(context);
  return FuseLinks::programEntryState(context);
}
