#ifndef TUVK_MONTGOMERYEXP_H
#define TUVK_MONTGOMERYEXP_H

#include "BigNumOp.h"

// a (dDigits words) = b^c mod d for an odd d with Montgomery products over
// 64-bit limbs and four-bit windows: the same number as BigNumOp's plain
// exponentiation, without a long division per step. Answers false, with a
// unwritten, when scratch cannot be allocated or the platform has no 128-bit
// products.
bool montgomeryModExp(BigNumOp& op, BigNumOp::Digit* a, const BigNumOp::Digit* b, const BigNumOp::Digit* c,
                      BigNumOp::Count cDigits, const BigNumOp::Digit* d, BigNumOp::Count dDigits);

#endif
