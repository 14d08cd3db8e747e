// Scatter matrices and their decomposition through the checked svd bridge.
#include "surface/scatter_decomposition.h"

#include "vesk/matrix.h"

namespace surface {

void Scatter3::add(const Vector3& v, double w) {
  const double c[3] = {v.x, v.y, v.z};
  // Sum the upper triangle and mirror it, so the matrix stays exactly symmetric.
  for (int i = 0; i < 3; ++i) {
    for (int j = i; j < 3; ++j) {
      m[i][j] += w * c[i] * c[j];
      m[j][i] = m[i][j];
    }
  }
}

bool decompose_scatter(const Scatter3& s, Vector3 columns[3], double singular[3]) {
  vesk::FixedMatrix<double, 3, 3> a, u, sv, v;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) a(i, j) = s.m[i][j];
  if (!vesk::svd(a, u, sv, v)) return false;
  for (int k = 0; k < 3; ++k) {
    columns[k] = Vector3(u(0, k), u(1, k), u(2, k));
    singular[k] = sv(k, k);
  }
  return true;
}

}  // namespace surface
