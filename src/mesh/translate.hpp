#pragma once
// Translation of the sectioned ASCII mesh "grid.msh" (hexadecimal numbers; sections "(0 ",
// "(2 ", "(10", "(12", "(13") into the GRID files. Process 0 runs it when "GRID.bnd" is absent
// or older than "grid.msh". Cells are rebuilt from their faces. The three GRID files are written under temporary
// names and renamed when complete, "GRID.bnd" last: its presence marks a finished translation.
// The files of an earlier translation stay until the new ones are complete; a fatal error
// removes the temporary files.
// Every fault of the input ends the run with one line naming the file, line or cell.
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace translate {

// Result array of string2int (reused between calls).
extern std::vector<std::int32_t> interray;

// Translates "grid.msh" when translation_needed(), saying so in "history.txt" when it replaces
// an earlier translation. Returns whether the GRID files changed: they were not there, or the
// new translation differs from the earlier one. Process 0 only.
bool translate_mesh();

// Reads "grid.msh" in the current folder and writes "GRID.vrt", "GRID.cel" and "GRID.bnd"
// (binary or text by the setting binio); returns whether they differ from the files they
// replace (or replace none). tokens is the scratch array of string2int.
bool drive(std::vector<std::int32_t>& tokens);

// Splits text into blank-separated tokens and reads each as a signed hexadecimal integer
// (leading "+"/"-" characters, the last one applies; digits 0-9, a-f, A-F). Runs of blanks are
// one separator; leading and trailing blanks are ignored. A token with another character or a
// value outside 32 bits ends the run naming "grid.msh" and the line. Returns the token count;
// values receives exactly that many entries.
int string2int(std::string_view text, std::vector<std::int32_t>& values, std::int64_t line = 0);

// Boundary code written to "GRID.bnd" for a zone type of "grid.msh"; 0 for a zone type that is
// not supported (the translator rejects its section). Zone type 2 (interior) gives no record.
int zone_bc_code(int zone_type);

// True when "grid.msh" must be translated: "GRID.bnd" is absent, or "grid.msh" is newer.
bool translation_needed();

// Element type codes of "grid.msh".
enum CellType { kTriangle = 1, kTetrahedron = 2, kQuadrilateral = 3, kHexahedron = 4,
                kPyramid = 5, kPrism = 6 };

// Number of faces of a cell type, and the face-table width (nodes per face slot).
int cell_type_faces(int cell_type);
const char* cell_type_name(int cell_type);

// Rebuilds the "GRID.cel" node list of one cell from the faces handed to it (1-based node
// numbers as in "grid.msh"; every slot runs in the same sense relative to the cell, a
// triangular face in a 4-wide slot holds 0 in position 4). Returns 8 node numbers in 3-D
// (repeat patterns of the GRID layout), 4 in 2-D (the rest 0). A cell whose faces do not form
// its shape ends the run with its (1-based) number.
std::array<std::int32_t, 8> rebuild_cell(int cell_type, int n_faces,
                                         const std::array<std::int32_t, 4>* faces,
                                         std::int64_t cell_number);

}  // namespace translate
