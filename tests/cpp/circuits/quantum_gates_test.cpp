// The gate operations: qubit positions, parameters, what they execute and the
// structural predicates.
#include "circuits/quantum_gates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "circuits/factory.h"
#include "test_support/recording_simulator.h"

namespace {

using namespace Circuits;
using TestSupport::RecordingSimulator;
// Used below as an angle at which the phase gate must not count as Clifford.
constexpr double kPi = std::numbers::pi;

// Builds a gate of any kind through the factory on qubits 3, 5 and 7 with parameters p0 to p3. The
// expected calls show each kind taking only as many of these qubits and parameters as it needs: X
// keeps qubit 3, CX keeps 3 and 5, and U keeps all four parameters. The cast gives null if the
// factory's result is not an IQuantumGate.
std::shared_ptr<IQuantumGate<double>> Gate(QuantumGateType type, double p0 = 0.5, double p1 = 0.25, double p2 = 2,
                                           double p3 = -1) {
  return std::dynamic_pointer_cast<IQuantumGate<double>>(CircuitFactory<>::CreateGate(type, 3, 5, 7, p0, p1, p2, p3));
}

// Pairs a gate kind with the exact text the recording simulator must log for it: the qubits first,
// then the parameters, as Gate's default arguments produce them.
struct ExecuteCase {
  QuantumGateType type;
  const char* call;
};

// For each kind, one Execute must log exactly one call and leave the classical register alone. Its
// qubit and parameter counts must match GetGateInfo, and it needs entanglement exactly when it
// spans two or more qubits.
TEST(QuantumGates, EachKindCallsItsSimulatorOperationWithQubitsThenParameters) {
  const std::vector<ExecuteCase> cases = {
      {QuantumGateType::P, "ApplyP(3,0.5)"},
      {QuantumGateType::X, "ApplyX(3)"},
      {QuantumGateType::Y, "ApplyY(3)"},
      {QuantumGateType::Z, "ApplyZ(3)"},
      {QuantumGateType::H, "ApplyH(3)"},
      {QuantumGateType::S, "ApplyS(3)"},
      {QuantumGateType::Sdg, "ApplySDG(3)"},
      {QuantumGateType::T, "ApplyT(3)"},
      {QuantumGateType::Tdg, "ApplyTDG(3)"},
      {QuantumGateType::Sx, "ApplySx(3)"},
      {QuantumGateType::SxDag, "ApplySxDAG(3)"},
      {QuantumGateType::K, "ApplyK(3)"},
      {QuantumGateType::Rx, "ApplyRx(3,0.5)"},
      {QuantumGateType::Ry, "ApplyRy(3,0.5)"},
      {QuantumGateType::Rz, "ApplyRz(3,0.5)"},
      {QuantumGateType::U, "ApplyU(3,0.5,0.25,2,-1)"},
      {QuantumGateType::Swap, "ApplySwap(3,5)"},
      {QuantumGateType::CX, "ApplyCX(3,5)"},
      {QuantumGateType::CY, "ApplyCY(3,5)"},
      {QuantumGateType::CZ, "ApplyCZ(3,5)"},
      {QuantumGateType::CP, "ApplyCP(3,5,0.5)"},
      {QuantumGateType::CRx, "ApplyCRx(3,5,0.5)"},
      {QuantumGateType::CRy, "ApplyCRy(3,5,0.5)"},
      {QuantumGateType::CRz, "ApplyCRz(3,5,0.5)"},
      {QuantumGateType::CH, "ApplyCH(3,5)"},
      {QuantumGateType::CSx, "ApplyCSx(3,5)"},
      {QuantumGateType::CSxDag, "ApplyCSxDAG(3,5)"},
      {QuantumGateType::CU, "ApplyCU(3,5,0.5,0.25,2,-1)"},
      {QuantumGateType::CSwap, "ApplyCSwap(3,5,7)"},
      {QuantumGateType::CCX, "ApplyCCX(3,5,7)"},
  };
  // Only the count of rows is compared with kNumGateTypes, so a new kind without a row fails here.
  ASSERT_EQ(cases.size(), kNumGateTypes);
  for (const auto& c : cases) {
    auto sim = std::make_shared<RecordingSimulator>(8);
    // Two classical bits, both set, so any write by a gate would show in the register check below.
    OperationState state(2, true);
    auto gate = Gate(c.type);
    gate->Execute(sim, state);
    EXPECT_EQ(sim->calls, std::vector<std::string>{c.call});
    EXPECT_EQ(state.GetAllBits(), std::vector<bool>({true, true}));  // register untouched
    EXPECT_EQ(gate->GetGateType(), c.type);
    EXPECT_EQ(gate->GetType(), OperationType::Gate);
    EXPECT_EQ(gate->GetNumQubits(), GetGateInfo(c.type).num_qubits);
    EXPECT_EQ(gate->GetParams().size(), GetGateInfo(c.type).num_params);
    EXPECT_TRUE(gate->AffectedBits().empty());
    EXPECT_TRUE(gate->CanAffectQuantumState());
    EXPECT_EQ(gate->NeedsEntanglement(), gate->GetNumQubits() >= 2);
    EXPECT_FALSE(gate->IsConditional());
  }
}

// Positions follow the constructor's order, so 5 is position 0 and 2 is position 1. Reading a
// position past the gate's count returns 4294967295 instead of throwing.
TEST(QuantumGates, PositionsOfATwoQubitGate) {
  CXGate<> gate(5, 2);
  EXPECT_EQ(gate.GetQubit(0), 5u);
  EXPECT_EQ(gate.GetQubit(1), 2u);
  EXPECT_EQ(gate.GetQubit(2), 4294967295ULL);
  EXPECT_EQ(gate.AffectedQubits(), std::vector<Types::qubit_t>({5, 2}));
  EXPECT_TRUE(gate.GetParams().empty());
  // SetQubit takes the new qubit first and the position second. Position 3 is past a two-qubit
  // gate, so the call changes nothing.
  gate.SetQubit(9, 3);
  EXPECT_EQ(gate.AffectedQubits(), std::vector<Types::qubit_t>({5, 2}));
  gate.SetQubit(9, 1);
  EXPECT_EQ(gate.AffectedQubits(), std::vector<Types::qubit_t>({5, 9}));
}

TEST(QuantumGates, PositionsOfOneAndThreeQubitGates) {
  HadamardGate<> h(1);
  // A one-qubit gate ignores the position on both set and get: position 3 sets its qubit and
  // position 7 reads it back.
  h.SetQubit(9, 3);
  EXPECT_EQ(h.GetQubit(7), 9u);
  CCXGate<> ccx(1, 2, 3);
  EXPECT_EQ(ccx.GetQubit(3), 4294967295ULL);
  // A negative position is answered like any other out-of-range one.
  EXPECT_EQ(ccx.GetQubit(-1), 4294967295ULL);
  ccx.SetQubit(8, 2);
  // Position 5 is past a three-qubit gate and is ignored, so only the write to position 2 shows.
  ccx.SetQubit(9, 5);
  EXPECT_EQ(ccx.AffectedQubits(), std::vector<Types::qubit_t>({1, 2, 8}));
}

TEST(QuantumGates, UGateDefaultsGammaToZeroAndKeepsItsDelay) {
  // The arguments are the qubit and then three angles. The fourth parameter defaults to 0, so
  // GetParams gives {1, 2, 3, 0}.
  UGate<> u(0, 1, 2, 3);
  EXPECT_EQ(u.GetParams(), std::vector<double>({1, 2, 3, 0}));
  EXPECT_EQ(u.GetDelay(), 0.0);
  // The fifth argument fills the fourth parameter and the sixth is the delay.
  UGate<> delayed(0, 1, 2, 3, 4, 1e-6);
  EXPECT_EQ(delayed.GetDelay(), 1e-6);
  delayed.SetDelay(-5);  // gates store any delay unchecked
  EXPECT_EQ(delayed.GetDelay(), -5);
}

TEST(QuantumGates, ConstructorsStoreAnythingUnchecked) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A repeated qubit and a NaN angle are both kept as given.
  CPGate<> cp(4, 4, nan);
  EXPECT_EQ(cp.AffectedQubits(), std::vector<Types::qubit_t>({4, 4}));
  EXPECT_TRUE(std::isnan(cp.GetParams()[0]));
  auto sim = std::make_shared<RecordingSimulator>();
  OperationState state;
  // Qubit ~0ULL and an infinite angle still reach the simulator as one call, so no range check
  // runs inside the gate.
  RxGate<>(~0ULL, std::numeric_limits<double>::infinity()).Execute(sim, state);
  EXPECT_EQ(sim->calls.size(), 1u);
}

TEST(QuantumGates, EmptySimulatorAppliesNothing) {
  OperationState state(1);
  XGate<> x(0);
  // With a null simulator, Execute returns quietly and the state is left alone.
  EXPECT_NO_THROW(x.Execute(nullptr, state));
}

// The angle goes into the gate's first parameter; the other parameters keep Gate's defaults.
struct PredicateCase {
  QuantumGateType type;
  double angle;
  bool clifford;
  bool branching;
};

// The phase gate is Clifford only within about 1e-10 of pi/2: offsets of 1e-11 pass and 2e-10
// fails. Its angles 0, pi, -pi/2 and NaN are all rejected. Rz and CP at pi/2 are not Clifford
// either. Branching holds here for H, Sx, SxDag, K, Rx, Ry and U and for CRx, CRy, CH, CSx, CSxDag
// and CU, and for none of the rest.
TEST(QuantumGates, CliffordAndBranchingAnswers) {
  const double half_pi = 1.5707963267948966;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<PredicateCase> cases = {
      {QuantumGateType::P, half_pi, true, false},
      {QuantumGateType::P, half_pi + 1e-11, true, false},
      {QuantumGateType::P, half_pi - 1e-11, true, false},
      {QuantumGateType::P, half_pi + 2e-10, false, false},
      {QuantumGateType::P, 0, false, false},
      {QuantumGateType::P, kPi, false, false},
      {QuantumGateType::P, -half_pi, false, false},
      {QuantumGateType::P, nan, false, false},
      {QuantumGateType::X, 0, true, false},
      {QuantumGateType::Y, 0, true, false},
      {QuantumGateType::Z, 0, true, false},
      {QuantumGateType::H, 0, true, true},
      {QuantumGateType::S, 0, true, false},
      {QuantumGateType::Sdg, 0, true, false},
      {QuantumGateType::T, 0, false, false},
      {QuantumGateType::Tdg, 0, false, false},
      {QuantumGateType::Sx, 0, true, true},
      {QuantumGateType::SxDag, 0, true, true},
      {QuantumGateType::K, 0, true, true},
      {QuantumGateType::Rx, 0, false, true},
      {QuantumGateType::Ry, 0, false, true},
      {QuantumGateType::Rz, half_pi, false, false},
      {QuantumGateType::U, 0, false, true},
      {QuantumGateType::Swap, 0, true, false},
      {QuantumGateType::CX, 0, true, false},
      {QuantumGateType::CY, 0, true, false},
      {QuantumGateType::CZ, 0, true, false},
      {QuantumGateType::CP, half_pi, false, false},
      {QuantumGateType::CRx, 1, false, true},
      {QuantumGateType::CRy, 1, false, true},
      {QuantumGateType::CRz, 1, false, false},
      {QuantumGateType::CH, 0, false, true},
      {QuantumGateType::CSx, 0, false, true},
      {QuantumGateType::CSxDag, 0, false, true},
      {QuantumGateType::CU, 0, false, true},
      {QuantumGateType::CSwap, 0, false, false},
      {QuantumGateType::CCX, 0, false, false},
  };
  for (const auto& c : cases) {
    auto gate = Gate(c.type, c.angle);
    // The streamed name and angle identify which row failed.
    EXPECT_EQ(gate->IsClifford(), c.clifford) << GetGateInfo(c.type).name << " " << c.angle;
    EXPECT_EQ(gate->IsBranching(), c.branching) << GetGateInfo(c.type).name;
  }
}

TEST(QuantumGates, PhaseGateWithNanAngleIsNotClifford) {
  PhaseGate<> gate(0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(gate.IsClifford());
  // The free function takes the kind and a parameter list directly and must agree with the gate's
  // own answer.
  EXPECT_FALSE(IsCliffordGate(QuantumGateType::P, {std::numeric_limits<double>::quiet_NaN()}));
}

}  // namespace
