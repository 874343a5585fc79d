// SPDX-License-Identifier: BSD-2-Clause
// The workbench's commands: demo, estimate, replay, sweep, step, plot and mesh, one
// file each (*_command.cpp) holding the command's options, their declaration
// and their mapping onto what the command runs with; the command line
// (cli.cpp) declares the program's own options and dispatches to them.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "workbench/options.h"
#include "workbench/recording.h"
#include "workbench/session.h"

namespace workbench {

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailedEstimation = 1;
inline constexpr int kExitBadInput = 2;

// Parses the command line and runs the command; no command runs the demo.
int run_cli(int argc, const char *const *argv, std::ostream &out, std::ostream &err);

// One command of the program. `declare` adds its arguments and options to
// its subcommand, bound to storage of its own; after parsing, `run` maps them
// over the tuning file's settings and runs it.
struct Command {
    std::string name;
    std::string summary;
    std::function<void(CLI::App &c)> declare;
    std::function<int(const Settings &file, RunContext &ctx)> run;
};

// A Command whose storage is a `Cli`: a struct with declare(CLI::App &) and
// run(const Settings &, RunContext &).
template <typename Cli>
Command command_of(std::string name, std::string summary) {
    const auto cli = std::make_shared<Cli>();
    return {std::move(name), std::move(summary), [cli](CLI::App &c) { cli->declare(c); },
            [cli](const Settings &file, RunContext &ctx) { return cli->run(file, ctx); }};
}

Command demo_command();
Command estimate_command();
Command replay_command();
Command sweep_command();
Command step_command();
Command plot_command();
Command mesh_command();

}  // namespace workbench
