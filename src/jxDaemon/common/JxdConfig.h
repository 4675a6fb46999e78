#pragma once

#include "utilities/config/AbstractConfig.h"
#include "utilities/config/ConfigHandler.h"

// The configuration front of the daemon-link code: offers a setting to the store's
// switches, then to the program's error-manager switches, then to the daemon link's.
class JxdConfig : public AbstractConfig {
 public:
  // errorManager: the program's error-manager handler; null means the one registered in
  // the error manager's place, looked up at each setting.
  explicit JxdConfig(const ConfigHandler* errorManager = nullptr) : errorManager(errorManager) {}

  // True as soon as one of the three handlers knows the name.
  bool set(const char* name, const char* value, int source) override;

 private:
  const ConfigHandler* errorManager;
};
