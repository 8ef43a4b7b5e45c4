/*
 * Works out which GPUs Slurm gave this task and which EGL device is the first of them. The
 * environment supplies Slurm's numbers, gres.conf turns each number into a device file, and the
 * choice compares that file with the files of the EGL devices, falling back on CUDA's numbering.
 * The lists are matched by position, so an unknown file is kept as an empty string and not
 * dropped. Apart from a task given no GPU, a failed lookup leaves its reason in the allocation and
 * the choice still goes on with what is known.
 */
#include "gpuAllocation.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <sstream>

#include "programRun.h"
#include "regularFile.h"
#include "wholeNumber.h"

namespace fs = std::filesystem;

namespace {
// A gres.conf is a few lines per node type; a cluster's whole one stays far below.
constexpr std::size_t MOST_GRES_CONF_BYTES = 1 << 20;

// Slurm's numbers count from 0, so a negative value is refused even though it reads as a whole
// number.
bool readIndex(const std::string& text, int& value)
{
    return readWholeNumber(text, value) && value >= 0;
}

// "0,1,3" as numbers; empty when any part is not one.
std::vector<int> indexList(const std::string& text)
{
    std::vector<int> list;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');) {
        int index = 0;
        // One bad part discards the whole list, because a partial one would pass for a smaller
        // allocation.
        if (!readIndex(part, index))
            return {};
        list.push_back(index);
    }
    return list;
}

std::string lowered(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for a negative char, which
    // a non-ASCII byte can be.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The commas of a list that are not inside brackets.
std::vector<std::string> topLevelParts(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
    int depth = 0;
    for (char c : text) {
        // Depth is above 0 between brackets, so "node[1,3],gpu1" splits into "node[1,3]" and
        // "gpu1", not at the comma inside.
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        if (c == ',' && depth == 0) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    // The last part has no comma after it. Empty text therefore gives one empty part, which
    // expanded skips.
    parts.push_back(part);
    return parts;
}

// Slurm's host-list and file-range form: "node[01-03,7]" is node01 node02
// node03 node7, a zero-padded low end keeping its width.
std::vector<std::string> expanded(const std::string& text)
{
    std::vector<std::string> names;
    for (const std::string& part : topLevelParts(text)) {
        const std::size_t open = part.find('[');
        const std::size_t close = part.find(']', open);
        // A name without a bracket pair stands for itself.
        if (open == std::string::npos || close == std::string::npos) {
            if (!part.empty())
                names.push_back(part);
            continue;
        }
        const std::string prefix = part.substr(0, open);
        const std::string suffix = part.substr(close + 1);
        std::istringstream ranges(part.substr(open + 1, close - open - 1));
        for (std::string range; std::getline(ranges, range, ',');) {
            const std::size_t dash = range.find('-');
            const std::string lowText = range.substr(0, dash);
            int low = 0;
            int high = 0;
            // A single number is a range whose ends are equal: "7" runs from 7 to 7. A range that
            // doesn't read as numbers is skipped and the others still count.
            if (!readIndex(lowText, low)
                || !readIndex(dash == std::string::npos ? lowText : range.substr(dash + 1), high))
                continue;
            // At most 4096 names come from one range, so a mistyped high end cannot fill memory. A
            // high end below the low one gives none.
            for (int n = low; n <= high && n - low < 4096; ++n) {
                std::string number = std::to_string(n);
                // Padding follows the low end's width: "08-11" gives 08, 09, 10, 11, while "8-11"
                // gives 8, 9, 10, 11.
                if (number.size() < lowText.size())
                    number.insert(0, lowText.size() - number.size(), '0');
                names.push_back(prefix + number + suffix);
            }
        }
    }
    return names;
}

// The output of a program run from PATH with an argument vector, or "" when
// it cannot run or fails.
std::string outputOf(const std::vector<std::string>& argv)
{
    const Result<ProgramRun> ran = runProgram(argv);
    return ran && ran->status == 0 ? ran->out : "";
}

// slurm.conf's path: SLURM_CONF, else what scontrol was built to read.
std::string slurmConfPath(const Environment& environment)
{
    const char* conf = environment("SLURM_CONF");
    if (conf && *conf)
        return conf;
    std::istringstream config(outputOf({"scontrol", "show", "config"}));
    for (std::string line; std::getline(config, line);) {
        const std::size_t equals = line.find('=');
        std::string key = line.substr(0, equals);
        // scontrol pads its keys with spaces to line up the equals signs, so they are trimmed
        // before the comparison.
        key.erase(key.find_last_not_of(' ') + 1);
        if (equals != std::string::npos && key == "SLURM_CONF") {
            const std::size_t start = line.find_first_not_of(' ', equals + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    }
    return "";
}

std::string hostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    // One byte less than the array is offered, so the zeroed last byte ends the name even if it
    // was cut short.
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    const std::string full = name;
    // Only the part before the first dot is kept: "gpu3.cluster" becomes "gpu3".
    return full.substr(0, full.find('.'));
}

// The PCI device (or other bus device) behind a character device, as sysfs
// names it; "" when it has none.
std::string busDevice(const struct stat& file)
{
    if (!S_ISCHR(file.st_mode))
        return "";
    const std::string link = "/sys/dev/char/" + std::to_string(major(file.st_rdev)) + ":"
        + std::to_string(minor(file.st_rdev)) + "/device";
    std::error_code ec;
    // Resolving the link gives the device's real directory, which is the same text for both nodes
    // of one card, though their own numbers differ.
    const fs::path device = fs::canonical(link, ec);
    return ec ? "" : device.string();
}
}

bool sameGpu(const std::string& a, const std::string& b)
{
    // An empty name means the file is unknown, so two of them are not a match.
    if (a.empty() || b.empty())
        return false;
    if (a == b)
        return true;
    struct stat first {};
    struct stat second {};
    if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0)
        return false;
    // Different paths can lead to one device, for example through a symbolic link; the device
    // number shows it.
    if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev)
        return true;
    const std::string bus = busDevice(first);
    // Without the empty check, two files that have no bus device would compare equal.
    return !bus.empty() && bus == busDevice(second);
}

// Walks the lines in order and appends each matching GPU, so a GPU's position in the result is its
// Slurm number.
std::vector<std::string> gresGpuFiles(const std::string& text, const std::string& node)
{
    std::vector<std::string> files;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Cuts the comment off; without a '#', find returns npos and the whole line stays.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string name;
        std::string nodes;
        std::string fileList;
        int count = -1;
        for (std::string word; words >> word;) {
            const std::size_t equals = word.find('=');
            if (equals == std::string::npos)
                continue;
            const std::string key = lowered(word.substr(0, equals));
            const std::string value = word.substr(equals + 1);
            if (key == "name")
                name = value;
            else if (key == "nodename")
                nodes = value;
            else if (key == "file" || key == "multiplefiles")
                fileList = value;
            else if (key == "count")
                readIndex(value, count);
        }
        if (name != "gpu")
            continue;
        // A line without NodeName applies to every node.
        if (!nodes.empty()) {
            const std::vector<std::string> hosts = expanded(nodes);
            if (std::find(hosts.begin(), hosts.end(), node) == hosts.end())
                continue;
        }
        if (!fileList.empty()) {
            const std::vector<std::string> named = expanded(fileList);
            files.insert(files.end(), named.begin(), named.end());
        } else {
            // Placeholders keep later GPUs at their numbers: a line with Count=2 followed by one
            // with File=/dev/nvidia2 gives "", "", "/dev/nvidia2", so index 2 still finds its
            // file. Without a count, the line stands for one GPU.
            files.insert(files.end(), static_cast<std::size_t>(std::max(count, 1)), "");
        }
    }
    return files;
}

std::string GpuAllocation::setting() const
{
    std::string numbers;
    for (int index : indices)
        numbers += (numbers.empty() ? "" : ",") + std::to_string(index);
    return variable + "=" + numbers;
}

std::string GpuAllocation::describe() const
{
    const std::string line = setting();
    // When the files are not known, the reason takes the place of the list.
    if (!filesProblem.empty())
        return line + " (" + filesProblem + ")";
    std::string named;
    for (const std::string& file : files)
        named += (named.empty() ? "" : ", ") + file;
    return line + " (" + gresConf + ": " + named + ")";
}

GpuAllocation gpuAllocationOf(const Environment& environment)
{
    GpuAllocation allocation;
    // The step's share comes first, as it can be smaller than the job's. The first variable that
    // isn't empty decides.
    for (const char* variable : {"SLURM_STEP_GPUS", "SLURM_JOB_GPUS"}) {
        const char* value = environment(variable);
        if (value && *value) {
            allocation.variable = variable;
            allocation.indices = indexList(value);
            break;
        }
    }
    // Returns a fresh allocation, so the variable's name is cleared too and given() is false.
    if (allocation.indices.empty())
        return {};
    const char* node = environment("SLURMD_NODENAME");
    allocation.node = node && *node ? node : hostName();
    const char* cuda = environment("CUDA_VISIBLE_DEVICES");
    allocation.cudaRenumbered = cuda && *cuda;

    const std::string conf = slurmConfPath(environment);
    // From here on the numbers are known, so a failure only records its reason and returns the
    // allocation with no files.
    if (conf.empty()) {
        allocation.filesProblem = "no slurm.conf found, so no gres.conf";
        return allocation;
    }
    allocation.gresConf = (fs::path(conf).parent_path() / "gres.conf").string();
    const Result<std::string> text = readRegularFile(allocation.gresConf, MOST_GRES_CONF_BYTES);
    if (!text) {
        allocation.filesProblem = "cannot read " + allocation.gresConf + ": " + text.error().reason;
        return allocation;
    }
    const std::vector<std::string> nodeFiles = gresGpuFiles(*text, allocation.node);
    // A number past the end of the node's list gets an empty entry, so files stays parallel to
    // indices. With indices 1 and 3 and two files listed, the result is the second file and "".
    for (int index : allocation.indices)
        allocation.files.push_back(static_cast<std::size_t>(index) < nodeFiles.size() ? nodeFiles[index] : "");
    // One named file is enough to leave the problem unset.
    if (std::all_of(allocation.files.begin(), allocation.files.end(), [](const std::string& f) { return f.empty(); }))
        allocation.filesProblem = allocation.gresConf + " names no File= for these GPUs of node " + allocation.node;
    return allocation;
}

// The allocation must hold at least one index, since front() is undefined on an empty vector;
// check given() first.
DeviceChoice chooseDevice(const GpuAllocation& allocation, const std::vector<EglDevice>& devices)
{
    DeviceChoice choice;
    const std::string gpu = "GPU " + std::to_string(allocation.indices.front());
    // Empty when gres.conf could not be read or names no file; sameGpu then refuses every device
    // and the loop below falls through to CUDA's number.
    const std::string file = allocation.files.empty() ? "" : allocation.files.front();
    const std::string seen = "node " + allocation.node + ", " + allocation.describe() + ": ";
    for (const EglDevice& device : devices)
        if (sameGpu(file, device.drmFile) || sameGpu(file, device.renderNode)) {
            choice.device = device.index;
            choice.matched = true;
            choice.line = seen + gpu + " is EGL device " + std::to_string(device.index) + " ("
                + (sameGpu(file, device.drmFile) ? device.drmFile : device.renderNode) + ")";
            return choice;
        }
    // CUDA numbers the GPUs it is shown from 0; without CUDA_VISIBLE_DEVICES
    // its order is its own (fastest first), not Slurm's.
    if (allocation.cudaRenumbered)
        for (const EglDevice& device : devices)
            if (device.cudaDevice == 0) {
                // With CUDA_VISIBLE_DEVICES=2,3, CUDA device 0 is Slurm's GPU 2, the allocation's
                // first.
                choice.device = device.index;
                choice.matched = true;
                choice.line = seen + gpu + " is EGL device " + std::to_string(device.index)
                    + " (CUDA device 0 of CUDA_VISIBLE_DEVICES)";
                return choice;
            }
    // The choice keeps device -1 and matched false here, and the line tells how many devices were
    // tried.
    choice.line = seen + "no EGL device of " + std::to_string(devices.size()) + " is " + gpu
        + (file.empty() ? "" : " (" + file + ")") + ": drawing on the default display";
    return choice;
}
