#pragma once

#include "DSP/Kernels/KernelNumerics.h"

namespace MagnetoMeterCalibration {

// Eigen-decomposition M*V = V*D of a real 3 x 3 matrix (all arrays column-major).
// - Any non-finite element: V all NaN, D NaN on the diagonal and 0 elsewhere.
// - Exactly symmetric M: Hessenberg reduction (DGEHRD/DORGHR) and the implicit double-shift
//   QR iteration (DLAHQR, LAPACK 3.1 form, at most 30 iterations per eigenvalue, not
//   reported when exceeded); D is the diagonal of the Schur form in diagonal order and V the
//   orthonormal Schur vectors, in the order and with the signs that method produces.
// - Otherwise: the QZ method on (M, I) with each eigenvector scaled to unit 2-norm.
void eig(const double M[9], creal_T V[9], creal_T D[9]);

} // namespace MagnetoMeterCalibration
