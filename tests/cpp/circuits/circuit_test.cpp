// The decode a circuit keeps for its runs: what it holds, that it is reused
// while nothing changes, and that no route of changing a circuit or an
// operation it holds leaves a stale decode behind.
#include "circuits/circuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "circuits/conditional.h"
#include "circuits/delay.h"
#include "circuits/measurements.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"

namespace {

using namespace Circuits;
using OpPtr = std::shared_ptr<IOperation<double>>;
using Pairs = MeasurementOperation<double>::QubitBitPairs;

// The reference: the record decoder from index 0, and the largest qubit
// from every operation's own AffectedQubits.
DecodedOperations Reference(const Circuit<double>& circuit) {
  DecodedOperations reference;
  reference.leading_end = DecodeLeadingGates(circuit.GetOperations(), 0, reference.leading);
  for (const auto& operation : circuit.GetOperations())
    for (Types::qubit_t q : operation->AffectedQubits()) reference.max_qubit = std::max(reference.max_qubit, q);
  return reference;
}

std::string Describe(const DecodedOperations& d) {
  std::string text = "max " + std::to_string(d.max_qubit) + ", end " + std::to_string(d.leading_end) + ":";
  for (const GateRecord& r : d.leading) {
    text += " " + std::to_string(static_cast<int>(r.type)) + "(";
    for (size_t k = 0; k < r.num_qubits; ++k) text += std::to_string(r.qubits[k]) + ",";
    for (size_t k = 0; k < r.num_params; ++k) text += std::to_string(r.params[k]) + ",";
    text += ")";
  }
  return text;
}

void ExpectMatchesReference(const Circuit<double>& circuit) {
  EXPECT_EQ(Describe(*circuit.GetDecodedOperations()), Describe(Reference(circuit)));
  EXPECT_EQ(circuit.GetMaxQubitIndex(), Reference(circuit).max_qubit);
}

TEST(CircuitDecode, HoldsTheLeadingGatesAndTheLargestQubit) {
  auto nested = std::make_shared<Circuit<double>>();
  nested->AddOperation(std::make_shared<XGate<double>>(40));
  struct Case {
    const char* name;
    std::vector<OpPtr> operations;
    size_t end, records;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0, 0},
      {"gates with angles and three qubits",
       {std::make_shared<UGate<double>>(3, 0.1, 0.2, 0.3, 0.4), std::make_shared<CRzGate<double>>(7, 2, -1.5),
        std::make_shared<CCXGate<double>>(0, 9, 4)},
       3,
       3},
      {"delays inside and after the gates",
       {std::make_shared<Delay<double>>(11, 1.0), std::make_shared<HadamardGate<double>>(1),
        std::make_shared<Delay<double>>(12, 2.0)},
       3,
       1},
      {"a measurement ends the gates, later qubits still count",
       {std::make_shared<CXGate<double>>(0, 1), std::make_shared<MeasurementOperation<double>>(Pairs{{5, 0}}),
        std::make_shared<SwapGate<double>>(2, 30)},
       1,
       1},
      {"a nested circuit's qubits count",
       {std::make_shared<SGate<double>>(2), std::make_shared<Reset<double>>(std::vector<Types::qubit_t>{3}), nested},
       1,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Circuit<double> circuit(c.operations);
    ExpectMatchesReference(circuit);
    EXPECT_EQ(circuit.GetDecodedOperations()->leading_end, c.end);
    EXPECT_EQ(circuit.GetDecodedOperations()->leading.size(), c.records);
  }
}

TEST(CircuitDecode, IsKeptWhileNothingChangesAndSharedByTheRunView) {
  Circuit<double> circuit;
  circuit.AddOperation(std::make_shared<HadamardGate<double>>(0));
  circuit.AddOperation(std::make_shared<CXGate<double>>(0, 3));
  const auto first = circuit.GetDecodedOperations();
  EXPECT_EQ(circuit.GetDecodedOperations(), first);
  EXPECT_EQ(circuit.GetMaxQubitIndex(), 3u);
  const auto view = circuit.MakeRunView();
  EXPECT_EQ(view->GetDecodedOperations(), first);
  EXPECT_EQ(circuit.GetDecodedOperations(), first);

  // An edit elsewhere makes both decode afresh, to the same content.
  Circuit<double> other;
  other.AddOperation(std::make_shared<XGate<double>>(0));
  const auto again = circuit.GetDecodedOperations();
  EXPECT_NE(again, first);
  EXPECT_EQ(Describe(*again), Describe(*first));
  EXPECT_EQ(Describe(*view->GetDecodedOperations()), Describe(*first));
}

// Every route by which what a run reads can change: decode, change, and the
// next decode must be the reference of the changed circuit (and differ from
// the first, so that the case shows a stale decode if one were kept).
TEST(CircuitDecode, NoChangeLeavesAStaleDecode) {
  struct Held {
    std::shared_ptr<Circuit<double>> circuit = std::make_shared<Circuit<double>>();
    std::shared_ptr<Circuit<double>> nested = std::make_shared<Circuit<double>>();
    std::shared_ptr<HadamardGate<double>> h = std::make_shared<HadamardGate<double>>(0);
    std::shared_ptr<CXGate<double>> cx = std::make_shared<CXGate<double>>(0, 1);
    std::shared_ptr<CCXGate<double>> ccx = std::make_shared<CCXGate<double>>(0, 1, 2);
    std::shared_ptr<MeasurementOperation<double>> measure =
        std::make_shared<MeasurementOperation<double>>(Pairs{{1, 0}});
    std::shared_ptr<ConditionalGate<double>> conditional = std::make_shared<ConditionalGate<double>>(
        std::make_shared<XGate<double>>(2),
        std::make_shared<EqualCondition>(std::vector<size_t>{0}, std::vector{true}));
    std::shared_ptr<XGate<double>> inner = std::make_shared<XGate<double>>(3);
    Held() {
      nested->AddOperation(inner);
      for (const OpPtr& op : std::vector<OpPtr>{h, cx, ccx, measure, conditional, nested}) circuit->AddOperation(op);
    }
  };
  struct Case {
    const char* name;
    std::function<void(Held&)> change;
  };
  const std::vector<Case> cases = {
      {"append a gate", [](Held& s) { s.circuit->AddOperation(std::make_shared<CZGate<double>>(9, 4)); }},
      {"append a delay", [](Held& s) { s.circuit->AddDelay(12, 0.5); }},
      {"append a measurement",
       [](Held& s) { s.circuit->AddOperation(std::make_shared<MeasurementOperation<double>>(Pairs{{13, 1}})); }},
      {"qubit of a held one-qubit gate", [](Held& s) { s.h->SetQubit(20); }},
      {"qubit of a held two-qubit gate", [](Held& s) { s.cx->SetQubit(21, 1); }},
      {"qubit of a held three-qubit gate", [](Held& s) { s.ccx->SetQubit(22, 2); }},
      {"pairs of a held measurement", [](Held& s) { s.measure->SetQubitsAndBits(Pairs{{23, 0}}); }},
      {"operation of a held conditional gate",
       [](Held& s) { s.conditional->SetOperation(std::make_shared<YGate<double>>(24)); }},
      {"a nested circuit grows", [](Held& s) { s.nested->AddOperation(std::make_shared<ZGate<double>>(25)); }},
      {"a gate inside a nested circuit", [](Held& s) { s.inner->SetQubit(26); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Held held;
    const std::string before = Describe(*held.circuit->GetDecodedOperations());
    const auto view = held.circuit->MakeRunView();
    c.change(held);
    ExpectMatchesReference(*held.circuit);
    EXPECT_NE(Describe(*held.circuit->GetDecodedOperations()), before);
    // A run view made before lists the old operations, and reads them anew.
    ExpectMatchesReference(*view);
  }
}

TEST(CircuitDecode, MovingACircuitLeavesBothDecodesRight) {
  Circuit<double> circuit;
  circuit.AddOperation(std::make_shared<CXGate<double>>(4, 6));
  circuit.AddDelay(8, 1.0);
  ASSERT_EQ(circuit.GetDecodedOperations()->max_qubit, 8u);
  Circuit<double> taken(std::move(circuit));
  ExpectMatchesReference(taken);
  ExpectMatchesReference(circuit);
  EXPECT_EQ(circuit.GetDecodedOperations()->leading_end, 0u);
  // Regrown to the old length with other operations.
  circuit.AddOperation(std::make_shared<XGate<double>>(1));
  circuit.AddOperation(std::make_shared<XGate<double>>(2));
  ExpectMatchesReference(circuit);
}

// A circuit built operation by operation keeps its decode current at every
// step: each append extends the kept decode (the same object, so a first run
// reads no operation object), and the content is always that of a decode
// from scratch, also past the first operation that is not a gate.
TEST(CircuitDecode, AppendsExtendTheKeptDecode) {
  auto nested = std::make_shared<Circuit<double>>();
  nested->AddOperation(std::make_shared<XGate<double>>(40));
  const std::vector<OpPtr> appended = {
      std::make_shared<HadamardGate<double>>(3),
      std::make_shared<PhaseGate<double>>(5, 1.5707963267948966),
      std::make_shared<UGate<double>>(2, 0.1, 0.2, 0.3, 0.4),
      std::make_shared<CXGate<double>>(7, 1),
      std::make_shared<Delay<double>>(50, 1.0),
      std::make_shared<CCXGate<double>>(0, 9, 4),
      std::make_shared<SwapGate<double>>(6, 6),
      std::make_shared<MeasurementOperation<double>>(Pairs{{11, 0}}),
      std::make_shared<CZGate<double>>(12, 2),
      std::make_shared<Reset<double>>(std::vector<Types::qubit_t>{60}),
      nested,
      std::make_shared<YGate<double>>(1),
  };
  Circuit<double> circuit;
  const DecodedOperations* kept = circuit.GetDecodedOperations().get();
  for (size_t i = 0; i < appended.size(); ++i) {
    SCOPED_TRACE(i);
    circuit.AddOperation(appended[i]);
    if (i == 4) circuit.AddDelay(70, 0.5);
    const auto decoded = circuit.GetDecodedOperations();
    if (i > 0) EXPECT_EQ(decoded.get(), kept);
    kept = decoded.get();
    ExpectMatchesReference(circuit);
  }
  EXPECT_EQ(circuit.GetDecodedOperations()->leading_end, 8u);
  EXPECT_EQ(circuit.GetDecodedOperations()->max_qubit, 70u);
}

// A decode that someone holds (a run in flight) never changes under them:
// appending then makes a new decode, and the held one still describes the
// operations it was made from.
TEST(CircuitDecode, AppendingLeavesAHeldDecodeAsItWas) {
  struct Case {
    const char* name;
    std::function<void(Circuit<double>&)> append;
  };
  const std::vector<Case> cases = {
      {"a gate", [](Circuit<double>& c) { c.AddOperation(std::make_shared<CYGate<double>>(8, 2)); }},
      {"a delay", [](Circuit<double>& c) { c.AddDelay(9, 0.25); }},
      {"a measurement",
       [](Circuit<double>& c) { c.AddOperation(std::make_shared<MeasurementOperation<double>>(Pairs{{10, 0}})); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Circuit<double> circuit;
    circuit.AddOperation(std::make_shared<HadamardGate<double>>(0));
    circuit.AddOperation(std::make_shared<CXGate<double>>(0, 3));
    const auto held = circuit.GetDecodedOperations();
    const auto view = circuit.MakeRunView();
    const std::string before = Describe(*held);
    c.append(circuit);
    EXPECT_EQ(Describe(*held), before);
    EXPECT_NE(circuit.GetDecodedOperations(), held);
    ExpectMatchesReference(circuit);
    ExpectMatchesReference(*view);
    EXPECT_EQ(Describe(*view->GetDecodedOperations()), before);
    EXPECT_EQ(view->GetNumberOfOperations(), 2u);
    const auto next = circuit.MakeRunView();
    EXPECT_NE(next, view);
    EXPECT_EQ(next->GetNumberOfOperations(), 3u);
    ExpectMatchesReference(*next);
  }
}

// The run view is kept like the decode: handed out again while the circuit
// is unchanged, extended by appends while no run holds it, and always
// listing the circuit's very operations in order.
TEST(CircuitDecode, TheRunViewIsKeptAndExtended) {
  Circuit<double> circuit;
  circuit.AddOperation(std::make_shared<HadamardGate<double>>(0));
  const std::weak_ptr<Circuit<double>> first = circuit.MakeRunView();
  EXPECT_EQ(circuit.MakeRunView(), first.lock());
  circuit.AddOperation(std::make_shared<CXGate<double>>(0, 2));
  EXPECT_FALSE(first.expired()) << "after cx";
  circuit.AddDelay(5, 1.0);
  EXPECT_FALSE(first.expired()) << "after delay";
  circuit.AddOperation(std::make_shared<MeasurementOperation<double>>(Pairs{{2, 0}}));
  EXPECT_FALSE(first.expired()) << "after measure";
  const auto view = circuit.MakeRunView();
  EXPECT_EQ(view, first.lock());
  ASSERT_EQ(view->GetNumberOfOperations(), circuit.GetNumberOfOperations());
  for (size_t i = 0; i < circuit.GetNumberOfOperations(); ++i)
    EXPECT_EQ(view->GetOperations()[i].get(), circuit.GetOperations()[i].get()) << i;
  EXPECT_EQ(view->GetDecodedOperations(), circuit.GetDecodedOperations());
  ExpectMatchesReference(*view);
  // An edit elsewhere: a new decode, and with it a new view.
  Circuit<double> other;
  other.AddOperation(std::make_shared<XGate<double>>(0));
  const auto after_edit = circuit.MakeRunView();
  EXPECT_NE(after_edit, view);
  ExpectMatchesReference(*after_edit);
  EXPECT_EQ(after_edit->GetDecodedOperations(), circuit.GetDecodedOperations());
}

// Two circuits built in turn: every append to one is an edit the other's
// decode cannot account for, so each decodes afresh, and both stay right.
TEST(CircuitDecode, CircuitsBuiltInTurnStayRight) {
  Circuit<double> a, b;
  for (Types::qubit_t q = 0; q < 20; ++q) {
    a.AddOperation(std::make_shared<HadamardGate<double>>(q));
    b.AddOperation(std::make_shared<CXGate<double>>(q, q + 30));
    if (q % 7 == 3) {
      ExpectMatchesReference(a);
      ExpectMatchesReference(b);
    }
  }
  ExpectMatchesReference(a);
  ExpectMatchesReference(b);
  EXPECT_EQ(a.GetDecodedOperations()->leading.size(), 20u);
  EXPECT_EQ(b.GetDecodedOperations()->max_qubit, 49u);
}

}  // namespace
