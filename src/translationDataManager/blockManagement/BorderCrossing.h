#pragma once

class ThreadContext;
struct EntryBorderGuardBlock;
struct ExitBorderGuardBlock;

// The first crossing through an exit guard, with the code-manager lock held: the code
// manager finds or activates the partition of the guard's address, which becomes the
// guard's target partition and gives an entry guard for it; the entry guard is published
// as the guard's link (in the run byte order) only after a light barrier, so a thread that
// follows the link without the lock sees it complete. A guard already linked keeps its
// link. Returns the entry guard.
EntryBorderGuardBlock* resolveBorderCrossing(ExitBorderGuardBlock* exitGuard, ThreadContext* context);
