/*
 * Dispatches every gate operation of the simulator to the engine slot of the current simulation
 * type. A gate call retunes its member gate object with the call's angles, checks the parameters
 * and qubits in CheckGate, packs a GateCall and hands it to Engine().ApplyGate, then notifies any
 * observers. On slots that decompose three-qubit gates, CCX and CSwap are checked whole and then
 * run as a sequence of the adapter's own gates, with one notification at the end.
 * ApplyGateSequence alternates between bulk application by the engine and single gate operations.
 * Clone copies the state, re-applies the settings and gives each clone of a seeded source its own
 * seed.
 */
#include "simulators/private/zendra_simulator.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Simulators::Private {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr const char* kNonFiniteGate = Vrel::Gates::kNonFiniteGateMessage;

// Checks the real and the imaginary part of every entry, so a NaN or an infinity anywhere refuses
// the generic gate with the same message a non-finite angle gets.
bool AllFinite(const Eigen::MatrixXcd& m) {
  for (Eigen::Index j = 0; j < m.cols(); ++j)
    for (Eigen::Index i = 0; i < m.rows(); ++i)
      if (!std::isfinite(m(i, j).real()) || !std::isfinite(m(i, j).imag())) return false;
  return true;
}
constexpr double kHalfPi = 1.5707963267948966;

// One set of refusals for every engine, before any engine sees the gate: a
// NaN angle would otherwise give plausible counts on one engine and an error
// on another, and a repeated qubit would run silently on some. The qubit range
// is the engines' own check (each raises std::out_of_range "Qubit index is
// outside the register"), so that a type's refusal of the gate comes first.
void CheckGate(const char* operation, std::initializer_list<Types::qubit_t> qubits,
               const std::array<double, 4>& params) {
  // Unused parameter slots are zero, so gates without angles pass this check trivially.
  Vrel::Gates::CheckFiniteParameters(params);
  // Each qubit is searched for among the ones before it. For {2, 5, 2}, the third entry finds 2 at
  // the front and the call throws. The lists have at most three entries, so the quadratic search
  // costs nothing.
  for (auto it = qubits.begin(); it != qubits.end(); ++it)
    if (std::find(qubits.begin(), it, *it) != it)
      throw std::invalid_argument(std::string(operation) + ": the qubits of a gate must be distinct.");
}

// A gate run as several steps is checked whole first: a refusal half-way
// through the steps would leave part of it applied. Without an engine the
// first step raises the type's own refusal instead.
void CheckDecomposedGate(const char* operation, std::initializer_list<Types::qubit_t> qubits, size_t num_qubits,
                         bool has_engine) {
  // The decomposed gates (CCX, CSwap) take no angles, hence the empty parameter array.
  CheckGate(operation, qubits, {});
  if (!has_engine) return;
  // The range is checked here because the steps' own checks would only fire after earlier steps
  // had already changed the state.
  for (Types::qubit_t q : qubits)
    if (q >= num_qubits) throw std::out_of_range("Qubit index is outside the register");
}

}  // namespace

// ------------------------------------------------------------------ routing

void ZendraSimulator::Run(GateKind kind, const char* operation, const Gate& gate, std::initializer_list<qubit_t> qubits,
                          std::array<double, 4> params) {
  CheckGate(operation, qubits, params);
  // The call holds up to three qubits, zero-filled, and stores the real count separately; slots
  // past the count stay 0.
  GateCall call{kind, operation, gate, {0, 0, 0}, qubits.size(), params};
  std::copy(qubits.begin(), qubits.end(), call.qubits.begin());
  // If the engine throws, control leaves before the notification below, so observers never hear of
  // a refused gate.
  Engine().ApplyGate(call);
  // Without observers the qubit list is not even built (a gate on a large
  // tableau costs little more than that allocation).
  if (!observers_.empty()) NotifyObservers(QubitList(qubits));
}

template <class Steps>
void ZendraSimulator::ApplyDecomposed(const QubitList& qubits, Steps steps) {
  {
    // The pause lives only for this block. If a step throws, the block is left, the pause ends and
    // the single notification below is never reached.
    NotificationPause pause(*this);
    steps();
  }
  // Observers are updated directly, once, with the requested gate's qubits rather than with those
  // of each step.
  for (const auto& observer : observers_) observer->Update(qubits);
}

void ZendraSimulator::ApplyGateSequence(const Circuits::GateRecord* records, size_t count) {
  // Example with count 5: the engine takes records 0–2, so i becomes 3. Record 3 goes through its
  // gate operation, and the next round offers the engine records from 4 on. If the engine takes
  // none, that record's own gate operation applies it or raises its refusal. HasObservers is
  // re-read every round.
  size_t i = 0;
  while (i < count) {
    if (!HasObservers()) i += Engine().ApplyGateRecords(records + i, count - i);
    if (i < count) Circuits::ApplyGateRecord(*this, records[i++]);
  }
}

bool ZendraSimulator::TakesGateSequences() const { return !HasObservers() && Engine().TakesGateRecords(); }

// ------------------------------------------------------------ generic gates

void ZendraSimulator::ApplyGenericOneQubitGate(qubit_t qubit, const Matrix& matrix) {
  constexpr const char* kOperation = "ZendraSimulator::ApplyGenericOneQubitGate";
  // The type's refusal is checked first, so an unsupported type reports that refusal rather than a
  // size error.
  Engine().CheckGenericGate(kOperation);
  if (matrix.rows() != 2 || matrix.cols() != 2)
    throw std::invalid_argument("ZendraSimulator::ApplyGenericOneQubitGate: The gate matrix must be 2x2.");
  if (!AllFinite(matrix)) throw std::invalid_argument(kNonFiniteGate);
  // The unused second and third qubit slots are 0.
  const Vrel::Gates::AppliedGate<> gate(matrix, qubit, 0, 0);
  Run(GateKind::GenericOne, kOperation, gate, {qubit});
}

void ZendraSimulator::ApplyGenericTwoQubitGate(qubit_t q0, qubit_t q1, const Matrix& matrix) {
  constexpr const char* kOperation = "ZendraSimulator::ApplyGenericTwoQubitGate";
  Engine().CheckGenericGate(kOperation);
  if (matrix.rows() != 4 || matrix.cols() != 4)
    throw std::invalid_argument("ZendraSimulator::ApplyGenericTwoQubitGate: The gate matrix must be 4x4.");
  if (!AllFinite(matrix)) throw std::invalid_argument(kNonFiniteGate);
  // Passed in the order given: q0 is the matrix's least significant qubit.
  const Vrel::Gates::AppliedGate<> gate(matrix, q0, q1, 0);
  Run(GateKind::GenericTwo, kOperation, gate, {q0, q1});
}

// --------------------------------------------------------- one-qubit gates

void ZendraSimulator::ApplyP(qubit_t qubit, double lambda) {
  // The shared gate object is retuned before every use. A refused non-finite angle left in it is
  // overwritten by the next call before any engine sees it.
  phase_shift_.SetPhaseShift(lambda);
  Run(GateKind::P, "ZendraSimulator::ApplyP", phase_shift_, {qubit}, {lambda});
}

void ZendraSimulator::ApplyX(qubit_t qubit) { Run(GateKind::X, "ZendraSimulator::ApplyX", x_, {qubit}); }
void ZendraSimulator::ApplyY(qubit_t qubit) { Run(GateKind::Y, "ZendraSimulator::ApplyY", y_, {qubit}); }
void ZendraSimulator::ApplyZ(qubit_t qubit) { Run(GateKind::Z, "ZendraSimulator::ApplyZ", z_, {qubit}); }
void ZendraSimulator::ApplyH(qubit_t qubit) { Run(GateKind::H, "ZendraSimulator::ApplyH", h_, {qubit}); }
void ZendraSimulator::ApplyS(qubit_t qubit) { Run(GateKind::S, "ZendraSimulator::ApplyS", s_, {qubit}); }
void ZendraSimulator::ApplySDG(qubit_t qubit) { Run(GateKind::Sdg, "ZendraSimulator::ApplySDG", sdg_, {qubit}); }
void ZendraSimulator::ApplyT(qubit_t qubit) { Run(GateKind::T, "ZendraSimulator::ApplyT", t_, {qubit}); }
void ZendraSimulator::ApplyTDG(qubit_t qubit) { Run(GateKind::Tdg, "ZendraSimulator::ApplyTDG", tdg_, {qubit}); }
void ZendraSimulator::ApplySx(qubit_t qubit) { Run(GateKind::Sx, "ZendraSimulator::ApplySx", sx_, {qubit}); }
void ZendraSimulator::ApplySxDAG(qubit_t qubit) { Run(GateKind::SxDag, "ZendraSimulator::ApplySxDAG", sxdg_, {qubit}); }
void ZendraSimulator::ApplyK(qubit_t qubit) { Run(GateKind::K, "ZendraSimulator::ApplyK", k_, {qubit}); }

void ZendraSimulator::ApplyRx(qubit_t qubit, double theta) {
  rx_.SetTheta(theta);
  Run(GateKind::Rx, "ZendraSimulator::ApplyRx", rx_, {qubit}, {theta});
}

void ZendraSimulator::ApplyRy(qubit_t qubit, double theta) {
  ry_.SetTheta(theta);
  Run(GateKind::Ry, "ZendraSimulator::ApplyRy", ry_, {qubit}, {theta});
}

void ZendraSimulator::ApplyRz(qubit_t qubit, double theta) {
  rz_.SetTheta(theta);
  Run(GateKind::Rz, "ZendraSimulator::ApplyRz", rz_, {qubit}, {theta});
}

void ZendraSimulator::ApplyU(qubit_t qubit, double theta, double phi, double lambda, double gamma) {
  u_.SetParams(theta, phi, lambda, gamma);
  // The angles also travel in the call's parameter array, where CheckGate tests them and engines
  // may read them.
  Run(GateKind::U, "ZendraSimulator::ApplyU", u_, {qubit}, {theta, phi, lambda, gamma});
}

// --------------------------------------------------------- two-qubit gates

void ZendraSimulator::ApplyCX(qubit_t control, qubit_t target) {
  Run(GateKind::CX, "ZendraSimulator::ApplyCX", cx_, {control, target});
}

void ZendraSimulator::ApplyCY(qubit_t control, qubit_t target) {
  Run(GateKind::CY, "ZendraSimulator::ApplyCY", cy_, {control, target});
}

void ZendraSimulator::ApplyCZ(qubit_t control, qubit_t target) {
  Run(GateKind::CZ, "ZendraSimulator::ApplyCZ", cz_, {control, target});
}

void ZendraSimulator::ApplyCP(qubit_t control, qubit_t target, double lambda) {
  cp_.SetPhaseShift(lambda);
  Run(GateKind::CP, "ZendraSimulator::ApplyCP", cp_, {control, target}, {lambda});
}

void ZendraSimulator::ApplyCRx(qubit_t control, qubit_t target, double theta) {
  crx_.SetTheta(theta);
  Run(GateKind::CRx, "ZendraSimulator::ApplyCRx", crx_, {control, target}, {theta});
}

void ZendraSimulator::ApplyCRy(qubit_t control, qubit_t target, double theta) {
  cry_.SetTheta(theta);
  Run(GateKind::CRy, "ZendraSimulator::ApplyCRy", cry_, {control, target}, {theta});
}

void ZendraSimulator::ApplyCRz(qubit_t control, qubit_t target, double theta) {
  crz_.SetTheta(theta);
  Run(GateKind::CRz, "ZendraSimulator::ApplyCRz", crz_, {control, target}, {theta});
}

void ZendraSimulator::ApplyCH(qubit_t control, qubit_t target) {
  Run(GateKind::CH, "ZendraSimulator::ApplyCH", ch_, {control, target});
}

void ZendraSimulator::ApplyCSx(qubit_t control, qubit_t target) {
  Run(GateKind::CSx, "ZendraSimulator::ApplyCSx", csx_, {control, target});
}

void ZendraSimulator::ApplyCSxDAG(qubit_t control, qubit_t target) {
  Run(GateKind::CSxDag, "ZendraSimulator::ApplyCSxDAG", csxdg_, {control, target});
}

void ZendraSimulator::ApplySwap(qubit_t qubit_a, qubit_t qubit_b) {
  Run(GateKind::Swap, "ZendraSimulator::ApplySwap", swap_, {qubit_a, qubit_b});
}

void ZendraSimulator::ApplyCU(qubit_t control, qubit_t target, double theta, double phi, double lambda, double gamma) {
  cu_.SetParams(theta, phi, lambda, gamma);
  Run(GateKind::CU, "ZendraSimulator::ApplyCU", cu_, {control, target}, {theta, phi, lambda, gamma});
}

// ------------------------------------------------------- three-qubit gates

void ZendraSimulator::ApplyCCX(qubit_t control1, qubit_t control2, qubit_t target) {
  // Slots that decompose three-qubit gates receive five two-qubit steps instead of one CCX call.
  if (Engine().DecomposesThreeQubitGates()) {
    // All three qubits are validated before any step runs, so a bad index refuses the gate without
    // a partial application.
    CheckDecomposedGate("ZendraSimulator::ApplyCCX", {control1, control2, target}, GetNumberOfQubits(),
                        Engine().HasEngine());
    // The lambda captures the qubits by reference; it runs inside ApplyDecomposed, before this
    // call returns.
    ApplyDecomposed({control1, control2, target}, [&] {
      ApplyCSx(control2, target);
      ApplyCX(control1, control2);
      ApplyCSxDAG(control2, target);
      ApplyCX(control1, control2);
      ApplyCSx(control1, target);
    });
    return;
  }
  Run(GateKind::CCX, "ZendraSimulator::ApplyCCX", ccx_, {control1, control2, target});
}

void ZendraSimulator::ApplyCSwap(qubit_t control, qubit_t qubit_a, qubit_t qubit_b) {
  if (Engine().DecomposesThreeQubitGates()) {
    CheckDecomposedGate("ZendraSimulator::ApplyCSwap", {control, qubit_a, qubit_b}, GetNumberOfQubits(),
                        Engine().HasEngine());
    ApplyDecomposed({control, qubit_a, qubit_b}, [&] {
      ApplyCX(qubit_b, qubit_a);
      ApplyCSx(qubit_a, qubit_b);
      ApplyCX(control, qubit_a);
      // Phases of pi and -pi/2 are whole quarter turns. For an engine that reads P by its angle,
      // -pi/2 gives a quotient of -1, fmod gives -1, and shifting by 4 gives 3 quarter turns.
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
  // The Fredkin matrix swaps its two low local qubits under the high one.
  Run(GateKind::CSwap, "ZendraSimulator::ApplyCSwap", cswap_, {control, qubit_a, qubit_b});
}

// -------------------------------------------------------------------- clone

std::unique_ptr<ISimulator> ZendraSimulator::Clone() {
  auto copy = std::make_unique<ZendraSimulator>();
  // Engines and layout are copied first; the settings are then re-applied key by key through
  // Configure.
  CopyStateInto(*copy);
  for (const auto& [key, value] : settings_.GetMap()) copy->Configure(key.c_str(), value.c_str());
  const std::string seed_text = settings_.Get("seed");
  // Without a "seed" setting, the copy keeps whatever seeding the copied state and the settings
  // give it.
  if (!seed_text.empty()) {
    const uint64_t seed = SeedFromText(seed_text);
    // The counter advances on every seeded clone, so clones 0, 1, 2 of the same source get
    // CloneSeed(seed, 0), (seed, 1), (seed, 2). This overrides the seed that the re-applied
    // settings set on the copy.
    const uint64_t k = clone_counter_++;
    copy->SetSeed(CloneSeed(seed, k));
  }
  return copy;
}

}  // namespace Simulators::Private
