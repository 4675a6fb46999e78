#pragma once

// A switch word set for one scope and given its value back afterwards.
class SwitchSetting {
 public:
  SwitchSetting(bool* word, bool value) : word(word), saved(*word) { *word = value; }
  ~SwitchSetting() { *word = saved; }
  SwitchSetting(const SwitchSetting&) = delete;
  SwitchSetting& operator=(const SwitchSetting&) = delete;

 private:
  bool* word;
  bool saved;
};
