// The SSE shuffles, the quadword unpacks and the byte reversal of a 128-bit value in memory
// order become one permute each. A control selecting x86 element e of width w from permute
// operand p is a run of w byte numbers; the controls of the immediate-driven shuffles are put
// together, one run per result element, from the small tables below.
#include "irBuilders/rewrites/VectorLowering.h"
#include "irManager/common-autogen/IRNodeClasses.h"

namespace {

// The runs of the 32-bit elements 0-3 of operand 0 and of operand 1.
const std::uint32_t WORD_RUNS[2][4] = {{0x0c0d0e0f, 0x08090a0b, 0x04050607, 0x00010203},
                                       {0x1c1d1e1f, 0x18191a1b, 0x14151617, 0x10111213}};
// The runs of operand 0's 16-bit elements 0-3 (low quadword) and 4-7 (high quadword).
const std::uint16_t HALF_RUNS[2][4] = {{0x0e0f, 0x0c0d, 0x0a0b, 0x0809}, {0x0607, 0x0405, 0x0203, 0x0001}};
// The runs of the 64-bit elements 0-1 of operand 0 and of operand 1.
const std::uint64_t QUAD_RUNS[2][2] = {{0x08090a0b0c0d0e0f, 0x0001020304050607},
                                       {0x18191a1b1c1d1e1f, 0x1011121314151617}};

// A control as a 128-bit number, x86 element j of width w at bits 8wj upwards.
struct Control {
  std::uint64_t high = 0, low = 0;
  void place(unsigned bytes, unsigned j, std::uint64_t run) {
    const unsigned bit = 8 * bytes * j;
    if (bit < 64)
      low |= run << bit;
    else
      high |= run << (bit - 64);
  }
};

// The two-bit field j of a shuffle immediate.
unsigned field(std::uint32_t k, unsigned j) { return k >> (2 * j) & 3; }

void permute(AbstractOperation* node, Expression* a, Expression* b, const Control& control) {
  permuteInPlace(node, a, b, control.high, control.low);
}

}  // namespace

void rewrite(SseShufpsExpr* node) {
  Control control;
  for (unsigned j = 0; j < 4; ++j) control.place(4, j, WORD_RUNS[j < 2 ? 0 : 1][field(node->immediates[0], j)]);
  permute(node, node->operands[0], node->operands[1], control);
}

void rewrite(SsePshufdExpr* node) {
  Control control;
  for (unsigned j = 0; j < 4; ++j) control.place(4, j, WORD_RUNS[0][field(node->immediates[0], j)]);
  permute(node, node->operands[0], node->operands[0], control);
}

void rewrite(SsePshuflwExpr* node) {
  Control control;
  for (unsigned j = 0; j < 4; ++j) {
    control.place(2, j, HALF_RUNS[0][field(node->immediates[0], j)]);
    control.place(2, 4 + j, HALF_RUNS[1][j]);
  }
  permute(node, node->operands[0], node->operands[0], control);
}

void rewrite(SsePshufhwExpr* node) {
  Control control;
  for (unsigned j = 0; j < 4; ++j) {
    control.place(2, j, HALF_RUNS[0][j]);
    control.place(2, 4 + j, HALF_RUNS[1][field(node->immediates[0], j)]);
  }
  permute(node, node->operands[0], node->operands[0], control);
}

void rewrite(SseShufpdExpr* node) {
  Control control;
  control.place(8, 0, QUAD_RUNS[0][node->immediates[0] & 1]);
  control.place(8, 1, QUAD_RUNS[1][node->immediates[0] >> 1 & 1]);
  permute(node, node->operands[0], node->operands[1], control);
}

namespace {

// The low quadwords of a and b, a's low; the high quadwords of a and b, a's low.
void unpackLowQuadwords(AbstractOperation* node) {
  permuteInPlace(node, node->operands[0], node->operands[1], QUAD_RUNS[1][0], QUAD_RUNS[0][0]);
}
void unpackHighQuadwords(AbstractOperation* node) {
  permuteInPlace(node, node->operands[0], node->operands[1], QUAD_RUNS[1][1], QUAD_RUNS[0][1]);
}

}  // namespace

void rewrite(SsePunpcklqdqExpr* node) { unpackLowQuadwords(node); }
void rewrite(SseUnpcklpdExpr* node) { unpackLowQuadwords(node); }
void rewrite(SsePunpckhqdqExpr* node) { unpackHighQuadwords(node); }
void rewrite(SseUnpckhpdExpr* node) { unpackHighQuadwords(node); }

// Bytes in memory order reversed into the register's order.
void rewrite(VectorShuffleExpr* node) {
  permuteInPlace(node, node->operands[0], node->operands[0], 0x0f0e0d0c0b0a0908, 0x0706050403020100);
}
