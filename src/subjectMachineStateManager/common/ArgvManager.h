#pragma once

#include "utilities/common/LiteList.h"

// Argument lists built for execve. A thread context holds one, empty until a subject
// execve builds its argument vector.
class ArgvManager {
 public:
  struct Argument {
    char* text;
    bool ownsText;
  };

  ArgvManager() : nodePool(new LiteListPool<Argument*>()), arguments(nodePool) {}
  ~ArgvManager();
  ArgvManager(const ArgvManager&) = delete;
  ArgvManager& operator=(const ArgvManager&) = delete;

  // Frees every argument (and its text when owned); the list is empty afterwards.
  void release();
  // Frees the arguments and the node pool; the manager is unusable afterwards.
  void destroy();

  LiteListPool<Argument*>* nodePool;
  LiteList<Argument*> arguments;
};
