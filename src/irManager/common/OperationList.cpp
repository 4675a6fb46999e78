/*
 * Keeps nodes in a singly linked list in append order, with cells taken from allocated blocks that
 * do not move, so a cell's address holds until the list is emptied. A search leaves its position
 * in cursor, and unlinking that cell moves the cursor to the next one. The nodes themselves are
 * not freed here.
 */
#include "irManager/common/OperationList.h"

#include <cstdlib>

#include "errorManager/jx/common/Report.h"

OperationList::OperationList() : head(nullptr), tail(nullptr), cursor(nullptr), current(newBlock(nullptr)) {}

OperationList::~OperationList() {
  empty();
  std::free(current);
}

OperationList::Block* OperationList::newBlock(Block* previous) {
  auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
  if (block == nullptr) reportInternalError("Failed to allocate memory");
  block->previous = previous;
  block->count = 0;
  return block;
}

void OperationList::append(AbstractOperation* node) {
  if (current->count == CELLS_PER_BLOCK) current = newBlock(current);
  Cell* cell = &current->cells[current->count++];
  cell->node = node;
  cell->next = nullptr;
  if (tail != nullptr)
    tail->next = cell;
  else
    head = cell;
  tail = cell;
}

OperationList::Cell* OperationList::find(const AbstractOperation* node) {
  for (cursor = head; cursor != nullptr; cursor = cursor->next)
    if (cursor->node == node) return cursor;
  return nullptr;
}

// Cells have no back link, so the one before is found by a walk from head, at a cost that grows
// with the list.
void OperationList::unlink(Cell* cell) {
  Cell* before = nullptr;
  for (Cell* at = head; at != nullptr && at != cell; at = at->next) before = at;
  if (before == nullptr && head != cell) return;
  if (before == nullptr)
    head = cell->next;
  else
    before->next = cell->next;
  if (tail == cell) tail = before;
  if (cursor == cell) cursor = cell->next;
}

void OperationList::empty() {
  for (Block* block = current->previous; block != nullptr;) {
    Block* previous = block->previous;
    std::free(block);
    block = previous;
  }
  // The current block is refilled from its first cell, so append has a block at all times.
  current->previous = nullptr;
  current->count = 0;
  head = tail = cursor = nullptr;
}
