#!/usr/bin/env python3
"""The table script refuses malformed data: each kind of bad database line
is named with its line number and what is wrong, and a run over bad data
writes nothing. Run: python3 make_camera_table_test.py (CTest runs it).

Bytes that are not UTF-8 are written into the test's lines as the lone
surrogates "\udc80" to "\udcff" and put on disk with errors="surrogateescape"
("\udce9" is the byte 0xe9, a Latin-1 e acute)."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import unittest.mock

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")
DATA = os.path.join(SOURCE, "photogrammetry", "camera_database", "data")
sys.path.insert(0, DATA)
sys.dont_write_bytecode = True  # nothing of the test lands in the source tree

import make_camera_table  # noqa: E402

HEADER = ("CameraMaker,CameraModel,SensorDescription,SensorWidth(mm),SensorHeight(mm),"
          "SensorWidth(pixels),SensorHeight(pixels)\n")
GOOD = 'Canon,PowerShot A1,"1/2.5"" (~ 5.75 x 4.32 mm)",5.75,4.32,2000,1500\n'

# Each bad line stands as line 3, after the header and one good line; the
# message must name that line and say what is wrong.
BAD_LINES = [
    ("a quote left open takes in the next line",
     'Canon,"PowerShot A2,1/2.5,5.75,4.32,2000,1500\n', "quote is not closed"),
    ("a quote inside a name", 'Canon,Power"Shot A2,x,5.75,4.32,2000,1500\n', "quote is not closed"),
    ("text after a closing quote", 'Canon,"PowerShot"A2"",x,5.75,4.32,2000,1500\n',
     "quotes do not enclose whole fields"),
    ("an extra field", "Canon,PowerShot A2,x,5.75,4.32,2000,1500,12\n", "8 fields, not 7"),
    ("two fields", "Canon,PowerShot A2\n", "2 fields, not 7"),
    ("an empty line", "\n", "0 fields, not 7"),
    ("a ';' in a model", "Canon,PowerShot;A2,x,5.75,4.32,2000,1500\n", "the model holds a ';'"),
    ("a ';' in a maker", "Can;on,PowerShot A2,x,5.75,4.32,2000,1500\n", "the maker holds a ';'"),
    ("a control byte in a model", "Canon,PowerShot\x07A2,x,5.75,4.32,2000,1500\n",
     "the model holds a non-printing character"),
    ("a tab in a maker", "Canon\t,PowerShot A2,x,5.75,4.32,2000,1500\n",
     "the maker holds a non-printing character"),
    ("a maker with a trailing blank", "Canon ,PowerShot A2,x,5.75,4.32,2000,1500\n",
     "the maker begins or ends with a blank"),
    ("a model with a leading blank", "Canon, PowerShot A2,x,5.75,4.32,2000,1500\n",
     "the model begins or ends with a blank"),
    ("a width beyond 16 bits", "Canon,PowerShot A2,x,5.75,4.32,70000,1500\n",
     "SensorWidth(pixels) is '70000', not a whole number from 1 to 65535"),
    ("a negative height", "Canon,PowerShot A2,x,5.75,4.32,2000,-4000\n",
     "SensorHeight(pixels) is '-4000'"),
    ("a unit after the pixels", "Canon,PowerShot A2,x,5.75,4.32,4000px,1500\n",
     "SensorWidth(pixels) is '4000px'"),
    ("zero pixels", "Canon,PowerShot A2,x,5.75,4.32,0,1500\n", "SensorWidth(pixels) is '0'"),
    ("a sensor width that is no number", "Canon,PowerShot A2,x,abc,4.32,2000,1500\n",
     "SensorWidth(mm) is 'abc', not a positive number"),
    ("a negative sensor height", "Canon,PowerShot A2,x,5.75,-4.32,2000,1500\n",
     "SensorHeight(mm) is '-4.32', not a positive number"),
    ("a zero sensor width", "Canon,PowerShot A2,x,0,4.32,2000,1500\n", "SensorWidth(mm) is '0'"),
    ("an infinite sensor width", "Canon,PowerShot A2,x,inf,4.32,2000,1500\n",
     "SensorWidth(mm) is 'inf'"),
    ("a sensor width that is not a number", "Canon,PowerShot A2,x,nan,4.32,2000,1500\n",
     "SensorWidth(mm) is 'nan'"),
    ("a Latin-1 byte in a model", "Canon,PowerShot A2 Caf\udce9,x,5.75,4.32,2000,1500\n",
     "character 23 is the byte 0xe9, which is not UTF-8"),
    ("a UTF-8 sequence cut short", "Canon,PowerShot A2,\udce2\udc80,5.75,4.32,2000,1500\n",
     "character 20 is the byte 0xe2, which is not UTF-8"),
    ("an empty maker", ",PowerShot A2,x,5.75,4.32,2000,1500\n", "the maker is empty"),
    ("a covered maker in capitals", "CANON,PowerShot A2,x,5.75,4.32,2000,1500\n",
     "the maker 'CANON' is the covered maker 'Canon' in other capitals"),
    ("a covered maker in other capitals", "Konica-minolta,DiMAGE A2,x,8.8,6.6,3264,2448\n",
     "the maker 'Konica-minolta' is the covered maker 'Konica-Minolta' in other capitals"),
    # The camera of line 2, its model written otherwise; an incomplete
    # second line or one of the same sizes is no fault (see below).
    ("a second complete line with other pixels", "Canon,POWERSHOT  A1,x,5.75,4.32,2048,1536\n",
     "a second complete line for the camera of line 2, with other sizes"),
    ("a second complete line with another sensor", "Canon,PowerShot A1,x,6.16,4.62,2000,1500\n",
     "a second complete line for the camera of line 2, with other sizes"),
]


class RefusesMalformedDatabaseLines(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.folder)

    def read(self, text):
        path = os.path.join(self.folder, "cameras.csv")
        with open(path, "w", encoding="utf-8", errors="surrogateescape", newline="") as f:
            f.write(text)
        return make_camera_table.read_database(path)

    def test_each_kind_is_named_with_its_line(self):
        for what, line, reason in BAD_LINES:
            with self.subTest(what):
                # The line after the bad one is good and must stay its own
                # camera, not be swallowed or reported in its place.
                with self.assertRaises(make_camera_table.MalformedData) as raised:
                    self.read(HEADER + GOOD + line + GOOD.replace("A1", "A3"))
                self.assertEqual(len(raised.exception.problems), 1, raised.exception.problems)
                problem = raised.exception.problems[0]
                self.assertTrue(problem.startswith("cameras.csv:3: "), problem)
                self.assertIn(reason, problem)

    def test_every_bad_line_is_named(self):
        lines = [line for _, line, _ in BAD_LINES]
        with self.assertRaises(make_camera_table.MalformedData) as raised:
            self.read(HEADER + GOOD + "".join(lines))
        numbers = [p.split(":")[1] for p in raised.exception.problems]
        self.assertEqual(numbers, [str(n) for n in range(3, 3 + len(lines))])

    def test_a_wrong_header_is_refused(self):
        with self.assertRaises(make_camera_table.MalformedData) as raised:
            self.read(HEADER.replace("CameraModel", "Model") + GOOD)
        self.assertIn("cameras.csv:1: the header is not", raised.exception.problems[0])

    def test_good_lines_and_left_out_ones_pass(self):
        # Empty sizes and an empty model are no fault: such cameras are left
        # out of the table later, as the database's own few are. So is a
        # camera's incomplete second line (the database's own repeats), a
        # complete one of the same sizes, and the lines of a maker the table
        # does not cover, whatever they repeat.
        cameras = self.read(HEADER + GOOD + "Canon,PowerShot A2,x,5.75,,2000,1500\r\n"
                            "Olympus,,x,3.2,2.4,1315,989\n"
                            "Canon,PowerShot  A1,,5.75,,,\n"
                            "Canon,POWERSHOT A1,x,5.750,4.32,2000,1500\n"
                            "ACME,One,x,1,1,1,1\n" + "ACME,One,x,2,2,2,2\n"
                            "Sony,DSC-P1,x,.5,4,1,65535")
        self.assertEqual([c["line"] for c in cameras], [2, 3, 4, 5, 6, 7, 8, 9])
        self.assertEqual(cameras[0]["SensorDescription"], '1/2.5" (~ 5.75 x 4.32 mm)')

    def test_a_byte_that_is_not_utf8_is_named_in_a_text_file(self):
        # The text files are read as the database is: the line is named, and
        # a comment is no exception (the whole file is meant as UTF-8).
        path = os.path.join(self.folder, "names.txt")
        with open(path, "wb") as f:
            f.write(b"# caf\xe9\nnikon e1 = nikon d1\r\nnikon e2 = nikon d2\xff\n")
        with unittest.mock.patch.object(make_camera_table, "HERE", self.folder):
            with self.assertRaises(make_camera_table.MalformedData) as raised:
                make_camera_table.read_lines("names.txt")
        self.assertEqual(raised.exception.problems, [
            "names.txt:1: character 6 is the byte 0xe9, which is not UTF-8",
            "names.txt:3: character 20 is the byte 0xff, which is not UTF-8"])


class WritesNothingOverBadData(unittest.TestCase):
    """The script run as the build runs it, on a copy of the data with one
    bad line: it names the line, fails, and leaves the table as it was."""

    def run_on(self, file_name, bad_line):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        data = os.path.join(folder, "data")
        shutil.copytree(DATA, data, ignore=shutil.ignore_patterns("__pycache__"))
        with open(os.path.join(data, file_name), "a", encoding="utf-8", errors="surrogateescape",
                  newline="") as f:
            f.write(bad_line)
        with open(os.path.join(data, file_name), "rb") as f:
            line_number = len(f.read().split(b"\n")) - 1
        table = os.path.join(folder, "camera_table.cpp")
        with open(table, "w") as f:
            f.write("the old table\n")
        result = subprocess.run([sys.executable, os.path.join(data, "make_camera_table.py")],
                                capture_output=True, text=True)
        with open(table) as f:
            self.assertEqual(f.read(), "the old table\n")
        self.assertEqual(sorted(os.listdir(folder)), ["camera_table.cpp", "data"])
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("nothing written", result.stderr)
        return result.stderr, "{}:{}: ".format(file_name, line_number)

    def test_each_file_names_its_bad_line(self):
        cases = [
            ("sensor_database_detailed.csv", "Canon,PowerShot X9;2,x,5.75,4.32,70000,1500\n",
             ["the model holds a ';'", "SensorWidth(pixels) is '70000'"]),
            ("exif_names.txt", "canon ixus 9 = canon no such body\n",
             ["names no row: canon no such body"]),
            ("exif_names.txt", "canon ixus;9 = canon powershot a70\n", ["the name holds a ';'"]),
            ("exif_names.txt", "canon ixus 9\n", ['not "name = row name"']),
            ("own_rows.txt", "Canon Upper;compact;1 x 1; ;1 x 1 mm; ; ;1\n",
             ["the name is not lower case"]),
            ("own_rows.txt", "acme one;compact;1 x 1; ;1 x 1 mm; ; ;1\n",
             ["the name begins with no maker of the table"]),
            ("sensor_database_detailed.csv", "Canon,PowerShot X9 \udce9,x,5.75,4.32,2000,1500\n",
             ["character 20 is the byte 0xe9, which is not UTF-8"]),
            ("sensor_database_detailed.csv", ",PowerShot X9,x,5.75,4.32,2000,1500\n",
             ["the maker is empty"]),
            ("sensor_database_detailed.csv", "CANON,PowerShot X9,x,5.75,4.32,2000,1500\n",
             ["the maker 'CANON' is the covered maker 'Canon' in other capitals"]),
            # Line 340 of the database is the PowerShot A700, 2825 x 2124.
            ("sensor_database_detailed.csv", "Canon,PowerShot A700,x,5.75,4.32,2816,2112\n",
             ["a second complete line for the camera of line 340, with other sizes"]),
            ("exif_names.txt", "canon ixus \udce9 = canon powershot a70\n",
             ["character 12 is the byte 0xe9, which is not UTF-8"]),
            ("own_rows.txt", "canon a70 \udcff;compact;1 x 1; ;1 x 1 mm; ; ;1\n",
             ["character 11 is the byte 0xff, which is not UTF-8"]),
            ("same_bodies.txt", "# \udcc3\n", ["character 3 is the byte 0xc3, which is not UTF-8"]),
        ]
        for file_name, bad_line, reasons in cases:
            with self.subTest(file_name=file_name, line=bad_line):
                stderr, where = self.run_on(file_name, bad_line)
                for reason in reasons:
                    self.assertIn(where + reason, stderr)


if __name__ == "__main__":
    unittest.main()
