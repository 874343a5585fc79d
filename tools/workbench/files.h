// SPDX-License-Identifier: BSD-2-Clause
// Safe file handling for the workbench: only regular files are read, their
// size checked before a byte is read, and every failure throws FileError
// with a message that names the file and the problem. Every write goes to a
// temporary file in the target's folder that is put in place complete in one
// step (an unnamed file linked under the target's name where the system has
// them, else a freshly created one renamed into place), so a failed write
// leaves nothing half-written, and no write may replace one of the command's
// own inputs.
#pragma once

#include <signal.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace workbench {

namespace fs = std::filesystem;

struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A table as text is about 20 KB; larger text inputs are refused unread.
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;

// The whole of regular file p, refused from its metadata when larger than
// max_bytes (or when it is a folder, a FIFO, a device or a socket).
std::string read_file(const fs::path &p, std::size_t max_bytes = kMaxTextBytes);
// The whole of regular file p, which must hold exactly `bytes` bytes; `what`
// says what such a file is, for the message.
std::string read_file_exact(const fs::path &p, std::size_t bytes, const char *what);
// A file check_file_exact has passed, read into `to` with one open: exactly
// `bytes` bytes, FileError when it has become shorter or unreadable since.
void read_checked_file(const fs::path &p, char *to, std::size_t bytes);
// The checks of read_file_exact without the reading, from the file's
// metadata (one that cannot be read is found when it is read).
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
    void write_out(std::string_view bytes);
    void flush();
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

// A command's frame loop, while it lives: the first SIGINT, SIGTERM or SIGHUP
// only asks the loop to stop, so that the frame in progress finishes and the
// unwinding commits the summary marked incomplete (PartialSummary), after
// which the command ends by that signal (end_by_signal). A second signal, or
// one outside a frame loop, ends the process at once as above. SIGKILL
// cannot be caught: it leaves no summary, and the named temporaries (unnamed
// ones vanish with the process) in place.
class FrameLoop {
  public:
    FrameLoop();
    ~FrameLoop();
    FrameLoop(const FrameLoop &) = delete;
    FrameLoop &operator=(const FrameLoop &) = delete;
    // Between two frames: throws Stopped when a signal asked the loop to stop.
    static void stop_point();
};
struct Stopped : std::runtime_error {
    explicit Stopped(int s) : std::runtime_error("stopped by signal " + std::to_string(s)), signal(s) {}
    int signal;
};
// Ends the process by `sig` as its default action would, after removing any
// temporary still open.
[[noreturn]] void end_by_signal(int sig);

namespace seam {
// For tests: called once each temporary exists, before anything is written
// to it (a hook may raise a signal or throw). Null: none.
void after_temporary_created(void (*hook)(const fs::path &target, const fs::path &temporary));
}  // namespace seam

// The files a command reads, kept from its writes while the guard lives: a
// write whose target is one of them (the same path once resolved, or the
// same file under another name) throws FileError naming both, before
// anything is written. Guards nest, and guards of commands run side by side
// (a replay of several recordings) protect each other's inputs too.
// A folder given in `folders` (a recording) protects every file directly in
// it, however the folder is named, without a list of them: the guard's memory
// does not grow with the recording.
class ProtectedInputs {
  public:
    explicit ProtectedInputs(const std::vector<fs::path> &files, const std::vector<fs::path> &folders = {});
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

// Creates `dir` and its parents as needed; FileError when it cannot.
void make_folder(const fs::path &dir);
// Whether a and b are one folder (or file), however named.
bool same_folder(const fs::path &a, const fs::path &b);

// Throws FileError naming `name` unless `size` is `want`; `what` says what
// such a file is, for the message.
void check_size(std::size_t size, std::size_t want, const std::string &name, const char *what);

}  // namespace workbench
