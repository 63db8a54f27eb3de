#pragma once

// The native half of the noisy Monte-Carlo and analytic drivers: the choice
// between exact channels and sampled trajectories, the split of shots into
// batches, the backend seed of each batch, the readout-error step and the
// readout correction of a path-integral probability. The Python half (lock,
// result dicts) is in bindings/noisy_runs.cpp.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "circuits/circuit.h"
#include "execution/simulator_config.h"
#include "noise/noise_model.h"

/// Exact Kraus channels for the Zendra or GPU simulator type with the
/// density-matrix or MPO method; sampled trajectories for everything else.
bool IsExactNoiseBackend(const SimulatorConfig& config);

namespace noise {

using CircuitPtr = std::shared_ptr<Circuits::Circuit<double>>;

/// `BuildNoisyCircuit` / `BuildFullNoiseCircuit` in the mode the config picks.
CircuitPtr BuildNoisyCircuit(const CircuitPtr& circuit, const NoiseModel& model, std::mt19937& rng,
                             const SimulatorConfig& config);
CircuitPtr BuildFullNoiseCircuit(const CircuitPtr& circuit, const NoiseModel& model, std::mt19937& rng,
                                 const SimulatorConfig& config);

}  // namespace noise

/// How shots split into batches: B = min(max(realizations, 1), shots)
/// batches, the first shots mod B taking one shot more. The sizes follow from
/// three numbers, so even 2^31 - 1 batches cost nothing before the first runs.
struct ShotSplit {
  int32_t batches = 0;
  int32_t base = 0;   // shots of each batch from index `extra` on
  int32_t extra = 0;  // the first `extra` batches take base + 1 shots
  /// Shots of batch `batch` (0 <= batch < batches).
  int32_t ShotsOf(int32_t batch) const { return batch < extra ? base + 1 : base; }
};

/// The split of `shots` over `realizations` batches. Throws
/// std::invalid_argument "shots must be >= 1." for shots below 1 (the split
/// has no batches then).
ShotSplit SplitShots(int32_t shots, int32_t realizations);

/// Adds `count` shots of `outcome` to merged counts. A failed allocation
/// throws Vrel::AllocationError saying how many outcomes of how many bits
/// were held; `merged` is unchanged then.
void MergeOutcome(std::map<std::string, uint64_t>& merged, const std::string& outcome, uint64_t count);

/// The config a batch (or realization) runs with: with a backend seed, batch
/// i gets its own seed derived from it (SplitMix64 of seed + (i + 1) times the
/// golden-ratio increment), so identical batches do not repeat one another's
/// samples and the run stays reproducible; without one, the config as given.
SimulatorConfig BatchConfig(const SimulatorConfig& config, size_t batch);

/// Classical bit -> the qubit that the circuit last measures into it, looking
/// into nested circuits and conditional measurements.
std::unordered_map<size_t, Types::qubit_t> MeasuredQubitOfBit(const Circuits::Circuit<double>& circuit);

/// Merged counts: outcome text (character i is classical bit i) -> shots.
using OutcomeCounts = std::map<std::string, uint64_t>;

/// Readout error on merged counts, shot by shot: position i takes the rates
/// of the qubit measured into bit i (positions without a measured qubit, or
/// whose qubit has no readout entry, cost no draw); each such position draws
/// one u and flips a 0 when p_meas1_prep0 > u, a 1 when u < p_meas0_prep1.
/// A model without readout error draws nothing. Total shots are unchanged.
/// The shot loop checks for interrupts (Utils::Interrupted); a failed
/// allocation throws Vrel::AllocationError. Either way `counts` is unchanged.
void ApplyReadoutError(OutcomeCounts& counts, const noise::NoiseModel& model, std::mt19937& rng,
                       const std::unordered_map<size_t, Types::qubit_t>& qubit_of_bit);

/// First-order readout correction of the probability of `target` (character
/// i is qubit i, only '0' and '1'): P(target) times the product of each
/// position's chance to be read right, plus, for every position whose
/// opposite value can be misread into the target's one, P(target with that
/// position inverted) times that misread rate times the others' chances to
/// be read right. `probability` is called once for the target and once per
/// such position, in ascending order; with no readout error, once.
double ReadoutCorrectedProbability(const std::string& target, const noise::NoiseModel& model,
                                   const std::function<double(const std::string&)>& probability);
