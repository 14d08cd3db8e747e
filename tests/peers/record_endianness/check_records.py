#!/usr/bin/env python3
"""Writes a long big-endian record of random fields with our writer and
decodes it with struct.unpack('>...'): every field must come back as sent,
and the file must equal struct.pack of the same fields byte for byte."""
import os
import random
import struct
import subprocess
import sys

FORMATS = {
    "u8": "B", "u16": "H", "u32": "I", "u64": "Q",
    "i8": "b", "i16": "h", "i32": "i", "i64": "q",
    "f32": "f", "f64": "d", "p3": "ddd",
}
RANGES = {
    "u8": (0, 2**8 - 1), "u16": (0, 2**16 - 1), "u32": (0, 2**32 - 1), "u64": (0, 2**64 - 1),
    "i8": (-2**7, 2**7 - 1), "i16": (-2**15, 2**15 - 1),
    "i32": (-2**31, 2**31 - 1), "i64": (-2**63, 2**63 - 1),
}


def random_double(rng):
    choice = rng.random()
    if choice < 0.1:
        return rng.choice([0.0, -0.0, 1.0, -1.0, 5e-324, 1.7976931348623157e308])
    return rng.uniform(-1.0, 1.0) * 10.0 ** rng.randint(-300, 300)


def random_field(rng):
    kind = rng.choice(sorted(FORMATS))
    if kind in RANGES:
        low, high = RANGES[kind]
        # The extremes catch sign and width mistakes.
        value = rng.choice([low, high, rng.randint(low, high)])
        return kind, [value], str(value)
    if kind == "f32":
        value = struct.unpack(">f", struct.pack(">f", rng.uniform(-1e30, 1e30)))[0]
        return kind, [value], value.hex()
    if kind == "f64":
        value = random_double(rng)
        return kind, [value], value.hex()
    values = [random_double(rng) for _ in range(3)]
    return kind, values, " ".join(v.hex() for v in values)


def main():
    writer, folder = sys.argv[1], sys.argv[2]
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "record.bin")
    rng = random.Random(20240611)
    # Several thousand fields: the record crosses many 1024-byte flushes.
    fields = [random_field(rng) for _ in range(3000)]
    text = "\n".join(f"{kind} {arg}" for kind, _, arg in fields) + "\n"
    subprocess.run([writer, path], input=text.encode(), check=True)
    with open(path, "rb") as f:
        data = f.read()

    layout = ">" + "".join(FORMATS[kind] for kind, _, _ in fields)
    expected = [v for _, values, _ in fields for v in values]
    if len(data) != struct.calcsize(layout):
        sys.exit(f"record is {len(data)} bytes, expected {struct.calcsize(layout)}")
    decoded = list(struct.unpack(layout, data))
    for index, (got, want) in enumerate(zip(decoded, expected)):
        same = got == want and (struct.pack(">d", got) == struct.pack(">d", want) if isinstance(want, float) else True)
        if not same:
            sys.exit(f"value {index}: decoded {got!r}, written {want!r}")
    if data != struct.pack(layout, *expected):
        sys.exit("record differs from struct.pack of the same fields")
    print(f"{len(fields)} fields, {len(data)} bytes decoded identically")


if __name__ == "__main__":
    main()
