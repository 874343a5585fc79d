// SPDX-License-Identifier: BSD-2-Clause
// The command line: every option declared once, here, and shared by the
// commands that take it; a tuning file (--config) under the options; the
// manual page and the bash completion made from the same declaration.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <sstream>

#include "workbench/command_support.h"
#include "workbench/text.h"

#ifndef VEXNAR_WORKBENCH_VERSION
// Must expand to a string: version_text passes it to a %s and man_page streams it.
#define VEXNAR_WORKBENCH_VERSION "unknown"
#endif

namespace workbench {
namespace {

constexpr const char *kThresHelp =
    "thres_level 0 to 10: colour steps between neighbouring cells above level/100 (natural-log units) count as "
    "scene edges, smaller ones as shading; 0 counts every step as an edge, so every frame returns the base table, "
    "normalised; levels above 10 act as 10 (accepted up to 255, with a warning)";
// No closing full stop here or in the other help texts: each command appends its own ending, such
// as " (default 65536)" or the note on lists.
constexpr const char *kDampingHelp =
    "The instance's temporal damping, as the Q16 speed the library takes: a * 65536 for the fraction a (1 to "
    "65536) that each frame moves the correction toward its own estimate; 65536 is off, 16384 (a = 1/4) the "
    "recommended start";
constexpr const char *kTableHelp =
    ".bin, .csv, .json, or NAME_{plane}.csv for one file per plane";

constexpr const char *kModeHelp =
    "The instance's estimation mode: defined (the defined estimator, the global API's bits), robust (corrects the "
    "lens, not the scene's colours) or temporal (robust, with evidence gathered over frames); a mode this library "
    "build does not have is refused";

// What a tuning file may hold, and the options override: the camera's
// geometry, threshold, damping, mode and tables.
struct Settings {
    // Every field is optional, so that "not given" stays distinct from a value equal to the
    // default; merged() depends on that. Frame and region stay text until geometry_of parses the
    // merged pair.
    std::optional<std::string> frame, region;
    std::optional<unsigned> thres;
    std::optional<uint32_t> damping;
    std::optional<fs::path> lens, applied, base;
    std::optional<std::string> mode;
};

// Shown in the help of --config, in the manual page and in the errors of read_config. A new key
// needs a change here, in the chain of read_config, in Settings and in merged().
constexpr const char *kConfigKeys = "frame, region, thres, damping, mode, lens, applied, base";

// A JSON object of the keys above; relative table paths are taken relative to
// the file's folder, as the file was written beside them. Unknown keys are
// refused by name, so that a misspelt one is not silently ignored.
Settings read_config(const fs::path &file) {
    const std::string text = read_file(file);
    json j;
    try {
        j = json::parse(text);
    } catch (const json::exception &e) {
        // Rethrown as a FileError so that the message names the file as well as the place the
        // parser stopped at.
        throw FileError(file.string() + ": not valid JSON: " + e.what());
    }
    if (!j.is_object()) throw FileError(file.string() + ": a tuning file is a JSON object with keys " + kConfigKeys);
    const fs::path dir = file.parent_path();
    Settings s;
    const auto text_of = [&](const std::string &key, const json &v) {
        if (!v.is_string()) throw FileError(file.string() + ": \"" + key + "\" must be a string");
        return v.get<std::string>();
    };
    const auto number_of = [&](const std::string &key, const json &v, uint64_t lo, uint64_t hi) {
        // The type is tested before the value is read: -1, 8.0 and "8" in quotes are all refused
        // instead of being converted. Both bounds are inclusive, and they keep the narrowing casts
        // below lossless.
        if (!v.is_number_unsigned() || v.get<uint64_t>() < lo || v.get<uint64_t>() > hi)
            throw FileError(file.string() + ": \"" + key + "\" must be a whole number " + std::to_string(lo) + " to " +
                            std::to_string(hi));
        return v.get<uint64_t>();
    };
    const auto path_of = [&](const std::string &key, const json &v) {
        const fs::path p = text_of(key, v);
        // With cams/tune.json, "lens": "cal.csv" becomes cams/cal.csv. A file given by its bare
        // name has an empty parent folder, and the path then stays relative to the working
        // directory, which is the same place.
        return p.is_absolute() || dir.empty() ? p : dir / p;
    };
    for (const auto &[key, v] : j.items()) {
        if (key == "frame") s.frame = text_of(key, v);
        else if (key == "region") s.region = text_of(key, v);
        else if (key == "thres") s.thres = unsigned(number_of(key, v, 0, 255));
        else if (key == "damping") s.damping = uint32_t(number_of(key, v, 1, VEXNAR_DAMPING_OFF));
        else if (key == "mode") {
            s.mode = text_of(key, v);
            // Called for its check alone, with a label that names the file. The text is what is
            // kept, and it is parsed again once the options have been merged over it.
            parse_mode(*s.mode, file.string() + ": \"mode\"");
        } else if (key == "lens") s.lens = path_of(key, v);
        else if (key == "applied") s.applied = path_of(key, v);
        else if (key == "base") s.base = path_of(key, v);
        else
            throw FileError(file.string() + ": unknown key \"" + valid_utf8(key) + "\" (a tuning file holds " +
                            kConfigKeys + ")");
    }
    return s;
}

// The option's value where given, else the tuning file's.
template <typename T>
std::optional<T> either(const std::optional<T> &option, const std::optional<T> &file) {
    // Presence decides, not the value: --thres 0 still wins over a file's "thres": 8.
    return option ? option : file;
}

// Works field by field, so --frame may come from the command line while the region comes from the
// file.
Settings merged(const Settings &cli, const Settings &file) {
    // The values are positional and must follow the order in which Settings declares its fields.
    // Lens, applied and base share one type, so swapping two of them would still compile.
    return {either(cli.frame, file.frame),   either(cli.region, file.region), either(cli.thres, file.thres),
            either(cli.damping, file.damping), either(cli.lens, file.lens),   either(cli.applied, file.applied),
            either(cli.base, file.base),   either(cli.mode, file.mode)};
}

// ---- the shared declarations ------------------------------------------------

void add_geometry(CLI::App *c, Settings &s, const std::string &frame_note, const std::string &region_note) {
    c->add_option("--frame", s.frame, "Frame size WIDTHxHEIGHT" + frame_note);
    c->add_option("--region", s.region, "Statistics region size WIDTHxHEIGHT" + region_note);
}

void add_thres(CLI::App *c, Settings &s) {
    // The default is named in the text only. s.thres stays empty when the option is absent, so
    // that the tuning file can supply it, and the 8 is filled in after merging. The range is the
    // one read_config accepts; levels 11 to 255 pass here and get a warning later.
    c->add_option("--thres", s.thres, std::string(kThresHelp) + " (default 8)")->check(CLI::Range(0, 255));
}

void add_damping(CLI::App *c, Settings &s) {
    // As with --thres, the default is not stored. Range takes both bounds as one type, hence the
    // 1u and the cast; a speed of 0 is refused.
    c->add_option("--damping", s.damping, std::string(kDampingHelp) + " (default 65536)")
        ->check(CLI::Range(1u, unsigned(VEXNAR_DAMPING_OFF)));
}

void add_mode(CLI::App *c, Settings &s) {
    c->add_option("--mode", s.mode, std::string(kModeHelp) + " (default defined)")
        ->check(CLI::IsMember({"defined", "robust", "temporal"}));
}

// For commands where an absent mode means defined. Replay does not use it, since there an absent
// mode has to remain absent.
uint32_t mode_of(const Settings &s) { return s.mode ? parse_mode(*s.mode) : VEXNAR_MODE_DEFINED; }

void add_out(CLI::App *c, fs::path &out, const std::string &help) {
    // The help shows the value that out holds at this moment, so its default must be set before
    // this call.
    c->add_option("--out", out, help)->capture_default_str();
}

// The geometry from the options and the tuning file; `fallback` for a
// command with a default geometry.
Geometry geometry_of(const Settings &s, const std::optional<std::pair<std::string, std::string>> &fallback = {}) {
    // Frame and region fall back separately: demo with --frame 1920x1080 alone pairs that frame
    // with its default 64x64 region.
    const std::optional<std::string> frame = s.frame ? s.frame : fallback ? std::optional(fallback->first) : std::nullopt;
    const std::optional<std::string> region =
        s.region ? s.region : fallback ? std::optional(fallback->second) : std::nullopt;
    // Reached only by commands that pass no fallback: estimate, replay and sweep. These two checks
    // run after merging, so a value from either source satisfies them.
    if (!frame) throw UsageError("--frame: missing; give WIDTHxHEIGHT, e.g. 4208x3120, or \"frame\" in --config");
    if (!region) throw UsageError("--region: missing; give WIDTHxHEIGHT, e.g. 64x64, or \"region\" in --config");
    return parse_geometry(*frame, *region);
}

// ---- the manual page and the completion, from the declaration -------------

std::string roff_escape(std::string s) {
    std::string out;
    for (char c : s) {
        // A bare backslash would start a roff escape, and a bare hyphen may be typeset as a
        // typographic one, which breaks option names copied from the page.
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    // A line that begins with a dot or an apostrophe is read as a roff request and would vanish
    // from the page. The zero-width \& in front prevents that, as for a help text beginning ".bin,
    // .csv". Only the start is guarded, so the text should be a single line.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::vector<const CLI::App *> commands_of(const CLI::App &app) {
    // With a filter CLI11 returns every declared command that passes it, not just those parsed, so
    // this works whatever the command line held. An empty group marks a hidden command.
    return app.get_subcommands([](const CLI::App *c) { return !c->get_group().empty(); });
}

std::vector<const CLI::Option *> options_of(const CLI::App &c) {
    // Leaves out the hidden options that print the page and the completion, and the positionals,
    // which man_page lists on its own.
    return c.get_options([](const CLI::Option *o) { return !o->get_group().empty() && !o->get_positional(); });
}

std::string man_page(const CLI::App &app) {
    std::ostringstream m;
    // The NAME line takes the description from after its first colon: "vexnar workbench: simulate,
    // ..." gives "simulate, ...". The app's description must therefore keep the "name: summary"
    // form.
    m << ".TH VEXNAR-WORKBENCH 1 \"\" \"vexnar " << VEXNAR_WORKBENCH_VERSION << "\" \"User Commands\"\n"
      << ".SH NAME\nvexnar\\-workbench \\- " << roff_escape(app.get_description().substr(app.get_description().find(':') + 2))
      << "\n.SH SYNOPSIS\n.B vexnar\\-workbench\n[\\fIOPTIONS\\fR] [\\fICOMMAND\\fR [\\fIOPTIONS\\fR]]\n"
      << ".SH DESCRIPTION\nWithout a command it runs \\fBdemo\\fR. Exit status: 0 success, 1 an estimation that "
         "returned an error code (or a recorded output not reproduced), 2 bad input.\n"
      << ".SH OPTIONS\n";
    const auto options = [&](const CLI::App &c) {
        for (const CLI::Option *o : options_of(c)) {
            // The second argument asks for all spellings of the option, not just one.
            m << ".TP\n.B " << roff_escape(o->get_name(false, true));
            if (o->get_type_size() != 0) m << " \\fI" << roff_escape(o->get_type_name()) << "\\fR";
            m << "\n" << roff_escape(o->get_description()) << "\n";
        }
    };
    options(app);
    m << ".SH COMMANDS\n";
    for (const CLI::App *c : commands_of(app)) {
        m << ".SS " << roff_escape(c->get_name()) << "\n" << roff_escape(c->get_description()) << "\n";
        // Positionals come before the command's options and in italics, the usual style for a word
        // the user replaces.
        for (const CLI::Option *o : c->get_options([](const CLI::Option *x) { return x->get_positional(); }))
            m << ".TP\n.I " << roff_escape(o->get_name()) << "\n" << roff_escape(o->get_description()) << "\n";
        options(*c);
    }
    m << ".SH FILES\nA tuning file (\\fB\\-\\-config\\fR) is a JSON object with the keys "
      << roff_escape(kConfigKeys) << "; options override it, and relative table paths in it are taken from its "
         "folder.\n.SH SEE ALSO\nThe workbench's documentation, docs/workbench.md in the source.\n";
    return m.str();
}

std::string bash_completion(const CLI::App &app) {
    std::ostringstream b;
    std::string commands;
    for (const CLI::App *c : commands_of(app)) commands += (commands.empty() ? "" : " ") + c->get_name();
    const auto names = [](const CLI::App &c) {
        std::string s;
        // CLI11 keeps long names without their dashes, so they are put back here, giving for
        // example "--out --frames". Short names are not offered.
        for (const CLI::Option *o : options_of(c))
            for (const std::string &n : o->get_lnames()) s += (s.empty() ? "--" : " --") + n;
        return s;
    };
    // The generated loop looks for the command among the words between the program's name and the
    // cursor. For "vexnar-workbench --json sweep --le" COMP_CWORD is 3, so words 1 and 2 are
    // scanned and cmd becomes sweep.
    b << "# bash completion for vexnar-workbench, made from its option declaration\n"
      << "_vexnar_workbench() {\n"
      << "    local cur=${COMP_WORDS[COMP_CWORD]} cmd= w\n"
      << "    for w in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n"
      << "        case $w in " << [&] {
             // The names joined by bars form one shell case pattern, demo|estimate|replay and so
             // on; the first word that matches it ends the loop.
             std::string alt;
             for (const CLI::App *c : commands_of(app)) alt += (alt.empty() ? "" : "|") + c->get_name();
             return alt;
         }() << ") cmd=$w; break ;; esac\n"
      << "    done\n"
      << "    local opts\n"
      << "    case $cmd in\n";
    // The program's options are repeated in every command's list because they may also follow the
    // command.
    for (const CLI::App *c : commands_of(app))
        b << "        " << c->get_name() << ") opts=\"" << names(*c) << " " << names(app) << "\" ;;\n";
    // Without a command yet, the command names and the program's options are offered. After one, a
    // word beginning with a dash completes to an option and any other word to a file name.
    b << "        *) opts=\"" << commands << " " << names(app) << "\" ;;\n"
      << "    esac\n"
      << "    if [[ $cur == -* || -z $cmd ]]; then\n"
      << "        COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
      << "    else\n"
      << "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
      << "    fi\n"
      << "}\n"
      << "complete -o filenames -F _vexnar_workbench vexnar-workbench\n";
    return b.str();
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

}  // namespace

// Declares the options, parses, reads the tuning file, then runs one command and returns its exit
// code. All text goes to the two streams passed in, which is how the tests capture it. argv[0]
// must be the program's name, since parsing starts after it.
int run_cli(int argc, const char *const *argv, std::ostream &out, std::ostream &err) {
    CLI::App app{"vexnar workbench: simulate, estimate, replay and plot lens colour-shading tables"};
    // No command is allowed and falls through to demo at the end; two commands are an error.
    app.require_subcommand(0, 1);
    app.set_version_flag("--version", version_text, "The workbench's version and the library's");
    fs::path config;
    bool as_json = false, quiet = false, print_man = false, print_completion = false;
    app.add_option("--config", config,
                   std::string("Tuning file: a JSON object with ") + kConfigKeys +
                       " (table paths relative to the file); the options override it");
    app.add_flag("--json", as_json, "The summary as one JSON document on standard output, for scripts");
    app.add_flag("--quiet", quiet, "No summary on standard output; errors and warnings still show");
    // Hidden: the build makes the manual page and the completion with these.
    app.add_flag("--print-man-page", print_man)->group("");
    app.add_flag("--print-bash-completion", print_completion)->group("");

    DemoOptions demo_opt;
    // Each command binds its own Settings, so one command's options never reach another. CLI11
    // writes through references during parse, so these locals must be declared in this function's
    // scope and not in an inner block.
    Settings demo_set;
    auto *demo = app.add_subcommand("demo", "Synthetic frames through a shading lens: estimate, report, draw (default)");
    add_out(demo, demo_opt.out, "Output folder");
    demo->add_option("--frames", demo_opt.frames, "Frames in the sequence")->capture_default_str()->check(CLI::Range(1, 1000));
    // CLI11 would take "-1" as 2^64 - 1.
    demo->add_option("--seed", demo_opt.seed, "Scene seed, 0 to 2^64 - 1")
        ->capture_default_str()
        ->check(CLI::Validator(
            [](const std::string &v) { return v.find('-') == std::string::npos ? std::string() : "not negative"; },
            "UINT64"));
    add_geometry(demo, demo_set, " (default 4208x3120)", " (default 64x64)");
    add_thres(demo, demo_set);
    demo->add_option("--lens", demo_set.lens,
                     std::string("Your own lens: the one this calibration table corrects (") + kTableHelp +
                         "); its fall-off is the table's inverse, 1 at the centre");
    demo->add_option("--applied", demo_set.applied,
                     "Table in effect for the statistics (default: built-in, or with --lens 90 % of its vignetting "
                     "and 45 % of its colour shading corrected)");
    demo->add_option("--base", demo_set.base,
                     "Base table of the tuning (default: built-in, or with --lens all of its vignetting and 70 % of "
                     "its colour shading)");
    demo->add_flag("--closed-loop", demo_opt.closed_loop,
                   "Each output table becomes the next frame's applied table (its statistics rendered through it)");
    add_damping(demo, demo_set);
    add_mode(demo, demo_set);

    auto *est = app.add_subcommand("estimate", "One estimation from files");
    Settings est_set;
    add_geometry(est, est_set, ", e.g. 4208x3120", ", e.g. 64x64");
    add_thres(est, est_set);
    add_mode(est, est_set);
    // The options below hold references to this map's elements. Map elements stay where they are
    // as others are added; in a vector, growth would leave the earlier references dangling.
    std::map<std::string, fs::path> est_files;
    fs::path est_from, est_out;
    int32_t est_index = 0;
    est->add_option("--from", est_from, "Folder of a recording: take the inputs of frame --index from it");
    est->add_option("--index", est_index, "Frame index within --from")->capture_default_str();
    for (const auto &n : frame_buffer_names()) {
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        const bool is_stats = n.rfind("stats_", 0) == 0;
        est->add_option(option_name(n), est_files[n], is_stats ? "Statistics grid, raw (12288 bytes)"
                                                               : "Table: .bin raw (3540 bytes), .csv or .json");
    }
    // The one option the parser itself insists on. The input buffers may also come from --from or
    // the tuning file, so their absence can be judged only after merging.
    est->add_option("--out", est_out, "Output table: .bin, .csv or .json")->required();

    auto *rep = app.add_subcommand("replay", "Run the estimation over a folder of frames recorded on a device");
    ReplayOptions rep_opt;
    Settings rep_set;
    rep->add_option("folder", rep_opt.in, "Folder of bayer_<name>_<frame>.bin files")->required();
    add_geometry(rep, rep_set, ", e.g. 4208x3120", ", e.g. 64x64");
    add_thres(rep, rep_set);
    add_out(rep, rep_opt.out, "Output folder (never the recording's)");
    bool rep_no_compare = false;
    rep->add_flag("--no-compare", rep_no_compare,
                  "A what-if run (another --thres or geometry): do not compare with the recorded outputs");
    rep->add_option("--tables", rep_opt.also_formats,
                    "Also write each output table as bayer_out_N.csv and/or .json (csv, json; repeatable)")
        ->check(CLI::IsMember({"csv", "json"}));
    add_damping(rep, rep_set);
    // Declared here instead of through add_mode because the default differs: when neither this
    // option nor the tuning file gives a mode, the recording's own mode is left to apply.
    rep->add_option("--mode", rep_set.mode,
                    std::string(kModeHelp) + " (default: the mode recorded in bayer_mode_<n>.bin, else defined)")
        ->check(CLI::IsMember({"defined", "robust", "temporal"}));

    auto *swp = app.add_subcommand("sweep", "Replay a recording at every thres_level: figures, pictures, a recommendation");
    SweepOptions swp_opt;
    Settings swp_set;
    // Kept as text and parsed after the command line, so a bad range such as 7-3 is reported by
    // parse_levels and not by CLI11.
    std::string swp_levels = "0-10";
    swp->add_option("folder", swp_opt.in, "Folder of bayer_<name>_<frame>.bin files")->required();
    add_geometry(swp, swp_set, ", e.g. 4208x3120", ", e.g. 64x64");
    swp->add_option("--levels", swp_levels, "Levels to sweep, LOW-HIGH within 0-10, or one level")->capture_default_str();
    add_out(swp, swp_opt.out, "Output folder (never the recording's)");
    // A string, since it may hold a list. It is never empty, so its value cannot tell whether the
    // option was given; count() is asked for that below.
    std::string swp_dampings = "65536";
    swp->add_option("--damping", swp_dampings,
                    std::string(kDampingHelp) + "; a comma-separated list sweeps every level at each speed")
        ->capture_default_str();
    std::string swp_modes = "defined";
    swp->add_option("--mode", swp_modes,
                    std::string(kModeHelp) + "; a comma-separated list sweeps every level in each mode")
        ->capture_default_str();
    swp->add_option("--lens", swp_set.lens,
                    std::string("The module's calibration table (") + kTableHelp +
                        "): a grey card through that lens is measured through every output, and the levels are "
                        "ranked on it");

    auto *stp = app.add_subcommand("step", "A closed-loop sequence whose light changes at a chosen frame: per damping "
                                            "speed the grey card, the table change and the frames to settle");
    StepOptions stp_opt;
    Settings stp_set;
    std::string stp_dampings = "65536,32768,16384,8192", stp_scene = "grey-card";
    add_out(stp, stp_opt.out, "Output folder");
    stp->add_option("--frames", stp_opt.frames, "Frames in the sequence")->capture_default_str()->check(CLI::Range(2, 1000));
    stp->add_option("--step-at", stp_opt.step_at, "The first frame under the new light")->capture_default_str();
    stp->add_option("--seed", stp_opt.seed, "Scene seed")->capture_default_str();
    add_geometry(stp, stp_set, " (default 1920x1080)", " (default 30x22)");
    add_thres(stp, stp_set);
    add_mode(stp, stp_set);
    stp->add_option("--lens", stp_set.lens,
                    std::string("The module's calibration table before the step (") + kTableHelp +
                        "); default: the built-in lens");
    stp->add_option("--lens-after", stp_opt.lens_after,
                    "The module's calibration table after the step (its table at the other colour temperature)");
    stp->add_option("--damping", stp_dampings,
                    std::string(kDampingHelp) + "; a comma-separated list runs the sequence once per speed")
        ->capture_default_str();
    stp->add_option("--scene", stp_scene, "What the library sees: grey-card or scene (the textured scene)")
        ->capture_default_str()
        ->check(CLI::IsMember({"grey-card", "scene"}));

    auto *plt = app.add_subcommand("plot", "Draw a table, or the ratio of two, as a PNG heatmap");
    PlotOptions plt_opt;
    plt->add_option("table", plt_opt.table, "Table: .bin, .csv or .json")->required();
    plt->add_option("--plane", plt_opt.plane, "all, r, gr, gb, b, rb or colour (R/G and B/G)")->capture_default_str();
    plt->add_option("--against", plt_opt.against, "Second table: draw the ratio table / against, centred on 1");
    plt->add_option("--out", plt_opt.out, "PNG file (default: the table's name with .png, here)");

    // The program's own options may follow the command's.
    for (CLI::App *c : {demo, est, rep, swp, stp, plt}) c->fallthrough();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // Help and version requests also arrive as a ParseError. exit() prints them to out and
        // returns 0, while real errors go to err with one of CLI11's own codes, all of which
        // become the single bad-input status.
        const int code = app.exit(e, out, err);
        return code == 0 ? kExitOk : kExitBadInput;
    }
    // Both print flags are served before the tuning file is read and before any command runs, so
    // they need no other input.
    if (print_man) {
        out << man_page(app);
        return kExitOk;
    }
    if (print_completion) {
        out << bash_completion(app);
        return kExitOk;
    }
    RunContext ctx{out, err};
    ctx.json = as_json;
    ctx.quiet = quiet;
    // Progress shows only on a terminal. The question is put to the process's standard error, even
    // when err is some other stream.
    ctx.progress = ::isatty(STDERR_FILENO) != 0 && !quiet && !as_json;
    const auto warn_thres = [&](unsigned level) {
        // Level 10 passes silently and 11 warns, then the run goes on. Sweep does not use this,
        // because it refuses levels above 10.
        if (level > 10)
            err << "vexnar-workbench: warning: --thres " << level << ": levels above 10 act as 10\n";
    };
    // It needs a name: an unnamed temporary would be destroyed at the end of this statement.
    // Declared outside the try block, it also lives through the handlers.
    const TerminationCleanup cleanup;
    try {
        // Read before the command is chosen, so a faulty tuning file stops every command, even
        // plot, which takes no setting from it.
        const Settings file = config.empty() ? Settings{} : read_config(config);
        const ProtectedInputs config_input({config});  // no output replaces the tuning file either
        // A subcommand converts to true when it was parsed. At most one can be, so the order of
        // these branches does not matter.
        if (*swp) {
            // Sweep takes the geometry, damping, mode and lens from the merged settings; a thres,
            // applied or base key in the file has no effect on it.
            const Settings s = merged(swp_set, file);
            swp_opt.geometry = geometry_of(s);
            swp_opt.levels = parse_levels(swp_levels);
            // With "damping": 16384 in the file and no --damping, the list is "16384"; with
            // --damping 65536,32768 the option wins, and with neither the default "65536" stands.
            // The file's number is turned into text so that both take the same parser.
            swp_opt.dampings = parse_dampings(swp->count("--damping") == 0 && file.damping
                                                  ? std::to_string(*file.damping)
                                                  : swp_dampings);
            swp_opt.modes = parse_modes(swp->count("--mode") == 0 && file.mode ? *file.mode : swp_modes);
            // An empty path stands for no lens, here and in the other commands.
            swp_opt.lens = s.lens.value_or(fs::path());
            return sweep_command(swp_opt, ctx);
        }
        if (*est) {
            const Settings s = merged(est_set, file);
            // Tables from the tuning file stand where --applied and --base are not given.
            if (est_files["applied"].empty() && file.applied) est_files["applied"] = *file.applied;
            if (est_files["base"].empty() && file.base) est_files["base"] = *file.base;
            EstimateOptions o;
            o.geometry = geometry_of(s);
            o.thres = s.thres.value_or(8);
            o.mode = mode_of(s);
            warn_thres(o.thres);
            for (const auto &n : frame_buffer_names()) {
                fs::path p = est_files[n];
                // Fills only what is still empty, so a single buffer of a recorded frame can be
                // swapped by naming it next to --from.
                if (p.empty() && !est_from.empty()) p = est_from / dump_file_name(n, est_index);
                // Stops at the first buffer without a path and names its option, before any
                // estimation is run.
                if (p.empty()) throw UsageError(option_name(n) + ": missing (give the file, or --from FOLDER --index N)");
                o.inputs[n] = p;
            }
            o.out = est_out;
            return estimate_command(o, ctx);
        }
        if (*rep) {
            const Settings s = merged(rep_set, file);
            rep_opt.geometry = geometry_of(s);
            rep_opt.thres = s.thres.value_or(8);
            warn_thres(rep_opt.thres);
            rep_opt.damping_q16 = s.damping.value_or(VEXNAR_DAMPING_OFF);
            // Set only when the option or the tuning file gives a mode, so the recording's mode
            // applies otherwise. A mode in the tuning file therefore overrides the recorded one
            // too.
            if (s.mode) rep_opt.mode = parse_mode(*s.mode);
            rep_opt.compare = !rep_no_compare;
            return replay_command(rep_opt, ctx);
        }
        if (*stp) {
            const Settings s = merged(stp_set, file);
            stp_opt.geometry = geometry_of(s, std::pair<std::string, std::string>{"1920x1080", "30x22"});
            stp_opt.thres = s.thres.value_or(8);
            warn_thres(stp_opt.thres);
            stp_opt.lens = s.lens.value_or(fs::path());
            // A tuning file's single speed stands where no list is given.
            stp_opt.dampings = parse_dampings(stp->count("--damping") == 0 && file.damping
                                                  ? std::to_string(*file.damping)
                                                  : stp_dampings);
            // The option's check admits just two words, so anything but grey-card is the textured
            // scene.
            stp_opt.scene_grey = stp_scene == "grey-card";
            stp_opt.mode = mode_of(s);
            return step_command(stp_opt, ctx);
        }
        if (*plt) return plot_command(plt_opt, ctx);
        // Reached by demo and by a call without a command. In the latter case no demo option can
        // have been given, so only the tuning file and the defaults count.
        const Settings s = merged(demo_set, file);
        demo_opt.geometry = geometry_of(s, std::pair<std::string, std::string>{"4208x3120", "64x64"});
        demo_opt.thres = s.thres.value_or(8);
        warn_thres(demo_opt.thres);
        demo_opt.damping_q16 = s.damping.value_or(VEXNAR_DAMPING_OFF);
        demo_opt.lens = s.lens.value_or(fs::path());
        demo_opt.applied = s.applied.value_or(fs::path());
        demo_opt.base = s.base.value_or(fs::path());
        demo_opt.mode = mode_of(s);
        return demo_command(demo_opt, ctx);
    } catch (const std::runtime_error &e) {  // FileError and UsageError: bad input, named
        // Every handler here returns the bad-input status, so the failure status for an estimation
        // can come only from a command's own return value.
        err << "vexnar-workbench: " << e.what() << "\n";
        return kExitBadInput;
    } catch (const std::bad_alloc &) {
        // This handler must stand before the one for std::exception, the base class of bad_alloc,
        // which would otherwise catch it first.
        err << "vexnar-workbench: out of memory\n";
        return kExitBadInput;
    } catch (const std::exception &e) {  // anything else is still a message and exit 2, never an abort
        err << "vexnar-workbench: " << e.what() << "\n";
        return kExitBadInput;
    } catch (...) {
        // Catches thrown values that do not derive from std::exception and so carry no message to
        // print.
        err << "vexnar-workbench: stopped by an unexpected error\n";
        return kExitBadInput;
    }
}

}  // namespace workbench
