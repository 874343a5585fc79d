// SPDX-License-Identifier: BSD-2-Clause
// vexnar-quality: the residual colour shading the library leaves on scenes
// made from real modules' calibration tables (docs/quality.md).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "run.h"

#ifndef VEXNAR_QUALITY_DATA
// Fallback when the build defines no path; being relative, it is resolved against the working
// directory.
#define VEXNAR_QUALITY_DATA "data/alsc_tables.json"
#endif

namespace {

using namespace vexnar::quality;

// "4208x3120/64x64": frame and region size in pixels.
vexnar::kit::Geometry parse_geometry(const std::string &text) {
    unsigned w = 0, h = 0, ew = 0, eh = 0;
    // Catches trailing text: "4208x3120/64x64" converts four fields and passes, while
    // "4208x3120/64x64a" converts a fifth into tail and is refused. The default fits its grid, as
    // 64 x 64 = 4096 <= 4208 and 48 x 64 = 3072 <= 3120. The products are taken in 64 bits so that
    // a huge region size can't wrap round and pass.
    char tail = 0;
    if (std::sscanf(text.c_str(), "%ux%u/%ux%u%c", &w, &h, &ew, &eh, &tail) != 4 || w == 0 || h == 0 || ew < 2 ||
        eh < 2 || w < uint64_t(VEXNAR_STATS_COLS) * ew || h < uint64_t(VEXNAR_STATS_ROWS) * eh)
        throw std::runtime_error(
            "--geometry: expected WIDTHxHEIGHT/REGIONWxREGIONH with 64 x 48 regions inside the frame, got '" + text +
            "'");
    // A region's sum of 8-bit values is one 32-bit word.
    if (uint64_t(ew / 2) * uint64_t(eh / 2) * 255u > UINT32_MAX)
        throw std::runtime_error("--geometry: regions of " + text.substr(text.find('/') + 1) +
                                 " pixels overflow a 32-bit sum");
    return {w, h, ew, eh};
}

// Selects entries by name. An empty request means all of them in list order; otherwise the result
// follows the order of the request, and a name given twice is taken twice. One unknown name fails
// the whole selection.
template <class T, class Name>
std::vector<T> pick(const std::vector<T> &all, const std::vector<std::string> &wanted, Name name, const char *what) {
    if (wanted.empty()) return all;
    std::vector<T> out;
    for (const std::string &w : wanted) {
        bool found = false;
        for (const T &t : all)
            if (name(t) == w) {
                out.push_back(t);
                found = true;
            }
        if (!found) {
            // The message lists the valid names, so that a typing error can be corrected without
            // opening the help.
            std::string known;
            for (const T &t : all) known += std::string(known.empty() ? "" : ", ") + name(t);
            throw std::runtime_error(std::string(what) + ": unknown '" + w + "' (known: " + known + ")");
        }
    }
    return out;
}

// Returns 0 when all rows succeeded and no limit was exceeded, 1 otherwise. Bad input is thrown
// and becomes exit status 2 in main.
int run(int argc, char **argv) {
    CLI::App app{"vexnar-quality: residual colour shading on scenes built from real modules' calibration tables"};
    std::string data = VEXNAR_QUALITY_DATA, geometry = "4208x3120/64x64", json_path, limits_path;
    std::vector<std::string> modules, scenes, modes;
    std::vector<int> thres;
    int frames = 30;
    std::string illuminants = "normal";
    app.add_option("--data", data, "the calibration tables (data/alsc_tables.json)")->capture_default_str();
    app.add_option("--module", modules, "modules, comma-separated (default: all five)")->delimiter(',');
    app.add_option("--scene", scenes, "scenes, comma-separated (default: all)")->delimiter(',');
    app.add_option("--mode", modes, "modes: none, defined, robust, temporal (default: all)")->delimiter(',');
    app.add_option("--thres", thres, "thres_level values, comma-separated (default: 8,4)")
        ->delimiter(',')
        ->check(CLI::Range(0, 255));
    app.add_option("--frames", frames, "frames of the pan and of the random layouts")
        ->check(CLI::Range(1, 1000))
        ->capture_default_str();
    app.add_option("--illuminants", illuminants,
                   "normal: lens at the lowest calibrated colour temperature, base table at the highest; "
                   "swapped: the other way round")
        ->check(CLI::IsMember({"normal", "swapped"}))
        ->capture_default_str();
    app.add_option("--geometry", geometry, "frame and region size, WxH/RWxRH")->capture_default_str();
    app.add_option("--json", json_path, "also write the results as JSON to this file ('-': standard output, no table)");
    app.add_option("--limits", limits_path,
                   "check the results against this limits file (exit 1 if any is exceeded); with no other "
                   "selection, runs exactly what the file names");
    bool emit_limits = false, markdown = false;
    app.add_flag("--markdown", markdown, "print Markdown tables (a module per line, a scene per column) instead");
    app.add_flag("--emit-limits", emit_limits,
                 "print the results as a limits file (measured + 2 % + 0.02 points) instead of the table");
    // The lambda is called on the spot, so the footer is a finished string built from
    // scene_list(), and a new scene shows up in the help by itself.
    app.footer([] {
        std::string s = "Scenes:\n";
        for (const SceneInfo &i : scene_list()) s += "  " + std::string(i.name) + ": " + i.what + "\n";
        return s;
    }());
    // The macro returns from run() by itself on a parse error and after --help, so nothing below
    // sees half-parsed options.
    CLI11_PARSE(app, argc, argv);

    if (json_path == "-" && (emit_limits || markdown))
        throw std::runtime_error("--json - writes standard output: not with --markdown or --emit-limits");
    // Has to be taken before the limits file fills the empty lists below, or a run with --limits
    // alone would count as a selection too. Frames, geometry and illuminants don't count as one.
    const bool selected = !modules.empty() || !scenes.empty() || !modes.empty() || !thres.empty();
    std::vector<Limit> limits;
    if (!limits_path.empty()) {
        limits = read_limits(limits_path);
        // Without a selection of its own, the check runs what the limits name.
        std::set<std::string> ms, ss, ds;
        // Sets remove the repeats, as many limits share a module or mode and each should run once.
        // A scene of "-" and a negative thres stand for no particular one, so they are kept out of
        // the names to run.
        std::set<int> ts;
        for (const Limit &l : limits) {
            ms.insert(l.module);
            if (l.scene != "-") ss.insert(l.scene);
            ds.insert(l.mode);
            if (l.thres >= 0) ts.insert(l.thres);
        }
        // Each list is filled separately: with --module given, the modules stay as asked while
        // scenes, modes and levels still come from the file. A list the file leaves empty falls
        // back to its default further down.
        if (modules.empty()) modules.assign(ms.begin(), ms.end());
        if (scenes.empty()) scenes.assign(ss.begin(), ss.end());
        if (modes.empty()) modes.assign(ds.begin(), ds.end());
        // Reversed to run from high to low, the order of the default: a set of 4 and 8 gives 8, 4.
        if (thres.empty()) thres.assign(ts.rbegin(), ts.rend());
    }

    Plan plan;
    plan.geometry = parse_geometry(geometry);
    plan.frames = frames;
    plan.scenes = pick(
        scene_list(), scenes, [](const SceneInfo &s) { return std::string(s.name); }, "--scene");
    plan.modes = pick(
        mode_list(), modes, [](const ModeInfo &m) { return std::string(m.name); }, "--mode");
    plan.thres_levels = thres.empty() ? std::vector<int>{8, 4} : thres;
    // Names are resolved before the data file is read, so load_modules gets known names only.
    const std::vector<std::string> names = pick(
        module_names(), modules, [](const std::string &s) { return s; }, "--module");
    plan.modules = load_modules(data, names);
    plan.swapped = illuminants == "swapped";
    if (plan.swapped)
        for (Module &m : plan.modules) m = swap_illuminants(std::move(m));

    if (selected) {
        // A selection of one's own checks the limits of what it runs, no others.
        const auto in_plan = [&](const Limit &l) {
            // True if an entry of the list has the name n; the name argument extracts it, as
            // modules, modes and scenes store theirs differently.
            const auto named = [](const auto &list, const std::string &n, auto name) {
                return std::any_of(list.begin(), list.end(), [&](const auto &x) { return name(x) == n; });
            };
            // A limit stays only if every part of it is in the plan. With --thres 8, a limit for
            // level 4 goes, while one with a negative level or the scene "-" matches whatever
            // levels or scenes run.
            return named(plan.modules, l.module, [](const Module &m) { return m.name; }) &&
                   named(plan.modes, l.mode, [](const ModeInfo &m) { return std::string(m.name); }) &&
                   (l.scene == "-" ||
                    named(plan.scenes, l.scene, [](const SceneInfo &i) { return std::string(i.name); })) &&
                   (l.thres < 0 ||
                    std::find(plan.thres_levels.begin(), plan.thres_levels.end(), l.thres) != plan.thres_levels.end());
        };
        std::erase_if(limits, [&](const Limit &l) { return !in_plan(l); });
    }

    // The outputs on standard output exclude one another, and --emit-limits wins over --markdown.
    // A JSON file is written in addition to them; with "-" the JSON replaces the table.
    const std::vector<Row> rows = run_plan(plan);
    if (emit_limits)
        write_limits(std::cout, rows);
    else if (markdown)
        print_markdown(std::cout, plan, rows);
    else if (json_path != "-")
        print_table(std::cout, plan, rows);
    if (!json_path.empty()) {
        if (json_path == "-") {
            write_json(std::cout, plan, rows);
        } else {
            std::ofstream out(json_path);
            write_json(out, plan, rows);
            // A failed open leaves the stream in a failed state through the write, so this one
            // test also reports a path that couldn't be opened.
            if (!out) throw std::runtime_error(json_path + ": cannot write");
        }
    }
    int failed = 0;
    // A row that carries an error fails the run even when no limits file is given.
    for (const Row &r : rows) failed += r.error.empty() ? 0 : 1;
    if (!limits_path.empty()) {
        // With JSON on standard output the report moves to standard error, so that the output
        // remains parseable.
        std::ostream &os = json_path == "-" ? std::cerr : std::cout;
        failed += check_limits(os, limits, rows);
    }
    // Reduced to 0 or 1 because a process status keeps just its low eight bits on POSIX systems:
    // 256 failures would otherwise read as success.
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        // Exit status 2 keeps a run that couldn't be carried out apart from one whose results
        // failed, which is 1.
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "vexnar-quality: " << e.what() << '\n';
        return 2;
    }
}
