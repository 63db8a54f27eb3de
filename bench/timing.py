"""Timing helper shared by the Python benchmarks (run from bench/, which is then on sys.path)."""

import gc
import time


def best(fn, repeats):
    """The shortest of `repeats` runs of fn(), in seconds, each after a garbage collection."""
    times = []
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)
