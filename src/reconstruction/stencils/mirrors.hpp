#pragma once
// Mirror planes of the stencils (declaration::mirror_planes): where they are, which faces lie on
// them, and the mirror rows of the reflected images that the stencils hold.
namespace library {

// Finds the mirror planes of the run and the faces on them (collective, before the stencil
// search; nothing when the polynomials are linear). A plane is that of symmetry faces, or of
// wall faces in Euler runs (slip walls: their ghost state is the reflected one; 2-D symmetry
// faces of the cases with analytic symmetry states do not count), taken when at least two faces
// lie on it (normals and offsets equal to 1e-8 of the mesh's size), no node of the mesh lies
// beyond it (1e-9 of the mesh's size), and it lies along every periodic axis; at most
// kMaxMirrorPlanes (those of most faces), ordered by their normals and offsets, the same on
// every process whatever the partition.
void find_mirror_planes(int n);

// Releases the mirror faces (after the stencil search).
void release_mirror_faces();

}  // namespace library
