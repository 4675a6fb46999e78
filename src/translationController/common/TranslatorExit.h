#pragma once

class ThreadContext;

// Sends this run's hints (type 0 partitionManagerMode, 1 always 0, 2 partitionSyncMode,
// for the program's inode, whatever JXD_HINTS says) and, with save, saves every partition
// to the shared caches under the code-manager lock and says goodbye to the daemon.
void finishSubjectProcess(ThreadContext* context, int status, bool save);

// The end of the subject process: every host signal blocked, finishSubjectProcess, then
// shutdownTranslator. Never returns.
[[noreturn]] void exitSubjectProcess(ThreadContext* context, int status, bool save);

// With FAST_EXIT off, deletes the singletons (back end, IR pools, code manager,
// repository, exception mechanism, configuration front, thread manager, signal manager,
// process emulation, debug manager); then ends the process with the status.
[[noreturn]] void shutdownTranslator(int status);

// In the child of a subject fork, before it runs subject code: memory-consistency
// control's fork reset, mainThreadTid the child's pid, the sub-page rights set again.
void handleForkInChild();
