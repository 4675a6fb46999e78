#pragma once

#include <cstdint>

class AbstractOperation;

// The nodes of a block in the order their code is generated: a doubly linked list between
// a head and a tail cell of its own, whose cells come from chunks of 50. Only the newest
// chunk survives emptying, for the next block.
class GenerationOrder {
 public:
  static constexpr std::uint32_t CELLS_PER_CHUNK = 50;

  struct Cell {
    AbstractOperation* node;
    Cell* previous;
    Cell* next;
  };
  struct Chunk {
    Chunk* link;
    Cell cells[CELLS_PER_CHUNK];
    std::uint32_t fill;
  };

  GenerationOrder();
  ~GenerationOrder();
  GenerationOrder(const GenerationOrder&) = delete;
  GenerationOrder& operator=(const GenerationOrder&) = delete;

  Cell* append(AbstractOperation* node) { return insertBefore(&tail, node); }
  // A new cell holding node just before cell (the tail cell to append).
  Cell* insertBefore(Cell* cell, AbstractOperation* node);
  // Takes a cell out of the list (its storage stays with its chunk until the list empties).
  void unlink(Cell* cell);
  // Back to no cells, keeping only the newest chunk.
  void empty();

  Cell* first() const { return head.next == &tail ? nullptr : head.next; }
  Cell* last() const { return tail.previous == &head ? nullptr : tail.previous; }
  Cell* after(const Cell* cell) const { return cell->next == &tail ? nullptr : cell->next; }
  std::uint32_t chunkCount() const;

  Cell head;
  Cell tail;
  std::uint32_t count;
  Chunk* newest;

 private:
  Cell* takeCell();
};
