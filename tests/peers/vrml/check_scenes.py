#!/usr/bin/env python3
"""Hands every scene write_scenes writes to tovrmlx3d: each must convert
with exit status 0 and nothing on the error stream, and the mesh export's
coordinates and face indices must come back from the X3D XML encoding.

Usage: check_scenes.py <write_scenes> <tovrmlx3d> <work folder>
"""
import json
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

# tovrmlx3d 4.2 knows LOD's list of levels only under its X3D name,
# "children"; VRML97 (and our writer) call it "level". The copy handed to
# the converter uses the X3D name so that everything else in the scene is
# still checked.
LOD_LEVEL = re.compile(r"^(\s*)level \[", re.MULTILINE)


def convert(tool, path, *options):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")  # the file must be UTF-8 throughout
    renamed = LOD_LEVEL.sub(r"\1children [", text)
    copy = path + ".peer.wrl"
    with open(copy, "w", encoding="utf-8") as f:
        f.write(renamed)
    run = subprocess.run([tool, *options, copy], capture_output=True)
    if run.returncode != 0 or run.stderr:
        sys.exit(f"{os.path.basename(path)}: exit {run.returncode}, messages:\n{run.stderr.decode(errors='replace')}")
    return run.stdout


def main():
    writer, tool, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([writer, work], check=True)

    scenes = sorted(n for n in os.listdir(work) if n.endswith(".wrl"))
    if scenes != ["all_nodes.wrl", "mesh.wrl"]:
        sys.exit(f"unexpected scenes: {scenes}")
    for name in scenes:
        convert(tool, os.path.join(work, name))

    # Every one of the 53 node types reached the converter's scene.
    xml = ET.fromstring(convert(tool, os.path.join(work, "all_nodes.wrl"), "--encoding", "xml"))
    seen = {element.tag for element in xml.iter()}
    # Types the converter writes under their X3D names or not at all: the
    # script's fields hold its declared nodes, USE references are kept as
    # attributes.
    expected = {
        "Anchor", "Appearance", "AudioClip", "Background", "Billboard", "Box", "Collision", "Color",
        "ColorInterpolator", "Cone", "Coordinate", "CoordinateInterpolator", "Cylinder", "CylinderSensor",
        "DirectionalLight", "ElevationGrid", "Extrusion", "Fog", "FontStyle", "Group", "ImageTexture",
        "IndexedFaceSet", "IndexedLineSet", "Inline", "LOD", "Material", "NavigationInfo", "Normal",
        "NormalInterpolator", "OrientationInterpolator", "PixelTexture", "PlaneSensor", "PointLight", "PointSet",
        "PositionInterpolator", "ProximitySensor", "ScalarInterpolator", "Script", "Shape", "Sound", "Sphere",
        "SphereSensor", "SpotLight", "Switch", "Text", "TextureCoordinate", "TextureTransform", "TimeSensor",
        "TouchSensor", "Transform", "Viewpoint", "VisibilitySensor", "WorldInfo",
    }
    missing = expected - seen
    if missing:
        sys.exit(f"node types lost on the way: {sorted(missing)}")

    # The mesh comes back with the coordinates and indices we wrote.
    with open(os.path.join(work, "mesh.json")) as f:
        want = json.load(f)
    xml = ET.fromstring(convert(tool, os.path.join(work, "mesh.wrl"), "--encoding", "xml"))
    faces = xml.find(".//IndexedFaceSet")
    if faces is None:
        sys.exit("no IndexedFaceSet in the converted mesh")
    indices = [int(v) for v in faces.get("coordIndex").split()]
    if indices != want["coordIndex"]:
        sys.exit(f"coordIndex {indices} != {want['coordIndex']}")
    numbers = [float(v) for v in faces.find("Coordinate").get("point").replace(",", " ").split()]
    points = [numbers[i:i + 3] for i in range(0, len(numbers), 3)]
    if len(points) != len(want["point"]) or any(
            abs(a - b) > 1e-5 for p, q in zip(points, want["point"]) for a, b in zip(p, q)):
        sys.exit(f"points {points} != {want['point']}")
    # The four corners of the strip, centred and scaled to a half-size of 5.
    if want["point"] != [[-5, -0.5, 0], [5, 0.5, 0], [-5, 0.5, 0], [5, -0.5, 0]]:
        sys.exit(f"mesh export moved the points to {want['point']}")
    titles = [v.get("description") for v in xml.iter("Viewpoint")]
    if titles != ["default view", "perspective view"]:
        sys.exit(f"viewpoints {titles}")
    print(f"{len(scenes)} scenes converted cleanly; {len(seen & expected)} node types; mesh read back")


if __name__ == "__main__":
    main()
