#pragma once

// The Kraus-channel library: argument checks shared by the noise-model
// setters, the Pauli matrices, and the constructors that turn noise
// parameters into validated `Circuits::QuantumChannel` records.
//
// Matrices are dense complex; a two-qubit operator is 4 x 4 with the first
// target qubit as the least significant bit of the row and column index.
// Every function checks its arguments first and throws std::invalid_argument
// with a fixed message; the channel record then validates the operators once
// more (size, finiteness, completeness).

#include <Eigen/Dense>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "circuits/quantum_channel.h"

namespace noise {

class NoiseModel;

using Matrix = Circuits::QuantumChannel::Matrix;

/// Throws `name` + " must be finite and in [0, 1]" unless x is finite and in [0, 1].
void CheckProbability(double x, const std::string& name);
/// Throws `name` + " must be finite and nonnegative" unless x is finite and >= 0.
void CheckNonnegative(double x, const std::string& name);
/// Throws `name` + " must be positive (infinity is allowed)" when x is NaN or x <= 0.
void CheckPositiveTime(double x, const std::string& name);
/// CheckProbability on px, py, pz ("Pauli X probability", ...), then "Pauli
/// error probabilities must sum to at most one" when the sum is not finite or
/// exceeds 1 + 1e-12.
void CheckPauliProbabilities(double px, double py, double pz);
/// Throws "Thermal relaxation requires T2 <= 2*T1" when T2 is infinite while
/// T1 is finite, or both are finite and T2 > 2 * T1 * (1 + 1e-12). Shared by
/// the thermal channel and the idle-noise setter, so that whatever idle noise
/// a model accepts also builds as a channel.
void CheckT2WithinTwiceT1(double t1, double t2);

/// I, X, Y, Z for index 0..3; any other index throws "Invalid Pauli index".
Matrix PauliMatrix(int index);
/// The Kronecker product A (x) B: block (i, j) is A(i, j) * B.
Matrix KroneckerProduct(const Matrix& a, const Matrix& b);

/// Amplitude damping with decay probability gamma in [0, 1].
Circuits::QuantumChannel AmplitudeDampingChannel(double gamma);
/// Phase damping: coherences shrink by sqrt(1 - gamma), gamma in [0, 1].
Circuits::QuantumChannel PhaseDampingChannel(double gamma);
/// Amplitude damping towards the excited population n (four operators, always).
Circuits::QuantumChannel GeneralizedAmplitudeDampingChannel(double gamma, double excited_population);
/// Pauli channel on 4^n Pauli products, the k-th probability belonging to the
/// product whose base-4 digits are those of k (least significant digit on the
/// first target). Zero probabilities give no operator. The sum must lie
/// within 1e-12 of one, the same bound (in the same form) as
/// CheckPauliProbabilities, so that every triple the setters accept builds.
Circuits::QuantumChannel PauliChannelFromProbabilities(const std::vector<double>& probabilities);
/// One-qubit Pauli channel with X, Y, Z probabilities; identity gets the rest.
Circuits::QuantumChannel PauliChannel(double px, double py, double pz);
/// 1 - p on II and p / 15 on each of the other fifteen Pauli pairs.
Circuits::QuantumChannel TwoQubitDepolarizingChannel(double p);
/// Two phase flips of probability a each, correlated by c (0 independent, 1 II/ZZ only).
Circuits::QuantumChannel CorrelatedPhaseFlipChannel(double probability, double correlation);
/// T1/T2 relaxation of one qubit over `duration` towards the excited population n.
/// T1 and T2 may be infinite; T2 <= 2 * T1 is required.
Circuits::QuantumChannel ThermalRelaxationChannel(double duration, double t1, double t2, double excited_population);

/// A Kraus operator as nested rows, the form Python passes.
using KrausRows = std::vector<std::vector<std::complex<double>>>;

/// Converts each row list into a matrix ("Kraus operators must be nonempty
/// matrices." for no rows or an empty first row, "Kraus operator rows must all
/// have equal length." for ragged rows), then calls the model's
/// `set_kraus_channel`. Nothing is stored when any step fails.
void SetKrausChannelFromLists(NoiseModel& model, const std::vector<uint64_t>& targets,
                              const std::vector<KrausRows>& kraus_operators);

}  // namespace noise
