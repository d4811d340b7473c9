// Finding the input files and reading their bytes.
#include "inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <dirent.h>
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

bool LooksLikeImage(const std::string &file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // keep it: reading it later names the reason
    std::uint8_t head[kSniffBytes];
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    return got > 0 && SniffFileType(head, static_cast<std::size_t>(got)) != FileType::Unknown;
}

// What a walk found: a file, or a folder that cannot be read.
struct Found {
    std::string name;
    std::string error;  // set for a folder that cannot be read
    std::size_t walked = Input::kNotWalked;
};

// The kind of one entry of a folder: from the folder's own listing where
// the file system gives it, else from lstat; a link is followed only to
// see whether it names a regular file.
enum class EntryKind { Folder, File, Other };

EntryKind KindOf(const std::string &path, unsigned char type) {
    struct stat info {};
    if (type == DT_UNKNOWN) {
        if (::lstat(path.c_str(), &info) != 0) return EntryKind::Other;
        if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
        if (S_ISREG(info.st_mode)) return EntryKind::File;
        if (!S_ISLNK(info.st_mode)) return EntryKind::Other;
        type = DT_LNK;
    }
    if (type == DT_DIR) return EntryKind::Folder;
    if (type == DT_REG) return EntryKind::File;
    if (type == DT_LNK && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return EntryKind::File;
    return EntryKind::Other;
}

// The entries of `folder` by kind, each as folder/name; false with errno
// set when the folder cannot be opened or read to its end (what was read
// until then is kept).
// Each file is also passed to `onFile` (when set) as soon as it is read.
bool ListFolder(const std::string &folder, std::vector<std::string> &folders, std::vector<std::string> &files,
                const std::function<void(const std::string &)> &onFile) {
    DIR *listing = ::opendir(folder.c_str());
    if (listing == nullptr) return false;
    // "dir" and "dir/" give "dir/name", as the path a user would write.
    const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
    for (;;) {
        errno = 0;
        const dirent *entry = ::readdir(listing);
        if (entry == nullptr) break;
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        std::string path = prefix + name;
        switch (KindOf(path, entry->d_type)) {
        case EntryKind::Folder: folders.push_back(std::move(path)); break;
        case EntryKind::File:
            // Overlays being written by another run are left out: they
            // are renamed onto their names once complete.
            if (!IsTemporaryFileName(name)) {
                if (onFile) onFile(path);
                files.push_back(std::move(path));
            }
            break;
        case EntryKind::Other: break;
        }
    }
    const int failure = errno;
    ::closedir(listing);
    errno = failure;
    return failure == 0;
}

// The regular files under `directory` that look like images (all of them,
// to be looked at later, unless `sniff`) and the folders under it that
// cannot be read (as failed inputs), sorted by path; counts the other files
// in `skipped`. Links to folders are not followed,
// so that a link back up cannot make the walk endless.
// Read with readdir rather than std::filesystem, and sorted as names alone:
// for a folder of 10,000 small images the walk was a quarter of the run,
// all of it before the first image could be taken. `onWalked` (never set
// with `sniff`) is told of each file as soon as it is read; those files
// are numbered in that order from `walked` on.
void WalkDirectory(const std::string &directory, bool sniff, std::vector<Input> &inputs, std::size_t &skipped,
                   const std::function<void(const std::string &)> &onWalked, std::size_t &walked) {
    std::vector<Found> found;
    std::vector<std::string> pending{directory}, folders, files;
    while (!pending.empty()) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        folders.clear();
        files.clear();
        const bool listed = ListFolder(folder, folders, files, onWalked);
        const int failure = errno;
        for (std::string &file : files) {
            if (sniff && !LooksLikeImage(file)) {
                ++skipped;
                continue;
            }
            found.push_back({std::move(file), {}, onWalked ? walked++ : Input::kNotWalked});
        }
        for (std::string &sub : folders) pending.push_back(std::move(sub));
        // A folder that cannot be read fails like a file that cannot.
        if (!listed) found.push_back({folder, "cannot read directory: " + std::generic_category().message(failure)});
    }
    // Every name begins with `directory`: the order is that of what
    // follows, and mostly of its first 8 bytes, compared as one number
    // kept beside the index (a name that ends sooner is padded with 0,
    // which no name holds), so that the sort seldom reads the names.
    struct Key {
        std::uint64_t head;
        std::size_t index;
    };
    const std::size_t common = directory.size();
    std::vector<Key> keys(found.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        const std::string &name = found[i].name;
        std::uint64_t head = 0;
        for (std::size_t b = 0; b < 8; ++b)
            head = head << 8 | (common + b < name.size() ? static_cast<unsigned char>(name[common + b]) : 0u);
        keys[i] = {head, i};
    }
    std::sort(keys.begin(), keys.end(), [&](const Key &a, const Key &b) {
        if (a.head != b.head) return a.head < b.head;
        return found[a.index].name.compare(common, std::string::npos, found[b.index].name, common,
                                           std::string::npos) < 0;
    });
    inputs.reserve(inputs.size() + found.size());
    for (const Key &key : keys) {
        Found &f = found[key.index];
        inputs.emplace_back();
        Input &input = inputs.back();
        input.name = std::move(f.name);
        input.error = std::move(f.error);
        input.mayBeOther = !sniff && input.error.empty();
        input.walked = f.walked;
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

std::vector<Input> CollectInputs(const Options &options, std::size_t &skipped,
                                 const std::function<void(const std::string &)> &onWalked) {
    std::vector<Input> inputs;
    skipped = 0;
    // Overlay names need every input first (a stem already taken, an
    // overlay that would replace an input), so their runs begin no image early.
    const bool early = onWalked && options.overlayFile.empty() && options.overlayDir.empty();
    std::size_t walked = 0;
    for (const std::string &name : options.inputs) {
        std::error_code ignored;
        if (options.recursive && name != "-" && fs::is_directory(name, ignored)) {
            WalkDirectory(name, !options.overlayDir.empty(), inputs, skipped,
                          early ? onWalked : std::function<void(const std::string &)>(), walked);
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
    // Read, not mapped: a mapped file that shrinks while it is decoded
    // would kill the process with SIGBUS. A folder opens, and says what it
    // is at the first read.
    const StreamRead read = ReadImageStream(fd, maxPixels, buffer_, error);
    if (read == StreamRead::ReadFailed && errno == EISDIR) error = "is a directory (use -r to walk it)";
    ::close(fd);
    return read == StreamRead::Read;
}

}  // namespace extraseg::tool
