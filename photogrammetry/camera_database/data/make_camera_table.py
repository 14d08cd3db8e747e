#!/usr/bin/env python3
"""Writes camera_table.cpp, the built-in camera table, from the files beside it.

  own_rows.txt                   rows of our own, written as they stand
  sensor_database_detailed.csv   the Camera Sensor Size Database (MIT, LICENSE)
  same_bodies.txt                database cameras an own row stands for
  exif_names.txt                 further names cameras write into EXIF data

Every database camera of the makers in MAKERS becomes one row: its name in
lower case after our name for its maker, the database's pixel size as the
largest image, its sensor as the optical format (when the database states
one, with the inch sign) and the millimetres with the diagonal; the lens and
focal length columns are blank and the row number is the camera's line in
the CSV file. A camera the database gives without a sensor height or pixel
size is left out (the database lists each of them once more in full, but
for the Canon Digital IXUS 120 IS, which exif_names.txt names after its
twin). An own row of the same name replaces the database's row, and so
does an own row that same_bodies.txt names for it.

The maker rules below add, for each database camera, the names its maker
writes into EXIF data where the word tests of the matcher would not find
the camera's own row by them (Nikon "E5700" for the Coolpix 5700, Sony
"DSC-P10" for the Cyber-shot DSC P10 ...): a name whose every word is a
word of the row's name already needs no row. exif_names.txt adds the names
no rule derives. Each such name is a row with the sizes of the row it names.

Rows are ordered by maker, then model (byte order). The matcher's
tie-break takes the first of equal candidates, so the order is part of the
answers.

  make_camera_table.py           rewrites ../camera_table.cpp
  make_camera_table.py --check   exits 1 when ../camera_table.cpp differs
  make_camera_table.py --stdout  prints the table source
"""

import csv
import math
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE_SOURCE = os.path.join(HERE, "..", "camera_table.cpp")
HEADER_ROW = "make model;lens;max resolution; ;sensor size;focal-length(w);focal-length(t);"

# Our name for each maker of the database that the table covers; a name of
# two words keeps both as words of the row, so that either of the maker's
# EXIF spellings finds it ("HP" and "Hewlett-Packard", "KONICA MINOLTA").
MAKERS = {
    "AgfaPhoto": "agfaphoto",
    "Apple": "apple",
    "Canon": "canon",
    "Casio": "casio",
    "Concord": "concord",
    "Contax": "contax",
    "Epson": "epson",
    "Fujifilm": "fujifilm",
    "HP": "hewlett-packard hp",
    "Kodak": "kodak",
    "Konica": "konica",
    "Konica-Minolta": "konica minolta",
    "Kyocera": "kyocera",
    "Leica": "leica",
    "Minolta": "minolta",
    "Nikon": "nikon",
    "Olympus": "olympus",
    "Panasonic": "panasonic",
    "Pentax": "pentax",
    "Ricoh": "ricoh",
    "Samsung": "samsung",
    "Sanyo": "sanyo",
    "Sigma": "sigma",
    "Sony": "sony",
    "Toshiba": "toshiba",
    "Vivitar": "vivitar",
}

# The makers as the rows name them, longest first, for ordering rows by
# maker; "hewlett-packard hp ..." is ordered as maker "hewlett-packard".
ROW_MAKERS = sorted(
    ["agfa", "agfaphoto", "apple", "asahi pentax", "canon", "casio", "concord", "contax", "epson",
     "fujifilm", "hasselblad", "hewlett-packard", "konica", "konica minolta", "kodak", "kyocera",
     "leica", "minolta", "nikon", "olympus", "panasonic", "pentax", "ricoh", "samsung", "sanyo",
     "sigma", "sony", "toshiba", "vivitar"],
    key=len, reverse=True)


def agfa_name(model):
    # The ePhoto and "sensor" bodies are Agfa's own, from before AgfaPhoto
    # GmbH, whose bodies write "AgfaPhoto GmbH".
    lowered = model.lower()
    if lowered.startswith("ephoto") or lowered.startswith("sensor "):
        return "agfa"
    return "agfaphoto"


def nikon_names(model):
    # Numbered Coolpix bodies write "E" and the number: "E5700", "E990".
    m = re.fullmatch(r"coolpix (\d+[a-z]*)", model)
    return ["e" + m.group(1)] if m else []


def olympus_names(model):
    # "C-5050 Zoom" writes "C5050Z", "C-750 UZ" "C750UZ", "C-5060 Wide Zoom"
    # "C5060WZ", "C-2500 L" "C2500L"; "SP 550 UZ" writes "SP550UZ".
    patterns = [
        (r"c-(\d+) zoom", "c{}z"),
        (r"c-(\d+) uz", "c{}uz"),
        (r"c-(\d+) wide zoom", "c{}wz"),
        (r"c-(\d+) ?l", "c{}l"),
        (r"sp[ -](\d+) ?uz", "sp{}uz"),
        (r"sp (\d+)", "sp{}"),
    ]
    for pattern, form in patterns:
        m = re.fullmatch(pattern, model)
        if m:
            return [form.format(m.group(1))]
    return []


def fujifilm_names(model):
    # Early FinePix bodies run the name together: "FinePix2600Zoom",
    # "FinePix40i"; the S Pro bodies write "FinePix S3Pro".
    m = re.fullmatch(r"finepix (\d\w*)( zoom)?", model)
    if m:
        names = ["finepix" + m.group(1)]
        if m.group(2):
            names.append("finepix" + m.group(1) + "zoom")
        return names
    m = re.fullmatch(r"finepix (s\d+) pro", model)
    return ["finepix " + m.group(1) + "pro"] if m else []


def sony_names(model):
    # Cyber-shot bodies write "DSC-" and the code ("DSC-P10"; the RX100 II
    # and III "DSC-RX100M2" and "DSC-RX100M3"); the Alpha bodies write their
    # type codes; SLT bodies with GPS end in "V"; Mavica bodies write "MVC-".
    m = re.fullmatch(r"cyber-?shot dsc[ -](\w+)( ii| iii)?", model)
    if m:
        return ["dsc-" + m.group(1) + {None: "", " ii": "m2", " iii": "m3"}[m.group(2)]]
    m = re.fullmatch(r"alpha a?(\d+)([rs]?)", model)
    if m:
        return ["ilce-" + m.group(1) + m.group(2)]
    m = re.fullmatch(r"slt-a(55|65|77|99)", model)
    if m:
        return [model + "v"]
    m = re.fullmatch(r"mavica (cd|fd)-?(\d+)", model)
    if m:
        return ["mvc-" + m.group(1) + m.group(2)]
    return {"a77 ii": ["ilca-77m2"], "qx1": ["ilce-qx1"], "qx30": ["dsc-qx30"]}.get(model, [])


def panasonic_names(model):
    # A body sold under two names writes "DMC-" before either.
    m = re.fullmatch(r"lumix dmc-\w+ / (\w+)", model)
    return ["dmc-" + m.group(1)] if m else []


def toshiba_names(model):
    m = re.fullmatch(r"pdr (\w+)", model)
    return ["pdr-" + m.group(1)] if m else []


EXIF_RULES = {
    "Nikon": nikon_names,
    "Olympus": olympus_names,
    "Fujifilm": fujifilm_names,
    "Sony": sony_names,
    "Panasonic": panasonic_names,
    "Toshiba": toshiba_names,
}


def read_lines(name):
    with open(os.path.join(HERE, name), encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]


def row_name(row):
    return row.split(";", 1)[0]


def sensor_column(description, width, height):
    diagonal = math.hypot(float(width), float(height)) / 10
    m = re.match(r'\s*(\d[\d./]*)"', description)
    if m:
        return '{} " ({} x {} mm, {:.2f} cm)'.format(m.group(1), width, height, diagonal)
    return "{} x {} mm  ({:.2f} cm)".format(width, height, diagonal)


def database_rows():
    """(name, row, maker) of each complete camera of the covered makers."""
    rows = {}
    path = os.path.join(HERE, "sensor_database_detailed.csv")
    with open(path, encoding="utf-8", newline="") as f:
        for line, camera in enumerate(csv.DictReader(f), start=2):
            maker = camera["CameraMaker"]
            model = " ".join(camera["CameraModel"].split()).lower()
            fields = [camera[k] for k in ("SensorWidth(mm)", "SensorHeight(mm)",
                                          "SensorWidth(pixels)", "SensorHeight(pixels)")]
            if maker not in MAKERS or not model or not all(fields):
                continue
            prefix = agfa_name(model) if maker == "AgfaPhoto" else MAKERS[maker]
            name = prefix + " " + model
            if name in rows:
                continue
            width, height, pixels_x, pixels_y = fields
            row = "{}; ;{} x {}; ;{}; ; ;{}".format(
                name, pixels_x, pixels_y,
                sensor_column(camera["SensorDescription"], width, height), line)
            rows[name] = (row, maker, model, prefix)
    return rows


def row_with_name(row, name):
    return name + row[len(row_name(row)):]


def sort_key(row):
    name = row_name(row)
    for maker in ROW_MAKERS:
        if name.startswith(maker + " "):
            return (maker, name[len(maker) + 1:])
    raise SystemExit("row of no known maker: " + name)


def name_pairs(file_name, table):
    """The "name = row name" lines of a file; each row name must be a row."""
    pairs = []
    for line in read_lines(file_name):
        name, _, target = (part.strip() for part in line.partition("="))
        if target not in table:
            raise SystemExit(file_name + " names no row: " + target)
        pairs.append((name, target))
    return pairs


def table_rows():
    table = {}
    for row in read_lines("own_rows.txt"):
        table.setdefault(row_name(row), row)
    stands_for = dict(name_pairs("same_bodies.txt", table))
    database = database_rows()
    for name, (row, _, _, _) in database.items():
        if name not in stands_for:
            table.setdefault(name, row)
    # Names a maker writes; a name that is a row already stays that row.
    for name, (row, maker, model, prefix) in database.items():
        body = table[stands_for.get(name, name)]
        for exif in EXIF_RULES.get(maker, lambda m: [])(model):
            if not set(exif.split()) <= set(name.split()):
                table.setdefault(prefix + " " + exif, row_with_name(body, prefix + " " + exif))
    for exif, target in name_pairs("exif_names.txt", table):
        table.setdefault(exif, row_with_name(table[target], exif))
    for name, row in table.items():
        if (not re.fullmatch(r"[ -~]+", row) or name != name.lower() or "_" in name
                or '"' in name or name != " ".join(name.split())):
            raise SystemExit("row the matcher cannot read as written: " + row)
    return [HEADER_ROW] + sorted(table.values(), key=sort_key)


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def table_source():
    lines = [
        "// The built-in camera table. Generated by data/make_camera_table.py from",
        "// the files in data/: our own rows, the Camera Sensor Size Database (MIT",
        "// licence, data/LICENSE) and the names cameras write into EXIF data. Do not",
        "// edit; change those files and run the script.",
        '#include "camera_database/camera_db.h"',
        "",
        "const char* const CameraDB::camera_data[] = {",
    ]
    lines += ["    " + c_string(row) + "," for row in table_rows()]
    lines += [
        "    nullptr,",
        "};",
        "",
        "const uint32_t CameraDB::camera_data_size = sizeof(camera_data) / sizeof(camera_data[0]) - 1;",
    ]
    return "\n".join(lines) + "\n"


def main(argv):
    source = table_source()
    if argv[1:] == ["--stdout"]:
        sys.stdout.write(source)
        return 0
    if argv[1:] == ["--check"]:
        with open(TABLE_SOURCE, encoding="utf-8") as f:
            if f.read() == source:
                return 0
        sys.stderr.write("camera_table.cpp is not what data/make_camera_table.py makes of data/; "
                         "run the script\n")
        return 1
    if argv[1:]:
        sys.stderr.write(__doc__)
        return 2
    # Written beside the table and renamed over it, so that a failed run
    # leaves the old table.
    temporary = TABLE_SOURCE + ".tmp"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(source)
    os.replace(temporary, TABLE_SOURCE)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
