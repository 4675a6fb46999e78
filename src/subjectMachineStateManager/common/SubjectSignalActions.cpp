/*
 * Fills a signal action table either with zeros, which makes each handler SIG_DFL, or with a
 * snapshot of a parent's entries.
 */
#include "subjectMachineStateManager/common/SubjectSignalActions.h"

#include <cstring>

SubjectSignalActionTable::SubjectSignalActionTable() { std::memset(entries, 0, sizeof entries); }

SubjectSignalActionTable::SubjectSignalActionTable(SubjectSignalActionTable* parent, BaseThreadContext* context) {
  acquireStaticLock(&parent->lock, context);
  std::memcpy(entries, parent->entries, sizeof entries);
  releaseStaticLock(&parent->lock, context);
}
