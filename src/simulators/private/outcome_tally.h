#pragma once

// The adapter's tally of one sampling run: every form in which an engine
// reports shots (basis indices, bit vectors, packed words) lands in one
// OutcomeCounter over the listed qubits, and the counts come out packed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "simulators/outcome_counts.h"
#include "simulators/private/zendra_engine.h"
#include "simulators/state.h"

namespace Simulators::Private {

class OutcomeTally final : public ShotTally {
 public:
  /// Outcomes of `qubits` (bit i: the i-th listed qubit); `shots` is the
  /// number the run will draw; `state` is told of measured shots. `packs`:
  /// what PacksOutcomes reports.
  OutcomeTally(IState& state, const IState::QubitList& qubits, size_t shots, bool packs);

  void AddIndex(uint64_t index, size_t count) override;
  void AddMeasuredShot(const std::vector<bool>& outcomes) override;
  void AddOutcome(const std::vector<bool>& outcomes, size_t count) override;
  void AddWords(const uint64_t* words, size_t num_bits, size_t count) override;
  void AddMeasuredWords(const uint64_t* words, size_t num_bits) override;
  bool PacksOutcomes() const override { return packs_; }

  /// The counts so far (the tally is left empty).
  OutcomeCounts Take() { return counter_.Take(); }

 private:
  void PackBools(const std::vector<bool>& outcomes);
  void CheckWidth(size_t num_bits) const;
  void TellObservers();

  IState& state_;
  const IState::QubitList& qubits_;
  bool packs_;
  OutcomeCounter counter_;
  // Index -> outcome for lists of at most 64 qubits: a contiguous ascending
  // run is one shift and mask; any other list is one table read per byte of
  // the index (table b maps byte b to its outcome bits).
  bool run_ = false;
  unsigned run_shift_ = 0;
  uint64_t run_mask_ = 0;
  size_t table_bytes_ = 0;
  std::vector<std::array<uint64_t, 256>> tables_;
  std::vector<uint64_t> words_;
};

}  // namespace Simulators::Private
