#!/usr/bin/env python3
"""Fails when code under src/ includes a header of a layer above its own, a third-party header
outside src/platform/, or anything in a folder under src/ that belongs to no layer.

It reads what the compiler resolved, not the spelling of an #include line: "Loader.h" from a
sibling, "../study/X.h", <study/X.h> and a header pulled in by an .inl file all end up as the same
path. Sources come from the build's dependency records (ninja -t deps); each header and .inl file
is also run through the preprocessor on its own (-M, with the flags of its folder's sources), so an
upward include in a header that only files above it use is still found.

    check_layers.py --build-dir BUILD [--ninja NINJA]      # the whole tree, after a build
    check_layers.py --build-dir BUILD --source-dir COPY --files src/json/X.cpp ...
                     # only these files of a copy of the tree, preprocessed with BUILD's flags

Layers, bottom up (DESIGN.md, section 3). frame/ sits in two: its service registry low, its TV
host high. Files of one layer may include each other.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

LAYERS = ["platform", "json", "platform/scene", "utilities", "services", "telemetry",
          "frame/registry", "navigation", "study", "frame", "scenes", "app"]
# The headers and sources of frame/ that make up the registry layer.
FRAME_REGISTRY = {"IOrrGlobal3", "OrrGlobal3"}
# Layers that wrap the system libraries (SDL, curl, libzip, SQLite, OpenSSL, ...).
WRAPPING_LAYERS = {"platform", "platform/scene"}
# The C++ library and the compiler's own headers, wherever the toolchain keeps them.
TOOLCHAIN = re.compile(r"/c\+\+/\d+/|/lib/gcc(-cross)?/|/lib/llvm-\d+/|/lib/clang/")
# Libraries every layer may use: Boost.Describe (and the mp11 it is built on) describes types.
SHARED_LIBRARIES = re.compile(r"/include/boost/")
# The C library's headers are those its Debian packages install, for every architecture present.
LIBC_PACKAGES = ["libc6-dev*", "linux-libc-dev*"]
HEADER_SUFFIXES = (".h", ".hpp", ".inl")
SOURCE_SUFFIXES = (".cpp", ".cc", ".c")


def layer_of(rel):
    """The layer of a path relative to src/ ("frame/Loader.h"), or None outside every layer."""
    parts = rel.split("/")
    if len(parts) < 2:
        return None
    if parts[0] == "platform" and parts[1] == "scene" and len(parts) > 2:
        return "platform/scene"
    if parts[0] == "frame" and len(parts) == 2 and parts[1].split(".")[0] in FRAME_REGISTRY:
        return "frame/registry"
    if parts[0] in ("platform/scene", "frame/registry"):
        return None
    return parts[0] if parts[0] in LAYERS else None


def libc_headers():
    if shutil.which("dpkg-query") is None:
        sys.exit("check_layers: dpkg-query not found; the C library's headers are read from its packages")
    present = subprocess.run(["dpkg-query", "-W", "-f", "${Package}:${Architecture} ${db:Status-Status}\\n"]
                             + LIBC_PACKAGES, capture_output=True, text=True).stdout.split("\n")
    names = [line.split()[0] for line in present if line.endswith(" installed")]
    listing = subprocess.run(["dpkg-query", "-L"] + names, capture_output=True, text=True)
    return {os.path.realpath(line) for line in listing.stdout.splitlines()
            if line.endswith(HEADER_SUFFIXES)}


class Tree:
    def __init__(self, source_dir, build_dir):
        self.source = os.path.realpath(source_dir)
        self.src = os.path.join(self.source, "src")
        self.build = os.path.realpath(build_dir)
        self.libc = libc_headers()
        self.faults = {}
        self.named = set()

    def rel_src(self, path):
        return os.path.relpath(path, self.src).replace(os.sep, "/")

    def fault(self, where, text):
        self.faults.setdefault(where, set()).add(text)

    def check_folders(self):
        for root, dirs, files in os.walk(self.src):
            dirs.sort()
            rel_root = self.rel_src(root)
            for name in sorted(files):
                rel = name if rel_root == "." else rel_root + "/" + name
                if layer_of(rel) is None:
                    folder = "src/" if rel_root == "." else "src/" + rel_root + "/"
                    self.fault(folder, "is in no layer: add it to the layers or move its files")
                    break

    def check(self, path, deps):
        """Checks one file (a source or a header) against everything the compiler read for it."""
        rel = self.rel_src(path)
        layer = layer_of(rel)
        if layer is None:
            return  # reported by check_folders
        rank = LAYERS.index(layer)
        where = f"src/{rel} ({layer})"
        for dep in deps:
            if dep == path:
                continue
            if dep.startswith(self.src + os.sep):
                dep_rel = self.rel_src(dep)
                dep_layer = layer_of(dep_rel)
                if dep_layer is None:
                    self.fault(where, f"includes src/{dep_rel}, which is in no layer")
                elif LAYERS.index(dep_layer) > rank:
                    self.fault(where, f"includes src/{dep_rel} ({dep_layer}, above it)")
            elif dep.startswith(self.build + os.sep):
                continue  # generated beside the build
            elif dep.startswith(self.source + os.sep):
                self.fault(where, f"includes {os.path.relpath(dep, self.source)}, outside src/")
            elif layer in WRAPPING_LAYERS:
                continue
            elif not (TOOLCHAIN.search(dep) or SHARED_LIBRARIES.search(dep) or dep in self.libc):
                # The first header of a library's folder names it; the rest are its own includes.
                if (where, os.path.dirname(dep)) not in self.named:
                    self.named.add((where, os.path.dirname(dep)))
                    self.fault(where, f"includes {dep}: a third-party header, which only platform/ may use")


def read_compile_commands(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    for entry in entries:
        args = entry.get("arguments") or shlex.split(entry["command"])
        entry["args"] = args
        entry["file"] = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if "output" not in entry and "-o" in args:
            entry["output"] = args[args.index("-o") + 1]
    return entries


def build_source_dir(build_dir):
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return os.path.realpath(line.split("=", 1)[1].strip())
    sys.exit(f"check_layers: {build_dir} has no CMakeCache.txt naming its source")


def ninja_deps(ninja, build_dir):
    """Object file -> the files its compile read, as recorded by ninja."""
    out = subprocess.run([ninja, "-C", build_dir, "-t", "deps"], capture_output=True, text=True,
                         check=True).stdout
    records, current = {}, None
    for line in out.splitlines():
        if not line.strip():
            current = None
        elif not line[0].isspace():
            current = line.split(": #deps", 1)[0]
            records[current] = []
        elif current is not None:
            records[current].append(os.path.realpath(os.path.join(build_dir, line.strip())))
    return records


def preprocess_deps(entry, path, remap):
    """What the compiler reads for `path`, with the flags of `entry` (a compile command)."""
    args, skip = [], False
    for arg in entry["args"]:
        if skip:
            skip = False
        elif arg in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif arg in ("-c", "-MD", "-MMD") or re.match(r"-W(?![lpa],)", arg):
            continue  # only preprocessing: no output, no warnings
        elif os.path.realpath(os.path.join(entry["directory"], arg)) == entry["file"]:
            continue
        else:
            args.append(remap(arg))
    if os.path.basename(args[0]) == "ccache":
        args = args[1:]
    # Through a one-line file, so that a header is read as an include, as it is in the build.
    run = subprocess.run(args + ["-M", "-x", "c++", "-"], input=f'#include "{path}"\n',
                         capture_output=True, text=True, cwd=entry["directory"])
    if run.returncode != 0:
        return None, run.stderr.strip()
    rule = run.stdout.replace("\\\n", " ").split(":", 1)[1]
    deps = [d.replace("\0", " ") for d in rule.replace("\\ ", "\0").split()]
    return [os.path.realpath(os.path.join(entry["directory"], d)) for d in deps], None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", help="a copy of the tree to check (default: the build's)")
    parser.add_argument("--ninja", default="ninja")
    parser.add_argument("--files", nargs="*", help="paths relative to the source dir")
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    opts = parser.parse_args()

    build_dir = os.path.realpath(opts.build_dir)
    built_source = build_source_dir(build_dir)
    tree = Tree(opts.source_dir or built_source, build_dir)
    entries = read_compile_commands(build_dir)

    def remap(arg):
        return arg.replace(built_source, tree.source) if tree.source != built_source else arg

    # A file is preprocessed with its own flags, or a header with those of a source in its
    # folder, else with those of any source under src/.
    by_file, by_folder = {}, {}
    for entry in entries:
        if entry["file"].startswith(os.path.join(built_source, "src") + os.sep):
            by_file[entry["file"]] = entry
            by_folder.setdefault(os.path.dirname(entry["file"]), entry)
    if not by_folder:
        sys.exit(f"check_layers: {build_dir}/compile_commands.json compiles nothing under src/")

    def flags_for(path):
        built = os.path.join(built_source, os.path.relpath(path, tree.source))
        return (by_file.get(built) or by_folder.get(os.path.dirname(built))
                or next(iter(by_folder.values())))

    to_preprocess = []
    tree.check_folders()
    if opts.files is not None:
        to_preprocess = [os.path.realpath(os.path.join(tree.source, f)) for f in opts.files]
    else:
        records = ninja_deps(opts.ninja, build_dir)
        sources = 0
        for entry in entries:
            if not entry["file"].startswith(tree.src + os.sep):
                continue
            output = entry.get("output")
            if output not in records:
                tree.fault(f"src/{tree.rel_src(entry['file'])}",
                           "has no dependency record: build the tree before checking it")
                continue
            tree.check(entry["file"], records[output])
            sources += 1
        for root, _, files in os.walk(tree.src):
            to_preprocess += [os.path.join(root, f) for f in files if f.endswith(HEADER_SUFFIXES)]

    with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        results = pool.map(lambda p: (p, preprocess_deps(flags_for(p), p, remap)), sorted(to_preprocess))
        for path, (deps, error) in results:
            if deps is None:
                tree.fault(f"src/{tree.rel_src(path)}", "does not preprocess on its own:\n      "
                           + error.replace("\n", "\n      "))
            else:
                tree.check(path, deps)

    if tree.faults:
        print("Includes that break the layers (what the compiler read for each file):")
        for where in sorted(tree.faults):
            for text in sorted(tree.faults[where]):
                print(f"  {where} {text}")
        print("Dependencies point down only: move the code, or hand it down through an interface.")
        return 1
    if opts.files is None:
        print(f"{sources} sources and {len(to_preprocess)} headers under src/ read only their own "
              "layer, those below it and the system")
    else:
        print(f"{len(to_preprocess)} files read only their own layer, those below it and the system")
    return 0


if __name__ == "__main__":
    sys.exit(main())
