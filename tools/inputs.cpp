// Finding the input files and reading their bytes.
#include "inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_io.h"

namespace extraseg::tool {
namespace {

namespace fs = std::filesystem;

// Enough bytes to recognise every supported format.
constexpr std::size_t kSniffBytes = 8;

bool LooksLikeImage(const fs::path &file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // keep it: reading it later names the reason
    std::uint8_t head[kSniffBytes];
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    return got > 0 && SniffFileType(head, static_cast<std::size_t>(got)) != FileType::Unknown;
}

// The regular files under `directory` that look like images, sorted.
void WalkDirectory(const std::string &directory, std::vector<Input> &inputs) {
    std::error_code failure;
    std::vector<std::string> found;
    fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, failure);
    for (; !failure && it != fs::recursive_directory_iterator(); it.increment(failure)) {
        std::error_code ignored;
        if (it->is_regular_file(ignored) && LooksLikeImage(it->path())) found.push_back(it->path().string());
    }
    if (failure) {
        Input failed;
        failed.name = directory;
        failed.error = "cannot walk directory: " + failure.message();
        inputs.push_back(std::move(failed));
        return;
    }
    std::sort(found.begin(), found.end());
    for (std::string &name : found) {
        inputs.emplace_back();
        inputs.back().name = std::move(name);
    }
}

void AssignOverlayFiles(const Options &options, std::vector<Input> &inputs) {
    if (!options.overlayFile.empty()) {
        for (Input &input : inputs) {
            input.overlayFile = options.overlayFile;
            input.overlayKind = options.overlayFileKind;
        }
        return;
    }
    if (options.overlayDir.empty()) return;
    const char *extension = options.overlayDirKind == OverlayKind::Svg ? ".svg" : ".png";
    std::set<std::string> taken;
    for (Input &input : inputs) {
        const std::string stem = input.name == "-" ? "stdin" : fs::path(input.name).stem().string();
        std::string name = stem;
        for (int copy = 2; !taken.insert(name).second; ++copy) name = stem + "-" + std::to_string(copy);
        input.overlayFile = (fs::path(options.overlayDir) / (name + ".overlay" + extension)).string();
        input.overlayKind = options.overlayDirKind;
    }
}

}  // namespace

std::vector<Input> CollectInputs(const Options &options) {
    std::vector<Input> inputs;
    for (const std::string &name : options.inputs) {
        std::error_code ignored;
        if (options.recursive && name != "-" && fs::is_directory(name, ignored)) {
            WalkDirectory(name, inputs);
        } else {
            inputs.emplace_back();
            inputs.back().name = name;
        }
    }
    AssignOverlayFiles(options, inputs);
    return inputs;
}

InputBytes::~InputBytes() {
    if (mapped_ != nullptr) ::munmap(const_cast<std::uint8_t *>(mapped_), mappedSize_);
}

bool InputBytes::Open(const std::string &name, std::string &error) {
    if (name == "-") return ReadStream(STDIN_FILENO, error);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        error = "is a directory (use -r to walk it)";
        return false;
    }
    bool ok = true;
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        void *map = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            error = std::strerror(errno);
            ok = false;
        } else {
            mapped_ = static_cast<const std::uint8_t *>(map);
            mappedSize_ = static_cast<std::size_t>(info.st_size);
        }
    } else if (!S_ISREG(info.st_mode)) {
        ok = ReadStream(fd, error);
    }
    ::close(fd);
    return ok;
}

bool InputBytes::ReadStream(int fd, std::string &error) {
    std::size_t used = 0;
    buffer_.resize(1 << 16);
    for (;;) {
        if (used == buffer_.size()) buffer_.resize(buffer_.size() * 2);
        const ssize_t got = ::read(fd, buffer_.data() + used, buffer_.size() - used);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            buffer_.clear();
            return false;
        }
        if (got == 0) break;
        const bool sniffable = used < kSniffBytes && used + static_cast<std::size_t>(got) >= kSniffBytes;
        used += static_cast<std::size_t>(got);
        if (sniffable && SniffFileType(buffer_.data(), used) == FileType::Unknown) break;
    }
    buffer_.resize(used);
    return true;
}

}  // namespace extraseg::tool
