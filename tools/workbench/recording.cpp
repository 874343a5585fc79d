// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/recording.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <memory>
#include <functional>
#include <utility>

#include "workbench/formats.h"
#include "workbench/jobs.h"
#include "workbench/metrics.h"
#include "workbench/options.h"

namespace workbench {

// Reads and writes recordings: folders with one small binary file per buffer and frame, named by
// dump_file_name. scan_recording lists a folder, reduces each frame to a bit mask, keeps aside the
// names spelled differently, and checks the files; Recording::frame later rebuilds a frame's paths
// from that index. The readers of recorded frames rely on the scan's size checks, so the scan has
// to come first. The order of recorded_buffer_names gives the mask its bits, and scanning and path
// building must agree on it. write_recorded_frame produces names the scan finds again.
std::string dump_file_name(std::string_view name, int32_t index) {
    return "bayer_" + std::string(name) + "_" + std::to_string(index) + ".bin";
}

// Ten names: cnt and sum for each of four channels, then the two tables. Their number and their
// place at the head of recorded_buffer_names decide which mask bits are required. The static is
// initialised once even when several threads arrive together, so jobs may share the reference.
const std::vector<std::string> &frame_buffer_names() {
    static const std::vector<std::string> kNames = [] {
        std::vector<std::string> v;
        for (int c = 0; c < 4; ++c) {
            v.push_back(stats_name(c, "cnt"));
            v.push_back(stats_name(c, "sum"));
        }
        v.push_back("applied");
        v.push_back("base");
        return v;
    }();
    return kNames;
}

// The channel indexes kChannelNames unchecked, so it must be 0 to 3.
std::string stats_name(int channel, const char *kind) {
    return "stats_" + std::string(kChannelNames[std::size_t(channel)]) + "_" + kind;
}

// "stats_r_cnt" becomes "--stats-r-cnt".
std::string option_name(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return "--" + name;
}

// The map needs all ten names of frame_buffer_names: at() throws std::out_of_range for an absent
// one, which is not a FileError with a path in it.
FrameInputs read_inputs(const std::map<std::string, fs::path> &files) {
    FrameInputs in;
    for (int c = 0; c < 4; ++c) {
        in.stats.ch[std::size_t(c)].cnt = read_stats_grid(files.at(stats_name(c, "cnt")));
        in.stats.ch[std::size_t(c)].sum = read_stats_grid(files.at(stats_name(c, "sum")));
    }
    in.applied = read_table(files.at("applied"));
    in.base = read_table(files.at("base"));
    return in;
}

vexnar_mesh_t read_recorded_table(const fs::path &p) {
    char bytes[kTableBytes];
    read_checked_file(p, bytes, kTableBytes);
    return decode_table_raw(std::string_view(bytes, kTableBytes), p.string());
}

FrameInputs read_recorded_inputs(const RecordedFrame &frame) {
    // The scan has checked every file's kind and size: one open and one read each.
    const auto &files = frame.files;
    // One stack buffer serves all eight grids, so each must be decoded before the next read
    // overwrites it.
    char bytes[kStatsGridBytes];
    const auto grid = [&](const std::string &name) {
        const fs::path &p = files.at(name);
        read_checked_file(p, bytes, kStatsGridBytes);
        return decode_stats_grid(std::string_view(bytes, kStatsGridBytes), p.string());
    };
    const auto table = [&](const char *name) { return read_recorded_table(files.at(name)); };
    FrameInputs in;
    for (int c = 0; c < 4; ++c) {
        in.stats.ch[std::size_t(c)].cnt = grid(stats_name(c, "cnt"));
        in.stats.ch[std::size_t(c)].sum = grid(stats_name(c, "sum"));
    }
    in.applied = table("applied");
    in.base = table("base");
    return in;
}

namespace {

// The instance's settings recorded beside a frame's buffers, one word each.
bool is_setting(const std::string &name) { return name == kModeName || name == kDampingName; }
constexpr const char *kWordWhat = "one little-endian uint32";

// Every buffer a recorded frame may hold: the inputs (all required), then the
// device's output and the settings. A frame's index entry has a bit for each.
const std::vector<std::string> &recorded_buffer_names() {
    // The inputs take bits 0 to 9, then the output bit 10, the mode bit 11 and the damping bit 12.
    // New names belong at the end, after the inputs, and the 32-bit mask limits the list to 32
    // names.
    static const std::vector<std::string> kNames = [] {
        std::vector<std::string> v = frame_buffer_names();
        v.push_back(kOutName);
        v.push_back(kModeName);
        v.push_back(kDampingName);
        return v;
    }();
    return kNames;
}

// Ten inputs give (1 << 10) - 1 = 0x3FF, the low ten bits; this holds only while the inputs come
// first in recorded_buffer_names.
uint32_t required_buffers() { return (uint32_t{1} << frame_buffer_names().size()) - 1; }

// What is neither a setting nor a stats grid is taken as a raw table, which covers the device's
// output as well as the applied and base tables.
void check_recorded_file(const std::string &name, const fs::path &p) {
    const bool is_stats = name.rfind("stats_", 0) == 0;
    if (is_setting(name))
        check_file_exact(p, kWordBytes, kWordWhat);
    else
        check_file_exact(p, is_stats ? kStatsGridBytes : kTableBytes, is_stats ? kStatsGridWhat : kTableRawWhat);
}

// "bayer_<name>_<number>.bin" into its name and number text: the number is
// what follows the last underscore, an optional minus and digits.
std::optional<std::pair<std::string_view, std::string_view>> dump_name_parts(std::string_view f) {
    constexpr std::string_view kPrefix = "bayer_", kSuffix = ".bin";
    // Prefix and suffix take 10 characters, so at least 11 are needed; this also keeps the
    // unsigned subtraction below from wrapping.
    if (f.size() <= kPrefix.size() + kSuffix.size() || !f.starts_with(kPrefix) || !f.ends_with(kSuffix))
        return std::nullopt;
    const std::string_view mid = f.substr(kPrefix.size(), f.size() - kPrefix.size() - kSuffix.size());
    // Buffer names contain underscores themselves, hence the search from the end:
    // "bayer_stats_r_cnt_12.bin" leaves "stats_r_cnt_12", which splits into "stats_r_cnt" and
    // "12". A cut at 0 would mean an empty name.
    const std::size_t cut = mid.rfind('_');
    if (cut == std::string_view::npos || cut == 0) return std::nullopt;
    const std::string_view num = mid.substr(cut + 1);
    const std::string_view digits = num.starts_with('-') ? num.substr(1) : num;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // Both views point into the caller's text and are valid only as long as it is.
    return std::pair{mid.substr(0, cut), num};
}

// Whether `num` is the number as dump_file_name spells it (no leading zero or plus, no "-0").
bool canonical_number(std::string_view num, int32_t index) {
    // The longest int32_t, "-2147483648", has 11 characters, so to_chars cannot run out of room.
    // "007" parses to 7, is spelled "7" here and so is not canonical.
    char text[16];
    const auto r = std::to_chars(text, text + sizeof text, index);
    return std::string_view(text, std::size_t(r.ptr - text)) == num;
}

// Every name in folder `dir`, given to `name` as it comes; no allocation per
// name, as a recording holds a dozen files a frame. FileError when the
// folder cannot be listed.
template <typename F>
void list_names(const fs::path &dir, F &&name) {
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) throw FileError(dir.string() + ": cannot list folder: " + std::strerror(errno));
    // Closes the folder on each way out, including an exception thrown by the callback.
    const std::unique_ptr<DIR, int (*)(DIR *)> close(d, ::closedir);
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared before each call because the callback may have left a value in it.
        errno = 0;
        const dirent *e = ::readdir(d);
        if (e == nullptr) break;
        // The view points into the directory entry, which the next readdir may overwrite, so the
        // callback must copy any name it keeps.
        name(std::string_view(e->d_name));
    }
    if (errno != 0) throw FileError(dir.string() + ": cannot list folder: " + std::strerror(errno));
}

}  // namespace

void write_word_file(const fs::path &p, uint32_t word) {
    std::string le(kWordBytes, '\0');
    // Shifting out the lowest byte first fixes the file's byte order whatever the host's: 65536 is
    // written as 00 00 01 00.
    for (std::size_t b = 0; b < kWordBytes; ++b) le[b] = char((word >> (8 * b)) & 0xFFu);
    write_file_atomic(p, le);
}

uint32_t read_word_file(const fs::path &p, const char *what) {
    const std::string bytes = read_file_exact(p, kWordBytes, what);
    uint32_t word = 0;
    // The cast to uint8_t comes first because char may be signed: a byte of 0x80 would otherwise
    // widen with its upper bits set and spoil the rest of the word.
    for (std::size_t b = 0; b < kWordBytes; ++b) word |= uint32_t(uint8_t(bytes.at(b))) << (8 * b);
    return word;
}

namespace {

// A setting's file the scan has checked: one open and one read.
uint32_t read_recorded_word(const fs::path &p) {
    char le[kWordBytes];
    read_checked_file(p, le, kWordBytes);
    uint32_t word = 0;
    for (std::size_t b = 0; b < kWordBytes; ++b) word |= uint32_t(uint8_t(le[b])) << (8 * b);
    return word;
}

}  // namespace

// No file gives nullopt, which leaves the choice of damping to the caller. The scan has checked
// only the file's size, so the value is judged here.
std::optional<uint32_t> recorded_damping(const RecordedFrame &f) {
    const auto it = f.files.find(kDampingName);
    if (it == f.files.end()) return std::nullopt;
    const uint32_t speed = read_recorded_word(it->second);
    if (!is_damping(speed))
        throw FileError(it->second.string() + ": damping " + std::to_string(speed) +
                        " is no Q16 speed (1 to 65536, 65536 off)");
    return speed;
}

RecordedFrame Recording::frame(std::size_t k) const {
    const Entry &e = frames_.at(k);
    RecordedFrame f{e.index, {}};
    const auto &names = recorded_buffer_names();
    for (std::size_t b = 0; b < names.size(); ++b) {
        if ((e.present >> b & 1u) == 0) continue;
        // A spelling such as "bayer_base_007.bin" cannot be rebuilt from the number 7, so the name
        // found by the scan takes precedence over the canonical one.
        const auto odd = odd_names_.find({e.index, b});
        f.files.emplace(names[b], dir_ / (odd != odd_names_.end() ? odd->second : dump_file_name(names[b], e.index)));
    }
    return f;
}

// With several jobs the callback may run for different frames at once, so it must write only to
// state belonging to its own k.
void for_frame_chunks(const Recording &rec, unsigned jobs, const std::function<void(std::size_t)> &frame) {
    // Rounds up so that a partly filled last chunk counts: if a chunk were 8 frames, 17 frames
    // would give (17 + 7) / 8 = 3. No frames give no chunks.
    const std::size_t chunks = (rec.size() + kFramesPerChunk - 1) / kFramesPerChunk;
    run_jobs(jobs, chunks, [&](std::size_t c) {
        for (std::size_t k = c * kFramesPerChunk; k < std::min(rec.size(), (c + 1) * kFramesPerChunk); ++k) frame(k);
    });
}

Recording scan_recording(const fs::path &dir, unsigned jobs) {
    std::error_code ec;
    // With the error_code overload a path that cannot be examined counts as no folder and ends in
    // this FileError rather than a filesystem_error.
    if (!fs::is_directory(dir, ec)) throw FileError(dir.string() + ": no such folder");
    Recording rec;
    rec.dir_ = dir;
    // The map sorts by number, so the frames come out ascending, negative ones first, whatever
    // order the folder lists them in.
    std::map<int32_t, uint32_t> present;  // by frame: a few bytes each, not its file names
    const auto &names = recorded_buffer_names();
    list_names(dir, [&](std::string_view fname) {
        const auto parts = dump_name_parts(fname);
        if (!parts) return;
        const auto known = std::find(names.begin(), names.end(), parts->first);
        if (known == names.end()) return;
        const std::size_t bit = std::size_t(known - names.begin());
        int32_t index = 0;
        const std::string_view num = parts->second;
        const auto r = std::from_chars(num.data(), num.data() + num.size(), index);
        // The text is already known to be digits with an optional minus, so what fails here is a
        // number outside int32_t, such as 2147483648; that file is passed over like any foreign
        // name.
        if (r.ec != std::errc() || r.ptr != num.data() + num.size()) return;
        uint32_t &bits = present[index];
        const bool canonical = canonical_number(num, index);
        if ((bits >> bit & 1u) != 0) {
            // "bayer_base_0.bin" and "bayer_base_00.bin": which one wins would depend on the folder's order.
            const auto odd = rec.odd_names_.find({index, bit});
            // The earlier file's name was not kept if it was canonical, so it is rebuilt from the
            // number. Sorting the two makes the message the same whichever was listed first.
            std::string first = odd != rec.odd_names_.end() ? odd->second : dump_file_name(*known, index),
                        second(fname);
            if (second < first) std::swap(first, second);
            throw FileError(dir.string() + ": " + first + " and " + second + " both name buffer " + *known +
                            " of frame " + std::to_string(index) + "; keep one");
        }
        bits |= uint32_t{1} << bit;
        // Only the unusual spellings cost a stored string; it must be a copy, as fname does not
        // outlive this call.
        if (!canonical) rec.odd_names_.emplace(std::pair{index, bit}, std::string(fname));
    });
    rec.frames_.reserve(present.size());
    for (const auto &[index, bits] : present) {
        // A recorded output (or setting) alone is not a frame to estimate.
        if ((bits & required_buffers()) != 0) rec.frames_.push_back({index, bits});
    }
    if (rec.frames_.empty())
        throw FileError(dir.string() + ": no recorded frames (files bayer_stats_r_cnt_<frame>.bin and the rest)");
    // The files' checks, a stat each, on `jobs` threads: the first fault in
    // frame order is the one reported, as on one.
    for_frame_chunks(rec, jobs, [&](std::size_t k) {
        // Missing inputs are looked for before sizes are checked, since frame(k) lists only the
        // files that are present.
        const Recording::Entry &e = rec.frames_[k];
        for (std::size_t b = 0; b < frame_buffer_names().size(); ++b) {
            if ((e.present >> b & 1u) == 0)
                throw FileError((dir / dump_file_name(names[b], e.index)).string() + ": no such file (frame " +
                                std::to_string(e.index) + " needs it)");
        }
        // Optional files that are present are checked too, which the later one-read readers count
        // on. The loop binds to a member of the temporary frame, and that keeps the temporary
        // alive until the loop ends.
        for (const auto &[n, p] : rec.frame(k).files) check_recorded_file(n, p);
    });
    return rec;
}

uint32_t read_recorded_mode(const fs::path &file) { return read_word_file(file, kWordWhat); }

// Returns the mode the frames share, or nullopt when none has a mode file, so a caller can tell a
// recorded defined mode from an assumed one.
std::optional<uint32_t> recorded_mode(const Recording &rec, unsigned jobs) {
    // Each frame's mode: its file's, else the defined mode, as the host that
    // dumps no mode runs the defined estimator. The files are read on `jobs`
    // threads, a word a frame kept, and judged in frame order.
    constexpr uint32_t kNoFile = ~uint32_t{0};
    // The marker shares the word with real modes, so it must differ from these constants or a
    // recorded mode would read as a missing file.
    static_assert(kNoFile != VEXNAR_MODE_DEFINED && kNoFile != VEXNAR_MODE_ROBUST &&
                  kNoFile != VEXNAR_MODE_ROBUST_TEMPORAL);
    // Sized in full beforehand, so each job writes only its own elements and needs no lock.
    std::vector<uint32_t> read(rec.size(), kNoFile);
    for_frame_chunks(rec, jobs, [&](std::size_t k) {
        const RecordedFrame f = rec.frame(k);
        if (const auto it = f.files.find(kModeName); it != f.files.end()) read[k] = read_recorded_word(it->second);
    });
    std::optional<uint32_t> first_recorded;
    struct Frames {
        uint32_t mode;
        std::vector<int32_t> first;  // the first few frames in this mode, for the message
        std::size_t count = 0;
    };
    std::vector<Frames> modes;
    for (std::size_t k = 0; k < rec.size(); ++k) {
        const bool has_file = read[k] != kNoFile;
        const uint32_t m = has_file ? read[k] : uint32_t{VEXNAR_MODE_DEFINED};
        if (has_file && !first_recorded) first_recorded = m;
        auto same = std::find_if(modes.begin(), modes.end(), [m](const Frames &e) { return e.mode == m; });
        // insert returns an iterator to the new group that is valid even if the vector has moved
        // its storage; groups stay in order of first appearance.
        if (same == modes.end()) same = modes.insert(modes.end(), Frames{m, {}});
        if (same->first.size() < kFramesNamed) same->first.push_back(rec.index(k));
        ++same->count;
    }
    // Frames without a file take part as well: two such frames and a third recorded as robust make
    // two groups and are refused.
    if (modes.size() > 1) {
        std::string which;
        for (const Frames &e : modes)
            which += (which.empty() ? "" : "; ") + mode_name(e.mode) + " in " + frame_list(e.first, e.count);
        throw FileError("the recorded frames disagree on the mode (" + which +
                        ", a frame without bayer_mode_<n>.bin being in the defined mode); one instance has one "
                        "mode: give --mode, or replay the frames apart");
    }
    return first_recorded;
}

// With first holding 0, 1, 2 and a count of 5 the text is "frames 0, 1, 2 and 2 more"; the count
// may exceed the list but must not be less than its size.
std::string frame_list(const std::vector<int32_t> &first, std::size_t count) {
    std::string s = count == 1 ? "frame " : "frames ";
    for (std::size_t k = 0; k < first.size(); ++k) s += (k ? ", " : "") + std::to_string(first[k]);
    if (count > first.size()) s += " and " + std::to_string(count - first.size()) + " more";
    return s;
}

// Only the first frame is compared, and the recording must hold at least one, which scan_recording
// ensures. The message names the red count file to stand for the whole frame.
void check_recorded_geometry(const Geometry &g, const Recording &rec) {
    const RecordedFrame first = rec.frame(0);
    if (const auto why = geometry_mismatch(g, read_inputs(first.files).stats))
        throw UsageError(first.files.at(stats_name(kR, "cnt")).string() + ": " + *why);
}

bool same_gains(const vexnar_mesh_t &a, const vexnar_mesh_t &b) {
    // Compares the bytes from r to the end of the struct, leaving out whatever precedes r. The
    // test is bitwise, not numeric: 0.0 and -0.0 differ, while identical NaN patterns match.
    return std::memcmp(&a.r, &b.r, sizeof a - offsetof(vexnar_mesh_t, r)) == 0;
}

std::optional<std::string> first_unusable_gain(const vexnar_mesh_t &t) {
    const auto node = first_unusable_node(t);
    return node ? std::optional(*node + "; gains must be finite and positive") : std::nullopt;
}

// Writes the ten inputs and the two settings under canonical names, so a scan needs no stored
// spellings for them; the device's output is not among them.
void write_recorded_frame(const fs::path &dir, int32_t index, const FrameStats &s, const vexnar_mesh_t &applied,
                          const vexnar_mesh_t &base, uint32_t mode, uint32_t damping_q16) {
    for (int c = 0; c < 4; ++c) {
        write_stats_grid(dir / dump_file_name(stats_name(c, "cnt"), index), s.ch[std::size_t(c)].cnt);
        write_stats_grid(dir / dump_file_name(stats_name(c, "sum"), index), s.ch[std::size_t(c)].sum);
    }
    write_file_atomic(dir / dump_file_name("applied", index), encode_table_raw(applied));
    write_file_atomic(dir / dump_file_name("base", index), encode_table_raw(base));
    write_word_file(dir / dump_file_name(kModeName, index), mode);
    write_word_file(dir / dump_file_name(kDampingName, index), damping_q16);
}

}  // namespace workbench
