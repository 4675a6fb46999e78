#pragma once

#include <csignal>

// The process-emulation object, one per translated process. This form offers the host
// signal-action call; the process emulation's other operations join it.
class BaseFuse {
 public:
  virtual ~BaseFuse();
  // Installs a host action for a signal (native rt_sigaction; the records are the C
  // library's). Either record may be null. Returns 0 or the failure code (an errno value).
  virtual int setTargetSigaction(int signal, const struct sigaction* action, struct sigaction* previous) = 0;
};

class Fuse : public BaseFuse {
 public:
  int setTargetSigaction(int signal, const struct sigaction* action, struct sigaction* previous) override;
};

// The process's emulation object; null until the translator creates it.
extern BaseFuse* theFuse;
