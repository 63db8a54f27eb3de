/*
 * Simulates a register as a product of independent parts, each an IndividualSimulator over its own
 * qubits, with qubit_to_part_ giving each qubit's part id in parts_. Initialize gives every qubit
 * a one-qubit part. Gates on several qubits first join their parts, and measurement or reset
 * splits the measured qubit off into a part of its own, so parts only grow as far as gates
 * entangle them. Queries multiply or combine per-part results. Spare one- and two-qubit parts are
 * pooled for reuse, and SaveState/Restore keep a copy of the composite, while parts holding a
 * snapshot of the saved state (homes) can take it back without copying. A configured seed is
 * spread over parts with SplitMix64, and rebuilt parts are reseeded.
 */
#include "simulators/private/composite_simulator.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <type_traits>

#include "simulators/private/outcome_bits.h"
#include "simulators/private/seed_text.h"
#include "utils/interrupt.h"
#include "utils/memory_headroom.h"
#include "utils/random.h"
#include "utils/split_mix.h"
#include "vrel/allocation_error.h"
#include "vrel/pauli_string.h"

namespace Simulators::Private {

// Only the part type is set here; the qubit count comes from AllocateQubits and the parts from
// Initialize.
CompositeSimulator::CompositeSimulator(SimulatorType part_type) : part_type_(part_type) {}

// ------------------------------------------------------------- checks

void CompositeSimulator::CheckQubit(Types::qubit_t qubit) const {
  // The second test catches use before Initialize or after Clear, when qubit_to_part_ is not sized
  // to the register.
  if (qubit >= num_qubits_) throw std::out_of_range("Qubit index is outside the register");
  if (qubit_to_part_.size() != num_qubits_)
    throw std::runtime_error("CompositeSimulator: the simulator is not initialized");
}

void CompositeSimulator::CheckQubits(const QubitList& qubits) const {
  for (Types::qubit_t qubit : qubits) CheckQubit(qubit);
}

// ------------------------------------------------------------- seeds

uint64_t CompositeSimulator::SplitMixSeed(uint64_t k) const { return Utils::SplitMix64(*seed_, k); }

// Without a configured seed, parts keep whatever randomness they have; with one, each rebuilt part
// takes the next value from NextPartSeed.
void CompositeSimulator::Reseed(IndividualSimulator& part) {
  if (seed_) part.SetSeed(NextPartSeed());
}

// ------------------------------------------------------------- parts

std::unique_ptr<IndividualSimulator> CompositeSimulator::MakePart(Types::qubit_t qubit) {
  auto part = std::make_unique<IndividualSimulator>(part_type_);
  part->AllocateQubits(1);
  part->SetMultithreading(multithreading_);
  // Every setting but the seed is replayed on the part; the seed is set per part by Reseed
  // instead.
  for (const auto& [key, value] : settings_.GetMap())
    if (key != "seed") part->Configure(key.c_str(), value.c_str());
  Reseed(*part);
  part->Initialize();
  // The global qubit becomes local qubit 0 of the new part.
  part->MapQubit(qubit, 0);
  return part;
}

std::unique_ptr<IndividualSimulator> CompositeSimulator::TakeSpare(size_t qubits) {
  std::unique_ptr<IndividualSimulator> part;
  // Pools are indexed by qubit count minus one, and Retire only ever pools parts of one or two
  // qubits.
  auto& pool = spares_[qubits - 1];
  if (!pool.empty()) {
    part = std::move(pool.back());
    pool.pop_back();
    // A pooled spare can predate a SetMultithreading call, so its flag is brought up to date.
    if (part->GetMultithreading() != multithreading_) part->SetMultithreading(multithreading_);
    return part;
  }
  part = std::make_unique<IndividualSimulator>(part_type_);
  part->AllocateQubits(qubits);
  part->SetMultithreading(multithreading_);
  for (const auto& [key, value] : settings_.GetMap())
    if (key != "seed") part->Configure(key.c_str(), value.c_str());
  part->Initialize();
  // A fresh spare gets a zero snapshot so that Retire later returns it to the pool instead of
  // dropping it.
  part->TakeSnapshot(IndividualSimulator::Snapshot::kZero);
  return part;
}

void CompositeSimulator::Retire(uint64_t id, std::unique_ptr<IndividualSimulator> part) {
  switch (part->GetSnapshot()) {
    case IndividualSimulator::Snapshot::kSavedPart:
      // A part holding the saved state's snapshot is parked in homes_ under its id only while the
      // saved composite still has a part with that id; otherwise it is destroyed.
      if (saved_ && saved_->parts_.count(id) != 0) homes_[id] = std::move(part);
      break;
    case IndividualSimulator::Snapshot::kZero: {
      // A shot returns at most one part per qubit.
      const size_t qubits = part->GetNumberOfQubits();
      // At most num_qubits_ + 2 spares are kept per width, and any further part is destroyed.
      if (qubits >= 1 && qubits <= 2 && spares_[qubits - 1].size() < num_qubits_ + 2)
        spares_[qubits - 1].push_back(std::move(part));
      break;
    }
    // A part without a snapshot cannot serve again and is simply destroyed.
    case IndividualSimulator::Snapshot::kNone:
      break;
  }
}

bool CompositeSimulator::SameSettings(const IndividualSimulator& a, const IndividualSimulator& b) {
  const ConfigurationMap& first = a.GetConfigurationMap();
  const ConfigurationMap& second = b.GetConfigurationMap();
  // The key counts, ignoring the seed entry, must match; the loop then checks that each non-seed
  // key of the first map is in the second with the same value.
  if (first.size() - first.count("seed") != second.size() - second.count("seed")) return false;
  for (const auto& [key, value] : first) {
    if (key == "seed") continue;
    auto it = second.find(key);
    if (it == second.end() || it->second != value) return false;
  }
  return true;
}

void CompositeSimulator::JoinParts(Types::qubit_t a, Types::qubit_t b) {
  const uint64_t id_a = qubit_to_part_.at(a);
  const uint64_t id_b = qubit_to_part_.at(b);
  // Both qubits already share a part, so there is nothing to join.
  if (id_a == id_b) return;
  IndividualSimulator* absorbing = parts_.at(id_a).get();
  IndividualSimulator& absorbed = *parts_.at(id_b);
  if (absorbing->GetNumberOfQubits() == 1 && absorbed.GetNumberOfQubits() == 1 && absorbing->IsZendraBased() &&
      absorbed.IsZendraBased()) {
    // Two single qubits: their product is made on a spare of two qubits,
    // without a new register, and both parts can serve again.
    auto joined = TakeSpare(2);
    if (SameSettings(*absorbing, *joined)) {
      // The two-qubit spare takes the product of a's and b's single-qubit amplitudes, and b is
      // then mapped to id_a.
      joined->BecomeProductPart(a, absorbing->AmplitudeRaw(0), absorbing->AmplitudeRaw(1), b, absorbed.AmplitudeRaw(0),
                                absorbed.AmplitudeRaw(1));
      qubit_to_part_[b] = id_a;
      std::unique_ptr<IndividualSimulator> first = std::move(parts_[id_a]);
      parts_[id_a] = std::move(joined);
      absorbing = parts_[id_a].get();
      // Both old one-qubit parts pass through Retire, which pools, parks or drops each by its
      // snapshot.
      Retire(id_a, std::move(first));
      auto node = parts_.extract(id_b);
      Retire(id_b, std::move(node.mapped()));
      Reseed(*absorbing);
      return;
    }
    // With settings that differ, the spare goes straight back and the join falls through to the
    // general path below.
    Retire(id_a, std::move(joined));
  }
  if (absorbing->GetSnapshot() == IndividualSimulator::Snapshot::kSavedPart && absorbing->IsZendraBased()) {
    // The joined state goes to another part, so that this one stays the
    // home of its saved state.
    auto joined = TakeSpare();
    if (SameSettings(*absorbing, *joined)) {
      // Joining into `joined` leaves the absorbing part's snapshot untouched, so Retire can park
      // it as a home.
      absorbing->Join(id_a, absorbed, qubit_to_part_, multithreading_, joined.get());
      std::unique_ptr<IndividualSimulator> home = std::move(parts_[id_a]);
      parts_[id_a] = std::move(joined);
      absorbing = parts_[id_a].get();
      Retire(id_a, std::move(home));
    } else {
      Retire(id_a, std::move(joined));
      absorbing->Join(id_a, absorbed, qubit_to_part_, multithreading_);
    }
  } else {
    absorbing->Join(id_a, absorbed, qubit_to_part_, multithreading_);
  }
  // extract removes id_b from parts_ and hands its simulator to Retire.
  auto node = parts_.extract(id_b);
  Retire(id_b, std::move(node.mapped()));
  // The joined part's simulator was re-initialised, which would restart the
  // stream of its old seed.
  Reseed(*absorbing);
}

// The qubit has just been measured or reset to `outcome`, so the part's state is that basis state
// of q times the rest.
void CompositeSimulator::SplitQubit(Types::qubit_t q, bool outcome) {
  const uint64_t id = qubit_to_part_[q];
  IndividualSimulator& part = *parts_.at(id);
  const uint64_t k = part.GetNumberOfQubits();
  // A part of one qubit already stands alone.
  if (k <= 1) return;
  // The rest goes to a spare (a home keeps its saved state that way, and a
  // rest of one qubit needs no new register), the qubit to another.
  if (part.IsZendraBased() && (k == 2 || part.GetSnapshot() == IndividualSimulator::Snapshot::kSavedPart)) {
    auto rest = TakeSpare();
    auto alone = TakeSpare();
    // A spare with different settings cannot replace the part, so the in-place SplitOff below is
    // used instead.
    if (SameSettings(part, *rest)) {
      const uint64_t c = part.LocalQubit(q);
      Eigen::VectorXcd branch = part.BranchAmplitudes(c, outcome);
      IndividualSimulator::QubitMap map;
      for (const auto& [g, l] : part.GetQubitMap())
        if (g != q) map[g] = l > c ? l - 1 : l;
      if (k == 2)
        rest->BecomeOneQubitPart(map.begin()->first, branch(0), branch(1));
      else
        rest->BecomePart(map, k - 1, std::move(branch));
      // q itself becomes a one-qubit part of exactly |0> or |1>.
      alone->BecomeOneQubitPart(q, outcome ? 0.0 : 1.0, outcome ? 1.0 : 0.0);
      Reseed(*rest);
      Reseed(*alone);
      std::unique_ptr<IndividualSimulator> old = std::move(parts_[id]);
      parts_[id] = std::move(rest);
      Retire(id, std::move(old));
      // The rest keeps the old id, so the other qubits' entries in qubit_to_part_ stay valid,
      // while q takes a fresh id.
      qubit_to_part_[q] = next_part_id_;
      parts_[next_part_id_++] = std::move(alone);
      return;
    }
    Retire(id, std::move(rest));
    Retire(id, std::move(alone));
  }
  auto alone = part.SplitOff(q, outcome, multithreading_);
  Reseed(part);
  Reseed(*alone);
  qubit_to_part_[q] = next_part_id_;
  parts_[next_part_id_++] = std::move(alone);
}

// ------------------------------------------------------------- lifecycle

namespace {

std::string RegisterShortage(size_t num_qubits, long double bytes) {
  return "Not enough memory for a composite register of " + std::to_string(num_qubits) +
         " qubits: its one-qubit parts need about " + Vrel::AllocationError::FormatBytes(bytes) + " bytes";
}

}  // namespace

void CompositeSimulator::Initialize() {
  // Every qubit gets a simulator of its own, so a huge qubit index (a typo,
  // or a number meant for something else) asks for millions of them: refused
  // before the first one is made, instead of after the memory is full.
  const long double needed = static_cast<long double>(num_qubits_) * kPartBytes;
  // The estimate is num_qubits_ times kPartBytes and is checked against the memory this process
  // has left.
  const uint64_t headroom = Utils::MemoryHeadroomBytes();
  if (needed > static_cast<long double>(headroom))
    throw Vrel::AllocationError(RegisterShortage(num_qubits_, needed) + ", and " +
                                Vrel::AllocationError::FormatBytes(headroom) + " bytes are left to this process");
  // Built aside, so a part that fails to come up leaves the composite as it was.
  std::unordered_map<uint64_t, std::unique_ptr<IndividualSimulator>> parts;
  // seed_draws_ restarts at 0 while the parts are made and is put back if any part throws, so a
  // failed Initialize leaves the seed stream where it was.
  const uint64_t seed_draws = seed_draws_;
  seed_draws_ = 0;
  try {
    for (size_t i = 0; i < num_qubits_; ++i) parts[i] = MakePart(i);
  } catch (const std::bad_alloc&) {
    seed_draws_ = seed_draws;
    throw Vrel::AllocationError(RegisterShortage(num_qubits_, needed));
  } catch (...) {
    seed_draws_ = seed_draws;
    throw;
  }
  parts_ = std::move(parts);
  qubit_to_part_.resize(num_qubits_);
  for (size_t i = 0; i < num_qubits_; ++i) qubit_to_part_[i] = i;
  // Ids 0 to num_qubits_ - 1 are now taken, so parts split off later get ids from num_qubits_
  // upward.
  next_part_id_ = num_qubits_;
}

void CompositeSimulator::InitializeState(size_t, Amplitudes&&) {
  throw std::runtime_error("CompositeSimulator::InitializeState not supported");
}

void CompositeSimulator::InitializeState(size_t, const ComplexVector&) {
  throw std::runtime_error("CompositeSimulator::InitializeState not supported");
}

void CompositeSimulator::Configure(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) throw std::invalid_argument("Configuration key and value must not be null");
  const std::string name = key;
  // The method key is ignored, since the part type comes from the constructor.
  if (name == "method") return;
  if (name == "seed") {
    // A value that is not a seed is refused before it is stored, so it
    // cannot make every later Initialize fail.
    const uint64_t seed = ParseSeedText(value);
    settings_.Set(name, value);
    seed_ = seed;
    // Live parts are reseeded by their id, and seed_draws_ moves past every id used so far, so
    // later parts draw after them.
    for (auto& [id, part] : parts_) part->SetSeed(SplitMixSeed(id));
    seed_draws_ = std::max<uint64_t>(next_part_id_, num_qubits_);
    return;
  }
  // settings_ changes only after every live part has accepted the value.
  Configuration updated = settings_;
  updated.Set(name, value);
  // Spares are made with the stored settings, and a home must hold the
  // saved part's settings, which the new pair is not among.
  for (auto& pool : spares_) pool.clear();
  for (auto& [id, part] : parts_) {
    part->DropSnapshot();
    part->Configure(key, value);
  }
  settings_ = std::move(updated);
}

std::string CompositeSimulator::GetConfiguration(const char* key) const {
  // Returns an empty string before Initialize or for a null key.
  if (parts_.empty() || key == nullptr) return {};
  return settings_.Get(key);
}

size_t CompositeSimulator::AllocateQubits(size_t count) {
  // Once parts exist no qubits are added and 0 is returned; before that, the new qubits are
  // numbered from the old count.
  if (!parts_.empty()) return 0;
  const size_t first = num_qubits_;
  num_qubits_ += count;
  return first;
}

// Only the register goes; saved state, parked homes and spare pools stay.
void CompositeSimulator::Clear() {
  parts_.clear();
  qubit_to_part_.clear();
  num_qubits_ = 0;
}

// ---------------------------------------------------------- measurement

size_t CompositeSimulator::Measure(const QubitList& qubits) {
  CheckQubits(qubits);
  if (qubits.size() > 64) OutcomeBits::WarnMeasurementWidth();
  uint64_t result = 0;
  {
    NotificationPause pause(*this);
    for (size_t i = 0; i < qubits.size(); ++i) {
      // Each qubit is measured in its current part and split off at once, so a later qubit of the
      // list that shared that part is measured in the remaining part.
      const bool outcome = PartOf(qubits[i]).Measure({qubits[i]}) != 0;
      SplitQubit(qubits[i], outcome);
      // Only the first 64 outcomes fit in the result, with bit i for the i-th listed qubit; for
      // example, list {5, 2} measuring 1 then 0 gives 1.
      if (outcome && i < 64) result |= uint64_t{1} << i;
    }
  }
  NotifyObservers(qubits);
  return result;
}

std::vector<bool> CompositeSimulator::MeasureMany(const QubitList& qubits) {
  CheckQubits(qubits);
  std::vector<bool> result(qubits.size());
  {
    NotificationPause pause(*this);
    for (size_t i = 0; i < qubits.size(); ++i) {
      result[i] = PartOf(qubits[i]).Measure({qubits[i]}) != 0;
      SplitQubit(qubits[i], result[i]);
    }
  }
  NotifyObservers(qubits);
  return result;
}

void CompositeSimulator::ApplyReset(const QubitList& qubits) {
  CheckQubits(qubits);
  {
    NotificationPause pause(*this);
    for (Types::qubit_t q : qubits) {
      PartOf(q).ApplyReset({q});
      // After the reset q is |0>, so it splits off as outcome 0.
      SplitQubit(q, false);
    }
  }
  NotifyObservers(qubits);
}

uint64_t CompositeSimulator::MeasureNoCollapse() {
  if (num_qubits_ > 64) OutcomeBits::WarnRegisterWidth();
  uint64_t outcome = 0;
  // Parts are independent, so one draw from each, ORed together, is a draw of the whole register.
  for (auto& [id, part] : parts_) outcome |= part->MeasureNoCollapse();
  return outcome;
}

std::vector<bool> CompositeSimulator::MeasureNoCollapseMany() {
  std::vector<bool> bits(num_qubits_);
  for (auto& [id, part] : parts_) {
    const std::vector<bool> part_bits = part->MeasureNoCollapseMany();
    // Bits past the register's width are skipped, and each part sets only the bits that are true.
    for (size_t g = 0; g < part_bits.size() && g < bits.size(); ++g)
      if (part_bits[g]) bits[g] = true;
  }
  return bits;
}

std::vector<bool> CompositeSimulator::SampleBasisWith(std::mt19937_64& engine) {
  if (qubit_to_part_.size() != num_qubits_)
    throw std::runtime_error("CompositeSimulator: the simulator is not initialized");
  std::vector<bool> bits(num_qubits_);
  // drawn marks parts already sampled, so a part of several qubits is drawn once; ids at or beyond
  // next_part_id_ are not tracked there.
  std::vector<bool> drawn(next_part_id_);
  for (size_t q = 0; q < num_qubits_; ++q) {
    const uint64_t id = qubit_to_part_[q];
    if (id < drawn.size()) {
      if (drawn[id]) continue;
      drawn[id] = true;
    }
    IndividualSimulator& part = *parts_.at(id);
    // The scan of the register's own draw: the first index whose running
    // sum of squared norms reaches x in (0, 1], else (rounding) the last
    // index with weight.
    const uint64_t size = uint64_t{1} << part.GetNumberOfQubits();
    const double x = 1.0 - Utils::Uniform53(engine);
    uint64_t local = size;
    double running = 0.0;
    for (uint64_t i = 0; i < size && local == size; ++i) {
      running += std::norm(part.AmplitudeRaw(i));
      if (running >= x) local = i;
    }
    // If rounding leaves the running sum below x, the scan from the top takes the highest index
    // with nonzero weight; a part with no weight at all gives 0.
    for (uint64_t i = size; local == size && i-- > 0;)
      if (std::norm(part.AmplitudeRaw(i)) > 0.0) local = i;
    if (local == size) local = 0;
    // Bit l of the local draw becomes global qubit g's value.
    for (const auto& [g, l] : part.GetQubitMap())
      if (g < bits.size()) bits[g] = (local >> l) & 1u;
  }
  return bits;
}

template <class Key, class MakeKey>
std::unordered_map<Key, size_t> CompositeSimulator::Sample(const QubitList& qubits, size_t shots, MakeKey make_key) {
  CheckQubits(qubits);
  std::unordered_map<Key, size_t> counts;
  {
    NotificationPause pause(*this);
    if (shots == 1) {
      // A single shot needs no samplers: one draw of the whole register is keyed on register bits.
      ++counts[make_key(MeasureNoCollapseMany())];
    } else if (shots > 1) {
      // Only the parts that hold a listed qubit draw: the others are
      // independent of the outcome. Listed qubit i is bit `local[i]` of the
      // draw of part `slot[i]`.
      std::vector<IndividualSimulator*> drawing;
      std::vector<size_t> slot(qubits.size());
      std::vector<uint64_t> local(qubits.size());
      std::unordered_map<uint64_t, size_t> slot_of_part;
      for (size_t i = 0; i < qubits.size(); ++i) {
        const uint64_t id = qubit_to_part_[qubits[i]];
        // emplace returns the existing slot for a part already seen, so each part draws once per
        // shot however many listed qubits it holds.
        auto [it, inserted] = slot_of_part.emplace(id, drawing.size());
        if (inserted) drawing.push_back(parts_.at(id).get());
        slot[i] = it->second;
        local[i] = drawing[slot[i]]->LocalQubit(qubits[i]);
      }
      struct DropSamplers {
        std::vector<IndividualSimulator*>& parts;
        ~DropSamplers() {
          for (auto* part : parts) part->DropSampler();
        }
      } drop{drawing};
      for (auto* part : drawing) part->PrepareSampler();
      std::vector<uint64_t> draws(drawing.size());
      std::vector<bool> bits(qubits.size());
      // The words a bit-vector key holds on the heap (none for a number).
      const size_t key_bytes = std::is_same_v<Key, uint64_t> ? 0 : (qubits.size() + 63) / 64 * 8;
      // Billions of shots take minutes: Ctrl-C is looked for between shots.
      Utils::InterruptCheck interrupt;
      if (qubits.size() <= 64) {
        // Tallied packed, and turned into keys once per distinct outcome.
        std::unordered_map<uint64_t, size_t> raw;
        for (size_t shot = 0; shot < shots; ++shot) {
          interrupt();
          for (size_t s = 0; s < drawing.size(); ++s) draws[s] = drawing[s]->SampleLocal();
          uint64_t packed = 0;
          // Listed qubit i takes bit local[i] of its part's draw; for example, local 2 of draw
          // 0b101 gives 1, which is placed at bit i.
          for (size_t i = 0; i < qubits.size(); ++i) packed |= ((draws[slot[i]] >> local[i]) & 1u) << i;
          Vrel::CountShots(raw, packed, 1, qubits.size(), 0);
        }
        for (const auto& [packed, count] : raw) {
          for (size_t i = 0; i < qubits.size(); ++i) bits[i] = (packed >> i) & 1u;
          // make_key is called with listed = true, because bits now holds the listed qubits in
          // list order.
          Vrel::CountShots(counts, make_key(bits, true), count, qubits.size(), key_bytes);
        }
      } else {
        for (size_t shot = 0; shot < shots; ++shot) {
          interrupt();
          for (size_t s = 0; s < drawing.size(); ++s) draws[s] = drawing[s]->SampleLocal();
          for (size_t i = 0; i < qubits.size(); ++i) bits[i] = (draws[slot[i]] >> local[i]) & 1u;
          Vrel::CountShots(counts, make_key(bits, true), 1, qubits.size(), key_bytes);
        }
      }
    }
  }
  NotifyObservers(qubits);
  return counts;
}

IState::Counts CompositeSimulator::SampleCounts(const QubitList& qubits, size_t shots) {
  if (num_qubits_ > 64) OutcomeBits::WarnRegisterWidth();
  // A full outcome (one bit per register qubit) or the listed bits already.
  auto key = [&qubits](const std::vector<bool>& bits, bool listed = false) {
    uint64_t outcome = 0;
    for (size_t i = 0; i < qubits.size() && i < 64; ++i)
      if (listed ? bits[i] : bits[qubits[i]]) outcome |= uint64_t{1} << i;
    return outcome;
  };
  return Sample<uint64_t>(qubits, shots, key);
}

IState::CountsMany CompositeSimulator::SampleCountsMany(const QubitList& qubits, size_t shots) {
  auto key = [&qubits](const std::vector<bool>& bits, bool listed = false) {
    // Bits already in list order are the key itself.
    if (listed) return bits;
    std::vector<bool> outcome(qubits.size());
    for (size_t i = 0; i < qubits.size(); ++i) outcome[i] = bits[qubits[i]];
    return outcome;
  };
  return Sample<std::vector<bool>>(qubits, shots, key);
}

// ---------------------------------------------------------------- queries

std::complex<double> CompositeSimulator::Amplitude(uint64_t basis_index) {
  if (qubit_to_part_.size() != num_qubits_)
    throw std::runtime_error("CompositeSimulator: the simulator is not initialized");
  // The parts read only the bits of their own qubits; an index naming a
  // qubit the register does not have is no basis state of it.
  if (num_qubits_ < 64 && (basis_index >> num_qubits_) != 0) return 0.0;
  std::complex<double> product(1.0, 0.0);
  // The state is a product of parts, so its amplitude is the product of each part's amplitude.
  for (auto& [id, part] : parts_) product *= part->Amplitude(basis_index);
  return product;
}

std::complex<double> CompositeSimulator::AmplitudeRaw(uint64_t basis_index) {
  if (qubit_to_part_.size() != num_qubits_)
    throw std::runtime_error("CompositeSimulator: the simulator is not initialized");
  if (num_qubits_ < 64 && (basis_index >> num_qubits_) != 0) return 0.0;
  std::complex<double> product(1.0, 0.0);
  // Each part reads its raw amplitude at the local index that ToLocalIndex derives from the global
  // index.
  for (auto& [id, part] : parts_) product *= part->AmplitudeRaw(part->ToLocalIndex(basis_index));
  return product;
}

double CompositeSimulator::Probability(uint64_t basis_index) { return std::norm(Amplitude(basis_index)); }

std::vector<double> CompositeSimulator::Probabilities(const std::vector<uint64_t>& basis_indices) {
  std::vector<double> result;
  result.reserve(basis_indices.size());
  for (uint64_t index : basis_indices) result.push_back(Probability(index));
  return result;
}

std::complex<double> CompositeSimulator::ProjectOnZero() {
  if (qubit_to_part_.size() != num_qubits_)
    throw std::runtime_error("CompositeSimulator: the simulator is not initialized");
  std::complex<double> product(1.0, 0.0);
  // The all-zero state is itself a product, so its overlap is the product of each part's overlap
  // with it.
  for (auto& [id, part] : parts_) product *= part->ProjectOnZero();
  return product;
}

std::vector<double> CompositeSimulator::AllProbabilities() {
  // The qubit cap is checked before the 2^n vector is sized.
  if (num_qubits_ > kMaxEnumeratedQubits)
    throw std::length_error("CompositeSimulator::AllProbabilities: too many qubits to list every probability");
  if (qubit_to_part_.size() != num_qubits_)
    throw std::runtime_error("CompositeSimulator: the simulator is not initialized");
  if (num_qubits_ == 0) return {};
  const uint64_t count = uint64_t{1} << num_qubits_;
  const long double bytes = static_cast<long double>(count) * sizeof(double);
  // The headroom check refuses a vector too large for the memory left before any allocation is
  // tried.
  if (bytes > static_cast<long double>(Utils::MemoryHeadroomBytes()))
    throw Vrel::AllocationError("the probabilities of a composite register", num_qubits_, bytes);
  // The state is a product, so each probability is the product of the
  // parts' probabilities of their own bits.
  std::vector<double> result;
  try {
    result.assign(count, 1.0);
  } catch (const std::bad_alloc&) {
    throw Vrel::AllocationError("the probabilities of a composite register", num_qubits_, bytes);
  }
  for (auto& [id, part] : parts_) {
    const std::vector<double> local = part->AllProbabilities();
    std::vector<std::pair<uint64_t, uint64_t>> pairs(part->GetQubitMap().begin(), part->GetQubitMap().end());
    for (uint64_t i = 0; i < result.size(); ++i) {
      uint64_t l = 0;
      // Global index i is gathered into the part's local index; for a part mapping global 3 to
      // local 0 and global 1 to local 1, i = 0b1000 gives l = 1.
      for (const auto& [g, p] : pairs) l |= ((i >> g) & 1u) << p;
      result[i] *= local[l];
    }
  }
  return result;
}

double CompositeSimulator::ExpectationValue(const std::string& pauli_string) {
  for (char c : pauli_string)
    if (!Vrel::IsPauliLetter(c)) throw std::invalid_argument("Invalid operator in the Pauli string");
  if (qubit_to_part_.size() != num_qubits_)
    throw std::runtime_error("CompositeSimulator: the simulator is not initialized");
  // Beyond the register every qubit is |0>: I and Z act as 1, X and Y give 0.
  for (size_t i = num_qubits_; i < pauli_string.size(); ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(pauli_string[i])));
    if (c == 'X' || c == 'Y') return 0.0;
  }
  std::unordered_map<uint64_t, std::string> per_part;
  for (size_t i = 0; i < pauli_string.size() && i < num_qubits_; ++i) {
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(pauli_string[i])));
    if (c == 'I') continue;
    const uint64_t id = qubit_to_part_[i];
    const uint64_t position = parts_.at(id)->LocalQubit(i);
    std::string& text = per_part[id];
    if (text.size() < position + 1) text.resize(position + 1, 'I');
    text[position] = c;
  }
  double value = 1.0;
  // On a product state, a Pauli product's expectation value is the product of each part's
  // expectation value.
  for (const auto& [id, text] : per_part) value *= parts_.at(id)->ExpectationValue(text);
  return value;
}

// ------------------------------------------------------- save and restore

std::unique_ptr<CompositeSimulator> CompositeSimulator::Copy(bool with_saved) {
  auto copy = std::make_unique<CompositeSimulator>(part_type_);
  copy->qubit_to_part_ = qubit_to_part_;
  copy->num_qubits_ = num_qubits_;
  copy->next_part_id_ = next_part_id_;
  copy->multithreading_ = multithreading_;
  copy->settings_ = settings_;
  copy->seed_ = seed_;
  copy->seed_draws_ = seed_draws_;
  for (auto& [id, part] : parts_) copy->parts_[id] = part->ClonePart();
  if (with_saved && saved_) {
    // The saved composite is copied without its own saved state, and its parts are reseeded as the
    // saved_copies_-th copy; each such copy advances the count.
    copy->saved_ = saved_->Copy(false);
    for (auto& [id, part] : copy->saved_->parts_) SeedAsCopyOfSaved(*saved_->parts_.at(id), *part);
    ++saved_copies_;
  }
  return copy;
}

std::unique_ptr<ISimulator> CompositeSimulator::Clone() { return Copy(true); }

void CompositeSimulator::SaveState() {
  // saved_copies_ restarts, so copies and restores count from this save, and homes parked for an
  // earlier save are dropped.
  saved_ = Copy(false);
  saved_copies_ = 0;
  homes_.clear();
  for (auto& [id, part] : parts_) {
    // Parts up to kMaxSnapshotQubits keep a snapshot of the saved state, which makes them homes
    // that Restore can roll back in place; larger ones lose any old snapshot.
    if (part->IsZendraBased() && part->GetNumberOfQubits() <= kMaxSnapshotQubits)
      part->TakeSnapshot(IndividualSimulator::Snapshot::kSavedPart);
    else
      part->DropSnapshot();
  }
}

void CompositeSimulator::SeedAsCopyOfSaved(IndividualSimulator& saved_part, IndividualSimulator& copy) const {
  // The seed that the simulator's Clone gives its n-th copy (n counted from
  // the save, when the saved parts were made), whether the copy is a clone
  // or a home that takes the saved state back.
  const std::string seed_text = saved_part.GetConfiguration("seed");
  // A saved part without a seed leaves the copy's seed as it is.
  if (!seed_text.empty()) copy.SetSeed(Utils::SplitMix64(ParseSeedText(seed_text), saved_copies_));
}

void CompositeSimulator::RestoreState() { Restore(std::nullopt); }

void CompositeSimulator::RestoreSeeded(uint64_t seed) { Restore(seed); }

void CompositeSimulator::Restore(std::optional<uint64_t> shot_seed) {
  if (!saved_) return;
  using Snapshot = IndividualSimulator::Snapshot;
  // The parts that can take the saved state back from their snapshot: still
  // in place, or parked while another part had their id. A home that was
  // seeded after the save is not one (a copy of the saved part is not
  // seeded).
  auto home_of = [this](uint64_t id, IndividualSimulator& saved_part) -> std::unique_ptr<IndividualSimulator>* {
    std::unique_ptr<IndividualSimulator>* home = nullptr;
    // A live part counts only if it still holds the saved-part snapshot; otherwise a home parked
    // under that id is used.
    if (auto live = parts_.find(id); live != parts_.end() && live->second->GetSnapshot() == Snapshot::kSavedPart)
      home = &live->second;
    else if (auto parked = homes_.find(id); parked != homes_.end())
      home = &parked->second;
    // A home must have the same number of qubits as the saved part.
    if (home == nullptr || (*home)->GetNumberOfQubits() != saved_part.GetNumberOfQubits()) return nullptr;
    if (saved_part.GetConfiguration("seed").empty() && !(*home)->GetConfiguration("seed").empty()) return nullptr;
    return home;
  };
  // Copies first, so that a copy that fails leaves the composite as it was.
  std::unordered_map<uint64_t, std::unique_ptr<IndividualSimulator>> parts;
  parts.reserve(saved_->parts_.size());
  for (auto& [id, saved_part] : saved_->parts_) {
    if (home_of(id, *saved_part) != nullptr) continue;
    auto copy = saved_part->ClonePart();
    if (!shot_seed) SeedAsCopyOfSaved(*saved_part, *copy);
    // Small copies take a snapshot so that they serve as homes at the next Restore.
    if (copy->IsZendraBased() && copy->GetNumberOfQubits() <= kMaxSnapshotQubits)
      copy->TakeSnapshot(Snapshot::kSavedPart);
    parts[id] = std::move(copy);
  }
  for (auto& [id, saved_part] : saved_->parts_) {
    std::unique_ptr<IndividualSimulator>* home = home_of(id, *saved_part);
    if (home == nullptr) continue;
    // Homes are moved out of parts_ or homes_, leaving null entries behind, and rolled back to the
    // saved state.
    std::unique_ptr<IndividualSimulator> part = std::move(*home);
    part->ResumeSnapshot(*saved_part);
    if (part->GetMultithreading() != saved_->multithreading_) part->SetMultithreading(saved_->multithreading_);
    if (!shot_seed) SeedAsCopyOfSaved(*saved_part, *part);
    parts[id] = std::move(part);
  }
  if (shot_seed) {
    // As Configure with the seed would seed the restored register: part d
    // from the d-th SplitMix64 output, later parts from the outputs after.
    for (auto& [id, part] : parts) part->SetSeed(Utils::SplitMix64(*shot_seed, id));
  }
  // Each restore counts as one more copy of the saved state when the next seeds are derived.
  ++saved_copies_;
  // Parked entries left null by the move above are erased.
  for (auto it = homes_.begin(); it != homes_.end();) it = it->second ? std::next(it) : homes_.erase(it);
  // Live parts not taken as homes are retired, so they can be pooled or parked.
  for (auto& [id, part] : parts_)
    if (part) Retire(id, std::move(part));
  parts_ = std::move(parts);
  // The register layout is taken from the saved composite.
  part_type_ = saved_->part_type_;
  qubit_to_part_ = saved_->qubit_to_part_;
  num_qubits_ = saved_->num_qubits_;
  next_part_id_ = saved_->next_part_id_;
  multithreading_ = saved_->multithreading_;
  // With a shot seed, the composite adopts it, and later part seeds continue after every id in
  // use.
  if (shot_seed) {
    seed_ = *shot_seed;
    seed_draws_ = std::max<uint64_t>(next_part_id_, num_qubits_);
  }
}

void CompositeSimulator::Flush() {
  for (auto& [id, part] : parts_) part->Flush();
}

void CompositeSimulator::SaveStateByMove() {
  for (auto& [id, part] : parts_) part->SaveStateByMove();
}

void CompositeSimulator::RestoreStateByMove() {
  for (auto& [id, part] : parts_) part->RestoreStateByMove();
}

void CompositeSimulator::SetMultithreading(bool enable) {
  multithreading_ = enable;
  for (auto& [id, part] : parts_) part->SetMultithreading(enable);
}

// ------------------------------------------------------------------ gates

template <class Call>
void CompositeSimulator::OneQubitGate(qubit_t q, Call call) {
  CheckQubit(q);
  call(PartOf(q));
  NotifyObservers({q});
}

template <class Call>
void CompositeSimulator::TwoQubitGate(qubit_t first, qubit_t second, const QubitList& notified, Call call) {
  CheckQubit(first);
  CheckQubit(second);
  // Both qubits are checked before the join, so a bad index throws before any part is changed.
  JoinParts(first, second);
  call(PartOf(first));
  NotifyObservers(notified);
}

template <class Call>
void CompositeSimulator::ThreeQubitGate(qubit_t first, qubit_t second, qubit_t third, Call call) {
  CheckQubit(first);
  CheckQubit(second);
  CheckQubit(third);
  JoinParts(first, second);
  // Joining first with second and then first with third leaves all three in first's part.
  JoinParts(first, third);
  call(PartOf(first));
  NotifyObservers({third, second, first});
}

void CompositeSimulator::ApplyGenericOneQubitGate(qubit_t q, const Matrix& m) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyGenericOneQubitGate(q, m); });
}
void CompositeSimulator::ApplyP(qubit_t q, double lambda) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyP(q, lambda); });
}
void CompositeSimulator::ApplyX(qubit_t q) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyX(q); });
}
void CompositeSimulator::ApplyY(qubit_t q) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyY(q); });
}
void CompositeSimulator::ApplyZ(qubit_t q) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyZ(q); });
}
void CompositeSimulator::ApplyH(qubit_t q) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyH(q); });
}
void CompositeSimulator::ApplyS(qubit_t q) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyS(q); });
}
void CompositeSimulator::ApplySDG(qubit_t q) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplySDG(q); });
}
void CompositeSimulator::ApplyT(qubit_t q) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyT(q); });
}
void CompositeSimulator::ApplyTDG(qubit_t q) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyTDG(q); });
}
void CompositeSimulator::ApplySx(qubit_t q) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplySx(q); });
}
void CompositeSimulator::ApplySxDAG(qubit_t q) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplySxDAG(q); });
}
void CompositeSimulator::ApplyK(qubit_t q) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyK(q); });
}
void CompositeSimulator::ApplyRx(qubit_t q, double theta) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyRx(q, theta); });
}
void CompositeSimulator::ApplyRy(qubit_t q, double theta) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyRy(q, theta); });
}
void CompositeSimulator::ApplyRz(qubit_t q, double theta) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyRz(q, theta); });
}
void CompositeSimulator::ApplyU(qubit_t q, double theta, double phi, double lambda, double gamma) {
  OneQubitGate(q, [&](IndividualSimulator& p) { p.ApplyU(q, theta, phi, lambda, gamma); });
}

void CompositeSimulator::ApplyGenericTwoQubitGate(qubit_t q0, qubit_t q1, const Matrix& m) {
  TwoQubitGate(q0, q1, {q0, q1}, [&](IndividualSimulator& p) { p.ApplyGenericTwoQubitGate(q0, q1, m); });
}
void CompositeSimulator::ApplyCX(qubit_t c, qubit_t t) {
  TwoQubitGate(c, t, {t, c}, [&](IndividualSimulator& p) { p.ApplyCX(c, t); });
}
void CompositeSimulator::ApplyCY(qubit_t c, qubit_t t) {
  TwoQubitGate(c, t, {t, c}, [&](IndividualSimulator& p) { p.ApplyCY(c, t); });
}
void CompositeSimulator::ApplyCZ(qubit_t c, qubit_t t) {
  TwoQubitGate(c, t, {t, c}, [&](IndividualSimulator& p) { p.ApplyCZ(c, t); });
}
void CompositeSimulator::ApplyCP(qubit_t c, qubit_t t, double lambda) {
  TwoQubitGate(c, t, {t, c}, [&](IndividualSimulator& p) { p.ApplyCP(c, t, lambda); });
}
void CompositeSimulator::ApplyCRx(qubit_t c, qubit_t t, double theta) {
  TwoQubitGate(c, t, {t, c}, [&](IndividualSimulator& p) { p.ApplyCRx(c, t, theta); });
}
void CompositeSimulator::ApplyCRy(qubit_t c, qubit_t t, double theta) {
  TwoQubitGate(c, t, {t, c}, [&](IndividualSimulator& p) { p.ApplyCRy(c, t, theta); });
}
void CompositeSimulator::ApplyCRz(qubit_t c, qubit_t t, double theta) {
  TwoQubitGate(c, t, {t, c}, [&](IndividualSimulator& p) { p.ApplyCRz(c, t, theta); });
}
void CompositeSimulator::ApplyCH(qubit_t c, qubit_t t) {
  TwoQubitGate(c, t, {t, c}, [&](IndividualSimulator& p) { p.ApplyCH(c, t); });
}
void CompositeSimulator::ApplyCSx(qubit_t c, qubit_t t) {
  TwoQubitGate(c, t, {t, c}, [&](IndividualSimulator& p) { p.ApplyCSx(c, t); });
}
void CompositeSimulator::ApplyCSxDAG(qubit_t c, qubit_t t) {
  TwoQubitGate(c, t, {t, c}, [&](IndividualSimulator& p) { p.ApplyCSxDAG(c, t); });
}
void CompositeSimulator::ApplySwap(qubit_t a, qubit_t b) {
  TwoQubitGate(a, b, {b, a}, [&](IndividualSimulator& p) { p.ApplySwap(a, b); });
}
void CompositeSimulator::ApplyCU(qubit_t c, qubit_t t, double theta, double phi, double lambda, double gamma) {
  TwoQubitGate(c, t, {t, c}, [&](IndividualSimulator& p) { p.ApplyCU(c, t, theta, phi, lambda, gamma); });
}
void CompositeSimulator::ApplyCCX(qubit_t c1, qubit_t c2, qubit_t t) {
  ThreeQubitGate(c1, c2, t, [&](IndividualSimulator& p) { p.ApplyCCX(c1, c2, t); });
}
void CompositeSimulator::ApplyCSwap(qubit_t c, qubit_t a, qubit_t b) {
  ThreeQubitGate(c, a, b, [&](IndividualSimulator& p) { p.ApplyCSwap(c, a, b); });
}

void CompositeSimulator::ApplyNop() {
  // The no-op goes to qubit 0's part only, and does nothing before Initialize or on an empty
  // register.
  if (num_qubits_ > 0 && qubit_to_part_.size() == num_qubits_) PartOf(0).ApplyNop();
}

}  // namespace Simulators::Private
