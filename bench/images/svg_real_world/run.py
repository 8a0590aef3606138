#!/usr/bin/env python3
"""Real drawings through both SVG sanitisers, stored against original at 128 px.

Usage: run.py <bench_svg_compare> [folder ...]
Folders default to /usr/share/icons and /usr/share/inkscape (the icon themes' and the drawing
program's examples, templates, symbols and about screens from their Debian packages). Compressed
.svgz files are unpacked. Up to 40 files are taken from each source (the first folder level
under a theme or the program's share folder), evenly through its sorted list, identical files once.
"""
import gzip
import hashlib
import os
import subprocess
import sys
import tempfile

PER_SOURCE = 40


def source_of(path, root):
    rel = os.path.relpath(path, root).split(os.sep)
    return os.path.join(root, *rel[: 2 if len(rel) > 2 else 1])


def main():
    tool = sys.argv[1]
    roots = sys.argv[2:] or [d for d in ("/usr/share/icons", "/usr/share/inkscape") if os.path.isdir(d)]
    work = tempfile.mkdtemp(prefix="svg-real-world-")
    by_source = {}
    for root in roots:
        for base, _, files in os.walk(root):
            for f in files:
                if f.endswith((".svg", ".svgz")) and not os.path.islink(os.path.join(base, f)):
                    by_source.setdefault(source_of(os.path.join(base, f), root), []).append(os.path.join(base, f))
    seen, chosen = set(), []
    for source in sorted(by_source):
        files = sorted(by_source[source])
        step = max(1, len(files) // PER_SOURCE)
        for path in files[::step][:PER_SOURCE]:
            data = open(path, "rb").read()
            if path.endswith(".svgz"):
                try:
                    data = gzip.decompress(data)
                except OSError:
                    continue
                path = os.path.join(work, hashlib.sha1(path.encode()).hexdigest()[:12] + "-" + os.path.basename(path)[:-1])
                open(path, "wb").write(data)
            digest = hashlib.sha1(data).hexdigest()
            if digest not in seen:
                seen.add(digest)
                chosen.append(path)
    listing = os.path.join(work, "list")
    open(listing, "w").write("\n".join(chosen) + "\n")
    page = os.path.join(work, "page")
    os.mkdir(page)
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run(["node", os.path.join(here, "page_sanitise.mjs"), listing, page], check=True)
    subprocess.run([tool, listing, page], check=True)


if __name__ == "__main__":
    main()
