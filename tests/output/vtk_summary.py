# Independent reader of a legacy VTK file: VTK's own Python reader. Prints the counts, the
# cell types, the TIME field, every cell-data array with its values, and the measure (volume,
# area) VTK computes for every cell. Arguments: the files, each summary after a line "file <name>".
import sys
import vtk
from vtk.util.numpy_support import vtk_to_numpy

for name in sys.argv[1:]:
    print("file", name)
    reader = vtk.vtkUnstructuredGridReader()
    reader.SetFileName(name)
    reader.ReadAllScalarsOn()
    reader.ReadAllFieldsOn()
    reader.Update()
    if reader.GetErrorCode() != 0:
        print("error", reader.GetErrorCode())
        sys.exit(1)
    grid = reader.GetOutput()
    print("points", grid.GetNumberOfPoints())
    print("cells", grid.GetNumberOfCells())
    print("types", *sorted({grid.GetCellType(i) for i in range(grid.GetNumberOfCells())}))
    time = grid.GetFieldData().GetArray("TIME")
    if time is not None:
        print("time", repr(time.GetValue(0)))
    data = grid.GetCellData()
    for k in range(data.GetNumberOfArrays()):
        a = data.GetArray(k)
        print("field", a.GetName(), *[repr(float(x)) for x in vtk_to_numpy(a)])
    if grid.GetNumberOfCells() > 0:
        sizes = vtk.vtkCellSizeFilter()
        sizes.SetInputData(grid)
        sizes.Update()
        out = sizes.GetOutput().GetCellData()
        three_d = all(grid.GetCell(i).GetCellDimension() == 3 for i in range(grid.GetNumberOfCells()))
        measure = vtk_to_numpy(out.GetArray("Volume" if three_d else "Area"))
        print("measure", *[repr(float(x)) for x in measure])
