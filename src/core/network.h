#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "simulators/outcome_counts.h"
#include "simulators/simulator.h"

namespace Circuits {
template <typename Time>
class Circuit;
}  // namespace Circuits

/// Auxiliary object of a simple simulator. Its one switch tells whether the
/// simple simulator may rearrange work on its own; the run drivers turn it off
/// before full-amplitude and incremental runs, which need the simulator to
/// follow the circuit exactly. Our simple simulator never rearranges, so the
/// switch is only recorded.
class INetworkController {
 public:
  virtual ~INetworkController() = default;
  virtual void SetSwitch(bool on) = 0;
  virtual bool GetSwitch() const = 0;
};

/// The core library's simple simulator, one per handle.
///
/// It keeps its settings, builds the in-module simulator of its one candidate
/// pair on `CreateSimulator`, and runs circuits on it. The circuit operations
/// take a circuit followed by a reserved pointer that must be null. Circuits
/// are run from the all-zero state; a simulator that has already run
/// something is reset first.
class INetwork {
 public:
  using Circuit = Circuits::Circuit<double>;
  using CircuitPtr = std::shared_ptr<Circuit>;
  /// Outcome (bit i = classical bit i) -> number of shots.
  using Counts = std::unordered_map<std::vector<bool>, uint64_t>;

  virtual ~INetwork() = default;

  /// One expectation value per observable (Pauli strings over I, X, Y, Z in
  /// either case, character i on qubit i), of the state the circuit prepares
  /// without its measurements. Throws std::invalid_argument for any other
  /// character.
  virtual std::vector<double> Estimate(const CircuitPtr& circuit, const void* reserved,
                                       const std::vector<std::string>& observables) = 0;
  /// The amplitudes of the prepared state; empty when the simulator in use
  /// does not expose amplitudes.
  virtual std::vector<std::complex<double>> GetStatevector(const CircuitPtr& circuit, const void* reserved) = 0;
  /// The amplitude of the all-zero basis state after the circuit.
  virtual std::complex<double> ProjectOnZero(const CircuitPtr& circuit, const void* reserved) = 0;
  /// Samples `shots` runs of the circuit; the outcome holds one bit per
  /// classical bit (the highest measured bit index plus one). No shots, or a
  /// circuit without measurements, give an empty map.
  virtual Counts Execute(const CircuitPtr& circuit, const void* reserved, int64_t shots) = 0;

  /// Builds the simulator in use from the candidate pair left by
  /// `RemoveAllOptimizationSimulatorsAndAdd`; the three arguments are hints
  /// that this simple simulator does not need.
  virtual void CreateSimulator(int simulator_type, int simulation_type, int reserved) = 0;
  /// The simulator in use, or null when none could be built.
  virtual std::shared_ptr<Simulators::ISimulator> GetSimulator() const = 0;
  /// The GPU device in use; negative when none (always, on this machine).
  virtual int QueryGpuDevice() const = 0;
  /// Stores one setting; the keys of `Simulators::Configuration` are validated
  /// as that store does. Settings reach the simulator when it is built.
  virtual void Configure(const std::string& key, const std::string& value) = 0;
  virtual std::shared_ptr<INetworkController> GetController() const = 0;
  /// The type of the simulator in use, or of the candidate before one is built;
  /// -1 when there is neither.
  virtual int GetSimulatorType() const = 0;
  virtual int GetGpuDevice() const = 0;
  virtual int GetSimulationType() const = 0;
  virtual void SetOptimizedSwapping(bool on) = 0;
  virtual void SetSecondaryOptimizedSwapping(bool on) = 0;
  virtual void SetLookaheadDepth(int depth) = 0;
  /// The largest bond dimension the simulator in use reached; 0 when none.
  virtual uint64_t GetMaxBondDimensionReached() const = 0;

  /// Execute's counts with every outcome packed into 64-bit words (num_bits:
  /// the classical bits; 0 with no counts). The default converts Execute; a
  /// simple simulator that samples packed outcomes hands them over without
  /// building a bit vector per outcome.
  virtual Simulators::OutcomeCounts ExecutePacked(const CircuitPtr& circuit, const void* reserved, int64_t shots) {
    const Counts counts = Execute(circuit, reserved, shots);
    return Simulators::OutcomeCounts::FromBitVectorMap(counts, counts.empty() ? 0 : counts.begin()->first.size());
  }
};
