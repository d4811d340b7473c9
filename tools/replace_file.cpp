// Temporary file, write, close, rename: the order that leaves either the old
// file or the complete new one under the name, never a part of it.
#include "replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace extraseg::tool {
namespace {

constexpr char kPrefix[] = ".extraseg-";
constexpr char kSuffix[] = ".tmp";

// Writes all of `data`, resuming after short writes and signals.
bool WriteAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

bool ReplaceFile(const std::string &file, const void *data, std::size_t size, std::string &reason) {
    const std::filesystem::path target(file);
    // Names are made here rather than by mkstemp so that the file gets the
    // mode that opening `file` itself would give (0666 less the umask).
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, ".%ld-%u", static_cast<long>(::getpid()), counter++);
        // Part of the name is enough to tell whose file it is; all of it
        // might make the temporary name longer than a name may be.
        const std::string name = target.filename().string().substr(0, 100);
        temporary = (target.parent_path() / (kPrefix + name + unique + kSuffix)).string();
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) {
            reason = std::strerror(errno);
            return false;
        }
    }
    bool ok = WriteAll(fd, static_cast<const char *>(data), size);
    int failure = errno;
    // Some file systems report a full disk only when the file is closed.
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::rename(temporary.c_str(), file.c_str()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        reason = std::strerror(failure);
    }
    return ok;
}

bool IsTemporaryFileName(const std::string &name) {
    const std::size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    return name.size() > prefix + suffix && name.compare(0, prefix, kPrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kSuffix) == 0;
}

}  // namespace extraseg::tool
