#include "simulators/private/zendra_fusion.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "vrel/fused_block_kernels.h"

namespace Simulators::Private {

namespace {

FusionMode ModeFromEnvironment() {
  const char* value = std::getenv("TAVRIN_FUSION");
  return value != nullptr && std::strcmp(value, "0") == 0 ? FusionMode::Off : FusionMode::Auto;
}

std::atomic<int>& ModeStore() {
  static std::atomic<int> mode{static_cast<int>(ModeFromEnvironment())};
  return mode;
}

// Measured with bench/python_statevector.py and a kernel timing on the
// development machine (see bench/RESULTS.md). Costs are in units of one
// memory-bound pass over the state.
//
// Below kMinElements entries the state sits in the core's cache: a pass is
// so cheap that copying gates and building blocks costs as much as it saves.
constexpr size_t kMinElements = size_t{1} << 14;
// One pass over one entry that streams from memory (read and write 16 bytes),
// on one thread, in nanoseconds; a team shares the bandwidth, which stops
// growing after a few threads.
constexpr double kPassNanoseconds = 1.5;
constexpr double kBandwidthThreads = 4.0;
// One complex multiply-add while a block's matrix is built (serial code).
constexpr double kMacNanoseconds = 1.0;
// A dense k-qubit block costs 2^k complex multiply-adds per entry, so from
// two qubits on one thread the arithmetic shows next to the memory traffic
// (a team has more arithmetic per byte of bandwidth). With these values an H
// followed by a controlled phase stays two gates (as measured on a QFT-like
// circuit at n = 20) while runs of rotations fold into the entanglers.
constexpr std::array<double, 6> kDenseSerial{0.0, 1.0, 1.4, 1.8, 3.0, 6.0};
constexpr std::array<double, 6> kDenseTeam{0.0, 1.0, 1.2, 1.4, 1.8, 3.0};
// Controlled, swap-like and unit-diagonal gates touch part of the state.
constexpr double kPartial = 0.7;
// Diagonal blocks: the widest (state vector; a density matrix takes half,
// its table covering the row and the column bits), one pass of the phase
// lookup over the whole state, and the share left per common control.
constexpr size_t kMaxDiagonal = 12;
constexpr double kDiagonalSerial = 1.1;
constexpr double kDiagonalTeam = 1.1;
constexpr double kSkipHigh = 0.55;
constexpr double kSkipLow = 0.8;

std::atomic<uint64_t> blocks_applied{0};
std::atomic<uint64_t> diagonal_blocks_applied{0};

Vrel::GateFusion::CostModel Model(size_t elements, bool multithreading, bool density_matrix, FusionMode mode) {
  Vrel::GateFusion::CostModel cost;
  cost.max_qubits = 0;
  cost.density_matrix = density_matrix;
  if (mode == FusionMode::Off) return cost;
  if (mode == FusionMode::Auto && elements < kMinElements) return cost;
  const int threads =
      Vrel::DenseLoopPolicy::Threads(Vrel::DenseLoopPolicy::UseParallel(multithreading, elements), elements / 4);
  cost.max_qubits = Vrel::FusedBlockKernels::kMaxQubits;
  cost.dense = threads > 1 ? kDenseTeam : kDenseSerial;
  cost.partial = kPartial;
  cost.max_diagonal_qubits = density_matrix ? kMaxDiagonal / 2 : kMaxDiagonal;
  cost.factored_diagonals = !density_matrix;
  cost.diagonal = threads > 1 ? kDiagonalTeam : kDiagonalSerial;
  cost.skip_high = kSkipHigh;
  cost.skip_low = kSkipLow;
  const double speedup = std::min(static_cast<double>(threads), kBandwidthThreads);
  const double pass = static_cast<double>(elements) * kPassNanoseconds / speedup;
  cost.mac = mode == FusionMode::Always && elements < kMinElements ? 0.0 : kMacNanoseconds / pass;
  return cost;
}

}  // namespace

FusionMode GetFusionMode() { return static_cast<FusionMode>(ModeStore().load(std::memory_order_relaxed)); }

void SetFusionMode(FusionMode mode) { ModeStore().store(static_cast<int>(mode), std::memory_order_relaxed); }

uint64_t FusedBlocksApplied() { return blocks_applied.load(std::memory_order_relaxed); }

uint64_t DiagonalBlocksApplied() { return diagonal_blocks_applied.load(std::memory_order_relaxed); }

Vrel::GateFusion::CostModel FusionCostModel(const Vrel::QubitRegister<>& engine, FusionMode mode) {
  return Model(static_cast<size_t>(engine.GetDimension()), engine.GetMultithreading(), false, mode);
}

Vrel::GateFusion::CostModel FusionCostModel(const Vrel::DensityMatrixSimulator& engine, FusionMode mode) {
  const size_t dimension = static_cast<size_t>(engine.GetDimension());
  return Model(dimension * dimension, engine.GetColumnCalculator().GetMultithreading(), true, mode);
}

void CheckFusedGate(const Vrel::QubitRegister<>& engine, const Vrel::Gates::QuantumGateWithOp<>& gate, uint64_t q0,
                    uint64_t q1, uint64_t q2) {
  engine.CheckQubits(gate, q0, q1, q2, gate.GetQubitsNumber());
  if (static_cast<uint64_t>(engine.GetAmplitudes().size()) != engine.GetDimension())
    throw std::logic_error("Amplitude storage does not match the register");
}

void CheckFusedGate(const Vrel::DensityMatrixSimulator& engine, const Vrel::Gates::QuantumGateWithOp<>& gate,
                    uint64_t q0, uint64_t q1, uint64_t q2) {
  engine.ValidateGate(gate, q0, q1, q2);
}

void ApplyFusedStep(Vrel::QubitRegister<>& engine, const Vrel::GateFusion& queue, const Vrel::GateFusion::Step& step) {
  if (step.gate >= 0) {
    const auto& g = queue.At(static_cast<size_t>(step.gate));
    engine.ApplyGate(g.gate, g.qubits[0], g.qubits[1], g.qubits[2]);
    return;
  }
  blocks_applied.fetch_add(1, std::memory_order_relaxed);
  const size_t elements = static_cast<size_t>(engine.GetDimension());
  const bool parallel = Vrel::DenseLoopPolicy::UseParallel(engine.GetMultithreading(), elements);
  if (step.factored && step.first_qubit >= 0) {
    diagonal_blocks_applied.fetch_add(1, std::memory_order_relaxed);
    Vrel::FusedBlockKernels::ApplyGateThenFactoredDiagonal(
        engine.GetAmplitudes().data(), elements, step.first.data(), static_cast<unsigned>(step.first_qubit),
        step.controls, step.block.data(), step.qubits.data(), step.qubits.size(), step.block.back(), parallel);
    return;
  }
  if (step.factored) {
    diagonal_blocks_applied.fetch_add(1, std::memory_order_relaxed);
    Vrel::FusedBlockKernels::ApplyFactoredDiagonal(engine.GetAmplitudes().data(), elements, step.controls,
                                                   step.block.data(), step.qubits.data(), step.qubits.size(),
                                                   step.block.back(), parallel);
    return;
  }
  if (step.diagonal) {
    diagonal_blocks_applied.fetch_add(1, std::memory_order_relaxed);
    Vrel::FusedBlockKernels::ApplyDiagonal(engine.GetAmplitudes().data(), elements, step.block.data(),
                                           step.qubits.data(), step.qubits.size(), parallel);
    return;
  }
  Vrel::FusedBlockKernels::Apply(engine.GetAmplitudes().data(), elements, step.block.data(), step.qubits.data(),
                                 step.qubits.size(), parallel);
}

void ApplyFusedStep(Vrel::DensityMatrixSimulator& engine, const Vrel::GateFusion& queue,
                    const Vrel::GateFusion::Step& step) {
  if (step.gate >= 0) {
    const auto& g = queue.At(static_cast<size_t>(step.gate));
    engine.ApplyGate(g.gate, g.qubits[0], g.qubits[1], g.qubits[2]);
    return;
  }
  // The density matrix's cost model plans no factored diagonals.
  if (step.factored) throw std::logic_error("Factored diagonal block on a density matrix");
  blocks_applied.fetch_add(1, std::memory_order_relaxed);
  if (step.diagonal) {
    diagonal_blocks_applied.fetch_add(1, std::memory_order_relaxed);
    engine.ApplyDiagonalBlock(step.block, step.qubits);
    return;
  }
  engine.ApplyBlock(step.block, step.qubits);
}

}  // namespace Simulators::Private
