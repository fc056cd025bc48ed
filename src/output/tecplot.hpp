#pragma once
// Tecplot output: the text (ASCII) writers of output code 0, the binary writers of code 1
// (gathered to process 0) and of code 4 (a full volume file per process; its wall-surface files
// are gathered), binary files written by our own layer (output/tecio).
//
// Every file holds one finite-element zone in block layout, one value per cell (or per wall
// face) and variable. The solution files carry no coordinates: they follow, element for element,
// the grid file of the run: "GRID.dat" (text) or "GRID.plt" (binary) for the volume files, whose
// elements are the cells in global order; "SURF.plt" for the wall-surface files, whose elements
// are the wall faces of "GRID.bnd" (code 4) in file order and whose nodes are their distinct
// nodes in ascending mesh order (declaration::itotalb of them). The per-process files of code 4
// hold the own cells of their process with its local nodes and need no grid file.
//
// Files of the step `it`: "OUT_<it>.plt" (volume), "VOL_AVER_<it>.plt" (time averages),
// "SURF_<it>.plt" (wall surface), "SURF_av<it>.plt" (averaged wall surface; binary 3-D
// "SURF_AV<it>.plt"), "OUT_<it>_<rank>.plt" (code 4); a name longer than 20 characters is cut
// after its twentieth. Text numbers: integers in 12 characters, reals as " 0.123456789012345E+001"
// in 24, at most 80 characters a line (three reals, six integers).
//
// Every file is written under a temporary name and renamed when complete, replacing a file of
// its name (the grid files too, every run). A file that cannot be created or fully written ends
// every process with one line naming it. A wall-surface file is written only when the mesh has
// wall faces; the averaged files only when the solution records hold the averages. 2-D text
// wall-surface zones are line segments (FELINESEG), as the binary ones.
//
// Every writer takes the step of the file's name and the time it records, is collective over
// MPI_COMM_WORLD and is called by one thread per process.
#include <string>

namespace io {

// Text: volume solution, grid "GRID.dat", time averages, wall-surface grid "SURF.plt" (sets
// declaration::itotalb on process 0), wall-surface solution and its averaged twin.
void outwrite3v(int step, double time);
void outwrite3v2d(int step, double time);
void outwritegrid(int step, double time);
void outwritegrid2d(int step, double time);
void outwrite3vav(int step, double time);
void outwrite3v2dav(int step, double time);
void outwritegrids(int step, double time);
void outwritegrids2d(int step, double time);
void outwrite3vs(int step, double time);
void outwrite3vs2d(int step, double time);
void outwrite3vsav(int step, double time);
void outwrite3vs2dav(int step, double time);

// Binary, gathered: volume solution, grid "GRID.plt", time averages (the 2-D variables on a
// 2-D mesh), wall-surface grid "SURF.plt" (sets itotalb), wall-surface solution and averages.
void outwrite3vb(int step, double time);
void outwrite3vb2d(int step, double time);
void outwritegridb(int step, double time);
void outwritegridb2d(int step, double time);
void outwrite3vbav(int step, double time);
void outwritegridbs(int step, double time);
void outwritegridbs2d(int step, double time);
void outwrite3vsb(int step, double time);
void outwrite3vsb2d(int step, double time);
void outwrite3vsbav(int step, double time);
void outwrite3vsb2dav(int step, double time);

// Binary, one full file per process (3-D): its nodes, cells and their working solution. The
// averaged-output step writes the same file again.
void outwritetec3dbp(int step, double time);
void outwritetec3dbpav(int step, double time);

// The name "<prefix><step>.plt" or "<prefix><step>_<rank>.plt", cut after 20 characters.
std::string tecplot_name(const std::string& prefix, int step);
std::string tecplot_name(const std::string& prefix, int step, int rank);

}  // namespace io
