# Independent reading of Tecplot text files: VTK's own Tecplot reader (vtkTecplotReader of
# python3-vtk9), and meshio (python3-meshio) for the line-segment zones that VTK cannot read.
#
# Arguments: "SOLUTION:GRID" (a solution file and the grid file it is loaded with) or "GRID"
# alone. Before reading, a step that changes no value: the FILETYPE record is dropped, the
# VARLOCATION list is written as one range (VTK 9.1 reads only a list's first entry), and a
# solution file is joined to its grid file (the grid's variables, zone and blocks, then the
# solution's blocks before the connectivity); every number is copied as written.
#
# Prints for every argument, after a line "file <name>": "points", "cells", "types" (VTK cell
# types, or "line" from meshio), "coords" (every point's coordinates, in point order), one line
# "field <name> <values>" per cell-centred variable, and "element <distinct node numbers>" per
# element with "faces <faces>" (each face's distinct nodes joined by "-", faces of fewer than
# three distinct nodes dropped, sorted, joined by "|"; for quadrilaterals the edges of two).
import os
import re
import sys
import tempfile

import numpy as np


class Parsed:
    def __init__(self, path):
        with open(path) as f:
            lines = f.read().split("\n")
        self.header = []
        k = 0
        while k < len(lines) and not is_number_line(lines[k]):
            self.header.append(lines[k])
            k += 1
        self.tokens = " ".join(lines[k:]).split()
        text = " ".join(self.header)
        names = re.search(r'VARIABLES=(.*?)(?: Zone|$)', text).group(1)
        self.names = re.findall(r'"([^"]*)"', names)
        self.nodes = int(re.search(r"N=\s*(\d+)", text).group(1))
        self.elements = int(re.search(r"E=\s*(\d+)", text).group(1))
        self.zonetype = re.search(r"ZONETYPE = (\w+)", text).group(1)
        self.filetype = re.search(r"FILETYPE=(\w+)", text).group(1)


def is_number_line(line):
    words = line.split()
    if not words:
        return False
    try:
        float(words[0])
        return True
    except ValueError:
        return False


PER_ELEMENT = {"FEBRICK": 8, "FEQUADRILATERAL": 4, "FELINESEG": 2}


def joined(solution, grid):
    dims = len(grid.names)
    coords = grid.nodes * dims
    grid_values, connectivity = grid.tokens[:coords], grid.tokens[coords:]
    if len(connectivity) != grid.elements * PER_ELEMENT[grid.zonetype]:
        raise SystemExit(f"grid: {len(connectivity)} node numbers for {grid.elements} elements")
    names = list(grid.names)
    values = list(grid_values)
    location = ""
    if solution is not None:
        if (solution.nodes, solution.elements, solution.zonetype) != (grid.nodes, grid.elements, grid.zonetype):
            raise SystemExit("the solution's zone differs from the grid's")
        if len(solution.tokens) != len(solution.names) * solution.elements:
            raise SystemExit(f"solution: {len(solution.tokens)} values for {len(solution.names)} variables")
        names += solution.names
        values += solution.tokens
        location = f", VARLOCATION=([{dims + 1}-{len(names)}]=CELLCENTERED)"
    out = ['TITLE="joined"', "VARIABLES=" + ",".join(f'"{n}"' for n in names),
           f"ZONE N={grid.nodes}, E={grid.elements}, ZONETYPE={grid.zonetype}, DATAPACKING=BLOCK{location}"]
    out += [" ".join(values[k:k + 3]) for k in range(0, len(values), 3)]
    L = PER_ELEMENT[grid.zonetype]
    out += [" ".join(connectivity[k:k + L]) for k in range(0, len(connectivity), L)]
    return "\n".join(out) + "\n", dims, len(grid.names), names


HEX_FACES = [(0, 1, 2, 3), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
QUAD_EDGES = [(0, 1), (1, 2), (2, 3), (3, 0)]


def faces_of(ids):
    if len(ids) == 8:
        faces = {tuple(sorted(set(ids[j] for j in f))) for f in HEX_FACES}
        faces = {f for f in faces if len(f) >= 3}
    elif len(ids) == 4:
        faces = {tuple(sorted(set(ids[j] for j in e))) for e in QUAD_EDGES}
        faces = {f for f in faces if len(f) == 2}
    else:
        faces = {tuple(sorted(set(ids)))}
    return "|".join(sorted("-".join(str(n) for n in f) for f in faces))


def report(name, points, cell_ids, types, fields):
    print("file", name)
    print("points", len(points))
    print("cells", len(cell_ids))
    print("types", *types)
    print("coords", *[repr(float(x)) for x in np.asarray(points).ravel()])
    for field, values in fields:
        print("field", field, *[repr(float(x)) for x in values])
    for ids in cell_ids:
        print("element", *sorted(set(int(i) for i in ids)))
        print("faces", faces_of([int(i) for i in ids]))


def read_vtk(path, dims, names):
    import vtk
    from vtk.util.numpy_support import vtk_to_numpy
    reader = vtk.vtkTecplotReader()
    reader.SetFileName(path)
    reader.Update()
    data = reader.GetOutput()
    if data.GetNumberOfBlocks() != 1:
        raise SystemExit(f"VTK reads {data.GetNumberOfBlocks()} zones")
    grid = data.GetBlock(0)
    points = vtk_to_numpy(grid.GetPoints().GetData())[:, :dims]
    cells = []
    types = sorted({grid.GetCellType(i) for i in range(grid.GetNumberOfCells())})
    for i in range(grid.GetNumberOfCells()):
        ids = grid.GetCell(i).GetPointIds()
        cells.append([ids.GetId(k) for k in range(ids.GetNumberOfIds())])
    fields = []
    cd = grid.GetCellData()
    for n in names:
        a = cd.GetArray(n)
        if a is None:
            raise SystemExit(f"VTK reads no cell variable {n}")
        fields.append((n, vtk_to_numpy(a)))
    return points, cells, types, fields


def read_meshio(path, dims, names):
    import meshio
    mesh = meshio.read(path, file_format="tecplot")
    cells = [list(c) for block in mesh.cells for c in block.data]
    types = sorted({block.type for block in mesh.cells})
    fields = [(n, np.asarray(mesh.cell_data[n][0], dtype=np.float32)) for n in names]
    return mesh.points[:, :dims].astype(np.float32), cells, types, fields


def main():
    work = tempfile.mkdtemp(prefix="tecplot_text_")
    for k, arg in enumerate(sys.argv[1:]):
        solution_path, _, grid_path = arg.rpartition(":")
        grid = Parsed(grid_path)
        solution = Parsed(solution_path) if solution_path else None
        text, dims, ngrid, names = joined(solution, grid)
        path = os.path.join(work, f"joined{k}.dat")
        with open(path, "w") as f:
            f.write(text)
        reader = read_meshio if grid.zonetype == "FELINESEG" else read_vtk
        points, cells, types, fields = reader(path, dims, names[ngrid:])
        report(solution_path or grid_path, points, cells, types, fields)
        os.remove(path)
    os.rmdir(work)


if __name__ == "__main__":
    main()
