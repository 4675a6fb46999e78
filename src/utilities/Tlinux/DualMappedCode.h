#pragma once

#include <cstdint>

// Executable memory seen through two views of one memory file: the running view, where
// the code runs and where every cache operation and every change to code that may already
// have run is made, and a read-write alias, through which code that never ran is written.
// A write through the alias leaves the running view's pages untouched, so a host (or an
// emulator) that watches the pages it runs code from sees nothing to throw away while new
// code is added beside code that runs.
//
// Where the memory file or the second view cannot be made, the run is left as it was and
// made readable, writable and executable: its alias is the run itself (offset 0).
//
// The memory file is shared by both views and, after a fork, by both processes: the fork
// paths copy it for the process that is a copy (prepareFork before the fork with the
// translation locks held, then adoptForkCopy in the child and dropForkCopy in the parent
// or after a failed fork). A child that shares its parent's memory (a vfork child in the
// parent's memory, a thread) shares the views too.
namespace DualMappedCode {

// Gives the whole pages [start, start + length) of an existing mapping a memory file of
// their own seen at start (readable, writable, executable) and at an alias (readable,
// writable); runs there before are forgotten first. Where the second view cannot be made
// the pages are only made executable and their alias offset is 0. False when not even
// that could be done.
bool map(std::uint64_t start, std::uint64_t length);

// The alias offset of the dual-mapped run holding address (0 when none does).
std::int64_t aliasOffset(std::uint64_t address);

// Forgets the runs that overlap [start, start + length): their aliases are unmapped and
// their running views become private zero pages (readable, writable) again.
void forget(std::uint64_t start, std::uint64_t length);

// Copies every run into a new memory file for a child that will be a copy of this
// process; the copy is held until adoptForkCopy or dropForkCopy. Answers false when the
// copy could not be made (the child then keeps sharing; see adoptForkCopy).
bool prepareFork();
// In the child: maps the copy over both views of every run and closes it. Without a copy,
// every run becomes a private single view (its pages readable, writable, executable).
void adoptForkCopy();
// In the parent, or when the fork failed: closes the copy.
void dropForkCopy();

// The runs now dual-mapped (tests).
unsigned runCount();

}  // namespace DualMappedCode
