// SPDX-License-Identifier: BSD-2-Clause
// Files the workbench reads and writes: statistics grids and mesh tables as
// the device dumps them (raw little-endian words, no header), and tables as
// text (CSV or JSON). Every failure throws FileError with a message that
// names the file and the problem and quotes at most a few dozen characters
// of the input. Only regular files are read, and their size is checked
// before a byte is read. Every write goes to a freshly created temporary
// file in the target's folder that is renamed into place, so a failed write
// leaves nothing half-written.
#pragma once

#include <signal.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "workbench/frame.h"

namespace workbench {

namespace fs = std::filesystem;

struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kStatsGridBytes = VEXNAR_STATS_SIZE * 4;  // 12,288
inline constexpr std::size_t kTableBytes = VEXNAR_MESH_BYTES;          // 3,540

enum class TableFormat { kRaw, kCsv, kJson };

// By extension: .bin raw, .csv, .json.
TableFormat table_format_for(const fs::path &p);

// A table as text is about 20 KB; larger text inputs are refused unread.
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;

// The whole of regular file p, refused from its metadata when larger than
// max_bytes (or when it is a folder, a FIFO, a device or a socket).
std::string read_file(const fs::path &p, std::size_t max_bytes = kMaxTextBytes);
// The whole of regular file p, which must hold exactly `bytes` bytes; `what`
// says what such a file is, for the message.
std::string read_file_exact(const fs::path &p, std::size_t bytes, const char *what);
// The checks of read_file_exact without the reading.
void check_file_exact(const fs::path &p, std::size_t bytes, const char *what);
// Throws FileError when p is one of the files protected by a ProtectedInputs
// in scope (see below), else writes it as above.
void write_file_atomic(const fs::path &p, std::string_view bytes);

// The same, written piece by piece (a summary that grows with the run): the
// file appears, complete, at commit(); dropped uncommitted it leaves nothing.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(const fs::path &p);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;
    void append(std::string_view bytes);
    void commit();

private:
    [[noreturn]] void give_up(int e);
    struct Pending;
    fs::path target_;
    std::unique_ptr<Pending> pending_;
};

// While it lives, SIGINT, SIGTERM and SIGHUP remove the temporaries that
// write_file_atomic has open and then end the process by the signal, as
// its default action would (a signal the caller ignores stays ignored). One
// per command run; the previous handlers come back afterwards.
class TerminationCleanup {
public:
    TerminationCleanup();
    ~TerminationCleanup();
    TerminationCleanup(const TerminationCleanup &) = delete;
    TerminationCleanup &operator=(const TerminationCleanup &) = delete;

private:
    struct sigaction old_[3];
};

namespace seam {
// For tests: called once each temporary exists, before anything is written
// to it (a hook may raise a signal or throw). Null: none.
void after_temporary_created(void (*hook)(const fs::path &target, const fs::path &temporary));
}  // namespace seam

// The files a command reads, kept from its writes while the guard lives: a
// write whose target is one of them (the same path once resolved, or the
// same file under another name) throws FileError naming both, before
// anything is written. Guards nest; the workbench runs one command at a time.
class ProtectedInputs {
public:
    explicit ProtectedInputs(const std::vector<fs::path> &files);
    ~ProtectedInputs();
    ProtectedInputs(const ProtectedInputs &) = delete;
    ProtectedInputs &operator=(const ProtectedInputs &) = delete;

private:
    std::size_t mark_;
};

// Refuses (FileError) an output folder that is, or resolves
// to, the folder `recording`: compared once resolved as far as it exists,
// so "REC/missing/.." counts as REC. Call it before creating out_dir and
// again after, when every part of it resolves. A folder inside the
// recording is fine.
void check_output_folder(const fs::path &recording, const fs::path &out_dir, std::string_view command);

inline constexpr const char *kStatsGridWhat = "a statistics grid is 3072 little-endian uint32";
inline constexpr const char *kTableRawWhat = "a mesh table is 885 little-endian 32-bit words";

StatsGrid read_stats_grid(const fs::path &p);
void write_stats_grid(const fs::path &p, const StatsGrid &g);

// A plane alone, raw: 221 little-endian floats.
inline constexpr std::size_t kPlaneBytes = VEXNAR_MESH_NODES * 4;  // 884
inline constexpr const char *kPlaneRawWhat = "a plane is 221 little-endian 32-bit floats";

// A table in one file, or, where the name holds "{plane}", in four files of
// one plane each: "{plane}" replaced by r, gr, gb and b (host word 0).
vexnar_mesh_t read_table(const fs::path &p);
// The files read_table(p) reads: p, or its four per-plane files.
std::vector<fs::path> table_files(const fs::path &p);
void write_table(const fs::path &p, const vexnar_mesh_t &t);

// The encodings themselves; `name` is the file name used in messages.
StatsGrid decode_stats_grid(std::string_view bytes, const std::string &name);
std::string encode_stats_grid(const StatsGrid &g);
vexnar_mesh_t decode_table_raw(std::string_view bytes, const std::string &name);
std::string encode_table_raw(const vexnar_mesh_t &t);
vexnar_mesh_t parse_table_csv(std::string_view text, const std::string &name);
std::string table_to_csv(const vexnar_mesh_t &t);
// One plane of 13 rows of 17 gains, as text; into plane[0..220].
void parse_plane_csv(std::string_view text, const std::string &name, float *plane);
void parse_plane_json(std::string_view text, const std::string &name, float *plane);
vexnar_mesh_t parse_table_json(std::string_view text, const std::string &name);
std::string table_to_json(const vexnar_mesh_t &t);

}  // namespace workbench
