#!/usr/bin/env python3
"""Prints the GUI's rows of the benchmark table: the big workspace of
bench/Bench_Gui_Fixture.h (100,000 files, 10,000 changelists) in the GUI.

Reads the same results folder as scripts/bench_table.py and prints them the
same way; bench/gui_bench.sh runs it after scripts/bench.sh's own table.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import bench_table  # noqa: E402

# Rows as in bench_table.HEADLINES.
ROWS = [
    ("kiv gui frame build, every default panel, 100k files, 10k changelists",
     ("gui_bench", "BM_GuiFrameBuild", "frame_build_ms"), "ms", None, None, None, None, None, True),
    ("kiv gui slowest of 600 such frames",
     ("gui_bench", "BM_GuiFrameBuild", "slowest_frame_ms"), "ms", None, None, None, None, None, True),
    ("kiv gui idle CPU per second over 60 s, connected, on that workspace",
     ("gui_bench", "BM_GuiIdleCpuBigWorkspace", "kiv_cpu_ms_per_s"), "ms", None, None, None, None, None, True),
    ("kiv gui frames drawn in those 60 s",
     ("gui_bench", "BM_GuiIdleCpuBigWorkspace", "idle_frames_drawn"), "", None, None, None, "<=", 0, True),
]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "bench", "results")
    bench_table.HEADLINES = ROWS
    print(bench_table.table(folder))


if __name__ == "__main__":
    main()
