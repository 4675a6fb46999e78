/*
 * Passes a credential change on to the thread's daemon channel; without a channel nothing happens.
 */
#include "fuse/Slinux/CredentialChange.h"

#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

void sbcIgnoreClientOnCredentialChange(ThreadContext* context) {
  if (context->serverChannel != nullptr) context->serverChannel->sbcIgnoreThisClient(context);
}
