#pragma once

#include <cstdint>
#include <vector>

#include "codeGenerator/common/RegisterAllocator.h"
#include "irManager/common/AbstractOperation.h"

// The order of a block's nodes under precise checkpoints: the nodes as they are given (in
// the order they were made), except that the register writes (and the definitions that
// stand for them) of a subject instruction wait until its last node has gone by. A fault
// anywhere in the instruction, at POPAD's later loads or at a store behind a register's new
// value, then still finds the registers as the instruction found them. The writes go first
// where the instruction's nodes end: before the next instruction's first node, before a
// branch or an allocator control node (the exit leaves with what was written), before a
// read of a register waiting to be written, before a write of another instruction, and at
// the block's end.
class InstructionWriteOrder {
 public:
  // Hands node on to sink, with the writes it must follow first; a write is kept back.
  template <class Sink>
  void take(AbstractOperation* node, Sink sink) {
    if (node->hasFlag(NodeFlag::REGISTER_WRITE)) {
      // A write of another instruction than the one before begins that instruction: the
      // writes held so far go first. An instruction made only of writes (a decrement of a
      // count the translator knows, in a loop it unrolled) so ends before the next
      // instruction, even one at the address of an earlier one (the loop's next round).
      if (!held.empty() && beginsInstruction(node)) release(sink);
      noteInstruction(node);
      held.push_back(node);
      return;
    }
    if (!held.empty() && endsInstruction(node)) release(sink);
    noteInstruction(node);
    sink(node);
  }

  // Hands on the writes kept back.
  template <class Sink>
  void release(Sink sink) {
    for (AbstractOperation* write : held) sink(write);
    held.clear();
  }

 private:
  bool beginsInstruction(const AbstractOperation* node) const {
    return node->subjectAddress != 0 && (node->subjectAddress != address || node->tagWord != tag);
  }

  void noteInstruction(const AbstractOperation* node) {
    if (node->subjectAddress == 0) return;
    address = node->subjectAddress;
    tag = node->tagWord;
  }

  bool endsInstruction(AbstractOperation* node) const {
    if (node->hasFlag(NodeFlag::BRANCH) || node->isControlNode()) return true;
    if (node->hasFlag(NodeFlag::REGISTER_READ)) {
      const std::uint32_t read = subjectRegisterOf(node);
      for (AbstractOperation* write : held)
        if (subjectRegisterOf(write) == read) return true;
    }
    // The writes held name their instruction (taking a write notes it): a node shared with
    // a later instruction (a zero extension of an address, say) may go by first as an
    // operand of an earlier one, and the later instruction's own nodes then still differ
    // from the held writes' instruction.
    return beginsInstruction(node);
  }

  std::vector<AbstractOperation*> held;
  std::uint32_t address = 0;
  std::uint64_t tag = 0;
};
