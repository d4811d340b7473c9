// The opt-in parallel scan against the scan on the calling thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "scan_fixtures.h"
#include "test_support.h"

#if defined(__unix__)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using extraseg::testing::FailingAllocations;
using extraseg::testing::RecordReport;
using extraseg::testing::Report;
using extraseg::testing::Scanner;
using extraseg::testing::StderrOf;
using extraseg::testing::VariedImage;

// What a scan leaves: the reports, the marks, the last start, and the
// state of the marks at every report (a hash), which shows when each mark
// was set relative to the callback calls.
struct Outcome {
    std::vector<Report> reports;
    std::vector<unsigned char> marks;
    int xStart = 0, yStart = 0;
    std::vector<std::uint64_t> marksSeen;
    bool operator==(const Outcome &o) const {
        return reports == o.reports && marks == o.marks && xStart == o.xStart && yStart == o.yStart &&
               marksSeen == o.marksSeen;
    }
};

std::uint64_t Hash(const unsigned char *bytes, std::size_t n) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

// threads < 0: ExtractSegments; else ExtractSegmentsInParallel(threads).
Outcome ScanWith(Scanner &s, int step, int threads, bool watchMarks) {
    Outcome out;
    const std::size_t bytes = static_cast<std::size_t>(s.seg.width) * s.seg.height;
    s.recorder.reports.clear();
    s.recorder.onReport = [&](ExtraSeg *seg) {
        if (watchMarks) out.marksSeen.push_back(Hash(seg->marks, bytes));
    };
    s.seg.xStart = -7;
    s.seg.yStart = -7;
    const int result = threads < 0 ? ExtractSegments(step, &s.seg) : ExtractSegmentsInParallel(step, &s.seg, threads);
    EXPECT_EQ(result, 1);
    out.reports = s.recorder.reports;
    out.marks = s.Marks();
    out.xStart = s.seg.xStart;
    out.yStart = s.seg.yStart;
    EXPECT_EQ(s.seg.tracer, TRACE_NONE);
    EXPECT_EQ(s.seg.pathCodes, nullptr);
    EXPECT_EQ(s.seg.pathLength, 0);
    s.recorder.onReport = nullptr;
    return out;
}

struct Case {
    unsigned kind, seed;
    int width, height, period, threshold, minLength, step, threads;
    bool curves;
};

std::string Describe(const Case &c) {
    std::ostringstream out;
    out << "kind " << c.kind % 7 << " seed " << c.seed << " " << c.width << "x" << c.height << " P" << c.period << " T"
        << c.threshold << " L" << c.minLength << " step " << c.step << " threads " << c.threads
        << (c.curves ? " curves" : "");
    return out.str();
}

// Images large enough for several workers (one per 32768 pixels) and tall
// enough for many chunks of start rows, so that paths cross from chunk to
// chunk. A threshold of 0 always scans on the calling thread.
TEST(ParallelScan, MatchesTheScanOnTheCallingThread) {
    std::mt19937 random(777);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    std::size_t reported = 0;
    for (int round = 0; round < 50; ++round) {
        Case c{};
        c.kind = static_cast<unsigned>(random());
        c.seed = static_cast<unsigned>(random());
        c.width = 150 + pick(200);
        c.height = 120 + pick(350);
        c.threshold = pick(10) == 0 ? 0 : 5 + pick(80);
        c.curves = c.threshold >= 15 && pick(3) == 0;
        c.period = 4 + pick(c.curves ? 12 : 28);
        c.minLength = pick(5) == 0 ? 1 : 4 + pick(16);
        c.step = pick(4) == 0 ? 1 + pick(6) : 1;
        c.threads = 2 + pick(7);
        if (c.threshold == 0) c.width = 20, c.height = 60, c.period = 4;
        auto image = VariedImage(c.kind, c.seed, c.width, c.height);
        Scanner s(image, c.width, c.height, c.minLength, c.period, c.threshold, 1, c.width - 1, 0, c.height);
        ASSERT_TRUE(s.ready);
        if (c.curves) {
            ASSERT_EQ(InitChainCodeTreeForCurves(&s.seg), 1);
        }
        const bool watch = c.width * c.height < 60000;
        const Outcome direct = ScanWith(s, c.step, -1, watch);
        const Outcome parallel = ScanWith(s, c.step, c.threads, watch);
        reported += direct.reports.size();
        ASSERT_EQ(parallel.reports, direct.reports) << Describe(c);
        ASSERT_EQ(parallel.marks, direct.marks) << Describe(c);
        ASSERT_EQ(parallel.marksSeen, direct.marksSeen) << Describe(c);
        ASSERT_EQ(parallel.xStart, direct.xStart) << Describe(c);
        ASSERT_EQ(parallel.yStart, direct.yStart) << Describe(c);
    }
    EXPECT_GT(reported, 5000u);
}

// Noisy slanted stripes two pixels wide across a very wide image: every stripe
// edge starts reporting walks in every chunk of start rows, far more of them
// per chunk than a worker gives an index of its own, so most skips in the
// worker cannot name the start that caused them.
TEST(ParallelScan, ChunksWithMoreReportingStartsThanIndices) {
    const int width = 60000, height = 60;
    std::vector<unsigned char> image(static_cast<std::size_t>(width) * height);
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(0, 50);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image[static_cast<std::size_t>(y) * width + x] =
                static_cast<unsigned char>((((x + y / 3) / 2) % 2 == 0 ? 40 : 170) + noise(random));
    Scanner s(image, width, height, 8, 16, 30, 0, width, 0, height);
    ASSERT_TRUE(s.ready);
    const Outcome direct = ScanWith(s, 1, -1, false);
    // Starts that reported in the lowest chunk (its first 24 start rows),
    // well over the 32768 a worker indexes.
    std::set<std::tuple<int, int, int>> starts;
    for (const Report &r : direct.reports)
        if (r.yStart > height - 2 - 24) starts.insert({r.xStart, r.yStart, r.tracer});
    ASSERT_GT(starts.size(), 40000u);
    for (int threads : {2, 5}) {
        const Outcome parallel = ScanWith(s, 1, threads, false);
        EXPECT_TRUE(parallel.reports == direct.reports) << threads;
        EXPECT_TRUE(parallel.marks == direct.marks) << threads;
        EXPECT_EQ(parallel.xStart, direct.xStart) << threads;
        EXPECT_EQ(parallel.yStart, direct.yStart) << threads;
    }
}

TEST(ParallelScan, AnyNumberOfThreads) {
    auto image = VariedImage(2, 5, 400, 300);
    Scanner s(image, 400, 300, 10, 16, 30, 0, 400, 0, 300);
    ASSERT_TRUE(s.ready);
    const Outcome direct = ScanWith(s, 1, -1, true);
    ASSERT_FALSE(direct.reports.empty());
    for (int threads : {0, 1, 2, 16, 40, -3}) {
        EXPECT_EQ(ScanWith(s, 1, threads, true), direct) << threads;
    }
}

// Tall images cut into many chunks, whose paths cross from chunk to chunk:
// straight edges and texture, where paths climb over one border or several,
// and linked trees, whose paths have no length limit. With 4 workers and
// more, the workers also walk ahead the starts at each chunk's lower
// border, guessing what the paths from below leave unmarked: those must
// replay exactly as the starts the calling thread walks itself, whether the
// guess holds or not. With 3 the calling thread walks all such starts. 4
// workers have more than three chunks each (chunks are at most 64 rows), 11
// fewer.
TEST(ParallelScan, PathsAcrossChunkBorders) {
    struct Picture {
        unsigned kind, seed;
        int threshold;
        bool curves, watchMarks;  // the marks at every report: slow with thousands
    };
    const Picture pictures[] = {{1, 3, 8, false, true},   {0, 5, 6, false, false},  {0, 5, 6, true, false},
                                {3, 3, 30, false, false}, {6, 3, 30, false, false}, {6, 3, 30, true, false}};
    for (const Picture &p : pictures) {
        const int width = 420, height = 900;
        auto image = VariedImage(p.kind, p.seed, width, height);
        Scanner s(image, width, height, 10, 16, p.threshold, 0, width, 0, height);
        ASSERT_TRUE(s.ready);
        if (p.curves) {
            ASSERT_EQ(InitChainCodeTreeForCurves(&s.seg), 1);
        }
        const Outcome direct = ScanWith(s, 1, -1, p.watchMarks);
        ASSERT_GT(direct.reports.size(), 100u) << "kind " << p.kind;
        for (int threads : {3, 4, 11}) {
            EXPECT_EQ(ScanWith(s, 1, threads, p.watchMarks), direct)
                << "kind " << p.kind << (p.curves ? " curves, " : ", ") << threads << " threads";
        }
    }
}

// Worker storage that cannot be had leaves the calling thread to scan those
// chunks itself, with the same outcome. A record makes its storage on its
// first parallel scan and keeps it, so every case starts from a fresh
// record, and a second scan, without failures, makes what was missing.
TEST(ParallelScan, AllocationFailuresChangeNothing) {
    auto image = VariedImage(3, 11, 400, 280);
    Outcome direct;
    {
        Scanner s(image, 400, 280, 10, 16, 30, 0, 400, 0, 280);
        ASSERT_TRUE(s.ready);
        direct = ScanWith(s, 1, -1, true);
    }
    ASSERT_FALSE(direct.reports.empty());
    for (int failAt : {1, 2, 3, 7, 20}) {
        for (bool failAll : {false, true}) {
            Scanner s(image, 400, 280, 10, 16, 30, 0, 400, 0, 280);
            ASSERT_TRUE(s.ready);
            Outcome parallel;
            {
                FailingAllocations failing(failAt, failAll);
                parallel = ScanWith(s, 1, 4, true);
            }
            EXPECT_EQ(parallel, direct) << failAt << (failAll ? " and all after" : "");
            EXPECT_EQ(ScanWith(s, 1, 4, true), direct) << failAt << (failAll ? " and all after" : "") << ", again";
        }
    }
}

// One record scanned again and again keeps its storage: more workers, fewer,
// another step, another minLength (storage made anew), each scan like the
// scan on the calling thread. A record ended and filled again for another
// size starts over.
TEST(ParallelScan, RepeatedScansOfOneRecord) {
    auto image = VariedImage(3, 9, 640, 400);
    Scanner s(image, 640, 400, 10, 16, 30, 0, 640, 0, 400);
    ASSERT_TRUE(s.ready);
    struct Call {
        int threads, step, minLength;
    };
    for (const Call c :
         {Call{2, 1, 10}, Call{7, 1, 10}, Call{3, 2, 10}, Call{7, 1, 5}, Call{4, 3, 14}, Call{7, 1, 10}}) {
        s.seg.minLength = c.minLength;
        const Outcome direct = ScanWith(s, c.step, -1, false);
        ASSERT_FALSE(direct.reports.empty());
        EXPECT_EQ(ScanWith(s, c.step, c.threads, false), direct)
            << c.threads << " threads, step " << c.step << ", minLength " << c.minLength;
    }
    ASSERT_EQ(EndExtraSeg(&s.seg), 1);
    EXPECT_EQ(s.seg.parallel, nullptr);
    auto other = VariedImage(1, 4, 500, 450);
    ASSERT_EQ(InitExtraSeg(&s.seg, other.data(), 500, 450, 10, 16, 30, 0, 500, 0, 450, &s.recorder, RecordReport, 0.0f),
              1);
    const Outcome direct = ScanWith(s, 1, -1, false);
    EXPECT_EQ(ScanWith(s, 1, 6, false), direct);
}

#if defined(__unix__)
// A child forked after a parallel scan inherits the record but not its
// waiting threads: scanning there must neither hang on them nor crash when
// the record is ended. The child reports through its exit status; an alarm
// ends it if it hangs.
TEST(ParallelScan, ForkedChildScansWithThreadsOfItsOwn) {
    auto image = VariedImage(5, 2, 640, 400);
    Scanner s(image, 640, 400, 10, 16, 30, 0, 640, 0, 400);
    ASSERT_TRUE(s.ready);
    const Outcome direct = ScanWith(s, 1, -1, false);
    ASSERT_FALSE(direct.reports.empty());
    ASSERT_EQ(ScanWith(s, 1, 4, false), direct);
    ASSERT_NE(s.seg.parallel, nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        alarm(30);
        int status = ScanWith(s, 1, 6, false) == direct ? 0 : 1;
        if (EndExtraSeg(&s.seg) != 1 || s.seg.parallel != nullptr) status = 2;
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child was killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    // The parent's record and threads carry on.
    EXPECT_EQ(ScanWith(s, 1, 4, false), direct);
}
#endif

TEST(ParallelScan, Refusals) {
    int result = -1;
    std::string errors = StderrOf([&] { result = ExtractSegmentsInParallel(1, nullptr, 4); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "ExtractSegmentsInParallel: Bad input parameters.\n");
    auto image = VariedImage(2, 1, 30, 30);
    Scanner s(image, 30, 30, 3, 8, 30, 0, 30, 0, 30);
    ASSERT_TRUE(s.ready);
    for (int step : {0, -5}) {
        errors = StderrOf([&] { result = ExtractSegmentsInParallel(step, &s.seg, 4); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(errors, "ExtractSegmentsInParallel: Bad input parameters.\n");
    }
    EXPECT_TRUE(s.recorder.reports.empty());
    EndExtraSeg(&s.seg);
    errors = StderrOf([&] { result = ExtractSegmentsInParallel(1, &s.seg, 4); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "ExtractSegmentsInParallel: Bad input parameters.\n");
}

}  // namespace
