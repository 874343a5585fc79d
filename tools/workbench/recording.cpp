// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/recording.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <utility>

#include "workbench/formats.h"
#include "workbench/metrics.h"
#include "workbench/options.h"

namespace workbench {

std::string dump_file_name(std::string_view name, int32_t index) {
    return "bayer_" + std::string(name) + "_" + std::to_string(index) + ".bin";
}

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

std::string stats_name(int channel, const char *kind) {
    return "stats_" + std::string(kChannelNames[std::size_t(channel)]) + "_" + kind;
}

std::string option_name(std::string name) {
    std::replace(name.begin(), name.end(), '_', '-');
    return "--" + name;
}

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

FrameInputs read_recorded_inputs(const RecordedFrame &frame) {
    // The scan has checked every file's kind and size: one open and one read each.
    const auto &files = frame.files;
    char bytes[kStatsGridBytes];
    static_assert(kStatsGridBytes >= kTableBytes);
    const auto grid = [&](const std::string &name) {
        const fs::path &p = files.at(name);
        read_checked_file(p, bytes, kStatsGridBytes);
        return decode_stats_grid(std::string_view(bytes, kStatsGridBytes), p.string());
    };
    const auto table = [&](const char *name) {
        const fs::path &p = files.at(name);
        read_checked_file(p, bytes, kTableBytes);
        return decode_table_raw(std::string_view(bytes, kTableBytes), p.string());
    };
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
    static const std::vector<std::string> kNames = [] {
        std::vector<std::string> v = frame_buffer_names();
        v.push_back(kOutName);
        v.push_back(kModeName);
        v.push_back(kDampingName);
        return v;
    }();
    return kNames;
}

uint32_t required_buffers() { return (uint32_t{1} << frame_buffer_names().size()) - 1; }

void check_recorded_file(const std::string &name, const fs::path &p) {
    const bool is_stats = name.rfind("stats_", 0) == 0;
    if (is_setting(name))
        check_file_exact(p, kWordBytes, kWordWhat);
    else
        check_file_exact(p, is_stats ? kStatsGridBytes : kTableBytes, is_stats ? kStatsGridWhat : kTableRawWhat);
}

// "bayer_<name>_<number>.bin" into its name and number text: the number is
// what follows the last underscore, an optional minus and digits.
std::optional<std::pair<std::string, std::string>> dump_name_parts(std::string_view f) {
    constexpr std::string_view kPrefix = "bayer_", kSuffix = ".bin";
    if (f.size() <= kPrefix.size() + kSuffix.size() || !f.starts_with(kPrefix) || !f.ends_with(kSuffix))
        return std::nullopt;
    const std::string_view mid = f.substr(kPrefix.size(), f.size() - kPrefix.size() - kSuffix.size());
    const std::size_t cut = mid.rfind('_');
    if (cut == std::string_view::npos || cut == 0) return std::nullopt;
    const std::string_view num = mid.substr(cut + 1);
    const std::string_view digits = num.starts_with('-') ? num.substr(1) : num;
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return std::pair{std::string(mid.substr(0, cut)), std::string(num)};
}

}  // namespace

void write_word_file(const fs::path &p, uint32_t word) {
    std::string le(kWordBytes, '\0');
    for (std::size_t b = 0; b < kWordBytes; ++b) le[b] = char((word >> (8 * b)) & 0xFFu);
    write_file_atomic(p, le);
}

uint32_t read_word_file(const fs::path &p, const char *what) {
    const std::string bytes = read_file_exact(p, kWordBytes, what);
    uint32_t word = 0;
    for (std::size_t b = 0; b < kWordBytes; ++b) word |= uint32_t(uint8_t(bytes.at(b))) << (8 * b);
    return word;
}

std::optional<uint32_t> recorded_damping(const RecordedFrame &f) {
    const auto it = f.files.find(kDampingName);
    if (it == f.files.end()) return std::nullopt;
    const uint32_t speed = read_word_file(it->second, kWordWhat);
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
        const auto odd = odd_names_.find({e.index, b});
        f.files.emplace(names[b], dir_ / (odd != odd_names_.end() ? odd->second : dump_file_name(names[b], e.index)));
    }
    return f;
}

Recording scan_recording(const fs::path &dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) throw FileError(dir.string() + ": no such folder");
    Recording rec;
    rec.dir_ = dir;
    std::map<int32_t, uint32_t> present;  // by frame: a few bytes each, not its file names
    const auto &names = recorded_buffer_names();
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        const std::string fname = entry.path().filename().string();
        const auto parts = dump_name_parts(fname);
        if (!parts) continue;
        const auto known = std::find(names.begin(), names.end(), parts->first);
        if (known == names.end()) continue;
        const std::size_t bit = std::size_t(known - names.begin());
        int32_t index = 0;
        const std::string num = parts->second;
        const auto r = std::from_chars(num.data(), num.data() + num.size(), index);
        if (r.ec != std::errc() || r.ptr != num.data() + num.size()) continue;
        uint32_t &bits = present[index];
        const bool canonical = fname == dump_file_name(*known, index);
        if ((bits >> bit & 1u) != 0) {
            // "bayer_base_0.bin" and "bayer_base_00.bin": which one wins would depend on the folder's order.
            const auto odd = rec.odd_names_.find({index, bit});
            std::string first = odd != rec.odd_names_.end() ? odd->second : dump_file_name(*known, index),
                        second = fname;
            if (second < first) std::swap(first, second);
            throw FileError(dir.string() + ": " + first + " and " + second + " both name buffer " + *known +
                            " of frame " + std::to_string(index) + "; keep one");
        }
        bits |= uint32_t{1} << bit;
        if (!canonical) rec.odd_names_.emplace(std::pair{index, bit}, fname);
    }
    if (ec) throw FileError(dir.string() + ": cannot list folder: " + ec.message());
    rec.frames_.reserve(present.size());
    for (const auto &[index, bits] : present) {
        // A recorded output (or setting) alone is not a frame to estimate.
        if ((bits & required_buffers()) == 0) continue;
        rec.frames_.push_back({index, bits});
        const RecordedFrame f = rec.frame(rec.frames_.size() - 1);
        for (std::size_t b = 0; b < frame_buffer_names().size(); ++b) {
            if ((bits >> b & 1u) == 0)
                throw FileError((dir / dump_file_name(names[b], index)).string() + ": no such file (frame " +
                                std::to_string(index) + " needs it)");
        }
        for (const auto &[n, p] : f.files) check_recorded_file(n, p);
    }
    if (rec.frames_.empty())
        throw FileError(dir.string() + ": no recorded frames (files bayer_stats_r_cnt_<frame>.bin and the rest)");
    return rec;
}

uint32_t read_recorded_mode(const fs::path &file) { return read_word_file(file, kWordWhat); }

std::optional<uint32_t> recorded_mode(const Recording &rec) {
    // Each frame's mode: its file's, else the defined mode, as the host that
    // dumps no mode runs the defined estimator.
    std::optional<uint32_t> first_recorded;
    struct Frames {
        uint32_t mode;
        std::vector<int32_t> first;  // the first few frames in this mode, for the message
        std::size_t count = 0;
    };
    std::vector<Frames> modes;
    for (std::size_t k = 0; k < rec.size(); ++k) {
        const RecordedFrame f = rec.frame(k);
        const auto it = f.files.find(kModeName);
        const uint32_t m = it == f.files.end() ? uint32_t{VEXNAR_MODE_DEFINED} : read_recorded_mode(it->second);
        if (it != f.files.end() && !first_recorded) first_recorded = m;
        auto same = std::find_if(modes.begin(), modes.end(), [m](const Frames &e) { return e.mode == m; });
        if (same == modes.end()) same = modes.insert(modes.end(), Frames{m, {}});
        if (same->first.size() < kFramesNamed) same->first.push_back(f.index);
        ++same->count;
    }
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

std::string frame_list(const std::vector<int32_t> &first, std::size_t count) {
    std::string s = count == 1 ? "frame " : "frames ";
    for (std::size_t k = 0; k < first.size(); ++k) s += (k ? ", " : "") + std::to_string(first[k]);
    if (count > first.size()) s += " and " + std::to_string(count - first.size()) + " more";
    return s;
}

void check_recorded_geometry(const Geometry &g, const Recording &rec) {
    const RecordedFrame first = rec.frame(0);
    if (const auto why = geometry_mismatch(g, read_inputs(first.files).stats))
        throw UsageError(first.files.at(stats_name(kR, "cnt")).string() + ": " + *why);
}

bool same_gains(const vexnar_mesh_t &a, const vexnar_mesh_t &b) {
    return std::memcmp(&a.r, &b.r, sizeof a - offsetof(vexnar_mesh_t, r)) == 0;
}

std::optional<std::string> first_unusable_gain(const vexnar_mesh_t &t) {
    const auto node = first_unusable_node(t);
    return node ? std::optional(*node + "; gains must be finite and positive") : std::nullopt;
}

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
