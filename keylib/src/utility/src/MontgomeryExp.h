#ifndef TUVK_MONTGOMERYEXP_H
#define TUVK_MONTGOMERYEXP_H

#include "BigNumOp.h"

// a (dDigits words) = b^c mod d for an odd d, by the same two-bit window as
// BigNumOp's plain exponentiation but with Montgomery products, so the result
// is the same number. Answers false, with a unwritten, when scratch cannot be
// allocated.
bool montgomeryModExp(BigNumOp& op, BigNumOp::Digit* a, const BigNumOp::Digit* b, const BigNumOp::Digit* c,
                      BigNumOp::Count cDigits, const BigNumOp::Digit* d, BigNumOp::Count dDigits);

#endif
