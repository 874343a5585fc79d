// SPDX-License-Identifier: BSD-2-Clause
// The debug dump with arbitrary names, indices and contents, pointed at a
// private directory inside a private parent. After every call the parent
// holds nothing but that directory, and the directory holds exactly the one
// file the name and index designate (or nothing, when the dump must refuse),
// with exactly the bytes given.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dump.h"
#include "fuzz_support.h"

namespace {

std::string parent;  // private; must only ever contain "dump"
std::string dir;     // parent + "/dump"

std::vector<std::string> entries(const std::string &path) {
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    FUZZ_CHECK(d != nullptr, "cannot list %s", path.c_str());
    while (const dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

std::string read_file(const std::string &path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0, "cannot read back %s", path.c_str());
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<std::size_t>(n));
    close(fd);
    return bytes;
}

void remove_parent() {
    for (const std::string &e : entries(dir)) unlink((dir + "/" + e).c_str());
    rmdir(dir.c_str());
    rmdir(parent.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vexnar-fuzz-dump.XXXXXX";
    FUZZ_CHECK(mkdtemp(templ.data()) != nullptr, "mkdtemp failed");
    parent = templ;
    dir = parent + "/dump";
    FUZZ_CHECK(mkdir(dir.c_str(), 0700) == 0, "mkdir failed");
    std::atexit(remove_parent);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::string name;
    int32_t index = 0;
    bool keep = false;  // the last file stays, and the next call reuses its name
    for (int op = 0; op < 3 && in.remaining_bytes() > 0; ++op) {
        if (!keep) {
            // Short texts with dots, slashes and control bytes, or long names
            // around the path limit and the file-name limit.
            name = in.ConsumeRandomLengthString(64);
            if (in.ConsumeIntegralInRange<int>(0, 3) == 0) {
                name.append(in.ConsumeIntegralInRange<std::size_t>(200, 1100), static_cast<char>('a' + op));
            }
            index = in.ConsumeIntegral<int32_t>();
        }
        const std::vector<uint8_t> buf = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<std::size_t>(0, 512));
        const auto count = in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(buf.size()));
        const bool null_buf = in.ConsumeIntegralInRange<int>(0, 15) == 0;
        const bool null_name = in.ConsumeIntegralInRange<int>(0, 15) == 0;
        static const uint8_t empty = 0;
        const void *p = null_buf ? nullptr : (buf.empty() ? &empty : buf.data());

        const std::string cname = name.c_str();  // the name as C sees it: up to the first NUL
        const std::string file = "bayer_" + cname + "_" + std::to_string(index) + ".bin";
        const std::string path = dir + "/" + file;
        const bool refused = null_buf || null_name || cname.find('/') != std::string::npos || path.size() >= 1024 ||
                             file.size() > NAME_MAX;
        const std::string old_bytes = keep ? read_file(path) : std::string();

        vexnar::dump_data_to(dir.c_str(), p, count, null_name ? nullptr : name.c_str(), index);

        const std::vector<std::string> outside = entries(parent);
        FUZZ_CHECK(outside.size() == 1 && outside[0] == "dump", "a file appeared beside the dump directory");
        const std::vector<std::string> inside = entries(dir);
        if (!refused || keep) {
            FUZZ_CHECK(inside.size() == 1 && inside[0] == file, "expected only %s, found %zu entries", file.c_str(),
                       inside.size());
            const std::string bytes = read_file(path);
            const std::string want = refused ? old_bytes : std::string(static_cast<const char *>(p), count);
            FUZZ_CHECK(bytes == want, "%s holds %zu bytes, expected %zu", file.c_str(), bytes.size(), want.size());
            struct stat st {};
            FUZZ_CHECK(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode), "%s is not a regular file", file.c_str());
        } else {
            FUZZ_CHECK(inside.empty(), "a refused dump created a file");
        }
        keep = !inside.empty() && in.ConsumeBool();
        if (!keep) {
            for (const std::string &e : inside) unlink((dir + "/" + e).c_str());
        }
    }
    for (const std::string &e : entries(dir)) unlink((dir + "/" + e).c_str());
    return 0;
}
