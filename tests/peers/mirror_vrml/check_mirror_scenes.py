#!/usr/bin/python3
"""Converts every scene the mirror exported with tovrmlx3d, which must take
each without a message.

Usage: check_mirror_scenes.py <write_mirror_scenes> <tovrmlx3d> <work folder>
"""
import os
import shutil
import subprocess
import sys

SCENES = ["empty", "triangle", "holed_square", "merged_grid", "coincident"]


def main():
    writer, tool, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([writer, work], check=True)
    for name in SCENES:
        path = os.path.join(work, name + ".wrl")
        run = subprocess.run([tool, path], capture_output=True)
        if run.returncode != 0 or run.stderr:
            sys.exit(f"{name}: tovrmlx3d exit {run.returncode}\n{run.stderr.decode(errors='replace')}")
        if b"IndexedFaceSet" not in run.stdout:
            sys.exit(f"{name}: no face set in the conversion")
    print(f"{len(SCENES)} mirror scenes converted cleanly by tovrmlx3d")


if __name__ == "__main__":
    main()
