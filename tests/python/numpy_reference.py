"""A dense NumPy state-vector and density-matrix reference, written from the
gate matrices. Qubit i is bit i of a basis index (little-endian)."""

import numpy as np

SQ2 = 1 / np.sqrt(2)
I2 = np.eye(2, dtype=complex)
X = np.array([[0, 1], [1, 0]], dtype=complex)
Y = np.array([[0, -1j], [1j, 0]], dtype=complex)
Z = np.array([[1, 0], [0, -1]], dtype=complex)
H = SQ2 * np.array([[1, 1], [1, -1]], dtype=complex)
S = np.diag([1, 1j])
T = np.diag([1, np.exp(1j * np.pi / 4)])
SX = 0.5 * np.array([[1 + 1j, 1 - 1j], [1 - 1j, 1 + 1j]])
K = SQ2 * np.array([[1, -1j], [1j, -1]])
PAULI = {"I": I2, "X": X, "Y": Y, "Z": Z}


def p(lam):
    return np.diag([1, np.exp(1j * lam)])


def rx(t):
    return np.array([[np.cos(t / 2), -1j * np.sin(t / 2)], [-1j * np.sin(t / 2), np.cos(t / 2)]])


def ry(t):
    return np.array([[np.cos(t / 2), -np.sin(t / 2)], [np.sin(t / 2), np.cos(t / 2)]], dtype=complex)


def rz(t):
    return np.diag([np.exp(-1j * t / 2), np.exp(1j * t / 2)])


def u(theta, phi, lam, gamma=0.0):
    c, s = np.cos(theta / 2), np.sin(theta / 2)
    return np.exp(1j * gamma) * np.array(
        [[c, -np.exp(1j * lam) * s], [np.exp(1j * phi) * s, np.exp(1j * (phi + lam)) * c]]
    )


ONE_QUBIT = {
    "x": (0, lambda: X), "y": (0, lambda: Y), "z": (0, lambda: Z), "h": (0, lambda: H),
    "s": (0, lambda: S), "sdg": (0, lambda: S.conj().T), "t": (0, lambda: T), "tdg": (0, lambda: T.conj().T),
    "sx": (0, lambda: SX), "sxdg": (0, lambda: SX.conj().T), "k": (0, lambda: K),
    "p": (1, p), "rx": (1, rx), "ry": (1, ry), "rz": (1, rz), "u": (3, u),
}
# Controlled gates: the 2x2 target matrix applied when the control is 1.
CONTROLLED = {
    "cx": (0, lambda: X), "cy": (0, lambda: Y), "cz": (0, lambda: Z), "ch": (0, lambda: H),
    "csx": (0, lambda: SX), "csxdg": (0, lambda: SX.conj().T),
    "cp": (1, p), "crx": (1, rx), "cry": (1, ry), "crz": (1, rz), "cu": (4, u),
}


def full_operator(n, gate, qubits, params):
    """The 2^n x 2^n matrix of one gate, built basis state by basis state."""
    dim = 2 ** n
    out = np.zeros((dim, dim), dtype=complex)
    for col in range(dim):
        bits = [(col >> q) & 1 for q in range(n)]
        for row_bits, amp in _apply_to_basis(gate, qubits, params, bits):
            row = sum(b << q for q, b in enumerate(row_bits))
            out[row, col] += amp
    return out


def _apply_to_basis(gate, qubits, params, bits):
    if gate in ONE_QUBIT:
        m = ONE_QUBIT[gate][1](*params)
        (q,) = qubits
        res = []
        for v in (0, 1):
            nb = list(bits)
            nb[q] = v
            res.append((nb, m[v, bits[q]]))
        return res
    if gate in CONTROLLED:
        c, t = qubits
        if bits[c] == 0:
            return [(bits, 1.0)]
        m = CONTROLLED[gate][1](*params)
        res = []
        for v in (0, 1):
            nb = list(bits)
            nb[t] = v
            res.append((nb, m[v, bits[t]]))
        return res
    if gate == "swap":
        a, b = qubits
        nb = list(bits)
        nb[a], nb[b] = bits[b], bits[a]
        return [(nb, 1.0)]
    if gate == "ccx":
        c0, c1, t = qubits
        nb = list(bits)
        if bits[c0] and bits[c1]:
            nb[t] ^= 1
        return [(nb, 1.0)]
    if gate == "cswap":
        c, a, b = qubits
        nb = list(bits)
        if bits[c]:
            nb[a], nb[b] = bits[b], bits[a]
        return [(nb, 1.0)]
    raise KeyError(gate)


def apply_local(psi, n, gate, qubits, params):
    """psi after one gate, contracting only the gate's own 2^k x 2^k matrix
    (built by full_operator on k qubits) with the state's k axes, so that
    registers of 16 qubits and more stay cheap."""
    k = len(qubits)
    local = full_operator(k, gate, list(range(k)), params).reshape([2] * (2 * k))
    # Axis a of the reshaped state is qubit n - 1 - a; the local matrix's row
    # and column axes run from its bit k - 1 down to bit 0.
    axes = [n - 1 - q for q in reversed(qubits)]
    out = np.tensordot(local, psi.reshape([2] * n), axes=(list(range(k, 2 * k)), axes))
    return np.moveaxis(out, list(range(k)), axes).reshape(-1)


def pauli_operator(text, n):
    """Character i acts on qubit i; missing characters are identities."""
    op = np.array([[1.0 + 0j]])
    for q in reversed(range(n)):
        letter = text[q].upper() if q < len(text) else "I"
        op = np.kron(op, PAULI[letter])
    return op


class Reference:
    def __init__(self, n):
        self.n = n
        self.psi = np.zeros(2 ** n, dtype=complex)
        self.psi[0] = 1.0

    def apply(self, gate, qubits, params):
        self.psi = apply_local(self.psi, self.n, gate, qubits, params)

    def expectation(self, text):
        phi = self.psi
        for q in range(self.n):
            letter = text[q].upper() if q < len(text) else "I"
            if letter != "I":
                phi = apply_local(phi, self.n, letter.lower(), [q], [])
        return float(np.real(np.vdot(self.psi, phi)))

    def probabilities(self):
        return np.abs(self.psi) ** 2


class DensityReference:
    """A density matrix over n qubits, for circuits whose measured bits nothing
    reads: a measurement is its channel (the outcomes averaged), a reset maps
    every outcome to |0>."""

    def __init__(self, n):
        self.n = n
        self.rho = np.zeros((2 ** n, 2 ** n), dtype=complex)
        self.rho[0, 0] = 1.0

    def apply(self, gate, qubits, params=()):
        u = full_operator(self.n, gate, list(qubits), list(params))
        self.rho = u @ self.rho @ u.conj().T

    def _projector(self, q, value):
        return np.diag([1.0 if ((i >> q) & 1) == value else 0.0 for i in range(2 ** self.n)]).astype(complex)

    def measure(self, q):
        p0, p1 = self._projector(q, 0), self._projector(q, 1)
        self.rho = p0 @ self.rho @ p0 + p1 @ self.rho @ p1

    def reset(self, q):
        p0, p1 = self._projector(q, 0), self._projector(q, 1)
        flip = full_operator(self.n, "x", [q], [])
        self.rho = p0 @ self.rho @ p0 + flip @ p1 @ self.rho @ p1 @ flip.conj().T

    def expectation(self, text):
        return float(np.real(np.trace(pauli_operator(text, self.n) @ self.rho)))

    def probabilities(self):
        return np.real(np.diag(self.rho))


def assert_counts_follow(counts, probabilities, n, shots):
    """Counts keyed by bit strings (qubit 0 leftmost) add up to `shots` and lie
    within five standard deviations (plus one) of the exact probabilities."""
    import math

    assert sum(counts.values()) == shots
    keys = {"".join("1" if (index >> q) & 1 else "0" for q in range(n)): index for index in range(2 ** n)}
    assert set(counts) <= set(keys)
    for key, index in keys.items():
        p = probabilities[index]
        assert abs(counts.get(key, 0) - shots * p) <= 5 * math.sqrt(shots * p * (1 - p)) + 1, (key, shots * p)
