#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

// An environment array followed by an auxiliary vector, laid out as the kernel lays out
// the start of a new process's stack.
class SyntheticStartStack {
 public:
  SyntheticStartStack(std::initializer_list<const char*> environment,
                      std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> auxiliary,
                      int extraZeroWords = 0) {
    for (const char* entry : environment) words.push_back(reinterpret_cast<std::uintptr_t>(entry));
    words.push_back(0);
    for (int i = 0; i < extraZeroWords; ++i) words.push_back(0);
    for (const auto& entry : auxiliary) {
      words.push_back(entry.first);
      words.push_back(entry.second);
    }
    words.push_back(0);
    words.push_back(0);
  }

  char** envp() { return reinterpret_cast<char**>(words.data()); }

  static constexpr std::uint64_t AT_EXECFD_TYPE = 2;
  static constexpr std::uint64_t AT_ENTRY_TYPE = 9;
  static constexpr std::uint64_t AT_HWCAP_TYPE = 16;
  static constexpr std::uint64_t AT_DCACHEBSIZE_TYPE = 19;
  static constexpr std::uint64_t AT_SECURE_TYPE = 23;

 private:
  std::vector<std::uint64_t> words;
};
