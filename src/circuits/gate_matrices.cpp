// Matrix builders of the gate table (declared in gate_table.h).
#include <cmath>
#include <complex>

#include "circuits/gate_table.h"

namespace Circuits::GateMatrices {

namespace {
using Matrix = Eigen::MatrixXcd;
using C = std::complex<double>;
constexpr C kI{0, 1};

Matrix M2(C a, C b, C c, C d) {
  Matrix m(2, 2);
  m << a, b, c, d;
  return m;
}
Matrix Controlled(const Matrix& u) {
  Matrix m = Matrix::Identity(4, 4);
  m.block(2, 2, 2, 2) = u;
  return m;
}
Matrix Ux(double t, double p, double l, double g) {
  const double c = std::cos(t / 2), s = std::sin(t / 2);
  return M2(std::polar(1.0, g) * c, -std::polar(1.0, l + g) * s, std::polar(1.0, p + g) * s,
            std::polar(1.0, p + l + g) * c);
}
Matrix RxM(double t) { return M2(std::cos(t / 2), -kI * std::sin(t / 2), -kI * std::sin(t / 2), std::cos(t / 2)); }
Matrix RyM(double t) { return M2(std::cos(t / 2), -std::sin(t / 2), std::sin(t / 2), std::cos(t / 2)); }
Matrix RzM(double t) { return M2(std::polar(1.0, -t / 2), 0, 0, std::polar(1.0, t / 2)); }
const double s = 1 / std::sqrt(2.0);
Matrix XM() { return M2(0, 1, 1, 0); }
Matrix YM() { return M2(0, -kI, kI, 0); }
Matrix ZM() { return M2(1, 0, 0, -1); }
Matrix HM() { return M2(s, s, s, -s); }
Matrix SxM() { return 0.5 * M2(C(1, 1), C(1, -1), C(1, -1), C(1, 1)); }
Matrix SxDagM() { return 0.5 * M2(C(1, -1), C(1, 1), C(1, 1), C(1, -1)); }
}  // namespace

Matrix P(const std::vector<double>& p) { return M2(1, 0, 0, std::polar(1.0, p[0])); }
Matrix X(const std::vector<double>&) { return XM(); }
Matrix Y(const std::vector<double>&) { return YM(); }
Matrix Z(const std::vector<double>&) { return ZM(); }
Matrix H(const std::vector<double>&) { return HM(); }
Matrix S(const std::vector<double>&) { return M2(1, 0, 0, kI); }
Matrix Sdg(const std::vector<double>&) { return M2(1, 0, 0, -kI); }
Matrix T(const std::vector<double>&) { return M2(1, 0, 0, std::polar(1.0, M_PI / 4)); }
Matrix Tdg(const std::vector<double>&) { return M2(1, 0, 0, std::polar(1.0, -M_PI / 4)); }
Matrix Sx(const std::vector<double>&) { return SxM(); }
Matrix SxDag(const std::vector<double>&) { return SxDagM(); }
Matrix K(const std::vector<double>&) { return M2(s, -kI * s, kI * s, -s); }
Matrix Rx(const std::vector<double>& p) { return RxM(p[0]); }
Matrix Ry(const std::vector<double>& p) { return RyM(p[0]); }
Matrix Rz(const std::vector<double>& p) { return RzM(p[0]); }
Matrix U(const std::vector<double>& p) { return Ux(p[0], p[1], p[2], p[3]); }
Matrix Swap(const std::vector<double>&) {
  Matrix m = Matrix::Zero(4, 4);
  m(0, 0) = m(3, 3) = m(1, 2) = m(2, 1) = 1;
  return m;
}
Matrix CX(const std::vector<double>&) { return Controlled(XM()); }
Matrix CY(const std::vector<double>&) { return Controlled(YM()); }
Matrix CZ(const std::vector<double>&) { return Controlled(ZM()); }
Matrix CP(const std::vector<double>& p) { return Controlled(M2(1, 0, 0, std::polar(1.0, p[0]))); }
Matrix CRx(const std::vector<double>& p) { return Controlled(RxM(p[0])); }
Matrix CRy(const std::vector<double>& p) { return Controlled(RyM(p[0])); }
Matrix CRz(const std::vector<double>& p) { return Controlled(RzM(p[0])); }
Matrix CH(const std::vector<double>&) { return Controlled(HM()); }
Matrix CSx(const std::vector<double>&) { return Controlled(SxM()); }
Matrix CSxDag(const std::vector<double>&) { return Controlled(SxDagM()); }
Matrix CU(const std::vector<double>& p) { return Controlled(Ux(p[0], p[1], p[2], p[3])); }
Matrix CSwap(const std::vector<double>&) {
  Matrix m = Matrix::Identity(8, 8);
  m(5, 5) = m(6, 6) = 0;
  m(5, 6) = m(6, 5) = 1;
  return m;
}
Matrix CCX(const std::vector<double>&) {
  Matrix m = Matrix::Identity(8, 8);
  m(6, 6) = m(7, 7) = 0;
  m(6, 7) = m(7, 6) = 1;
  return m;
}

}  // namespace Circuits::GateMatrices
