// Circuit execution against the recording simulator and the classical
// register, and the prefix execution used by incremental evolution.
#include <gtest/gtest.h>

#include "circuits/circuit.h"
#include "circuits/conditional.h"
#include "circuits/delay.h"
#include "circuits/measurements.h"
#include "circuits/quantum_channel_operation.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"
#include "test_support/recording_simulator.h"

namespace {

using namespace Circuits;
using TestSupport::RecordingSimulator;
using Calls = std::vector<std::string>;
using Qubits = std::vector<Types::qubit_t>;
using OpPtr = std::shared_ptr<IOperation<double>>;

OpPtr Measure(std::vector<std::pair<Types::qubit_t, size_t>> pairs) {
  return std::make_shared<MeasurementOperation<>>(pairs);
}
OpPtr IfBits(OpPtr op, std::vector<size_t> bits, std::vector<bool> values) {
  auto cond = std::make_shared<EqualCondition>(bits, values);
  if (op->GetType() == OperationType::Measurement) return std::make_shared<ConditionalMeasurement<>>(op, cond);
  return std::make_shared<ConditionalGate<>>(op, cond);
}
OpPtr X(Types::qubit_t q) { return std::make_shared<XGate<>>(q); }
OpPtr H(Types::qubit_t q) { return std::make_shared<HadamardGate<>>(q); }

// Execute is given a null simulator here. The register started as three true bits and ends as
// three false bits, so the top-level run still clears it even though neither the X nor the
// measurement has anywhere to apply.
TEST(Execution, EmptySimulatorClearsTheRegisterAndAppliesNothing) {
  Circuit<> circuit;
  circuit.AddOperation(X(0));
  circuit.AddOperation(Measure({{0, 0}}));
  OperationState state(std::vector<bool>{true, true, true});
  circuit.Execute(nullptr, state);
  EXPECT_EQ(state.GetAllBits(), std::vector<bool>(3, false));
}

TEST(Execution, MeasurementsAndConditionsProduceTheExactCallSequence) {
  // H 0; measure 0 -> bit 0; X 1 if bit 0 == 1; measure 1 -> bit 1;
  // Z 2 if bits (0, 1) == (0, 0).
  Circuit<> circuit;
  // The same circuit is run once for each scripted outcome of the first measurement. The expected
  // call lists trace both branches of the two conditions.
  circuit.AddOperation(H(0));
  circuit.AddOperation(Measure({{0, 0}}));
  circuit.AddOperation(IfBits(X(1), {0}, {true}));
  circuit.AddOperation(Measure({{1, 1}}));
  circuit.AddOperation(IfBits(std::make_shared<ZGate<>>(2), {0, 1}, {false, false}));

  for (bool outcome : {true, false}) {
    // Each pass uses a fresh simulator, so its recorded calls and qubit values start empty and do
    // not carry over from the previous pass.
    auto sim = std::make_shared<RecordingSimulator>(3);
    // scripted_outcomes fixes the result the recording simulator returns for the first
    // measurement, standing in for the random result of H on qubit 0.
    sim->scripted_outcomes = {outcome};
    OperationState state(2, true);  // stale bits from an earlier run
    circuit.Execute(sim, state);
    if (outcome) {
      // With outcome 1, the condition on bit 0 holds and X 1 runs, so qubit 1 then measures 1.
      // Bits (1, 1) fail the last condition, and its only trace is one IncrementUpcomingGateIndex.
      EXPECT_EQ(sim->calls,
                Calls({"ApplyH(0)", "MeasureMany(0)", "ApplyX(1)", "MeasureMany(1)", "IncrementUpcomingGateIndex()"}));
      EXPECT_EQ(state.GetAllBits(), std::vector<bool>({true, true}));
    } else {
      // With outcome 0, the skipped X leaves an IncrementUpcomingGateIndex in its place. Qubit 1
      // measures 0, so bits (0, 0) match and Z 2 runs.
      EXPECT_EQ(sim->calls,
                Calls({"ApplyH(0)", "MeasureMany(0)", "IncrementUpcomingGateIndex()", "MeasureMany(1)", "ApplyZ(2)"}));
      // The register began as two true bits yet ends (0, 0). This shows the stale values were
      // cleared before the run and then overwritten only by the measurements.
      EXPECT_EQ(state.GetAllBits(), std::vector<bool>({false, false}));
    }
    // Qubit 1 ends equal to the outcome of qubit 0.
    EXPECT_EQ(sim->Bit(1), outcome);
  }
}

TEST(Execution, MeasurementOutcomesLandInTheirPairedBits) {
  // X 0; CX 0 1; X 2; measure (0 -> 2), (1 -> 0), (2 -> 5): bit 5 is beyond
  // the 3-bit register and is dropped.
  Circuit<> circuit;
  circuit.AddOperation(X(0));
  circuit.AddOperation(std::make_shared<CXGate<>>(0, 1));
  // Outcomes are written by pair, not by position. Qubit 0 is 1 after the X and goes to bit 2, and
  // the CX copies it so qubit 1 (also 1) goes to bit 0. The untouched qubit 3 gives 0 to bit 1,
  // and qubit 2's 0 would go to bit 5, which is dropped. The result is {1, 0, 1}.
  circuit.AddOperation(Measure({{0, 2}, {1, 0}, {3, 1}, {2, 5}}));
  auto sim = std::make_shared<RecordingSimulator>(4);
  OperationState state(3);
  circuit.Execute(sim, state);
  // The simulator receives a single MeasureMany call whose qubits follow the pair order, not
  // sorted order.
  EXPECT_EQ(sim->calls, Calls({"ApplyX(0)", "ApplyCX(0,1)", "MeasureMany(0,1,3,2)"}));
  EXPECT_EQ(state.GetAllBits(), std::vector<bool>({true, false, true}));
}

TEST(Execution, UnmetConditionOnlyAdvancesTheCursor) {
  // The condition reads bit 2 of a fresh three-bit register, which is 0, so it fails against the
  // expected 1.
  auto conditional = IfBits(X(4), {2}, {true});
  auto sim = std::make_shared<RecordingSimulator>(5);
  // With tracks_upcoming set, the skipped gate must still move the simulator's cursor one step,
  // from 3 to 4, so that later gate indices stay aligned.
  sim->tracks_upcoming = true;
  sim->cursor = 3;
  OperationState state(3);
  conditional->Execute(sim, state);
  EXPECT_EQ(sim->calls, Calls({"IncrementUpcomingGateIndex()"}));
  EXPECT_EQ(sim->cursor, 4u);
  // Empty parts execute nothing at all.
  ConditionalGate<> no_condition(X(0), nullptr);
  ConditionalGate<> no_operation(nullptr, std::make_shared<EqualCondition>(std::vector<size_t>{}, std::vector<bool>{}));
  // The calls are cleared so that only the two empty conditionals are checked. Neither makes any
  // call, not even the cursor increment a failed condition makes.
  sim->calls.clear();
  no_condition.Execute(sim, state);
  no_operation.Execute(sim, state);
  EXPECT_TRUE(sim->calls.empty());
}

TEST(Execution, ResetSetsOneFlaggedQubitsWithoutMovingTheCursor) {
  // Flags pair with the qubits in order: qubit 3 gets true and qubit 4 gets false. After the reset
  // only qubit 3 is flipped with X, so it ends 1 while qubit 4 stays 0.
  Reset<> reset({3, 4}, 0, {true, false});
  auto sim = std::make_shared<RecordingSimulator>(5);
  sim->tracks_upcoming = true;
  sim->cursor = 7;
  OperationState state;
  reset.Execute(sim, state);
  EXPECT_EQ(sim->GateCalls(), Calls({"ApplyX(3)"}));
  // On a tracking simulator the reset ends by restoring the cursor to the value it had, 7, so its
  // internal X does not count as a circuit gate.
  EXPECT_EQ(sim->CallsNamed({"ApplyReset", "ApplyX", "SetUpcomingGateIndex"}),
            Calls({"ApplyReset(3,4)", "ApplyX(3)", "SetUpcomingGateIndex(7)"}));
  EXPECT_EQ(sim->cursor, 7u);
  EXPECT_TRUE(sim->Bit(3));
  EXPECT_FALSE(sim->Bit(4));

  // Not tracking: no cursor call; without flags only the reset.
  auto plain = std::make_shared<RecordingSimulator>(5);
  // plain does not track the cursor, so the same reset makes the reset and X calls but no
  // SetUpcomingGateIndex.
  reset.Execute(plain, state);
  EXPECT_EQ(plain->CallsNamed({"ApplyReset", "ApplyX", "SetUpcomingGateIndex"}),
            Calls({"ApplyReset(3,4)", "ApplyX(3)"}));
  auto bare = std::make_shared<RecordingSimulator>(5);
  Reset<>({3, 4}).Execute(bare, state);
  EXPECT_EQ(bare->calls, Calls({"ApplyReset(3,4)"}));
  // Flags beyond the qubits are ignored.
  auto extra = std::make_shared<RecordingSimulator>(5);
  // Only the first flag, false, has a qubit to pair with, so qubit 1 is reset and no X follows.
  Reset<>({1}, 0, {false, true, true}).Execute(extra, state);
  EXPECT_EQ(extra->calls, Calls({"ApplyReset(1)"}));
}

TEST(Execution, DelayTouchesNothingAndChannelsReachTheSimulator) {
  auto sim = std::make_shared<RecordingSimulator>(3);
  OperationState state(1, true);
  // A delay makes no simulator call and does not touch the register. The one set bit stays true
  // because only a whole circuit run clears the register.
  Delay<>(1, 1e-6).Execute(sim, state);
  EXPECT_TRUE(sim->calls.empty());
  EXPECT_TRUE(state.GetBit(0));

  const Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(4, 4);
  // The two operators are each sqrt(0.5) times the 4x4 identity on qubits 2 and 0. Their squares
  // sum to 0.5 I + 0.5 I = I. The recorded call keeps the qubits in the given order, 2 then 0.
  QuantumChannelOperation<> channel({2, 0}, QuantumChannel({std::sqrt(0.5) * id, std::sqrt(0.5) * id}));
  channel.Execute(sim, state);
  EXPECT_EQ(sim->calls, Calls({"ApplyQuantumChannel(2,0;2)"}));

  sim->supports_channels = false;
  // Once channel support is switched off, the operation throws. ADD_FAILURE marks the case where
  // no exception comes.
  try {
    channel.Execute(sim, state);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "This simulator does not support exact quantum-channel evolution");
  }
}

TEST(Execution, SimulatorFailuresPassThroughAndKeepWhatWasWritten) {
  Circuit<> circuit;
  circuit.AddOperation(X(0));
  circuit.AddOperation(Measure({{0, 0}}));
  circuit.AddOperation(
      std::make_shared<QuantumChannelOperation<>>(Qubits{1}, QuantumChannel({Eigen::MatrixXcd::Identity(2, 2)})));
  circuit.AddOperation(X(2));
  auto sim = std::make_shared<RecordingSimulator>(3);
  sim->supports_channels = false;
  OperationState state(1);
  // The exception from the channel leaves Execute. By then X 0 and the measurement had already
  // run, so bit 0 keeps its 1 and only the first X reached the simulator. The X 2 after the
  // channel never runs.
  EXPECT_THROW(circuit.Execute(sim, state), std::runtime_error);
  EXPECT_TRUE(state.GetBit(0));
  EXPECT_EQ(sim->GateCalls(), Calls({"ApplyX(0)"}));
}

TEST(Execution, NestedCircuitKeepsTheCallersMeasurementResults) {
  // X 0; measure 0 -> bit 0; { X 1 } nested; X 2 if bit 0 == 1. The nested
  // circuit must not clear bit 0 before the condition reads it.
  auto inner = std::make_shared<Circuit<>>();
  // The inner circuit is executed with the caller's register, so its condition sees the 1 that the
  // outer measurement wrote to bit 0.
  inner->AddOperation(X(1));
  inner->AddOperation(IfBits(X(3), {0}, {true}));  // reads the caller's bit
  Circuit<> outer;
  outer.AddOperation(X(0));
  outer.AddOperation(Measure({{0, 0}}));
  outer.AddOperation(inner);
  outer.AddOperation(IfBits(X(2), {0}, {true}));

  auto sim = std::make_shared<RecordingSimulator>(4);
  OperationState state(1);
  outer.Execute(sim, state);
  EXPECT_TRUE(state.GetBit(0));
  // Both X 3 inside and X 2 after the nested circuit appear. This shows the nested run cleared
  // nothing, unlike a top-level run.
  EXPECT_EQ(sim->GateCalls(), Calls({"ApplyX(0)", "ApplyX(1)", "ApplyX(3)", "ApplyX(2)"}));
}

TEST(Execution, ConditionGatedCircuitKeepsTheRegister) {
  auto body = std::make_shared<Circuit<>>();
  body->AddOperation(X(1));
  body->AddOperation(IfBits(X(2), {0}, {true}));
  ConditionalGate<> gated(nullptr, std::make_shared<EqualCondition>(std::vector<size_t>{0}, std::vector<bool>{true}));
  // SetOperation fills in the operation that was built empty, making the whole body circuit the
  // conditioned operation.
  gated.SetOperation(body);
  auto sim = std::make_shared<RecordingSimulator>(3);
  OperationState state(std::vector<bool>{true});
  // The register {1} meets the condition, so the body runs. Its own condition reads the same bit
  // 0, which is still 1, so X 2 also runs and the bit is left as it was.
  gated.Execute(sim, state);
  EXPECT_TRUE(state.GetBit(0));
  EXPECT_EQ(sim->GateCalls(), Calls({"ApplyX(1)", "ApplyX(2)"}));
}

TEST(Execution, EachTopLevelRunStartsFromAClearedRegister) {
  Circuit<> circuit;
  circuit.AddOperation(IfBits(X(0), {0}, {false}));
  circuit.AddOperation(Measure({{0, 0}}));
  // The simulator is shared by both runs, so qubit 0 keeps its value between them while the
  // register does not.
  auto sim = std::make_shared<RecordingSimulator>(1);
  OperationState state(1);
  circuit.Execute(sim, state);  // bit 0 reads 0, X applied, measure 1
  EXPECT_TRUE(state.GetBit(0));
  // Run two starts from a cleared bit 0, so the condition holds again. X flips qubit 0 from 1 back
  // to 0 and the measurement stores 0. Had bit 0 kept its 1, no second X would appear.
  circuit.Execute(sim, state);  // cleared first: X applied again, back to 0
  EXPECT_FALSE(state.GetBit(0));
  EXPECT_EQ(sim->GateCalls(), Calls({"ApplyX(0)", "ApplyX(0)"}));
}

// ---- prefix execution ---------------------------------------------------------

TEST(ExecuteNonMeasurements, RunsEverythingThatNoMeasurementBlocks) {
  // The measurement blocks qubit 0, so the later X 0 waits while the independent X 2 still runs.
  // The result covers the operations from the first one not run to the end, one flag each, true
  // where it ran: measure, X 0, X 2 give {0, 0, 1}.
  Circuit<> circuit;
  circuit.AddOperation(H(0));
  circuit.AddOperation(std::make_shared<CXGate<>>(0, 1));
  circuit.AddOperation(Measure({{0, 0}}));
  circuit.AddOperation(X(0));
  circuit.AddOperation(X(2));
  auto sim = std::make_shared<RecordingSimulator>(3);
  // Because the measurement is skipped, nothing is written to this register and no MeasureMany
  // appears.
  OperationState state(1);
  const auto result = circuit.ExecuteNonMeasurements(sim, state);
  EXPECT_EQ(result, std::vector<bool>({false, false, true}));
  EXPECT_EQ(sim->GateCalls(), Calls({"ApplyH(0)", "ApplyCX(0,1)", "ApplyX(2)"}));
  EXPECT_TRUE(sim->CallsNamed({"MeasureMany"}).empty());
}

TEST(ExecuteNonMeasurements, ResetRunsOnlyOnUntouchedQubits) {
  Circuit<> first;
  first.AddOperation(std::make_shared<Reset<>>(Qubits{3}));
  first.AddOperation(H(0));
  first.AddOperation(std::make_shared<Reset<>>(Qubits{0}));
  first.AddOperation(X(0));
  first.AddOperation(X(1));
  auto sim = std::make_shared<RecordingSimulator>(4);
  OperationState state;
  // Reset 3 runs because nothing has touched qubit 3 yet. H 0 touches qubit 0, so the later Reset
  // 0 is left and blocks qubit 0, and X 0 waits with it. X 1 runs, giving flags {0, 0, 1} for
  // Reset 0, X 0 and X 1.
  EXPECT_EQ(first.ExecuteNonMeasurements(sim, state), std::vector<bool>({false, false, true}));
  EXPECT_EQ(sim->CallsNamed({"ApplyReset", "ApplyH", "ApplyX"}), Calls({"ApplyReset(3)", "ApplyH(0)", "ApplyX(1)"}));
}

TEST(ExecuteNonMeasurements, ConditionBitsBlockLaterOperationsOnThatIndex) {
  // The bit index 2 of the condition lands in the one blocked set, so a later
  // gate on qubit 2 does not run either.
  Circuit<> circuit;
  circuit.AddOperation(IfBits(X(0), {2}, {true}));
  circuit.AddOperation(X(2));
  circuit.AddOperation(X(1));
  circuit.AddOperation(std::make_shared<Delay<>>(0, 1.0));
  auto sim = std::make_shared<RecordingSimulator>(3);
  OperationState state(3);
  // The skipped conditional blocks qubit 0 and the index 2. X 2 waits, X 1 runs, and the delay on
  // qubit 0 waits too, so it gets the final false.
  EXPECT_EQ(circuit.ExecuteNonMeasurements(sim, state), std::vector<bool>({false, false, true, false}));
  EXPECT_EQ(sim->GateCalls(), Calls({"ApplyX(1)"}));
}

TEST(ExecuteNonMeasurements, NestedCircuitsAreLeftForTheCaller) {
  auto inner = std::make_shared<Circuit<>>();
  inner->AddOperation(X(5));
  Circuit<> circuit;
  circuit.AddOperation(inner);
  circuit.AddOperation(X(5));
  circuit.AddOperation(X(6));
  auto sim = std::make_shared<RecordingSimulator>(7);
  OperationState state;
  // The nested circuit is not run, and its qubit 5 is blocked. The outer X 5 therefore waits
  // behind it, while X 6 runs.
  EXPECT_EQ(circuit.ExecuteNonMeasurements(sim, state), std::vector<bool>({false, false, true}));
  EXPECT_EQ(sim->GateCalls(), Calls({"ApplyX(6)"}));
}

TEST(ExecuteNonMeasurements, EverythingRunsGivesAnEmptyResult) {
  Circuit<> circuit;
  circuit.AddOperation(H(0));
  circuit.AddOperation(std::make_shared<Reset<>>(Qubits{1}));
  circuit.AddOperation(std::make_shared<CZGate<>>(0, 2));
  auto sim = std::make_shared<RecordingSimulator>(3);
  OperationState state;
  EXPECT_TRUE(circuit.ExecuteNonMeasurements(sim, state).empty());
  // All three operations run, so no flags remain. GateCalls counts only H and CZ, because the
  // reset call is not a gate call.
  EXPECT_EQ(sim->GateCalls().size(), 2u);
  // An empty simulator applies nothing but counts everything as run.
  EXPECT_TRUE(circuit.ExecuteNonMeasurements(nullptr, state).empty());
}

TEST(ExecuteNonMeasurements, MatrixProductStateCursorStepsOverSkippedOperations) {
  Circuit<> circuit;
  circuit.AddOperation(Measure({{0, 0}}));
  circuit.AddOperation(X(0));
  circuit.AddOperation(X(1));
  auto sim = std::make_shared<RecordingSimulator>(2);
  sim->simulation_type = Simulators::SimulationType::MatrixProductState;
  sim->tracks_upcoming = true;
  OperationState state(1);
  // Skipping the measurement sets the cursor to 1 and skipping X 0 sets it to 2. X 1 then advances
  // it to 3, keeping the cursor aligned with the operation index.
  EXPECT_EQ(circuit.ExecuteNonMeasurements(sim, state), std::vector<bool>({false, false, true}));
  // Two skips step the cursor, the one executed gate advances it.
  EXPECT_EQ(sim->CallsNamed({"SetUpcomingGateIndex", "ApplyX"}),
            Calls({"SetUpcomingGateIndex(1)", "SetUpcomingGateIndex(2)", "ApplyX(1)"}));
  EXPECT_EQ(sim->cursor, 3u);

  // Other simulation types never step the cursor.
  auto sv = std::make_shared<RecordingSimulator>(2);
  sv->tracks_upcoming = true;
  circuit.ExecuteNonMeasurements(sv, state);
  EXPECT_TRUE(sv->CallsNamed({"SetUpcomingGateIndex"}).empty());
}

TEST(ExecuteNonMeasurements, AccumulatorKeepsTheLargestBondDimension) {
  Circuit<> circuit;
  circuit.AddOperation(H(0));
  circuit.AddOperation(std::make_shared<CXGate<>>(0, 1));
  circuit.AddOperation(std::make_shared<CXGate<>>(1, 2));
  auto sim = std::make_shared<RecordingSimulator>(3);
  // The simulator reports bond dimensions 2, 7 and 3, one after each gate.
  sim->bond_dimensions = {2, 7, 3};
  OperationState state;
  size_t accumulator = 5;
  circuit.ExecuteNonMeasurements(sim, state, &accumulator);
  // The accumulator takes the largest of its start value and each reading: max(5, 2, 7, 3) = 7. It
  // is read once per gate, three times in all.
  EXPECT_EQ(accumulator, 7u);
  EXPECT_EQ(sim->bond_dimension_reads, 3u);
  size_t high = 50;
  sim->bond_dimension_reads = 0;
  circuit.ExecuteNonMeasurements(sim, state, &high);
  // With a start value of 50, no reading exceeds it, so it stays 50; the accumulator never lowers
  // its value.
  EXPECT_EQ(high, 50u);
}

}  // namespace
