#pragma once

// What the target interpreter's accesses call that tests replace (ScopedLink); each entry
// holds its production routine.
namespace PPCTargetInterpreterLinks {

// The barrier after an access made at a redirected window: isync after a load, lwsync
// after a store.
extern void (*redirectedAccessBarrier)(bool afterStore);

}  // namespace PPCTargetInterpreterLinks
