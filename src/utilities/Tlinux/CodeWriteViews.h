#pragma once

#include <cstdint>

// Code pages written through a second view. A range of whole host pages that will hold
// generated code is backed by a memory file mapped twice: read-write-execute where the code
// runs, and read-write at a fixed distance above, where the code generator writes. Stores
// through the write view never touch the pages the processor (or an emulator watching the
// pages it has translated) executes from, so appending a block beside running code costs
// no protection change and no fault. The views share their pages: what is written through
// one is read through the other at once; the instruction cache is made coherent as for any
// other code store.
//
// Patches of code that may already have run keep to forms that are safe while the old
// instructions still run (a link whose test falls back to the unlinked way); code that must
// be seen replaced at once (traps over released code) is written where it runs.
//
// A fork leaves the ranges as they are in both processes, their pages shared. The code
// either held at the fork is written afterwards (a link, a trap) only by a process that made
// the range its own first, with a copy of its own, both views intact; the parent goes on
// placing new code in a range's free room, the child in ranges of its own. Where a copy
// cannot be made the range is written in place, with the distance 0.
namespace CodeWriteViews {

// The distance from a range's run view to its write view when the range has one.
constexpr std::int64_t viewDistance = std::int64_t{0x1000000000};

// Backs the page-aligned range [start, start + length), already reserved by the caller,
// with a memory file mapped read-write-execute there and read-write at start +
// viewDistance; any earlier range over the same pages is replaced. Returns the distance of
// the write view, or 0 when the range could not be given one: it is then left as it was,
// for the caller to make executable in place.
std::int64_t create(std::uint64_t start, std::uint64_t length);

// The distance of the write view of the range holding address; 0 outside every range.
// Asked before writing: code a fork left shared becomes this process's own first.
std::int64_t distanceOf(std::uint64_t address);

// Whether new code may be placed from address on (the free room of a range): not in a
// range this process was born with by a fork, whose parent goes on filling it.
bool appendFrom(std::uint64_t address);

// Whether the code at address may be patched now. False for code a fork left shared, up to a
// few times after each fork (a short-lived process then never copies a range for a patch it
// can do without); after that the range becomes this process's own.
bool mayPatch(std::uint64_t address);

// Where to write the object at address.
template <typename T>
T* writable(T* address) {
  const auto at = reinterpret_cast<std::uint64_t>(address);
  return reinterpret_cast<T*>(at + static_cast<std::uint64_t>(distanceOf(at)));
}

// Drops every range inside [start, start + length) and unmaps their write views; their run
// views stay for the caller to unmap.
void forget(std::uint64_t start, std::uint64_t length);

// The ranges held.
unsigned rangeCount();

}  // namespace CodeWriteViews
