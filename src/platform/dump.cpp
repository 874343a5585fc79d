// SPDX-License-Identifier: BSD-2-Clause
// Debug dump of a buffer to "<dir>/bayer_<name>_<index>.bin".
#include "platform/dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef VEXNAR_DUMP_DIR
#define VEXNAR_DUMP_DIR "/data/misc/camera"
#endif

namespace vexnar {
namespace {

constexpr std::size_t kPathCapacity = 1024;  // at most 1,023 characters
constexpr mode_t kDumpFileMode = 0644;       // data, not an executable

void write_all(int fd, const unsigned char *p, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, p, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0) return;
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

}  // namespace

// The name must not steer the path out of the dump directory, and a path
// that does not fit is refused rather than cut off (the cut-off path would
// name a file nobody asked for). The file is truncated so that a shorter
// dump leaves no bytes of an older one behind.
//
// Whoever else can write to the dump directory must not be able to aim the
// dump elsewhere or stall the camera thread: a symbolic link at the target
// name is not followed (O_NOFOLLOW: nothing is created or written, neither
// at the link nor where it points), and only a regular file with one link
// is written: a hard link planted at the name is another name of someone
// else's file, so a file with more than one name is closed again untouched.
// That is why the open does not truncate: the checks come first, on the
// file that was opened (fstat, no race with a rename), and only then is it
// truncated. The open itself never waits (O_NONBLOCK: a FIFO without a
// reader would block it, and one with a reader would block the writes);
// whatever is not a regular file is closed again untouched (O_NOCTTY keeps a
// terminal from becoming the controlling one). On a regular file O_NONBLOCK
// changes nothing.
void dump_data_to(const char *dir, const void *buf, uint32_t count, const char *name, int32_t index) {
    if (buf == nullptr || name == nullptr || dir == nullptr) return;
    if (std::strchr(name, '/') != nullptr) return;
    char path[kPathCapacity];
    const int n = std::snprintf(path, sizeof path, "%s/bayer_%s_%d.bin", dir, name, static_cast<int>(index));
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return;
    int fd;
    do {
        fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, kDumpFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        ::close(fd);
        return;
    }
    int truncated;
    do {
        truncated = ::ftruncate(fd, 0);
    } while (truncated != 0 && errno == EINTR);
    if (truncated != 0) {
        ::close(fd);
        return;
    }
    write_all(fd, static_cast<const unsigned char *>(buf), count);
    ::close(fd);
}

const char *dump_dir() { return VEXNAR_DUMP_DIR; }

}  // namespace vexnar
