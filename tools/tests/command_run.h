// Runs one of the tools as a program in a test folder: its exit status and what it wrote to
// standard output and standard error.
#pragma once

#include "system/tests/fs_helpers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace Dunmere::Testing {

struct RUN {
    int status = -1;
    std::string out, err;
};

// program and args as a shell would take them; the output is kept in files of dir until read.
inline RUN RunCommand(const std::filesystem::path& dir, const std::string& program,
                      const std::string& args) {
    const std::string d = "'" + dir.string() + "'";
    std::string line = "cd " + d + " && '" + program + "' " + args + " >" + d + "/.out 2>" + d +
                       "/.err; echo $? >" + d + "/.status";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    RUN run;
    run.status = std::stoi(ReadFile(dir / ".status"));
    run.out = ReadFile(dir / ".out");
    run.err = ReadFile(dir / ".err");
    for (const char* name : {".out", ".err", ".status"})
        std::filesystem::remove(dir / name);
    return run;
}

} // namespace Dunmere::Testing
