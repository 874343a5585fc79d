// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <string_view>

#include "workbench/files.h"
#include "workbench/text.h"

namespace workbench {

namespace {

using nlohmann::json;

// The whole of t as an unsigned number of T; false for anything else.
template <typename T>
bool whole_number(std::string_view t, T &v) {
    // from_chars takes no leading space or sign for an unsigned type and reports overflow in ec.
    // It stops quietly at the first foreign character, hence the check on ptr: "12px" leaves 12 in
    // v but returns false, so v counts only after true.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    return !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size();
}

// "a,,b" into "a", "", "b": an empty item is one the caller refuses.
std::vector<std::string> list_items(const std::string &s) {
    std::vector<std::string> v;
    std::size_t at = 0;
    // The <= gives the empty item after a trailing comma its turn: "a," yields "a" and "", and an
    // empty string yields one empty item.
    while (at <= s.size()) {
        // Without a further comma find returns npos, the largest value, which min brings down to
        // the end of the string.
        const std::size_t end = std::min(s.find(',', at), s.size());
        v.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return v;
}

std::string size_text(uint32_t width, uint32_t height) { return std::to_string(width) + "x" + std::to_string(height); }

const std::string kLevels = "0-" + std::to_string(kTopThres);

const std::string kThresHelp =
    "thres_level 0 to " + std::to_string(kTopThres) +
    ": colour steps between neighbouring cells above level/100 (natural-log units) count as scene edges, smaller "
    "ones as shading; 0 counts every step as an edge, so every frame returns the base table, normalised; levels "
    "above " +
    std::to_string(kTopThres) + " act as " + std::to_string(kTopThres) + " (accepted up to " +
    std::to_string(kMaxThres) + ", with a warning)";
const std::string kDampingHelp =
    "The instance's temporal damping, as the Q16 speed the library takes: a * 65536 for the fraction a (" +
    std::to_string(kSlowestDamping) + " to " + std::to_string(kDampingOff) +
    ") that each frame moves the correction toward its own estimate; " + std::to_string(kDampingOff) +
    " is off, 16384 (a = 1/4) the recommended start";
constexpr const char *kModeHelp =
    "The instance's estimation mode: defined (the defined estimator, the global API's bits), robust (corrects the "
    "lens, not the scene's colours) or temporal (robust, with evidence gathered over frames); a mode this library "
    "build does not have is refused";

// The position is the mode's number: parse_mode returns it and mode_name looks it up, so the order
// must match the library's mode values. A mode count raised without a name added here would leave
// a null pointer, which the string comparison in parse_mode cannot take.
constexpr std::array<const char *, VEXNAR_MODE_COUNT> kModeNames{"defined", "robust", "temporal"};

// The kinds of value whose name the help shows (CLI11 calls a string TEXT,
// and the bash completion offers file names for TEXT alone).
constexpr const char *kSizeType = "WIDTHxHEIGHT";
constexpr const char *kListType = "LIST";

// One key of a tuning file, checked as the option of the same name is.
struct ConfigReader {
    // Held by reference, so the reader must not outlive the path it was made from. It also has to
    // stay ahead of dir, which is initialised from it.
    const fs::path &file;
    const fs::path dir = file.parent_path();

    std::string text_of(const std::string &key, const json &v) const {
        if (!v.is_string()) throw FileError(file.string() + ": \"" + key + "\" must be a string");
        return v.get<std::string>();
    }
    // The JSON parser stores a whole number without a minus sign as unsigned, so -1, 1.0 and "5"
    // are all refused here. The range is checked on the full 64 bits, before the callers narrow
    // the result, so a huge value cannot wrap into range.
    uint64_t number_of(const std::string &key, const json &v, uint64_t lo, uint64_t hi) const {
        if (!v.is_number_unsigned() || v.get<uint64_t>() < lo || v.get<uint64_t>() > hi)
            throw FileError(file.string() + ": \"" + key + "\" must be a whole number " + std::to_string(lo) + " to " +
                            std::to_string(hi));
        return v.get<uint64_t>();
    }
    // Relative paths follow the tuning file: "lens.json" in "cfg/tune.json" becomes
    // "cfg/lens.json". A tuning file named without a folder has an empty dir, and the path is then
    // left as written.
    fs::path path_of(const std::string &key, const json &v) const {
        const fs::path p = text_of(key, v);
        return p.is_absolute() || dir.empty() ? p : dir / p;
    }
    // Stores one key into s and throws on an unknown key, so that a misspelt name is reported and
    // not ignored. The number ranges are those of the command line options.
    void read(Settings &s, const std::string &key, const json &v) const {
        if (key == "frame")
            s.frame = text_of(key, v);
        else if (key == "region")
            s.region = text_of(key, v);
        else if (key == "thres")
            s.thres = unsigned(number_of(key, v, 0, kMaxThres));
        else if (key == "damping")
            s.damping = uint32_t(number_of(key, v, kSlowestDamping, kDampingOff));
        else if (key == "mode") {
            // The name is kept as text, as the option would give it, and mode_of parses it again
            // later. The call below is made for its check alone: it throws on an unknown name,
            // with the file and key in the message.
            s.mode = text_of(key, v);
            parse_mode(*s.mode, file.string() + ": \"mode\"");
        } else if (key == "lens")
            s.lens = path_of(key, v);
        else if (key == "lens_after")
            s.lens_after = path_of(key, v);
        else if (key == "applied")
            s.applied = path_of(key, v);
        else if (key == "base")
            s.base = path_of(key, v);
        else if (key == "calibration" && v.is_array())
            s.calibration_inline = calibration_prior_of(v, file.string() + ": \"calibration\"");
        else if (key == "calibration" && v.is_string())
            s.calibration = path_of(key, v);
        else if (key == "calibration")
            throw FileError(file.string() + ": \"calibration\" must be a calibration file's path or its list inline");
        else
            throw FileError(file.string() + ": unknown key \"" + shown(key) + "\" (a tuning file holds " + kConfigKeys +
                            ")");
    }
};

// The option's value where given, else the tuning file's.
template <typename T>
std::optional<T> either(const std::optional<T> &option, const std::optional<T> &file) {
    return option ? option : file;
}

// "4208x3120" into two unsigned 32-bit numbers; whether the library can
// work with them is the library's to say (see Session).
std::pair<uint32_t, uint32_t> parse_size(const std::string &s, const std::string &option) {
    // Splits at the first x, so in "4208x3120x2" the second part is "3120x2" and is refused. Zero
    // is a whole number and passes.
    const auto x = s.find('x');
    uint32_t a = 0, b = 0;
    if (x == std::string::npos || !whole_number(std::string_view(s).substr(0, x), a) ||
        !whole_number(std::string_view(s).substr(x + 1), b)) {
        throw UsageError(option + ": '" + shown(s) +
                         "' is not WIDTHxHEIGHT with unsigned 32-bit numbers, e.g. 4208x3120");
    }
    return {a, b};
}

// The smallest region that holds a pixel of each of the four Bayer
// channels; below it no colour, and so no residual, can be measured.
constexpr uint32_t kMinRegionSide = 2;

}  // namespace

// Parses the file with a callback that watches for repeated keys, then hands each top-level key to
// ConfigReader. Fields whose keys are absent stay empty, which is what lets merged and the
// defaults fill them.
Settings read_config(const fs::path &file) {
    const std::string text = read_file(file);
    json j;
    // JSON lets a key repeat and keeps the last: a tuning file's "thres" given
    // twice would silently take one of them, so a repeated key is refused by name.
    std::vector<std::vector<std::string>> open_objects;
    // The first repeated key found, kept until parsing ends, so that broken JSON is reported ahead
    // of a repeat.
    std::optional<std::string> repeated;
    // The stack holds the keys seen in each object still open, the innermost last. Keys are
    // compared within one object alone, so "kelvin" may appear in every entry of an inline
    // calibration list, while a second "thres" beside the first is caught.
    const json::parser_callback_t keys = [&](int, json::parse_event_t event, json &parsed) {
        if (event == json::parse_event_t::object_start) open_objects.emplace_back();
        if (event == json::parse_event_t::object_end && !open_objects.empty()) open_objects.pop_back();
        if (event == json::parse_event_t::key && !open_objects.empty()) {
            std::vector<std::string> &seen = open_objects.back();
            const std::string key = parsed.get<std::string>();
            if (!repeated && std::find(seen.begin(), seen.end(), key) != seen.end()) repeated = key;
            seen.push_back(key);
        }
        // True keeps the parsed value; false would make the parser discard it.
        return true;
    };
    try {
        j = json::parse(text, keys);
    } catch (const json::exception &e) {
        throw FileError(file.string() + ": not valid JSON: " + e.what());
    }
    if (repeated) throw FileError(file.string() + ": key \"" + shown(*repeated) + "\" given twice; give it once");
    if (!j.is_object()) throw FileError(file.string() + ": a tuning file is a JSON object with keys " + kConfigKeys);
    const ConfigReader reader{file};
    Settings s;
    // The parser's objects are sorted by key, so with several bad keys the one reported is the
    // first in that order and not the first in the file.
    for (const auto &[key, v] : j.items()) reader.read(s, key, v);
    return s;
}

// Each field is chosen on its own, so an option replaces just its counterpart in the file. The
// values are positional: keep them in the order of Settings' members, as several share a type and
// a swap would compile. The inline calibration has no option, so it comes from the file even when
// a calibration path is given, and calibration_of settles which counts.
Settings merged(const Settings &cli, const Settings &file) {
    return {either(cli.frame, file.frame),
            either(cli.region, file.region),
            either(cli.thres, file.thres),
            either(cli.damping, file.damping),
            either(cli.lens, file.lens),
            either(cli.applied, file.applied),
            either(cli.base, file.base),
            either(cli.mode, file.mode),
            either(cli.lens_after, file.lens_after),
            either(cli.calibration, file.calibration),
            file.calibration_inline};
}

// The text cannot answer this, since it holds the default before parsing. The option object
// belongs to the CLI11 app, so ask while that app is alive.
bool ListOption::given() const { return option != nullptr && option->count() > 0; }

// ---- the declarations ------------------------------------------------------

std::string words_type(const std::string &kind, const std::vector<std::string> &words) {
    // The opening brace at the end marks the first word, which takes no comma: LIST and three
    // modes give "LIST:{defined,robust,temporal}".
    std::string s = kind + ":{";
    for (const std::string &w : words) s += (s.back() == '{' ? "" : ",") + w;
    return s + "}";
}

// CLI11 writes to the variable by reference when it parses, so file must outlive the app's
// parsing; the same goes for the targets of the other declarations below.
void add_config(CLI::App &app, fs::path &file) {
    app.add_option("--config", file,
                   std::string("Tuning file: a JSON object with ") + kConfigKeys +
                       " (table paths relative to the file); the options override it");
}

// The fallback affects the help text alone. Pass the same one to geometry_of, or the help will
// promise a default that is not applied; with none, the sizes shown are examples and both values
// have to be supplied.
void add_geometry(CLI::App &c, Settings &s, const Geometry *fallback) {
    const Geometry &example = fallback ? *fallback : kSensor13M;
    const std::string lead = fallback ? " (default " : ", e.g. ", close = fallback ? ")" : "";
    c.add_option("--frame", s.frame,
                 "Frame size WIDTHxHEIGHT" + lead + size_text(example.width, example.height) + close)
        ->type_name(kSizeType);
    c.add_option(
         "--region", s.region,
         "Statistics region size WIDTHxHEIGHT" + lead + size_text(example.elem_width, example.elem_height) + close)
        ->type_name(kSizeType);
}

// The range reaches kMaxThres and not kTopThres, so that a level in between gets through to the
// warning in thres_of.
void add_thres(CLI::App &c, Settings &s) {
    c.add_option("--thres", s.thres, kThresHelp + " (default " + std::to_string(kDefaultThres) + ")")
        ->check(CLI::Range(0, int(kMaxThres)));
}

// The note is help text; the value used when neither the option nor the file gives one comes from
// damping_of.
void add_damping(CLI::App &c, Settings &s, const char *default_note) {
    c.add_option("--damping", s.damping, kDampingHelp + default_note)
        ->check(CLI::Range(unsigned(kSlowestDamping), unsigned(kDampingOff)));
}

// list.text must hold its default before this call, since capture_default_str copies it into the
// help. No check is attached: parse_dampings examines the list once dampings_of has chosen its
// source.
void add_damping_list(CLI::App &c, ListOption &list, const char *use) {
    list.option = c.add_option("--damping", list.text, kDampingHelp + use)->capture_default_str()->type_name(kListType);
}

// Accepts the exact lower-case names, as parse_mode does, but refuses others while the command
// line is being read.
void add_mode(CLI::App &c, Settings &s, const char *default_note) {
    c.add_option("--mode", s.mode, std::string(kModeHelp) + default_note)
        ->check(CLI::IsMember(std::vector<std::string>(kModeNames.begin(), kModeNames.end())));
}

void add_mode_list(CLI::App &c, ListOption &list, const char *use) {
    list.option = c.add_option("--mode", list.text, std::string(kModeHelp) + use)
                      ->capture_default_str()
                      ->type_name(words_type(kListType, {kModeNames.begin(), kModeNames.end()}));
}

void add_lens(CLI::App &c, Settings &s, const std::string &what, const std::string &use) {
    c.add_option("--lens", s.lens, what + " (" + kTableHelp + ")" + use);
}

void add_calibration(CLI::App &c, Settings &s) {
    c.add_option("--calibration", s.calibration,
                 "Calibration file: the module's lens tables at its calibrated colour temperatures, "
                 "[{\"kelvin\": K, \"table\": TABLE}, ...] as mesh --all writes it; the robust modes then tell a "
                 "frame-filling colour gradient of the scene from lens shading, and each frame's JSON gives the "
                 "colour temperature the estimate placed the scene at");
}

void add_seed(CLI::App &c, uint64_t &seed) {
    // CLI11 would take "-1" as 2^64 - 1, and 2^64 as 2^64 - 1 too.
    const auto check = [](const std::string &v) {
        uint64_t n = 0;
        if (v.find('-') != std::string::npos) return std::string("not negative");
        // An empty string is how a CLI11 validator says yes. The number parsed here is dropped;
        // CLI11 converts the text itself afterwards.
        return whole_number(v, n) ? std::string() : std::string("not a whole number 0 to 2^64 - 1");
    };
    c.add_option("--seed", seed, "Scene seed, 0 to 2^64 - 1")
        ->capture_default_str()
        ->check(CLI::Validator(check, "UINT64"));
}

void add_frames(CLI::App &c, int &frames, int fewest) {
    c.add_option("--frames", frames, "Frames in the sequence")
        ->capture_default_str()
        ->check(CLI::Range(fewest, kMaxFrames));
}

void add_out_folder(CLI::App &c, fs::path &out, const char *help) {
    c.add_option("--out", out, help)->capture_default_str();
}

// Zero is refused by the range and does not stand for "one per CPU"; that default applies when the
// option is left out, so jobs must already hold it.
void add_jobs(CLI::App &c, unsigned &jobs, const char *what) {
    c.add_option("--jobs", jobs,
                 std::string("Threads that run ") + what +
                     " side by side, each instance on one thread at a time, so that every result is the one --jobs 1 "
                     "gives (default: the number of CPUs; 1 runs them one after another)")
        ->check(CLI::Range(1u, kMaxJobs));
}

// ---- read back over the tuning file ------------------------------------------

Geometry geometry_of(const Settings &s, const Geometry *fallback) {
    std::optional<std::string> frame = s.frame, region = s.region;
    // Frame and region fall back separately, so a frame given alone is paired with the fallback's
    // region. The fallback is turned into text so that it passes through parse_geometry like a
    // typed value.
    if (fallback && !frame) frame = size_text(fallback->width, fallback->height);
    if (fallback && !region) region = size_text(fallback->elem_width, fallback->elem_height);
    if (!frame) throw UsageError("--frame: missing; give WIDTHxHEIGHT, e.g. 4208x3120, or \"frame\" in --config");
    if (!region) throw UsageError("--region: missing; give WIDTHxHEIGHT, e.g. 64x64, or \"region\" in --config");
    return parse_geometry(*frame, *region);
}

// The level is returned as given, not lowered to kTopThres; the warning tells the user of the
// equivalence.
unsigned thres_of(const Settings &s, std::ostream &err) {
    const unsigned level = s.thres.value_or(kDefaultThres);
    if (level > kTopThres)
        err << "vexnar-workbench: warning: --thres " << level << ": levels above " << kTopThres << " act as "
            << kTopThres << "\n";
    return level;
}

uint32_t damping_of(const Settings &s) { return s.damping.value_or(kDampingOff); }

// Parsed at each call. A name from a tuning file was checked when read, so a throw here would
// concern one set some other way.
uint32_t mode_of(const Settings &s) { return s.mode ? parse_mode(*s.mode) : VEXNAR_MODE_DEFINED; }

// A typed list wins, then the tuning file's single speed, then the default held in list.text.
// Passing the speed as text sends all three through the same checks: 16384 in the file becomes
// "16384" and then a list of one.
std::vector<uint32_t> dampings_of(const ListOption &list, const Settings &file) {
    return parse_dampings(!list.given() && file.damping ? std::to_string(*file.damping) : list.text);
}

// The same precedence as dampings_of. The tuning file's mode is one name, since its reader refuses
// a comma-separated list, so it yields one run.
std::vector<uint32_t> modes_of(const ListOption &list, const Settings &file) {
    return parse_modes(!list.given() && file.mode ? *file.mode : list.text);
}

// A path comes before an inline list, so --calibration overrides a list in the tuning file, where
// merged leaves both set.
std::optional<CalibrationPrior> calibration_of(const Settings &s) {
    if (s.calibration) return read_calibration_prior(*s.calibration);
    return s.calibration_inline;
}

// Empty for an inline list, which has no file of its own to name.
std::vector<fs::path> calibration_files(const Settings &s) {
    return s.calibration ? std::vector<fs::path>{*s.calibration} : std::vector<fs::path>{};
}

// ---- the values' text ------------------------------------------------------

Geometry parse_geometry(const std::string &frame, const std::string &region) {
    const auto [w, h] = parse_size(frame, "--frame");
    const auto [ew, eh] = parse_size(region, "--region");
    // Zero is let past on purpose and left to the library, as parse_size does: 1x64 is refused
    // here, while 2x2 and 0x64 go on.
    if ((ew != 0 && ew < kMinRegionSide) || (eh != 0 && eh < kMinRegionSide)) {
        throw UsageError("--region " + region +
                         ": a region must be at least 2x2 pixels, so that it holds a pixel of "
                         "each Bayer channel (R, Gr, Gb, B); a smaller one has no colour to measure");
    }
    return {w, h, ew, eh};
}

std::pair<unsigned, unsigned> parse_levels(const std::string &s) {
    // "10-20" gives 10 and 20, and "15" gives 15 for both ends. "-5" has an empty lower part and
    // is refused, as is "20-10", whose ends are reversed.
    const auto dash = s.find('-');
    unsigned a = 0, b = 0;
    const bool ok = dash == std::string::npos ? whole_number(s, a) && whole_number(s, b)
                                              : whole_number(std::string_view(s).substr(0, dash), a) &&
                                                    whole_number(std::string_view(s).substr(dash + 1), b);
    if (!ok || a > b) throw UsageError("--levels: '" + s + "' is not LOW-HIGH or one level, e.g. " + kLevels);
    // Testing the upper end is enough, since a <= b by now. Unlike thres_of this refuses, because
    // the levels of a sweep above kTopThres would all act as the same one.
    if (b > kTopThres)
        throw UsageError("--levels: '" + s + "': levels above " + std::to_string(kTopThres) + " act as " +
                         std::to_string(kTopThres) + "; sweep within " + kLevels);
    return {a, b};
}

// Keeps the order given and does not return an empty list: an empty string is one empty item,
// which fails the number check.
std::vector<uint32_t> parse_dampings(const std::string &s) {
    std::vector<uint32_t> v;
    for (const std::string &item : list_items(s)) {
        uint32_t d = 0;
        if (!whole_number(item, d) || !is_damping(d))
            throw UsageError("--damping: \"" + shown(item, 24) +
                             "\" is not a Q16 speed 1-65536 (give one or a list, e.g. 65536,32768,16384,8192)");
        // Numbers are compared, not their spelling, so "016384" after "16384" counts as a repeat.
        if (std::find(v.begin(), v.end(), d) != v.end())
            throw UsageError("--damping: " + item + " is given twice; each speed is one run");
        v.push_back(d);
        // Checked after the push, so exactly kMaxDampings speeds are accepted and the next one
        // throws.
        if (v.size() > kMaxDampings)
            throw UsageError("--damping: more than " + std::to_string(kMaxDampings) +
                             " speeds; each is a run of its own");
    }
    return v;
}

// A number beyond the table still gets a printable name, such as "mode 7", so results can be
// labelled without a prior check.
std::string mode_name(uint32_t mode) {
    return mode < kModeNames.size() ? kModeNames[mode] : "mode " + std::to_string(mode);
}

// Case matters and no abbreviation is taken. The option argument just opens the error message,
// which lets the tuning file reader name its own key there.
uint32_t parse_mode(const std::string &name, const std::string &option) {
    for (std::size_t m = 0; m < kModeNames.size(); ++m)
        if (name == kModeNames[m]) return uint32_t(m);
    throw UsageError(option + ": \"" + shown(name, 24) + "\" is not a mode (defined, robust or temporal)");
}

// No limit on the count is needed, as with repeats refused the list cannot grow past the number of
// known names.
std::vector<uint32_t> parse_modes(const std::string &list) {
    std::vector<uint32_t> v;
    for (const std::string &item : list_items(list)) {
        const uint32_t m = parse_mode(item);
        if (std::find(v.begin(), v.end(), m) != v.end())
            throw UsageError("--mode: " + item + " is given twice; each mode is one run");
        v.push_back(m);
    }
    return v;
}

}  // namespace workbench
