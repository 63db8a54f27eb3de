// Cloning gives independent deep copies; remapping moves operations onto
// other qubits and bits.
#include <gtest/gtest.h>

#include <functional>

#include "circuits/circuit.h"
#include "circuits/conditional.h"
#include "circuits/delay.h"
#include "circuits/factory.h"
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
using Bits = std::vector<size_t>;
using OpPtr = std::shared_ptr<IOperation<double>>;

// Builds a measurement from (qubit, bit) pairs: {{2, 0}, {3, 1}} reads qubit 2 into bit 0 and
// qubit 3 into bit 1, as the remap tests below show.
OpPtr Measure(std::vector<std::pair<Types::qubit_t, size_t>> pairs, double delay = 0) {
  return std::make_shared<MeasurementOperation<>>(pairs, delay);
}
// The condition pairs bits and expected values by position; {0, 1} with {true, true} asks that
// both bits be set.
std::shared_ptr<ICondition> Cond(Bits bits, std::vector<bool> values) {
  return std::make_shared<EqualCondition>(bits, values);
}
QuantumChannel Channel(int dim) {
  const Eigen::MatrixXcd id = Eigen::MatrixXcd::Identity(dim, dim);
  return QuantumChannel({std::sqrt(0.25) * id, std::sqrt(0.75) * id});
}

// Every call the operation makes on a fresh recorder, with the register after.
std::pair<Calls, std::vector<bool>> Record(const OpPtr& op, std::vector<bool> bits = std::vector<bool>(8, true)) {
  // Sixteen qubits cover every qubit used below. The default register of eight set bits makes
  // every condition expecting true hold, so conditional operations run their inner operation.
  // Comparing two Record results compares both the call sequence and the bits left afterwards.
  auto sim = std::make_shared<RecordingSimulator>(16);
  OperationState state(bits);
  op->Execute(sim, state);
  return {sim->calls, state.GetAllBits()};
}

// Gives null for operations that are not gates, so only call it on gates.
std::shared_ptr<IQuantumGate<double>> AsGate(const OpPtr& op) {
  return std::dynamic_pointer_cast<IQuantumGate<double>>(op);
}

// Every gate type code is built on qubits 4, 6, 8 with parameters 0.1 to 0.4. The copy is then
// compared with the source on type, delay, parameters, qubits and recorded calls.
TEST(Clone, EveryGateKindCopiesQubitsParametersAndDelay) {
  for (size_t code = 0; code < kNumGateTypes; ++code) {
    auto gate = CircuitFactory<>::CreateGate(static_cast<QuantumGateType>(code), 4, 6, 8, 0.1, 0.2, 0.3, 0.4);
    gate->SetDelay(2e-6);
    auto copy = gate->Clone();
    ASSERT_NE(copy, gate);
    EXPECT_EQ(typeid(*copy), typeid(*gate)) << code;
    EXPECT_EQ(copy->GetDelay(), 2e-6);
    EXPECT_EQ(AsGate(copy)->GetParams(), AsGate(gate)->GetParams());
    EXPECT_EQ(copy->AffectedQubits(), gate->AffectedQubits());
    EXPECT_EQ(Record(copy), Record(gate));
    // The copy's qubits are its own.
    AsGate(copy)->SetQubit(15, 0);
    EXPECT_EQ(AsGate(gate)->GetQubit(0), 4u);
    // A count of 1 shows that nothing else, the source included, keeps a reference to the copy.
    EXPECT_EQ(copy.use_count(), 1);
  }
}

// A named factory, so each case builds a fresh operation.
struct CloneCase {
  const char* name;
  std::function<OpPtr()> make;
};

// The empty conditional has neither an operation nor a condition, so its clone must also cope with
// null parts.
TEST(Clone, NonGateOperationsBehaveLikeTheirSource) {
  // clang-format off
  const std::vector<CloneCase> cases = {
      {"measurement", [] { return Measure({{2, 0}, {3, 1}}, 0.5); }},
      {"reset", [] { return std::make_shared<Reset<>>(Qubits{3, 4}, 0.25, std::vector<bool>{true, false}); }},
      {"delay", [] { return std::make_shared<Delay<>>(3, 7e-9); }},
      {"channel", [] { return std::make_shared<QuantumChannelOperation<>>(Qubits{1, 5}, Channel(4), 1.5); }},
      {"conditional gate", [] { return std::make_shared<ConditionalGate<>>(std::make_shared<CXGate<>>(1, 2), Cond({0}, {true}), 3.0); }},
      {"conditional measurement", [] { return std::make_shared<ConditionalMeasurement<>>(Measure({{1, 4}}), Cond({0, 1}, {true, true})); }},
      {"empty conditional", [] { return std::make_shared<ConditionalGate<>>(nullptr, nullptr); }},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Tags any failure with the case's name.
    SCOPED_TRACE(c.name);
    const OpPtr op = c.make();
    const OpPtr copy = op->Clone();
    ASSERT_NE(copy, op);
    EXPECT_EQ(typeid(*copy), typeid(*op));
    EXPECT_EQ(copy->GetDelay(), op->GetDelay());
    EXPECT_EQ(copy->AffectedQubits(), op->AffectedQubits());
    EXPECT_EQ(copy->AffectedBits(), op->AffectedBits());
    // With every bit set, the conditions hold, so the copy must run the same inner operation as
    // its source.
    EXPECT_EQ(Record(copy), Record(op));
  }
}

// A deep copy holds distinct operation and condition objects. Moving the copy's gate to qubit 9
// must leave the source gate on qubit 1.
TEST(Clone, ConditionalOperationsCopyTheirPartsDeeply) {
  auto gate = std::make_shared<XGate<>>(1);
  auto cond = Cond({0}, {true});
  ConditionalGate<> conditional(gate, cond);
  auto copy = std::dynamic_pointer_cast<ConditionalGate<>>(conditional.Clone());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->GetOperation(), gate);
  EXPECT_NE(copy->GetCondition(), cond);
  EXPECT_EQ(copy->GetCondition()->GetBits(), Bits({0}));
  AsGate(copy->GetOperation())->SetQubit(9, 0);
  EXPECT_EQ(gate->GetQubit(0), 1u);
}

// x is added twice and the nested circuit once. The clone must give three distinct new objects,
// copying the nested circuit's own operations too.
TEST(Clone, CircuitCopySharesNothingEvenWhenAnOperationRepeats) {
  auto x = std::make_shared<XGate<>>(0);
  auto inner = std::make_shared<Circuit<>>();
  inner->AddOperation(std::make_shared<HadamardGate<>>(2));
  Circuit<> circuit;
  circuit.AddOperation(x);
  circuit.AddOperation(x);
  circuit.AddOperation(inner);
  circuit.SetDelay(4.0);
  auto copy = std::dynamic_pointer_cast<Circuit<>>(circuit.Clone());
  ASSERT_TRUE(copy);
  // The test expects the copy's delay to be 0, although the source's delay is 4.0.
  EXPECT_EQ(copy->GetDelay(), 0.0);
  const auto& ops = copy->GetOperations();
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_NE(ops[0], x);
  EXPECT_NE(ops[1], x);
  EXPECT_NE(ops[0], ops[1]);
  EXPECT_NE(ops[2], inner);
  EXPECT_NE(std::dynamic_pointer_cast<Circuit<>>(ops[2])->GetOperations()[0], inner->GetOperations()[0]);
  // Changing the copy leaves the source alone.
  AsGate(ops[0])->SetQubit(5, 0);
  std::dynamic_pointer_cast<Circuit<>>(ops[2])->AddOperation(std::make_shared<ZGate<>>(1));
  EXPECT_EQ(x->GetQubit(0), 0u);
  EXPECT_EQ(inner->GetNumberOfOperations(), 1u);
  // Only ops[0] of the copy was moved, so ops[1] must still behave like the source's second x.
  EXPECT_EQ(Record(circuit.GetOperations()[1]), Record(ops[1]));
}

// ---- remap --------------------------------------------------------------------

TEST(Remap, GatesFollowTheQubitMapPositionByPosition) {
  // Each qubit position is looked up in the map, and unmapped qubits stay as they are. For
  // example, {0->7} turns (0, 1) into (7, 1), and a swap map gives (1, 0).
  CXGate<> cx(0, 1);
  EXPECT_EQ(cx.Remap({{0, 1}, {1, 0}}, {})->AffectedQubits(), Qubits({1, 0}));
  EXPECT_EQ(cx.Remap({{0, 7}}, {})->AffectedQubits(), Qubits({7, 1}));
  // A remap that changes nothing still returns a new object.
  auto same = cx.Remap({}, {{0, 3}});
  EXPECT_NE(same.get(), &cx);
  EXPECT_EQ(same->AffectedQubits(), Qubits({0, 1}));
  CCXGate<> ccx(0, 1, 2);
  // The map is applied position by position at once: (0, 1, 2) becomes (2, 9, 0).
  EXPECT_EQ(ccx.Remap({{0, 2}, {2, 0}, {1, 9}}, {})->AffectedQubits(), Qubits({2, 9, 0}));
  CUGate<> cu(3, 4, 1, 2, 3, 4, 0.5);
  // Parameters (1, 2, 3, 4) and the delay of 0.5 survive the move of qubit 4 to 6.
  auto moved = cu.Remap({{4, 6}}, {});
  EXPECT_EQ(AsGate(moved)->GetParams(), std::vector<double>({1, 2, 3, 4}));
  EXPECT_EQ(moved->GetDelay(), 0.5);
  EXPECT_EQ(cx.AffectedQubits(), Qubits({0, 1}));  // source unchanged
}

TEST(Remap, MeasurementMapsQubitsAndBitsSeparately) {
  // Qubits and bits use separate maps: (2, 0), (3, 1) become (2, 4), (5, 1).
  auto m = Measure({{2, 0}, {3, 1}})->Remap({{3, 5}}, {{0, 4}});
  EXPECT_EQ(m->AffectedQubits(), Qubits({2, 5}));
  EXPECT_EQ(m->AffectedBits(), Bits({4, 1}));
  // Exchanging maps exchange.
  auto swapped = Measure({{0, 0}, {1, 1}})->Remap({{0, 1}, {1, 0}}, {{0, 1}, {1, 0}});
  EXPECT_EQ(swapped->AffectedQubits(), Qubits({1, 0}));
  EXPECT_EQ(swapped->AffectedBits(), Bits({1, 0}));
}

TEST(Remap, ResetDelayAndChannel) {
  auto reset = Reset<>({3, 4}, 0.1, {false, true}).Remap({{4, 8}}, {{4, 1}});
  EXPECT_EQ(reset->AffectedQubits(), Qubits({3, 8}));
  // Qubit 8 has the value true, so the recorded calls reset it and then apply X to it.
  EXPECT_EQ(Record(reset).first, Calls({"ApplyReset(3,8)", "ApplyX(8)", "TracksUpcomingGates()"}));
  auto delay = Delay<>(3, 2.0).Remap({{3, 6}}, {});
  EXPECT_EQ(delay->AffectedQubits(), Qubits({6}));
  EXPECT_EQ(delay->GetDelay(), 2.0);
  QuantumChannelOperation<> channel({0, 1}, Channel(4));
  EXPECT_EQ(channel.Remap({{0, 3}}, {})->AffectedQubits(), Qubits({3, 1}));
  // Mapping 1 to 0 would make both targets 0. Reaching ADD_FAILURE means the remap did not throw.
  try {
    channel.Remap({{1, 0}}, {});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Quantum-channel target qubits must be distinct");
  }
}

TEST(Remap, ConditionalGateReadsTheMappedBitAndActsOnTheMappedQubits) {
  ConditionalGate<> conditional(std::make_shared<CXGate<>>(0, 1), Cond({2}, {true}));
  auto moved = conditional.Remap({{0, 4}, {1, 5}}, {{2, 6}});
  EXPECT_EQ(moved->AffectedBits(), Bits({6}));
  EXPECT_EQ(moved->AffectedQubits(), Qubits({4, 5}));
  std::vector<bool> bits(8, false);
  bits[6] = true;
  // With the remapped bit 6 set, the CX runs on the remapped qubits 4 and 5.
  EXPECT_EQ(Record(moved, bits).first, Calls({"ApplyCX(4,5)"}));
  bits[6] = false;
  bits[2] = true;
  // Setting only the old bit 2 no longer triggers the gate; the recorder shows just the index
  // step.
  EXPECT_EQ(Record(moved, bits).first, Calls({"IncrementUpcomingGateIndex()"}));
  // The condition remaps alone too; expected values keep their positions.
  auto cond = EqualCondition({1, 2}, {true, false}).Remap({{2, 0}});
  // Bits (1, 2) with {2->0} become (1, 0). The expected values (true, false) keep their positions.
  EXPECT_EQ(cond->GetBits(), Bits({1, 0}));
  EXPECT_EQ(std::dynamic_pointer_cast<EqualCondition>(cond)->GetExpectedValues(), std::vector<bool>({true, false}));
}

TEST(Remap, ConditionalWrappingAMisfitOperationStillMovesIt) {
  // A conditional measurement built around a gate: the remapped copy must act
  // on the new qubits, not keep an un-remapped copy of the gate.
  ConditionalMeasurement<> odd(std::make_shared<XGate<>>(0), Cond({0}, {true}));
  auto moved = std::dynamic_pointer_cast<ConditionalMeasurement<>>(odd.Remap({{0, 3}}, {}));
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->AffectedQubits(), Qubits({3}));
  // The wrapped X must act on qubit 3 when run, not on the original qubit 0.
  EXPECT_EQ(Record(moved).first, Calls({"ApplyX(3)"}));
  EXPECT_EQ(odd.AffectedQubits(), Qubits({0}));
  // A conditional measurement remaps its measurement's qubits and bits.
  ConditionalMeasurement<> cm(Measure({{1, 2}}), Cond({4}, {false}));
  // The condition bit 4 maps to 5. The measurement's qubit 1 maps to 7 and its bit 2 maps to 3.
  auto cm_moved = std::dynamic_pointer_cast<ConditionalMeasurement<>>(cm.Remap({{1, 7}}, {{2, 3}, {4, 5}}));
  EXPECT_EQ(cm_moved->AffectedBits(), Bits({5}));
  EXPECT_EQ(cm_moved->GetOperation()->AffectedQubits(), Qubits({7}));
  EXPECT_EQ(cm_moved->GetOperation()->AffectedBits(), Bits({3}));
}

TEST(Remap, RemappedCircuitExecutesOnTheRemappedQubits) {
  // X 0; CX 0 1; measure 1 -> bit 0; X 2 if bit 0; moved by {0->3, 1->4, 2->5}
  // and bit {0->1}.
  Circuit<> circuit;
  circuit.AddOperation(std::make_shared<XGate<>>(0));
  circuit.AddOperation(std::make_shared<CXGate<>>(0, 1));
  circuit.AddOperation(Measure({{1, 0}}));
  circuit.AddOperation(std::make_shared<ConditionalGate<>>(std::make_shared<XGate<>>(2), Cond({0}, {true})));
  auto moved = circuit.Remap({{0, 3}, {1, 4}, {2, 5}}, {{0, 1}});
  // X 3 and CX 3 4 leave qubit 4 at one, so measuring it sets bit 1. The condition on bit 1 then
  // holds and X runs on qubit 5, which leaves qubits 3, 4 and 5 at one.
  auto sim = std::make_shared<RecordingSimulator>(6);
  OperationState state(2);
  moved->Execute(sim, state);
  EXPECT_EQ(sim->calls, Calls({"ApplyX(3)", "ApplyCX(3,4)", "MeasureMany(4)", "ApplyX(5)"}));
  EXPECT_EQ(state.GetAllBits(), std::vector<bool>({false, true}));
  EXPECT_EQ(sim->Bits(), std::vector<bool>({false, false, false, true, true, true}));
  // Nothing of the source is shared and the source is unchanged.
  auto moved_circuit = std::dynamic_pointer_cast<Circuit<>>(moved);
  // Every operation of the remapped circuit is a new object.
  for (size_t i = 0; i < circuit.GetNumberOfOperations(); ++i)
    EXPECT_NE(moved_circuit->GetOperations()[i], circuit.GetOperations()[i]);
  EXPECT_EQ(circuit.AffectedQubits(), Qubits({0, 1, 2}));
  EXPECT_EQ(moved->GetDelay(), 0.0);
}

TEST(Remap, FailingChannelMakesTheWholeCircuitRemapThrow) {
  Circuit<> circuit;
  circuit.AddOperation(std::make_shared<XGate<>>(0));
  circuit.AddOperation(std::make_shared<QuantumChannelOperation<>>(Qubits{0, 1}, Channel(4)));
  // The channel's targets become (1, 1), so the whole circuit remap throws. The source circuit is
  // checked unchanged afterwards.
  EXPECT_THROW(circuit.Remap({{0, 1}}, {}), std::invalid_argument);
  EXPECT_EQ(circuit.AffectedQubits(), Qubits({0, 1}));
}

}  // namespace
