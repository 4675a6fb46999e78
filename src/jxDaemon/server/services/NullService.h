#pragma once

#include "jxDaemon/server/services/DaemonService.h"

// A slot without a running service: its requests get the error reply -2.
class NullService : public DaemonService {
 public:
  NullService() : DaemonService(false) {}
  const char* getName() override;
};
