#pragma once

// The base of a program's configuration front: the configuration file parser hands
// every setting to it.
class AbstractConfig {
 public:
  virtual ~AbstractConfig() = default;
  // Sets the switch called name from value; true when some switch has that name
  // (whether or not the value was taken). source: see ConfigSource.
  virtual bool set(const char* name, const char* value, int source) = 0;
  // Keeps a setting as "name=value".
  virtual void recordSetting(const char* name, const char* value) {}
};
