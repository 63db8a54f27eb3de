#include "circuits/state_run.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "circuits/conditional.h"
#include "circuits/gate_sequence.h"
#include "circuits/gate_table.h"
#include "circuits/quantum_channel.h"
#include "circuits/quantum_channel_operation.h"
#include "circuits/quantum_gates.h"

namespace Circuits {

namespace {

using Types::qubit_t;

// Operations that prefix execution never runs and whose qubits it blocks.
bool IsMeasurementLike(OperationType type) {
  return type == OperationType::Measurement || type == OperationType::ConditionalMeasurement ||
         type == OperationType::Reserved || type == OperationType::ConditionalReserved;
}

// Operations that prefix execution runs unless one of their qubits is
// blocked (a delay changes nothing, so leaving one out is exact).
bool ActsOnTheState(OperationType type) {
  return type == OperationType::Gate || type == OperationType::Reset || type == OperationType::QuantumChannel;
}

template <typename Time>
std::string KindName(const IOperation<Time>& op) {
  switch (op.GetType()) {
    case OperationType::Gate:
      return GetGateInfo(static_cast<const IQuantumGate<Time>&>(op).GetGateType()).name;
    case OperationType::Reset:
      return "reset";
    case OperationType::QuantumChannel:
      return "quantum channel";
    case OperationType::ConditionalGate:
    case OperationType::ConditionalMeasurement:
    case OperationType::ConditionalReserved: {
      const auto* conditional = dynamic_cast<const IConditionalOperation<Time>*>(&op);
      if (conditional && conditional->GetOperation() && conditional->GetOperation()->GetType() != op.GetType())
        return "conditional " + KindName(*conditional->GetOperation());
      return "conditional operation";
    }
    default:
      return "untyped operation";
  }
}

// "X on qubit 0", "CX on qubits 1, 0": the kind and (the first few of) its
// qubits.
template <typename Time>
std::string Describe(const IOperation<Time>& op) {
  constexpr size_t kShown = 4;
  std::vector<qubit_t> qubits;
  for (qubit_t q : OperationQubits<Time>(op)) qubits.push_back(q);
  std::string text = KindName(op);
  if (qubits.empty()) return text;
  text += qubits.size() == 1 ? " on qubit " : " on qubits ";
  for (size_t k = 0; k < qubits.size() && k < kShown; ++k) text += (k ? ", " : "") + std::to_string(qubits[k]);
  if (qubits.size() > kShown) text += ", ...";
  return text;
}

[[noreturn]] void RefuseAfterMeasurement(const StateRunOptions& options, size_t index, const std::string& operation,
                                         qubit_t qubit, size_t measurement) {
  throw std::invalid_argument("In " + options.subject + ", the operation at index " + std::to_string(index) + " (" +
                              operation + ") follows the measurement of qubit " + std::to_string(qubit) + " at index " +
                              std::to_string(measurement) + ", so the state depends on the measured outcome; " +
                              options.query + " would leave the operation out and answer for another circuit." +
                              options.advice);
}

template <typename Time>
[[noreturn]] void RefuseLeftOut(const StateRunOptions& options, size_t index, const IOperation<Time>& op) {
  const char* why = " has no known kind";
  if (op.IsConditional()) why = " depends on classical bits, which a run without measurements does not hold";
  throw std::invalid_argument("In " + options.subject + ", the operation at index " + std::to_string(index) + " (" +
                              Describe(op) + ")" + why + "; " + options.query +
                              " would leave it out and answer for another circuit." + options.advice);
}

// The measurement channel of one qubit: its outcomes averaged, nothing read.
const QuantumChannel& MeasurementChannel() {
  static const QuantumChannel channel = [] {
    QuantumChannel::Matrix zero = QuantumChannel::Matrix::Zero(2, 2);
    QuantumChannel::Matrix one = QuantumChannel::Matrix::Zero(2, 2);
    zero(0, 0) = 1.0;
    one(1, 1) = 1.0;
    return QuantumChannel({zero, one});
  }();
  return channel;
}

// The circuit with each plain measurement replaced by the measurement
// channel on those of its qubits that a later gate, reset or channel acts on
// (built from the back, where "later" is what has been seen).
template <typename Time>
std::shared_ptr<Circuit<Time>> MeasurementsAsChannels(const Circuit<Time>& circuit) {
  using OperationPtr = typename Circuit<Time>::OperationPtr;
  const auto& operations = circuit.GetOperations();
  std::unordered_set<qubit_t> acted_on_later;
  std::vector<OperationPtr> reversed;
  reversed.reserve(operations.size());
  for (auto it = operations.rbegin(); it != operations.rend(); ++it) {
    const IOperation<Time>& op = **it;
    if (op.GetType() == OperationType::Measurement) {
      std::vector<qubit_t> qubits;
      for (qubit_t q : op.AffectedQubits())
        if (acted_on_later.count(q) && std::find(qubits.begin(), qubits.end(), q) == qubits.end()) qubits.push_back(q);
      for (auto q = qubits.rbegin(); q != qubits.rend(); ++q)
        reversed.push_back(
            std::make_shared<QuantumChannelOperation<Time>>(std::vector<qubit_t>{*q}, MeasurementChannel()));
      continue;
    }
    if (ActsOnTheState(op.GetType()))
      for (qubit_t q : OperationQubits<Time>(op)) acted_on_later.insert(q);
    reversed.push_back(*it);
  }
  return std::make_shared<Circuit<Time>>(std::vector<OperationPtr>(reversed.rbegin(), reversed.rend()));
}

// The operations with every nested circuit replaced by its own, in place:
// a nested circuit runs its operations on the same register.
template <typename Time>
void Flatten(const Circuit<Time>& circuit, typename Circuit<Time>::OperationsVector& out) {
  NestingGuard guard;
  for (const auto& op : circuit.GetOperations()) {
    if (op->GetType() == OperationType::Circuit) {
      if (const auto* nested = dynamic_cast<const Circuit<Time>*>(op.get())) {
        Flatten(*nested, out);
        continue;
      }
    }
    out.push_back(op);
  }
}

template <typename Time>
std::shared_ptr<Circuit<Time>> PlanFlatRun(const Circuit<Time>& circuit, size_t begin, const StateRunOptions& options) {
  const auto& operations = circuit.GetOperations();
  // The qubits whose measurement (the latest, for the message) the state
  // cannot stand without; plain measurements that may run as channels are
  // kept apart.
  std::unordered_map<qubit_t, size_t> blocking;
  std::unordered_set<qubit_t> as_channels;
  bool rewrite = false;
  for (size_t i = begin; i < operations.size(); ++i) {
    const IOperation<Time>& op = *operations[i];
    const OperationType type = op.GetType();
    if (IsMeasurementLike(type)) {
      for (qubit_t q : OperationQubits<Time>(op)) {
        if (options.measurements_as_channels && type == OperationType::Measurement)
          as_channels.insert(q);
        else
          blocking[q] = i;
      }
      continue;
    }
    if (type == OperationType::Delay) continue;
    if (!ActsOnTheState(type)) RefuseLeftOut(options, i, op);
    if (blocking.empty() && as_channels.empty()) continue;
    for (qubit_t q : OperationQubits<Time>(op)) {
      const auto found = blocking.find(q);
      if (found != blocking.end()) RefuseAfterMeasurement(options, i, Describe(op), q, found->second);
      if (as_channels.count(q)) rewrite = true;
    }
  }
  return rewrite ? MeasurementsAsChannels(circuit) : nullptr;
}

}  // namespace

template <typename Time>
std::shared_ptr<Circuit<Time>> PlanStateRun(const Circuit<Time>& circuit, size_t begin,
                                            const StateRunOptions& options) {
  const auto& operations = circuit.GetOperations();
  // Prefix execution does not enter nested circuits; run their operations in
  // place instead, which is the circuit as written.
  if (std::none_of(operations.begin() + static_cast<std::ptrdiff_t>(std::min(begin, operations.size())),
                   operations.end(), [](const auto& op) { return op->GetType() == OperationType::Circuit; }))
    return PlanFlatRun(circuit, begin, options);
  typename Circuit<Time>::OperationsVector flat;
  flat.reserve(operations.size());
  Flatten(circuit, flat);
  auto flattened = std::make_shared<Circuit<Time>>(std::move(flat));
  auto planned = PlanFlatRun(*flattened, 0, options);
  return planned ? planned : flattened;
}

template std::shared_ptr<Circuit<double>> PlanStateRun<double>(const Circuit<double>&, size_t, const StateRunOptions&);

}  // namespace Circuits
