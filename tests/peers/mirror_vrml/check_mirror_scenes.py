#!/usr/bin/python3
"""Converts every scene the mirror exported with tovrmlx3d, which must take
each without a message, and checks the points that come back: each vertex
slot moved so that the mean of all of them is the origin and divided by one
factor so that the largest distance from it along any axis is 5, worked out
exactly from the model coordinates the writer put beside the scene.

Usage: check_mirror_scenes.py <write_mirror_scenes> <tovrmlx3d> <work folder>
"""
import json
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
from fractions import Fraction

SCENES = ["empty", "triangle", "holed_square", "merged_grid", "coincident",
          "far_1e6", "map_coordinates", "near_float_range"]
# A float's precision at 5 is about 5e-7; the converter prints what it read
# with more digits than that.
TOLERANCE = 1e-4


def expected_points(model):
    """The documented transform in exact arithmetic."""
    if not model:
        return []
    exact = [[Fraction(v) for v in p] for p in model]
    mean = [sum(p[k] for p in exact) / len(exact) for k in range(3)]
    extent = max(abs(p[k] - mean[k]) for p in exact for k in range(3))
    factor = extent / 5 if extent else Fraction(1)
    return [[float((p[k] - mean[k]) / factor) for k in range(3)] for p in exact]


def read_back(tool, path):
    run = subprocess.run([tool, "--encoding", "xml", path], capture_output=True)
    if run.returncode != 0 or run.stderr:
        sys.exit(f"{os.path.basename(path)}: tovrmlx3d exit {run.returncode}\n{run.stderr.decode(errors='replace')}")
    faces = ET.fromstring(run.stdout).find(".//IndexedFaceSet")
    if faces is None:
        sys.exit(f"{os.path.basename(path)}: no face set in the conversion")
    coordinate = faces.find("Coordinate")
    text = coordinate.get("point", "") if coordinate is not None else ""
    numbers = [float(v) for v in text.replace(",", " ").split()]
    return [numbers[i:i + 3] for i in range(0, len(numbers), 3)]


def main():
    writer, tool, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([writer, work], check=True)
    worst = 0.0
    for name in SCENES:
        path = os.path.join(work, name + ".wrl")
        with open(os.path.join(work, name + ".json")) as f:
            want = expected_points(json.load(f))
        got = read_back(tool, path)
        if len(got) != len(want):
            sys.exit(f"{name}: {len(got)} points came back for {len(want)} vertex slots")
        for slot, (p, q) in enumerate(zip(got, want)):
            off = max(abs(a - b) for a, b in zip(p, q))
            worst = max(worst, off)
            if not off <= TOLERANCE:
                sys.exit(f"{name}: slot {slot} came back as {p}, the transform puts it at {q}")
    print(f"{len(SCENES)} mirror scenes converted cleanly by tovrmlx3d; "
          f"every point within {worst:.2g} of the centred, scaled model")


if __name__ == "__main__":
    main()
