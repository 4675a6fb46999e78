#pragma once

#include <cstddef>
#include <typeinfo>

class AbstractOperation;

// One family's generators: the node class and the routine that emits a node of it.
struct NodeGenerateRow {
  const std::type_info* nodeClass;
  void (*generate)(AbstractOperation* node);
};

struct NodeGenerateRows {
  const NodeGenerateRow* rows;
  std::size_t count;

  const NodeGenerateRow* begin() const { return rows; }
  const NodeGenerateRow* end() const { return rows + count; }
};

// The families of this file's neighbours: floating-point arithmetic, conversions and moves;
// barriers, vector constants and the thread-context copy; loads and stores with one
// instruction; byte-reversed, vector and stack-mediated accesses; the split floating-point
// loads.
NodeGenerateRows floatNodeGenerates();
NodeGenerateRows spillCopyNodeGenerates();
NodeGenerateRows memoryNodeGenerates();
NodeGenerateRows reversedMemoryNodeGenerates();
NodeGenerateRows splitFloatLoadGenerates();
