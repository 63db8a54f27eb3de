#include "circuits/gate_sequence.h"

#include <algorithm>

#include "circuits/quantum_gates.h"

namespace Circuits {

template <typename Time>
size_t DecodeLeadingGates(const std::vector<std::shared_ptr<IOperation<Time>>>& operations, size_t begin,
                          std::vector<GateRecord>& out, size_t maxRecords) {
  out.clear();
  size_t i = begin;
  for (; i < operations.size() && out.size() < maxRecords; ++i) {
    const IOperation<Time>& operation = *operations[i];
    const OperationType type = operation.GetType();
    if (type == OperationType::Delay) continue;
    if (type != OperationType::Gate) break;
    const auto& gate = static_cast<const IQuantumGate<Time>&>(operation);
    GateRecord record;
    record.type = gate.GetGateType();
    // NoGate and codes outside the table are refused by the gate's Execute.
    const auto code = static_cast<int32_t>(record.type);
    if (code < 0 || code >= static_cast<int32_t>(kNumGateTypes)) break;
    const GateInfo& info = kGateTable[static_cast<size_t>(code)];
    if (gate.GetNumQubits() != info.numQubits) break;
    record.numQubits = static_cast<uint8_t>(info.numQubits);
    for (size_t k = 0; k < info.numQubits; ++k) record.qubits[k] = gate.GetQubit(static_cast<int>(k));
    if (info.numParams > 0) {
      const std::vector<double> params = gate.GetParams();
      if (params.size() != info.numParams) break;
      record.numParams = static_cast<uint8_t>(info.numParams);
      std::copy(params.begin(), params.end(), record.params.begin());
    }
    out.push_back(record);
  }
  return i;
}

template size_t DecodeLeadingGates<double>(const std::vector<std::shared_ptr<IOperation<double>>>&, size_t,
                                           std::vector<GateRecord>&, size_t);

}  // namespace Circuits
