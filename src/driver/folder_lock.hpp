#pragma once
// The run's hold on its working folder. Two runs started in one folder would continue from each
// other's live checkpoint, share its temporary file and interleave their logs; so process 0
// takes an advisory lock (flock) on the small file "ORMELA.lock" in the folder before the run
// writes anything, and keeps it until the process ends. The system releases the lock whenever
// the process ends, a crash or a kill included, so a lock file left behind never blocks a
// later run. The file holds the process id and host name of the run that holds it.

namespace library {

// Name of the lock file in the working folder.
inline constexpr const char* kLockFile = "ORMELA.lock";

// Collective (every process of MPI_COMM_WORLD, MPI started): process 0 takes the lock. When
// another run holds it, every process ends at once, one line naming the folder and the run
// that holds it (its process id and host), and nothing is written to the folder (not even
// "history.txt", which is the other run's). A lock file that cannot be created or locked (a file
// system without locks) is noted on standard error and the run goes on without the lock; a
// folder that cannot be written at all is left to the run's first write to report.
void lock_run_folder();

}  // namespace library
