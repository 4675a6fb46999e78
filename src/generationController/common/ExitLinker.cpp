#include "generationController/common/ExitLinker.h"

#include "codeGenerator/Tppc/BlockLinks.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockStore.h"

ExitLinker theExitLinker;

namespace {

TargetAddress codeOf(const BasicBlock* block) { return reinterpret_cast<TargetAddress>(block->getTargetCodePtr()); }

struct Commit {
  ExitLinker* linker;
  const BlockStore* store;
};

}  // namespace

std::uint32_t ExitLinker::setOf(const BasicBlock* target) {
  const auto bits = reinterpret_cast<std::uintptr_t>(target);
  return static_cast<std::uint32_t>((bits >> 5) ^ (bits >> 15)) % SETS;
}

void ExitLinker::wait(BasicBlock* target, TargetAddress site) {
  const std::uint32_t set = setOf(target);
  for (Waiting& entry : waiting[set]) {
    if (entry.target == nullptr) {
      entry = Waiting{target, site};
      return;
    }
  }
  waiting[set][oldest[set]] = Waiting{target, site};
  oldest[set] = static_cast<std::uint8_t>((oldest[set] + 1) % WAYS);
}

void ExitLinker::committed(const BlockStore* store, BasicBlock* block, TargetAddress code) {
  // The block's own exits: linked when their target's code lies in this store, else waiting.
  Commit commit{this, store};
  BlockLinks::forEachUnlinkedExit(
      code,
      [](void* data, TargetAddress site, BasicBlock* target) {
        auto* commit = static_cast<Commit*>(data);
        const TargetAddress targetCode = codeOf(target);
        if (!commit->store->holdsCode(targetCode) || !BlockLinks::link(site, target, targetCode))
          commit->linker->wait(target, site);
      },
      &commit);
  // The exits waiting for the block. One whose site is not in this store's code is dropped
  // (its store may be gone); link checks that the site still holds the exit.
  for (Waiting& entry : waiting[setOf(block)]) {
    if (entry.target != block) continue;
    if (store->holdsCode(entry.site)) BlockLinks::link(entry.site, block, code);
    entry = Waiting{nullptr, 0};
  }
}
