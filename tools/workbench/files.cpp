// SPDX-License-Identifier: BSD-2-Clause
#include "workbench/files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

namespace workbench {
namespace {

[[noreturn]] void fail(const std::string &name, const std::string &problem) { throw FileError(name + ": " + problem); }

std::string errno_text(int e) { return std::strerror(e); }

// A file descriptor closed on every way out.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports the close's errno (0 when it succeeded).
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

  private:
    int fd_;
};

// Opens p for reading and returns its size; only a regular file passes.
// O_NONBLOCK: opening a FIFO must not wait for a writer.
std::size_t open_regular(const fs::path &p, Fd &fd) {
    fd.reset(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int e = errno;
        if (e == ENOENT) fail(p.string(), "no such file");
        fail(p.string(), "cannot open: " + errno_text(e));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(p.string(), "cannot read: " + errno_text(errno));
    if (S_ISDIR(st.st_mode)) fail(p.string(), "is a folder, expected a file");
    if (!S_ISREG(st.st_mode)) fail(p.string(), "is not a regular file (a device, FIFO or socket)");
    return static_cast<std::size_t>(st.st_size);
}

// Reads exactly `size` bytes, the size fstat gave.
std::string read_all(const fs::path &p, const Fd &fd, std::size_t size) {
    std::string bytes(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(p.string(), "cannot read: " + errno_text(errno));
        if (n == 0) fail(p.string(), "changed while being read");
        done += static_cast<std::size_t>(n);
    }
    char extra;
    ssize_t n;
    do {
        n = ::read(fd.get(), &extra, 1);
    } while (n < 0 && errno == EINTR);
    if (n != 0) fail(p.string(), n < 0 ? "cannot read: " + errno_text(errno) : "changed while being read");
    return bytes;
}

}  // namespace

void check_size(std::size_t size, std::size_t want, const std::string &name, const char *what) {
    if (size != want) {
        fail(name,
             "wrong size: " + std::to_string(size) + " bytes, expected " + std::to_string(want) + " (" + what + ")");
    }
}

std::string read_file(const fs::path &p, std::size_t max_bytes) {
    Fd fd(-1);
    const std::size_t size = open_regular(p, fd);
    if (size > max_bytes) {
        fail(p.string(), "too large: " + std::to_string(size) + " bytes; inputs of this kind are at most " +
                             std::to_string(max_bytes) + " bytes");
    }
    return read_all(p, fd, size);
}

std::string read_file_exact(const fs::path &p, std::size_t bytes, const char *what) {
    Fd fd(-1);
    check_size(open_regular(p, fd), bytes, p.string(), what);
    return read_all(p, fd, bytes);
}

void read_checked_file(const fs::path &p, char *to, std::size_t bytes) {
    // O_NONBLOCK: a file swapped for a FIFO since the check must not wait for a writer.
    Fd fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) fail(p.string(), "cannot open: " + errno_text(errno));
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::read(fd.get(), to + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(p.string(), "cannot read: " + errno_text(errno));
        if (n == 0) fail(p.string(), "changed while being read");
        done += static_cast<std::size_t>(n);
    }
}

void check_file_exact(const fs::path &p, std::size_t bytes, const char *what) {
    // From the metadata alone: a recording's every file is checked before its
    // frames are read, and opening each twice would double the cost of a replay.
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        const int e = errno;
        if (e == ENOENT) fail(p.string(), "no such file");
        fail(p.string(), "cannot open: " + errno_text(e));
    }
    if (S_ISDIR(st.st_mode)) fail(p.string(), "is a folder, expected a file");
    if (!S_ISREG(st.st_mode)) fail(p.string(), "is not a regular file (a device, FIFO or socket)");
    check_size(static_cast<std::size_t>(st.st_size), bytes, p.string(), what);
}

namespace {

// The protected inputs, by resolved path and by file identity (which also
// catches another name of the same file, a hard link), each with the name
// it was given, for the message; one set per guard in scope, by the guard's
// number. Replays of several recordings run side by side, each with its
// guard: the sets are shared under a lock, and each guard removes its own.
struct ProtectedSet {
    std::map<std::string, std::string> by_path;
    std::map<std::pair<dev_t, ino_t>, std::string> by_file;
    std::map<std::pair<dev_t, ino_t>, fs::path> folders;  // every file in them, by the folder's identity
};

std::optional<std::pair<dev_t, ino_t>> identity_of(const fs::path &p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return std::pair{st.st_dev, st.st_ino};
}
std::mutex g_protected_lock;
std::map<std::size_t, ProtectedSet> g_protected;
std::size_t g_next_guard = 0;

fs::path resolved_path(const fs::path &p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(p, ec);
    if (ec) r = fs::absolute(p, ec).lexically_normal();
    // "REC/missing/.." resolves to "REC/": the same folder as "REC".
    if (!r.has_filename() && r.has_relative_path()) r = r.parent_path();
    return r;
}

// The input that writing p would replace, if any (its name as given).
std::optional<std::string> protected_target(const fs::path &p) {
    bool paths = false, files = false, folders = false;
    {
        const std::lock_guard lock(g_protected_lock);
        for (const auto &[guard, set] : g_protected) {
            paths = paths || !set.by_path.empty();
            files = files || !set.by_file.empty();
            folders = folders || !set.folders.empty();
        }
    }
    // Only what some guard compares is looked up: a replay writing thousands
    // of tables resolves no path and stats only the target's folder.
    const std::string r = paths ? resolved_path(p).string() : std::string();
    struct stat st {};
    const bool exists = files && ::stat(p.c_str(), &st) == 0;
    // The folder the write lands in, as the kernel resolves it.
    const auto folder = folders ? identity_of(p.has_parent_path() ? p.parent_path() : fs::path(".")) : std::nullopt;
    const std::lock_guard lock(g_protected_lock);
    for (const auto &[guard, set] : g_protected) {
        if (const auto it = set.by_path.find(r); it != set.by_path.end()) return it->second;
        if (exists)
            if (const auto it = set.by_file.find({st.st_dev, st.st_ino}); it != set.by_file.end()) return it->second;
        if (folder)
            if (const auto it = set.folders.find(*folder); it != set.folders.end())
                return (it->second / p.filename()).string();
    }
    return std::nullopt;
}

}  // namespace

ProtectedInputs::ProtectedInputs(const std::vector<fs::path> &files, const std::vector<fs::path> &folders) {
    ProtectedSet set;
    for (const fs::path &d : folders)
        if (const auto id = identity_of(d)) set.folders.emplace(*id, d);
    for (const fs::path &f : files) {
        if (f.empty()) continue;
        set.by_path.emplace(resolved_path(f).string(), f.string());
        struct stat st {};
        if (::stat(f.c_str(), &st) == 0) set.by_file.emplace(std::pair{st.st_dev, st.st_ino}, f.string());
    }
    const std::lock_guard lock(g_protected_lock);
    mark_ = g_next_guard++;
    g_protected.emplace(mark_, std::move(set));
}

ProtectedInputs::~ProtectedInputs() {
    const std::lock_guard lock(g_protected_lock);
    g_protected.erase(mark_);
}

void check_output_folder(const fs::path &recording, const fs::path &out_dir, std::string_view command) {
    std::error_code ec;
    if (resolved_path(recording) == resolved_path(out_dir) || (fs::equivalent(recording, out_dir, ec) && !ec)) {
        fail(out_dir.string(), "is the recording's folder; " + std::string(command) +
                                   " never writes among its inputs (a folder inside it will do)");
    }
}

namespace {

// The temporaries being written, for the signal handler: a fixed table of
// paths, so that the handler only reads memory and calls unlink (both
// async-signal-safe). A slot's path is complete before it is marked used.
constexpr std::size_t kPendingSlots = 8;
constexpr std::size_t kPendingPathBytes = 4096;
// A slot is claimed (kClaimed) by one thread at a time before its path is
// written, and read by the handler only once it is kUsed.
char g_pending_path[kPendingSlots][kPendingPathBytes];
constexpr int kFree = 0, kClaimed = 1, kUsed = 2;
std::atomic<int> g_pending_used[kPendingSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// SIGINT, SIGTERM and SIGHUP are blocked (in this thread) while a temporary
// is created and registered, and while it is renamed and released, so the
// handler never misses one this thread has made. Threads that write besides
// the command's own (replays side by side) are started with those signals
// blocked (spawn_workers), so only the command's thread, which then writes
// nothing, takes them; a temporary such a thread is creating the moment the
// signal comes may be left behind.
class TerminationBlocked {
  public:
    TerminationBlocked() {
        sigset_t s;
        sigemptyset(&s);
        for (int sig : kTerminationSignals) sigaddset(&s, sig);
        pthread_sigmask(SIG_BLOCK, &s, &old_);
    }
    ~TerminationBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    TerminationBlocked(const TerminationBlocked &) = delete;
    TerminationBlocked &operator=(const TerminationBlocked &) = delete;
    static constexpr int kTerminationSignals[3] = {SIGINT, SIGTERM, SIGHUP};

  private:
    sigset_t old_;
};

// kTemporaryNameChars characters no other temporary of this process picks
// and another process cannot guess: a random seed per process mixed with a
// count (splitmix64's finaliser), from an alphabet of 62.
constexpr std::size_t kTemporaryNameChars = 6;
std::string temporary_name_suffix() {
    static const uint64_t seed = (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
    static std::atomic<uint64_t> count{0};
    uint64_t z = seed + 0x9E3779B97F4A7C15u * (count.fetch_add(1) + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(kTemporaryNameChars, '\0');
    for (char &c : s) {
        c = kAlphabet[z % (sizeof kAlphabet - 1)];
        z /= sizeof kAlphabet - 1;
    }
    return s;
}

// Creates a file that did not exist under `stem` and a fresh suffix, as
// mkstemp does (O_EXCL: nothing planted there is followed or reused), but
// with the mode any new file gets (the umask, or the folder's default ACL),
// so that no fchmod follows. The path in `path`; -1 and errno on failure.
int create_exclusive(const std::string &stem, std::string &path) {
    constexpr int kAttempts = 100;
    for (int k = 0; k < kAttempts; ++k) {
        path = stem + temporary_name_suffix();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Whether a file may be made unnamed in its folder (O_TMPFILE) and named
// once written, by a link from /proc/self/fd, which needs no privilege.
bool can_link_unnamed() {
#ifdef O_TMPFILE
    static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
    return proc;
#else
    return false;
#endif
}

// A temporary file, removed unless put in place. Where the system allows, it
// has no name until it is complete: a link gives it the target's name in one
// step, and nothing is left to remove whatever ends the process (a replay
// writes thousands, and each name made and renamed costs the folder two
// updates more). Elsewhere, and to replace an existing file, it is created
// exclusively under a random name (nothing planted in the folder is
// followed or reused), registered for the signal handler, and renamed into
// place.
class Temporary {
  public:
    explicit Temporary(const fs::path &target)
        : stem_(((target.has_parent_path() ? target.parent_path() : fs::path(".")) /
                 ("." + target.filename().string() + "."))
                    .string()) {
#ifdef O_TMPFILE
        if (can_link_unnamed()) {
            const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
            fd_ = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                unnamed_ = true;
                path_ = self_link();
                return;
            }
        }
#endif
        const TerminationBlocked blocked;
        std::string tmp;
        fd_ = create_exclusive(stem_, tmp);
        if (fd_ >= 0) named(tmp);
    }
    ~Temporary() {
        if (fd_ >= 0) ::close(fd_);
        if (created_) ::unlink(path_.c_str());  // not renamed into place: nothing is left
        release();
    }
    Temporary(const Temporary &) = delete;
    Temporary &operator=(const Temporary &) = delete;

    int fd() const { return fd_; }
    const fs::path &path() const { return path_; }
    // Closes the file; the close's errno, 0 when it succeeded. An unnamed
    // file stays open until it has its name (closed, it would be gone).
    int close() {
        if (unnamed_) return 0;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }
    // Puts the file in place as `target`; the errno of what failed, 0 when it succeeded.
    int rename_to(const fs::path &target) {
        if (!unnamed_) return rename_named(target);
        const std::string self = self_link();
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            unnamed_ = false;
            if (close() == 0) return 0;
            const int e = errno;
            ::unlink(target.c_str());  // what may not have been written is not left under the name
            return e;
        }
        if (errno != EEXIST) return errno;
        // A file of that name is replaced: the complete file gets a fresh
        // hidden name, then is renamed over it in one step.
        {
            const TerminationBlocked blocked;
            constexpr int kAttempts = 100;
            std::string tmp;
            int e = EEXIST;
            for (int k = 0; k < kAttempts && e == EEXIST; ++k) {
                tmp = stem_ + temporary_name_suffix();
                e = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
            }
            if (e != 0) return e;
            unnamed_ = false;
            named(tmp);
        }
        if (const int e = close(); e != 0) return e;
        return rename_named(target);
    }

  private:
    std::string self_link() const { return "/proc/self/fd/" + std::to_string(fd_); }
    // The file is now `tmp`, to remove unless renamed, and known to the
    // signal handler (the caller blocks the termination signals).
    void named(const std::string &tmp) {
        path_ = tmp;
        created_ = true;
        if (tmp.size() >= kPendingPathBytes) return;
        for (std::size_t k = 0; k < kPendingSlots; ++k) {
            int free = kFree;
            if (!g_pending_used[k].compare_exchange_strong(free, kClaimed)) continue;
            std::memcpy(g_pending_path[k], tmp.c_str(), tmp.size() + 1);
            g_pending_used[k].store(kUsed);
            slot_ = k;
            break;
        }
    }
    int rename_named(const fs::path &target) {
        const TerminationBlocked blocked;
        if (::rename(path_.c_str(), target.c_str()) != 0) return errno;
        created_ = false;
        release();
        return 0;
    }
    void release() {
        if (slot_ < kPendingSlots) g_pending_used[slot_].store(kFree);
        slot_ = kPendingSlots;
    }
    std::string stem_;  // the folder and ".<target's name>.", to which a random suffix is added
    fs::path path_;
    int fd_ = -1;
    bool unnamed_ = false;  // an O_TMPFILE file, not yet linked
    bool created_ = false;  // the file exists under path_ and is ours to remove
    std::size_t slot_ = kPendingSlots;
};

void (*g_after_temporary)(const fs::path &target, const fs::path &temporary) = nullptr;

// The frame loops running (several replays side by side each have one); the
// signal that asked them to stop, 0 for none. Lock-free atomics, so that the
// handler and the loops' threads may all touch them.
std::atomic<int> g_in_frame_loop{0};
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void remove_temporaries() {
    for (std::size_t k = 0; k < kPendingSlots; ++k)
        if (g_pending_used[k].load() == kUsed) ::unlink(g_pending_path[k]);
}

extern "C" void remove_temporaries_and_die(int sig) {
    int none = 0;
    if (g_in_frame_loop.load() != 0 && g_stop_signal.compare_exchange_strong(none, sig)) {
        // The loops stop at their next frame and commit what they have.
        return;
    }
    remove_temporaries();
    // The default action, so the caller sees the signal as the cause.
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

namespace seam {
void after_temporary_created(void (*hook)(const fs::path &target, const fs::path &temporary)) {
    g_after_temporary = hook;
}
}  // namespace seam

TerminationCleanup::TerminationCleanup() {
    struct sigaction sa {};
    sa.sa_handler = remove_temporaries_and_die;
    sigemptyset(&sa.sa_mask);
    for (std::size_t k = 0; k < 3; ++k) {
        ::sigaction(TerminationBlocked::kTerminationSignals[k], nullptr, &old_[k]);
        // A signal the caller ignores (nohup, a shell's background job) stays ignored.
        if (old_[k].sa_handler != SIG_IGN) ::sigaction(TerminationBlocked::kTerminationSignals[k], &sa, nullptr);
    }
}

TerminationCleanup::~TerminationCleanup() {
    for (std::size_t k = 0; k < 3; ++k) ::sigaction(TerminationBlocked::kTerminationSignals[k], &old_[k], nullptr);
}

FrameLoop::FrameLoop() {
    // The first loop of a run starts with no stop asked; one beside it keeps what was asked.
    if (g_in_frame_loop.fetch_add(1) == 0) g_stop_signal.store(0);
}

FrameLoop::~FrameLoop() { g_in_frame_loop.fetch_sub(1); }

void FrameLoop::stop_point() {
    if (const int sig = g_stop_signal.load(); sig != 0) throw Stopped(sig);
}

void end_by_signal(int sig) {
    remove_temporaries();
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, sig);
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig);  // not reached: the default action of these signals ends the process
}

// What appends gather before they are written: a summary's lines go to the
// file a few dozen at a time rather than with a write each.
constexpr std::size_t kAppendBufferBytes = std::size_t{64} << 10;

struct AtomicFileWriter::Pending {
    explicit Pending(const fs::path &target) : tmp(target) {}
    Temporary tmp;
    std::string buffered;
};

AtomicFileWriter::AtomicFileWriter(const fs::path &p) : target_(p) {
    if (const auto q = protected_target(p))
        fail(p.string(), "would replace the input " + *q + "; choose another output");
    pending_ = std::make_unique<Pending>(p);
    if (pending_->tmp.fd() < 0) {
        // A missing folder is named as such; it is looked for only then, not at every write.
        const int e = errno;
        const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) fail(p.string(), "cannot write: folder " + dir.string() + " does not exist");
        fail(p.string(), "cannot write: " + errno_text(e));
    }
    if (g_after_temporary != nullptr) g_after_temporary(p, pending_->tmp.path());
}

AtomicFileWriter::~AtomicFileWriter() = default;

void AtomicFileWriter::give_up(int e) {
    pending_.reset();
    fail(target_.string(), "cannot write: " + errno_text(e));
}

void AtomicFileWriter::write_out(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(pending_->tmp.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) give_up(errno);
        done += static_cast<std::size_t>(n);
    }
}

void AtomicFileWriter::flush() {
    std::string &b = pending_->buffered;
    write_out(b);
    b.clear();
}

void AtomicFileWriter::append(std::string_view bytes) {
    if (!pending_) fail(target_.string(), "cannot write: already finished");
    std::string &b = pending_->buffered;
    if (b.size() + bytes.size() <= kAppendBufferBytes) {
        b.append(bytes);
        return;
    }
    flush();
    if (bytes.size() < kAppendBufferBytes)
        b.append(bytes);
    else
        write_out(bytes);
}

void AtomicFileWriter::commit() {
    if (!pending_) fail(target_.string(), "cannot write: already finished");
    flush();
    if (const int e = pending_->tmp.close(); e != 0) give_up(e);
    if (const int e = pending_->tmp.rename_to(target_); e != 0) give_up(e);
    pending_.reset();
}

void write_file_atomic(const fs::path &p, std::string_view bytes) {
    AtomicFileWriter w(p);
    w.append(bytes);
    w.commit();
}

void make_folder(const fs::path &dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) throw FileError(dir.string() + ": cannot create folder: " + ec.message());
}

bool same_folder(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace workbench
