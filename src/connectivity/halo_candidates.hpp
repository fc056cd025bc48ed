#pragma once
// Per-process candidate lists for the stencil search on meshes without periodic boundaries:
// each process keeps the face-neighbour tables (and cell centres) of its candidate processes,
// that is its direct partners and the partners of those partners.

namespace library {

// Own faces whose neighbour is not known: no neighbour and (for a boundary cell) no boundary
// record either. Before the face matching these are the faces on boundaries with other
// processes; after it, the ones that the matching left open.
int count_unknown_neighbours();

// Logs the count of unknown neighbours before the face matching (process 0's own count).
void globalistx();

// After the face matching: logs the count again, finds the candidate processes (partner
// relation made symmetric by an all-to-all exchange of counts) and fills declaration::cand,
// cand2s, cand2r, cand2rt and the centres xand2s, xand2r, xand2rt (read by the central and the
// directional stencil searches).
// Collective over MPI_COMM_WORLD.
void globalistx2();

// Frees the candidate lists (lowmem 0) or the replicated lists (lowmem 1) once the stencils are
// built. Collective (two barriers).
void globaldea();

// Shared by the candidate and the replicated lists.
// A count line of process 0 in "history.txt": the count, then the text.
void count_line(long long value, const char* text);
// Faces and coordinates per row of the neighbour and centre tables.
int table_faces();
int table_dims();

}  // namespace library
