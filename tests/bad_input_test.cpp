// Bad input to the library: every row of the README's table "Bad input"
// that no other suite covers, and the regressions of faults found by
// fuzzing.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "scan_fixtures.h"
#include "test_support.h"

namespace {

using extraseg::testing::MakeImage;
using extraseg::testing::Recorder;
using extraseg::testing::RecordReport;
using extraseg::testing::Report;
using extraseg::testing::Scanner;
using extraseg::testing::StderrOf;

std::vector<unsigned char> Edge() {  // an edge climbing up-left, bright above
    return MakeImage(8, 8, [](int x, int y) { return x >= y ? 200 : 50; });
}

// Region bounds that InitExtraSeg accepts (0 <= xMin, xMax <= width,
// 0 <= yMin, yMax <= height) although they lie far outside the image: the
// region is empty and a scan of it reports nothing. Found by fuzzing: the
// scan formed yMax - 2, xMin + 1 and xMax - 1 from them, which overflowed int
// and then read pixels far outside the image.
TEST(BadInput, RegionBoundsFarBeyondTheImageScanNothing) {
    auto image = Edge();
    const std::vector<std::tuple<int, int, int, int>> regions = {
        {0, 8, 0, INT_MIN},       {0, 8, 0, INT_MIN + 1}, {0, INT_MIN, 0, 8},   {0, INT_MIN + 1, 0, 8},
        {INT_MAX, 8, 0, 8},       {INT_MAX - 1, 8, 0, 8}, {0, 8, INT_MAX, 8},   {INT_MAX, INT_MIN, INT_MAX, INT_MIN},
        {9, 8, 0, 8},             {0, -1, 0, 8},          {0, 8, 1000, 8},      {0, 8, 0, -1000},
    };
    for (auto [xMin, xMax, yMin, yMax] : regions) {
        Scanner s(image, 8, 8, 1, 4, 100, xMin, xMax, yMin, yMax);
        ASSERT_TRUE(s.ready) << xMin << " " << xMax << " " << yMin << " " << yMax;
        std::memset(s.seg.marks, 0xFF, 64);
        std::string errors;
        int result = -1;
        errors = StderrOf([&] { result = ExtractSegments(1, &s.seg); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(errors, "");
        EXPECT_TRUE(s.recorder.reports.empty());
        EXPECT_EQ(s.Marks(), std::vector<unsigned char>(64, 0));
    }
}

// The callback must not release, link or scan again the record it reports
// from; such calls are refused while the scan runs, and the scan goes on
// unharmed. Releasing the record there used to free the walk's own storage
// under it.
TEST(BadInput, CallbackCannotReleaseLinkOrRescanItsRecord) {
    auto image = Edge();
    Scanner expected(image, 8, 8, 3, 4, 100, 0, 8, 0, 8);
    ASSERT_TRUE(expected.ready);
    const std::vector<Report> reports = expected.Scan();
    ASSERT_GE(reports.size(), 2u);

    Scanner s(image, 8, 8, 3, 4, 100, 0, 8, 0, 8);
    ASSERT_TRUE(s.ready);
    std::vector<std::pair<int, std::string>> refusals;
    s.recorder.onReport = [&](ExtraSeg *seg) {
        std::string text = StderrOf([&] { refusals.push_back({EndExtraSeg(seg), ""}); });
        refusals.back().second = text;
        text = StderrOf([&] { refusals.push_back({InitChainCodeTreeForCurves(seg), ""}); });
        refusals.back().second = text;
        text = StderrOf([&] { refusals.push_back({ExtractSegments(1, seg), ""}); });
        refusals.back().second = text;
    };
    EXPECT_EQ(s.Scan(), reports);
    ASSERT_EQ(refusals.size(), 3 * reports.size());
    for (std::size_t i = 0; i < refusals.size(); i += 3) {
        EXPECT_EQ(refusals[i], std::make_pair(0, std::string("EndExtraSeg: Bad input parameters.\n")));
        EXPECT_EQ(refusals[i + 1],
                  std::make_pair(0, std::string("InitChainCodeTreeForCurves: Bad input parameters.\n")));
        EXPECT_EQ(refusals[i + 2], std::make_pair(0, std::string("ExtractSegments: Bad input parameters.\n")));
    }
    EXPECT_EQ(s.Marks(), expected.Marks());
    // Once the scan is over the record is released, linked and scanned as usual.
    EXPECT_EQ(s.seg.tracer, TRACE_NONE);
    s.recorder.onReport = nullptr;
    EXPECT_EQ(s.Scan(), reports);
    EXPECT_EQ(InitChainCodeTreeForCurves(&s.seg), 1);
}

// Another record may be used freely from the callback.
TEST(BadInput, CallbackMayScanAnotherRecord) {
    auto image = Edge();
    Scanner inner(image, 8, 8, 3, 4, 100, 0, 8, 0, 8);
    Scanner outer(image, 8, 8, 3, 4, 100, 0, 8, 0, 8);
    ASSERT_TRUE(inner.ready && outer.ready);
    const std::vector<Report> reports = inner.Scan();
    std::vector<std::vector<Report>> nested;
    outer.recorder.onReport = [&](ExtraSeg *) { nested.push_back(inner.Scan()); };
    EXPECT_EQ(outer.Scan(), reports);
    ASSERT_EQ(nested.size(), reports.size());
    for (const auto &n : nested) EXPECT_EQ(n, reports);
}

// Periods outside 2 .. 252: the text names the period, or the list buffer,
// which is sized before the period is checked, could not be formed.
TEST(BadInput, PeriodsOutsideTheRange) {
    std::vector<unsigned char> image(36, 0);
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "CreateChainCodePeriods: Chain-code periode 0 lower than 2.\n"},
        {-1, "CreateChainCodePeriods: Chain-code periode -1 lower than 2.\n"},
        {-2, "InitChainCodeTree: Not enough memory.\n"},
        {INT_MIN, "InitChainCodeTree: Not enough memory.\n"},
        {254, "CreateChainCodePeriods: Chain-code periode 254 higher than 252.\n"},
        {1000, "CreateChainCodePeriods: Chain-code periode 1000 higher than 252.\n"},
        {INT_MAX - 1, "InitChainCodeTree: Not enough memory.\n"},
    };
    for (const auto &c : cases) {
        const int period = c.first;  // named, not bound, so that the lambda below may capture it
        const std::string &text = c.second;
        ExtraSeg seg;
        std::memset(&seg, 0x5A, sizeof seg);
        int result = -1;
        const std::string errors = StderrOf([&] {
            result = InitExtraSeg(&seg, image.data(), 6, 6, 3, period, 100, 0, 6, 0, 6, nullptr, RecordReport, 0.0f);
        });
        EXPECT_EQ(result, 0) << period;
        EXPECT_EQ(errors, text) << period;
        EXPECT_EQ(seg.marks, nullptr);
        EXPECT_EQ(seg.walk, nullptr);
        EXPECT_EQ(seg.tree0.nodes, nullptr);
        EXPECT_EQ(seg.tree1.nodes, nullptr);
        EXPECT_EQ(EndExtraSeg(&seg), 1);
    }
}

// minLength at the ends of int: INT_MIN acts as 1, INT_MAX reports nothing
// (and marks nothing).
TEST(BadInput, MinLengthAtTheEndsOfInt) {
    auto image = Edge();
    Scanner one(image, 8, 8, 1, 4, 100, 0, 8, 0, 8);
    Scanner lowest(image, 8, 8, INT_MIN, 4, 100, 0, 8, 0, 8);
    Scanner highest(image, 8, 8, INT_MAX, 4, 100, 0, 8, 0, 8);
    ASSERT_TRUE(one.ready && lowest.ready && highest.ready);
    const auto reports = one.Scan();
    EXPECT_FALSE(reports.empty());
    EXPECT_EQ(lowest.Scan(), reports);
    EXPECT_TRUE(highest.Scan().empty());
    EXPECT_EQ(highest.Marks(), std::vector<unsigned char>(64, 0));
}

// Slopes that are no numbers or out of all range still build sound trees:
// NaN and the infinities admit every period, a slope above P - 1 none (only
// the vertical window remains), and the scan runs on either.
TEST(BadInput, SlopesOutOfAllRange) {
    auto image = Edge();
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Scanner every(image, 8, 8, 1, 4, 100, 0, 8, 0, 8, 0.0f);
    ASSERT_TRUE(every.ready);
    const auto all = every.Scan();
    for (float slope : {nan, -nan, inf, -inf, -std::numeric_limits<float>::max(), -1e-45f}) {
        Scanner s(image, 8, 8, 1, 4, 100, 0, 8, 0, 8, slope);
        ASSERT_TRUE(s.ready) << slope;
        EXPECT_EQ(s.seg.tree0.count, every.seg.tree0.count) << slope;
        EXPECT_EQ(s.Scan(), all) << slope;
    }
    // Past P - 1 only vertical paths remain (a path of two cracks or more
    // cannot begin on the bare root of tree0).
    auto vertical = MakeImage(8, 8, [](int x, int) { return x < 4 ? 50 : 200; });
    for (float slope : {3.5f, 1e30f, std::numeric_limits<float>::max()}) {
        Scanner s(vertical, 8, 8, 2, 4, 100, 0, 8, 0, 8, slope);
        ASSERT_TRUE(s.ready) << slope;
        EXPECT_EQ(s.seg.tree0.count, 1) << slope;
        EXPECT_EQ(s.seg.tree1.count, 4) << slope;
        for (bool curves : {false, true}) {
            if (curves) {
                ASSERT_EQ(InitChainCodeTreeForCurves(&s.seg), 1);
            }
            const auto reports = s.Scan();
            EXPECT_FALSE(reports.empty()) << slope;
            for (const Report &r : reports) EXPECT_EQ(r.codes, std::string(r.codes.size(), '1')) << slope;
        }
    }
}

// A record the host only zeroed was never initialised: it holds no buffers
// and every operation but InitExtraSeg refuses it; releasing it is harmless.
TEST(BadInput, ZeroedRecordIsRefused) {
    ExtraSeg seg{};
    std::string errors = StderrOf([&] { EXPECT_EQ(ExtractSegments(1, &seg), 0); });
    EXPECT_EQ(errors, "ExtractSegments: Bad input parameters.\n");
    errors = StderrOf([&] { EXPECT_EQ(InitChainCodeTreeForCurves(&seg), 0); });
    EXPECT_EQ(errors, "InitChainCodeTreeForCurves: Bad input parameters.\n");
    errors = StderrOf([&] { EXPECT_EQ(EndExtraSeg(&seg), 1); });
    EXPECT_EQ(errors, "");
    errors = StderrOf([&] {
        EXPECT_EQ(InitExtraSegSharingTrees(&seg, &seg, nullptr, 1, 1, 0, 1, 0, 1, nullptr, RecordReport), 0);
    });
    EXPECT_EQ(errors, "InitExtraSegSharingTrees: Bad input parameters.\n");
}

}  // namespace
