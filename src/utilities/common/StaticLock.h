#pragma once

#include <cstdint>

class BaseThreadContext;

// Static locks: a 32-bit word taken with a compare-and-swap and freed with a plain store,
// with no kernel object behind it. The word is 0 when free, the owning context's threadId
// when taken with a context, and 1 when taken without one.
//
// Taking a lock with a context raises the context's heldLockCount, so that host signals
// arriving meanwhile are deferred; the release (or failed attempt) that brings the count
// back to 0 delivers them. Locks are not recursive: a caller that may already hold one asks
// isStaticLockHeldBy first. A lock taken without a context is released without one.
typedef std::uint32_t quenlarkStaticLock_t;

void initialiseStaticLock(quenlarkStaticLock_t* lock);

void acquireStaticLock(quenlarkStaticLock_t* lock, BaseThreadContext* context);
bool tryAcquireStaticLock(quenlarkStaticLock_t* lock, BaseThreadContext* context);
void releaseStaticLock(quenlarkStaticLock_t* lock, BaseThreadContext* context);

void acquireStaticLockNoContext(quenlarkStaticLock_t* lock);
bool tryAcquireStaticLockNoContext(quenlarkStaticLock_t* lock);
void releaseStaticLockNoContext(quenlarkStaticLock_t* lock);

// With the caller's context where it has one, else without: for code that may run before
// any context exists. The release names the same context (or none).
void acquireStaticLockOptionalContext(quenlarkStaticLock_t* lock, BaseThreadContext* context);
void releaseStaticLockOptionalContext(quenlarkStaticLock_t* lock, BaseThreadContext* context);

bool isStaticLockHeldBy(const quenlarkStaticLock_t* lock, const BaseThreadContext* context);
