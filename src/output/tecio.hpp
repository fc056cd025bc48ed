#pragma once
// Tecplot binary data files (version 112, "#!TDV112"), written by our own layer in place of
// Tecplot's TecIO library. It offers TecIO's version-112 entry points with their arguments and
// meaning, as the Tecplot binary writers call them:
//
//   tecini112   opens a file: title, variable names, file name, file type;
//   teczne112   declares a finite-element zone;
//   tecdat112   appends values, variable after variable (block layout), in one call or several;
//   tecnode112  appends connectivity, any number of node numbers per call (one element usually);
//   tecnod112   the whole connectivity of the zone in one call;
//   tecend112   completes the file and puts it in place.
//
// What is accepted:
// - file types 0 full (grid and solution), 1 grid, 2 solution; a solution file carries no
//   connectivity (its zones take it from the grid file), the other two carry it for every zone
//   that does not share it;
// - zone types 1 FELINESEG (2 nodes per element), 3 FEQUADRILATERAL (4), 5 FEBRICK (8), in block
//   layout, without face neighbours; zones of 0 nodes and 0 elements;
// - variable names separated by commas or blanks (several in a row count as one);
// - value locations absent (every variable nodal) or one int32 per variable, 1 nodal or
//   0 cell-centred (TecIO's codes; the array may be longer than the variable list);
// - solution time and strand (0 a static zone, N >= 1 time strand N, -1 pending); parent zone 0
//   (none) or an earlier zone;
// - connectivity shared from an earlier zone of the same type and counts (1-based zone number,
//   0 none); passive variables and variables shared between zones are not supported, so their
//   lists must be absent or all 0;
// - data given as double (IsDouble 1) or float (0); the file stores every variable as double
//   when tecini112's VIsDouble is 1, as float when it is 0, converting as needed;
// - node numbers 1-based, 1 to the zone's node count, stored zero-based.
// Every text argument is NUL-terminated; every list argument may be null for "none". The
// scratch directory, the debug flag, and teczne112's face count and three cell maxima (which
// these zone types do not use) are accepted and not used.
//
// The file is streamed: nothing of the size of a variable or of the connectivity is held. Each
// variable's minimum and maximum (NaN values left out; 0 and 0 when no other value exists) are
// written in place once its values are complete. Zones after the first are written behind the
// first; their headers are moved into the header when the file is completed.
//
// Files and failures. The file is written under the temporary name "<file name>.tmp", beside
// the final name (registered as one of the run's temporary files, so that a fatal error removes
// it), flushed to the disk and renamed to the file name by tecend112: a file of the final name
// is always complete, and an earlier file of that name stays until the new one replaces it. Every
// call returns 0 on success and -1 on failure; a failure (a file that cannot be created, written
// or renamed, or a call that does not fit the file) removes the temporary file at once, and every
// later call until tecend112 does nothing and returns -1, so that a writer can go on with its
// collective calls and decide at the end. last_error() then gives one line naming the file
// and what went wrong.
//
// One file is open at a time per process (the layer's state is that of the process); all calls
// come from one thread.
#include <cstdint>
#include <string>

namespace tecio {

std::int32_t tecini112(const char* title, const char* variables, const char* file_name, const char* scratch_dir,
                       const std::int32_t& file_type, const std::int32_t& debug, const std::int32_t& v_is_double);

std::int32_t teczne112(const char* zone_title, const std::int32_t& zone_type, const std::int32_t& num_points,
                       const std::int32_t& num_elements, const std::int32_t& num_faces, const std::int32_t& i_cell_max,
                       const std::int32_t& j_cell_max, const std::int32_t& k_cell_max, const double& solution_time,
                       const std::int32_t& strand_id, const std::int32_t& parent_zone, const std::int32_t& is_block,
                       const std::int32_t& num_face_connections, const std::int32_t& face_neighbor_mode,
                       const std::int32_t& total_num_face_nodes, const std::int32_t& num_connected_boundary_faces,
                       const std::int32_t& total_num_boundary_connections, const std::int32_t* passive_var_list,
                       const std::int32_t* value_location, const std::int32_t* share_var_from_zone,
                       const std::int32_t& share_connectivity_from_zone);

// n values of the current zone, float (is_double 0) or double (1).
std::int32_t tecdat112(const std::int32_t& n, const void* data, const std::int32_t& is_double);

// n node numbers of the current zone's connectivity, element after element.
std::int32_t tecnode112(const std::int32_t& n, const std::int32_t* nodes);

// The whole connectivity of the current zone: elements x nodes-per-element node numbers.
std::int32_t tecnod112(const std::int32_t* nodes);

std::int32_t tecend112();

// Completes the file as tecend112 does, but leaves it under its temporary name "<file name>.tmp"
// (still one of the run's temporary files), for a writer that puts several files in place
// together.
std::int32_t tecend112_kept();

// The line describing the first failure of the latest file ("" when it had none).
const std::string& last_error();

}  // namespace tecio
