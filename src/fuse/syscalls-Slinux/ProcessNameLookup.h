#pragma once

#include <cstddef>

#include "utilities/common/Lite_Array.h"

class TextFileBuffer;
class ThreadContext;

// The names of the processes a host table lists (the scheduler's and the timers' /proc
// files), for one generation of such a table: a translated process's name is asked of its
// translator, pid 1 keeps what the host wrote, and any other pid is not the subject's to
// see.
class ProcessNameLookup {
 public:
  // Takes the calling thread's context and the live translated processes of the machine.
  ProcessNameLookup();
  ~ProcessNameLookup();
  ProcessNameLookup(const ProcessNameLookup&) = delete;
  ProcessNameLookup& operator=(const ProcessNameLookup&) = delete;

  // For a translated pid, writes its name into the columns [from, to) counted from the
  // text's cursor with alignment (TextFileBuffer::writeFieldAligned), "[unknown]" when its
  // translator gives none or when asked on the listener thread, which reads the replies and
  // so never sends; true. True with nothing written for pid 1; false for any other pid.
  bool writeProcessName(int pid, TextFileBuffer* text, std::size_t from, std::size_t to, int alignment);

  // The pids of the machine's live translated processes, as the daemon's client directory
  // lists them; the caller deletes the list. Tests replace it.
  static Lite_Array<int>* (*listTranslatedProcesses)(ThreadContext* context);
  static Lite_Array<int>* listThroughChannel(ThreadContext* context);

 private:
  ThreadContext* context;
  Lite_Array<int>* translated;
  Lite_Array<int>* keptByHost;
};
