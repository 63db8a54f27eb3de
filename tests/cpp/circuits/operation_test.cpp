// The classical register, the structural answers of every class, the circuit
// container and the constructors' checks of the non-gate operations.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "circuits/circuit.h"
#include "circuits/conditional.h"
#include "circuits/delay.h"
#include "circuits/factory.h"
#include "circuits/measurements.h"
#include "circuits/quantum_channel_operation.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"

namespace {

using namespace Circuits;
using Qubits = std::vector<Types::qubit_t>;
using Bits = std::vector<size_t>;
using OpPtr = std::shared_ptr<IOperation<double>>;
using Matrix = Eigen::MatrixXcd;

// One identity Kraus operator. Dimension 2 describes one qubit, 4 two and 8 three.
QuantumChannel IdentityChannel(int dim) { return QuantumChannel({Matrix::Identity(dim, dim)}); }

// Each pair is (qubit, classical bit), in measurement order.
OpPtr Measure(std::vector<std::pair<Types::qubit_t, size_t>> pairs) {
  return std::make_shared<MeasurementOperation<>>(pairs);
}

// The condition holds when bit bits[k] equals values[k] for each k.
std::shared_ptr<ICondition> Cond(Bits bits, std::vector<bool> values) {
  return std::make_shared<EqualCondition>(bits, values);
}

// A stand-in for the reserved type codes, which no class of the system returns.
class TypedStub : public IOperation<double> {
 public:
  explicit TypedStub(OperationType type, Qubits qubits = {}) : type_(type), qubits_(qubits) {}
  void Execute(const std::shared_ptr<Simulators::ISimulator>&, OperationState&) override {}
  // Returns the type given at construction, so any code can be tested, including ones no real
  // class reports.
  OperationType GetType() const override { return type_; }
  OpPtr Clone() const override { return std::make_shared<TypedStub>(type_, qubits_); }
  // Both maps are ignored; the copy keeps the original qubits.
  OpPtr Remap(const QubitsMap&, const BitsMap&) const override { return Clone(); }
  Qubits AffectedQubits() const override { return qubits_; }

 private:
  OperationType type_;
  Qubits qubits_;
};

// ---- register ---------------------------------------------------------------

TEST(OperationState, ResetKeepsTheSizeAndReadBitsReadsFalseBeyondIt) {
  // Indices 3 and 4 straddle the end of the 4-bit register, and 100 lies far past it. ReadBits
  // reads all of them as false instead of throwing.
  OperationState state(4);
  state.SetBit(1, true);
  EXPECT_EQ(state.ReadBits({1, 3, 4, 100}), std::vector<bool>({true, false, false, false}));
  // Reset(value) fills every bit with value and keeps the size at 4.
  state.Reset(true);
  EXPECT_EQ(state.GetAllBits(), std::vector<bool>(4, true));
  state.Reset();
  EXPECT_EQ(state.GetAllBits(), std::vector<bool>(4, false));
  // A default-constructed register has no bits, so bit 0 reads false.
  EXPECT_TRUE(OperationState().ReadBits({0}) == std::vector<bool>{false});
}

TEST(OperationState, SingleBitAccessOutsideTheRegisterThrows) {
  // Unlike ReadBits, SetBit and GetBit throw out_of_range past the end. The failed SetBit leaves
  // the register unchanged, as the last check shows.
  OperationState state(2);
  try {
    state.SetBit(2, true);
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Classical bit index is outside the register");
  }
  EXPECT_THROW(state.GetBit(5), std::out_of_range);
  EXPECT_EQ(state.GetAllBits(), std::vector<bool>(2, false));
}

// ---- structural answers -----------------------------------------------------

struct StructuralCase {
  // Each row builds a fresh operation. The fields after type are the expected answers to the
  // queries checked in the loop, in that order.
  const char* name;
  std::function<OpPtr()> make;
  OperationType type;
  bool can_affect;
  bool entangling;
  bool conditional;
  Qubits qubits;
  Bits bits;
  bool clifford;
  bool branching;
};

// Notable rows: a lone one-qubit H is branching but CX is not. Channels are never Clifford, and
// the two-qubit one needs entanglement. A conditional with no operation and no condition still
// reports that it can affect the state and is Clifford. A circuit of delays only cannot affect the
// state. The reserved and untyped codes answer false everywhere except IsConditional for
// ConditionalReserved. Single operations report qubits and bits in the order given, e.g. {5, 1}
// and {3, 2}.
TEST(Operations, StructuralAnswersOfEveryClass) {
  // clang-format off
  const std::vector<StructuralCase> cases = {
      {"gate", [] { return std::make_shared<CXGate<>>(5, 1); }, OperationType::Gate, true, true, false, {5, 1}, {}, true, false},
      {"one-qubit gate", [] { return std::make_shared<HadamardGate<>>(2); }, OperationType::Gate, true, false, false, {2}, {}, true, true},
      {"measurement", [] { return Measure({{0, 3}, {1, 2}}); }, OperationType::Measurement, true, false, false, {0, 1}, {3, 2}, true, false},
      {"reset", [] { return std::make_shared<Reset<>>(Qubits{4, 2}); }, OperationType::Reset, true, false, false, {4, 2}, {}, true, false},
      {"delay", [] { return std::make_shared<Delay<>>(3, 1e-6); }, OperationType::Delay, false, false, false, {3}, {}, true, false},
      {"1q channel", [] { return std::make_shared<QuantumChannelOperation<>>(Qubits{6}, IdentityChannel(2)); }, OperationType::QuantumChannel, true, false, false, {6}, {}, false, false},
      {"2q channel", [] { return std::make_shared<QuantumChannelOperation<>>(Qubits{6, 2}, IdentityChannel(4)); }, OperationType::QuantumChannel, true, true, false, {6, 2}, {}, false, false},
      {"conditional gate", [] { return std::make_shared<ConditionalGate<>>(std::make_shared<CXGate<>>(3, 4), Cond({1}, {true})); }, OperationType::ConditionalGate, true, true, true, {3, 4}, {1}, true, false},
      {"conditional T", [] { return std::make_shared<ConditionalGate<>>(std::make_shared<TGate<>>(3), Cond({1}, {true})); }, OperationType::ConditionalGate, true, false, true, {3}, {1}, false, false},
      {"conditional H", [] { return std::make_shared<ConditionalGate<>>(std::make_shared<HadamardGate<>>(3), Cond({}, {})); }, OperationType::ConditionalGate, true, false, true, {3}, {}, true, true},
      {"empty conditional gate", [] { return std::make_shared<ConditionalGate<>>(nullptr, nullptr); }, OperationType::ConditionalGate, true, false, true, {}, {}, true, false},
      {"conditional measurement", [] { return std::make_shared<ConditionalMeasurement<>>(Measure({{0, 9}, {1, 8}}), Cond({4}, {false})); }, OperationType::ConditionalMeasurement, true, false, true, {0, 1}, {4}, true, false},
      {"empty circuit", [] { return std::make_shared<Circuit<>>(); }, OperationType::Circuit, false, false, false, {}, {}, true, false},
      {"delays only", [] { auto c = std::make_shared<Circuit<>>(); c->AddDelay(0, 1); c->AddDelay(3, 2); return c; }, OperationType::Circuit, false, false, false, {0, 3}, {}, true, false},
      {"reserved", [] { return std::make_shared<TypedStub>(OperationType::Reserved, Qubits{0, 1}); }, OperationType::Reserved, false, false, false, {0, 1}, {}, false, false},
      {"conditional reserved", [] { return std::make_shared<TypedStub>(OperationType::ConditionalReserved); }, OperationType::ConditionalReserved, false, false, true, {}, {}, false, false},
      {"untyped", [] { return std::make_shared<TypedStub>(OperationType::NoType, Qubits{0, 1}); }, OperationType::NoType, false, false, false, {0, 1}, {}, false, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Each case builds its own operation, so nothing is shared between rows.
    const OpPtr op = c.make();
    // Attaches the case name to any failure in this iteration.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(op->GetType(), c.type);
    EXPECT_EQ(op->CanAffectQuantumState(), c.can_affect);
    EXPECT_EQ(op->NeedsEntanglement(), c.entangling);
    EXPECT_EQ(op->IsConditional(), c.conditional);
    EXPECT_EQ(op->AffectedQubits(), c.qubits);
    EXPECT_EQ(op->AffectedBits(), c.bits);
    EXPECT_EQ(op->IsClifford(), c.clifford);
    EXPECT_EQ(op->IsBranching(), c.branching);
  }
}

TEST(Circuit, AggregatesOverItsOperations) {
  Circuit<> circuit;
  circuit.AddOperation(std::make_shared<XGate<>>(3));
  circuit.AddOperation(std::make_shared<CXGate<>>(5, 1));
  circuit.AddOperation(Measure({{7, 2}}));
  // The union of qubits comes back in ascending order, {1, 3, 5, 7}, whatever order the operations
  // were added in.
  EXPECT_EQ(circuit.AffectedQubits(), Qubits({1, 3, 5, 7}));
  EXPECT_EQ(circuit.AffectedBits(), Bits({2}));
  EXPECT_EQ(circuit.GetMaxQubitIndex(), 7u);
  EXPECT_TRUE(circuit.NeedsEntanglement());
  EXPECT_TRUE(circuit.IsClifford());
  EXPECT_FALSE(circuit.IsBranching());
  // IsClifford was already queried as true above. After the T gate is added it must report false,
  // so the answer reflects the current list.
  circuit.AddOperation(std::make_shared<TGate<>>(0));
  EXPECT_FALSE(circuit.IsClifford());

  // Nested circuits answer through the same operations.
  auto inner = std::make_shared<Circuit<>>();
  inner->AddOperation(std::make_shared<HadamardGate<>>(12));
  Circuit<> outer;
  outer.AddOperation(inner);
  // The branching answer passes through nesting, as for the single H row above.
  EXPECT_TRUE(outer.IsBranching());
  EXPECT_EQ(outer.GetMaxQubitIndex(), 12u);
  EXPECT_EQ(outer.GetQubits(), std::set<Types::qubit_t>({12}));

  Circuit<> empty;
  // An empty circuit reports 0, the same as a circuit that uses only qubit 0.
  EXPECT_EQ(empty.GetMaxQubitIndex(), 0u);
  EXPECT_TRUE(empty.GetBits().empty());
}

TEST(Circuit, SharesOperationsOnCopyAndEmptiesTheSourceOnMove) {
  auto x = std::make_shared<XGate<>>(0);
  Circuit<> a;
  // The same pointer may be added twice.
  a.AddOperation(x);
  a.AddOperation(x);
  a.SetDelay(2.5);
  Circuit<> copy(a);
  // Copying shares the operation pointers and keeps the delay.
  EXPECT_EQ(copy.GetOperations()[1], x);
  EXPECT_EQ(copy.GetDelay(), 2.5);
  Circuit<> from_list(a.GetOperations());
  EXPECT_EQ(from_list.GetOperations()[0], x);
  // The list constructor takes only the operations, so the delay starts at 0.
  EXPECT_EQ(from_list.GetDelay(), 0.0);
  Circuit<> moved(std::move(a));
  EXPECT_EQ(moved.GetNumberOfOperations(), 2u);
  EXPECT_EQ(moved.GetDelay(), 2.5);
  // Moving leaves the source with no operations.
  EXPECT_EQ(a.GetNumberOfOperations(), 0u);  // NOLINT(bugprone-use-after-move)
}

TEST(Circuit, RefusesEmptyOperationsAndItself) {
  auto circuit = std::make_shared<Circuit<>>();
  try {
    circuit->AddOperation(nullptr);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "A circuit operation must not be empty");
  }
  try {
    circuit->AddOperation(circuit);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "A circuit cannot contain itself");
  }
  // The list constructor refuses a null entry as well.
  EXPECT_THROW(Circuit<>({std::make_shared<XGate<>>(0), nullptr}), std::invalid_argument);
  // The failed calls leave the circuit empty.
  EXPECT_EQ(circuit->GetNumberOfOperations(), 0u);
}

TEST(Circuit, ListConstructorsCopyOrTakeOverTheList) {
  const auto x = std::make_shared<XGate<>>(0);
  const auto h = std::make_shared<HadamardGate<>>(3);
  Circuit<>::OperationsVector list{x, h, x};
  const Circuit<> copied(list);
  // The copying constructor leaves the caller's list intact.
  EXPECT_EQ(list.size(), 3u);
  const Circuit<> taken(std::move(list));
  // Both constructors hold the same pointers, in the same order.
  EXPECT_EQ(taken.GetOperations(), copied.GetOperations());
  EXPECT_EQ(taken.GetMaxQubitIndex(), 3u);
  EXPECT_EQ(taken.GetDelay(), 0.0);
  Circuit<>::OperationsVector bad{x, nullptr};
  // A null entry is refused even when the list is moved in.
  EXPECT_THROW(Circuit<>(std::move(bad)), std::invalid_argument);
}

TEST(Circuit, RefusesCyclesThroughNestedCircuitsAndConditionals) {
  auto a = std::make_shared<Circuit<>>();
  auto b = std::make_shared<Circuit<>>();
  a->AddOperation(b);
  try {
    // a already contains b, so adding a to b would form a cycle. It gets the same message as
    // adding a circuit to itself.
    b->AddOperation(a);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "A circuit cannot contain itself");
  }
  auto conditional = std::make_shared<ConditionalGate<>>(a, Cond({0}, {true}));
  // Wrapping a in a conditional does not hide it: the cycle check looks through conditionals. b
  // stays empty.
  EXPECT_THROW(b->AddOperation(conditional), std::invalid_argument);
  EXPECT_TRUE(b->GetOperations().empty());
  // A conditional operation refuses, silently, to wrap something that holds it.
  auto c = std::make_shared<Circuit<>>();
  auto k = std::make_shared<ConditionalGate<>>(std::make_shared<XGate<>>(0), Cond({0}, {true}));
  c->AddOperation(k);
  // c holds k, so wrapping c in k is ignored and k keeps its X gate.
  k->SetOperation(c);
  EXPECT_EQ(k->GetOperation()->GetType(), OperationType::Gate);
}

TEST(Circuit, NestingTooDeepIsRefusedInsteadOfOverflowingTheStack) {
  // The list constructor does not walk its entries, so it can build a chain
  // deeper than the bound; every walk of it then stops with a clear error.
  std::shared_ptr<Circuit<>> chain = std::make_shared<Circuit<>>();
  chain->AddOperation(std::make_shared<XGate<>>(1));
  // 1100 levels, each wrapping the previous chain as its only entry, exceeds the 1000-level bound.
  for (int i = 0; i < 1100; ++i) chain = std::make_shared<Circuit<>>(Circuit<>::OperationsVector{chain});
  try {
    chain->AffectedQubits();
    ADD_FAILURE();
  } catch (const std::length_error& e) {
    EXPECT_STREQ(e.what(), "Circuit nesting is deeper than 1000 levels");
  }
  // Clone and IsClifford walk the nesting too, and stop with the same exception.
  EXPECT_THROW(chain->Clone(), std::length_error);
  EXPECT_THROW(chain->IsClifford(), std::length_error);
  Circuit<> outer;
  // AddOperation walks the new entry before storing it, so the error leaves outer empty.
  EXPECT_THROW(outer.AddOperation(chain), std::length_error);
  EXPECT_EQ(outer.GetNumberOfOperations(), 0u);
  // The guard unwinds: ordinary walks work afterwards.
  Circuit<> plain;
  plain.AddOperation(std::make_shared<XGate<>>(1));
  EXPECT_EQ(plain.AffectedQubits(), Qubits({1}));
}

TEST(Circuit, AddDelayChecksTheDurationFirst) {
  Circuit<> circuit;
  // A zero duration is allowed.
  circuit.AddDelay(2, 0.0);
  // The negative duration is refused before anything is added, so the count stays at one.
  EXPECT_THROW(circuit.AddDelay(2, -1), std::invalid_argument);
  EXPECT_EQ(circuit.GetNumberOfOperations(), 1u);
  EXPECT_EQ(circuit.GetOperations()[0]->GetType(), OperationType::Delay);
  EXPECT_EQ(circuit.GetOperations()[0]->GetDelay(), 0.0);
}

// ---- constructor checks -------------------------------------------------------

struct BadInput {
  const char* name;
  std::function<void()> build;
  const char* message;
};

// Each build must throw invalid_argument with its exact message. Any other exception type escapes
// the try and fails the test. -1e-300 is tiny but still negative, so it is refused like inf and
// NaN. The channel cases require the target count to match the operator size. Three targets with
// an 8x8 operator match in count but exceed the one-or-two-qubit limit.
TEST(Operations, ConstructorChecksThrowTheirExactMessages) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // clang-format off
  const std::vector<BadInput> cases = {
      {"delay -1e-300", [] { Delay<>(0, -1e-300); }, "Delay duration must be finite and nonnegative"},
      {"delay inf", [inf] { Delay<>(0, inf); }, "Delay duration must be finite and nonnegative"},
      {"delay nan", [nan] { Delay<>(0, nan); }, "Delay duration must be finite and nonnegative"},
      {"SetDelay -1e-300", [] { Delay<>(0, 1).SetDelay(-1e-300); }, "Delay duration must be finite and nonnegative"},
      {"SetDelay inf", [inf] { Delay<>(0, 1).SetDelay(inf); }, "Delay duration must be finite and nonnegative"},
      {"SetDelay nan", [nan] { Delay<>(0, 1).SetDelay(nan); }, "Delay duration must be finite and nonnegative"},
      {"factory delay", [] { CircuitFactory<>::CreateDelay(0, -0.5); }, "Delay duration must be finite and nonnegative"},
      {"1q channel on two", [] { QuantumChannelOperation<>(Qubits{0, 1}, IdentityChannel(2)); }, "The number of channel targets does not match its Kraus operators"},
      {"2q channel on one", [] { QuantumChannelOperation<>(Qubits{0}, IdentityChannel(4)); }, "The number of channel targets does not match its Kraus operators"},
      {"channel on none", [] { QuantumChannelOperation<>(Qubits{}, IdentityChannel(2)); }, "The number of channel targets does not match its Kraus operators"},
      {"3q channel", [] { QuantumChannelOperation<>(Qubits{0, 1, 2}, IdentityChannel(8)); }, "Tavrin circuit channels support only one or two qubits"},
      {"repeated target", [] { QuantumChannelOperation<>(Qubits{4, 4}, IdentityChannel(4)); }, "Quantum-channel target qubits must be distinct"},
  };
  // clang-format on
  for (const auto& c : cases) {
    // ADD_FAILURE is reached only if build returns normally.
    try {
      c.build();
      ADD_FAILURE() << c.name << " did not throw";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message) << c.name;
    }
  }
}

TEST(Delay, ValidDurationsAndAFailedSetDelayKeepTheOldOne) {
  Delay<> zero(1, 0.0);
  EXPECT_EQ(zero.GetDelay(), 0.0);
  // -0.0 compares equal to 0.0 under IEEE rules, so it passes the nonnegative check.
  Delay<> negative_zero(1, -0.0);
  EXPECT_EQ(negative_zero.GetDelay(), 0.0);
  Delay<> d(1, 3e-9);
  // The failed call must leave 3e-9 in place.
  EXPECT_THROW(d.SetDelay(-2), std::invalid_argument);
  EXPECT_EQ(d.GetDelay(), 3e-9);
  d.SetDelay(5);
  EXPECT_EQ(d.GetDelay(), 5);
}

// ---- measurement results ------------------------------------------------------

TEST(MeasurementOperation, WriteResultsLaterPositionWinsAndBitsBeyondTheRegisterAreDropped) {
  // Bit 2 is written by positions 0 and 2. The outcomes {true, false, false} give bit 2 = true,
  // then bit 0 = false, then bit 2 = false. Bit 1 is untouched and stays true, giving {false,
  // true, false}.
  MeasurementOperation<> m({{0, 2}, {1, 0}, {2, 2}});
  OperationState state(std::vector<bool>{true, true, true});
  m.WriteResults({true, false, false}, state);
  EXPECT_EQ(state.GetAllBits(), std::vector<bool>({false, true, false}));

  // Bit 3 lies outside a 3-bit register. The write is dropped without throwing, unlike SetBit.
  MeasurementOperation<> beyond({{0, 3}});
  OperationState small(3);
  beyond.WriteResults({true}, small);
  EXPECT_EQ(small.GetAllBits(), std::vector<bool>(3, false));

  // Missing outcomes read as false, extra ones are ignored.
  MeasurementOperation<> two({{0, 0}, {1, 1}});
  OperationState s(std::vector<bool>{true, true});
  // Only one outcome is given, so position 1 reads as false and bit 1 changes to false.
  two.WriteResults({true}, s);
  EXPECT_EQ(s.GetAllBits(), std::vector<bool>({true, false}));
  // Only the first two of the four outcomes are used.
  two.WriteResults({false, true, true, true}, s);
  EXPECT_EQ(s.GetAllBits(), std::vector<bool>({false, true}));
  EXPECT_EQ(two.GetNumQubits(), 2u);
}

TEST(MeasurementOperation, SetQubitsAndBitsReplacesBothLists) {
  MeasurementOperation<> m({{0, 0}, {1, 1}});
  // The pairs replace the old lists instead of being appended.
  m.SetQubitsAndBits({{5, 7}});
  EXPECT_EQ(m.AffectedQubits(), Qubits({5}));
  EXPECT_EQ(m.AffectedBits(), Bits({7}));
  EXPECT_EQ(m.GetNumQubits(), 1u);
}

// ---- conditions ---------------------------------------------------------------

TEST(EqualCondition, ReadsTheListedBits) {
  // Bit 1 is true and bit 3 is false. Bit 7 lies beyond the register and reads as false.
  OperationState state(std::vector<bool>{false, true, false, false});
  EXPECT_TRUE(EqualCondition({1, 3}, {true, false}).IsConditionMet(state));
  EXPECT_FALSE(EqualCondition({1, 3}, {true, true}).IsConditionMet(state));
  EXPECT_TRUE(EqualCondition({7}, {false}).IsConditionMet(state));  // beyond reads false
  EXPECT_FALSE(EqualCondition({7}, {true}).IsConditionMet(state));
  // Empty lists are always met.
  EXPECT_TRUE(EqualCondition({}, {}).IsConditionMet(state));
  // When the lengths differ the condition is never met, even if the shared part matches.
  EXPECT_FALSE(EqualCondition({1}, {true, false}).IsConditionMet(state));  // unequal lengths
  EXPECT_FALSE(EqualCondition({1, 3}, {true}).IsConditionMet(state));
  // GetBits returns the bit list as given, even when its length differs from the values list.
  EXPECT_EQ(EqualCondition({1, 3}, {true}).GetBits(), Bits({1, 3}));
}

// A refused SetOperation is silent and keeps the previous operation. ConditionalGate accepts
// gates, resets and circuits. It refuses measurements, reserved types, null and itself.
// ConditionalMeasurement accepts measurements and resets but not gates.
TEST(ConditionalOperations, SetOperationAcceptsOnlyFittingTypes) {
  auto gate = std::make_shared<XGate<>>(0);
  auto measurement = Measure({{0, 0}});
  auto reset = std::make_shared<Reset<>>(Qubits{1});
  auto reserved = std::make_shared<TypedStub>(OperationType::Reserved);
  auto circuit = std::make_shared<Circuit<>>();

  auto cg = std::make_shared<ConditionalGate<>>(gate, Cond({0}, {true}));
  cg->SetOperation(measurement);
  EXPECT_EQ(cg->GetOperation(), gate);
  cg->SetOperation(reserved);
  EXPECT_EQ(cg->GetOperation(), gate);
  cg->SetOperation(nullptr);
  EXPECT_EQ(cg->GetOperation(), gate);
  cg->SetOperation(cg);  // never itself
  EXPECT_EQ(cg->GetOperation(), gate);
  auto other = std::make_shared<YGate<>>(4);
  cg->SetOperation(other);
  EXPECT_EQ(cg->GetOperation(), other);
  cg->SetOperation(reset);
  EXPECT_EQ(cg->GetOperation(), reset);
  cg->SetOperation(circuit);
  EXPECT_EQ(cg->GetOperation(), circuit);

  auto cm = std::make_shared<ConditionalMeasurement<>>(measurement, Cond({0}, {true}));
  cm->SetOperation(gate);
  EXPECT_EQ(cm->GetOperation(), measurement);
  auto m2 = Measure({{3, 1}});
  cm->SetOperation(m2);
  EXPECT_EQ(cm->GetOperation(), m2);
  cm->SetOperation(reset);
  EXPECT_EQ(cm->GetOperation(), reset);
}

// The constructor does not apply SetOperation's type rule, so a ConditionalMeasurement can hold an
// X gate. The third argument sets the delay.
TEST(ConditionalOperations, ConstructionStoresWhateverItIsGiven) {
  auto gate = std::make_shared<XGate<>>(0);
  auto cond = Cond({2}, {true});
  ConditionalMeasurement<> odd(gate, cond, 0.5);
  EXPECT_EQ(odd.GetOperation(), gate);
  EXPECT_EQ(odd.GetCondition(), cond);
  EXPECT_EQ(odd.GetDelay(), 0.5);
}

}  // namespace
