#pragma once

#include <csignal>

#include "fuse/common/BaseFuse.h"

// The process-emulation object. This form offers the host signal-action call; the process
// emulation's other operations join it.
class Fuse : public BaseFuse {
 public:
  int setTargetSigaction(int signal, const struct sigaction* action, struct sigaction* previous) override;
};

// The process's emulation object; null until the translator creates it.
extern BaseFuse* theFuse;
