#pragma once
// Legacy VTK output for ParaView, binary (big-endian int32 and real64, keyword lines ended by a
// line feed):
//   "OUT_<it>.vtk"        whole mesh and instantaneous solution, gathered to process 0;
//   "OUT_<it>_<rank>.vtk" the own cells of every process (local nodes and connectivity);
//   "OUT_AV<it>.vtk", "OUT_AV<it>_<rank>.vtk"  the time averages and second moments;
//   "SURF_<it>.vtk", "SURF_AV<it>.vtk"  the wall faces of a 3-D mesh with the values of their
//                                       cells, gathered to process 0, in wall-ordinal order.
// Three-dimensional files: a "TIME" field, counts right-aligned in 15 characters, every cell a
// hexahedron (type 12) whose eight vertices repeat collapsed corners (tetrahedron 1 2 3 3 4 4 4
// 4, pyramid 1 2 3 4 5 5 5 5, prism 1 2 3 3 4 5 6 6). Two-dimensional files: the time in the
// title, plain counts, every cell a quadrilateral (type 9), a triangle repeating its third
// vertex. Cells listed in "GRID.cel" with the opposite handedness are written reoriented, as the
// mesh reader holds them, so no cell is inverted. Gathered files re-read "GRID.vrt" and
// "GRID.cel" at every call; a missing or cut file ends the run naming the file and the record.
//
// Every file is written under the temporary name "<name>.tmp", flushed to the disk and renamed
// when complete: a full disk or a killed run never leaves a cut file under its name.
//
// Every writer is collective over MPI_COMM_WORLD and called by one thread per process.
#include <string>

namespace io {

// Gathered instantaneous volume files (3-D and 2-D).
void outwritepara3db();
void outwritepara2db();
// Per-process instantaneous and averaged volume files (3-D layout in 3-D, 2-D layout in 2-D).
void outwritepara3dbp();
void outwritepara3dbpav();
// Gathered averaged volume file (3-D; a 2-D mesh gets the 2-D layout with its 2-D fields).
void outwritepara3dbav();
// Wall-surface files of a 3-D mesh; nothing is written for a 2-D mesh or a mesh without walls.
void outwritepara3dsb();
void outwritepara3dsbav();

// File names for the step `it` (and rank).
std::string vtk_volume_name(int it);
std::string vtk_volume_name(int it, int rank);

}  // namespace io
