#!/usr/bin/env bash
# Re-measures every table of bench/RESULTS.md in one run, one command after the other, on an optimised build.
#
# Usage: bash bench/run_all.sh [--quick] [--build DIR] [--jobs N] [--mem-gib G] [--only NAME,...] [--list]
#   --quick      leave out the commands marked "slow" below
#   --build DIR  CMake build directory of the module and the C++ benches (default build/dev if present, else
#                build/bench); it is configured with TAVRIN_BUILD_BENCH=ON and must be a Release build
#   --jobs N     build jobs (default 2)
#   --mem-gib G  address-space cap of each command (ulimit -v, default 12)
#   --only LIST  run only the named commands (comma-separated names from the table below)
#   --list       print the plan with its estimated total and exit
#
# Each command's full output (stdout and stderr, unbuffered) goes to bench/out/<name>.txt, between a header and a
# footer line holding the UTC time, nproc, the thread setting and /proc/loadavg; the same lines go to the console.
# Each runs under its own timeout (SIGINT first, so a Python script prints where it stopped, then SIGKILL).
# The peers come from bench/requirements.txt; a script whose peer is missing skips that peer's columns.
#
# Estimated minutes on a quiet 8-core machine (from the times recorded in RESULTS.md and the scripts' own loops;
# a loaded machine stretches the multi-threaded ones several times over). "slow" = left out by --quick.
# Timed at load 1-4: qasm 27 s, mpo 127 s, composite_1 27 s, tn_sampling_1 3 s; gates from one H row per size
# on one thread (7.5 s at n = 20, 22 s at n = 24, ours and qulacs best of 3) over its 104 cases per size and
# thread count, partial gates taken at about 0.7 of a full one.
#
#   name                 est  timeout  RESULTS.md section
#   build                  1     -     (module, QuEST stand-in, C++ benches; output in bench/out/build.txt)
#   sv_kernels             4    30     State vector and density matrix; the bandwidth block of "Per-gate cost"
#   path_integral          3    15     Pauli path integral: single amplitudes
#   py_statevector         3    15     Python state vector, n = 16..23 and the per-call row
#   py_statevector_large   5    30     Python state vector, n = 24..26, one run each                     slow
#   qasm                   1    10     OpenQASM parsing
#   stabilizer             5    20     Stabilizer (all its tables, the quiet rows and the long circuits)
#   tn_sampling_1          1    10     Tensor-network sampling, 1 thread
#   tn_sampling_8          1    10     Tensor-network sampling, 8 threads
#   tn_contraction         6    30     Tensor-network engine against quimb + cotengra
#   mps                    4    20     Matrix product state
#   mps_trotter            5    20     MPS Trotter evolution at equal error, and threads                 slow
#   composite_1            1    10     Composite simulator and QuEST type (1 thread; mid-circuit blocks)
#   composite_8            2    10     the same with 8 threads
#   noise                  2    15     Noisy sampling (the re-measured table)
#   ext_stabilizer         3    15     Extended stabilizer
#   incremental            2    10     Incremental evolution
#   pauli                  8    30     Pauli propagation                                                 slow
#   pauli_sampling         2    10     Pauli-propagator sampling
#   pauli_deep             5    25     Deep Pauli propagation at equal error
#   mpo                    2    10     Matrix product operator
#   sampling_1             3    15     Sampling, peak memory of execute, per-call cost (1 thread)
#   sampling_8             2    10     Quiet-machine rows at 8 threads: sampling and per call
#   gates                 47   120     Per-gate cost against qulacs (n = 20, 24; 1 and 8 threads)       slow
#   gates_large           10    40     Quiet-machine rows: per gate at n = 26 and 28, 8 threads          slow
#   dynamic               14    40     Dynamic circuits (quiet phase, then 600 s of 8 spinners)          slow
#   fusion                15    45     Gate fusion (all its sections: 1 and 8 threads)                   slow
#   total                156 (--quick: 52)
#
# Largest address spaces: sv_kernels about 7 GiB (the n = 28 register and the bandwidth arrays), gates_large over
# 4 GiB at n = 28 (one state at a time: ours, then qulacs), tn_contraction's driver capped at 6 GiB by its script.
#
# No command: "Dense kernels" (a one-off driver linking the kernels of two commits), "Per-call cost after the
# once-per-process entropy draw" (measured by hand; the per-call rows of sampling_1/sampling_8 replace it).
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

quick=0
list=0
only=""
jobs=2
mem_gib=12
build=""
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1 ;;
    --list) list=1 ;;
    --only) only="$2"; shift ;;
    --build) build="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --mem-gib) mem_gib="$2"; shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$build" ]; then
  if [ -d build/dev ]; then build=build/dev; else build=build/bench; fi
fi
case "$build" in /*) ;; *) build="$root/$build" ;; esac

# The scripts set their own thread counts from --threads; a value inherited from the caller would override the
# one-thread defaults of some (the MPS script only sets OMP_NUM_THREADS if it is unset).
unset OMP_NUM_THREADS OPENBLAS_NUM_THREADS MKL_NUM_THREADS TAVRIN_FUSION
export PYTHONUNBUFFERED=1
export PYTHONPATH="$build${PYTHONPATH:+:$PYTHONPATH}"
cores=$(nproc)

names=()
ests=()
timeouts=()
slows=()
threads=()
commands=()
# add NAME EST_MIN TIMEOUT_MIN slow|- THREADS COMMAND...
add() {
  local name=$1 est=$2 limit=$3 slow=$4 thr=$5
  shift 5
  names+=("$name")
  ests+=("$est")
  timeouts+=("$limit")
  slows+=("$slow")
  threads+=("$thr")
  commands+=("$(printf '%q ' "$@")")
}

add sv_kernels 4 30 - "1 and $cores (engine flag off/on)" bash bench/run_statevector.sh "$build"
add path_integral 3 15 - "1; state vector 1 and $cores" "$build/path_integral_bench"
add py_statevector 3 15 - 8 python3 -u bench/python_statevector.py --min 16 --max 23 --threads 8 --repeats 3
add py_statevector_large 5 30 slow 8 python3 -u bench/python_statevector.py --min 24 --max 26 --threads 8 --repeats 1
add qasm 1 10 - 1 python3 -u bench/python_qasm.py
add stabilizer 5 20 - 8 python3 -u bench/python_stabilizer.py --repeats 7 --threads 8
add tn_sampling_1 1 10 - 1 python3 -u bench/python_tensor_network.py --parts sampling --threads 1 \
  --helper "$build/tensor_network_bench"
add tn_sampling_8 1 10 - 8 python3 -u bench/python_tensor_network.py --parts sampling --threads 8 \
  --helper "$build/tensor_network_bench"
add tn_contraction 6 30 - 8 python3 -u bench/python_tensor_network.py --parts contraction --threads 8 \
  --helper "$build/tensor_network_bench"
add mps 4 20 - 1 python3 -u bench/python_mps.py
add mps_swap_test 1 10 - 1 python3 -u bench/python_mps.py --swap-test
add mps_trotter 10 30 slow "1, 4, 8 (one process each)" python3 -u bench/python_mps.py --trotter
add mps_circuits 2 10 - 1 python3 -u bench/python_mps.py --circuits
add composite_1 1 10 - 1 python3 -u bench/python_composite.py --threads 1
add composite_8 2 10 - 8 python3 -u bench/python_composite.py --threads 8
add noise 2 15 - 8 python3 -u bench/python_noise.py --min 10 --max 12 --max-dm 10 --threads 8
add ext_stabilizer 3 15 - 8 python3 -u bench/python_extended_stabilizer.py --repeats 2 --threads 8
add incremental 2 10 - 1 python3 -u bench/python_incremental.py --sizes 20 50 --threads 1 --repeats 1
add pauli 8 30 slow "pool of $cores" python3 -u bench/python_pauli_propagation.py --steps 5 10 --budget 20
add pauli_sampling 2 10 - "pool of $cores" python3 -u bench/python_pauli_propagation.py --sampling-only
add pauli_deep 5 25 - "pool of $cores, merges serial" python3 -u bench/python_pauli_propagation.py --deep
add mpo 2 10 - 1 python3 -u bench/python_mpo.py --build "$build"
add sampling_1 3 15 - 1 python3 -u bench/python_sampling.py --threads 1
add sampling_8 2 10 - 8 python3 -u bench/python_sampling.py --threads 8 --parts sampling calls
add gates 47 120 slow "1,8" python3 -u bench/python_gates.py --sizes 20,24 --threads 1,8
add gates_large 10 40 slow 8 python3 -u bench/python_gates.py --sizes 26,28 --threads 8 --gates h,z,t,rz,swap,cx,cz,cp
add dynamic 14 40 slow 8 python3 -u bench/python_dynamic.py --threads 8 --repeats 1 --layers 4 --min-n 12 \
  --max-n 20 --step 4 --load-seconds 600
add fusion 15 45 slow "1 (serial sizes) and 8" python3 -u bench/python_statevector.py --families --sizes 20,24,26 \
  --serial-sizes 20,24 --threads 8 --repeats 2
# The QFT-like family alone at n = 20 to 28 on one thread and on all cores,
# against Aer with fusion (ours unfused at n = 20 and 24 only, for diagnosis).
add fusion_qft 25 60 slow "1 and 8" python3 -u bench/python_statevector.py --families --only qft \
  --sizes 20,22,24,26,28 --serial-sizes 20,22,24,26,28 --unfused-sizes 20,24 --threads 8 --repeats 3 \
  --large-repeats 3 --peers aer-fusion
# Shorter forms of two slow commands, which still give every row of their
# tables: the QFT-like family at n = 24 alone, and every per-gate row at one
# run and a quarter of the gate copies.
add fusion_24 6 30 slow "1 and 8" python3 -u bench/python_statevector.py --families --sizes 24 --serial-sizes 24 \
  --threads 8 --repeats 1
add gates_quick 4 30 slow "1,8" python3 -u bench/python_gates.py --sizes 20,24 --threads 1,8 --repeats 1 --traffic 2
# The same for the n = 26 / 28 per-gate rows (one run), the Pauli-propagation
# table at its two coarser cuts (the 1e-4 case at 10 steps on the heavy-hex
# lattice has no bound of its own) and the dynamic circuits with 240 s of
# background load.
add gates_large_quick 4 40 slow 8 python3 -u bench/python_gates.py --sizes 26,28 --threads 8 --repeats 1 \
  --gates h,z,t,rz,swap,cx,cz,cp
add pauli_quick 3 30 slow "pool of $cores" python3 -u bench/python_pauli_propagation.py --steps 5 10 \
  --cuts 1e-2 1e-3 --budget 20
add dynamic_quick 8 40 slow 8 python3 -u bench/python_dynamic.py --threads 8 --repeats 1 --layers 4 --min-n 12 \
  --max-n 20 --step 4 --load-seconds 240

selected=()
for i in "${!names[@]}"; do
  if [ -n "$only" ]; then
    case ",$only," in *",${names[$i]},"*) selected+=("$i") ;; esac
  elif [ "$quick" = 0 ] || [ "${slows[$i]}" != slow ]; then
    selected+=("$i")
  fi
done
if [ -n "$only" ]; then
  for name in ${only//,/ }; do
    found=0
    for n in "${names[@]}"; do [ "$n" = "$name" ] && found=1; done
    [ "$found" = 1 ] || { echo "unknown command name: $name" >&2; exit 2; }
  done
fi

total=0
echo "# plan: ${#selected[@]} commands, build $build, address space $mem_gib GiB per command"
for i in "${selected[@]}"; do
  total=$((total + ests[i]))
  printf '#   %-22s est %3d min  timeout %3d min  threads %s\n' "${names[$i]}" "${ests[$i]}" "${timeouts[$i]}" \
    "${threads[$i]}"
done
echo "# estimated total: $total min on a quiet machine (plus the build)"
[ "$list" = 1 ] && exit 0

stamp() {
  echo "$(date -u '+%Y-%m-%dT%H:%M:%SZ') nproc $cores, threads $1, loadavg $(cat /proc/loadavg)"
}

# An optimised build: the module, the QuEST stand-in beside it and the C++ bench drivers.
echo "# build: $build ($(stamp "$jobs build jobs"))"
mkdir -p bench/out
if [ ! -f "$build/CMakeCache.txt" ]; then
  python=$(command -v python3)
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRIN_BUILD_BENCH=ON \
    -DPython_EXECUTABLE="$python" -Dnanobind_DIR="$("$python" -m nanobind --cmake_dir)" >bench/out/build.txt 2>&1
else
  cmake -S . -B "$build" -DTAVRIN_BUILD_BENCH=ON >bench/out/build.txt 2>&1
fi || { cat bench/out/build.txt >&2; exit 1; }
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
if [ "$build_type" != Release ]; then
  echo "the build in $build is '$build_type', not Release: figures from it would not be the optimised code" >&2
  exit 1
fi
if ! cmake --build "$build" -j "$jobs" --target tavrin tavrinquest statevector_bench path_integral_bench mpo_bench \
  tensor_network_bench >>bench/out/build.txt 2>&1; then
  tail -n 30 bench/out/build.txt >&2
  echo "the build failed; its output is in bench/out/build.txt" >&2
  exit 1
fi
python3 -c "import tavrin" || { echo "the module in $build does not import" >&2; exit 1; }
echo "# module: $(python3 -c 'import tavrin; print(tavrin.__file__)'), commit $(git rev-parse --short HEAD)"

cap_kib=$((mem_gib * 1024 * 1024))
results=()
run_start=$(date +%s)
for i in "${selected[@]}"; do
  name=${names[$i]}
  out="bench/out/$name.txt"
  head="# [$name] start $(stamp "${threads[$i]}")"
  echo "$head"
  {
    echo "$head"
    echo "# command: ${commands[$i]}"
    echo "# commit $(git rev-parse --short HEAD), build $build, address space cap $mem_gib GiB," \
      "timeout ${timeouts[$i]} min"
  } >"$out"
  start=$(date +%s)
  (
    ulimit -v "$cap_kib"
    eval "exec timeout --signal=INT --kill-after=60 $((timeouts[i] * 60)) ${commands[$i]}"
  ) >>"$out" 2>&1
  rc=$?
  seconds=$(($(date +%s) - start))
  case $rc in
    0) status=ok ;;
    124 | 137) status="timeout after ${timeouts[$i]} min" ;;
    *) status="failed (exit $rc)" ;;
  esac
  foot="# [$name] end $(stamp "${threads[$i]}"), ${seconds} s, $status"
  echo "$foot" | tee -a "$out"
  results+=("$(printf '%-22s %6d s  est %3d min  %s' "$name" "$seconds" "${ests[$i]}" "$status")")
done

echo
echo "# summary ($(date -u '+%Y-%m-%dT%H:%M:%SZ'), $(( ($(date +%s) - run_start) / 60 )) min; outputs in bench/out/)"
failed=0
for line in "${results[@]}"; do
  echo "  $line"
  case "$line" in *" ok") ;; *) failed=$((failed + 1)) ;; esac
done
echo "# $failed of ${#results[@]} commands failed or timed out"
[ "$failed" = 0 ]
