#include "irManager/common/RegisterRequirementRows.h"

#include "irManager/common/RoutineCallConstraints.h"

namespace {

constexpr std::int8_t EVERY_RESULT = -1;
constexpr std::int32_t ANY_SIZE = -1;
constexpr std::uint8_t MUST_DIFFER = 1, MUST_SHARE = 2;

// One relation: of result `result` (or every result) to operand `operand`.
struct Relation {
  std::int8_t result;
  std::uint8_t operand;
  std::uint8_t code;
};

enum Scratch : std::uint8_t {
  PLAIN = 0,
  // The code calls a run-time routine.
  CALLS_ROUTINE = 2,
};

struct RequirementRow {
  std::uint32_t type;
  std::int32_t size;
  Relation relations[5];  // the first relationCount, applied in order
  std::uint8_t relationCount;
  std::uint8_t general;
  std::uint8_t floating;
  Scratch scratch;
};

// The rows, by the classes' ExpressionTypes: the two-way and four-way splits of a 64-bit
// value, the two merges back, the 80-bit placing shift, the double-to-integer conversions
// (449 by size: 16-bit, 32-bit in the current mode, 64-bit saturating; 451 32-bit toward
// zero), the 80-bit bits to a double, FRNDINT, the x87 and SSE rounding-mode changes, FCMOV,
// the x87 status word and FSCALE with its slow-path call.
constexpr RequirementRow ROWS[] = {
    {471, ANY_SIZE, {{0, 0, MUST_DIFFER}, {1, 0, MUST_DIFFER}}, 2, 0, 0, PLAIN},
    {470, ANY_SIZE, {{EVERY_RESULT, 0, MUST_DIFFER}}, 1, 0, 0, PLAIN},
    {473, ANY_SIZE, {{EVERY_RESULT, 0, MUST_DIFFER}, {0, 0, MUST_SHARE}, {0, 1, MUST_DIFFER}}, 3, 0, 0, PLAIN},
    {472, ANY_SIZE,
     {{EVERY_RESULT, 0, MUST_DIFFER}, {0, 0, MUST_SHARE}, {0, 1, MUST_DIFFER}, {0, 2, MUST_DIFFER}, {0, 3, MUST_DIFFER}},
     5, 0, 0, PLAIN},
    {116, ANY_SIZE,
     {{EVERY_RESULT, 0, MUST_DIFFER}, {EVERY_RESULT, 1, MUST_DIFFER}, {0, 0, MUST_SHARE}, {1, 1, MUST_SHARE}}, 4, 0, 0,
     PLAIN},
    {449, 1, {}, 0, 0, 1, PLAIN},
    {449, 2, {}, 0, 0, 1, PLAIN},
    {451, ANY_SIZE, {}, 0, 0, 1, PLAIN},
    {449, 3, {{0, 0, MUST_DIFFER}}, 1, 0, 2, PLAIN},
    {450, ANY_SIZE, {}, 0, 1, 1, PLAIN},
    {445, ANY_SIZE, {}, 0, 0, 1, PLAIN},
    {440, ANY_SIZE, {{0, 0, MUST_DIFFER}}, 1, 0, 0, PLAIN},
    {589, ANY_SIZE, {{0, 0, MUST_DIFFER}}, 1, 0, 0, PLAIN},
    {443, ANY_SIZE, {}, 0, 0, 1, PLAIN},
    {439, ANY_SIZE, {{0, 0, MUST_DIFFER}, {0, 1, MUST_DIFFER}}, 2, 1, 1, PLAIN},
    {446, ANY_SIZE, {}, 0, 1, 1, CALLS_ROUTINE},
};

const RequirementRow* rowOf(const AbstractOperation* node) {
  for (const RequirementRow& row : ROWS)
    if (row.type == node->expressionType && (row.size == ANY_SIZE || row.size == static_cast<std::int32_t>(node->sizeType)))
      return &row;
  return nullptr;
}

}  // namespace

void applyRegisterRequirementRow(const AbstractOperation* node, RegisterConstraints* record) {
  const RequirementRow* row = rowOf(node);
  if (row == nullptr) return;
  const std::uint32_t results =
      node->resultCount < RegisterConstraints::MAX_RESULTS ? node->resultCount : RegisterConstraints::MAX_RESULTS;
  for (std::uint8_t i = 0; i < row->relationCount; ++i) {
    const Relation& relation = row->relations[i];
    if (relation.result != EVERY_RESULT) {
      record->pairing[relation.result][relation.operand] = relation.code;
      continue;
    }
    for (std::uint32_t j = 0; j < results; ++j) record->pairing[j][relation.operand] = relation.code;
  }
  record->counts[0] = row->general;
  record->counts[1] = row->floating;
  if (row->scratch == CALLS_ROUTINE) clobberRoutineVolatileRegisters(record);
}
