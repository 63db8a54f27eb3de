#pragma once

// Gate fusion in the state-vector and density-matrix slots of the Zendra
// adapter. The slot holds its engine through a FusingEngine: gates are queued
// (after the same checks the engine makes, so errors come at the call that
// caused them) and the queue is planned into fused blocks (Vrel::GateFusion)
// and applied the moment anything else reaches the engine. Every read of the
// state, every measurement, reset, channel, save, restore, clone, load and
// sample goes through the handle's `->` or `*`, which applies the queue
// first, so nothing ever sees the state behind the gates requested so far,
// and no gate is ever fused across one of those operations. The adapter tells
// its observers at each gate call as before; only the moment the numbers
// change moves.
//
// Fusion is on by default and decided per gate by the cost model (off for
// states small enough to sit in cache, where a pass costs less than building
// a block). The environment variable TAVRIN_FUSION=0, read once per process,
// turns it off; SetFusionMode is the seam for tests and benchmarks.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "utils/interrupt.h"
#include "vrel/density_matrix_simulator.h"
#include "vrel/gate_fusion.h"
#include "vrel/qubit_register.h"

namespace Simulators::Private {

enum class FusionMode {
  /// Every gate goes to the engine at once.
  Off,
  /// The cost model decides (the default).
  Auto,
  /// Fuse at every size, with the cost model's choice of block width for
  /// large states: lets tests reach the fused path on small registers.
  Always,
};

/// The process-wide mode: Off when TAVRIN_FUSION is "0" at the first call,
/// else Auto, until SetFusionMode changes it.
FusionMode GetFusionMode();
void SetFusionMode(FusionMode mode);

/// Blocks (dense or diagonal) applied by the slots in this process so far,
/// and the diagonal ones among them (test seams: show that a run took the
/// fused path).
uint64_t FusedBlocksApplied();
uint64_t DiagonalBlocksApplied();

/// The cost model for the engine as it stands (size, multithreading flag),
/// under `mode`; max_qubits 0 means that gates are not queued.
Vrel::GateFusion::CostModel FusionCostModel(const Vrel::QubitRegister<>& engine, FusionMode mode);
Vrel::GateFusion::CostModel FusionCostModel(const Vrel::DensityMatrixSimulator& engine, FusionMode mode);

/// The checks of the engine's ApplyGate, with its messages; nothing changes.
void CheckFusedGate(const Vrel::QubitRegister<>& engine, const Vrel::Gates::QuantumGateWithOp<>& gate, uint64_t q0,
                    uint64_t q1, uint64_t q2);
void CheckFusedGate(const Vrel::DensityMatrixSimulator& engine, const Vrel::Gates::QuantumGateWithOp<>& gate,
                    uint64_t q0, uint64_t q1, uint64_t q2);

/// Applies one step of a plan of `queue` to the engine.
void ApplyFusedStep(Vrel::QubitRegister<>& engine, const Vrel::GateFusion& queue, const Vrel::GateFusion::Step& step);
void ApplyFusedStep(Vrel::DensityMatrixSimulator& engine, const Vrel::GateFusion& queue,
                    const Vrel::GateFusion::Step& step);

/// Owns a slot's engine and its queue of gates not yet applied.
template <class Engine>
class FusingEngine {
 public:
  /// At most this many gates wait; a longer run is planned in pieces.
  static constexpr size_t kWindow = 256;

  FusingEngine() = default;
  FusingEngine(const FusingEngine&) = delete;
  FusingEngine& operator=(const FusingEngine&) = delete;

  /// A new engine replaces the old one and the old one's queue.
  FusingEngine& operator=(std::unique_ptr<Engine> engine) {
    queue_.Clear();
    engine_ = std::move(engine);
    return *this;
  }
  void reset() {
    queue_.Clear();
    engine_.reset();
  }
  explicit operator bool() const { return engine_ != nullptr; }
  friend bool operator==(const FusingEngine& e, std::nullptr_t) { return e.engine_ == nullptr; }

  /// The engine with every queued gate applied.
  Engine* operator->() const {
    Flush();
    return engine_.get();
  }
  Engine& operator*() const {
    Flush();
    return *engine_;
  }

  /// The engine's ApplyGate, or the same checks and a place in the queue.
  /// Requires an engine.
  void ApplyGate(const Vrel::Gates::QuantumGateWithOp<>& gate, uint64_t q0, uint64_t q1, uint64_t q2) {
    const Vrel::GateFusion::CostModel cost = FusionCostModel(*engine_, GetFusionMode());
    if (cost.max_qubits == 0) {
      Flush();
      engine_->ApplyGate(gate, q0, q1, q2);
      return;
    }
    CheckFusedGate(*engine_, gate, q0, q1, q2);
    queue_.Push(gate, q0, q1, q2);
    if (queue_.Size() >= kWindow) Flush();
  }

  size_t Pending() const { return queue_.Size(); }

  /// Applies the queued gates (a read of the state needs them).
  void Flush() const {
    if (queue_.Empty() || !engine_) return;
    // Taken out first: a failure part-way (out of memory) leaves no gate
    // queued twice.
    Vrel::GateFusion pending;
    std::swap(pending, queue_);
    Utils::CheckInterrupt();
    const auto steps = pending.Plan(FusionCostModel(*engine_, GetFusionMode()));
    // A window of blocks on a large state takes seconds: Ctrl-C is looked
    // for between blocks, as between gates when nothing is fused.
    Utils::InterruptCheck interrupt;
    for (const auto& step : steps) {
      interrupt();
      ApplyFusedStep(*engine_, pending, step);
    }
  }

 private:
  std::unique_ptr<Engine> engine_;
  mutable Vrel::GateFusion queue_;
};

}  // namespace Simulators::Private
