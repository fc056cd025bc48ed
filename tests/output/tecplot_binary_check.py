# Independent reader of Tecplot binary data files, version 112 ("#!TDV112"), written from the
# published layout alone, and a check of the files against what a test expects of them.
#
# Usage: tecplot_binary_check.py EXPECTED.json
# EXPECTED.json: {"files": [{"file", "filetype", "title", "variables": [...], "zones": [{"title",
#   "parent", "strand", "time", "type", "locations" (null: none given, else per variable 0 nodal,
#   1 cell-centred), "points", "elements", "formats" (per variable 1 float, 2 double),
#   "share_connectivity" (-1 none), "values": [[...] per variable], "connectivity": null or
#   [[zero-based nodes] per element]}]}]}; a file may give "tolerance": values then match within
#   that fraction of the largest magnitude of their variable (computed values such as the skin
#   friction), else exactly.
# Every file is read whole; beyond the comparison, the reader checks the markers, each variable's
# minimum and maximum against its values (NaN values left out) and that nothing follows the last
# zone. Prints one line per difference and exits 1 when there is any.
import json
import sys

import numpy as np

NODES_PER_ELEMENT = {1: 2, 2: 3, 3: 4, 4: 4, 5: 8}  # FELINESEG .. FEBRICK
ORDERED, FEPOLYGON, FEPOLYHEDRON = 0, 6, 7
ZONE_MARKER, END_OF_HEADER = 299.0, 357.0
OTHER_HEADER_ITEMS = {399.0: "geometry", 499.0: "text", 599.0: "custom labels", 699.0: "user record",
                      799.0: "data-set auxiliary data", 899.0: "variable auxiliary data"}
FORMATS = {1: "f4", 2: "f8", 3: "i4", 4: "i2", 5: "u1"}  # 6 (bit) is not read here


class FormatError(Exception):
    pass


class Stream:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.order = "<"

    def take(self, n, what):
        if self.pos + n > len(self.data):
            raise FormatError(f"the file ends at byte {len(self.data)} inside {what}")
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def array(self, kind, n, what):
        dtype = np.dtype(self.order + kind)
        return np.frombuffer(self.take(dtype.itemsize * n, what), dtype=dtype)

    def i32(self, what):
        return int(self.array("i4", 1, what)[0])

    def f32(self, what):
        return float(self.array("f4", 1, what)[0])

    def f64(self, what):
        return float(self.array("f8", 1, what)[0])

    def string(self, what):
        chars = []
        while True:
            c = self.i32(what)
            if c == 0:
                return "".join(chars)
            chars.append(chr(c))


def read_zone_header(s, numvar, index):
    where = f"the header of zone {index}"
    z = {"title": s.string(where), "parent": s.i32(where), "strand": s.i32(where), "time": s.f64(where)}
    if s.i32(where) != -1:
        raise FormatError(f"{where}: the unused item is not -1")
    z["type"] = s.i32(where)
    if not 0 <= z["type"] <= 7:
        raise FormatError(f"{where}: zone type {z['type']}")
    z["packing"] = s.i32(where)
    specified = s.i32(where)
    z["locations"] = [s.i32(where) for _ in range(numvar)] if specified == 1 else None
    if specified not in (0, 1) or (z["locations"] and any(v not in (0, 1) for v in z["locations"])):
        raise FormatError(f"{where}: bad variable locations")
    z["raw_face_neighbours"] = s.i32(where)
    z["misc_connections"] = s.i32(where)
    if z["misc_connections"] != 0:
        s.i32(where)  # mode
        if z["type"] != ORDERED:
            s.i32(where)  # completely specified
    if z["type"] == ORDERED:
        z["imax"], z["jmax"], z["kmax"] = (s.i32(where) for _ in range(3))
    else:
        z["points"] = s.i32(where)
        if z["type"] in (FEPOLYGON, FEPOLYHEDRON):
            for _ in range(4):
                s.i32(where)
        z["elements"] = s.i32(where)
        z["cell_dims"] = [s.i32(where) for _ in range(3)]
    z["aux"] = {}
    while True:
        more = s.i32(where)
        if more == 0:
            break
        if more != 1:
            raise FormatError(f"{where}: auxiliary-data flag {more}")
        name = s.string(where)
        if s.i32(where) != 0:
            raise FormatError(f"{where}: auxiliary value not a string")
        z["aux"][name] = s.string(where)
    return z


def read_zone_data(s, z, numvar, filetype, index, names):
    where = f"the data of zone {index}"
    if s.f32(where) != ZONE_MARKER:
        raise FormatError(f"{where}: no zone marker")
    z["formats"] = [s.i32(where) for _ in range(numvar)]
    passive = [s.i32(where) for _ in range(numvar)] if s.i32(where) == 1 else [0] * numvar
    shared = [s.i32(where) for _ in range(numvar)] if s.i32(where) == 1 else [-1] * numvar
    z["share_connectivity"] = s.i32(where)
    active = [v for v in range(numvar) if passive[v] == 0 and shared[v] == -1]
    ranges = {v: (s.f64(where), s.f64(where)) for v in active}
    if z["packing"] != 0:
        raise FormatError(f"{where}: point packing is not read here")
    cells = (z["elements"] if z["type"] != ORDERED else z["imax"] * z["jmax"] * z["kmax"])
    points = z["points"] if z["type"] != ORDERED else cells
    z["values"] = [None] * numvar
    for v in active:
        n = cells if (z["locations"] and z["locations"][v] == 1) else points
        kind = FORMATS.get(z["formats"][v])
        if kind is None:
            raise FormatError(f"{where}: format {z['formats'][v]} of variable {names[v]}")
        values = s.array(kind, n, f"{where}, variable {names[v]}").astype(np.float64)
        real = values[~np.isnan(values)]
        if real.size and ranges[v] != (real.min(), real.max()):
            raise FormatError(f"{where}: variable {names[v]}: minimum and maximum {ranges[v]}, "
                              f"values from {real.min()} to {real.max()}")
        z["values"][v] = values
    z["connectivity"] = None
    if z["type"] in NODES_PER_ELEMENT and z["share_connectivity"] == -1 and filetype != 2:
        # A solution file (type 2) holds no connectivity: it takes that of its grid file.
        L = NODES_PER_ELEMENT[z["type"]]
        z["connectivity"] = s.array("i4", z["elements"] * L, f"{where}, connectivity").reshape(-1, L)
    if z["type"] in (FEPOLYGON, FEPOLYHEDRON) or z["raw_face_neighbours"] or z["misc_connections"]:
        raise FormatError(f"{where}: face data is not read here")


def read(path):
    with open(path, "rb") as f:
        s = Stream(f.read())
    if s.take(8, "the magic number") != b"#!TDV112":
        raise FormatError("no \"#!TDV112\" magic number")
    order = s.take(4, "the byte-order item")
    s.order = "<" if int.from_bytes(order, "little") == 1 else ">" if int.from_bytes(order, "big") == 1 else None
    if s.order is None:
        raise FormatError("the byte-order item is not 1")
    doc = {"filetype": s.i32("the file type"), "title": s.string("the title")}
    numvar = s.i32("the variable count")
    doc["variables"] = [s.string("the variable names") for _ in range(numvar)]
    zones = []
    while True:
        marker = s.f32("the header")
        if marker == ZONE_MARKER:
            zones.append(read_zone_header(s, numvar, len(zones) + 1))
        elif marker == END_OF_HEADER:
            break
        elif marker in OTHER_HEADER_ITEMS:
            raise FormatError(f"header item {OTHER_HEADER_ITEMS[marker]} is not read here")
        else:
            raise FormatError(f"unknown header marker {marker}")
    for k, z in enumerate(zones):
        read_zone_data(s, z, numvar, doc["filetype"], k + 1, doc["variables"])
    if s.pos != len(s.data):
        raise FormatError(f"{len(s.data) - s.pos} bytes follow the last zone")
    doc["zones"] = zones
    return doc


def same(a, b, tolerance=0.0):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    if a.shape != b.shape:
        return False
    if tolerance == 0.0 or a.size == 0:
        return np.array_equal(a, b, equal_nan=True)
    scale = max(np.max(np.abs(b)), 1e-300)
    return bool(np.all(np.abs(a - b) <= tolerance * scale))


def compare(name, got, want):
    errors = []
    for key in ("filetype", "title", "variables"):
        if got[key] != want[key]:
            errors.append(f"{name}: {key} {got[key]!r}, expected {want[key]!r}")
    if len(got["zones"]) != len(want["zones"]):
        return errors + [f"{name}: {len(got['zones'])} zones, expected {len(want['zones'])}"]
    for k, (gz, wz) in enumerate(zip(got["zones"], want["zones"])):
        where = f"{name}: zone {k + 1}"
        for key in ("title", "parent", "strand", "time", "type", "locations", "points", "elements", "formats",
                    "share_connectivity"):
            if gz[key] != wz[key]:
                errors.append(f"{where}: {key} {gz[key]!r}, expected {wz[key]!r}")
        if gz["packing"] != 0 or gz["cell_dims"] != [0, 0, 0] or gz["aux"]:
            errors.append(f"{where}: packing {gz['packing']}, cell dimensions {gz['cell_dims']}, aux {gz['aux']}")
        for v, values in enumerate(wz["values"]):
            if not same(gz["values"][v], values, want.get("tolerance", 0.0)):
                errors.append(f"{where}: variable {got['variables'][v]}: values {list(gz['values'][v])}, "
                              f"expected {values}")
        gc, wc = gz["connectivity"], wz["connectivity"]
        if (gc is None) != (wc is None) or (gc is not None and (
                len(gc) != len(wc) or not same(gc.ravel(), [n for element in wc for n in element]))):
            errors.append(f"{where}: connectivity {None if gc is None else gc.tolist()}, expected {wc}")
    return errors


def main():
    with open(sys.argv[1]) as f:
        expected = json.load(f)
    errors = []
    for want in expected["files"]:
        try:
            got = read(want["file"])
        except (FormatError, OSError) as e:
            errors.append(f"{want['file']}: {e}")
            continue
        errors += compare(want["file"], got, want)
    for e in errors:
        print(e)
    print(f"checked {len(expected['files'])} files, {len(errors)} differences")
    sys.exit(1 if errors else 0)


if __name__ == "__main__":
    main()
