/*
 * Hands out scopes from one pool; a scope has no owner until setScopeOwner gives it one.
 */
#include "irManager/common/ScopeManager.h"

ScopeManager* theScopeManager = nullptr;

ScopeManager::ScopeManager() : irs(&irPool) {}

ScopeManager::~ScopeManager() = default;

Scope* ScopeManager::pushScope() {
  Scope* scope = scopes.allocate();
  scope->owner = nullptr;
  return scope;
}

void ScopeManager::setScopeOwner(Scope* scope, IR* ir) { scope->owner = ir; }
