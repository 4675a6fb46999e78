#pragma once

#include <cstddef>

// Argument lists built for execve. A thread context holds one, empty until a subject
// execve builds its argument vector.
class ArgvManager {
 public:
  struct Argument {
    char* text;
    bool ownsText;
    Argument* next;
  };

  ArgvManager() : head(nullptr), tail(nullptr), count(0) {}
  ~ArgvManager() { release(); }
  ArgvManager(const ArgvManager&) = delete;
  ArgvManager& operator=(const ArgvManager&) = delete;

  // Frees every argument (and its text when owned); the list is empty afterwards.
  void release();

  Argument* head;
  Argument* tail;
  std::size_t count;
};
