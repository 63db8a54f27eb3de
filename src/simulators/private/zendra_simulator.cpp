#include "simulators/private/zendra_simulator.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace Simulators::Private {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHalfPi = 1.5707963267948966;

}  // namespace

// ------------------------------------------------------------------ routing

void ZendraSimulator::CheckGateRoute(const char* operation, const char* stabilizer_refusal) const {
  switch (GetSimulationType()) {
    case SimulationType::Statevector:
    case SimulationType::DensityMatrix:
      return;
    case SimulationType::Stabilizer:
      // Non-Clifford gates are refused by type, before any engine is looked at.
      if (stabilizer_refusal != nullptr) throw std::runtime_error(stabilizer_refusal);
      ThrowEngineUnavailable(operation);
    default:
      ThrowEngineUnavailable(operation);
  }
}

void ZendraSimulator::DispatchGate(const char* operation, const Gate& gate, qubit_t q0, qubit_t q1, qubit_t q2) {
  switch (GetSimulationType()) {
    case SimulationType::DensityMatrix:
      RequireDensityMatrix(operation).ApplyGate(gate, q0, q1, q2);
      return;
    case SimulationType::Statevector:
      RequireStatevector(operation).ApplyGate(gate, q0, q1, q2);
      return;
    default:
      ThrowEngineUnavailable(operation);
  }
}

template <class Steps>
void ZendraSimulator::ApplyDecomposed(const QubitList& qubits, Steps steps) {
  {
    NotificationPause pause(*this);
    steps();
  }
  for (const auto& observer : observers_) observer->Update(qubits);
}

void ZendraSimulator::ApplyOne(const char* operation, const Gate& gate, qubit_t qubit, StabilizerOne stabilizer,
                               const char* stabilizer_refusal) {
  if (GetSimulationType() == SimulationType::Stabilizer && stabilizer != nullptr) {
    (RequireStabilizer(operation).*stabilizer)(qubit);
  } else {
    CheckGateRoute(operation, stabilizer_refusal);
    DispatchGate(operation, gate, qubit, 0, 0);
  }
  NotifyObservers({qubit});
}

void ZendraSimulator::ApplyControlled(const char* operation, const Gate& gate, qubit_t control, qubit_t target,
                                      StabilizerTwo stabilizer, const char* stabilizer_refusal) {
  if (GetSimulationType() == SimulationType::Stabilizer && stabilizer != nullptr) {
    (RequireStabilizer(operation).*stabilizer)(target, control);
  } else {
    CheckGateRoute(operation, stabilizer_refusal);
    // A controlled matrix has its control on the later local qubit.
    DispatchGate(operation, gate, target, control, 0);
  }
  NotifyObservers({control, target});
}

// ------------------------------------------------------------ generic gates

void ZendraSimulator::ApplyGenericOneQubitGate(qubit_t qubit, const Matrix& matrix) {
  constexpr const char* kOperation = "ZendraSimulator::ApplyGenericOneQubitGate";
  switch (GetSimulationType()) {
    case SimulationType::MatrixProductState:
    case SimulationType::MatrixProductOperator:
    case SimulationType::TensorNetwork:
      ThrowEngineUnavailable(kOperation);
    case SimulationType::Statevector:
    case SimulationType::DensityMatrix:
      break;
    default:
      throw std::runtime_error("ZendraSimulator::ApplyGenericOneQubitGate: Unsupported simulation type.");
  }
  if (matrix.rows() != 2 || matrix.cols() != 2)
    throw std::invalid_argument("ZendraSimulator::ApplyGenericOneQubitGate: The gate matrix must be 2x2.");
  const Vrel::Gates::AppliedGate<> gate(matrix, qubit, 0, 0);
  DispatchGate(kOperation, gate, qubit, 0, 0);
  NotifyObservers({qubit});
}

void ZendraSimulator::ApplyGenericTwoQubitGate(qubit_t q0, qubit_t q1, const Matrix& matrix) {
  constexpr const char* kOperation = "ZendraSimulator::ApplyGenericTwoQubitGate";
  switch (GetSimulationType()) {
    case SimulationType::MatrixProductState:
    case SimulationType::MatrixProductOperator:
    case SimulationType::TensorNetwork:
      ThrowEngineUnavailable(kOperation);
    case SimulationType::Statevector:
    case SimulationType::DensityMatrix:
      break;
    default:
      throw std::runtime_error("ZendraSimulator::ApplyGenericTwoQubitGate: Unsupported simulation type.");
  }
  if (matrix.rows() != 4 || matrix.cols() != 4)
    throw std::invalid_argument("ZendraSimulator::ApplyGenericTwoQubitGate: The gate matrix must be 4x4.");
  // Passed in the order given: q0 is the matrix's least significant qubit.
  const Vrel::Gates::AppliedGate<> gate(matrix, q0, q1, 0);
  DispatchGate(kOperation, gate, q0, q1, 0);
  NotifyObservers({q0, q1});
}

// --------------------------------------------------------- one-qubit gates

void ZendraSimulator::ApplyP(qubit_t qubit, double lambda) {
  if (GetSimulationType() == SimulationType::Stabilizer) {
    // Only the phase pi/2 (the S gate) is a Clifford phase.
    if (std::abs(lambda - kHalfPi) > 1e-10)
      throw std::runtime_error("ZendraSimulator::ApplyP: Invalid phase shift angle for a Clifford gate.");
    RequireStabilizer("ZendraSimulator::ApplyP").ApplyS(qubit);
    NotifyObservers({qubit});
    return;
  }
  CheckGateRoute("ZendraSimulator::ApplyP", nullptr);
  phase_shift_.SetPhaseShift(lambda);
  DispatchGate("ZendraSimulator::ApplyP", phase_shift_, qubit, 0, 0);
  NotifyObservers({qubit});
}

void ZendraSimulator::ApplyX(qubit_t qubit) {
  ApplyOne("ZendraSimulator::ApplyX", x_, qubit, &StabilizerEngine::ApplyX, nullptr);
}
void ZendraSimulator::ApplyY(qubit_t qubit) {
  ApplyOne("ZendraSimulator::ApplyY", y_, qubit, &StabilizerEngine::ApplyY, nullptr);
}
void ZendraSimulator::ApplyZ(qubit_t qubit) {
  ApplyOne("ZendraSimulator::ApplyZ", z_, qubit, &StabilizerEngine::ApplyZ, nullptr);
}
void ZendraSimulator::ApplyH(qubit_t qubit) {
  ApplyOne("ZendraSimulator::ApplyH", h_, qubit, &StabilizerEngine::ApplyH, nullptr);
}
void ZendraSimulator::ApplyS(qubit_t qubit) {
  ApplyOne("ZendraSimulator::ApplyS", s_, qubit, &StabilizerEngine::ApplyS, nullptr);
}
void ZendraSimulator::ApplySDG(qubit_t qubit) {
  ApplyOne("ZendraSimulator::ApplySDG", sdg_, qubit, &StabilizerEngine::ApplySdg, nullptr);
}

void ZendraSimulator::ApplyT(qubit_t qubit) {
  ApplyOne("ZendraSimulator::ApplyT", t_, qubit, nullptr,
           "ZendraSimulator::ApplyT: The stabilizer simulator does not support non-clifford gates.");
}

void ZendraSimulator::ApplyTDG(qubit_t qubit) {
  ApplyOne("ZendraSimulator::ApplyTDG", tdg_, qubit, nullptr,
           "ZendraSimulator::ApplyTDG: The stabilizer simulator does not support non-clifford gates.");
}

void ZendraSimulator::ApplySx(qubit_t qubit) {
  ApplyOne("ZendraSimulator::ApplySx", sx_, qubit, &StabilizerEngine::ApplySx, nullptr);
}
void ZendraSimulator::ApplySxDAG(qubit_t qubit) {
  ApplyOne("ZendraSimulator::ApplySxDAG", sxdg_, qubit, &StabilizerEngine::ApplySxDag, nullptr);
}
void ZendraSimulator::ApplyK(qubit_t qubit) {
  ApplyOne("ZendraSimulator::ApplyK", k_, qubit, &StabilizerEngine::ApplyK, nullptr);
}

void ZendraSimulator::ApplyRx(qubit_t qubit, double theta) {
  CheckGateRoute("ZendraSimulator::ApplyRx",
                 "ZendraSimulator::ApplyRx: The stabilizer simulator does not support the Rx gate.");
  rx_.SetTheta(theta);
  DispatchGate("ZendraSimulator::ApplyRx", rx_, qubit, 0, 0);
  NotifyObservers({qubit});
}

void ZendraSimulator::ApplyRy(qubit_t qubit, double theta) {
  CheckGateRoute("ZendraSimulator::ApplyRy",
                 "ZendraSimulator::ApplyRy: The stabilizer simulator does not support the Ry gate.");
  ry_.SetTheta(theta);
  DispatchGate("ZendraSimulator::ApplyRy", ry_, qubit, 0, 0);
  NotifyObservers({qubit});
}

void ZendraSimulator::ApplyRz(qubit_t qubit, double theta) {
  CheckGateRoute("ZendraSimulator::ApplyRz",
                 "ZendraSimulator::ApplyRz: The stabilizer simulator does not support the Rz gate.");
  rz_.SetTheta(theta);
  DispatchGate("ZendraSimulator::ApplyRz", rz_, qubit, 0, 0);
  NotifyObservers({qubit});
}

void ZendraSimulator::ApplyU(qubit_t qubit, double theta, double phi, double lambda, double gamma) {
  CheckGateRoute("ZendraSimulator::ApplyU",
                 "ZendraSimulator::ApplyU: The stabilizer simulator does not support the U gate.");
  u_.SetParams(theta, phi, lambda, gamma);
  DispatchGate("ZendraSimulator::ApplyU", u_, qubit, 0, 0);
  NotifyObservers({qubit});
}

// --------------------------------------------------------- two-qubit gates

void ZendraSimulator::ApplyCX(qubit_t control, qubit_t target) {
  ApplyControlled("ZendraSimulator::ApplyCX", cx_, control, target, &StabilizerEngine::ApplyCX, nullptr);
}

void ZendraSimulator::ApplyCY(qubit_t control, qubit_t target) {
  ApplyControlled("ZendraSimulator::ApplyCY", cy_, control, target, &StabilizerEngine::ApplyCY, nullptr);
}

void ZendraSimulator::ApplyCZ(qubit_t control, qubit_t target) {
  ApplyControlled("ZendraSimulator::ApplyCZ", cz_, control, target, &StabilizerEngine::ApplyCZ, nullptr);
}

void ZendraSimulator::ApplyCP(qubit_t control, qubit_t target, double lambda) {
  CheckGateRoute("ZendraSimulator::ApplyCP",
                 "ZendraSimulator::ApplyCP: The stabilizer simulator does not support the CP gate.");
  cp_.SetPhaseShift(lambda);
  DispatchGate("ZendraSimulator::ApplyCP", cp_, target, control, 0);
  NotifyObservers({control, target});
}

void ZendraSimulator::ApplyCRx(qubit_t control, qubit_t target, double theta) {
  CheckGateRoute("ZendraSimulator::ApplyCRx",
                 "ZendraSimulator::ApplyCRx: The stabilizer simulator does not support the CRx gate.");
  crx_.SetTheta(theta);
  DispatchGate("ZendraSimulator::ApplyCRx", crx_, target, control, 0);
  NotifyObservers({control, target});
}

void ZendraSimulator::ApplyCRy(qubit_t control, qubit_t target, double theta) {
  CheckGateRoute("ZendraSimulator::ApplyCRy",
                 "ZendraSimulator::ApplyCRy: The stabilizer simulator does not support the CRy gate.");
  cry_.SetTheta(theta);
  DispatchGate("ZendraSimulator::ApplyCRy", cry_, target, control, 0);
  NotifyObservers({control, target});
}

void ZendraSimulator::ApplyCRz(qubit_t control, qubit_t target, double theta) {
  CheckGateRoute("ZendraSimulator::ApplyCRz",
                 "ZendraSimulator::ApplyCRz: The stabilizer simulator does not support the CRz gate.");
  crz_.SetTheta(theta);
  DispatchGate("ZendraSimulator::ApplyCRz", crz_, target, control, 0);
  NotifyObservers({control, target});
}

void ZendraSimulator::ApplyCH(qubit_t control, qubit_t target) {
  ApplyControlled("ZendraSimulator::ApplyCH", ch_, control, target, nullptr,
                  "ZendraSimulator::ApplyCH: The stabilizer simulator does not support the CH gate.");
}

void ZendraSimulator::ApplyCSx(qubit_t control, qubit_t target) {
  ApplyControlled("ZendraSimulator::ApplyCSx", csx_, control, target, nullptr,
                  "ZendraSimulator::ApplyCSx: The stabilizer simulator does not support the CSx gate.");
}

void ZendraSimulator::ApplyCSxDAG(qubit_t control, qubit_t target) {
  ApplyControlled("ZendraSimulator::ApplyCSxDAG", csxdg_, control, target, nullptr,
                  "ZendraSimulator::ApplyCSxDAG: The stabilizer simulator does not support the CSxDag gate.");
}

void ZendraSimulator::ApplySwap(qubit_t qubit_a, qubit_t qubit_b) {
  if (GetSimulationType() == SimulationType::Stabilizer) {
    RequireStabilizer("ZendraSimulator::ApplySwap").ApplySwap(qubit_b, qubit_a);
  } else {
    CheckGateRoute("ZendraSimulator::ApplySwap", nullptr);
    DispatchGate("ZendraSimulator::ApplySwap", swap_, qubit_b, qubit_a, 0);
  }
  NotifyObservers({qubit_a, qubit_b});
}

void ZendraSimulator::ApplyCU(qubit_t control, qubit_t target, double theta, double phi, double lambda,
                              double gamma) {
  CheckGateRoute("ZendraSimulator::ApplyCU",
                 "ZendraSimulator::ApplyCU: The stabilizer simulator does not support the CU gate.");
  cu_.SetParams(theta, phi, lambda, gamma);
  DispatchGate("ZendraSimulator::ApplyCU", cu_, target, control, 0);
  NotifyObservers({control, target});
}

// ------------------------------------------------------- three-qubit gates

void ZendraSimulator::ApplyCCX(qubit_t control1, qubit_t control2, qubit_t target) {
  if (GetSimulationType() == SimulationType::MatrixProductOperator) {
    // The operator engine takes one- and two-qubit gates only.
    ApplyDecomposed({control1, control2, target}, [&] {
      ApplyCSx(control2, target);
      ApplyCX(control1, control2);
      ApplyCSxDAG(control2, target);
      ApplyCX(control1, control2);
      ApplyCSx(control1, target);
    });
    return;
  }
  CheckGateRoute("ZendraSimulator::ApplyCCX",
                 "ZendraSimulator::ApplyCCX: The stabilizer simulator does not support the CCX gate.");
  DispatchGate("ZendraSimulator::ApplyCCX", ccx_, target, control2, control1);
  NotifyObservers({control1, control2, target});
}

void ZendraSimulator::ApplyCSwap(qubit_t control, qubit_t qubit_a, qubit_t qubit_b) {
  if (GetSimulationType() == SimulationType::MatrixProductOperator) {
    ApplyDecomposed({control, qubit_a, qubit_b}, [&] {
      ApplyCX(qubit_b, qubit_a);
      ApplyCSx(qubit_a, qubit_b);
      ApplyCX(control, qubit_a);
      ApplyP(qubit_b, kPi);
      ApplyP(qubit_a, -kHalfPi);
      ApplyCSx(qubit_a, qubit_b);
      ApplyCX(control, qubit_a);
      ApplyP(qubit_b, kPi);
      ApplyCSx(control, qubit_b);
      ApplyCX(qubit_b, qubit_a);
    });
    return;
  }
  CheckGateRoute("ZendraSimulator::ApplyCSwap",
                 "ZendraSimulator::ApplyCSwap: The stabilizer simulator does not support the CSwap gate.");
  // The Fredkin matrix swaps its two low local qubits under the high one.
  DispatchGate("ZendraSimulator::ApplyCSwap", cswap_, qubit_b, qubit_a, control);
  NotifyObservers({control, qubit_a, qubit_b});
}

// -------------------------------------------------------------------- clone

std::unique_ptr<ISimulator> ZendraSimulator::Clone() {
  auto copy = std::make_unique<ZendraSimulator>();
  CopyStateInto(*copy);
  for (const auto& [key, value] : settings_.GetMap()) copy->Configure(key.c_str(), value.c_str());
  const std::string seed_text = settings_.Get("seed");
  if (!seed_text.empty()) {
    const uint64_t seed = SeedFromText(seed_text);
    const uint64_t k = clone_counter_++;
    copy->SetSeed(CloneSeed(seed, k));
  }
  return copy;
}

}  // namespace Simulators::Private
