#!/usr/bin/python3
"""Hands the line-match model's files to other programs: xxd shows the empty
model file byte for byte, ezdxf reads and audits the DXF export, and
tovrmlx3d converts the VRML export without a message.

Usage: check_exports.py <write_exports> <tovrmlx3d> <work folder>
"""
import os
import shutil
import subprocess
import sys

import ezdxf

EMPTY_MODEL = (
    "00000000: 0000 fe21 0000 0000 0000 0000 0000 0000  ...!............\n"
    "00000010: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000020: 0000 0000 3ff0 0000 0000 0000 0000 0000  ....?...........\n"
    "00000030: 0000 0000 0000 0000 0000 0001 0000 0000  ................\n"
    "00000040: 0000 0000 0000 0000 0000 0000 0000 0000  ................\n"
    "00000050: 0000 0000                                ....\n"
)


def main():
    writer, tool, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([writer, work], check=True)

    dump = subprocess.run(["xxd", os.path.join(work, "empty.lm")], check=True, capture_output=True, text=True).stdout
    if dump != EMPTY_MODEL:
        sys.exit("empty model file:\n" + dump)

    doc = ezdxf.readfile(os.path.join(work, "model.dxf"))
    auditor = doc.audit()
    if doc.dxfversion != "AC1009" or auditor.has_errors:
        sys.exit(f"DXF {doc.dxfversion}: {[str(e.message) for e in auditor.errors]}")
    polylines = list(doc.modelspace().query("POLYLINE"))
    if len(polylines) != 1 or not polylines[0].is_poly_face_mesh:
        sys.exit(f"expected one polyface mesh, got {polylines}")
    vertices, faces = polylines[0].indexed_faces()
    vertices, faces = list(vertices), list(faces)
    if len(vertices) != 7 or len(faces) != 2:
        sys.exit(f"{len(vertices)} vertices, {len(faces)} faces")
    if [tuple(f.indices) for f in faces] != [(0, 1, 2), (3, 4, 5, 6)]:
        sys.exit(f"faces {[tuple(f.indices) for f in faces]}")
    if tuple(vertices[5].dxf.location) != (2, 2, 11):
        sys.exit(f"vertex {tuple(vertices[5].dxf.location)}")
    if polylines[0].dxf.layer != "Default":
        sys.exit(polylines[0].dxf.layer)

    run = subprocess.run([tool, os.path.join(work, "model.wrl")], capture_output=True)
    if run.returncode != 0 or run.stderr:
        sys.exit(f"tovrmlx3d: exit {run.returncode}\n{run.stderr.decode(errors='replace')}")
    print("empty model as xxd shows it; DXF audited with 7 vertices and 2 faces; VRML converted cleanly")


if __name__ == "__main__":
    main()
