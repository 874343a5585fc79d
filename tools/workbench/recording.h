// SPDX-License-Identifier: BSD-2-Clause
// A recording: the buffers of each frame as the device dumps them
// (bayer_<name>_<frame>.bin), found, checked and read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workbench/files.h"
#include "workbench/frame.h"

namespace workbench {

// The dump name of buffer `name` of frame `index`: "bayer_<name>_<index>.bin".
std::string dump_file_name(std::string_view name, int32_t index);

// Buffer names of one recorded frame, in the order the host dumps them:
// stats_<channel>_cnt and stats_<channel>_sum for r, gr, gb, b, then
// applied and base. The output table is "out".
const std::vector<std::string> &frame_buffer_names();
inline constexpr const char *kOutName = "out";
// The instance's estimation mode, dumped beside a frame's buffers as one
// little-endian uint32 (bayer_mode_<n>.bin, 4 bytes); a frame without it was
// made in the defined mode.
inline constexpr const char *kModeName = "mode";
inline constexpr std::size_t kWordBytes = 4;  // a setting's file
// The instance's damping speed, the Q16 word vexnar_ctx_get_damping gives,
// dumped likewise beside the mode (bayer_damping_<n>.bin, 4 bytes); a
// frame without it keeps the speed of the frame before (off at the start).
inline constexpr const char *kDampingName = "damping";
// Write and read one such little-endian uint32 file.
void write_word_file(const fs::path &p, uint32_t word);
uint32_t read_word_file(const fs::path &p, const char *what);

// "stats_<channel>_<cnt|sum>", the buffer name of one statistics grid.
std::string stats_name(int channel, const char *kind);
// The command-line option of an input buffer: "--stats-r-cnt", "--applied".
std::string option_name(std::string name);

// The ten inputs of one estimation.
struct FrameInputs {
    FrameStats stats;
    vexnar_mesh_t applied{};
    vexnar_mesh_t base{};
};
// Reads the inputs named in `files` (by buffer name); tables in any format.
FrameInputs read_inputs(const std::map<std::string, fs::path> &files);

// One frame's files, by buffer name, made when the frame is read.
struct RecordedFrame {
    int32_t index;
    std::map<std::string, fs::path> files;  // by buffer name
};

// A recording indexed by frame number: per frame its number and which of the
// optional buffers it holds, so that the index costs a few bytes a frame and
// a frame's file names are made only when it is read (an hour at 30 fps is
// 108,000 frames). A file whose frame number is spelt otherwise than the
// dump writes it ("bayer_base_00.bin") is kept by name, apart.
class Recording {
  public:
    const fs::path &folder() const { return dir_; }
    std::size_t size() const { return frames_.size(); }
    // The k-th frame in ascending frame order, with its files' names.
    RecordedFrame frame(std::size_t k) const;
    int32_t index(std::size_t k) const { return frames_.at(k).index; }

  private:
    friend Recording scan_recording(const fs::path &dir, unsigned jobs);
    struct Entry {
        int32_t index;
        uint32_t present;  // a bit per buffer it holds: the inputs, then out, mode, damping
    };
    fs::path dir_;
    std::vector<Entry> frames_;
    std::map<std::pair<int32_t, std::size_t>, std::string> odd_names_;  // (frame, buffer) -> file name
};

// The mode a recording was made in: that of its bayer_mode_<n>.bin files,
// nothing when it holds none. Every frame must agree, a frame without the
// file counting as the defined mode: FileError names the frames of each mode.
std::optional<uint32_t> recorded_mode(const Recording &rec, unsigned jobs = 1);
// The damping speed recorded with one frame (bayer_damping_<n>.bin), checked
// to be a speed; nothing when the frame has none.
std::optional<uint32_t> recorded_damping(const RecordedFrame &f);
// The mode in one bayer_mode_<n>.bin (checked as a mode file).
uint32_t read_recorded_mode(const fs::path &file);
// "frame 3", "frames 0, 1, 2" or "frames 0, 1, ... and 5 more": the first
// frames of `count` (at most kFramesNamed of them are named).
inline constexpr std::size_t kFramesNamed = 8;
std::string frame_list(const std::vector<int32_t> &first, std::size_t count);
// The inputs of a frame scan_recording has listed and checked, each file
// read with one open.
FrameInputs read_recorded_inputs(const RecordedFrame &frame);
// A raw table the scan has checked (a recorded output), read likewise.
vexnar_mesh_t read_recorded_table(const fs::path &p);
// Lists the recorded frames and checks every file of every frame, the
// device's outputs included (each a regular file of its exact size), before
// anything is written; the checks on up to `jobs` threads.
Recording scan_recording(const fs::path &dir, unsigned jobs = 1);
// frame(k) for every frame k of `rec`, in chunks of kFramesPerChunk frames
// on up to `jobs` threads, each chunk's frames in order: of the frames that
// throw, the first's exception is rethrown once all are done.
inline constexpr std::size_t kFramesPerChunk = 64;
void for_frame_chunks(const Recording &rec, unsigned jobs, const std::function<void(std::size_t)> &frame);
// Refuses (UsageError) a recording whose first frame's statistics cannot have
// been gathered at geometry g (geometry_mismatch), naming the geometry given
// and the one the counts point to, before anything is written.
void check_recorded_geometry(const Geometry &g, const Recording &rec);

// Writes the inputs of frame `index` into `dir` as the device dumps them,
// with the instance's mode and damping speed; the output, when there is one,
// is the caller's.
void write_recorded_frame(const fs::path &dir, int32_t index, const FrameStats &s, const vexnar_mesh_t &applied,
                          const vexnar_mesh_t &base, uint32_t mode, uint32_t damping_q16);

// The gains of two tables, bit for bit (the host word left out).
bool same_gains(const vexnar_mesh_t &a, const vexnar_mesh_t &b);
// A library-independent look at a table the library is about to reject.
std::optional<std::string> first_unusable_gain(const vexnar_mesh_t &t);

}  // namespace workbench
