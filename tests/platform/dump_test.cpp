// SPDX-License-Identifier: BSD-2-Clause
// The debug dump, tested through vexnar::dump_data_to
// in a temporary directory. Nothing here writes to the build's dump
// directory (by default /data/misc/camera).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/dump.h"
#include "vexnar.h"

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> pattern(std::size_t n, unsigned seed) {
    std::vector<unsigned char> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>((i * 131u + seed * 7u + (i >> 8)) & 0xFFu);
    return v;
}

std::vector<unsigned char> contents(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> entries(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

class Dump : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "vexnar_dump_XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    void dump(const void *buf, uint32_t count, const char *name, int32_t index) const {
        vexnar::dump_data_to(dir_.c_str(), buf, count, name, index);
    }
    fs::path dir_;
};

TEST_F(Dump, SixteenBytesToStatsThree) {
    const auto data = pattern(16, 1);
    dump(data.data(), 16, "stats", 3);
    EXPECT_EQ(entries(dir_), std::vector<std::string>{"bayer_stats_3.bin"});
    EXPECT_EQ(contents(dir_ / "bayer_stats_3.bin"), data);
}

TEST_F(Dump, NegativeIndexKeepsItsSign) {
    const auto data = pattern(5, 2);
    dump(data.data(), 5, "stats", -1);
    dump(data.data(), 5, "stats", INT32_MIN);
    dump(data.data(), 5, "x", INT32_MAX);
    EXPECT_EQ(entries(dir_), (std::vector<std::string>{"bayer_stats_-1.bin", "bayer_stats_-2147483648.bin",
                                                       "bayer_x_2147483647.bin"}));
    EXPECT_EQ(contents(dir_ / "bayer_stats_-1.bin"), data);
}

TEST_F(Dump, ZeroBytesCreateAnEmptyFile) {
    const unsigned char byte = 0x11;
    dump(&byte, 0, "empty", 0);
    ASSERT_TRUE(fs::exists(dir_ / "bayer_empty_0.bin"));
    EXPECT_EQ(fs::file_size(dir_ / "bayer_empty_0.bin"), 0u);
}

// Mended: the file is truncated on open, so a shorter second dump leaves no
// bytes of the first behind (the Part kept bytes 8 to 15).
TEST_F(Dump, ShorterDumpReplacesTheWholeFile) {
    const auto first = pattern(16, 3);
    const auto second = pattern(8, 4);
    dump(first.data(), 16, "stats", 3);
    dump(second.data(), 8, "stats", 3);
    EXPECT_EQ(contents(dir_ / "bayer_stats_3.bin"), second);
}

TEST_F(Dump, OverwritesAnExistingLongerFile) {
    {
        std::ofstream out(dir_ / "bayer_old_7.bin", std::ios::binary);
        out << std::string(4096, 'z');
    }
    const auto data = pattern(10, 5);
    dump(data.data(), 10, "old", 7);
    EXPECT_EQ(contents(dir_ / "bayer_old_7.bin"), data);
}

TEST_F(Dump, NullBufferCreatesNoFile) {
    dump(nullptr, 16, "stats", 3);
    dump(nullptr, 0, "stats", 4);
    EXPECT_TRUE(entries(dir_).empty());
}

TEST_F(Dump, NullBufferLeavesAnExistingFileAlone) {
    const auto data = pattern(16, 6);
    dump(data.data(), 16, "keep", 1);
    dump(nullptr, 16, "keep", 1);
    EXPECT_EQ(contents(dir_ / "bayer_keep_1.bin"), data);
}

// Mended: a name with '/' creates no file, even where the path it steers to
// exists (here "<dir>/bayer_../" is a real directory, and so is "<dir>/bayer_sub").
TEST_F(Dump, NameWithSlashCreatesNoFile) {
    fs::create_directory(dir_ / "bayer_..");
    fs::create_directory(dir_ / "bayer_sub");
    fs::create_directory(dir_ / "inner");
    const auto before = entries(dir_);
    const auto data = pattern(16, 7);
    for (const char *name : {"../escape", "sub/x", "/", "a/", "/abs", "..//..//x"}) {
        dump(data.data(), 16, name, 3);
    }
    EXPECT_EQ(entries(dir_), before);
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape_3.bin"));
}

// Mended: a path that does not fit in 1,023 characters creates no file,
// neither under its own name nor under the cut-off one. A path of exactly
// 1,023 characters is written.
TEST_F(Dump, PathLimitIs1023Characters) {
    // Deep directories so that the file name itself stays below NAME_MAX.
    fs::path deep = dir_;
    while (deep.string().size() < 800) {
        deep /= std::string(100, 'd');
        fs::create_directory(deep);
    }
    const std::string prefix = deep.string() + "/bayer_";
    const std::string suffix = "_3.bin";
    const std::size_t name_len = 1023 - prefix.size() - suffix.size();
    ASSERT_GT(name_len, 10u);
    ASSERT_LT(name_len, 200u);
    const auto data = pattern(12, 8);

    const std::string fits(name_len, 'n');
    vexnar::dump_data_to(deep.c_str(), data.data(), 12, fits.c_str(), 3);
    const fs::path written = prefix + fits + suffix;
    ASSERT_EQ(written.string().size(), 1023u);
    EXPECT_EQ(contents(written), data);
    fs::remove(written);

    const std::string too_long(name_len + 1, 'n');
    vexnar::dump_data_to(deep.c_str(), data.data(), 12, too_long.c_str(), 3);
    const std::string full = prefix + too_long + suffix;
    ASSERT_EQ(full.size(), 1024u);
    EXPECT_FALSE(fs::exists(full));
    EXPECT_FALSE(fs::exists(full.substr(0, 1023)));  // ".../bayer_nnn_3.bi"

    // One more digit in the index pushes the same name over the limit too.
    vexnar::dump_data_to(deep.c_str(), data.data(), 12, fits.c_str(), 30);
    std::size_t files = 0;
    for (const auto &e : fs::directory_iterator(deep)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0u);
}

// Mended: a new file gets mode 0644 as reduced by the umask, not 0777.
TEST_F(Dump, NewFilesAreMode0644UnderTheUmask) {
    const auto data = pattern(4, 9);
    const mode_t old = ::umask(0);
    dump(data.data(), 4, "mode", 0);
    ::umask(077);
    dump(data.data(), 4, "mode", 1);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "bayer_mode_0.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat((dir_ / "bayer_mode_1.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Dump, UnopenablePathIsSilentlyIgnored) {
    const auto data = pattern(4, 10);
    vexnar::dump_data_to((dir_ / "missing").c_str(), data.data(), 4, "x", 0);
    EXPECT_TRUE(entries(dir_).empty());
}

// ---------------------------------------------------------------------------
// Mended: short writes and EINTR are retried, and the descriptor is opened
// close-on-exec. The dump target is a FIFO drained slowly by a reader
// thread while an interval timer interrupts the writing thread (SIGALRM
// without SA_RESTART): each interrupted write returns short or fails with
// EINTR, and only a dump that retries delivers every byte. While the dump
// is blocked the reader also inspects the dump's descriptor in /proc.

std::atomic<int> g_alarms{0};
extern "C" void count_alarm(int) { g_alarms.fetch_add(1, std::memory_order_relaxed); }

struct FifoReader {
    std::string path;
    std::vector<unsigned char> received;
    int own_fd = -1;
    bool saw_dump_fd = false;
    bool dump_fd_cloexec = false;
    bool dump_fd_rdwr = false;

    void run() {
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);  // the alarms are for the writer
        own_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);  // waits for the dump's open
        if (own_fd < 0) return;
        unsigned char chunk[4096];
        bool inspected = false;
        for (;;) {
            const ssize_t n = ::read(own_fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            received.insert(received.end(), chunk, chunk + n);
            if (!inspected) {
                inspect();
                inspected = true;
            }
            ::usleep(40);
        }
        ::close(own_fd);
    }

    // Finds the other descriptor of this process open on the FIFO: the dump's.
    void inspect() {
        DIR *d = ::opendir("/proc/self/fd");
        if (d == nullptr) return;
        while (dirent *e = ::readdir(d)) {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] == '.' || fd == own_fd || fd == ::dirfd(d)) continue;
            char target[4096];
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
            if (len < 0) continue;
            target[len] = '\0';
            if (path != target) continue;
            const int flags = ::fcntl(fd, F_GETFD);
            const int status = ::fcntl(fd, F_GETFL);
            saw_dump_fd = true;
            dump_fd_cloexec = flags >= 0 && (flags & FD_CLOEXEC) != 0;
            dump_fd_rdwr = status >= 0 && (status & O_ACCMODE) == O_RDWR;
        }
        ::closedir(d);
    }
};

TEST_F(Dump, ShortWritesAndInterruptionsAreRetriedAndTheDescriptorIsCloseOnExec) {
    const fs::path fifo = dir_ / "bayer_pipe_0.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto data = pattern(4u << 20, 11);  // 4 MiB, far beyond the pipe's buffer

    struct sigaction sa {};
    sa.sa_handler = count_alarm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: blocked writes return early
    struct sigaction old_sa {};
    ASSERT_EQ(::sigaction(SIGALRM, &sa, &old_sa), 0);

    FifoReader reader;
    reader.path = fs::canonical(dir_).string() + "/bayer_pipe_0.bin";
    std::thread t([&reader] { reader.run(); });

    g_alarms = 0;
    itimerval timer{};
    timer.it_interval.tv_usec = 200;
    timer.it_value.tv_usec = 200;
    ASSERT_EQ(::setitimer(ITIMER_REAL, &timer, nullptr), 0);
    vexnar::dump_data_to(dir_.c_str(), data.data(), static_cast<uint32_t>(data.size()), "pipe", 0);
    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);

    // Should the dump not have opened the FIFO, release the waiting reader.
    const int unblock = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
    t.join();
    ::sigaction(SIGALRM, &old_sa, nullptr);

    EXPECT_GT(g_alarms.load(), 0) << "the dump was never interrupted; the test proves nothing";
    ASSERT_EQ(reader.received.size(), data.size());
    EXPECT_TRUE(reader.received == data);
    ASSERT_TRUE(reader.saw_dump_fd) << "could not find the dump's descriptor in /proc/self/fd";
    EXPECT_TRUE(reader.dump_fd_cloexec);
    EXPECT_TRUE(reader.dump_fd_rdwr);
}

// ---------------------------------------------------------------------------
// The export writes into the build's dump directory, so only the calls that
// create no file are made here.

TEST(DumpExport, DirectoryIsTheBuildSetting) {
    ASSERT_NE(vexnar::dump_dir(), nullptr);
    EXPECT_GT(std::strlen(vexnar::dump_dir()), 0u);
}

TEST(DumpExport, NullBufferCreatesNoFile) {
    const std::string name = "vexnar_test_null_" + std::to_string(::getpid());
    const fs::path target = fs::path(vexnar::dump_dir()) / ("bayer_" + name + "_3.bin");
    ASSERT_FALSE(fs::exists(target));
    vexnar_dump_data2file(nullptr, 16, name.c_str(), 3);
    EXPECT_FALSE(fs::exists(target));
}

TEST(DumpExport, NameWithSlashCreatesNoFile) {
    const unsigned char data[4] = {1, 2, 3, 4};
    const std::string leaf = "vexnar_test_slash_" + std::to_string(::getpid());
    const std::string name = "../" + leaf;
    vexnar_dump_data2file(data, 4, name.c_str(), 3);
    EXPECT_FALSE(fs::exists(fs::path(vexnar::dump_dir()) / ("bayer_" + name + "_3.bin")));
    EXPECT_FALSE(fs::exists(fs::path(vexnar::dump_dir()).parent_path() / (leaf + "_3.bin")));
}

}  // namespace
