// The extraseg tool over whole batches: many small images, and a few
// hundred photographs, run with the default number of jobs (one per core),
// with one job and with 8, as a user would run them (-r over a folder,
// rows to /dev/null). Each round runs every setting once, in turn, so that
// the ratios of one round share the machine's load of that moment.
//
//   batch_bench [--small N] [--photos DIR] [--rounds R] [--jobs LIST] [--reads LIST] [--tool PATH]...
//
// --photos DIR takes the .png, .jpg and .pgm files of DIR (repeated to 200
// files); without it 200 generated 640 x 480 scenes are used. --tool may be
// given more than once (two builds, say): every round then runs each
// setting with each tool in turn, and the ratios are taken to the one-job
// time of the same tool in the same round. A setting "procsN" in --jobs
// runs N independent one-job processes at once, each on 1/N of the files:
// the throughput a batch in one process can hardly beat. --reads LIST (thread
// counts, say 1,15) also times the files' reading alone in this process:
// each thread, with a file table of its own as the tool's jobs have, opens,
// reads and closes its share of the files, nothing decoded or scanned. Its
// throughput over one thread is what the system's file calls allow.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

// Writes a binary PGM: a text header with 255 as the largest level, then one byte per pixel, row
// by row.
void WritePgm(const fs::path &file, int width, int height, const std::vector<unsigned char> &pixels) {
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char *>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
}

// A scene of a few bright and dark shapes with straight and slanted edges,
// a gradient and a little noise: what the detector meets in photographs.
std::vector<unsigned char> Scene(int width, int height, unsigned seed) {
    // The standard fixes the sequence of mt19937, so a seed gives the same scene on every run.
    std::mt19937 random(seed);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    struct Shape {
        int x0, y0, x1, y1, level, slant;
    };
    std::vector<Shape> shapes;
    // Sides are 8 pixels plus up to a third of the image; width and height must be at least 3, or
    // the remainder would divide by zero. Slant runs from -2 to 2.
    for (int i = 0; i < 12; ++i) {
        const int x0 = static_cast<int>(random() % width), y0 = static_cast<int>(random() % height);
        shapes.push_back({x0, y0, x0 + 8 + static_cast<int>(random() % (width / 3)),
                          y0 + 8 + static_cast<int>(random() % (height / 3)), static_cast<int>(random() % 200),
                          static_cast<int>(random() % 5) - 2});
    }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int level = 40 + (x + y) * 60 / (width + height);
            for (const Shape &s : shapes) {
                // Shifts the shape sideways as y grows: with slant 2, its left edge lies 20
                // columns further left 30 rows below the top.
                const int sx = x + s.slant * (y - s.y0) / 3;
                // Later shapes cover earlier ones.
                if (sx >= s.x0 && sx < s.x1 && y >= s.y0 && y < s.y1) level = s.level;
            }
            level += static_cast<int>(random() % 9) - 4;
            // Noise of -4 to 4 can take a shape of level 0 below zero, which would wrap to a
            // bright pixel without the clamp.
            pixels[static_cast<std::size_t>(y) * width + x] = static_cast<unsigned char>(std::clamp(level, 0, 255));
        }
    return pixels;
}

// Starts the tool on `args`, its output thrown away.
pid_t Spawn(const std::string &tool, const std::vector<std::string> &args) {
    std::vector<char *> argv{const_cast<char *>(tool.c_str())};
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "batch_bench: cannot run %s\n", tool.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Wait(pid_t pid, const std::string &tool) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "batch_bench: %s failed\n", tool.c_str());
        std::exit(1);
    }
}

// Seconds the tool takes on `args`.
double Run(const std::string &tool, const std::vector<std::string> &args) {
    const auto start = std::chrono::steady_clock::now();
    Wait(Spawn(tool, args), tool);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds that `processes` one-job runs of the tool take together, each on
// on its consecutive share of `files`.
double RunProcesses(const std::string &tool, const std::vector<std::string> &files, std::size_t processes) {
    std::vector<std::vector<std::string>> args(processes, std::vector<std::string>{"-q", "--jobs", "1"});
    for (std::size_t i = 0; i < files.size(); ++i) args[i * processes / files.size()].push_back(files[i]);
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> pids;
    for (const auto &a : args) pids.push_back(Spawn(tool, a));
    for (pid_t pid : pids) Wait(pid, tool);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds that `threads` threads take to open, read and close the files,
// each taking the next file not yet taken.
double ReadFiles(const std::vector<std::string> &files, int threads) {
    std::atomic<std::size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            (void)::unshare(CLONE_FILES);
            std::vector<char> buffer(1 << 16);
            for (std::size_t i; (i = next++) < files.size();) {
                const int fd = ::open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                // As the tool reads: until a read comes short.
                while (::read(fd, buffer.data(), buffer.size()) == static_cast<ssize_t>(buffer.size())) {
                }
                ::close(fd);
            }
        });
    for (std::thread &thread : pool) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "a,b,c" as {"a", "b", "c"}.
std::vector<std::string> SplitAtCommas(const std::string &list) {
    std::vector<std::string> items;
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        items.push_back(list.substr(at, comma - at));
        at = comma + 1;
    }
    return items;
}

struct Setting {
    std::size_t tool;  // index into the tools
    std::string name;  // "default", "1", "8", "procs16", ...
    std::vector<double> seconds;
};

void Measure(const std::string &title, const std::vector<std::string> &tools, const fs::path &folder,
             std::vector<Setting> settings, const std::vector<int> &reads, int rounds) {
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(folder)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    std::vector<std::vector<double>> readSeconds(reads.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < reads.size(); ++k) readSeconds[k].push_back(ReadFiles(files, reads[k]));
        for (Setting &s : settings) {
            if (s.name.rfind("procs", 0) == 0) {
                s.seconds.push_back(RunProcesses(tools[s.tool], files, std::stoul(s.name.substr(5))));
                continue;
            }
            std::vector<std::string> args = {"-q", "-r"};
            if (s.name != "default") args.insert(args.end(), {"--jobs", s.name});
            args.push_back(folder.string());
            s.seconds.push_back(Run(tools[s.tool], args));
        }
    }
    std::printf("\n%s: %zu files, %d rounds\n", title.c_str(), files.size(), rounds);
    std::printf("%-4s %-9s %10s %10s %10s   %s\n", "tool", "jobs", "median s", "files/s", "x 1 job",
                "x 1 job per round (min .. max)");
    for (const Setting &s : settings) {
        // Ratios to one job of the same tool, each taken within its round.
        const Setting &one = *std::find_if(settings.begin(), settings.end(),
                                           [&](const Setting &o) { return o.tool == s.tool && o.name == "1"; });
        std::vector<double> sorted = s.seconds, ratios;
        std::sort(sorted.begin(), sorted.end());
        for (int r = 0; r < rounds; ++r) ratios.push_back(one.seconds[r] / s.seconds[r]);
        std::sort(ratios.begin(), ratios.end());
        const double median = sorted[sorted.size() / 2];
        std::printf("%-4zu %-9s %10.3f %10.0f %10.2f   %.2f .. %.2f\n", s.tool, s.name.c_str(), median,
                    files.size() / median, ratios[ratios.size() / 2], ratios.front(), ratios.back());
    }
    for (std::size_t k = 0; k < reads.size(); ++k) {
        // Ratios to the first count given, each taken within its round.
        std::vector<double> sorted = readSeconds[k], ratios;
        std::sort(sorted.begin(), sorted.end());
        for (int r = 0; r < rounds; ++r) ratios.push_back(readSeconds[0][r] / readSeconds[k][r]);
        std::sort(ratios.begin(), ratios.end());
        const double median = sorted[sorted.size() / 2];
        std::printf("reads %-3d %10.3f %10.0f %10.2f   %.2f .. %.2f   (x %d thread%s: open, read, close only)\n",
                    reads[k], median, files.size() / median, ratios[ratios.size() / 2], ratios.front(), ratios.back(),
                    reads[0], reads[0] == 1 ? "" : "s");
    }
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> tools;
    std::string photos;
    std::size_t small = 10000;
    int rounds = 5;
    std::vector<std::string> jobs = {"default", "1", "8"};
    std::vector<int> reads;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i], value = argv[i + 1];
        if (option == "--small") small = std::stoul(value);
        else if (option == "--photos") photos = value;
        else if (option == "--rounds") rounds = std::stoi(value);
        else if (option == "--tool") tools.push_back(value);
        else if (option == "--reads") {
            for (const std::string &count : SplitAtCommas(value)) reads.push_back(std::max(1, std::stoi(count)));
        } else if (option == "--jobs") {
            jobs = SplitAtCommas(value);
        }
    }
    if (std::find(jobs.begin(), jobs.end(), "1") == jobs.end()) jobs.push_back("1");
    if (tools.empty()) tools.push_back(EXTRASEG_TOOL);
    std::vector<Setting> settings;
    for (const std::string &j : jobs)
        for (std::size_t t = 0; t < tools.size(); ++t) settings.push_back({t, j, {}});

    char pattern[] = "/tmp/extraseg-batch-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path scratch(pattern);
    const fs::path smallDir = scratch / "small", photoDir = scratch / "photos";
    fs::create_directories(smallDir);
    fs::create_directories(photoDir);
    for (std::size_t i = 0; i < small; ++i) {
        const int w = 48 + static_cast<int>(i % 5) * 8, h = 40 + static_cast<int>(i % 3) * 8;
        WritePgm(smallDir / ("s" + std::to_string(100000 + i) + ".pgm"), w, h, Scene(w, h, static_cast<unsigned>(i)));
    }
    std::vector<fs::path> sources;
    if (!photos.empty()) {
        for (const auto &entry : fs::directory_iterator(photos)) {
            const std::string extension = entry.path().extension().string();
            if (extension == ".png" || extension == ".jpg" || extension == ".pgm") sources.push_back(entry.path());
        }
        std::sort(sources.begin(), sources.end());
    }
    for (int i = 0; i < 200; ++i) {
        const fs::path file = photoDir / ("p" + std::to_string(1000 + i));
        if (sources.empty())
            WritePgm(file.string() + ".pgm", 640, 480, Scene(640, 480, 7000u + static_cast<unsigned>(i)));
        else
            fs::create_symlink(fs::absolute(sources[i % sources.size()]), file.string() + sources[i % sources.size()].extension().string());
    }
    for (std::size_t t = 0; t < tools.size(); ++t) std::printf("tool %zu: %s\n", t, tools[t].c_str());
    std::printf("%u hardware threads\n", std::thread::hardware_concurrency());
    Measure("small images (48..80 x 40..56)", tools, smallDir, settings, reads, rounds);
    Measure(sources.empty() ? "generated 640 x 480 scenes" : "photographs of " + photos + " (" + std::to_string(sources.size()) + " files, repeated)",
            tools, photoDir, settings, reads, rounds);
    fs::remove_all(scratch);
    return 0;
}
