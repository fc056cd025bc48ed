/*
 * Algebra of the inviscid flux of a single ideal gas in two and three dimensions: the flux, its
 * derivative by the conserved state, and the eigenvectors of that derivative. The flux takes
 * primitive values, the other routines conserved ones. Flux and eigenvectors are for the x
 * direction, so velocities must already be in the face's frame; the Jacobian takes a normal
 * instead. The routines keep no state and check no input.
 */
#include "physics/euler.hpp"

#include <cmath>

namespace flow_operations {

void fluxeval2d(const double* q, double* f, double gamma) {
  const double rho = q[0], u = q[1], v = q[2], p = q[3];
  const double e = p / (gamma - 1.0) + 0.5 * rho * (u * u + v * v);
  f[0] = rho * u;
  f[1] = rho * u * u + p;
  f[2] = rho * u * v;
  // The pressure work is added to the energy: rho 1, u 2, v 0, p 1 and gamma 1.4 give e = 4.5 and
  // a flux of 11.
  f[3] = u * (e + p);
}

void fluxeval3d(const double* q, double* f, double gamma) {
  const double rho = q[0], u = q[1], v = q[2], w = q[3], p = q[4];
  const double e = p / (gamma - 1.0) + 0.5 * rho * (u * u + v * v + w * w);
  f[0] = rho * u;
  f[1] = rho * u * u + p;
  f[2] = rho * u * v;
  f[3] = rho * u * w;
  f[4] = u * (e + p);
}

// Every entry is linear in the normal, so a normal scaled by an area gives the Jacobian scaled by
// it.
void compute_jacobianse2d(Matrix4& a, const double* s, double g, double nx, double ny) {
  const double rho = s[0], u = s[1] / rho, v = s[2] / rho, e = s[3] / rho;
  const double vn = u * nx + v * ny;
  const double phi = 0.5 * (g - 1.0) * (u * u + v * v);
  // Total enthalpy per unit mass, since p / rho = (g - 1) e - phi.
  const double h = g * e - phi;
  a[0] = {0.0, nx, ny, 0.0};
  a[1] = {phi * nx - u * vn, vn - (g - 2.0) * u * nx, u * ny - (g - 1.0) * v * nx, (g - 1.0) * nx};
  a[2] = {phi * ny - v * vn, v * nx - (g - 1.0) * u * ny, vn - (g - 2.0) * v * ny, (g - 1.0) * ny};
  a[3] = {vn * (phi - h), h * nx - (g - 1.0) * u * vn, h * ny - (g - 1.0) * v * vn, g * vn};
}

void compute_jacobianse(Matrix5& a, const double* s, double g, double nx, double ny, double nz) {
  const double rho = s[0], u = s[1] / rho, v = s[2] / rho, w = s[3] / rho, e = s[4] / rho;
  const double vn = u * nx + v * ny + w * nz;
  const double phi = 0.5 * (g - 1.0) * (u * u + v * v + w * w);
  const double h = g * e - phi;
  const double g1 = g - 1.0, g2 = g - 2.0;
  a[0] = {0.0, nx, ny, nz, 0.0};
  a[1] = {phi * nx - u * vn, vn - g2 * u * nx, u * ny - g1 * v * nx, u * nz - g1 * w * nx, g1 * nx};
  a[2] = {phi * ny - v * vn, v * nx - g1 * u * ny, vn - g2 * v * ny, v * nz - g1 * w * ny, g1 * ny};
  a[3] = {phi * nz - w * vn, w * nx - g1 * u * nz, w * ny - g1 * v * nz, vn - g2 * w * nz, g1 * nz};
  a[4] = {vn * (phi - h), h * nx - g1 * u * vn, h * ny - g1 * v * vn, h * nz - g1 * w * vn, g * vn};
}

void compute_eigenvectors2d(const double* ul, const double* ur, Matrix4& l, Matrix4& r, double g) {
  const double rho = 0.5 * (ul[0] + ur[0]);
  const double u = 0.5 * (ul[1] / ul[0] + ur[1] / ur[0]);
  const double v = 0.5 * (ul[2] / ul[0] + ur[2] / ur[0]);
  const double e = 0.5 * (ul[3] + ur[3]);
  const double q2 = u * u + v * v;
  // Taken from the averaged energy and velocity, not as the mean of two pressures. With positive
  // rho, a p of zero or below makes c zero or NaN, which spreads into l and r.
  const double p = (g - 1.0) * (e - 0.5 * rho * q2);
  const double c = std::sqrt(g * p / rho);
  const double h = c * c / (g - 1.0) + 0.5 * q2;
  // Columns of R: acoustic (u - c), entropy, shear, acoustic (u + c).
  r[0] = {1.0, 1.0, 0.0, 1.0};
  r[1] = {u - c, u, 0.0, u + c};
  r[2] = {v, v, 1.0, v};
  r[3] = {h - u * c, 0.5 * q2, v, h + u * c};
  // Rows of l follow the order of the columns of r, and l times r is the identity. At rest with
  // rho 1.4, p 1, g 1.4: c = 1, b1 = 0.4, h = 2.5, and row {0, -0.5, 0, 0.2} times column {1, -1,
  // 0, 2.5} gives 1.
  const double b1 = (g - 1.0) / (c * c), b2 = 0.5 * b1 * q2;
  l[0] = {0.5 * b2 + u / (2.0 * c), -0.5 * (b1 * u + 1.0 / c), -0.5 * b1 * v, 0.5 * b1};
  l[1] = {1.0 - b2, b1 * u, b1 * v, -b1};
  l[2] = {-v, 0.0, 1.0, 0.0};
  l[3] = {0.5 * b2 - u / (2.0 * c), -0.5 * (b1 * u - 1.0 / c), -0.5 * b1 * v, 0.5 * b1};
}

void compute_eigenvectors(const double* ul, const double* ur, Matrix5& l, Matrix5& r, double g) {
  const double rho = 0.5 * (ul[0] + ur[0]);
  const double u = 0.5 * (ul[1] / ul[0] + ur[1] / ur[0]);
  const double v = 0.5 * (ul[2] / ul[0] + ur[2] / ur[0]);
  const double w = 0.5 * (ul[3] / ul[0] + ur[3] / ur[0]);
  const double e = 0.5 * (ul[4] + ur[4]);
  const double q2 = u * u + v * v + w * w;
  const double p = (g - 1.0) * (e - 0.5 * rho * q2);
  const double c = std::sqrt(g * p / rho);
  const double h = c * c / (g - 1.0) + 0.5 * q2;
  // The eigenvalue u now has three columns: entropy, shear in v, shear in w.
  r[0] = {1.0, 1.0, 0.0, 0.0, 1.0};
  r[1] = {u - c, u, 0.0, 0.0, u + c};
  r[2] = {v, v, 1.0, 0.0, v};
  r[3] = {w, w, 0.0, 1.0, w};
  r[4] = {h - u * c, 0.5 * q2, v, w, h + u * c};
  const double b1 = (g - 1.0) / (c * c), b2 = 0.5 * b1 * q2;
  l[0] = {0.5 * b2 + u / (2.0 * c), -0.5 * (b1 * u + 1.0 / c), -0.5 * b1 * v, -0.5 * b1 * w, 0.5 * b1};
  l[1] = {1.0 - b2, b1 * u, b1 * v, b1 * w, -b1};
  l[2] = {-v, 0.0, 1.0, 0.0, 0.0};
  l[3] = {-w, 0.0, 0.0, 1.0, 0.0};
  l[4] = {0.5 * b2 - u / (2.0 * c), -0.5 * (b1 * u - 1.0 / c), -0.5 * b1 * v, -0.5 * b1 * w, 0.5 * b1};
}

}  // namespace flow_operations
