// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the workbench tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "workbench/commands.h"

namespace workbench::test {

// A fresh folder per test, removed afterwards.
class TempDir {
  public:
    TempDir() {
        // The serial number keeps apart several folders made by one test, and the process id keeps
        // apart test programs running at the same time. GoogleTest gives a null test info while no
        // test is running, so construct a TempDir in a test body or a fixture, not as a global.
        static int serial = 0;
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("vexnar-wb-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" +
                 std::to_string(::getpid()) + "-" + std::to_string(serial++));
        // Clears what an earlier run with the same process id may have left, so the test starts
        // from an empty folder.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &s) const { return path_ / s; }

  private:
    std::filesystem::path path_;
};

struct CliResult {
    int code;
    std::string out, err;
};

inline CliResult cli(const std::vector<std::string> &args) {
    // Stands in for the program name a shell would pass as argv[0].
    std::vector<std::string> a{"vexnar-workbench"};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<const char *> argv;
    // These pointers point into the strings of `a`, which must not change or go away before
    // run_cli returns.
    for (const auto &s : a) argv.push_back(s.c_str());
    std::ostringstream out, err;
    const int code = run_cli(int(argv.size()), argv.data(), out, err);
    return {code, out.str(), err.str()};
}

inline CliResult cli(std::initializer_list<std::string> args) { return cli(std::vector<std::string>(args)); }

// Bare file names, without `dir`, in whatever order the file system lists them; a test comparing
// the whole list has to sort it first.
inline std::vector<std::filesystem::path> files_in(const std::filesystem::path &dir) {
    std::vector<std::filesystem::path> v;
    for (const auto &e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename());
    return v;
}

}  // namespace workbench::test
