/*
 * Turns each gate operation of the QuEST adapter into one call of the wrapper library's entry
 * point for that gate. Every gate passes through Gate, which gets the library, validates the
 * arguments and only then hands the current handle to a lambda that calls the entry point.
 * Observers are notified of the touched qubits only after Gate returns, so a gate that throws
 * notifies nobody. Generic matrix gates are refused, and Clone builds a fresh simulator whose
 * setup and state QuestState::CopySetupInto fills in.
 */
#include "simulators/private/quest_simulator.h"

#include <stdexcept>

namespace Simulators::Private {

namespace {

// Narrows a qubit index to the wrapper's 32-bit index. Gate's checks let only indices below the
// register size reach it, and Initialize refuses registers above the wrapper's qubit limit before
// any handle exists.
int32_t W(Types::qubit_t qubit) { return static_cast<int32_t>(qubit); }

}  // namespace

template <class Call>
void QuestSimulator::Gate(const char* phrase, std::initializer_list<qubit_t> qubits,
                          std::initializer_list<double> angles, Call call) {
  // The library comes first, so that an adapter with no library reports "QuestLibSim: Unable to
  // <phrase>" before any argument error.
  const QuestLibSim& library = Library(phrase);
  // Out-of-range or repeated qubits throw std::out_of_range or std::invalid_argument here, as do
  // NaN or infinite angles. For example, ApplyCX(2, 2) fails before the wrapper is reached.
  CheckGate(qubits, angles);
  // RequireHandle is evaluated before the lambda runs; with no state created it throws
  // "QuestSimulator: the statevector state is not initialized".
  call(library, RequireHandle("QuestSimulator"));
}

// The wrapper exposes no entry point for an arbitrary matrix, so both generic gates throw without
// touching the state or the observers.
void QuestSimulator::ApplyGenericOneQubitGate(qubit_t, const Matrix&) {
  throw std::runtime_error("QuestSimulator::ApplyGenericOneQubitGate: Not supported for Quest simulator.");
}

void QuestSimulator::ApplyGenericTwoQubitGate(qubit_t, qubit_t, const Matrix&) {
  throw std::runtime_error("QuestSimulator::ApplyGenericTwoQubitGate: Not supported for Quest simulator.");
}

void QuestSimulator::ApplyX(qubit_t qubit) {
  // The lambda captures by reference; it runs inside Gate before this function returns, so the
  // captured qubit is still alive.
  Gate("apply X gate", {qubit}, {}, [&](const QuestLibSim& lib, Handle h) { lib.ApplyX(h, W(qubit)); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyY(qubit_t qubit) {
  Gate("apply Y gate", {qubit}, {}, [&](const QuestLibSim& lib, Handle h) { lib.ApplyY(h, W(qubit)); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyZ(qubit_t qubit) {
  Gate("apply Z gate", {qubit}, {}, [&](const QuestLibSim& lib, Handle h) { lib.ApplyZ(h, W(qubit)); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyH(qubit_t qubit) {
  Gate("apply H gate", {qubit}, {}, [&](const QuestLibSim& lib, Handle h) { lib.ApplyH(h, W(qubit)); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyS(qubit_t qubit) {
  Gate("apply S gate", {qubit}, {}, [&](const QuestLibSim& lib, Handle h) { lib.ApplyS(h, W(qubit)); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplySDG(qubit_t qubit) {
  Gate("apply Sdg gate", {qubit}, {}, [&](const QuestLibSim& lib, Handle h) { lib.ApplySdg(h, W(qubit)); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyT(qubit_t qubit) {
  Gate("apply T gate", {qubit}, {}, [&](const QuestLibSim& lib, Handle h) { lib.ApplyT(h, W(qubit)); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyTDG(qubit_t qubit) {
  Gate("apply Tdg gate", {qubit}, {}, [&](const QuestLibSim& lib, Handle h) { lib.ApplyTdg(h, W(qubit)); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplySx(qubit_t qubit) {
  Gate("apply Sx gate", {qubit}, {}, [&](const QuestLibSim& lib, Handle h) { lib.ApplySx(h, W(qubit)); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplySxDAG(qubit_t qubit) {
  Gate("apply SxDg gate", {qubit}, {}, [&](const QuestLibSim& lib, Handle h) { lib.ApplySxDg(h, W(qubit)); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyK(qubit_t qubit) {
  Gate("apply K gate", {qubit}, {}, [&](const QuestLibSim& lib, Handle h) { lib.ApplyK(h, W(qubit)); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyP(qubit_t qubit, double lambda) {
  // Angle gates pass the angle through unchanged once CheckGate has found it finite.
  Gate("apply P gate", {qubit}, {lambda}, [&](const QuestLibSim& lib, Handle h) { lib.ApplyP(h, W(qubit), lambda); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyRx(qubit_t qubit, double theta) {
  Gate("apply Rx gate", {qubit}, {theta}, [&](const QuestLibSim& lib, Handle h) { lib.ApplyRx(h, W(qubit), theta); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyRy(qubit_t qubit, double theta) {
  Gate("apply Ry gate", {qubit}, {theta}, [&](const QuestLibSim& lib, Handle h) { lib.ApplyRy(h, W(qubit), theta); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyRz(qubit_t qubit, double theta) {
  Gate("apply Rz gate", {qubit}, {theta}, [&](const QuestLibSim& lib, Handle h) { lib.ApplyRz(h, W(qubit), theta); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyU(qubit_t qubit, double theta, double phi, double lambda, double gamma) {
  Gate("apply U gate", {qubit}, {theta, phi, lambda, gamma},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyU(h, W(qubit), theta, phi, lambda, gamma); });
  NotifyObservers({qubit});
}

void QuestSimulator::ApplyCX(qubit_t control, qubit_t target) {
  Gate("apply CX gate", {control, target}, {},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCX(h, W(control), W(target)); });
  // Two-qubit gates list the target before the control when notifying observers.
  NotifyObservers({target, control});
}

void QuestSimulator::ApplyCY(qubit_t control, qubit_t target) {
  Gate("apply CY gate", {control, target}, {},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCY(h, W(control), W(target)); });
  NotifyObservers({target, control});
}

void QuestSimulator::ApplyCZ(qubit_t control, qubit_t target) {
  Gate("apply CZ gate", {control, target}, {},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCZ(h, W(control), W(target)); });
  NotifyObservers({target, control});
}

void QuestSimulator::ApplyCH(qubit_t control, qubit_t target) {
  Gate("apply CH gate", {control, target}, {},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCH(h, W(control), W(target)); });
  NotifyObservers({target, control});
}

void QuestSimulator::ApplyCSx(qubit_t control, qubit_t target) {
  Gate("apply CSx gate", {control, target}, {},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCSx(h, W(control), W(target)); });
  NotifyObservers({target, control});
}

void QuestSimulator::ApplyCSxDAG(qubit_t control, qubit_t target) {
  Gate("apply CSxDg gate", {control, target}, {},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCSxDg(h, W(control), W(target)); });
  NotifyObservers({target, control});
}

void QuestSimulator::ApplyCP(qubit_t control, qubit_t target, double lambda) {
  Gate("apply CP gate", {control, target}, {lambda},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCP(h, W(control), W(target), lambda); });
  NotifyObservers({target, control});
}

void QuestSimulator::ApplyCRx(qubit_t control, qubit_t target, double theta) {
  Gate("apply CRx gate", {control, target}, {theta},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCRx(h, W(control), W(target), theta); });
  NotifyObservers({target, control});
}

void QuestSimulator::ApplyCRy(qubit_t control, qubit_t target, double theta) {
  Gate("apply CRy gate", {control, target}, {theta},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCRy(h, W(control), W(target), theta); });
  NotifyObservers({target, control});
}

void QuestSimulator::ApplyCRz(qubit_t control, qubit_t target, double theta) {
  Gate("apply CRz gate", {control, target}, {theta},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCRz(h, W(control), W(target), theta); });
  NotifyObservers({target, control});
}

void QuestSimulator::ApplySwap(qubit_t qubit_a, qubit_t qubit_b) {
  Gate("apply Swap gate", {qubit_a, qubit_b}, {},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplySwap(h, W(qubit_a), W(qubit_b)); });
  // Swap lists qubit_b before qubit_a, matching the reversed order used by the controlled gates.
  NotifyObservers({qubit_b, qubit_a});
}

void QuestSimulator::ApplyCCX(qubit_t control1, qubit_t control2, qubit_t target) {
  Gate("apply CCX gate", {control1, control2, target}, {},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCCX(h, W(control1), W(control2), W(target)); });
  // Unlike the two-qubit gates, CCX notifies in argument order: both controls, then the target.
  NotifyObservers({control1, control2, target});
}

void QuestSimulator::ApplyCSwap(qubit_t control, qubit_t qubit_a, qubit_t qubit_b) {
  Gate("apply CSwap gate", {control, qubit_a, qubit_b}, {},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCSwap(h, W(control), W(qubit_a), W(qubit_b)); });
  // CSwap notifies in reverse argument order: qubit_b, qubit_a, then control.
  NotifyObservers({qubit_b, qubit_a, control});
}

void QuestSimulator::ApplyCU(qubit_t control, qubit_t target, double theta, double phi, double lambda, double gamma) {
  Gate("apply CU gate", {control, target}, {theta, phi, lambda, gamma},
       [&](const QuestLibSim& lib, Handle h) { lib.ApplyCU(h, W(control), W(target), theta, phi, lambda, gamma); });
  NotifyObservers({target, control});
}

std::unique_ptr<ISimulator> QuestSimulator::Clone() {
  // The new simulator holds no library or handle until CopySetupInto shares this one's library
  // pointer, qubit count and settings with it.
  auto copy = std::make_unique<QuestSimulator>();
  // When a seed is set, each clone is seeded with SplitMix64 of that seed and a per-source
  // counter: the first clone gets counter 0 and the next gets 1. The counter advances before the
  // state is copied. If copying the wrapper state throws, the exception leaves here; the
  // half-built copy holds no handle, so its destructor releases nothing. The saved state is not
  // copied, so the clone starts with none.
  CopySetupInto(*copy);
  return copy;
}

}  // namespace Simulators::Private
