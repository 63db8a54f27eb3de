// Matrix builders of the gate table (declared in gate_table.h), backed by the
// gate-matrix classes so that the circuit model and the engines share one
// definition of every gate.
#include "circuits/gate_table.h"
#include "vrel/gates/quantum_gates.h"

namespace Circuits::GateMatrices {

namespace {

using Matrix = Eigen::MatrixXcd;

// A fixed gate's matrix object is built once, on first use; a function-local
// static makes that first construction safe against concurrent callers, and
// afterwards it is only read. Each call hands out a fresh copy.
template <class Gate>
Matrix Fixed() {
  static const Gate gate;
  return gate.GetRawOperatorMatrix();
}

template <class Gate, class... Args>
Matrix Built(Args... args) {
  return Gate(args...).GetRawOperatorMatrix();
}

}  // namespace

namespace G = Vrel::Gates;

Matrix P(const std::vector<double>& p) { return Built<G::PhaseShiftGate<>>(p[0]); }
Matrix X(const std::vector<double>&) { return Fixed<G::PauliXGate<>>(); }
Matrix Y(const std::vector<double>&) { return Fixed<G::PauliYGate<>>(); }
Matrix Z(const std::vector<double>&) { return Fixed<G::PauliZGate<>>(); }
Matrix H(const std::vector<double>&) { return Fixed<G::HadamardGate<>>(); }
Matrix S(const std::vector<double>&) { return Fixed<G::SGate<>>(); }
Matrix Sdg(const std::vector<double>&) { return Fixed<G::SDGGate<>>(); }
Matrix T(const std::vector<double>&) { return Fixed<G::TGate<>>(); }
Matrix Tdg(const std::vector<double>&) { return Fixed<G::TDGGate<>>(); }
Matrix Sx(const std::vector<double>&) { return Fixed<G::SquareRootNOTGate<>>(); }
Matrix SxDag(const std::vector<double>&) { return Fixed<G::SquareRootNOTDagGate<>>(); }
Matrix K(const std::vector<double>&) { return Fixed<G::HyGate<>>(); }
Matrix Rx(const std::vector<double>& p) { return Built<G::RxGate<>>(p[0]); }
Matrix Ry(const std::vector<double>& p) { return Built<G::RyGate<>>(p[0]); }
Matrix Rz(const std::vector<double>& p) { return Built<G::RzGate<>>(p[0]); }
Matrix U(const std::vector<double>& p) { return Built<G::UGate<>>(p[0], p[1], p[2], p[3]); }
Matrix Swap(const std::vector<double>&) { return Fixed<G::SwapGate<>>(); }
Matrix CX(const std::vector<double>&) { return Fixed<G::CNOTGate<>>(); }
Matrix CY(const std::vector<double>&) { return Fixed<G::ControlledYGate<>>(); }
Matrix CZ(const std::vector<double>&) { return Fixed<G::ControlledZGate<>>(); }
Matrix CP(const std::vector<double>& p) { return Built<G::ControlledPhaseShiftGate<>>(p[0]); }
Matrix CRx(const std::vector<double>& p) { return Built<G::ControlledRxGate<>>(p[0]); }
Matrix CRy(const std::vector<double>& p) { return Built<G::ControlledRyGate<>>(p[0]); }
Matrix CRz(const std::vector<double>& p) { return Built<G::ControlledRzGate<>>(p[0]); }
Matrix CH(const std::vector<double>&) { return Fixed<G::ControlledHadamardGate<>>(); }
Matrix CSx(const std::vector<double>&) { return Fixed<G::ControlledSquareRootNOTGate<>>(); }
Matrix CSxDag(const std::vector<double>&) { return Fixed<G::ControlledSquareRootNOTDagGate<>>(); }
Matrix CU(const std::vector<double>& p) { return Built<G::ControlledUGate<>>(p[0], p[1], p[2], p[3]); }
Matrix CSwap(const std::vector<double>&) { return Fixed<G::FredkinGate<>>(); }
Matrix CCX(const std::vector<double>&) { return Fixed<G::ToffoliGate<>>(); }

}  // namespace Circuits::GateMatrices
