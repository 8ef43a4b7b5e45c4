#pragma once

#include <chrono>
#include <initializer_list>
#include <string>

// The Slurm cluster the tests run beside (tools/with-slurm starts a one-node
// one), reached through its command-line programs as a user would. Job ids
// are Slurm's own strings: "12" for a job, "12_3" for task 3 of array job 12.

// Whether a cluster answers here; a test that needs one skips without it.
bool slurmAvailable();
// Submits with sbatch and the arguments as a shell would split them; returns
// the job id, or "" when sbatch refused (its message goes to standard error).
std::string slurmSubmit(const std::string& arguments);
// The job's state as squeue names it ("PENDING", "RUNNING", "COMPLETED",
// "FAILED", "CANCELLED", ...), finished jobs included; "" for a job the
// controller does not know.
std::string slurmJobState(const std::string& jobId);
// Waits until the job reaches one of the states; returns the state it is in
// when the wait ends, so a failure shows where it stood.
std::string slurmAwaitState(const std::string& jobId, std::initializer_list<const char*> states,
                            std::chrono::milliseconds timeout);
// One field of `scontrol show job`, e.g. "ExitCode" or "Restarts"; "" when absent.
std::string slurmJobField(const std::string& jobId, const std::string& field);
