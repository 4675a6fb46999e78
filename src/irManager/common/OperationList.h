#pragma once

#include <cstdint>

class AbstractOperation;

// The operations of a translation in program order: stores, rooted operations and register
// definitions. Cells come from blocks of 50; a block is never given back before the list
// is emptied, and a cell that is unlinked is not reused.
class OperationList {
 public:
  static constexpr std::uint32_t CELLS_PER_BLOCK = 50;

  struct Cell {
    AbstractOperation* node;
    Cell* next;
  };

  OperationList();
  ~OperationList();
  OperationList(const OperationList&) = delete;
  OperationList& operator=(const OperationList&) = delete;

  void append(AbstractOperation* node);
  // The first cell holding node, or null.
  Cell* find(const AbstractOperation* node);
  void unlink(Cell* cell);
  // Empties the list; the pool keeps its current block only.
  void empty();

  Cell* head;
  Cell* tail;
  Cell* cursor;

 private:
  struct Block {
    Block* previous;
    std::uint32_t count;
    Cell cells[CELLS_PER_BLOCK];
  };
  Block* newBlock(Block* previous);
  Block* current;
};
