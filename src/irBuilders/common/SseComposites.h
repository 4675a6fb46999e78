#pragma once

class Expression;
class IR;

// The SSE instructions that compute on scalar element 0 (ADDSS to DIVSS, SQRTSS, ADDSD to
// DIVSD, SQRTSD, MAXSD), the packed double arithmetic and UNPCKLPD, built of element
// extractions, generic floating-point nodes and inserts, which need no lowering. a is the
// destination's old value, b the source; an extraction of element 0 of a vector made by
// inserting into element 0 is the inserted scalar itself, so a run of scalar instructions
// works on the scalars the ones before it computed. Operands' use counts are left as they are.

// a with single element 0 replaced by a0 op b0.
Expression* buildScalarAddSingle(IR* ir, Expression* a, Expression* b);
Expression* buildScalarSubSingle(IR* ir, Expression* a, Expression* b);
Expression* buildScalarMulSingle(IR* ir, Expression* a, Expression* b);
Expression* buildScalarDivSingle(IR* ir, Expression* a, Expression* b);
// a with single element 0 replaced by the root of b0 (SQRTSS keeps the destination's other
// elements).
Expression* buildScalarSqrtSingle(IR* ir, Expression* a, Expression* b);

// a with double element 0 replaced by a0 op b0; the maximum is a0 when a0 > b0, else b0.
Expression* buildScalarAddDoubleInsert(IR* ir, Expression* a, Expression* b);
Expression* buildScalarSubDoubleInsert(IR* ir, Expression* a, Expression* b);
Expression* buildScalarMulDoubleInsert(IR* ir, Expression* a, Expression* b);
Expression* buildScalarDivDoubleInsert(IR* ir, Expression* a, Expression* b);
Expression* buildScalarMaxDoubleInsert(IR* ir, Expression* a, Expression* b);
// a with double element 0 replaced by the root of b0 (SQRTSD keeps the destination's
// element 1).
Expression* buildScalarSqrtDoubleInsert(IR* ir, Expression* a, Expression* b);

// The doubles a0 op b0 and a1 op b1, element 0 built first.
Expression* buildPackedAddDouble(IR* ir, Expression* a, Expression* b);
Expression* buildPackedSubDouble(IR* ir, Expression* a, Expression* b);
Expression* buildPackedMulDouble(IR* ir, Expression* a, Expression* b);
Expression* buildPackedDivDouble(IR* ir, Expression* a, Expression* b);

// The doubles a0 and b0.
Expression* buildUnpackLowDouble(IR* ir, Expression* a, Expression* b);
