#pragma once

// Shots of a tensor network measured qubit by qubit, with the conditional
// probability of every drawn prefix kept for later shots.
//
// A shot measures the listed qubits in list order: for the i-th one it needs
// the probability of outcome 1 given the outcomes drawn so far, which costs a
// contraction of the collapsed network. That probability depends on the
// prefix alone, so a tree of prefixes (root: nothing drawn yet; child 0 or 1:
// one more outcome) keeps it once computed. A shot walks the tree with one
// uniform draw per listed qubit, in list order, exactly as measuring on the
// network would; only where the tree has no value yet does it bring the
// network to the drawn prefix (restoring the saved copy and applying the
// prefix's projectors with the same probabilities the measurement would have
// used) and contract. The network, and so every probability and draw, is the
// one qubit-by-qubit measurement gives: a seeded run draws the same outcomes.
//
// The tree holds at most `max_entries` prefixes; past that, prefixes not yet
// in it are contracted every time they are drawn.
//
// When the listed qubits are distinct and few (at most `max_table_qubits`),
// the sampler first asks the network for the joint probabilities of all
// their outcomes in one contraction with open legs
// (TensorNetworkSimulator::GetOutcomeProbabilities, no tensor above
// kMaxTableRank indices, no more than kMaxTableWork multiply-adds) and sums them up level by level: the probability of
// outcome 1 after a prefix is then the mass of the prefix followed by 1 over
// the mass of the prefix, equal up to rounding to what the collapsed network
// gives, and no shot contracts anything. The draws are the same.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tensor_networks/tensor_network_simulator.h"
#include "types.h"

namespace TensorNetworks {

class PrefixSampler {
 public:
  /// 2^20 prefixes of 16 bytes each: 16 MiB at most.
  static constexpr size_t kDefaultMaxEntries = size_t{1} << 20;

  /// `network` holds a saved copy (SaveState) that every shot starts from;
  /// the sampler restores it whenever it needs the network, and draws from
  /// the network's generator. Both must outlive the sampler.
  /// Table of joint outcome probabilities: at most 20 qubits (2^21 partial
  /// sums of 8 bytes, 16 MiB), tensors of at most 20 indices (16 MiB) and
  /// 2^22 multiply-adds (some milliseconds: a table that costs more than
  /// that may cost more than the contractions of the prefixes the shots
  /// draw, which are at most one per listed qubit and shot).
  static constexpr size_t kDefaultMaxTableQubits = 20;
  static constexpr int64_t kMaxTableRank = 20;
  static constexpr double kMaxTableWork = 1 << 22;

  PrefixSampler(TensorNetworkSimulator& network, std::vector<Types::qubit_t> qubits,
                size_t max_entries = kDefaultMaxEntries, size_t max_table_qubits = kDefaultMaxTableQubits);

  /// One shot: outcomes[i] is the outcome of the i-th listed qubit (resized
  /// to the list). Exactly one draw per listed qubit, in list order.
  void Shot(std::vector<bool>& outcomes);

  /// Prefixes held (each with its probability once computed).
  size_t GetEntryCount() const { return entries_.size(); }
  size_t GetMaxEntries() const { return max_entries_; }
  /// Contractions done so far for one prefix each (prefixes whose
  /// probability was not held).
  size_t GetContractionCount() const { return contractions_; }
  /// Whether the shots draw from the table of joint outcome probabilities.
  bool UsesTable() const { return !sums_.empty(); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  struct Entry {
    double p1 = 0.0;  // probability of outcome 1 of the next qubit; valid when known
    uint32_t child[2] = {kNone, kNone};
  };

  /// Index of a new entry, or kNone when the tree is full.
  uint32_t NewEntry();
  /// Brings the network to the first `length` outcomes of the shot.
  void CollapseOnto(size_t length, const std::vector<bool>& outcomes);

  TensorNetworkSimulator& network_;
  std::vector<Types::qubit_t> qubits_;
  size_t max_entries_;
  // Partial sums of the joint table: level k (prefixes of k outcomes, bit i
  // of a prefix = outcome i) at offset 2^k - 1; empty without a table.
  std::vector<double> sums_;
  std::vector<Entry> entries_;
  std::vector<bool> known_;
  // Probabilities of outcome 1 along the current shot's prefix.
  std::vector<double> path_p1_;
  // The network differs from its saved copy.
  bool dirty_ = false;
  size_t contractions_ = 0;
};

}  // namespace TensorNetworks
