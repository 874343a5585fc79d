// SPDX-License-Identifier: BSD-2-Clause
// The command line: the program's own options, the commands' table and the
// dispatch. Each command declares and maps its own options (its
// *_command.cpp), from the kinds options.h declares once; a tuning file
// (--config) lies under them; the manual page and the bash completion are
// made from the same declaration.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <new>
#include <vector>

#include "workbench/commands.h"
#include "workbench/manual.h"

#ifndef VEXNAR_WORKBENCH_VERSION
// Must expand to a string: version_text passes it to a %s and man_page streams it.
#define VEXNAR_WORKBENCH_VERSION "unknown"
#endif

namespace workbench {
namespace {

// In the order of the help; the first runs when no command is given.
std::vector<Command> the_commands() {
    return {demo_command(), estimate_command(), replay_command(), sweep_command(),
            step_command(), plot_command(),     mesh_command()};
}

std::string version_text() {
    // Starts at zero, so a defined value is printed even if the call stores nothing.
    uint32_t word = 0;
    vexnar_get_version(&word);
    char buf[160];
    // The upper 16 bits are printed before the dot and the lower 16 after it: 0x00010002 reads as
    // 1.2. The casts give %x and %u the unsigned type they require, and snprintf cuts an overlong
    // version string instead of overrunning buf.
    std::snprintf(buf, sizeof buf, "vexnar-workbench %s, library version word 0x%08x (%u.%u)", VEXNAR_WORKBENCH_VERSION,
                  unsigned(word), unsigned(word >> 16), unsigned(word & 0xFFFFu));
    return buf;
}

// The program's own options, before or after the command's.
struct GlobalOptions {
    fs::path config;
    bool as_json = false, quiet = false, print_man = false, print_completion = false;

    void declare(CLI::App &app) {
        app.set_version_flag("--version", version_text, "The workbench's version and the library's");
        add_config(app, config);
        app.add_flag("--json", as_json, "The summary as one JSON document on standard output, for scripts");
        app.add_flag("--quiet", quiet, "No summary on standard output; errors and warnings still show");
        // Hidden: the build makes the manual page and the completion with these.
        app.add_flag("--print-man-page", print_man)->group("");
        app.add_flag("--print-bash-completion", print_completion)->group("");
    }
};

// Runs `command` with the tuning file under its options; every error is a
// message and exit 2, never an abort.
int run_guarded(const Command &command, const fs::path &config, RunContext &ctx) {
    const TerminationCleanup cleanup;
    try {
        const Settings file = config.empty() ? Settings{} : read_config(config);
        const ProtectedInputs config_input({config});  // no output replaces the tuning file either
        return command.run(file, ctx);
    } catch (const Stopped &s) {
        // The frame loop left early; its summary, marked incomplete, is committed.
        ctx.err << "vexnar-workbench: " << s.what() << "; the summary is marked incomplete\n";
        ctx.out.flush();
        ctx.err.flush();
        end_by_signal(s.signal);
    } catch (const std::bad_alloc &) {
        ctx.err << "vexnar-workbench: out of memory\n";
    } catch (const std::exception &e) {  // FileError and UsageError name the input; anything else says what it is
        ctx.err << "vexnar-workbench: " << e.what() << "\n";
    } catch (...) {
        ctx.err << "vexnar-workbench: stopped by an unexpected error\n";
    }
    return kExitBadInput;
}

}  // namespace

int run_cli(int argc, const char *const *argv, std::ostream &out, std::ostream &err) {
    CLI::App app{"vexnar workbench: simulate, estimate, replay and plot lens colour-shading tables"};
    app.require_subcommand(0, 1);
    GlobalOptions global;
    global.declare(app);
    const std::vector<Command> commands = the_commands();
    std::vector<CLI::App *> subcommands;
    for (const Command &c : commands) {
        CLI::App *sub = app.add_subcommand(c.name, c.summary);
        c.declare(*sub);
        sub->fallthrough();  // the program's own options may follow the command's
        subcommands.push_back(sub);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e, out, err) == 0 ? kExitOk : kExitBadInput;
    }
    if (global.print_man || global.print_completion) {
        out << (global.print_man ? man_page(app) : bash_completion(app));
        return kExitOk;
    }
    RunContext ctx{out, err};
    ctx.json = global.as_json;
    ctx.quiet = global.quiet;
    ctx.progress = ::isatty(STDERR_FILENO) != 0 && !global.quiet && !global.as_json;
    std::size_t chosen = 0;
    for (std::size_t k = 0; k < subcommands.size(); ++k)
        if (subcommands[k]->parsed()) chosen = k;
    return run_guarded(commands[chosen], global.config, ctx);
}

}  // namespace workbench
