#!/usr/bin/env python3
"""Plants includes that break the layers into a copy of src/, one at a time, and expects the layer
check to name each; the copy without plants must pass for the same files, so each failure is the
plant's. Every spelling the compiler resolves to the same file counts.

    planted_includes_test.py --checker cmake/check_layers.py --build-dir BUILD --source-dir SOURCE
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

# (what is planted, {file under src/: line appended}, files checked, expected lines of the report)
CASES = [
    ("the host's loader from the registry, by a sibling's name",
     {"frame/OrrGlobal3.cpp": '#include "Loader.h"'}, ["frame/OrrGlobal3.cpp"],
     ["src/frame/OrrGlobal3.cpp (frame/registry) includes src/frame/Loader.h (frame, above it)"]),
    ("study from navigation by a relative path",
     {"navigation/Cursor.cpp": '#include "../study/SeenList.h"'}, ["navigation/Cursor.cpp"],
     ["src/navigation/Cursor.cpp (navigation) includes src/study/SeenList.h (study, above it)"]),
    ("study from a navigation header in angle brackets",
     {"navigation/Cursor.h": "#include <study/SeenList.h>"}, ["navigation/Cursor.h"],
     ["src/navigation/Cursor.h (navigation) includes src/study/SeenList.h (study, above it)"]),
    ("SDL in json",
     {"json/JsonData.cpp": "#include <SDL2/SDL.h>"}, ["json/JsonData.cpp"],
     ["src/json/JsonData.cpp (json) includes /usr/include/SDL2/SDL.h: a third-party header"]),
    ("SQLite in study, in quotes",
     {"study/SeenList.cpp": '#include "sqlite3.h"'}, ["study/SeenList.cpp"],
     ["src/study/SeenList.cpp (study) includes /usr/include/sqlite3.h: a third-party header"]),
    ("a folder in no layer",
     {"extras/Extra.h": "#pragma once", "utilities/Tools.cpp": "#include <extras/Extra.h>"},
     ["utilities/Tools.cpp"],
     ["src/extras/ is in no layer",
      "src/utilities/Tools.cpp (utilities) includes src/extras/Extra.h, which is in no layer"]),
    ("study through an .inl file",
     {"utilities/ToolsRandom.inl": '#include "../study/SeenList.h"'},
     ["utilities/Tools.cpp", "utilities/Tools.h"],
     ["src/utilities/Tools.cpp (utilities) includes src/study/SeenList.h (study, above it)",
      "src/utilities/Tools.h (utilities) includes src/study/SeenList.h (study, above it)"]),
]


def run_check(opts, copy, files):
    return subprocess.run([sys.executable, opts.checker, "--build-dir", opts.build_dir,
                           "--source-dir", copy, "--files"] + ["src/" + f for f in files],
                          capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--checker", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    opts = parser.parse_args()

    failures = 0
    with tempfile.TemporaryDirectory() as copy:
        shutil.copytree(os.path.join(opts.source_dir, "src"), os.path.join(copy, "src"))
        checked = sorted({f for case in CASES for f in case[2]})
        clean = run_check(opts, copy, checked)
        if clean.returncode != 0:
            print("the copy without plants fails already:\n" + clean.stdout + clean.stderr)
            return 1
        for name, plants, files, expected in CASES:
            saved = {}
            for rel, line in plants.items():
                path = os.path.join(copy, "src", rel)
                saved[path] = open(path).read() if os.path.exists(path) else None
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "a") as f:
                    f.write("\n" + line + "\n")
            result = run_check(opts, copy, files)
            missing = [e for e in expected if e not in result.stdout]
            if result.returncode != 1 or missing:
                failures += 1
                print(f"FAIL {name}: exit {result.returncode}, missing {missing}\n"
                      + result.stdout + result.stderr)
            else:
                print(f"ok   {name}")
            for path, text in saved.items():
                if text is None:
                    os.remove(path)
                    os.rmdir(os.path.dirname(path))
                else:
                    with open(path, "w") as f:
                        f.write(text)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
