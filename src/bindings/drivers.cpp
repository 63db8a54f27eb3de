#include "bindings/drivers.h"

#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <chrono>
#include <stdexcept>
#include <utility>

#include "core/network.h"
#include "execution/run_drivers.h"

namespace nb = nanobind;

namespace tavrin_bindings {

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start, Clock::time_point end) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) / 1e9;
}

// Character i of the key is classical bit i: no reversal. Built through the
// C API directly: a run of 10^5 distinct outcomes would otherwise spend more
// time here than in the sampling itself.
nb::dict CountsToDict(const INetwork::Counts& counts) {
  nb::dict result;
  for (const auto& [bits, count] : counts) {
    nb::object key = nb::steal(PyUnicode_New(static_cast<Py_ssize_t>(bits.size()), 127));
    if (!key) throw nb::python_error();
    auto* text = static_cast<char*>(PyUnicode_DATA(key.ptr()));
    for (size_t i = 0; i < bits.size(); ++i) text[i] = bits[i] ? '1' : '0';
    nb::object value = nb::steal(PyLong_FromUnsignedLongLong(count));
    if (!value || PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) != 0) throw nb::python_error();
  }
  return result;
}

// The keys every run dict ends with, in their fixed order.
void AddRunInfo(nb::dict& result, double seconds, const INetwork& network) {
  result["time_taken"] = seconds;
  result["simulator"] = network.GetSimulatorType();
  result["method"] = network.GetSimulationType();
  const int device = network.GetGpuDevice();
  if (device >= 0) result["gpu_device"] = device;
  const uint64_t bond = network.GetMaxBondDimensionReached();
  if (bond != 0) result["max_bond_dim_reached"] = nb::int_(bond);
}

const CircuitPtr& RequireCircuit(const CircuitPtr& circuit) {
  if (!circuit) throw nb::value_error("Circuit is null.");
  return circuit;
}

}  // namespace

nb::dict ExecuteCircuit(const CircuitPtr& circuit, const SimulatorConfig& config, int32_t shots) {
  RequireCircuit(circuit);
  auto opened = OpenNetwork(CircuitQubitCount(*circuit), config);
  // The run gets its own list of the (shared, immutable) operations, taken
  // while the lock is still held.
  auto run = PrivateRunCopy(*circuit);
  INetwork::Counts counts;
  const auto start = Clock::now();
  {
    nb::gil_scoped_release unlocked;
    counts = opened->network->Execute(run, nullptr, static_cast<int64_t>(shots));
  }
  const auto end = Clock::now();
  nb::dict result;
  result["counts"] = CountsToDict(counts);
  AddRunInfo(result, Seconds(start, end), *opened->network);
  return result;
}

nb::dict EstimateCircuit(const CircuitPtr& circuit, const std::vector<std::string>& observables,
                         const SimulatorConfig& config) {
  RequireCircuit(circuit);
  // Qubits beyond the circuit are |0>: the simulators evaluate an observable's
  // part beyond the register without allocating it.
  auto opened = OpenNetwork(CircuitQubitCount(*circuit), config);
  auto run = PrivateRunCopy(*circuit);
  std::vector<double> values;
  const auto start = Clock::now();
  {
    nb::gil_scoped_release unlocked;
    values = opened->network->Estimate(run, nullptr, observables);
  }
  const auto end = Clock::now();
  nb::dict result;
  nb::list expectation_values;
  for (double value : values) expectation_values.append(value);
  result["expectation_values"] = expectation_values;
  AddRunInfo(result, Seconds(start, end), *opened->network);
  return result;
}

std::vector<std::string> ParseObservables(nb::handle observables) {
  std::vector<std::string> parsed;
  if (PyUnicode_Check(observables.ptr())) {
    const std::string text = nb::cast<std::string>(observables);
    size_t begin = 0;
    while (begin <= text.size()) {
      size_t end = text.find(';', begin);
      if (end == std::string::npos) end = text.size();
      if (end > begin) parsed.emplace_back(text, begin, end - begin);
      begin = end + 1;
    }
    return parsed;
  }
  if (PyList_Check(observables.ptr())) {
    const nb::list list = nb::borrow<nb::list>(observables);
    parsed.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      nb::handle item = list[i];
      if (!PyUnicode_Check(item.ptr())) {
        throw nb::type_error(("Observable " + std::to_string(i) + " of the list is not a string but " +
                              nb::cast<std::string>(nb::repr(item.type())) + ".")
                                 .c_str());
      }
      parsed.push_back(nb::cast<std::string>(item));
    }
    return parsed;
  }
  throw nb::type_error("Observables must be a ';'-separated string or a list of strings.");
}

}  // namespace tavrin_bindings
