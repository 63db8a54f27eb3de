// Gate fusion in the state-vector and density-matrix slots: every run gives
// what the unfused run gives, to rounding, with the same seeded measurement
// outcomes and the same observer notifications at the same moments.

#include "simulators/private/zendra_fusion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>

#include "circuits/circuit.h"
#include "circuits/factory.h"
#include "circuits/measurements.h"
#include "circuits/quantum_channel_operation.h"
#include "test_support/dense_reference.h"
#include "test_support/zendra_adapter.h"
#include "utils/interrupt.h"

namespace {

using Simulators::SimulationType;
using Simulators::Private::FusionMode;
namespace ref = TestSupport;

// Sets the process-wide mode for one scope.
class ModeScope {
 public:
  explicit ModeScope(FusionMode mode) : saved_(Simulators::Private::GetFusionMode()) {
    Simulators::Private::SetFusionMode(mode);
  }
  ~ModeScope() { Simulators::Private::SetFusionMode(saved_); }

 private:
  FusionMode saved_;
};

// Reads the state inside every notification: a queued gate that had not
// reached the state by then would show.
class ReadingObserver : public Simulators::ISimulatorObserver {
 public:
  explicit ReadingObserver(Simulators::ISimulator* sim) : sim_(sim) {}
  void Update(const std::vector<Types::qubit_t>& qubits) override {
    seen.push_back(qubits);
    reads.push_back(sim_->Probability(0));
  }
  std::vector<std::vector<Types::qubit_t>> seen;
  std::vector<double> reads;

 private:
  Simulators::ISimulator* sim_;
};

std::string RandomPauli(size_t n, std::mt19937_64& rng) {
  std::string p(n, 'I');
  for (auto& c : p) c = "IXYZ"[rng() % 4];
  return p;
}

// A random program of gates of every kind (generic matrices too) with
// measurements, resets, channels (density matrix), reads of the state,
// save/restore and clones between them. Returns everything it read, in
// order; the same program seed gives the same calls.
std::vector<double> RunProgram(Simulators::ISimulator& sim, SimulationType type, size_t n, size_t gates,
                               uint64_t program_seed) {
  std::mt19937_64 rng(program_seed);
  std::vector<double> trace;
  const auto calls = ref::RandomCircuit(n, gates, rng);
  bool saved = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    ref::Replay(sim, calls[i]);
    const auto action = rng() % 24;
    const Types::qubit_t q = rng() % n;
    switch (action) {
      case 0:
        trace.push_back(sim.MeasureMany({q})[0]);
        break;
      case 1:
        sim.ApplyReset({q, (q + 1) % n});
        break;
      case 2:
        trace.push_back(sim.Probability(rng() % (uint64_t{1} << n)));
        break;
      case 3:
        trace.push_back(sim.ExpectationValue(RandomPauli(n, rng)));
        break;
      case 4:
        sim.SaveState();
        saved = true;
        break;
      case 5:
        if (saved) sim.RestoreState();
        break;
      case 6: {
        const auto copy = sim.Clone();
        trace.push_back(copy->Probability(0));
        break;
      }
      case 7:
        if (type == SimulationType::DensityMatrix) {
          const double p = 0.1 + 0.3 * static_cast<double>(rng() % 100) / 100.0;
          std::vector<ref::Matrix> kraus = {std::sqrt(1 - p) * ref::Matrix::Identity(2, 2), std::sqrt(p) * ref::Y()};
          sim.ApplyQuantumChannel({q}, Circuits::QuantumChannel(std::move(kraus)));
        }
        break;
      default:
        break;
    }
  }
  for (double p : sim.AllProbabilities()) trace.push_back(p);
  trace.push_back(sim.ExpectationValue(std::string(n, 'X')));
  if (type == SimulationType::Statevector)
    for (uint64_t i = 0; i < (uint64_t{1} << n); i += 7) {
      trace.push_back(sim.Amplitude(i).real());
      trace.push_back(sim.Amplitude(i).imag());
    }
  else
    trace.push_back(sim.DensityMatrixPurity());
  return trace;
}

// Each case runs the same seeded program without fusion and with it; below
// the size where the cost model turns fusion on, `Always` forces it.
TEST(ZendraFusion, FusedProgramsEqualUnfusedOnes) {
  const struct Case {
    SimulationType type;
    size_t n;
    FusionMode mode;
    size_t gates;
    uint64_t programs;
  } cases[] = {
      {SimulationType::Statevector, 5, FusionMode::Always, 300, 3},
      {SimulationType::Statevector, 14, FusionMode::Auto, 120, 1},
      {SimulationType::DensityMatrix, 3, FusionMode::Always, 300, 3},
      {SimulationType::DensityMatrix, 7, FusionMode::Auto, 120, 1},
  };
  for (const auto& c : cases) {
    for (uint64_t program_seed = 11; program_seed < 11 + c.programs; ++program_seed) {
      std::vector<double> plain, fused;
      {
        ModeScope off(FusionMode::Off);
        auto sim = ref::MakeAdapter(c.type, c.n, "4242");
        plain = RunProgram(*sim, c.type, c.n, c.gates, program_seed);
      }
      const uint64_t before = Simulators::Private::FusedBlocksApplied();
      {
        ModeScope on(c.mode);
        auto sim = ref::MakeAdapter(c.type, c.n, "4242");
        fused = RunProgram(*sim, c.type, c.n, c.gates, program_seed);
      }
      const std::string where = std::string(Simulators::GetMethodName(c.type)) + " n " + std::to_string(c.n) +
                                " program seed " + std::to_string(program_seed) + " adapter seed 4242";
      EXPECT_GT(Simulators::Private::FusedBlocksApplied(), before) << where;
      ASSERT_EQ(plain.size(), fused.size()) << where;
      for (size_t i = 0; i < plain.size(); ++i) EXPECT_NEAR(plain[i], fused[i], 1e-10) << where << " read " << i;
    }
  }
}

// A quantum Fourier transform after a layer of rotations (so that every
// amplitude matters), through the adapter's own gate calls: the fused run
// applies diagonal blocks and ends where the unfused run ends.
TEST(ZendraFusion, FourierTransformTakesDiagonalBlocks) {
  const struct Case {
    SimulationType type;
    size_t n;
    FusionMode mode;
  } cases[] = {
      {SimulationType::Statevector, 15, FusionMode::Auto},
      {SimulationType::Statevector, 6, FusionMode::Always},
      {SimulationType::DensityMatrix, 7, FusionMode::Auto},
      {SimulationType::DensityMatrix, 4, FusionMode::Always},
  };
  for (const auto& c : cases) {
    auto run = [&](FusionMode mode) {
      ModeScope scope(mode);
      auto sim = ref::MakeAdapter(c.type, c.n, "17");
      for (size_t q = 0; q < c.n; ++q) sim->ApplyRy(q, 0.3 + 0.11 * static_cast<double>(q));
      for (size_t q = 0; q < c.n; ++q) {
        sim->ApplyH(q);
        for (size_t j = q + 1; j < c.n; ++j) sim->ApplyCP(j, q, ref::kPi / static_cast<double>(1 << (j - q)));
      }
      std::vector<double> trace = sim->AllProbabilities();
      std::mt19937_64 rng(99);
      for (int k = 0; k < 8; ++k) trace.push_back(sim->ExpectationValue(RandomPauli(c.n, rng)));
      if (c.type == SimulationType::Statevector)
        for (uint64_t i = 0; i < (uint64_t{1} << c.n); i += 5) {
          trace.push_back(sim->Amplitude(i).real());
          trace.push_back(sim->Amplitude(i).imag());
        }
      return trace;
    };
    const std::vector<double> plain = run(FusionMode::Off);
    const uint64_t before = Simulators::Private::DiagonalBlocksApplied();
    const std::vector<double> fused = run(c.mode);
    const std::string where = std::string(Simulators::GetMethodName(c.type)) + " n " + std::to_string(c.n);
    EXPECT_GT(Simulators::Private::DiagonalBlocksApplied(), before) << where;
    ASSERT_EQ(plain.size(), fused.size()) << where;
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_NEAR(plain[i], fused[i], 1e-10) << where << " read " << i;
  }
}

// Stages of controlled phases with random angles that share one qubit q
// (qubit 0, the top qubit and qubits between), q the control of some and the
// target of others, their other qubits below and above q, each stage after
// an H or an RY on q: with fusion off, on and always, the state-vector slot
// gives the gates applied one by one from their definition.
TEST(ZendraFusion, ControlledPhaseStagesMatchTheDefinition) {
  const size_t n = 15;
  const uint64_t seed = 5151;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> angle(-3.2, 3.2);
  struct Call {
    int kind;  // 0 RY, 1 H, 2 CP
    size_t a, b;
    double theta;
  };
  std::vector<Call> calls;
  for (size_t q = 0; q < n; ++q) calls.push_back({0, q, 0, angle(rng)});
  for (size_t q : {size_t{0}, n - 1, size_t{6}, size_t{1}, size_t{11}}) {
    calls.push_back({q % 2 ? 0 : 1, q, 0, angle(rng)});
    for (size_t j = 0; j < n; ++j)
      if (j != q && rng() % 4 != 0) calls.push_back(rng() % 2 ? Call{2, q, j, angle(rng)} : Call{2, j, q, angle(rng)});
  }
  ref::Vector want = ref::ZeroState(n);
  for (const Call& c : calls) {
    if (c.kind == 0) want = ref::ApplyLocal(ref::Ry(c.theta), {c.a}, want);
    if (c.kind == 1) want = ref::ApplyLocal(ref::H(), {c.a}, want);
    if (c.kind == 2) want = ref::ApplyLocal(ref::Controlled(ref::Phase(c.theta)), {c.b, c.a}, want);
  }
  for (FusionMode mode : {FusionMode::Off, FusionMode::Auto, FusionMode::Always}) {
    ModeScope scope(mode);
    const uint64_t before = Simulators::Private::DiagonalBlocksApplied();
    auto sim = ref::MakeAdapter(SimulationType::Statevector, n, "23");
    for (const Call& c : calls) {
      if (c.kind == 0) sim->ApplyRy(c.a, c.theta);
      if (c.kind == 1) sim->ApplyH(c.a);
      if (c.kind == 2) sim->ApplyCP(c.a, c.b, c.theta);
    }
    double worst = 0.0;
    for (uint64_t i = 0; i < (uint64_t{1} << n); ++i)
      worst = std::max(worst, std::abs(sim->Amplitude(i) - want(static_cast<Eigen::Index>(i))));
    const std::string where = "seed " + std::to_string(seed) + " mode " + std::to_string(static_cast<int>(mode));
    EXPECT_LT(worst, 1e-12) << where;
    if (mode != FusionMode::Off) EXPECT_GE(Simulators::Private::DiagonalBlocksApplied(), before + 5) << where;
  }
}

// Where a pass costs less than building a block (a small state on its own
// core), the cost model keeps every gate as it is.
TEST(ZendraFusion, SmallStatesAreNotFused) {
  ModeScope automatic(FusionMode::Auto);
  for (auto [type, n] : {std::pair{SimulationType::Statevector, size_t{8}}, {SimulationType::DensityMatrix, 4}}) {
    const uint64_t before = Simulators::Private::FusedBlocksApplied();
    auto sim = ref::MakeAdapter(type, n, "7");
    RunProgram(*sim, type, n, 100, 3);
    EXPECT_EQ(Simulators::Private::FusedBlocksApplied(), before) << Simulators::GetMethodName(type);
  }
}

// Ctrl-C is looked for between the blocks of a window, not only once the
// window is done. The host's poll takes longer than the least time between
// two polls, so every check asks it: it lets the window start (the check
// before planning and the one before the first step) and stops the run at
// the next step, so at most one block of the window reaches the state.
std::atomic<int> fusion_polls{0};
bool InterruptAtThirdPoll() {
  std::this_thread::sleep_for(Utils::kInterruptPollInterval + std::chrono::milliseconds(5));
  return fusion_polls.fetch_add(1) >= 2;
}

TEST(ZendraFusion, AnInterruptStopsAWindowBetweenItsBlocks) {
  ModeScope always(FusionMode::Always);
  for (SimulationType type : {SimulationType::Statevector, SimulationType::DensityMatrix}) {
    const size_t n = 6;
    auto queue_layers = [n](Simulators::ISimulator& sim) {
      for (int layer = 0; layer < 12; ++layer) {
        for (size_t q = 0; q < n; ++q) sim.ApplyRy(q, 0.1 + 0.01 * static_cast<double>(q + layer));
        for (size_t q = layer % 2; q + 1 < n; q += 2) sim.ApplyCX(q, q + 1);
      }
    };
    const std::string where = Simulators::GetMethodName(type);
    auto whole = ref::MakeAdapter(type, n, "5");
    queue_layers(*whole);
    const uint64_t before_whole = Simulators::Private::FusedBlocksApplied();
    whole->AllProbabilities();
    const uint64_t window_blocks = Simulators::Private::FusedBlocksApplied() - before_whole;
    ASSERT_GE(window_blocks, 3u) << where;

    auto sim = ref::MakeAdapter(type, n, "5");
    queue_layers(*sim);
    fusion_polls = 0;
    Utils::SetInterruptPoll(&InterruptAtThirdPoll);
    std::this_thread::sleep_for(Utils::kInterruptPollInterval + std::chrono::milliseconds(5));
    const uint64_t before = Simulators::Private::FusedBlocksApplied();
    EXPECT_THROW(sim->AllProbabilities(), Utils::Interrupted) << where;
    const uint64_t applied = Simulators::Private::FusedBlocksApplied() - before;
    Utils::SetInterruptPoll(nullptr);
    Utils::ClearInterrupt();
    EXPECT_EQ(fusion_polls.load(), 3) << where;
    EXPECT_LE(applied, 1u) << where;
  }
}

// Observers hear of every gate, in order, at the call, and the state they
// read then already holds the gate.
TEST(ZendraFusion, ObserversSeeEveryGateAtItsCall) {
  for (SimulationType type : {SimulationType::Statevector, SimulationType::DensityMatrix}) {
    std::vector<std::vector<Types::qubit_t>> seen[2];
    std::vector<double> reads[2];
    size_t counts[2] = {0, 0};
    const FusionMode modes[2] = {FusionMode::Off, FusionMode::Always};
    for (int m = 0; m < 2; ++m) {
      ModeScope scope(modes[m]);
      auto sim = ref::MakeAdapter(type, 4, "99");
      auto reading = std::make_shared<ReadingObserver>(sim.get());
      auto counting = std::make_shared<ref::CountingObserver>();
      sim->RegisterObserver(reading);
      sim->RegisterObserver(counting);
      std::mt19937_64 rng(515);
      const auto calls = ref::RandomCircuit(4, 64, rng);
      for (size_t i = 0; i < calls.size(); ++i) {
        ref::Replay(*sim, calls[i]);
        // One notification per gate call, as it returns.
        EXPECT_EQ(counting->seen.size(), i + 1) << Simulators::GetMethodName(type);
      }
      sim->MeasureMany({0, 2});
      counts[m] = counting->seen.size();
      seen[m] = reading->seen;
      reads[m] = reading->reads;
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(seen[0], seen[1]);
    ASSERT_EQ(reads[0].size(), reads[1].size());
    for (size_t i = 0; i < reads[0].size(); ++i) EXPECT_NEAR(reads[0][i], reads[1][i], 1e-10) << i;
  }
}

// A gate the engine refuses is refused at its call, with the engine's
// message, and the gates queued before it are kept.
TEST(ZendraFusion, BadGatesFailAtTheirCall) {
  ModeScope on(FusionMode::Always);
  for (SimulationType type : {SimulationType::Statevector, SimulationType::DensityMatrix}) {
    auto sim = ref::MakeAdapter(type, 3, "5");
    auto plain = ref::MakeAdapter(type, 3, "5");
    sim->ApplyH(0);
    sim->ApplyCX(0, 1);
    EXPECT_THROW(sim->ApplyCX(1, 3), std::exception);
    EXPECT_THROW(sim->ApplyCX(1, 1), std::invalid_argument);
    sim->ApplyRy(2, 0.4);
    {
      ModeScope off(FusionMode::Off);
      plain->ApplyH(0);
      plain->ApplyCX(0, 1);
      plain->ApplyRy(2, 0.4);
    }
    const auto a = sim->AllProbabilities(), b = plain->AllProbabilities();
    for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-12) << Simulators::GetMethodName(type);
  }
}

// A circuit with mid-circuit measurements, conditions on their bits, resets
// with one-flags and (for the density matrix) channels, run through the
// circuit model: the same classical bits and the same final state.
TEST(ZendraFusion, DynamicCircuitsKeepTheirOutcomes) {
  using Circuits::CircuitFactory;
  using Circuits::QuantumGateType;
  const size_t n = 6;
  const uint64_t seed = 8080;
  std::mt19937_64 rng(seed);
  auto circuit = std::make_shared<Circuits::Circuit<double>>();
  size_t bit = 0;
  for (const auto& g : ref::RandomNamedCircuit(n, 240, rng)) {
    std::vector<size_t> q = g.qubits;
    q.resize(3, 0);
    auto gate = CircuitFactory<double>::CreateGate(g.type, q[0], q[1], q[2], g.params[0], g.params[1], g.params[2],
                                                   g.params[3]);
    const auto roll = rng() % 12;
    if (roll == 0 && bit > 0) {
      circuit->AddOperation(CircuitFactory<double>::CreateConditionalGate(
          gate, CircuitFactory<double>::CreateEqualCondition({rng() % bit}, {true})));
      continue;
    }
    circuit->AddOperation(gate);
    if (roll == 1 && bit < n) {
      circuit->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
          Circuits::MeasurementOperation<double>::QubitBitPairs{{rng() % n, bit}}));
      ++bit;
    } else if (roll == 2) {
      circuit->AddOperation(CircuitFactory<double>::CreateReset({rng() % n}, {rng() % 2 == 0}));
    } else if (roll == 3) {
      std::vector<ref::Matrix> kraus = {std::sqrt(0.8) * ref::Matrix::Identity(2, 2), std::sqrt(0.2) * ref::Z()};
      circuit->AddOperation(std::make_shared<Circuits::QuantumChannelOperation<double>>(
          std::vector<Types::qubit_t>{rng() % n}, Circuits::QuantumChannel(std::move(kraus))));
    }
  }
  for (SimulationType type : {SimulationType::Statevector, SimulationType::DensityMatrix}) {
    std::vector<bool> bits[2];
    std::vector<double> probabilities[2];
    const FusionMode modes[2] = {FusionMode::Off, FusionMode::Always};
    for (int m = 0; m < 2; ++m) {
      ModeScope scope(modes[m]);
      std::shared_ptr<Simulators::ISimulator> sim = ref::MakeAdapter(type, n, "31337");
      Circuits::OperationState state(n);
      for (int shot = 0; shot < 4; ++shot) {
        sim->Reset();
        if (type == SimulationType::Statevector) {
          // The state vector has no exact channels: run the circuit without them.
          auto unitary = std::make_shared<Circuits::Circuit<double>>();
          for (const auto& op : circuit->GetOperations())
            if (op->GetType() != Circuits::OperationType::QuantumChannel) unitary->AddOperation(op);
          unitary->Execute(sim, state);
        } else {
          circuit->Execute(sim, state);
        }
        const auto b = state.GetAllBits();
        bits[m].insert(bits[m].end(), b.begin(), b.end());
      }
      probabilities[m] = sim->AllProbabilities();
    }
    const std::string where = std::string(Simulators::GetMethodName(type)) + " seed " + std::to_string(seed);
    EXPECT_EQ(bits[0], bits[1]) << where;
    for (size_t i = 0; i < probabilities[0].size(); ++i)
      EXPECT_NEAR(probabilities[0][i], probabilities[1][i], 1e-10) << where;
  }
}

}  // namespace
