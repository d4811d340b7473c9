// The built extraseg program under hostile use: outputs aimed at its own
// inputs, writes that fail, limits on threads, endless inputs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "image_fixtures.h"
#include "tool_runner.h"

namespace {

using extraseg::testing::Bytes;
using extraseg::testing::Lines;
using extraseg::testing::ReadFile;
using extraseg::testing::RunTool;
using extraseg::testing::RunToolAfter;
using extraseg::testing::ScratchDir;
using extraseg::testing::ToolRun;
using extraseg::testing::WriteFile;

namespace fs = std::filesystem;

// A scene with edges, as a PNG file's bytes.
Bytes ScenePng(int width = 64, int height = 48) {
    const std::vector<std::uint8_t> grey = extraseg::testing::EdgeScene(width, height);
    return extraseg::testing::MakePng(width, height, PNG_COLOR_TYPE_GRAY, 8, std::vector<int>(grey.begin(), grey.end()));
}

// A scene under faint noise: few paths (the noise is below the threshold)
// but an overlay that compresses badly, so that it is large.
Bytes NoisyScenePgm(int width, int height) {
    std::vector<std::uint8_t> grey = extraseg::testing::EdgeScene(width, height);
    std::mt19937 random(7);
    std::vector<int> samples;
    for (std::uint8_t level : grey) samples.push_back(level + static_cast<int>(random() % 9));
    return extraseg::testing::MakePnm(false, 1, width, height, 255, samples);
}

std::vector<std::string> FilesIn(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HostileUse, OverlaysNeverReplaceAnInput) {
    ScratchDir dir;
    const Bytes scene = ScenePng();
    const std::string original(scene.begin(), scene.end());
    WriteFile(dir / "s.png", scene);
    ASSERT_EQ(::link((dir / "s.png").c_str(), (dir / "hard-link.png").c_str()), 0);
    WriteFile(dir / "in/x.png", scene);
    WriteFile(dir / "in/x.overlay.png", scene);
    const std::string refusal = ": it is the input ";
    struct Case {
        std::vector<std::string> args;
        std::string failing, overlay, input;  // which image fails, and how it is named
    };
    const std::vector<Case> cases = {
        {{"--overlay", "s.png", "s.png"}, "s.png", "s.png", "s.png"},
        {{"--overlay", "./s.png", "s.png"}, "s.png", "./s.png", "s.png"},
        {{"--overlay", "hard-link.png", "s.png"}, "s.png", "hard-link.png", "s.png"},
        // The overlay of the first input is the second input, read later.
        {{"--overlay-dir", "in", "in/x.png", "in/x.overlay.png"}, "in/x.png", "in/x.overlay.png", "in/x.overlay.png"},
        {{"-r", "--overlay-dir", "in", "in"}, "in/x.png", "in/x.overlay.png", "in/x.overlay.png"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunTool(dir, args);
        EXPECT_EQ(run.status, 1) << c.args[1];
        EXPECT_EQ(run.err, "extraseg: " + c.failing + ": will not write overlay " + c.overlay + refusal + c.input +
                               "; choose another name\n");
        // Every input is read as it was, and its rows still come.
        EXPECT_EQ(ReadFile(dir / "s.png"), original);
        EXPECT_EQ(ReadFile(dir / "in/x.overlay.png"), original);
        EXPECT_GT(Lines(run.out).size(), 10u) << run.err;
        fs::remove(dir / "in/x.overlay.overlay.png");
    }
    // Standard input redirected from the file it would write (RunTool's
    // .stdin, here under a name that --overlay takes).
    fs::create_symlink(".stdin", dir / "stdin.png");
    const ToolRun piped = RunTool(dir, {"-q", "--overlay", "stdin.png", "-"}, original);
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "extraseg: -: will not write overlay stdin.png: it is the input on standard input; "
                         "choose another name\n");
    EXPECT_EQ(ReadFile(dir / ".stdin"), original);
    // Beside the inputs, under other names, overlays are written.
    const ToolRun beside = RunTool(dir, {"-q", "--overlay-dir", "in", "in/x.overlay.png"});
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_EQ(FilesIn(dir / "in"), (std::vector<std::string>{"x.overlay.overlay.png", "x.overlay.png", "x.png"}));
    // A name as long as a name may be still gets its temporary file.
    const std::string longest = std::string(251, 'n') + ".png";
    const ToolRun named = RunTool(dir, {"-q", "--overlay", "in/" + longest, "s.png"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_TRUE(fs::exists(dir / ("in/" + longest)));
}

TEST(HostileUse, AFailedOverlayWriteLeavesNoFileBehind) {
    ScratchDir dir;
    WriteFile(dir / "noisy.pgm", NoisyScenePgm(300, 300));
    // Overlays from an earlier run, which a failed write must leave alone.
    WriteFile(dir / "out/noisy.overlay.png", std::string("earlier"));
    WriteFile(dir / "out/noisy.overlay.svg", std::string("earlier"));
    // A file size limit makes every write past 64 KB fail as a full disk
    // would (with SIGXFSZ ignored, write() returns EFBIG); the rows, a few
    // hundred bytes, still fit.
    for (const char *format : {"png", "svg"}) {
        const ToolRun run = RunToolAfter("trap '' XFSZ; ulimit -f 128;", dir,
                                         {"-q", "--overlay-dir", "out", "--overlay-format", format, "noisy.pgm"});
        EXPECT_EQ(run.status, 1) << format;
        EXPECT_EQ(run.err, std::string("extraseg: noisy.pgm: cannot write overlay out/noisy.overlay.") + format +
                               ": File too large\n");
        EXPECT_GT(Lines(run.out).size(), 1u) << format;
    }
    EXPECT_EQ(FilesIn(dir / "out"), (std::vector<std::string>{"noisy.overlay.png", "noisy.overlay.svg"}));
    EXPECT_EQ(ReadFile(dir / "out/noisy.overlay.png"), "earlier");
    EXPECT_EQ(ReadFile(dir / "out/noisy.overlay.svg"), "earlier");
    // Without the limit the same run replaces them.
    const ToolRun run = RunTool(dir, {"-q", "--overlay-dir", "out", "noisy.pgm"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GT(ReadFile(dir / "out/noisy.overlay.png").size(), 64u * 1024);
    EXPECT_EQ(FilesIn(dir / "out"), (std::vector<std::string>{"noisy.overlay.png", "noisy.overlay.svg"}));
}

// Folders nested so deep that the path of the innermost one is longer than
// the system takes (PATH_MAX): opening it fails even for root. Made with
// mkdirat from the folder above, which has no such limit. Returns the
// innermost folder's path, relative to `dir`.
std::string TooDeepFolder(const ScratchDir &dir, const std::string &top) {
    const std::string level(200, 'd');
    std::string path = top;
    fs::create_directories(dir / top);
    int fd = ::open((dir / top).c_str(), O_RDONLY | O_DIRECTORY);
    while (fd >= 0 && (dir.path() / path).string().size() <= 4096) {
        ::mkdirat(fd, level.c_str(), 0755);
        const int inner = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = inner;
        path += "/" + level;
    }
    if (fd >= 0) ::close(fd);
    return path;
}

TEST(HostileUse, WalkReportsFoldersItCannotRead) {
    ScratchDir dir;
    WriteFile(dir / "tree/a.png", ScenePng());
    WriteFile(dir / "tree/z.png", ScenePng());
    const std::string deep = TooDeepFolder(dir, "tree/m");
    const ToolRun run = RunTool(dir, {"-q", "-r", "tree"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "extraseg: " + deep + ": cannot read directory: File name too long\n");
    // The readable images, before and after it in path order, are done.
    EXPECT_NE(run.out.find("\ntree/a.png,"), std::string::npos);
    EXPECT_NE(run.out.find("\ntree/z.png,"), std::string::npos);
    // ScratchDir cannot remove paths that long; rm walks them relative.
    EXPECT_EQ(std::system(("rm -rf " + extraseg::testing::ShellQuoted(dir / "tree/m")).c_str()), 0);

    // A folder without read permission. Root reads it anyway, so as root
    // the tool runs as nobody (setpriv), or the case is skipped.
    fs::create_directories(dir / "tree/locked");
    WriteFile(dir / "tree/locked/hidden.png", ScenePng());
    fs::permissions(dir / "tree/locked", fs::perms::none);
    std::string as = "";
    if (::geteuid() == 0) {
        if (std::system("command -v setpriv >/dev/null 2>&1") != 0) {
            fs::permissions(dir / "tree/locked", fs::perms::owner_all);
            GTEST_SKIP() << "running as root without setpriv: an unreadable folder cannot be made";
        }
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                        fs::perms::group_read | fs::perms::others_read);
        as = "setpriv --reuid=65534 --regid=65534 --clear-groups";
        // A build tree inside a folder that only root may enter (mktemp -d
        // makes such folders) leaves nobody unable to start the tool at all.
        const std::string probe = as + " " + extraseg::testing::ShellQuoted(EXTRASEG_TOOL) + " -V >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) {
            fs::permissions(dir / "tree/locked", fs::perms::owner_all);
            GTEST_SKIP() << "running as root, and nobody cannot run " << EXTRASEG_TOOL
                         << ": an unreadable folder cannot be tested";
        }
    }
    const ToolRun locked = RunToolAfter(as, dir, {"-q", "-r", "tree"});
    fs::permissions(dir / "tree/locked", fs::perms::owner_all);
    EXPECT_EQ(locked.status, 1);
    EXPECT_EQ(locked.err, "extraseg: tree/locked: cannot read directory: Permission denied\n");
    EXPECT_NE(locked.out.find("\ntree/z.png,"), std::string::npos);
}

TEST(HostileUse, WalkSaysHowManyFilesItSkipped) {
    ScratchDir dir;
    WriteFile(dir / "docs/notes.txt", std::string("not an image\n"));
    WriteFile(dir / "docs/more/data.csv", std::string("1,2\n"));
    const ToolRun none = RunTool(dir, {"-r", "docs"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.err.rfind("extraseg: 0 images, 2 other files skipped, 0 paths, ", 0), 0u) << none.err;
    EXPECT_EQ(none.err.find("megapixels"), std::string::npos) << none.err;
    WriteFile(dir / "docs/scene.png", ScenePng());
    // An overlay that another run is writing is neither read nor counted.
    WriteFile(dir / "docs/.extraseg-scene.overlay.png.77-0.tmp", ScenePng());
    // Files are told apart by the jobs, or before the run when overlays
    // must be named after the images alone.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-r", "docs"}, std::vector<std::string>{"-r", "--overlay-dir", "out", "docs"}}) {
        const ToolRun one = RunTool(dir, args);
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.err.rfind("extraseg: 1 image, 2 other files skipped, ", 0), 0u) << one.err;
        EXPECT_NE(one.err.find(" megapixels/s\n"), std::string::npos) << one.err;
    }
    // A run whose only image failed gives no speed either.
    const ToolRun failed = RunTool(dir, {"docs/notes.txt"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(Lines(failed.err).size(), 2u) << failed.err;
    EXPECT_EQ(Lines(failed.err).at(1).find("megapixels"), std::string::npos) << failed.err;
}

TEST(HostileUse, FewerJobsWhenThreadsCannotStart) {
    // A stack limit of 10 TB: the main thread's stack grows as it needs,
    // but every new thread's stack is mapped whole at that size, which the
    // system refuses unless it grants any mapping (overcommit mode 1).
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot lay out its memory under a stack limit this large";
#endif
    if (ReadFile("/proc/sys/vm/overcommit_memory").rfind('1', 0) == 0)
        GTEST_SKIP() << "the system grants any mapping, so threads start under any stack limit";
    ScratchDir dir;
    // Under the limit the run says how many jobs it could start, and its
    // rows are those of a run without the limit.
    const auto expectOneJobRun = [&dir](const std::vector<std::string> &args, const std::string &said) {
        const ToolRun normal = RunTool(dir, args);
        ASSERT_EQ(normal.status, 0) << normal.err;
        const ToolRun limited = RunToolAfter("ulimit -s 10000000000;", dir, args);
        EXPECT_EQ(limited.status, 0) << limited.err;
        EXPECT_EQ(limited.err, said);
        EXPECT_EQ(limited.out, normal.out);
    };
    std::vector<std::string> args = {"-q", "--jobs", "4"};
    for (int i = 0; i < 3; ++i) {
        WriteFile(dir / ("s" + std::to_string(i) + ".png"), ScenePng(64 + 8 * i, 48));
        args.push_back("s" + std::to_string(i) + ".png");
    }
    expectOneJobRun(args, "extraseg: could start only 0 of 3 jobs (Resource temporarily unavailable); running 1\n");
    // A walk starts its jobs while it goes on, this thread being the last
    // of them: that one runs.
    for (int i = 0; i < 6; ++i) WriteFile(dir / ("walk/s" + std::to_string(i) + ".png"), ScenePng(64 + 8 * i, 48));
    expectOneJobRun({"-q", "--jobs", "4", "-r", "walk"},
                    "extraseg: could start only 1 of 4 jobs (Resource temporarily unavailable); running 1\n");
}

// Runs `command` (a shell pipeline writing into the tool at $TOOL) in
// `dir` with standard output and error to files there; returns the status.
ToolRun RunPipeline(const ScratchDir &dir, const std::string &command) {
    const std::string script = "cd " + extraseg::testing::ShellQuoted(dir.path().string()) +
                               " && TOOL=" + extraseg::testing::ShellQuoted(EXTRASEG_TOOL) + " && " + command +
                               " >.stdout 2>.stderr";
    const int raw = std::system(script.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(dir / ".stdout");
    run.err = ReadFile(dir / ".stderr");
    return run;
}

TEST(HostileUse, ReadingStopsWhereTheImageEnds) {
    ScratchDir dir;
    const Bytes png = ScenePng();
    const std::vector<std::uint8_t> grey = extraseg::testing::EdgeScene(64, 48);
    WriteFile(dir / "scene.png", png);
    WriteFile(dir / "scene.pgm", extraseg::testing::MakePnm(false, 1, 64, 48, 255, std::vector<int>(grey.begin(), grey.end())));
    WriteFile(dir / "scene.jpg", extraseg::testing::MakeJpeg(64, 48, 1, grey, 90));
    // timeout stops a tool that reads without end, which would fill memory.
    for (const char *file : {"scene.png", "scene.pgm", "scene.jpg"}) {
        const ToolRun alone = RunTool(dir, {"-q", "--format", "jsonl", "-"}, ReadFile(dir / file));
        ASSERT_EQ(alone.status, 0) << alone.err;
        ASSERT_GT(Lines(alone.out).size(), 5u);
        const ToolRun endless =
            RunPipeline(dir, std::string("(cat ") + file + "; cat /dev/zero) | timeout 20 \"$TOOL\" -q --format jsonl -");
        EXPECT_EQ(endless.status, 0) << file << ": " << endless.err;
        EXPECT_EQ(endless.out, alone.out) << file;
    }
    // The case from the report: a header, then zeros for ever; and a
    // header whose comment never ends.
    const ToolRun zeros = RunPipeline(dir, "(printf 'P5 10 10 255\\n'; cat /dev/zero) | timeout 20 \"$TOOL\" -q -");
    EXPECT_EQ(zeros.status, 0) << zeros.err;
    EXPECT_EQ(zeros.out, "image,direction,x_start,y_start,x_end,y_end,left_bound,right_bound,length\n");
    const ToolRun comment = RunPipeline(dir, "(printf 'P5 #'; cat /dev/zero) | timeout 20 \"$TOOL\" -q -");
    EXPECT_EQ(comment.status, 1);
    EXPECT_EQ(comment.err, "extraseg: -: no PNM header in the first 16 MB\n");
    // A valid image padded to 3 GB (a sparse file: no disk is used).
    WriteFile(dir / "padded.pgm", ReadFile(dir / "scene.pgm"));
    fs::resize_file(dir / "padded.pgm", 3ull << 30);
    const ToolRun padded = RunPipeline(dir, "timeout 20 \"$TOOL\" -q padded.pgm scene.pgm");
    EXPECT_EQ(padded.status, 0) << padded.err;
    const std::vector<std::string> rows = Lines(padded.out);
    const std::size_t half = (rows.size() - 1) / 2;
    ASSERT_GT(half, 5u);
    for (std::size_t i = 1; i <= half; ++i)
        EXPECT_EQ(rows[i].substr(rows[i].find(',')), rows[i + half].substr(rows[i + half].find(','))) << i;
}

// A PGM file of `width` x `height` pixels of one grey level.
void WriteFlatPgm(const std::string &file, int width, int height) {
    std::string text = "P5 " + std::to_string(width) + " " + std::to_string(height) + " 255\n";
    text.resize(text.size() + static_cast<std::size_t>(width) * height, '\x80');
    WriteFile(file, text);
}

TEST(HostileUse, LackOfMemoryGetsOneLineThatSaysWhatRanOut) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers cannot run under a limit on the address space (ulimit -v)";
#endif
    ScratchDir dir;
    WriteFile(dir / "scene.png", ScenePng());
    WriteFlatPgm(dir / "wide.pgm", 4000000, 3);
    WriteFlatPgm(dir / "row.pgm", 2000000, 1);
    const std::string limit = "ulimit -v 1000000;";  // 1 GB: less than the trees of period 252
    const ToolRun trees = RunToolAfter(limit, dir, {"-q", "--period", "252", "scene.png"});
    EXPECT_EQ(trees.status, 1);
    EXPECT_EQ(trees.err,
              "extraseg: not enough memory for the chain-code trees of period 252 (1.7 GB); use a smaller --period\n");
    // The walk storage of a scan grows with the image's width.
    const ToolRun wide = RunToolAfter(limit, dir, {"-q", "wide.pgm", "scene.png"});
    EXPECT_EQ(wide.status, 1);
    EXPECT_EQ(wide.err, "extraseg: wide.pgm: not enough memory to scan an image of 4000000 x 3 pixels\n");
    EXPECT_GT(Lines(wide.out).size(), 5u);
    // One row holds no path: nothing is asked for, and nothing reported.
    const ToolRun row = RunToolAfter(limit, dir, {"-q", "row.pgm"});
    EXPECT_EQ(row.status, 0) << row.err;
    EXPECT_EQ(Lines(row.out).size(), 1u);
}

TEST(HostileUse, OverlaysBeyondLibpngsLimitSaySo) {
    ScratchDir dir;
    WriteFlatPgm(dir / "tall.pgm", 1, 1000001);
    for (const char *overlay : {"o.png", "o.svg"}) {
        const ToolRun run = RunTool(dir, {"-q", "--overlay", overlay, "tall.pgm"});
        EXPECT_EQ(run.status, 1) << overlay;
        EXPECT_EQ(run.err, "extraseg: tall.pgm: cannot encode PNG of 1 x 1000001 pixels: libpng writes at most "
                           "1000000 columns and 1000000 rows\n")
            << overlay;
        EXPECT_FALSE(fs::exists(dir / overlay)) << overlay;
    }
}

TEST(HostileUse, HelpAndVersionReportAFullOutput) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
    ScratchDir dir;
    for (const char *option : {"--help", "-h", "--version", "-V"}) {
        const std::string command = extraseg::testing::ShellQuoted(EXTRASEG_TOOL) + " " + option +
                                    " >/dev/full 2>" + extraseg::testing::ShellQuoted(dir / "err");
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << option;
        EXPECT_EQ(ReadFile(dir / "err"), "extraseg: cannot write to standard output: No space left on device\n")
            << option;
    }
}

}  // namespace
