#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "result.h"

// A render's own copy of the demo. A render takes minutes to hours, and its
// author goes on working meanwhile: every task draws from the copy made when
// the job was created, so all its segments show one version of the demo.
// Beside the copy lies the fingerprint (size and content hash) of every file
// it was made from, so `status` and `resume` can say what the author has
// changed since.
//
// Both calls look at the working folder, which must be the project's (as for
// gatherDemoFiles, demoFiles.h). Nothing here prints; a failure is one
// line. Threads: one, the caller's.

struct FileFingerprint {
    std::string path;  // as the demo opens it from its project folder
    std::uint64_t bytes = 0;
    std::uint64_t hash = 0;  // 64-bit FNV-1a of the contents

    bool operator==(const FileFingerprint&) const = default;
};

// Copies the working folder's demo (shaders below resRoot, a folder ending
// in '/') into copyFolder, which must not exist, and writes the fingerprints
// of its files to listFile. The copy appears only whole, under a temporary
// name until then. A file saved while the copy is made makes it start again,
// so the fingerprints are always those of what was copied.
Result<> snapshotDemo(const std::string& resRoot, const std::string& copyFolder, const std::string& listFile);

// The files of the working folder's demo that differ from those listFile
// records: changed, gone, or read now and not then, in the order the demo
// reads them, or why the list cannot be read.
Result<std::vector<std::string>> changedFiles(const std::string& resRoot, const std::string& listFile);
