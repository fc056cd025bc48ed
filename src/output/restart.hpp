#pragma once
// Restart files: "RESTART.dat" (working solution) and "RESTARTav.dat" (time averages), raw
// binary in the machine's native layout, one block per cell in global cell order, written and
// read through MPI-IO file views so that a run may continue on any number of processes; and the
// gathered sequential files of initial condition 95, "CORD.dat" (cell centres) and the
// "REST_<t>.dat" snapshots of the primitive state.
//
// "RESTART.dat": a header, then imaxe blocks of B reals.
//   time header (schemes other than the steady ones): int32 step, real64 time [, real64
//     taylor with initcond 95]: 12 or 20 bytes;
//   residual header (temporder 5 to 10): int32 step, nof_variables + turbulenceequations
//     real64 residual maxima: 4 + 8 (nv + nt) bytes.
//   B = nof_variables + turbulenceequations + passivescalar: the conserved state, then the
//   turbulence variables and the passive scalars (level 0).
// "RESTARTav.dat" (both dimensions): a 12-byte header, the int32 step and real64 time of the
//   checkpoint it belongs to, then imaxe blocks of nof_variables + turbulenceequations +
//   2 passivescalar + 6 reals: the averaged conserved state, the averaged turbulence variables
//   and scalars, then 6 + passivescalar statistics.
// "RESTARTprev.dat" (dual time, temporder 11 and 12): the previous time level U^(n-1) of the
//   checkpoint, which the second-order backward difference of the next step needs. A 20-byte
//   header, the int32 step and real64 time of the checkpoint it belongs to and the real64
//   physical step between the two levels (the time of "RESTART.dat" minus that of this level:
//   the step before the checkpoint, which a next step of another size rescales the level by),
//   then imaxe blocks laid out as those of "RESTART.dat" (level 2 of the solution). A
//   checkpoint without it (written before the file existed) is continued with the level rebuilt
//   as on a fresh start.
//
// A restart file does not describe itself: the readers take its blocks from the settings
// prev_turbmodel (turbulence values per block: 1, 2 or 0) and lamps (passive scalars per block).
// A run reads the header form that its own scheme writes (declaration::time_scheme_traits); a
// file whose length fits the other form instead is read in that form when ires_unsteady
// describes it (0 the residual header, 1 the time header), so that a steady run may continue a
// time-accurate one and the reverse. io::checkres compares the files' lengths with these before
// anything is read or replaced.
//
// Every file is written under the temporary name "<name>.tmp", its whole length reserved first,
// flushed to the disk and read back, and renamed by process 0 once every process has finished,
// so a failed checkpoint (a full disk, a killed run) leaves the previous one intact. The files of
// one checkpoint ("RESTART.dat", "RESTARTprev.dat", "RESTARTav.dat") are all complete under their
// temporary names before the first is renamed. Every MPI return code and count is checked; a
// failure removes the temporary files and ends every process with one line naming the file and
// the reason.
#include <cstdint>
#include <string>

#include "driver/time_scheme.hpp"

namespace io {

// The file of the previous time level of a dual-time checkpoint.
inline constexpr const char* kPreviousLevelFile = "RESTARTprev.dat";

// Turbulence values per block of a file written with turbulence model `prev_turbmodel`.
int restart_file_turbulence(int prev_turbmodel);
// Header length in bytes of "RESTART.dat" as the readers take a header form (initcond,
// nof_variables, prev_turbmodel) and as this run writes it (its scheme, initcond, counts).
std::int64_t restart_read_header_bytes(declaration::CheckpointHeader form);
std::int64_t restart_write_header_bytes();
// Lengths in bytes of "RESTART.dat" (with a header form) and "RESTARTav.dat" as the readers
// expect them.
std::int64_t restart_expected_bytes(declaration::CheckpointHeader form);
std::int64_t restart_av_expected_bytes();
// The header form in which this run reads the existing "RESTART.dat": its scheme's own, or the
// other one when the file's length fits that one and ires_unsteady describes it. A file of the
// other form's length that ires_unsteady does not describe ends every process with one line
// naming both forms and the setting that continues it. Every process calls it.
declaration::CheckpointHeader restart_read_form();

// Writes "RESTART.dat" from level 0 of u_c and u_ct, its header holding `step` (the steps the
// state has completed) and `time` (with initcond 95 also taylor; the steady schemes' header
// holds initialres in place of the time). With averaging the new file stays complete under its
// temporary name until io::checkpointav, which the time loop calls next, has written
// "RESTARTav.dat": the two files are then replaced together, and a failure of either leaves both
// as they were. Collective; one thread per process.
void checkpoint(int n, int step, double time);
void checkpoint2d(int n, int step, double time);

// Dual time: writes "RESTARTprev.dat" from level 2 of u_c and u_ct (the previous time level),
// behind `step`, `time` and `history_dt`, the physical step between the levels; then replaces
// "RESTART.dat", which io::checkpoint left waiting, and it together, unless averaging makes them
// wait for io::checkpointav. Collective.
void checkpoint_previous(int n, int step, double time, double history_dt);

// Writes "RESTARTav.dat" from the average level and the statistics, behind `step` and `time`
// (both dimensions use the same block layout), and replaces "RESTART.dat" (and
// "RESTARTprev.dat") with it when they were left waiting. Collective.
void checkpointav(int n, int step, double time);
void checkpointav2d(int n, int step, double time);

// At start-up, after the cell shapes are known: sets declaration::restart (and res_time and
// taylor when the file is read with the time header); resets average_restart when
// "RESTART.dat" is absent (as a name: a link to a missing file is no fresh start). Ends every
// process with one line naming the file when "RESTART.dat" cannot be read (with the system's
// reason), is older than GRID files that this run's translation changed (it may be another
// mesh's), has a length that no header form of the settings and the mesh gives (or the other
// form's, which ires_unsteady does not describe), or a header that describes no checkpoint (a
// negative step, a time that is not a number, nothing but zeros); with averaging, when
// "RESTARTav.dat" cannot be read, has the wrong length, or holds another step or time than
// "RESTART.dat"; with dual time, the same for "RESTARTprev.dat" where it exists, and a physical
// step between the levels that is not positive. Collective.
void checkres();

// The physical step between the levels of the previous time level that io::rest_read took from
// "RESTARTprev.dat" (0 when it took none: a fresh run, another scheme, an older checkpoint).
double previous_level_step();

// Process 0 says in "history.txt" where the run starts: from the initial state, or continuing
// "RESTART.dat" (and "RESTARTav.dat") with its step and time and the modification times of
// "RESTART.dat" and "GRID.cel".
void log_start_state();

// After the initial state: fills level 0 of u_c and u_ct of every own cell from "RESTART.dat",
// sets it, t, taylor or initialres from its header (in the form of restart_read_form), and
// then, with averaging, the average level and statistics from "RESTARTav.dat" (or clears them),
// and with dual time level 2 from "RESTARTprev.dat" where io::checkres found it. Collective.
void rest_read(int n);

// Initial condition 95: "CORD.dat" (the cell centres, one record per cell in global order) and
// "REST_<whole time>.dat" (the primitive state of every cell at `time`). Collective; process 0
// writes.
void checkpointv3(int n);
void checkpointv4(int n, double time);
// Name of the snapshot file for time t ("REST_12.dat" for 12.9).
std::string snapshot_name(double t);

}  // namespace io
