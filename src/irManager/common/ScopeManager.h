#pragma once

#include "utilities/common/LiteList.h"
#include "utilities/common/MemoryPool.h"

class IR;

// One translation attempt: the IR it builds in.
struct Scope {
  IR* owner;
};

// The process-wide scope pool, made at start-up. The generation controller takes a scope
// for every translation attempt; scopes are not given back.
class ScopeManager {
 public:
  ScopeManager();
  virtual ~ScopeManager();
  ScopeManager(const ScopeManager&) = delete;
  ScopeManager& operator=(const ScopeManager&) = delete;

  Scope* pushScope();
  static void setScopeOwner(Scope* scope, IR* ir);

  LiteListPool<IR*> irPool;
  LiteList<IR*> irs;
  MemoryPool<Scope, 5> scopes;
};

// The process's scope manager; null until start-up makes it.
extern ScopeManager* theScopeManager;
