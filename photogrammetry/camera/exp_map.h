// Rotations as exponential-map 3-vectors (axis times angle in radians), with
// their unit quaternions (x, y, z, w: scalar last), their rotation matrices
// and the matrices' partial derivatives that every camera Jacobian needs.
//
// Matrices are double[4][4], row-major, acting on column vectors; only the
// upper-left 3x3 block means anything. Conversions to a matrix write exactly
// those nine entries; derivative matrices are written in full (zeros in the
// fourth row and column). Nothing here allocates or keeps state.
//
// Re-parametrisation keeps a vector's angle in [0, pi]: the functions that
// say so rewrite the vector they are given, and callers that keep a vector
// read it back afterwards.
#pragma once

#include <string>

// Angles below this take the series branch of every function that has one.
constexpr double kExpMapMinAngle = 1e-7;

// Length of a 3-vector.
double V3Magnitude(const double v[3]);
// Squared length of a 4-vector (no square root).
double V4Magnitude2(const double q[4]);

// Writes the 3x3 block of R from the quaternion q (the homogeneous form,
// exact for unit quaternions).
void Q_To_Matrix(const double q[4], double R[4][4]);
// Unit quaternion of the 3x3 block of R; the result has w >= 0 whenever the
// trace is not close to -1 (angles up to about pi - 1e-5).
void Matrix_To_Q(const double R[4][4], double q[4]);

// Brings v to an angle in [0, pi] describing the same rotation and stores
// that angle in theta. Returns 1 when v changed, 0 otherwise.
int Check_Parameterization(double v[3], double* theta);
// Quaternion of v. With reparam non-zero, v is re-parametrised first (and
// may change); returns what Check_Parameterization returned, else 0.
int EM_To_Q(double v[3], double q[4], int reparam);
// Rotation vector of the 3x3 block of R, with an angle in [0, pi].
void R_To_EM3(const double R[4][4], double v[3]);
// 3x3 block of R from v, without re-parametrisation.
void EM3_To_R(const double v[3], double R[4][4]);

// out = p[0] * a + p[1] * b: a rotation of two parameters over the fixed
// 3-vectors a and b.
void EM2_To_EM3(const double p[2], const double a[3], const double b[3], double out[3]);
// Matrix of the 3-vector p[0] * a + p[1] * b, without re-parametrisation.
void EM2_To_R(const double p[2], const double a[3], const double b[3], double R[4][4]);

// Derivative of the quaternion of v with respect to v[i], i in 0..2.
void Partial_Q_Partial_3V(const double v[3], int i, double dq[4]);
// Derivative of the matrix given the quaternion q and the quaternion's
// derivative dq; writes all sixteen entries of dR.
void Partial_R_Partial_Vi(const double q[4], const double dq[4], double dR[4][4]);
// Derivative of the matrix of v with respect to v[i]. Re-parametrises v in
// place first and returns 1 when it did.
int Partial_R_Partial_EM3(double v[3], int i, double dR[4][4]);
// Derivative of the quaternion of p[0] * a + p[1] * b with respect to p[i],
// i = 0 or 1.
void Partial_Q_Partial_2V(const double p[2], const double a[3], const double b[3], int i, double dq[4]);
// Derivative of the two-parameter rotation's matrix with respect to p[i].
// When the 3-vector needs re-parametrising, so does p (rewritten in place);
// returns 1 then.
int Partial_R_Partial_EM2(double p[2], const double a[3], const double b[3], int i, double dR[4][4]);

// Rate of change of the rotation vector v under the angular velocity omega.
void Vdot(const double v[3], const double omega[3], double vdot[3]);

// Prints q under a header line made from name, then its length after
// " mag= ", on the standard output.
void dump_quat(const double q[4], const std::string& name);
// Prints the 3x3 block of R under a header line made from name, two
// significant digits a value, on the standard output.
void dump_rotation4(const double R[4][4], const std::string& name);

// A rotation held as an exponential-map vector; zero (identity) by default.
class CExpMap {
 public:
  CExpMap() = default;
  // Holds exactly (x, y, z); nothing is re-parametrised here.
  CExpMap(double x, double y, double z) : v_{x, y, z} {}

  // Copies the three components in or out.
  void SetValue(const double* v);
  void GetValue(double* v) const;
  // Kept for callers that ask; the vector is re-parametrised only by
  // Partial_R_Partial_EM3.
  void ReParam() {}

  // Sets the vector from the 3x3 block of R (R_To_EM3).
  void SetRotation(const double R[4][4]);
  void SetTransform(const double R[4][4]) { SetRotation(R); }
  // Writes the 3x3 block of R; never changes the vector.
  void GetRotation(double R[4][4]) const;
  void GetTransform(double R[4][4]) const { GetRotation(R); }

  // Derivative of the matrix with respect to component i, written in full.
  // Re-parametrises the held vector first; returns 1 when it did.
  int Partial_R_Partial_EM3(int i, double dR[4][4]);

  // Sets the vector from R as SetRotation does.
  void TestEM(const double R[4][4]);
  // Converts R to a quaternion and drops it; no effect.
  void TestQ(const double R[4][4]) const;

 private:
  double v_[3] = {0.0, 0.0, 0.0};
};

// A rotation held as a quaternion (x, y, z, w); identity by default.
class CQuaternion {
 public:
  CQuaternion() = default;

  // Copies the four components in or out.
  void SetValue(const double* q);
  void GetValue(double* q) const;

  // Sets the quaternion from the 3x3 block of R (Matrix_To_Q).
  void SetRotation(const double R[4][4]);
  void SetTransform(const double R[4][4]) { SetRotation(R); }
  // Writes the 3x3 block of R from the held components.
  void GetRotation(double R[4][4]) const;
  void GetTransform(double R[4][4]) const { GetRotation(R); }

  // Derivative of the matrix with respect to component i (0..3) of the held
  // quaternion, by Partial_R_Partial_Vi along that axis. Returns 0.
  int Partial_R_Partial_Q(int i, double dR[4][4]) const;

 private:
  double q_[4] = {0.0, 0.0, 0.0, 1.0};
};
