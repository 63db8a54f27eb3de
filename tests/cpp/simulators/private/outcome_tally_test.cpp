#include "simulators/private/outcome_tally.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "test_support/zendra_adapter.h"

using Simulators::OutcomeCounts;
using Simulators::SimulationType;
using Simulators::Private::OutcomeTally;

namespace {

using Key = std::vector<bool>;

std::map<Key, uint64_t> Unpack(const OutcomeCounts& counts) {
  std::map<Key, uint64_t> out;
  for (size_t e = 0; e < counts.Size(); ++e) out[counts.Bits(e)] += counts.counts[e];
  return out;
}

// Outcome bit i of a drawn index is bit (qubit_i mod 64) of the index,
// written out bit by bit.
Key Reference(const std::vector<Types::qubit_t>& qubits, uint64_t index, size_t width) {
  Key key(width);
  for (size_t i = 0; i < width; ++i) key[i] = (index >> (qubits[i] % 64)) & 1u;
  return key;
}

}  // namespace

TEST(OutcomeTally, IndicesBecomeOutcomesOfTheListedQubits) {
  // A contiguous run, one starting above 0, a list in no order, repeats,
  // qubits past 63 (taken mod 64), a list longer than 64 entries, and the
  // same lists packed for SampleCounts (first 64 entries kept).
  std::vector<std::vector<Types::qubit_t>> lists = {{0, 1, 2, 3}, {5, 6, 7},   {7, 0, 3, 12, 1},
                                                    {2, 2, 0},    {70, 1, 63}, {}};
  for (int i = 0; i < 90; ++i) lists.back().push_back(static_cast<Types::qubit_t>((i * 7) % 20));
  const uint64_t seed = 99;
  std::printf("seed %llu\n", static_cast<unsigned long long>(seed));
  std::mt19937_64 rng(seed);
  auto sim = TestSupport::MakeAdapter(SimulationType::Statevector, 2);
  for (const auto& qubits : lists) {
    for (bool packs : {false, true}) {
      const size_t width = packs ? std::min<size_t>(qubits.size(), 64) : qubits.size();
      OutcomeTally tally(*sim, qubits, 1000, packs);
      EXPECT_EQ(tally.PacksOutcomes(), packs);
      std::map<Key, uint64_t> reference;
      for (int draw = 0; draw < 3000; ++draw) {
        const uint64_t index = rng() & ((uint64_t{1} << 24) - 1);
        const size_t count = 1 + rng() % 4;
        tally.AddIndex(index, count);
        reference[Reference(qubits, index, width)] += count;
      }
      const OutcomeCounts counts = tally.Take();
      EXPECT_EQ(counts.num_bits, width);
      EXPECT_EQ(Unpack(counts), reference) << qubits.size() << " qubits, packs " << packs;
    }
  }
}

TEST(OutcomeTally, BitVectorsAndPackedWordsMeetInOneCount) {
  // 100 listed qubits: the same outcome handed as bools, as words, and as a
  // measured shot is one entry; measured shots notify once each.
  std::vector<Types::qubit_t> qubits(100);
  for (size_t i = 0; i < qubits.size(); ++i) qubits[i] = static_cast<Types::qubit_t>(i % 3);
  auto sim = TestSupport::MakeAdapter(SimulationType::Stabilizer, 3);
  auto observer = std::make_shared<TestSupport::CountingObserver>();
  sim->RegisterObserver(observer);
  sim->SetNotifyObservers(false);

  Key bits(100, false);
  bits[0] = bits[64] = bits[99] = true;
  std::vector<uint64_t> words = {1, (uint64_t{1} << 0) | (uint64_t{1} << 35)};
  OutcomeTally tally(*sim, qubits, 10, false);
  tally.AddOutcome(bits, 2);
  tally.AddWords(words.data(), 100, 3);
  tally.AddMeasuredShot(bits);
  tally.AddMeasuredWords(words.data(), 100);
  tally.AddMeasuredWords(std::vector<uint64_t>{0, 0}.data(), 100);
  EXPECT_EQ(observer->seen.size(), 3u);
  for (const auto& seen : observer->seen) EXPECT_EQ(seen, qubits);
  EXPECT_THROW(tally.AddWords(words.data(), 99, 1), std::invalid_argument);

  const auto counts = Unpack(tally.Take());
  EXPECT_EQ(counts, (std::map<Key, uint64_t>{{bits, 7}, {Key(100, false), 1}}));
}
