#pragma once
// Dense Householder QR of the pre-storage and the least-squares inverses built on it.
// Matrices are column-major with a leading dimension; indices are 0-based. Every routine works
// in the calling thread's least-squares scratch (ws), grown when too small.
//
// Sign rules of every reflection step k (column x = r(k:m, k), s = |x|, sigma = -1 when
// x(0) < 0, else +1): v = x + sigma s e1, normalised; H = I - 2 v v^T; so r(k, k) = -sigma s,
// the sign opposite to the entry on the diagonal before the step (a zero entry gives a
// negative diagonal). A step whose column is entirely zero applies no reflection and leaves
// r(k, k) = 0, so a rank-deficient matrix gives finite factors with a zero diagonal entry.
#include <vector>

#include "driver/workspace.hpp"

namespace lapck {

// Thin QR of an m x n matrix a (m >= n): q (m x n, leading dimension m) with orthonormal
// columns and r (n x n, leading dimension n) upper triangular with exact zeros below its
// diagonal, a = q r. a is not changed.
void householder_qr(declaration::PrestoreScratch& ws, const double* a, int m, int n, int lda, double* q, double* r);

// The square factorisation a(0:n, 0:n) = q r, each with leading dimension ld; entries outside
// the leading n x n blocks of q and r keep their values. n < 1 writes nothing.
void qrdecomposition(declaration::PrestoreScratch& ws, const double* a, double* q, double* r, int n, int ld);

// Inverse of the upper triangle of r (n x n, leading dimension ldr) into x (n x n, leading
// dimension n) by back substitution, row by row from the last; the strictly lower part of x
// is zero. Only the diagonal and the upper triangle of r are read.
void invert_upper(const double* r, int n, int ldr, double* x);

// Rank test of the pre-storage: column j of a matrix is undetermined when, in its QR with the
// columns scaled to unit length, |R(j, j)| < kRankTolerance max_k |R(k, k)|.
inline constexpr double kRankTolerance = 1e-10;
// A column whose norm is at most kZeroColumnTolerance times its reference magnitude (the norm
// of the terms it was formed from, when the caller gives one) is a zero column: the rounding
// residue of a direction the stencil does not span, undetermined as well.
inline constexpr double kZeroColumnTolerance = 1e-12;

// Least-squares pseudo-inverse of the m x n row matrix a (leading dimension lda) with the
// member volumes d (m values): p (n x m, leading dimension ldp) = (a^T a)^-1 a^T diag(d), from
// the Householder QR of a with its columns scaled to unit length (never of a^T a). The columns
// are taken in basis order, each only when it passes the rank test against the columns taken
// before it (zero columns, see kZeroColumnTolerance, never), at most m of them; the rows of p
// of the others are zero. determined[j]
// (n entries, may be null) is 1 for a kept column, else 0. Returns the number kept. The DGEMM
// of the product runs single-threaded on the calling thread's operands.
int pseudo_inverse(declaration::PrestoreScratch& ws, const double* a, int m, int n, int lda, const double* d, double* p, int ldp,
                   unsigned char* determined, const double* reference = nullptr);

// Inverse of the normal matrix (a^T a)^-1 (n x n, leading dimension ldx) of the m x n matrix a,
// from the QR of a with its columns scaled to unit length, with the same rank test: rows and
// columns of removed columns are zero. Returns the number kept.
int normal_inverse(declaration::PrestoreScratch& ws, const double* a, int m, int n, int lda, double* x, int ldx,
                   unsigned char* determined, const double* reference = nullptr);

}  // namespace lapck
