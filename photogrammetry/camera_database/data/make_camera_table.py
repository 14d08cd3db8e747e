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
does an own row that same_bodies.txt names for it; but an own row that
gives no sizes stays behind the database's row, which answers for it.

The maker rules below add, for each database camera, the names its maker
writes into EXIF data where the word tests of the matcher would not find
the camera's own row by them (Nikon "E5700" for the Coolpix 5700, Sony
"DSC-P10" for the Cyber-shot DSC P10 ...): a name whose every word is a
word of the row's name already needs no row. exif_names.txt adds the names
no rule derives. Each such name is a row with the sizes of the row it names.
Bodies whose EXIF data names another company as their maker (OTHER_COMPANIES)
get their rows once more under that company's name.

Malformed data (see read_database and read_lines) is refused line by line,
with the file, the line number and what is wrong; nothing is written then.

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

# Makers that write another company's name into the EXIF data of a
# database maker's bodies: (our name for the company, the models it covers).
OTHER_COMPANIES = {
    "Kodak": [("jk imaging", r"pixpro .*")],
    "Fujifilm": [("fuji", r".*")],
}

# The makers as the rows name them, longest first, for ordering rows by
# maker; "hewlett-packard hp ..." is ordered as maker "hewlett-packard".
ROW_MAKERS = sorted(
    ["agfa", "agfaphoto", "apple", "asahi pentax", "canon", "casio", "concord", "contax", "epson",
     "fuji", "fujifilm", "hasselblad", "hewlett-packard", "jk imaging", "konica", "konica minolta", "kodak", "kyocera",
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


def nikon_names(model, models):
    # Numbered Coolpix bodies write "E" and the number: "E5700", "E990".
    m = re.fullmatch(r"coolpix (\d+[a-z]*)", model)
    return ["e" + m.group(1)] if m else []


def olympus_names(model, models):
    # "C-5050 Zoom" writes "C5050Z", "C-750 UZ" "C750UZ", "C-5060 Wide Zoom"
    # "C5060WZ", "C-2500 L" "C2500L"; "SP 550 UZ" writes "SP550UZ". A body
    # sold under two names writes both, joined by ',' or '/': the C-40 Zoom,
    # sold as the D-40 Zoom too, writes "C40Z,D40Z", and the Stylus 1020,
    # the mju 1020 elsewhere, "u1020,S1020". The FE bodies write the number
    # without the hyphen, with the twin's name after it: "FE190/X750" for
    # the FE-190 (the matcher asks such names part by part).
    patterns = [
        (r"c-(\d+) zoom", "c{}z"),
        (r"c-(\d+) uz", "c{}uz"),
        (r"c-(\d+) wide zoom", "c{}wz"),
        (r"c-(\d+) ?l", "c{}l"),
        (r"sp[ -](\d+) ?uz", "sp{}uz"),
        (r"sp (\d+)", "sp{}"),
        (r"fe-(\d+)", "fe{}"),
    ]
    names = []
    for pattern, form in patterns:
        m = re.fullmatch(pattern, model)
        if m:
            names.append(form.format(m.group(1)))
            break
    m = re.fullmatch(r"c-(\d+) zoom", model)
    if m and "d-{} zoom".format(m.group(1)) in models:
        names.append("c{0}z,d{0}z".format(m.group(1)))
    m = re.fullmatch(r"(?:stylus|mju) (\d{3,4}) ?(sw|wp)?", model)
    if m:
        code = m.group(1) + (m.group(2) or "")
        names += ["u{0},s{0}".format(code), "u{0}/s{0}".format(code)]
    return names


def fujifilm_names(model, models):
    # Early FinePix bodies run the name together, "Zoom" written out or not
    # ("FinePix2600Zoom", "FinePix1400Zoom" for the FinePix 1400z,
    # "FinePix40i"), and so do the MX bodies ("MX-2900ZOOM"); the S Pro
    # bodies write "FinePix S3Pro" or "FinePixS1Pro".
    m = re.fullmatch(r"finepix (\d\w*)( zoom)?", model)
    if m:
        names = ["finepix" + m.group(1)]
        number = re.fullmatch(r"(\d+)z?", m.group(1))
        if m.group(2) or number:
            names.append("finepix" + (number.group(1) if number else m.group(1)) + "zoom")
        return names
    m = re.fullmatch(r"mx-(\d+)( zoom)?", model)
    if m:
        return ["mx-" + m.group(1) + "zoom"]
    m = re.fullmatch(r"finepix (s\d+) pro", model)
    return ["finepix " + m.group(1) + "pro", "finepix" + m.group(1) + "pro"] if m else []


def sony_names(model, models):
    # Cyber-shot bodies write "DSC-" and the code ("DSC-P10"; the RX100 II
    # and III "DSC-RX100M2" and "DSC-RX100M3"); the Alpha bodies write their
    # type codes; Mavica bodies write "MVC-". A body's GPS variant writes
    # the body's code and "V" ("DSC-HX5V", "SLT-A55V"), a name of its own
    # for the same body.
    names = []
    m = re.fullmatch(r"cyber-?shot dsc[ -](\w+)( ii| iii)?", model)
    if m:
        names = ["dsc-" + m.group(1) + {None: "", " ii": "m2", " iii": "m3"}[m.group(2)]]
    m = re.fullmatch(r"alpha a?(\d+)([rs]?)", model)
    if m:
        names = ["ilce-" + m.group(1) + m.group(2)]
    m = re.fullmatch(r"mavica (cd|fd)-?(\d+)", model)
    if m:
        names = ["mvc-" + m.group(1) + m.group(2)]
    names += {"a77 ii": ["ilca-77m2"], "qx1": ["ilce-qx1"], "qx30": ["dsc-qx30"]}.get(model, [])
    code = names[0] if names else model
    if re.fullmatch(r"(dsc-hx|dsc-tx|slt-a)\d+", code):
        names.append(code + "v")
    return names


def panasonic_names(model, models):
    # A body sold under two names writes "DMC-" before either.
    m = re.fullmatch(r"lumix dmc-\w+ / (\w+)", model)
    return ["dmc-" + m.group(1)] if m else []


def toshiba_names(model, models):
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


class MalformedData(Exception):
    """Lines of the data that the script refuses, each "file:line: reason"."""

    def __init__(self, problems):
        super().__init__("\n".join(problems))
        self.problems = problems


def not_utf8(line):
    """Why a line read with errors="surrogateescape" is not UTF-8, or None.
    The decoder keeps each byte it cannot read as a lone surrogate, so the
    line can still be numbered and named instead of ending the script."""
    try:
        line.encode("utf-8")
    except UnicodeEncodeError as error:
        return "character {} is the byte 0x{:02x}, which is not UTF-8".format(
            error.start + 1, ord(line[error.start]) - 0xDC00)
    return None


def read_lines(name):
    """(line number, text) of each line that is not blank or a comment.
    Raises MalformedData naming every line, comments too, that is not UTF-8."""
    with open(os.path.join(HERE, name), encoding="utf-8", errors="surrogateescape") as f:
        lines = [(number, line.rstrip("\n")) for number, line in enumerate(f, start=1)]
    problems = ["{}:{}: {}".format(name, number, not_utf8(line))
                for number, line in lines if not_utf8(line)]
    if problems:
        raise MalformedData(problems)
    return [(number, line) for number, line in lines
            if line.strip() and not line.startswith("#")]


def row_name(row):
    return row.split(";", 1)[0]


def sensor_column(description, width, height):
    diagonal = math.hypot(float(width), float(height)) / 10
    m = re.match(r'\s*(\d[\d./]*)"', description)
    if m:
        return '{} " ({} x {} mm, {:.2f} cm)'.format(m.group(1), width, height, diagonal)
    return "{} x {} mm  ({:.2f} cm)".format(width, height, diagonal)


DATABASE_FIELDS = ["CameraMaker", "CameraModel", "SensorDescription", "SensorWidth(mm)",
                   "SensorHeight(mm)", "SensorWidth(pixels)", "SensorHeight(pixels)"]


def name_problem(what, text):
    """Why a maker or model cannot stand in a row's name, or None. An empty
    one is no fault here: a line without a model is left out, and a line
    without a maker is refused by maker_problem."""
    if ";" in text:
        return what + " holds a ';', which would end the row's name"
    if '"' in text:
        return what + " holds a quote"
    if not text.isprintable():
        return what + " holds a non-printing character"
    if text != text.strip():
        return what + " begins or ends with a blank"
    return None


def maker_problem(maker):
    """Why a line's maker would leave its camera out of the table unsaid, or
    None: an empty maker belongs to nobody, and "CANON" where the table
    covers "Canon" would be taken for a maker it does not cover (makers are
    matched as written)."""
    if not maker:
        return "the maker is empty"
    covered = next((name for name in MAKERS if name.lower() == maker.lower()), maker)
    if covered != maker:
        return "the maker {!r} is the covered maker {!r} in other capitals".format(maker, covered)
    return None


def size_problems(camera):
    """Why the sizes of a database line are unusable; an empty size is allowed
    (the camera is left out), a size that is there must be a number."""
    problems = []
    for key in ("SensorWidth(pixels)", "SensorHeight(pixels)"):
        value = camera[key]
        if value and not (re.fullmatch(r"\d+", value) and 1 <= int(value) <= 65535):
            problems.append("{} is {!r}, not a whole number from 1 to 65535".format(key, value))
    for key in ("SensorWidth(mm)", "SensorHeight(mm)"):
        value = camera[key]
        if value and not (re.fullmatch(r"\d+(\.\d+)?|\.\d+", value) and float(value) > 0):
            problems.append("{} is {!r}, not a positive number".format(key, value))
    return problems


def complete_sizes(camera):
    """The sensor and pixel sizes of a complete line of a covered maker, as
    numbers, or None: only such a line becomes a row."""
    keys = ("SensorWidth(mm)", "SensorHeight(mm)", "SensorWidth(pixels)", "SensorHeight(pixels)")
    if camera["CameraMaker"] not in MAKERS or not camera["CameraModel"].split():
        return None
    if not all(camera[key] for key in keys):
        return None
    return tuple(float(camera[key]) for key in keys)


def read_database(path):
    """The database's lines as dictionaries by column, each with its line
    number under "line". Raises MalformedData naming every line that cannot
    be read as one camera: a byte that is not UTF-8, a quote left open (it
    would take the next line into this one), a wrong number of fields, a
    name a row cannot hold, an empty maker or a covered one in other
    capitals, a size that is not a number in range, and a second complete
    line for a camera with other sizes than its first (only the first would
    become a row). A complete line and an incomplete one of one camera, or
    two complete ones of the same sizes, are one camera. No field of the
    database spans two lines, so each line is read on its own."""
    name = os.path.basename(path)
    problems, cameras = [], []
    first_complete = {}
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    for number, line in enumerate(lines, start=1):
        where = "{}:{}: ".format(name, number)
        line = line[:-1] if line.endswith("\r") else line
        if not_utf8(line):
            problems.append(where + not_utf8(line))
            continue
        if line.count('"') % 2:
            problems.append(where + "a quote is not closed on its line")
            continue
        try:
            fields = next(csv.reader([line], strict=True), [])
        except csv.Error as error:
            problems.append(where + "the quotes do not enclose whole fields ({})".format(error))
            continue
        if number == 1:
            if fields != DATABASE_FIELDS:
                problems.append(where + "the header is not " + ",".join(DATABASE_FIELDS))
            continue
        if len(fields) != len(DATABASE_FIELDS):
            problems.append(where + "{} fields, not {}".format(len(fields), len(DATABASE_FIELDS)))
            continue
        camera = dict(zip(DATABASE_FIELDS, fields), line=number)
        found = [name_problem("the maker", camera["CameraMaker"]),
                 maker_problem(camera["CameraMaker"]),
                 name_problem("the model", camera["CameraModel"])]
        found = [p for p in found if p] + size_problems(camera)
        sizes = None if found else complete_sizes(camera)
        if sizes:
            # One camera per row name: the model's blanks and capitals are
            # folded as the row's name folds them.
            key = (camera["CameraMaker"], " ".join(camera["CameraModel"].split()).lower())
            first = first_complete.setdefault(key, (number, sizes))
            if first[1] != sizes:
                found.append("a second complete line for the camera of line {}, with other "
                             "sizes; only the first would be a row".format(first[0]))
        problems += [where + p for p in found]
        if not found:
            cameras.append(camera)
    if problems:
        raise MalformedData(problems)
    return cameras


def database_rows(path=os.path.join(HERE, "sensor_database_detailed.csv")):
    """name: (row, maker, model, prefix) of each complete camera of the
    covered makers."""
    rows = {}
    for camera in read_database(path):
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
            sensor_column(camera["SensorDescription"], width, height), camera["line"])
        rows[name] = (row, maker, model, prefix)
    return rows


def row_with_name(row, name):
    return name + row[len(row_name(row)):]


def row_maker(name):
    """The maker a row's name begins with, or None."""
    return next((maker for maker in ROW_MAKERS if name.startswith(maker + " ")), None)


def sort_key(row):
    name = row_name(row)
    maker = row_maker(name)
    return (maker, name[len(maker) + 1:])


def gives_sizes(row):
    """Whether the matcher reads a largest image size and a sensor size in
    millimetres from the row (its fields counted as the matcher counts them,
    empty ones dropped)."""
    fields = [f for f in row.split(";") if f]
    return (len(fields) > 6 and len([p for p in fields[2].split("x") if p]) > 1
            and re.search(r"\d\s*x\s*[\d.]+\s*mm", fields[4]) is not None)


def name_pairs(file_name, table):
    """The "name = row name" lines of a file; each row name must be a row."""
    pairs, problems = [], []
    for number, line in read_lines(file_name):
        name, equals, target = (part.strip() for part in line.partition("="))
        where = "{}:{}: ".format(file_name, number)
        if not equals or not name:
            problems.append(where + 'not "name = row name"')
        elif unreadable_name(name):
            problems.append(where + unreadable_name(name))
        elif target not in table:
            problems.append(where + "names no row: " + target)
        else:
            pairs.append((name, target))
    if problems:
        raise MalformedData(problems)
    return pairs


def unreadable_name(name):
    """Why the matcher would not find a row by this name as written, or why
    the table could not order it, or None."""
    if not re.fullmatch(r"[ -~]+", name) or ";" in name:
        return "the name holds a ';' or a byte outside printable ASCII"
    if name != name.lower() or "_" in name or '"' in name or name != " ".join(name.split()):
        return "the name is not lower case, single-blank, without '_' and '\"'"
    if not row_maker(name):
        return "the name begins with no maker of the table"
    return None


def unreadable_row(name, row):
    """unreadable_name of the row's name, or why the row itself cannot stand
    in the table, or None."""
    if unreadable_name(name):
        return unreadable_name(name)
    if not re.fullmatch(r"[ -~]+", row):
        return "the row holds a byte outside printable ASCII"
    return None


def table_rows():
    problems = []
    own = {}
    for number, row in read_lines("own_rows.txt"):
        problem = unreadable_row(row_name(row), row)
        if problem:
            problems.append("own_rows.txt:{}: {}".format(number, problem))
        own.setdefault(row_name(row), row)
    if problems:
        raise MalformedData(problems)
    table = dict(own)
    stands_for = dict(name_pairs("same_bodies.txt", table))
    database = database_rows()
    # An own row that gives no sizes keeps its place in the table, but the
    # database's row of the same camera goes ahead of it: the tie-break takes
    # the first of equal candidates.
    ahead = {}
    for name, (row, _, _, _) in database.items():
        if name in own and not gives_sizes(own[name]):
            ahead[name] = row
        elif name not in stands_for:
            table.setdefault(name, row)
    # Names a maker writes; a name that is a row already stays that row.
    models_of = {}
    for _, maker, model, _ in database.values():
        models_of.setdefault(maker, set()).add(model)
    for name, (row, maker, model, prefix) in database.items():
        body = ahead.get(name) or table[stands_for.get(name, name)]
        rule = EXIF_RULES.get(maker, lambda model, models: [])
        names = [prefix + " " + exif for exif in rule(model, models_of[maker])
                 if not set(exif.split()) <= set(name.split())]
        for exif in names:
            if exif in own and not gives_sizes(own[exif]):
                ahead.setdefault(exif, row_with_name(body, exif))
            else:
                table.setdefault(exif, row_with_name(body, exif))
        # Makers that write another company's name: Kodak's PixPro bodies are
        # JK Imaging's, and older Fujifilm bodies write "Fuji Photo Film".
        for written, pattern in OTHER_COMPANIES.get(maker, []):
            if re.fullmatch(pattern, model):
                for other in [name] + names:
                    other_name = written + " " + other[len(prefix) + 1:]
                    table.setdefault(other_name, row_with_name(body, other_name))
    for exif, target in name_pairs("exif_names.txt", table):
        table.setdefault(exif, row_with_name(table[target], exif))
    for name, row in list(table.items()) + list(ahead.items()):
        problem = unreadable_row(name, row)
        if problem:
            problems.append("row {!r}: {}".format(row, problem))
    if problems:
        raise MalformedData(problems)
    # Rows of one name stand together; the database's row comes first.
    rows = sorted(list(ahead.values()) + list(table.values()),
                  key=lambda row: (sort_key(row), row == own.get(row_name(row))))
    return [HEADER_ROW] + rows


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
    try:
        source = table_source()
    except MalformedData as error:
        sys.stderr.write("make_camera_table.py: nothing written; the data has malformed lines:\n")
        sys.stderr.write("".join("  " + problem + "\n" for problem in error.problems))
        return 1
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
    try:
        with open(temporary, "w", encoding="utf-8") as f:
            f.write(source)
        os.replace(temporary, TABLE_SOURCE)
    finally:
        if os.path.exists(temporary):
            os.remove(temporary)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
