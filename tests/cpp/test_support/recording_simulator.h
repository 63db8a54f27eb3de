/*
 * Implements the whole simulator interface without amplitudes: every call becomes one text entry
 * in `calls`, and only one bit per qubit is tracked as a basis state. Gate calls all go through
 * Gate, which formats the entry, advances `cursor` when `tracks_upcoming` is on and notifies
 * observers with the touched qubits; measurements and resets notify too. The bit vector grows
 * whenever a gate or outcome writes past its end, so the constructor size need not match the
 * circuit. Amplitude, probability and sampling queries are logged but return zeros or empty
 * results.
 */
#pragma once

// A test double of the simulator interface that records every call.
//
// Each call appends one line to `calls` of the form "Name(arg,arg,...)"
// (qubits and integers in decimal, angles with the stream's default format),
// so a test can compare the exact sequence a circuit produced. Beside the log
// it keeps a classical basis state: the permutation gates (X, Y, CX, CY,
// Swap, CSwap, CCX) move its bits, phase gates leave it alone, and any gate
// that can create a superposition marks it as no longer classical. Measurements
// return scripted outcomes while there are any, and the classical bits
// otherwise. When `tracks_upcoming` is on, every requested gate advances the
// upcoming-gate cursor by one, as the cursor observer of a real simulator does.

#include <complex>
#include <cstdint>
#include <deque>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "circuits/quantum_channel.h"
#include "simulators/simulator.h"

namespace TestSupport {

class RecordingSimulator : public Simulators::ISimulator {
 public:
  using qubit_t = Types::qubit_t;

  // Zero qubits is valid, since SetBit grows `bits_` on the first write.
  explicit RecordingSimulator(size_t num_qubits = 0) : bits_(num_qubits, false) {}

  // ---- what the test inspects and scripts --------------------------------
  std::vector<std::string> calls;
  /// Outcomes handed out by Measure / MeasureMany, one per measured qubit, in
  /// order; when empty the classical bits are reported.
  std::deque<bool> scripted_outcomes;
  // When true, each call through Gate adds one to `cursor`. SetUpcomingGates and Clear put
  // `cursor` back to 0.
  bool tracks_upcoming = false;
  size_t cursor = 0;
  Simulators::SimulationType simulation_type = Simulators::SimulationType::Statevector;
  /// Values returned by successive GetMaxBondDimensionReached calls; the
  /// last one repeats.
  std::vector<size_t> bond_dimensions;
  // Counts reads of `bond_dimensions` and keeps counting past its end; std::min clamps the index,
  // so with {4, 8} successive reads return 4, 8, 8.
  size_t bond_dimension_reads = 0;
  // Cleared by any gate that can superpose, by a generic gate and by a channel. Only Reset sets it
  // back to true; ApplyReset does not.
  bool classical = true;
  bool supports_channels = true;

  const std::vector<bool>& Bits() const { return bits_; }
  // A qubit beyond the vector reads as 0 without growing it, which keeps this const.
  bool Bit(qubit_t q) const { return q < bits_.size() ? static_cast<bool>(bits_[q]) : false; }

  /// Only the calls whose names appear in `names`, in order.
  std::vector<std::string> CallsNamed(const std::vector<std::string>& names) const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      // The name is everything before the first '(', so asking for "Measure" does not also pick up
      // "MeasureMany" entries.
      const std::string name = c.substr(0, c.find('('));
      for (const auto& n : names)
        if (name == n) {
          out.push_back(c);
          break;
        }
    }
    return out;
  }

  /// Only the gate applications ("Apply..." except ApplyReset and channels).
  std::vector<std::string> GateCalls() const {
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind("Apply", 0) == 0 && c.rfind("ApplyReset", 0) != 0 && c.rfind("ApplyQuantumChannel", 0) != 0)
        out.push_back(c);
    return out;
  }

  // ---- IState --------------------------------------------------------------
  void Initialize() override { Log("Initialize"); }
  // The amplitudes are ignored: only the qubit count is logged, and `bits_` is neither resized nor
  // changed.
  void InitializeState(size_t num_qubits, Amplitudes&& amplitudes) override { Log("InitializeState", num_qubits); }
  void InitializeState(size_t num_qubits, const ComplexVector& amplitudes) override {
    Log("InitializeState", num_qubits);
  }
  void Reset() override {
    Log("Reset");
    bits_.assign(bits_.size(), false);
    classical = true;
  }
  bool TracksUpcomingGates() const override {
    // The const_cast lets const queries log, so a test can see when the interface was asked.
    const_cast<RecordingSimulator*>(this)->Log("TracksUpcomingGates");
    return tracks_upcoming;
  }
  void SetUpcomingGates(const Operations& operations) override {
    Log("SetUpcomingGates", operations.size());
    // Only the number of operations is logged, and the cursor restarts at 0 whatever it was
    // before.
    cursor = 0;
  }
  size_t GetUpcomingGateIndex() const override {
    const_cast<RecordingSimulator*>(this)->Log("GetUpcomingGateIndex");
    return cursor;
  }
  void SetUpcomingGateIndex(size_t index) override {
    Log("SetUpcomingGateIndex", index);
    cursor = index;
  }
  void IncrementUpcomingGateIndex() override {
    Log("IncrementUpcomingGateIndex");
    ++cursor;
  }
  void Configure(const char* key, const char* value) override {
    // Logged by hand because Log takes one value. GetConfiguration returns the stored value, or an
    // empty string for a key never set.
    calls.push_back(std::string("Configure(") + key + "," + value + ")");
    config_[key] = value;
  }
  std::string GetConfiguration(const char* key) const override {
    auto it = config_.find(key);
    return it == config_.end() ? std::string() : it->second;
  }
  size_t AllocateQubits(size_t count) override {
    Log("AllocateQubits", count);
    // Returns the index of the first new qubit: with 3 bits, AllocateQubits(2) returns 3 and
    // leaves 5.
    const size_t first = bits_.size();
    bits_.resize(first + count, false);
    return first;
  }
  size_t GetNumberOfQubits() const override { return bits_.size(); }
  void Clear() override {
    Log("Clear");
    // Empties the bits and the cursor but keeps `classical` and the configuration.
    bits_.clear();
    cursor = 0;
  }
  size_t Measure(const QubitList& qubits) override {
    LogList("Measure", qubits);
    // Bit i of the result is the outcome for qubits[i]: Measure({5,2}) with scripted 1 then 0
    // returns 1.
    size_t packed = 0;
    for (size_t i = 0; i < qubits.size(); ++i)
      if (Outcome(qubits[i])) packed |= size_t{1} << i;
    NotifyObservers(qubits);
    return packed;
  }
  std::vector<bool> MeasureMany(const QubitList& qubits) override {
    LogList("MeasureMany", qubits);
    std::vector<bool> out(qubits.size());
    // Scripted outcomes are consumed in list order, one per qubit.
    for (size_t i = 0; i < qubits.size(); ++i) out[i] = Outcome(qubits[i]);
    NotifyObservers(qubits);
    return out;
  }
  void ApplyReset(const QubitList& qubits) override {
    LogList("ApplyReset", qubits);
    // Sets the bits to 0 but leaves `classical` as it was.
    for (auto q : qubits) SetBit(q, false);
    NotifyObservers(qubits);
  }
  bool SupportsQuantumChannels() const override { return supports_channels; }
  void ApplyQuantumChannel(const QubitList& qubits, const Circuits::QuantumChannel& channel) override {
    if (!supports_channels) IState::ApplyQuantumChannel(qubits, channel);
    std::ostringstream s;
    s << "ApplyQuantumChannel(";
    for (size_t i = 0; i < qubits.size(); ++i) s << (i ? "," : "") << qubits[i];
    // The Kraus operator count follows a semicolon, e.g. "ApplyQuantumChannel(0,1;4)" for four
    // operators on qubits 0 and 1.
    s << ";" << channel.kraus_operators.size() << ")";
    calls.push_back(s.str());
    classical = false;
  }
  double Probability(uint64_t basis_index) override {
    Log("Probability", basis_index);
    return 0.0;
  }
  std::complex<double> Amplitude(uint64_t basis_index) override {
    Log("Amplitude", basis_index);
    return {0.0, 0.0};
  }
  std::vector<double> AllProbabilities() override {
    Log("AllProbabilities");
    return {};
  }
  std::vector<double> Probabilities(const std::vector<uint64_t>& basis_indices) override {
    Log("Probabilities", basis_indices.size());
    return std::vector<double>(basis_indices.size(), 0.0);
  }
  Counts SampleCounts(const QubitList& qubits, size_t shots) override {
    LogList("SampleCounts", qubits);
    return {};
  }
  CountsMany SampleCountsMany(const QubitList& qubits, size_t shots) override {
    LogList("SampleCountsMany", qubits);
    return {};
  }
  double ExpectationValue(const std::string& pauli_string) override {
    calls.push_back("ExpectationValue(" + pauli_string + ")");
    return 0.0;
  }
  Simulators::SimulatorType GetType() const override { return Simulators::SimulatorType::Zendra; }
  Simulators::SimulationType GetSimulationType() const override {
    const_cast<RecordingSimulator*>(this)->Log("GetSimulationType");
    return simulation_type;
  }
  void Flush() override { Log("Flush"); }
  void SaveStateByMove() override { Log("SaveStateByMove"); }
  void RestoreStateByMove() override { Log("RestoreStateByMove"); }
  void SaveState() override { Log("SaveState"); }
  void RestoreState() override { Log("RestoreState"); }
  std::complex<double> AmplitudeRaw(uint64_t basis_index) override {
    Log("AmplitudeRaw", basis_index);
    return {0.0, 0.0};
  }
  void SetMultithreading(bool enable) override { multithreading_ = enable; }
  bool GetMultithreading() const override { return multithreading_; }
  bool IsZendraBased() const override { return true; }
  uint64_t MeasureNoCollapse() override {
    Log("MeasureNoCollapse");
    return 0;
  }
  std::vector<bool> MeasureNoCollapseMany() override {
    Log("MeasureNoCollapseMany");
    // Returns the tracked bits directly, without consuming scripted outcomes or notifying
    // observers.
    return bits_;
  }
  size_t GetMaxBondDimensionReached() const override {
    auto* self = const_cast<RecordingSimulator*>(this);
    self->Log("GetMaxBondDimensionReached");
    // An empty script returns 0 and does not count as a read.
    if (bond_dimensions.empty()) return 0;
    const size_t i = std::min(self->bond_dimension_reads++, bond_dimensions.size() - 1);
    return bond_dimensions[i];
  }
  const ConfigurationMap& GetConfigurationMap() const override { return config_; }

  // ---- ISimulator ----------------------------------------------------------
  void ApplyGenericOneQubitGate(qubit_t qubit, const Matrix& matrix) override {
    Gate("ApplyGenericOneQubitGate", {qubit});
    // The matrix is not inspected, so every generic gate clears `classical`, even one that only
    // permutes basis states.
    classical = false;
  }
  void ApplyGenericTwoQubitGate(qubit_t q0, qubit_t q1, const Matrix& matrix) override {
    Gate("ApplyGenericTwoQubitGate", {q0, q1});
    classical = false;
  }
  // Phase-type gates (P, Z, S, T, Rz, CZ, CP, CRz and the daggers) log their arguments but change
  // neither the bits nor `classical`.
  void ApplyP(qubit_t q, double lambda) override { Gate("ApplyP", {q}, {lambda}); }
  void ApplyX(qubit_t q) override {
    Gate("ApplyX", {q});
    // Y maps a basis state to the flipped state times a phase, so it moves the bits as X does.
    Flip(q);
  }
  void ApplyY(qubit_t q) override {
    Gate("ApplyY", {q});
    Flip(q);
  }
  void ApplyZ(qubit_t q) override { Gate("ApplyZ", {q}); }
  void ApplyH(qubit_t q) override {
    Gate("ApplyH", {q});
    classical = false;
  }
  void ApplyS(qubit_t q) override { Gate("ApplyS", {q}); }
  void ApplySDG(qubit_t q) override { Gate("ApplySDG", {q}); }
  void ApplyT(qubit_t q) override { Gate("ApplyT", {q}); }
  void ApplyTDG(qubit_t q) override { Gate("ApplyTDG", {q}); }
  void ApplySx(qubit_t q) override {
    Gate("ApplySx", {q});
    classical = false;
  }
  void ApplySxDAG(qubit_t q) override {
    Gate("ApplySxDAG", {q});
    classical = false;
  }
  void ApplyK(qubit_t q) override {
    Gate("ApplyK", {q});
    classical = false;
  }
  void ApplyRx(qubit_t q, double t) override {
    Gate("ApplyRx", {q}, {t});
    classical = false;
  }
  void ApplyRy(qubit_t q, double t) override {
    Gate("ApplyRy", {q}, {t});
    classical = false;
  }
  void ApplyRz(qubit_t q, double t) override { Gate("ApplyRz", {q}, {t}); }
  void ApplyU(qubit_t q, double t, double p, double l, double g) override {
    Gate("ApplyU", {q}, {t, p, l, g});
    classical = false;
  }
  void ApplyCX(qubit_t c, qubit_t t) override {
    Gate("ApplyCX", {c, t});
    // The control is read before the target changes, so CX(0,1) with bits 1,0 leaves 1,1.
    if (Bit(c)) Flip(t);
  }
  void ApplyCY(qubit_t c, qubit_t t) override {
    Gate("ApplyCY", {c, t});
    if (Bit(c)) Flip(t);
  }
  void ApplyCZ(qubit_t c, qubit_t t) override { Gate("ApplyCZ", {c, t}); }
  void ApplyCP(qubit_t c, qubit_t t, double l) override { Gate("ApplyCP", {c, t}, {l}); }
  void ApplyCRx(qubit_t c, qubit_t t, double a) override {
    Gate("ApplyCRx", {c, t}, {a});
    classical = false;
  }
  void ApplyCRy(qubit_t c, qubit_t t, double a) override {
    Gate("ApplyCRy", {c, t}, {a});
    classical = false;
  }
  void ApplyCRz(qubit_t c, qubit_t t, double a) override { Gate("ApplyCRz", {c, t}, {a}); }
  void ApplyCH(qubit_t c, qubit_t t) override {
    Gate("ApplyCH", {c, t});
    classical = false;
  }
  void ApplyCSx(qubit_t c, qubit_t t) override {
    Gate("ApplyCSx", {c, t});
    classical = false;
  }
  void ApplyCSxDAG(qubit_t c, qubit_t t) override {
    Gate("ApplyCSxDAG", {c, t});
    classical = false;
  }
  void ApplySwap(qubit_t a, qubit_t b) override {
    Gate("ApplySwap", {a, b});
    // Both bits are read before either is written, so neither value is lost.
    const bool va = Bit(a), vb = Bit(b);
    SetBit(a, vb);
    SetBit(b, va);
  }
  void ApplyCCX(qubit_t c1, qubit_t c2, qubit_t t) override {
    Gate("ApplyCCX", {c1, c2, t});
    if (Bit(c1) && Bit(c2)) Flip(t);
  }
  void ApplyCSwap(qubit_t c, qubit_t a, qubit_t b) override {
    Gate("ApplyCSwap", {c, a, b});
    if (Bit(c)) {
      const bool va = Bit(a), vb = Bit(b);
      SetBit(a, vb);
      SetBit(b, va);
    }
  }
  void ApplyCU(qubit_t c, qubit_t t, double th, double p, double l, double g) override {
    Gate("ApplyCU", {c, t}, {th, p, l, g});
    classical = false;
  }
  // Bypasses Gate: no cursor step and no observer notification.
  void ApplyNop() override { Log("ApplyNop"); }
  std::unique_ptr<Simulators::ISimulator> Clone() override {
    Log("Clone");
    // The copy starts with an empty call log, no scripted outcomes and no bond-dimension script,
    // and `supports_channels` and multithreading take their defaults.
    auto copy = std::make_unique<RecordingSimulator>(0);
    copy->bits_ = bits_;
    copy->config_ = config_;
    copy->cursor = cursor;
    copy->tracks_upcoming = tracks_upcoming;
    copy->simulation_type = simulation_type;
    copy->classical = classical;
    return copy;
  }

 private:
  template <typename T>
  void Log(const char* name, T value) {
    std::ostringstream s;
    s << name << "(" << value << ")";
    calls.push_back(s.str());
  }
  void Log(const char* name) { calls.push_back(std::string(name) + "()"); }
  void LogList(const char* name, const QubitList& qubits) {
    std::ostringstream s;
    s << name << "(";
    for (size_t i = 0; i < qubits.size(); ++i) s << (i ? "," : "") << qubits[i];
    s << ")";
    calls.push_back(s.str());
  }
  // Qubits come first, then each angle after a comma: Gate("ApplyCP", {0,1}, {0.5}) records
  // "ApplyCP(0,1,0.5)".
  void Gate(const char* name, const std::vector<qubit_t>& qubits, const std::vector<double>& params = {}) {
    std::ostringstream s;
    s << name << "(";
    bool first = true;
    for (auto q : qubits) {
      s << (first ? "" : ",") << q;
      first = false;
    }
    for (auto p : params) s << "," << p;
    s << ")";
    calls.push_back(s.str());
    // The cursor moves before NotifyObservers is called.
    if (tracks_upcoming) ++cursor;
    NotifyObservers(qubits);
  }
  bool Outcome(qubit_t q) {
    if (!scripted_outcomes.empty()) {
      const bool v = scripted_outcomes.front();
      scripted_outcomes.pop_front();
      // The scripted value is also written into the bits, so later controlled gates and unscripted
      // reads use it.
      SetBit(q, v);
      return v;
    }
    return Bit(q);
  }
  void Flip(qubit_t q) { SetBit(q, !Bit(q)); }
  void SetBit(qubit_t q, bool v) {
    // Writes grow the vector with zeros up to the qubit written, so the bits in between read as 0.
    if (q >= bits_.size()) bits_.resize(q + 1, false);
    bits_[q] = v;
  }

  std::vector<bool> bits_;
  ConfigurationMap config_;
  bool multithreading_ = true;
};

}  // namespace TestSupport
