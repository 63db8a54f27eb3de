// One part of the composite simulator: index translation, its own save and
// restore, joining and splitting.

#include "simulators/private/individual_simulator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using Simulators::SimulatorType;
using Simulators::Private::IndividualSimulator;

// A part holding the global qubits `globals` at local positions 0, 1, ...
std::unique_ptr<IndividualSimulator> Part(const std::vector<uint64_t>& globals) {
  auto part = std::make_unique<IndividualSimulator>(SimulatorType::Zendra);
  part->AllocateQubits(globals.size());
  part->Initialize();
  for (size_t l = 0; l < globals.size(); ++l) part->MapQubit(globals[l], l);
  return part;
}

TEST(IndividualSimulator, TranslatesBetweenGlobalAndLocalNumbers) {
  auto part = Part({5, 2, 9});
  EXPECT_EQ(part->ToLocalIndex((1u << 5) | (1u << 9) | (1u << 3)), 0b101u);  // bit 3 is not ours
  EXPECT_EQ(part->ToGlobalOutcome(0b110), (1u << 2) | (1u << 9));
  EXPECT_EQ(part->ToLocalQubits({9, 4, 5}), (std::vector<uint64_t>{2, 0}));
  const std::vector<bool> global = part->ToGlobalBits({true, false, true});
  ASSERT_EQ(global.size(), 10u);
  for (size_t g = 0; g < 10; ++g) EXPECT_EQ(global[g], g == 5 || g == 9) << g;
  // Gates take global qubits.
  part->ApplyX(9);
  EXPECT_NEAR(part->Probability(1u << 9), 1.0, 1e-15);
  EXPECT_NEAR(part->AmplitudeRaw(0b100).real(), 1.0, 1e-15);
  EXPECT_TRUE(part->IsZendraBased());
}

// Regression: a restore used to drop the saved amplitudes, so a second
// restore silently did nothing.
TEST(IndividualSimulator, RestoreKeepsTheSavedCopy) {
  auto part = Part({0, 1});
  part->ApplyH(0);
  part->SaveState();
  for (int round = 0; round < 3; ++round) {
    part->ApplyCX(0, 1);
    part->ApplyX(1);
    part->RestoreState();
    EXPECT_NEAR(part->Probability(0), 0.5, 1e-12);
    EXPECT_NEAR(part->Probability(1), 0.5, 1e-12);
  }
}

TEST(IndividualSimulator, JoinIsTheTensorProductAndSplitTakesTheBranch) {
  auto a = Part({3});
  auto b = Part({1, 4});
  a->ApplyRy(3, 0.6);
  b->ApplyH(1);
  b->ApplyCX(1, 4);
  std::vector<uint64_t> table(5, 7);
  a->Join(0, *b, table, false);
  EXPECT_EQ(a->GetNumberOfQubits(), 3u);
  EXPECT_EQ(a->LocalQubit(1), 1u);
  EXPECT_EQ(a->LocalQubit(4), 2u);
  EXPECT_EQ(table, (std::vector<uint64_t>{7, 0, 7, 7, 0}));
  const double c = std::cos(0.3), s = std::sin(0.3), h = 1 / std::sqrt(2.0);
  EXPECT_NEAR(std::abs(a->Amplitude(0) - c * h), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(a->Amplitude((1u << 3) | (1u << 1) | (1u << 4)) - s * h), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(a->Amplitude(1u << 1)), 0.0, 1e-12);

  // Take qubit 1 out in branch 1 (qubit 4 follows it there).
  a->Measure({1});  // collapses; the outcome decides the branch kept
  const bool one = a->Probability((1u << 1) | (1u << 4)) + a->Probability((1u << 3) | (1u << 1) | (1u << 4)) > 0.5;
  auto alone = a->SplitOff(1, one, false);
  EXPECT_EQ(alone->GetNumberOfQubits(), 1u);
  EXPECT_NEAR(alone->Probability(one ? 1u << 1 : 0u), 1.0, 1e-12);
  EXPECT_EQ(a->GetNumberOfQubits(), 2u);
  EXPECT_EQ(a->LocalQubit(3), 0u);
  EXPECT_EQ(a->LocalQubit(4), 1u);
  const uint64_t four = one ? (1u << 4) : 0u;
  EXPECT_NEAR(a->Probability(four), c * c, 1e-12);
  EXPECT_NEAR(a->Probability(four | (1u << 3)), s * s, 1e-12);
}

}  // namespace

namespace {

// Parts reused between shots: a spare takes any one-qubit state, or a product
// of two, from its |0...0> snapshot; a home takes its saved state back as
// often as asked; whatever re-creates the register ends the snapshot.
TEST(IndividualSimulator, SnapshotsServeSparesAndHomes) {
  using Snapshot = IndividualSimulator::Snapshot;
  using C = std::complex<double>;
  const double h = 1 / std::sqrt(2.0);
  const std::vector<std::pair<C, C>> states = {
      {1.0, 0.0}, {0.0, 1.0}, {h, C(0.0, h)}, {C(0.6, 0.0), C(0.0, -0.8)}, {C(0.36, 0.48), C(-0.64, 0.48)}};
  auto spare = Part({0});
  spare->TakeSnapshot(Snapshot::kZero);
  for (const auto& [a0, a1] : states) {
    spare->ApplyH(spare->GetQubitMap().begin()->first);  // whatever the last use left
    spare->BecomeOneQubitPart(6, a0, a1);
    EXPECT_EQ(spare->LocalQubit(6), 0u);
    EXPECT_NEAR(std::abs(spare->AmplitudeRaw(0) - a0), 0.0, 1e-15) << a0 << " " << a1;
    EXPECT_NEAR(std::abs(spare->AmplitudeRaw(1) - a1), 0.0, 1e-15) << a0 << " " << a1;
    EXPECT_EQ(spare->GetSnapshot(), Snapshot::kZero);
  }
  auto pair = Part({0, 1});
  pair->TakeSnapshot(Snapshot::kZero);
  for (size_t i = 0; i + 1 < states.size(); ++i) {
    const auto& [a0, a1] = states[i];
    const auto& [b0, b1] = states[i + 1];
    pair->ApplyCX(pair->GetQubitMap().begin()->first, std::next(pair->GetQubitMap().begin())->first);
    pair->BecomeProductPart(4, a0, a1, 2, b0, b1);
    EXPECT_EQ(pair->LocalQubit(4), 0u);
    EXPECT_EQ(pair->LocalQubit(2), 1u);
    const C expected[4] = {a0 * b0, a1 * b0, a0 * b1, a1 * b1};
    for (uint64_t j = 0; j < 4; ++j) EXPECT_NEAR(std::abs(pair->AmplitudeRaw(j) - expected[j]), 0.0, 1e-15) << i;
  }

  // A home: the saved part's state, qubit map and saved amplitudes come back.
  auto saved = Part({3, 5});
  saved->ApplyRy(3, 0.8);
  saved->ApplyCX(3, 5);
  saved->SaveState();
  auto home = saved->ClonePart();
  home->TakeSnapshot(Snapshot::kSavedPart);
  for (int round = 0; round < 3; ++round) {
    home->ApplyRx(5, 1.1);
    home->Measure({3});
    home->ResumeSnapshot(*saved);
    EXPECT_EQ(home->GetQubitMap(), saved->GetQubitMap());
    for (uint64_t j = 0; j < 4; ++j) EXPECT_EQ(home->AmplitudeRaw(j), saved->AmplitudeRaw(j)) << round;
  }
  // Joining into another part leaves this one, and its snapshot, as they were.
  auto other = Part({7});
  other->ApplyX(7);
  auto target = Part({0});
  std::vector<uint64_t> table(8, 9);
  home->Join(1, *other, table, false, target.get());
  EXPECT_EQ(home->GetSnapshot(), Snapshot::kSavedPart);
  EXPECT_EQ(home->GetNumberOfQubits(), 2u);
  EXPECT_EQ(target->GetNumberOfQubits(), 3u);
  EXPECT_EQ(target->LocalQubit(7), 2u);
  EXPECT_EQ(table[7], 1u);
  for (uint64_t j = 0; j < 4; ++j) EXPECT_EQ(target->AmplitudeRaw(j | 4u), home->AmplitudeRaw(j));
  EXPECT_EQ(target->GetSnapshot(), Snapshot::kNone);
  // Re-creating the register ends the snapshot.
  home->Join(1, *other, table, false);
  EXPECT_EQ(home->GetSnapshot(), Snapshot::kNone);
  spare->InitializeState(1, Simulators::IState::ComplexVector{0.0, 1.0});
  EXPECT_EQ(spare->GetSnapshot(), Snapshot::kNone);
}

}  // namespace
