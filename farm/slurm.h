#pragma once

#include <map>
#include <string>
#include <vector>

#include "result.h"

// The farm's side of Slurm: its own command-line programs (sbatch, scontrol,
// scancel) run with argument vectors, never through a shell, so no path or
// option a user gave can change what runs. Each call blocks until the program
// ends. A failure is one line with what the program said.

// A task's state in the scheduler's own words ("PENDING", "RUNNING",
// "COMPLETED", "FAILED", "CANCELLED", "OUT_OF_MEMORY", "NODE_FAIL"...).
using SlurmStates = std::map<std::string, std::string>;  // job id ("1234_3" or "1235") -> state

struct BatchJob {
    std::vector<std::string> options;  // sbatch's options, as "--name=value"
    std::vector<std::string> command;  // the task's command, after the script
};

// Whether the program (sbatch, scontrol) is on the PATH as an executable
// file; if not, the failure running it would have.
Result<> checkSlurmCommand(const std::string& program);

// Runs sbatch --parsable with the options, the script and the command: the
// job id sbatch prints.
Result<std::string> submitBatch(const std::string& script, const BatchJob& job);

// What scontrol knows of these jobs (array jobs by their array id): each
// task it still remembers, by "ARRAY_TASK" for array tasks. A job Slurm has
// forgotten (long ended) is absent.
Result<SlurmStates> queryJobs(const std::vector<std::string>& jobIds);

// Runs scancel on the jobs (array tasks as "1234_3"): Slurm signals those
// running and drops those queued. It returns before they have ended.
Result<> cancelJobs(const std::vector<std::string>& jobIds);

// Whether a state means the task ended without success.
bool failedState(const std::string& state);
bool runningState(const std::string& state);
bool pendingState(const std::string& state);
