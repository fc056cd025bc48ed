#pragma once
// Probe location and wall distance: the two start-up searches of the geometry that look at the
// whole mesh, not only at a cell and its neighbours.

namespace transform {

// Every probe point (settings.output.probec) goes to the cell of the whole mesh whose centre
// lies nearest to it; declaration::probei(k) is that cell's local index on the one process that
// owns it, -1 on every other process. Of equally near cells a 3-D probe takes the one with the
// smallest global number, a 2-D probe the one with the largest, on one process or many, so the
// probe cell does not depend on the partition. A probe outside the mesh (in no cell) still goes
// to the nearest cell, and process 0 says so in "history.txt" with that cell's number and
// centre; a probe that no cell centre reaches below tolbig (a non-finite coordinate, say) ends
// every process with one line naming it. Collective; called outside parallel regions.
void probepos(int n);

}  // namespace transform

namespace io {

// Distance from every own cell's centre to the nearest centroid of a wall face of
// the whole mesh, read from "GRID.bnd" and "GRID.vrt" (coordinates divided by scaler), into
// wall_distance; a cell nearer than hybridist gets hybrid_flag 1 (never cleared). Of equally
// near wall faces the first in "GRID.bnd" counts; the result is that of comparing every cell
// with every wall face, found through a k-d tree of the centroids. Without wall faces nothing
// changes. A missing or short file, a node number outside "GRID.vrt", or a count of wall
// records other than the wall faces of the cells ends every process with one line naming the
// file. Collective; called outside parallel regions.
void walldistance(int n);
void walldistance2d(int n);

}  // namespace io
