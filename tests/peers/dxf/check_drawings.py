#!/usr/bin/python3
"""Writes drawings with our DXF writer and reads every one back with ezdxf:
the version, the entities, each layer's colour and line type, and an audit
without errors."""
import os
import shutil
import subprocess
import sys

import ezdxf
import ezdxf.recover


def check(path, extra_layer, escaped=False):
    if escaped:
        # Only the recovering reader turns \U+XXXX back into characters.
        doc, auditor = ezdxf.recover.readfile(path, errors="strict")
    else:
        doc = ezdxf.readfile(path)
        auditor = doc.audit()
    assert doc.dxfversion == "AC1009", doc.dxfversion
    assert not auditor.has_errors, [str(e.message) for e in auditor.errors]

    layers = {layer.dxf.name: layer for layer in doc.layers}
    for name, colour in (("0", 7), ("Points", 1), (extra_layer, 3)):
        assert name in layers, (name, sorted(layers))
        assert layers[name].dxf.color == colour, (name, layers[name].dxf.color)
        assert layers[name].dxf.linetype.upper() == "CONTINUOUS", layers[name].dxf.linetype
    assert "CONTINUOUS" in [lt.dxf.name.upper() for lt in doc.linetypes]

    msp = doc.modelspace()
    kinds = [e.dxftype() for e in msp]
    assert kinds == ["POINT", "POINT", "POINT", "LINE", "POLYLINE"], kinds
    points = msp.query("POINT")
    expected = [(0, 0, 0.1), (1, 0.5, 0.1), (2, 1, 0.1)]
    got = [tuple(p.dxf.location) for p in points]
    assert len(got) == 3 and all(abs(a - b) < 1e-6 for p, q in zip(got, expected) for a, b in zip(p, q)), got
    assert all(p.dxf.layer == "Points" for p in points)
    line = msp.query("LINE")[0]
    assert line.dxf.layer == extra_layer, repr(line.dxf.layer)
    assert tuple(line.dxf.start) == (1.25, -2, 0), line.dxf.start
    assert abs(line.dxf.end[2] - 1e-3) < 1e-9, line.dxf.end

    mesh = msp.query("POLYLINE")[0]
    assert mesh.is_poly_face_mesh
    assert mesh.dxf.layer == extra_layer
    vertices, faces = mesh.indexed_faces()
    assert [tuple(v.dxf.location) for v in vertices] == [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
    assert [tuple(f.indices) for f in faces] == [(0, 2, 1), (0, 1, 3), (1, 2, 3), (2, 0, 3)], \
        [tuple(f.indices) for f in faces]


def main():
    writer, folder = sys.argv[1], sys.argv[2]
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    subprocess.run([writer, folder], check=True)
    check(os.path.join(folder, "plain.dxf"), "Mesh")
    check(os.path.join(folder, "latin1.dxf"), "Caf\u00e9")
    check(os.path.join(folder, "escaped.dxf"), "Caf\u00e9 \u0080", escaped=True)
    print("ezdxf %s read every drawing" % ezdxf.__version__)


if __name__ == "__main__":
    main()
