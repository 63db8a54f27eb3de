#pragma once

#include <Eigen/Dense>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "circuits/circuit.h"
#include "vrel/bit_string.h"
#include "vrel/gates/quantum_gates.h"

namespace Vrel {

/// Sparse Pauli path-integral engine.
///
/// Two uses share one object:
///  - as a simulation engine, the state is a map from basis state to
///    amplitude (`GetState`), starting from |0...0>; every gate rewrites the
///    map, dropping entries whose squared modulus falls below the threshold,
///    and measurement, sampling, amplitudes and Pauli expectation values read
///    it. The cost follows the number of stored amplitudes, not 2^n.
///  - as a transition-amplitude calculator: `ConvertCircuit`, `SetCircuit`
///    and `TransitionAmplitude` give <final| C |initial> either by a
///    depth-first sum over paths (pruned by matrix-entry weight and by the
///    Hamming distance still reachable) or, when the circuit has a tail
///    worth splitting off, by propagating the initial state forward through
///    the head and the final state backward through the tail and joining the
///    two sparse maps (meet in the middle).
///
/// The threshold is compared with squared moduli: input amplitudes are kept
/// when |a|^2 >= threshold, matrix entries used when |g|^2 > threshold.
///
/// Every key of the engine's maps carries the engine's qubit count (at most
/// 1024, the capacity of a bit string). Gate qubits at or above it throw
/// std::out_of_range "Qubit index is outside the register" before anything
/// changes. The engine runs on one thread.
class PathIntegralSimulator {
 public:
  using Matrix = Eigen::MatrixXcd;
  using Gate = Gates::AppliedGate<Matrix>;
  using Complex = std::complex<double>;

  static constexpr double kDefaultThreshold = 1e-15;
  static constexpr uint64_t kNoSplitLimit = std::numeric_limits<uint64_t>::max();

  /// Empty gate lists and maps (no qubits until `SetNumberOfQubits`), split
  /// limit all ones, threshold 1e-15, generator seeded from the random device.
  PathIntegralSimulator();
  PathIntegralSimulator(const PathIntegralSimulator&) = delete;
  PathIntegralSimulator& operator=(const PathIntegralSimulator&) = delete;

  /// The state map becomes {|0...0> on n qubits: 1}. More than 1024 qubits
  /// throw std::length_error "A bit string holds at most 1024 bits".
  void SetNumberOfQubits(size_t n);
  size_t GetNumberOfQubits() const { return num_qubits_; }
  /// Empties the state map, the saved map and both gate lists; the qubit
  /// count, threshold, split limit and generator stay.
  void Reset();

  /// The circuit's gates as applied gates in circuit order, nested circuits
  /// flattened. One-qubit gates keep their qubit, gates listed (g0, g1)
  /// become (g1, g0) and (g0, g1, g2) become (g2, g1, g0), so controls land
  /// on the high local bits. Delays and classical-only operations are
  /// skipped, as are measurements that no later gate touches (final
  /// measurements do not change the amplitudes). A null circuit gives an
  /// empty list. A NaN or infinite gate parameter throws
  /// std::invalid_argument "Gate operator contains a non-finite value", the
  /// simulators' refusal of the same gate. A circuit whose amplitude is not that of its gates is
  /// refused with std::runtime_error: resets ("The path integral simulator
  /// does not support resets"), measurements followed by a gate on a measured
  /// qubit ("... does not support mid-circuit measurements"), conditional
  /// operations ("... does not support conditional operations"), quantum
  /// channels ("... does not support quantum channels") and operations of no
  /// known kind ("... does not support this operation").
  std::vector<Gate> ConvertCircuit(const std::shared_ptr<Circuits::Circuit<double>>& circuit);

  /// Splits the gates into head and tail (the tail transposed and in reverse
  /// order; see the source) and empties the state map. Each gate must be a
  /// 2x2, 4x4 or 8x8 matrix on distinct qubits below the qubit count:
  /// std::invalid_argument or std::out_of_range otherwise, before anything
  /// changes.
  void SetCircuit(const std::vector<Gate>& gates);

  /// <final| C |initial> for the stored circuit C; bit i of each vector is
  /// qubit i. Both vectors must hold as many bits as the register
  /// (std::invalid_argument otherwise). With a tail, the state map holds the
  /// backward-propagated final state afterwards; the path sum leaves it alone.
  Complex TransitionAmplitude(const std::vector<bool>& initial, const std::vector<bool>& final);

  /// One gate applied to a sparse state whose keys carry the engine's qubit
  /// count (entries with |a|^2 < threshold are dropped on input, matrix
  /// entries with |g|^2 <= threshold are not used). Checks the gate as
  /// `SetCircuit` does, before the map changes. The maps the engine holds
  /// (this one, the one it replaces, the saved map and, for another map, the
  /// state map) may take half of the memory the process can have (physical
  /// memory, or the address-space limit when one is set): a map that would
  /// grow past that, or whose allocation fails, throws Vrel::AllocationError
  /// (a std::bad_alloc) naming its size and path_integral_threshold, and the
  /// map is left as it was. Stops at an interrupt (Utils::Interrupted) within
  /// the gate.
  void ApplyGate(const Gate& gate, BitStringMap& state) const;
  /// `ApplyGate` on the engine's own state map.
  void ApplyGate(const Gate& gate) { ApplyGate(gate, state_); }

  /// The stored amplitude of a basis index (bit i = qubit i, qubits from 64
  /// on are 0); 0 when absent, when the map is empty, or when the index has a
  /// bit set at or above the qubit count.
  Complex Amplitude(uint64_t basis_index) const;

  /// Re <psi| P |psi> for the Pauli text P (character i acts on qubit i;
  /// I, X, Y, Z in either case). Letters beyond the register act on qubits
  /// in |0>: I and Z leave the value unchanged, X and Y make it 0. The empty
  /// text gives the squared norm of the map. Any other character throws
  /// std::invalid_argument "Invalid operator in the Pauli string" first.
  /// When no entry takes part (an empty map, or the threshold drops every
  /// entry as P is applied) it throws std::runtime_error "Cannot measure a
  /// state with no probability mass", as `MeasureNoCollapse` does.
  double ExpectationValue(const std::string& pauli) const;

  /// One basis state drawn from the weights present in the map (renormalised
  /// by their sum, so pruning never biases the draw); the map is unchanged.
  /// An empty map or one without weight throws std::runtime_error "Cannot
  /// measure a state with no probability mass".
  BitString MeasureNoCollapse();
  /// Measures qubit q (std::out_of_range at or above the qubit count),
  /// collapses and renormalises the map; true means 1.
  bool MeasureQubit(size_t q);

  /// The saved map becomes a copy of the state map, and back.
  void SaveState() { saved_ = state_; }
  void RestoreState() { state_ = saved_; }

  /// A new engine with the same qubit count, settings, maps and gate lists;
  /// its generator is freshly seeded from the random device.
  std::unique_ptr<PathIntegralSimulator> Clone() const;

  /// How many entries all maps of one engine may hold together: half of the
  /// memory the process can have (physical memory, or the soft address-space
  /// limit when that is smaller), read now, over what one entry costs.
  /// SIZE_MAX when neither is known.
  static size_t MapEntryBudget();

  /// Reseeds the generator through a seed sequence of the seed's two 32-bit
  /// halves, low half first.
  void Seed(uint64_t seed);

  /// Throws std::invalid_argument "Path-integral threshold must be finite and
  /// non-negative" for a NaN, infinite or negative value (NaN would drop
  /// every matrix entry and empty the state).
  void SetThreshold(double threshold);
  double GetThreshold() const { return threshold_; }
  /// Largest number of branching gates the tail may take; 0 turns splitting off.
  void SetSplitLimit(uint64_t limit) { split_limit_ = limit; }
  uint64_t GetSplitLimit() const { return split_limit_; }

  BitStringMap& GetState() { return state_; }
  const BitStringMap& GetState() const { return state_; }
  const BitStringMap& GetSavedState() const { return saved_; }
  const std::vector<Gate>& GetHeadGates() const { return head_; }
  const std::vector<Gate>& GetTailGates() const { return tail_; }

  /// The engine's generator (the owner may reseed it directly).
  std::mt19937_64 rng_;

 private:
  /// For one gate and each input column c, the output rows i and entries
  /// G(i, c) whose squared modulus exceeds the threshold.
  struct Column {
    unsigned count = 0;
    unsigned rows[8];
    Complex values[8];
  };
  struct GateColumns {
    unsigned k = 0;
    size_t qubits[3] = {0, 0, 0};
    Column columns[8];
  };

  /// How far the maps may grow during one gate: `added` new entries, so
  /// that all maps together stay within `total`. Both unbounded when the
  /// gate cannot take the maps past a few megabytes.
  struct EntryLimit {
    size_t added = SIZE_MAX;
    size_t total = SIZE_MAX;
  };

  /// Arity of a valid gate on this register; throws as `SetCircuit` says.
  size_t CheckGate(const Gate& gate) const;
  /// The growth allowed while `state` is rewritten by a gate whose widest
  /// column has `widest` entries.
  EntryLimit NewEntryLimit(const BitStringMap& state, unsigned widest) const;
  /// The number of entries the gate's output map will hold (distinct output
  /// keys of the kept entries), found without building it.
  size_t CountOutputs(const GateColumns& gate, const BitStringMap& state) const;
  GateColumns Columns(const Gate& gate) const;
  void Apply(const GateColumns& gate, BitStringMap& state) const;
  Complex PathSum(const BitString& initial, const BitString& final) const;
  BitString Key(const std::vector<bool>& bits) const;

  std::vector<Gate> head_;
  std::vector<Gate> tail_;
  BitStringMap state_;
  BitStringMap saved_;
  size_t num_qubits_ = 0;
  uint64_t split_limit_ = kNoSplitLimit;
  double threshold_ = kDefaultThreshold;
  std::uniform_real_distribution<double> uniform_{0.0, 1.0};

  // One object per gate kind the circuit gates map to, retuned before use.
  Gates::PhaseShiftGate<Matrix> p_;
  Gates::PauliXGate<Matrix> x_;
  Gates::PauliYGate<Matrix> y_;
  Gates::PauliZGate<Matrix> z_;
  Gates::HadamardGate<Matrix> h_;
  Gates::SGate<Matrix> s_;
  Gates::SDGGate<Matrix> sdg_;
  Gates::TGate<Matrix> t_;
  Gates::TDGGate<Matrix> tdg_;
  Gates::SquareRootNOTGate<Matrix> sx_;
  Gates::SquareRootNOTDagGate<Matrix> sxdg_;
  Gates::HyGate<Matrix> k_;
  Gates::RxGate<Matrix> rx_;
  Gates::RyGate<Matrix> ry_;
  Gates::RzGate<Matrix> rz_;
  Gates::UGate<Matrix> u_;
  Gates::SwapGate<Matrix> swap_;
  Gates::CNOTGate<Matrix> cx_;
  Gates::ControlledYGate<Matrix> cy_;
  Gates::ControlledZGate<Matrix> cz_;
  Gates::ControlledPhaseShiftGate<Matrix> cp_;
  Gates::ControlledRxGate<Matrix> crx_;
  Gates::ControlledRyGate<Matrix> cry_;
  Gates::ControlledRzGate<Matrix> crz_;
  Gates::ControlledHadamardGate<Matrix> ch_;
  Gates::ControlledSquareRootNOTGate<Matrix> csx_;
  Gates::ControlledSquareRootNOTDagGate<Matrix> csxdg_;
  Gates::ControlledUGate<Matrix> cu_;
  Gates::FredkinGate<Matrix> cswap_;
  Gates::ToffoliGate<Matrix> ccx_;
};

}  // namespace Vrel
