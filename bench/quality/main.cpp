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
#include "studies.h"

#ifndef VEXNAR_QUALITY_DATA
// Each of these three paths is only a default: the build may define the macro, and --data,
// --photos or --step-lens replaces it at run time.
#define VEXNAR_QUALITY_DATA "data/alsc_tables.json"
#endif
#ifndef VEXNAR_QUALITY_PHOTOS
#define VEXNAR_QUALITY_PHOTOS "photos.bin"
#endif
#ifndef VEXNAR_QUALITY_STEP_LENS
#define VEXNAR_QUALITY_STEP_LENS "tools/tests/data/lens_imx219"
#endif

namespace {

using namespace vexnar::quality;

// "4208x3120/64x64": frame and region size in pixels.
vexnar::kit::Geometry parse_geometry(const std::string &text) {
    unsigned w = 0, h = 0, ew = 0, eh = 0;
    // The extra %c makes sscanf count 5 when anything follows the last number, so
    // "4208x3120/64x64px" is refused just as a text with a part missing is.
    char tail = 0;
    // The products are formed in 64 bits, so that a huge region size cannot wrap round and pass.
    // With 64 x 64 regions the frame needs at least 4096 x 3072 pixels, which 4208x3120 meets.
    if (std::sscanf(text.c_str(), "%ux%u/%ux%u%c", &w, &h, &ew, &eh, &tail) != 4 || w == 0 || h == 0 || ew < 2 ||
        eh < 2 || w < uint64_t(VEXNAR_STATS_COLS) * ew || h < uint64_t(VEXNAR_STATS_ROWS) * eh)
        throw std::runtime_error(
            "--geometry: expected WIDTHxHEIGHT/REGIONWxREGIONH with 64 x 48 regions inside the frame, got '" + text +
            "'");
    // A region's sum of 8-bit values is one 32-bit word.
    if (uint64_t(ew / 2) * uint64_t(eh / 2) * 255u > UINT32_MAX)
        throw std::runtime_error("--geometry: regions of " + text.substr(text.find('/') + 1) +
                                 " pixels overflow a 32-bit sum");
    // From here on the frame holds all the regions and a channel's sum fits its word: for 64 x 64
    // regions it is at most 32 x 32 x 255 = 261120.
    return {w, h, ew, eh};
}

// The result follows the order of wanted, not of all, and a name given twice gives two entries.
// The callable name turns an item into the string compared, and what is the option's name that
// starts the error message.
template <class T, class Name>
std::vector<T> pick(const std::vector<T> &all, const std::vector<std::string> &wanted, Name name, const char *what) {
    // No names means no choice was made, hence everything. A caller for whom an empty list means
    // nothing has to handle that itself, as run does for the scenes.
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
            std::string known;
            for (const T &t : all) known += std::string(known.empty() ? "" : ", ") + name(t);
            throw std::runtime_error(std::string(what) + ": unknown '" + w + "' (known: " + known + ")");
        }
    }
    return out;
}

// What --scene (or a limits file) names: core and group scenes run per
// module; "photos", "motion", "flicker" and "step" (and the summary keys
// under them, "photos/own/base", "pan-photo" ...) switch on a study.
struct Selection {
    // Holds no duplicates, in the order selected; it stays empty when only studies are chosen.
    std::vector<std::string> scenes;  // of scene_list()
    bool photos = false, motion = false, flicker = false, step = false;
    // A key that leaves its colour or light open adds "*", which run takes as no filter even when
    // names stand beside it: photos/own together with photos measures both colour models.
    std::set<std::string> colours, lights;  // of the photographs; empty: all
};

// A run without --scene selects each of these in turn. The first five have to match a group in
// scene_list() and the last four a branch of select; a name that matches neither would make the
// default run throw.
const std::vector<std::string> &group_names() {
    static const std::vector<std::string> g{"core",   "gradients", "busy",    "clipped", "offcal",
                                            "photos", "motion",    "flicker", "step"};
    return g;
}

// compare stops at the end of s, so an s shorter than p is simply unequal and needs no length
// check.
bool starts_with(const std::string &s, const std::string &p) { return s.compare(0, p.size(), p) == 0; }

// Adds to what sel already holds, so one call per name builds up the union. A name nobody knows
// throws before sel is touched. Besides filling the run's selection, it serves in run to find out
// which study a limit's key belongs to.
void select(Selection &sel, const std::string &name) {
    bool found = false;
    for (const SceneInfo &i : scene_list())
        if (i.name == name || i.group == name) {
            // A scene named both by itself and through its group is kept once; otherwise pick
            // would return it twice and the plan would hold it twice.
            if (std::find(sel.scenes.begin(), sel.scenes.end(), i.name) == sel.scenes.end())
                sel.scenes.push_back(i.name);
            found = true;
        }
    // Scene and group names come first: a name is read as a study key only if no scene or group
    // has it.
    if (found) return;
    // photos[/<colour>[/<light>]], pan-photo[/<colour>], walk-photo[/<colour>]:
    // the colours and lights named, unless a key leaves them open.
    const std::size_t a = name.find('/'), b = a == std::string::npos ? a : name.find('/', a + 1);
    // "photos/camera/low" has a = 6 and b = 13, so the colour is "camera" and the light "low";
    // "photos/own" has no second slash, so the colour is the rest of the name and the light stays
    // "*".
    const std::string colour =
        a == std::string::npos ? "*" : name.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    const std::string light = b == std::string::npos ? "*" : name.substr(b + 1);
    // Without a slash a is npos, and substr then returns the whole name.
    const std::string head = name.substr(0, a);
    if (head == "photos") {
        sel.photos = true;
        // Neither name is checked here: run filters the study's lists by them and throws if
        // nothing is left.
        sel.colours.insert(colour);
        sel.lights.insert(light);
    } else if (head == "motion" || head == "pan-photo" || head == "walk-photo") {
        sel.motion = true;
        sel.colours.insert(colour);
    } else if (starts_with(name, "flicker")) {
        // Flicker and step match by prefix, so longer keys that begin with the word count too.
        // Nothing else of the key is kept: the study runs whole.
        sel.flicker = true;
    } else if (starts_with(name, "step")) {
        sel.step = true;
    } else {
        std::string known;
        for (const std::string &g : group_names()) known += (known.empty() ? "" : ", ") + g;
        throw std::runtime_error("--scene: unknown '" + name + "' (groups: " + known +
                                 "; or a scene of --help's list)");
    }
}

// Turns the options into a plan, runs the scenes and then the studies, prints the results and
// checks the limits. The limits file is read before the selection is built because it may supply
// that selection. Returns 1 if a row carries an error or a limit fails; bad input is thrown to
// main.
int run(int argc, char **argv) {
    CLI::App app{"vexnar-quality: residual colour shading on scenes built from real modules' calibration tables"};
    std::string photos_path = VEXNAR_QUALITY_PHOTOS, step_lens = VEXNAR_QUALITY_STEP_LENS;
    std::vector<std::string> photo_names;
    int motion_frames = 60;
    bool cases = false;
    std::string data = VEXNAR_QUALITY_DATA, geometry = "4208x3120/64x64", json_path, limits_path;
    std::vector<std::string> modules, scenes, modes;
    std::vector<int> thres;
    int frames = 30;
    std::string illuminants = "normal";
    app.add_option("--data", data, "the calibration tables (data/alsc_tables.json)")->capture_default_str();
    app.add_option("--module", modules, "modules, comma-separated (default: all five)")->delimiter(',');
    app.add_option("--scene", scenes,
                   "scenes or groups (core, gradients, busy, clipped, offcal, photos, motion, flicker, step; "
                   "photos/own, photos/camera/low ...), comma-separated (default: all)")
        ->delimiter(',');
    app.add_option("--photos", photos_path, "the decoded photographs (decode_photos.py)")->capture_default_str();
    app.add_option("--photo", photo_names, "photographs, comma-separated (default: all)")->delimiter(',');
    app.add_option("--motion-frames", motion_frames, "frames of the pans and walks over the photographs")
        ->check(CLI::Range(2, 1000))
        ->capture_default_str();
    app.add_option("--step-lens", step_lens, "the folder of the illuminant step's cal_3000.csv and cal_6000.csv")
        ->capture_default_str();
    app.add_flag("--cases", cases, "also print every case of the photographs and the motion");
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
    // The lambda is called on the spot, so the footer is a finished string; a scene added to
    // scene_list() appears in it without a change here.
    app.footer([] {
        std::string s = "Scenes:\n";
        for (const SceneInfo &i : scene_list()) s += "  " + i.name + " (" + i.group + "): " + i.what + "\n";
        s += "  photos: 8 photographs x colour model (own, camera) x light (base, highgain, over, low)\n"
             "  motion: the photographs panned (pan-photo) and walked (walk-photo), base light\n"
             "  flicker: the still noisy patches' frame-to-frame change, damping 65536 and 16384\n"
             "  step: the illuminant step on imx219's lens tables, damping 65536 to 8192\n";
        return s;
    }());
    // On --help or a bad argument the macro returns from run with CLI11's own exit code, so main's
    // 2 does not apply to those.
    CLI11_PARSE(app, argc, argv);

    // Tested before any file is read, so the clash does not cost a run.
    if (json_path == "-" && (emit_limits || markdown))
        throw std::runtime_error("--json - writes standard output: not with --markdown or --emit-limits");
    // Has to be taken before the limits fill these four lists, since afterwards the user's choice
    // could not be told from the file's.
    const bool selected = !modules.empty() || !scenes.empty() || !modes.empty() || !thres.empty();
    std::vector<Limit> limits;
    if (!limits_path.empty()) {
        limits = read_limits(limits_path);
        // Without a selection of its own, the check runs what the limits name.
        std::set<std::string> ms, ss, ds;
        std::set<int> ts;
        for (const Limit &l : limits) {
            // "median" and "p90" name no module, "-" names no scene and a negative thres no level,
            // so none of them may reach pick as a name. If a file holds nothing else, the list
            // stays empty and stands for all.
            if (l.module != "median" && l.module != "p90") ms.insert(l.module);
            if (l.scene != "-") ss.insert(l.scene);
            ds.insert(l.mode);
            if (l.thres >= 0) ts.insert(l.thres);
        }
        // Each list is filled only if its option was not given, so --module imx219 narrows the
        // file's selection and leaves its scenes, modes and levels in force.
        if (modules.empty()) modules.assign(ms.begin(), ms.end());
        if (scenes.empty()) scenes.assign(ss.begin(), ss.end());
        if (modes.empty()) modes.assign(ds.begin(), ds.end());
        // Walks the set backwards to get falling levels, the order of the default: {4, 8} becomes
        // 8, 4.
        if (thres.empty()) thres.assign(ts.rbegin(), ts.rend());
    }

    Selection sel;
    if (scenes.empty()) {
        for (const std::string &g : group_names()) select(sel, g);
    } else {
        for (const std::string &s : scenes) select(sel, s);
    }
    Plan plan;
    plan.geometry = parse_geometry(geometry);
    plan.frames = frames;
    plan.scenes = pick(
        scene_list(), sel.scenes, [](const SceneInfo &s) { return s.name; }, "--scene");
    // pick returns every scene for an empty list, so --scene photos would run them all as well
    // without this line.
    if (sel.scenes.empty()) plan.scenes.clear();
    plan.modes = pick(
        mode_list(), modes, [](const ModeInfo &m) { return std::string(m.name); }, "--mode");
    plan.thres_levels = thres.empty() ? std::vector<int>{8, 4} : thres;
    const std::vector<std::string> names = pick(
        module_names(), modules, [](const std::string &s) { return s; }, "--module");
    plan.modules = load_modules(data, names);
    plan.swapped = illuminants == "swapped";
    // Done before the plan is copied into the study plan, so that scenes and studies get the same
    // swapped modules.
    if (plan.swapped)
        for (Module &m : plan.modules) m = swap_illuminants(std::move(m));

    // Without a selection the limits go to check_limits as they were read.
    if (selected) {
        // A selection of one's own checks the limits of what it runs, no others.
        const auto in_plan = [&](const Limit &l) {
            // Looks for n among the names of a list. It is used with both the name and the group
            // of a scene, so a limit on a group counts as soon as one of its scenes runs.
            const auto named = [](const auto &list, const std::string &n, auto name) {
                return std::any_of(list.begin(), list.end(), [&](const auto &x) { return name(x) == n; });
            };
            // A limit stays if its module, mode, scene and level are each in the plan or a
            // placeholder: with --module imx219 the limits of imx708 go and those of "median"
            // stay.
            return (l.module == "median" || l.module == "p90" ||
                    named(plan.modules, l.module, [](const Module &m) { return m.name; })) &&
                   named(plan.modes, l.mode, [](const ModeInfo &m) { return std::string(m.name); }) &&
                   (l.scene == "-" || named(plan.scenes, l.scene, [](const SceneInfo &i) { return i.name; }) ||
                    named(plan.scenes, l.scene, [](const SceneInfo &i) { return i.group; }) ||
                    [&] {
                        // A scratch Selection makes select the parser of the key:
                        // "photos/own/base" sets one.photos, and the limit stays if the run has
                        // that study on.
                        Selection one;
                        try {
                            select(one, l.scene);
                        } catch (const std::runtime_error &) {
                            // A name that select does not know belongs to no study; the limit is
                            // dropped and the run goes on.
                            return false;
                        }
                        return (one.photos && sel.photos) || (one.motion && sel.motion) ||
                               (one.flicker && sel.flicker) || (one.step && sel.step);
                    }()) &&
                   (l.thres < 0 ||
                    std::find(plan.thres_levels.begin(), plan.thres_levels.end(), l.thres) != plan.thres_levels.end());
        };
        std::erase_if(limits, [&](const Limit &l) { return !in_plan(l); });
    }

    StudyPlan study;
    // Assigning through the base reference replaces only the Plan part and leaves the study's own
    // members, such as the colours and lights filtered below, at their defaults.
    static_cast<Plan &>(study) = plan;
    study.motion_frames = motion_frames;
    study.step_lens = step_lens;
    // With photos/own the set is {own}, and the camera model is removed. An empty set or a "*"
    // leaves the list whole.
    if (!sel.colours.empty() && !sel.colours.count("*"))
        std::erase_if(study.colours, [&](ColourModel c) { return !sel.colours.count(colour_name(c)); });
    if (!sel.lights.empty() && !sel.lights.count("*"))
        std::erase_if(study.lights, [&](const Light &l) { return !sel.lights.count(l.name); });
    // A misspelt name such as photos/red has emptied the list by now. Motion needs a colour only,
    // so the lights are tested for the photographs alone.
    if (((sel.photos || sel.motion) && study.colours.empty()) || (sel.photos && study.lights.empty()))
        throw std::runtime_error("--scene: no such colour model (own, camera) or light (base, highgain, over, low)");
    // Only a run that names no scene, by option or by limits file, may go on without the
    // photographs; otherwise load_photos throws for the missing file.
    if ((sel.photos || sel.motion) && scenes.empty() && !std::ifstream(photos_path)) {
        // Everything, on a build without the photographs: the rest, with a note.
        std::cerr << "vexnar-quality: " << photos_path
                  << ": no photographs (python3-skimage and python3-matplotlib at configure time); "
                     "photos and motion left out\n";
        sel.photos = sel.motion = false;
    }
    if (sel.photos || sel.motion) {
        std::vector<Photo> all = load_photos(photos_path);
        study.photos = pick(
            all, photo_names, [](const Photo &p) { return p.name; }, "--photo");
    }

    std::vector<Row> rows = run_plan(plan);
    const auto add = [&rows](std::vector<Row> more) { rows.insert(rows.end(), more.begin(), more.end()); };
    if (sel.photos) add(run_photos(study));
    if (sel.motion) add(run_motion(study));
    if (sel.flicker) add(run_flicker(study));
    if (sel.step) add(run_step(study));
    // Comes after the last add, because the summaries are taken over the rows of the scenes and
    // the studies together.
    const std::vector<Summary> summaries = summarise(rows);
    if (emit_limits)
        write_limits(std::cout, rows, summaries);
    else if (markdown)
        print_markdown(std::cout, plan, rows);
    else if (json_path != "-") {
        // A row with a variant is a single case, shown only with --cases. Flicker and step rows
        // stay out of this table in either case; the printers below still get the full list.
        std::vector<Row> shown;
        for (const Row &r : rows)
            if ((cases || r.variant.empty()) && r.group != "flicker" && r.group != "step") shown.push_back(r);
        print_table(std::cout, plan, shown);
        print_summaries(std::cout, summaries);
        print_kelvin(std::cout, rows);
        print_studies(std::cout, rows);
    }
    if (!json_path.empty()) {
        if (json_path == "-") {
            write_json(std::cout, plan, rows, summaries);
        } else {
            // A failed open leaves the stream in a failed state, so the one test after writing
            // reports that too.
            std::ofstream out(json_path);
            write_json(out, plan, rows, summaries);
            if (!out) throw std::runtime_error(json_path + ": cannot write");
        }
    }
    int failed = 0;
    // A row with an error fails the run even when no limits are given.
    for (const Row &r : rows) failed += r.error.empty() ? 0 : 1;
    if (!limits_path.empty()) {
        // With --json - standard output must hold nothing but the JSON, so the report moves to
        // standard error.
        std::ostream &os = json_path == "-" ? std::cerr : std::cout;
        failed += check_limits(os, limits, rows, summaries);
    }
    // The count itself would be cut to eight bits on POSIX systems, and 256 failures would then
    // read as success.
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "vexnar-quality: " << e.what() << '\n';
        // Differs from the 1 of a failed row or limit, so a script can tell a run that broke off
        // from one that measured too much shading.
        return 2;
    }
}
