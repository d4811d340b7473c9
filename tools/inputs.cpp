// Finding the input files and reading their bytes.
#include "inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image_extent.h"
#include "image_io.h"
#include "replace_file.h"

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

// The regular files under `directory` that look like images (all of them,
// to be looked at later, unless `sniff`) and the folders under it that
// cannot be read (as failed inputs), sorted by path; counts the other files
// in `skipped`. Links to folders are not followed,
// so that a link back up cannot make the walk endless.
void WalkDirectory(const std::string &directory, bool sniff, std::vector<Input> &inputs, std::size_t &skipped) {
    std::vector<Input> found;
    std::vector<fs::path> pending{fs::path(directory)};
    while (!pending.empty()) {
        const fs::path folder = std::move(pending.back());
        pending.pop_back();
        std::error_code failure;
        for (fs::directory_iterator it(folder, failure); !failure && it != fs::directory_iterator();
             it.increment(failure)) {
            std::error_code ignored;
            if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
                pending.push_back(it->path());
            } else if (it->is_regular_file(ignored)) {
                // Overlays being written by another run are left out: they
                // are renamed onto their names once complete.
                if (IsTemporaryFileName(it->path().filename().string())) continue;
                if (sniff && !LooksLikeImage(it->path())) {
                    ++skipped;
                    continue;
                }
                found.emplace_back();
                found.back().name = it->path().string();
                found.back().mayBeOther = !sniff;
            }
        }
        if (failure) {
            // A folder that cannot be read fails like a file that cannot.
            found.emplace_back();
            found.back().name = folder.string();
            found.back().error = "cannot read directory: " + failure.message();
        }
    }
    std::sort(found.begin(), found.end(), [](const Input &a, const Input &b) { return a.name < b.name; });
    for (Input &input : found) inputs.push_back(std::move(input));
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
    // Compared without case, so that "A" and "a" get two files on a file
    // system that does not tell them apart.
    const auto folded = [](std::string name) {
        for (char &c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return name;
    };
    std::set<std::string> taken;
    for (Input &input : inputs) {
        const std::string stem = input.name == "-" ? "stdin" : fs::path(input.name).stem().string();
        std::string name = stem;
        for (int copy = 2; !taken.insert(folded(name)).second; ++copy) name = stem + "-" + std::to_string(copy);
        input.overlayFile = (fs::path(options.overlayDir) / (name + ".overlay" + extension)).string();
        input.overlayKind = options.overlayDirKind;
    }
}

using FileIdentity = std::pair<dev_t, ino_t>;

bool Identify(const std::string &name, FileIdentity &identity) {
    struct stat info {};
    // Standard input redirected from a file is that file.
    if ((name == "-" ? ::fstat(STDIN_FILENO, &info) : ::stat(name.c_str(), &info)) != 0) return false;
    identity = {info.st_dev, info.st_ino};
    return true;
}

// Refuses every overlay that would replace one of the inputs, wherever in
// the run that input comes: an input read later must still be the image.
void ProtectInputs(std::vector<Input> &inputs) {
    if (std::none_of(inputs.begin(), inputs.end(), [](const Input &input) { return !input.overlayFile.empty(); }))
        return;
    std::map<FileIdentity, std::string> read;
    for (const Input &input : inputs) {
        FileIdentity identity;
        if (Identify(input.name, identity)) read.emplace(identity, input.name);
    }
    for (Input &input : inputs) {
        FileIdentity identity;
        if (input.overlayFile.empty() || !Identify(input.overlayFile, identity)) continue;
        const auto found = read.find(identity);
        if (found == read.end()) continue;
        input.overlayError = "will not write overlay " + input.overlayFile + ": it is the input " +
                             (found->second == "-" ? std::string("on standard input") : found->second) +
                             "; choose another name";
    }
}

}  // namespace

std::vector<Input> CollectInputs(const Options &options, std::size_t &skipped) {
    std::vector<Input> inputs;
    skipped = 0;
    for (const std::string &name : options.inputs) {
        std::error_code ignored;
        if (options.recursive && name != "-" && fs::is_directory(name, ignored)) {
            WalkDirectory(name, !options.overlayDir.empty(), inputs, skipped);
        } else {
            inputs.emplace_back();
            inputs.back().name = name;
        }
    }
    AssignOverlayFiles(options, inputs);
    ProtectInputs(inputs);
    return inputs;
}

bool InputBytes::Open(const std::string &name, std::size_t maxPixels, std::string &error) {
    if (name == "-") return ReadImageStream(STDIN_FILENO, maxPixels, buffer_, error) == StreamRead::Read;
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
    // Read, not mapped: a mapped file that shrinks while it is decoded
    // would kill the process with SIGBUS.
    const bool ok = ReadImageStream(fd, maxPixels, buffer_, error) == StreamRead::Read;
    ::close(fd);
    return ok;
}

}  // namespace extraseg::tool
