/*
 * Keeps nodes in a doubly linked list whose two end cells are members of the object, so linking
 * and unlinking need no null tests. Cells are handed out in sequence from the newest chunk, and
 * each chunk links to the one before it so that all can be freed. An unlinked cell is not reused
 * until empty() resets the fill, after which no cell pointer from before may be used.
 */
#include "codeGenerator/common/GenerationOrder.h"

#include <new>

#include "errorManager/jx/common/Report.h"

namespace {

GenerationOrder::Chunk* newChunk(GenerationOrder::Chunk* link) {
  auto* chunk = new (std::nothrow) GenerationOrder::Chunk;
  if (chunk == nullptr) reportInternalError("Failed to allocate memory.");
  chunk->link = link;
  chunk->fill = 0;
  return chunk;
}

}  // namespace

GenerationOrder::GenerationOrder() : head{nullptr, nullptr, &tail}, tail{nullptr, &head, nullptr}, count(0) {
  newest = newChunk(nullptr);
}

GenerationOrder::~GenerationOrder() {
  for (Chunk* chunk = newest; chunk != nullptr;) {
    Chunk* link = chunk->link;
    delete chunk;
    chunk = link;
  }
}

GenerationOrder::Cell* GenerationOrder::takeCell() {
  if (newest->fill == CELLS_PER_CHUNK) newest = newChunk(newest);
  return &newest->cells[newest->fill++];
}

GenerationOrder::Cell* GenerationOrder::insertBefore(Cell* cell, AbstractOperation* node) {
  Cell* fresh = takeCell();
  fresh->node = node;
  fresh->previous = cell->previous;
  fresh->next = cell;
  cell->previous->next = fresh;
  cell->previous = fresh;
  ++count;
  return fresh;
}

// The cell keeps its own links, so a walk standing on it can still step on. The end cells must not
// be passed, as each lacks a neighbour.
void GenerationOrder::unlink(Cell* cell) {
  cell->previous->next = cell->next;
  cell->next->previous = cell->previous;
  --count;
}

void GenerationOrder::empty() {
  for (Chunk* chunk = newest->link; chunk != nullptr;) {
    Chunk* link = chunk->link;
    delete chunk;
    chunk = link;
  }
  newest->link = nullptr;
  newest->fill = 0;
  head.next = &tail;
  tail.previous = &head;
  count = 0;
}

std::uint32_t GenerationOrder::chunkCount() const {
  std::uint32_t chunks = 0;
  for (const Chunk* chunk = newest; chunk != nullptr; chunk = chunk->link) ++chunks;
  return chunks;
}
