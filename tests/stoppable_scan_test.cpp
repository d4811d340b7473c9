// ExtractSegmentsUntil: without a stop it is the scan of its thread count;
// stopped, it keeps the first reports of that scan and leaves the record
// ready for the next one.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scan_fixtures.h"

namespace {

using extraseg::testing::Report;
using extraseg::testing::Scanner;
using extraseg::testing::VariedImage;

struct Stopper {
    int rowsBeforeStop;  // negative: never stop
    int asked = 0;
};

int StopAfterRows(void *context) {
    auto *stopper = static_cast<Stopper *>(context);
    const int asked = stopper->asked++;
    return stopper->rowsBeforeStop >= 0 && asked >= stopper->rowsBeforeStop ? 1 : 0;
}

struct Outcome {
    int result = -1;
    std::vector<Report> reports;
    std::vector<unsigned char> marks;
    int xStart = 0, yStart = 0;
};

Outcome Scan(Scanner &s, int threads, Stopper *stopper) {
    s.recorder.reports.clear();
    Outcome out;
    out.result = stopper == nullptr ? ExtractSegmentsInParallel(1, &s.seg, threads)
                                    : ExtractSegmentsUntil(1, &s.seg, threads, &StopAfterRows, stopper);
    out.reports = s.recorder.reports;
    out.marks = s.Marks();
    out.xStart = s.seg.xStart;
    out.yStart = s.seg.yStart;
    EXPECT_EQ(s.seg.tracer, TRACE_NONE);
    return out;
}

// Images for the scan with known sides (threshold 20), the plain scan
// (threshold 0) and curves, on the calling thread and with workers.
struct Case {
    int threshold;
    bool curves;
    int threads;
};
const Case kCases[] = {{20, false, 1}, {20, false, 4}, {0, false, 1}, {0, false, 4}, {25, true, 1}, {25, true, 4}};

TEST(StoppableScan, NeverStoppedItIsTheScanOfItsThreads) {
    for (const Case &c : kCases) {
        auto image = VariedImage(3, 11, 400, 300);
        Scanner s(image, 400, 300, 6, 12, c.threshold, 0, 400, 0, 300);
        ASSERT_TRUE(s.ready);
        if (c.curves) {
            ASSERT_EQ(InitChainCodeTreeForCurves(&s.seg), 1);
        }
        const Outcome full = Scan(s, c.threads, nullptr);
        ASSERT_FALSE(full.reports.empty());
        Stopper never{-1};
        const Outcome until = Scan(s, c.threads, &never);
        EXPECT_EQ(until.result, 1);
        EXPECT_EQ(until.reports.size(), full.reports.size()) << c.threshold << " " << c.threads;
        EXPECT_TRUE(until.reports == full.reports) << c.threshold << " " << c.threads;
        EXPECT_EQ(until.marks, full.marks);
        EXPECT_EQ(until.xStart, full.xStart);
        EXPECT_EQ(until.yStart, full.yStart);
        EXPECT_GT(never.asked, 0) << "the hook was never asked";
        s.recorder.reports.clear();
        EXPECT_EQ(ExtractSegmentsUntil(1, &s.seg, c.threads, nullptr, nullptr), 1);
        EXPECT_EQ(s.recorder.reports, full.reports);
    }
}

TEST(StoppableScan, StoppedItKeepsTheFirstReportsAndTheRecordScansAgain) {
    for (const Case &c : kCases) {
        auto image = VariedImage(5, 23, 400, 300);
        Scanner s(image, 400, 300, 6, 12, c.threshold, 0, 400, 0, 300);
        ASSERT_TRUE(s.ready);
        if (c.curves) {
            ASSERT_EQ(InitChainCodeTreeForCurves(&s.seg), 1);
        }
        const Outcome full = Scan(s, c.threads, nullptr);
        // Asked before each row, or before each chunk of at least 40 rows
        // that the calling thread takes over from the workers.
        for (int rows : {0, 2, 5}) {
            Stopper stopper{rows};
            const Outcome stopped = Scan(s, c.threads, &stopper);
            EXPECT_EQ(stopped.result, 2);
            ASSERT_LT(stopped.reports.size(), full.reports.size()) << rows;
            EXPECT_TRUE(std::equal(stopped.reports.begin(), stopped.reports.end(), full.reports.begin()))
                << "not the first reports of the full scan, threshold " << c.threshold << " threads " << c.threads;
            if (rows == 0) {
                EXPECT_TRUE(stopped.reports.empty());
            }
            // Only marks of reported paths: a subset of the full scan's.
            for (std::size_t i = 0; i < full.marks.size(); ++i)
                ASSERT_EQ(stopped.marks[i] & ~full.marks[i], 0) << i;
            const Outcome again = Scan(s, c.threads, nullptr);
            EXPECT_EQ(again.reports, full.reports);
            EXPECT_EQ(again.marks, full.marks);
            EXPECT_EQ(again.xStart, full.xStart);
        }
    }
}

TEST(StoppableScan, RefusesWhatTheParallelScanRefuses) {
    auto image = VariedImage(1, 1, 20, 20);
    Scanner s(image, 20, 20, 3, 4, 20, 0, 20, 0, 20);
    ASSERT_TRUE(s.ready);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ExtractSegmentsUntil(0, &s.seg, 1, nullptr, nullptr), 0);
    EXPECT_EQ(ExtractSegmentsUntil(1, nullptr, 1, nullptr, nullptr), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "ExtractSegmentsUntil: Bad input parameters.\nExtractSegmentsUntil: Bad input parameters.\n");
    EXPECT_TRUE(s.recorder.reports.empty());
}

}  // namespace
