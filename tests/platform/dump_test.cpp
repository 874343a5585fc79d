// SPDX-License-Identifier: BSD-2-Clause
// The debug dump, tested through vexnar::dump_data_to
// in a temporary directory. Nothing here writes to the build's dump
// directory (by default /data/misc/camera).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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
// bytes of the first behind (an open without O_TRUNC kept bytes 8 to 15).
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
// Only a regular file in the directory itself is written. Another user who
// can write to the dump directory plants a link or a FIFO under the name the
// host is about to dump: the dump must neither reach through the link nor
// wait on the FIFO, and must create and write nothing.

TEST_F(Dump, LinkAtTheTargetNameIsNotFollowed) {
    const fs::path victim = dir_ / "victim";
    const std::string victim_text = "root-owned data that must survive";
    {
        std::ofstream out(victim, std::ios::binary);
        out << victim_text;
    }
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_symlink(victim, dir_ / "bayer_stats_r_cnt_5.bin");
    fs::create_symlink(elsewhere, dir_ / "bayer_dangling_1.bin");  // points at nothing yet
    const auto data = pattern(12288, 12);

    dump(data.data(), 12288, "stats_r_cnt", 5);
    dump(data.data(), 12288, "dangling", 1);

    const auto v = contents(victim);
    EXPECT_EQ(std::string(v.begin(), v.end()), victim_text) << "the dump wrote through the link";
    EXPECT_FALSE(fs::exists(elsewhere)) << "the dump created the dangling link's target";
    EXPECT_TRUE(fs::is_symlink(dir_ / "bayer_stats_r_cnt_5.bin"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "bayer_dangling_1.bin"));
}

// A hard link at the name is the victim file under a second name: the dump
// must leave it whole (neither truncated nor written), and a file that only
// ever had the one name is still replaced.
TEST_F(Dump, HardLinkAtTheTargetNameIsLeftWhole) {
    const fs::path victim = dir_ / "victim";
    const std::string victim_text = "another user's file, linked into the dump folder";
    std::ofstream(victim, std::ios::binary) << victim_text;
    const fs::path planted = dir_ / "bayer_stats_b_sum_3.bin";
    fs::create_hard_link(victim, planted);
    const auto data = pattern(64, 3);

    dump(data.data(), 64, "stats_b_sum", 3);

    const auto v = contents(victim);
    EXPECT_EQ(std::string(v.begin(), v.end()), victim_text) << "the dump wrote through the hard link";
    EXPECT_EQ(fs::hard_link_count(victim), 2u);

    // Once the victim's own name is gone the planted one is a plain file: replaced.
    fs::remove(victim);
    dump(data.data(), 64, "stats_b_sum", 3);
    EXPECT_EQ(contents(planted), data);
}

// A FIFO at the name would have the camera thread wait for its reader; a
// folder or device is no dump file either. Nothing is written to any of
// them. The FIFO's reader is open throughout, so a dump that wrote to it
// would leave its bytes there instead of hanging the test (without a reader
// such a dump blocks for good once the pipe is full).
TEST_F(Dump, AnythingButARegularFileIsLeftAlone) {
    const fs::path fifo = dir_ / "bayer_fifo_1.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_directory(dir_ / "bayer_folder_2.bin");
    const auto before = entries(dir_);
    const auto data = pattern(1000, 13);

    dump(data.data(), 1000, "fifo", 1);
    dump(data.data(), 1000, "folder", 2);

    unsigned char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "the dump wrote into the FIFO";
    ::close(reader);
    EXPECT_EQ(entries(dir_), before);
    EXPECT_TRUE(fs::is_empty(dir_ / "bayer_folder_2.bin"));
}

// ---------------------------------------------------------------------------
// Mended: short writes and EINTR are retried, and the descriptor is opened
// close-on-exec. The test binary is linked with --wrap=write, so the
// library's calls to write() arrive in intercepted_write below. While a test
// arms it (on its own thread) every other call fails with EINTR and the
// others write at most 7 bytes; unarmed, it is plain write().

struct WritePlan {
    int calls = 0;
    bool cloexec = false;
    bool rdwr = false;
    bool regular = false;
};
thread_local WritePlan *t_write_plan = nullptr;

}  // namespace

extern "C" ssize_t real_write(int fd, const void *p, size_t n) __asm__("__real_write");
extern "C" ssize_t intercepted_write(int fd, const void *p, size_t n) __asm__("__wrap_write");

extern "C" ssize_t intercepted_write(int fd, const void *p, size_t n) {
    WritePlan *plan = t_write_plan;
    if (plan == nullptr) return real_write(fd, p, n);
    if (plan->calls++ == 0) {
        const int flags = ::fcntl(fd, F_GETFD);
        const int status = ::fcntl(fd, F_GETFL);
        struct stat st {};
        plan->cloexec = flags >= 0 && (flags & FD_CLOEXEC) != 0;
        plan->rdwr = status >= 0 && (status & O_ACCMODE) == O_RDWR;
        plan->regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    }
    if (plan->calls % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    return real_write(fd, p, n < 7 ? n : 7);
}

namespace {

TEST_F(Dump, ShortWritesAndInterruptionsAreRetriedAndTheDescriptorIsCloseOnExec) {
    const auto data = pattern(1000, 11);
    WritePlan plan;
    t_write_plan = &plan;
    dump(data.data(), 1000, "short", 0);
    t_write_plan = nullptr;

    EXPECT_EQ(plan.calls, 2 * ((1000 + 6) / 7)) << "every interrupted or short write is followed by another";
    EXPECT_EQ(contents(dir_ / "bayer_short_0.bin"), data);
    EXPECT_TRUE(plan.regular);
    EXPECT_TRUE(plan.cloexec);
    EXPECT_TRUE(plan.rdwr);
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
