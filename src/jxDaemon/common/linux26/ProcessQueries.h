#pragma once

#include <sys/types.h>

#include "utilities/common/Lite_Array.h"

// Questions about other processes and about the translator clients under the client
// prefix (see DaemonPaths).

// True only when kill(pid, 0) fails with ESRCH; a process we may not signal exists.
bool processHasGone(pid_t pid);

// The decimal number at the start of `name`, or after the client prefix.
pid_t pidFromClientName(const char* name, bool skipPrefix);

// True when the client directory holds an entry named by `pid` whose process exists.
// Entries beginning with "." are skipped; an unreadable directory gives false.
bool isLiveTranslatorClient(pid_t pid);

// A new array (the caller deletes it) of the pids named by the client directory's entries
// whose processes exist; only `pid` when the directory cannot be read.
Lite_Array<int>* listLiveTranslatorClients(pid_t pid);

// True when /proc/<pid>/stat shows state Z, or when there is no such entry (except when
// the process is out of descriptors: then false).
bool isZombieProcess(pid_t pid);
