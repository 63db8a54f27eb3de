/*
 * Python-facing run drivers, each checking its arguments, opening a network sized for the circuit,
 * taking a private copy of the circuit's operations and releasing the interpreter lock only around
 * the core call. Results come back as plain values or dicts whose common tail (time, simulator,
 * method, device, bond) AddRunInfo writes. Mirror fidelity tries the exact state vector first and
 * samples when that fails. Incremental evolution keeps one simulator alive across all requested
 * steps. State probabilities bypass the network and use a path-integral engine sized by the target
 * bitstring.
 */
#include "bindings/drivers.h"

#include <nanobind/stl/complex.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <complex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "circuits/measurements.h"
#include "core/network.h"
#include "execution/run_drivers.h"
#include "execution/state_drivers.h"
#include "qasm/qasm_to_circ.h"
#include "vrel/allocation_error.h"
#include "vrel/path_integral_simulator.h"

namespace nb = nanobind;

namespace tavrin_bindings {

namespace {

// Character i of the key is classical bit i: no reversal. Each key is
// written once per distinct outcome straight from its packed words, through
// the C API: a run of 10^5 distinct outcomes would otherwise spend more time
// here than in the sampling itself.
nb::dict CountsToDict(const Simulators::OutcomeCounts& counts) {
  // Sized for every key at once: growing a dict of 10^6 keys rehashes it
  // some twenty times.
  nb::dict result = nb::steal<nb::dict>(_PyDict_NewPresized(static_cast<Py_ssize_t>(counts.Size())));
  // The presized constructor returns null with a Python error already set, which python_error
  // carries back to the caller.
  if (!result) throw nb::python_error();
  const auto length = static_cast<Py_ssize_t>(counts.num_bits);
  for (size_t e = 0; e < counts.Size(); ++e) {
    // A string of maximum character 127 stores one byte per character, so the loop below can write
    // '0' and '1' straight into its buffer; every character must be written before the key is
    // used.
    nb::object key = nb::steal(PyUnicode_New(length, 127));
    if (!key) throw nb::python_error();
    auto* text = static_cast<char*>(PyUnicode_DATA(key.ptr()));
    const uint64_t* words = counts.Outcome(e);
    // Bit i sits in word i/64 at position i%64: bit 70 is bit 6 of word 1.
    for (size_t i = 0; i < counts.num_bits; ++i) text[i] = static_cast<char>('0' + ((words[i / 64] >> (i % 64)) & 1u));
    nb::object value = nb::steal(PyLong_FromUnsignedLongLong(counts.counts[e]));
    // PyDict_SetItem takes its own references, so the key and value wrappers still drop theirs at
    // the end of each pass.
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
  // A negative device means no GPU is in use, and the key is left out.
  if (device >= 0) result["gpu_device"] = device;
  const uint64_t bond = network.GetMaxBondDimensionReached();
  // A bond of 0 leaves the key out; nb::int_ keeps the full 64-bit range.
  if (bond != 0) result["max_bond_dim_reached"] = nb::int_(bond);
}

}  // namespace

double Seconds(Clock::time_point start, Clock::time_point end) {
  // Nanoseconds become a double before the division: 1,500,000 ns gives 0.0015.
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()) / 1e9;
}

void RaisePendingSignals() {
  // The check needs the lock held; it returns nonzero when a handler raised, with that error
  // already set.
  if (PyErr_CheckSignals() != 0) throw nb::python_error();
}

const CircuitPtr& RequireCircuit(const CircuitPtr& circuit) {
  if (!circuit) throw nb::value_error("Circuit is null.");
  return circuit;
}

nb::dict ExecuteCircuit(const CircuitPtr& circuit, const SimulatorConfig& config, int32_t shots) {
  RequireCircuit(circuit);
  auto opened = OpenNetwork(CircuitQubitCount(*circuit), config);
  // The run gets its own list of the (shared, immutable) operations, taken
  // while the lock is still held.
  auto run = PrivateRunCopy(*circuit);
  Simulators::OutcomeCounts counts;
  const auto start = Clock::now();
  {
    // Nothing Python is touched inside this block; the dict is built only once the lock is back.
    nb::gil_scoped_release unlocked;
    counts = opened->network->ExecutePacked(run, nullptr, static_cast<int64_t>(shots));
  }
  const auto end = Clock::now();
  nb::dict result;
  result["counts"] = CountsToDict(counts);
  // The time covers only the sampling call, not the conversion of the counts to a dict.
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
  // The floats are created after the lock is reacquired.
  for (double value : values) expectation_values.append(value);
  result["expectation_values"] = expectation_values;
  AddRunInfo(result, Seconds(start, end), *opened->network);
  return result;
}

std::vector<std::complex<double>> GetCircuitStatevector(const CircuitPtr& circuit, const SimulatorConfig& config) {
  RequireCircuit(circuit);
  auto opened = OpenNetwork(CircuitQubitCount(*circuit), config);
  auto run = PrivateRunCopy(*circuit);
  // The release lasts to the end of the function; it is destroyed first, so the lock is back
  // before the run copy and the network are torn down.
  nb::gil_scoped_release unlocked;
  return opened->network->GetStatevector(run, nullptr);
}

nb::list GetCircuitProbabilities(const CircuitPtr& circuit, const SimulatorConfig& config) {
  // The state vector arrives with the lock held again, which the Python allocations below need.
  const auto amplitudes = GetCircuitStatevector(circuit, config);
  // 2^n Python floats take twice the memory of the amplitudes: when the
  // interpreter cannot hold them, say so instead of a MemoryError without
  // words.
  const auto size = static_cast<Py_ssize_t>(amplitudes.size());
  // The lambda never returns normally: it clears the pending MemoryError and throws
  // AllocationError in its place; its list return type only lets it stand in a return statement.
  const auto fail = [&amplitudes]() -> nb::list {
    PyErr_Clear();
    // For a power-of-two size, bit_width minus one is the qubit count: 1024 amplitudes give
    // bit_width 11 and so 10 qubits.
    const auto num_qubits = static_cast<uint64_t>(std::bit_width(amplitudes.size()) - 1);
    throw Vrel::AllocationError(
        "the list of probabilities", num_qubits,
        static_cast<long double>(amplitudes.size()) * (sizeof(PyObject*) + sizeof(PyFloatObject)));
  };
  // An empty state vector gives an empty list here. If filling stops partway, the list is released
  // with its unfilled slots still null, which the list deallocator accepts.
  nb::list probabilities = nb::steal<nb::list>(PyList_New(size));
  if (!probabilities) return fail();
  for (Py_ssize_t i = 0; i < size; ++i) {
    const auto& a = amplitudes[static_cast<size_t>(i)];
    PyObject* value = PyFloat_FromDouble(a.real() * a.real() + a.imag() * a.imag());
    if (!value) return fail();
    // SET_ITEM takes over the new float's reference, so no release follows.
    PyList_SET_ITEM(probabilities.ptr(), i, value);
  }
  return probabilities;
}

std::complex<double> ComputeInnerProduct(const CircuitPtr& circuit_1, const CircuitPtr& circuit_2,
                                         const SimulatorConfig& config) {
  if (!circuit_1) throw nb::value_error("circuit_1 is null.");
  if (!circuit_2) throw nb::value_error("circuit_2 is null.");
  // The product circuit has its own qubit count, which sizes the network.
  const auto product = BuildInnerProductCircuit(*circuit_1, *circuit_2);
  auto opened = OpenNetwork(CircuitQubitCount(*product), config);
  nb::gil_scoped_release unlocked;
  return opened->network->ProjectOnZero(product, nullptr);
}

namespace {

// The zero count of the mirror circuit's samples over the requested shots.
double SampleMirrorFidelity(const CircuitPtr& mirror, const SimulatorConfig& config, int32_t shots) {
  // The measurements go on a copy so the mirror circuit itself stays unchanged.
  auto measured = std::make_shared<Circuits::Circuit<double>>(*mirror);
  const size_t n = CircuitQubitCount(*measured);
  typename Circuits::MeasurementOperation<double>::QubitBitPairs pairs;
  pairs.reserve(n);
  // Qubit q is read into classical bit q, so an all-zero key means |0...0>.
  for (size_t q = 0; q < n; ++q) pairs.emplace_back(static_cast<Types::qubit_t>(q), q);
  measured->AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(pairs));

  auto opened = OpenNetwork(n, config, "mirror_fidelity: failed to create simulator.",
                            "mirror_fidelity: failed to configure network.");
  // These three settings match the ones ExactMirrorFidelity uses, so both paths run the network
  // the same way.
  opened->network->GetController()->SetSwitch(false);
  opened->network->SetOptimizedSwapping(false);
  opened->network->SetSecondaryOptimizedSwapping(false);
  INetwork::Counts counts;
  {
    nb::gil_scoped_release unlocked;
    counts = opened->network->Execute(measured, nullptr, static_cast<int64_t>(shots));
  }
  if (counts.empty()) throw std::runtime_error("mirror_fidelity: Simulation failed to return measurement samples.");
  uint64_t total = 0;
  uint64_t zeros = 0;
  for (const auto& [bits, count] : counts) {
    total += count;
    // A key of another length counts toward the total but never as a zero.
    if (bits.size() == n && std::none_of(bits.begin(), bits.end(), [](bool b) { return b; })) zeros += count;
  }
  if (total == 0) throw std::runtime_error("mirror_fidelity: Simulation produced 0 total measurement shots.");
  // The divisor is the requested shots, not the total seen: 900 zeros over 1000 shots gives 0.9.
  return static_cast<double>(zeros) / static_cast<double>(shots);
}

// The exact P(|0...0>) from the state vector, or nothing when the simulator
// keeps no amplitudes or refuses in any way.
std::optional<double> ExactMirrorFidelity(const CircuitPtr& mirror, const SimulatorConfig& config) {
  try {
    // Any std::exception from opening, configuring or running turns into nullopt, which makes the
    // caller fall back to sampling.
    auto opened = OpenNetwork(CircuitQubitCount(*mirror), config);
    opened->network->GetController()->SetSwitch(false);
    opened->network->SetOptimizedSwapping(false);
    opened->network->SetSecondaryOptimizedSwapping(false);
    std::vector<std::complex<double>> amplitudes;
    {
      nb::gil_scoped_release unlocked;
      amplitudes = opened->network->GetStatevector(mirror, nullptr);
    }
    if (amplitudes.empty()) return std::nullopt;
    // Amplitude 0 is |0...0>, and std::norm gives its squared magnitude.
    return std::norm(amplitudes.front());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

double ComputeMirrorFidelity(const CircuitPtr& circuit, const SimulatorConfig& config, int32_t shots,
                             bool full_amplitude) {
  RequireCircuit(circuit);
  // A fidelity over no shots is 0/0: refuse it rather than return NaN.
  if (shots < 1) throw nb::value_error("mirror_fidelity: shots must be at least 1.");
  // The mirror is built once and reused by whichever path runs.
  const auto mirror = BuildMirrorCircuit(*circuit);
  if (full_amplitude) {
    // An exact value ends the call, with no warning.
    if (const auto exact = ExactMirrorFidelity(mirror, config)) return *exact;
    // A warning that the caller's filters turn into an error is that error.
    if (PyErr_WarnEx(PyExc_RuntimeWarning,
                     "full_amplitude mode not supported by this simulator/simulation type. Falling back to "
                     "shot-based sampling.",
                     1) != 0)
      throw nb::python_error();
  }
  return SampleMirrorFidelity(mirror, config, shots);
}

nb::dict IncrementalEvolve(const CircuitPtr& init_circuit, const CircuitPtr& trotter_step,
                           const std::vector<int32_t>& measure_at_steps, nb::handle observables_object,
                           const SimulatorConfig& config) {
  // Observables are parsed first, so a bad observables argument is reported before a null circuit.
  const std::vector<std::string> observables = ParseObservables(observables_object);
  if (!init_circuit) throw nb::value_error("init_circuit is null.");
  if (!trotter_step) throw nb::value_error("trotter_step is null.");
  if (measure_at_steps.empty()) throw nb::value_error("measure_at_steps must not be empty.");

  // The register covers both circuits and the longest observable: circuits of 4 and 6 qubits with
  // an 8-character observable give 8.
  size_t n = std::max(CircuitQubitCount(*init_circuit), CircuitQubitCount(*trotter_step));
  for (const auto& observable : observables) n = std::max(n, observable.size());
  auto opened = OpenNetwork(n, config, "incremental_evolve: failed to create simulator handle.",
                            "incremental_evolve: failed to configure network.");
  std::vector<int32_t> steps_wanted = measure_at_steps;
  // Duplicates are kept: a repeated step applies zero repetitions and records a second, identical
  // entry.
  std::sort(steps_wanted.begin(), steps_wanted.end());

  nb::list expectation_values, steps, bond_dims, times;
  INetwork& network = *opened->network;
  // The simulator is created once and reused for every step, so the state carries over from one
  // step to the next.
  network.CreateSimulator(static_cast<int>(config.simulator_type), static_cast<int>(config.simulation_type), 0);
  const std::shared_ptr<Simulators::ISimulator> simulator = network.GetSimulator();
  if (!simulator) throw std::runtime_error("incremental_evolve: requested simulator/simulation type is not available.");
  network.GetController()->SetSwitch(false);

  // One classical-bit state of width n is passed through every execution.
  Circuits::OperationState bits(n);
  // Every execution updates the bond through a pointer, and its value is recorded after each step.
  size_t bond = 0;
  // Each run gets its own operation lists, taken while the lock is held.
  const auto init_run = PrivateRunCopy(*init_circuit);
  const auto step_run = PrivateRunCopy(*trotter_step);
  const auto start = Clock::now();
  {
    nb::gil_scoped_release unlocked;
    // Only non-measurement operations run, so the state is never collapsed between readings.
    init_run->ExecuteNonMeasurements(simulator, bits, &bond);
  }
  // The count of trotter steps already applied.
  int64_t previous = 0;
  for (const int32_t t : steps_wanted) {
    // Signals are checked with the lock held before each step, so Ctrl-C stops between steps.
    RaisePendingSignals();
    const auto step_start = Clock::now();
    // Only the difference is applied: requests [2, 5] run 2 steps and then 3 more.
    const int64_t repetitions = static_cast<int64_t>(t) - previous;
    // Because the list is sorted, this happens only for negative requests, which are skipped with
    // no entry and leave previous unchanged.
    if (repetitions < 0) continue;
    {
      nb::gil_scoped_release unlocked;
      for (int64_t r = 0; r < repetitions; ++r) step_run->ExecuteNonMeasurements(simulator, bits, &bond);
    }
    nb::list values;
    // Expectation values are read with the lock held, since they are appended straight into Python
    // lists.
    for (const auto& observable : observables) values.append(simulator->ExpectationValue(observable));
    // A step's time covers its repetitions and the expectation-value reads.
    const auto step_end = Clock::now();
    expectation_values.append(values);
    steps.append(t);
    bond_dims.append(nb::int_(static_cast<unsigned int>(bond)));
    times.append(Seconds(step_start, step_end));
    previous = t;
  }
  const auto end = Clock::now();

  nb::dict result;
  result["expectation_values"] = expectation_values;
  result["steps"] = steps;
  // The total runs from before the initial circuit to after the last step, Python list building
  // included.
  result["time_taken"] = Seconds(start, end);
  result["time_per_step"] = times;
  // Simulator and method come from the config, not from the network.
  result["simulator"] = static_cast<int>(config.simulator_type);
  result["method"] = static_cast<int>(config.simulation_type);
  const int device = network.QueryGpuDevice();
  if (device >= 0) result["gpu_device"] = device;
  result["dynamic_bond_dims"] = bond_dims;
  if (bond > 0) result["max_bond_dim_reached"] = nb::int_(bond);
  return result;
}

namespace {

// <target|C|0...0> on a path-integral engine of the target's length. A
// circuit without gates (empty, or only final measurements) leaves |0...0>.
std::complex<double> TransitionAmplitude(const CircuitPtr& circuit, const std::vector<bool>& target) {
  // The run gets its own operation list, taken while the lock is held.
  const auto run = PrivateRunCopy(*circuit);
  // The lock stays released for the rest of the function, engine construction included.
  nb::gil_scoped_release unlocked;
  Vrel::PathIntegralSimulator engine;
  // The register is sized by the target, not by the circuit.
  engine.SetNumberOfQubits(target.size());
  const auto gates = engine.ConvertCircuit(run);
  if (gates.empty()) {
    // With no gates the state stays |0...0>: target "000" gives 1, "010" gives 0.
    return std::none_of(target.begin(), target.end(), [](bool b) { return b; }) ? 1.0 : 0.0;
  }
  engine.SetCircuit(gates);
  // The start state is all-false, which is |0...0>.
  return engine.TransitionAmplitude(std::vector<bool>(target.size(), false), target);
}

// The engine is sized by the target: a circuit qubit beyond it has no place
// in the register.
void CheckCircuitFitsTarget(const Circuits::Circuit<double>& circuit, size_t length) {
  // A circuit acting on qubit 4 has a count of 5, so a target of length 4 is refused.
  if (CircuitQubitCount(circuit) > length) {
    throw nb::value_error(("The circuit acts on qubit " + std::to_string(circuit.GetMaxQubitIndex()) +
                           ", beyond the target_state of length " + std::to_string(length) + ".")
                              .c_str());
  }
}

std::vector<bool> CheckedTarget(const std::string& target_state) {
  std::vector<bool> bits(target_state.size());
  for (size_t i = 0; i < target_state.size(); ++i) {
    const char c = target_state[i];
    // The first character that is neither '0' nor '1' stops the check.
    if (c != '0' && c != '1') throw nb::value_error("target_state must contain only '0' and '1' characters.");
    bits[i] = c == '1';
  }
  return bits;
}

nb::dict StateProbabilityOf(const CircuitPtr& circuit, const std::string& target_state) {
  const std::vector<bool> target = CheckedTarget(target_state);
  // The characters are validated before the circuit is checked against the length.
  CheckCircuitFitsTarget(*circuit, target.size());
  const auto start = Clock::now();
  const std::complex<double> amplitude = TransitionAmplitude(circuit, target);
  const auto end = Clock::now();
  nb::dict result;
  result["amplitude"] = amplitude;
  result["probability"] = std::norm(amplitude);
  // The caller's string is returned unchanged.
  result["target_state"] = target_state;
  result["time_taken"] = Seconds(start, end);
  return result;
}

}  // namespace

nb::dict StateProbability(const CircuitPtr& circuit, const std::string& target_state) {
  RequireCircuit(circuit);
  // An empty target is refused here, before StateProbabilityOf checks the characters.
  if (target_state.empty()) throw nb::value_error("target_state must be a non-empty bitstring.");
  return StateProbabilityOf(circuit, target_state);
}

nb::dict StateProbabilityQasm(const std::string& qasm_circuit, const std::string& target_state) {
  // Only emptiness is checked before parsing; the characters are validated after the translation.
  if (target_state.empty()) throw nb::value_error("target_state must be a non-empty bitstring.");
  qasm::QasmToCirc<double> translator;
  const auto circuit = translator.ParseAndTranslate(qasm_circuit);
  // A reported failure and a null circuit both give the same error.
  if (translator.Failed() || !circuit) throw nb::value_error("Failed to parse QASM string.");
  return StateProbabilityOf(circuit, target_state);
}

double ComputeStateProbability(const CircuitPtr& circuit, const std::string& target_state) {
  RequireCircuit(circuit);
  std::vector<bool> target(target_state.size());
  // No validation takes place: any character other than '1' reads as 0, and an empty target gives
  // a zero-length register.
  for (size_t i = 0; i < target_state.size(); ++i) target[i] = target_state[i] == '1';
  CheckCircuitFitsTarget(*circuit, target.size());
  return std::norm(TransitionAmplitude(circuit, target));
}

std::vector<std::string> ParseObservables(nb::handle observables) {
  std::vector<std::string> parsed;
  if (PyUnicode_Check(observables.ptr())) {
    const std::string text = nb::cast<std::string>(observables);
    size_t begin = 0;
    // The <= lets a trailing piece be read: "ZZ;;XI;" gives "ZZ" and "XI", and the loop ends once
    // begin passes the end.
    while (begin <= text.size()) {
      size_t end = text.find(';', begin);
      if (end == std::string::npos) end = text.size();
      if (end > begin) parsed.emplace_back(text, begin, end - begin);
      begin = end + 1;
    }
    return parsed;
  }
  // PyList_Check also accepts list subclasses; a tuple falls through to the TypeError.
  if (PyList_Check(observables.ptr())) {
    const nb::list list = nb::borrow<nb::list>(observables);
    parsed.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
      nb::handle item = list[i];
      if (!PyUnicode_Check(item.ptr())) {
        // The message gives the item's index and the repr of its type.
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
