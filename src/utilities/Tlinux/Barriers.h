#pragma once

// Processor barriers of the host.

// Orders every pair of accesses except a store followed by a load.
inline void memoryBarrierLight() { asm volatile("lwsync" ::: "memory"); }

// Discards prefetched instructions; after a load-reserve loop it completes an acquire.
inline void instructionBarrier() { asm volatile("isync" ::: "memory"); }

// Orders every pair of accesses.
inline void memoryBarrierFull() { asm volatile("sync" ::: "memory"); }
