#pragma once

#include <functional>
#include <string>
#include <vector>

#include "eglDevices.h"

// The GPUs Slurm gave the running task, and which EGL device is the one the
// capture draws on: the first of them, found through its device file or its
// CUDA number, never through the order of EGL's list, which need not be
// Slurm's.
//
// In a batch task given --gres=gpu:N, Slurm 22.05 sets SLURM_JOB_GPUS to its
// own numbers of the node's GPUs ("0,1"), CUDA_VISIBLE_DEVICES,
// GPU_DEVICE_ORDINAL and ROCR_VISIBLE_DEVICES to the same list, and
// SLURM_GPUS_ON_NODE to the count; a step started by srun also has
// SLURM_STEP_GPUS, the step's own share. Slurm's number I is the node's I-th
// GPU File= in gres.conf, which lies beside slurm.conf.
//
// Nothing here prints; what cannot be known is said in one line beside the
// allocation (filesProblem), which is whole otherwise.

// Reads a variable of the process's environment, or null when unset.
using Environment = std::function<const char*(const char*)>;

struct GpuAllocation {
    std::string variable;  // where the numbers came from; "" when the task was given no GPU
    std::vector<int> indices;  // Slurm's numbers of the task's GPUs
    std::string node;  // SLURMD_NODENAME, else the host's name
    std::string gresConf;  // the gres.conf read; "" when none was found
    std::vector<std::string> files;  // each index's File=, "" where gres.conf gives none
    std::string filesProblem;  // why the files are not known, when they are not
    // CUDA_VISIBLE_DEVICES was set: CUDA then numbers the task's GPUs from
    // 0, in the order of that list.
    bool cudaRenumbered = false;

    bool given() const { return !indices.empty(); }
    // "SLURM_JOB_GPUS=1".
    std::string setting() const;
    // "SLURM_JOB_GPUS=1 (/etc/slurm/gres.conf: /dev/dri/renderD129)".
    std::string describe() const;
};

// The allocation the environment shows: the step's GPUs when srun started
// this, else the job's; none without either variable. gres.conf is found
// beside SLURM_CONF, or where `scontrol show config` says slurm.conf is.
GpuAllocation gpuAllocationOf(const Environment& environment);

// The File= of each GPU gres.conf gives the node, in Slurm's numbering:
// host lists and device ranges ("node[1-4]", "/dev/nvidia[0-3]") expanded.
// An entry is "" where a line counts GPUs without naming files (AutoDetect).
std::vector<std::string> gresGpuFiles(const std::string& text, const std::string& node);

// Which device to draw on, and the line that says why.
struct DeviceChoice {
    int device = -1;  // HeadlessContext's number; -1: the default display
    bool matched = false;  // the allocation's GPU was found among the devices
    std::string line;
};

// The device of the allocation's first GPU: one whose DRM device file or
// render node is that GPU's File= (the same file, or the same PCI device),
// else one whose CUDA number is the task's first.
DeviceChoice chooseDevice(const GpuAllocation& allocation, const std::vector<EglDevice>& devices);

// Whether two device files are one GPU: the same path or device number, or
// two nodes (card1, renderD129) of one PCI device.
bool sameGpu(const std::string& a, const std::string& b);
