#pragma once

#include <cstdint>

#include "utilities/common/StaticLock.h"

class BasicBlock;
class Partition;
class ThreadContext;

// The process's single generation controller. Only what the exec-stub cores use is here:
// obtaining and releasing it, its current partition and the two translations, which are
// internal errors until code generation exists.
class GenController {
 public:
  // Start-up, before any thread can translate: a free lock and a free controller.
  static void initialiseGenController();
  // Waits until the controller is free, takes it and returns the single instance.
  static GenController* obtainGenController(ThreadContext* context);
  // Gives the controller back; any other pointer is an internal error.
  static void releaseGenController(GenController* controller, ThreadContext* context);

  // One basic block, or a group block from a trigger block; the caller holds the
  // translation lock and the controller, and has filled GenerationOptions.
  static BasicBlock* translateBlock(ThreadContext* context, BasicBlock* block);
  static BasicBlock* translateGroupBlock(ThreadContext* context, BasicBlock* block);

  // The translating thread's partition while a basic block is translated, null otherwise.
  Partition* partition = nullptr;
  // 1 while the controller is free; read and written under controllerLock.
  std::uint8_t available = 1;
  static quenlarkStaticLock_t controllerLock;
};
