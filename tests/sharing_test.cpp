// Records that share another record's chain-code trees.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "scan_fixtures.h"
#include "test_support.h"

namespace {

using extraseg::testing::FailingAllocations;
using extraseg::testing::MakeImage;
using extraseg::testing::Recorder;
using extraseg::testing::RecordReport;
using extraseg::testing::Report;
using extraseg::testing::Scanner;
using extraseg::testing::StderrOf;

// The bright ellipse is 200 to 214 and the ground 40 to 54, so the contrast is at least 146
// despite the noise. At 120 x 90 the limit on r2 is 2700, which makes the half-axes about 52 and
// 30 pixels; the centre may lie near a border, which then cuts the ellipse. The same seed gives
// the same scene again.
std::vector<unsigned char> RandomScene(unsigned seed, int width, int height) {
    std::mt19937 random(seed);
    const int cx = static_cast<int>(random() % width), cy = static_cast<int>(random() % height);
    return MakeImage(width, height, [&](int x, int y) {
        const int r2 = (x - cx) * (x - cx) + 3 * (y - cy) * (y - cy);
        return (r2 < width * height / 4 ? 200 : 40) + static_cast<int>(random() % 15);
    });
}

// A record sharing `source`'s trees, released at the end.
struct Sharer {
    ExtraSeg seg{};
    Recorder recorder;
    bool ready = false;
    // The record keeps the address of this object's recorder, and the destructor releases the
    // record, so a Sharer must not be copied or moved. Its source has to outlive it, because the
    // tree nodes stay the source's.
    Sharer(const ExtraSeg &source, std::vector<unsigned char> &image, int width, int height) {
        ready = InitExtraSegSharingTrees(&seg, &source, image.data(), width, height, 0, width, 0, height, &recorder,
                                         RecordReport) == 1;
    }
    ~Sharer() { EndExtraSeg(&seg); }
    // Reports are cleared first because the callback appends to the same recorder on every scan;
    // without that a second call would return both scans' reports.
    std::vector<Report> Scan() {
        recorder.reports.clear();
        ExtractSegments(1, &seg);
        return recorder.reports;
    }
};

// A sharer is given no length, period or threshold: it takes them with the trees. The source's 5,
// 10, 60 must therefore equal those of the record with its own trees, while image sizes are free:
// the source has 4 x 4 pixels, the sharer of seed 1 has 47 x 35.
TEST(Sharing, SharersReportWhatOwnTreesWould) {
    auto sourceImage = MakeImage(4, 4, [](int, int) { return 0; });
    for (bool curves : {false, true}) {
        Scanner source(sourceImage, 4, 4, 5, 10, 60, 0, 4, 0, 4);
        ASSERT_TRUE(source.ready);
        if (curves) {
            // Linking for curves has to happen on the source before anything shares it, since a
            // sharer is refused that call.
            ASSERT_EQ(InitChainCodeTreeForCurves(&source.seg), 1);
        }
        for (unsigned seed : {1u, 2u, 3u}) {
            const int width = 40 + static_cast<int>(seed) * 7, height = 30 + static_cast<int>(seed) * 5;
            auto image = RandomScene(seed, width, height);
            Scanner own(image, width, height, 5, 10, 60, 0, width, 0, height);
            ASSERT_TRUE(own.ready);
            if (curves) {
                ASSERT_EQ(InitChainCodeTreeForCurves(&own.seg), 1);
            }
            Sharer sharer(source.seg, image, width, height);
            ASSERT_TRUE(sharer.ready);
            // Equal pointers show that the nodes are borrowed, not copied.
            EXPECT_EQ(sharer.seg.tree0.nodes, source.seg.tree0.nodes);
            const auto expected = own.Scan();
            // Two empty lists would compare equal and prove nothing.
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(sharer.Scan(), expected) << "seed " << seed << " curves " << curves;
        }
    }
}

TEST(Sharing, SharersScanAtTheSameTimeOnSeveralThreads) {
    auto sourceImage = MakeImage(4, 4, [](int, int) { return 0; });
    Scanner source(sourceImage, 4, 4, 5, 12, 50, 0, 4, 0, 4);
    ASSERT_TRUE(source.ready);
    constexpr int kThreads = 6;
    std::vector<std::vector<unsigned char>> images;
    std::vector<std::vector<Report>> expected;
    for (int t = 0; t < kThreads; ++t) {
        images.push_back(RandomScene(100u + static_cast<unsigned>(t), 120, 90));
        // The expected reports come from a sharer scanning alone, so the threaded part can differ
        // from them only through concurrency.
        Sharer alone(source.seg, images.back(), 120, 90);
        ASSERT_TRUE(alone.ready);
        expected.push_back(alone.Scan());
    }
    // Sized before the threads start, so each thread writes its own element and no lock is needed.
    std::vector<std::vector<Report>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own record and recorder; the source's trees are what they all
            // read. The index t is captured by value because the loop goes on changing it.
            Sharer sharer(source.seg, images[static_cast<std::size_t>(t)], 120, 90);
            // Every round overwrites the last, so the comparison sees the fifth scan, made with a
            // record already used four times. If the sharer was not ready, the list stays empty.
            for (int round = 0; round < 5 && sharer.ready; ++round) got[static_cast<std::size_t>(t)] = sharer.Scan();
        });
    for (auto &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(got[static_cast<std::size_t>(t)], expected[static_cast<std::size_t>(t)]);
}

TEST(Sharing, ReleasingASharerLeavesTheSourceIntact) {
    auto image = RandomScene(7, 50, 40);
    Scanner source(image, 50, 40, 5, 10, 60, 0, 50, 0, 40);
    ASSERT_TRUE(source.ready);
    const auto before = source.Scan();
    {
        Sharer sharer(source.seg, image, 50, 40);
        ASSERT_TRUE(sharer.ready);
        sharer.Scan();
        // Released by hand here, again below, and a third time by the destructor: a release must
        // leave the record in a state that can be released again.
        EXPECT_EQ(EndExtraSeg(&sharer.seg), 1);
        EXPECT_EQ(sharer.seg.tree0.nodes, nullptr);
        EXPECT_EQ(sharer.seg.marks, nullptr);
        EXPECT_EQ(EndExtraSeg(&sharer.seg), 1);
    }
    // This scan walks the source's trees after the sharer is gone, so it would fail if the
    // sharer's release had freed or altered them.
    EXPECT_EQ(source.Scan(), before);
}

TEST(Sharing, Refusals) {
    auto image = RandomScene(9, 20, 20);
    Scanner source(image, 20, 20, 5, 8, 60, 0, 20, 0, 20);
    ASSERT_TRUE(source.ready);
    Recorder recorder;
    const char *bad = "InitExtraSegSharingTrees: Bad input parameters.\n";
    struct Case {
        const char *what;
        bool nullSeg, nullSource, nullImage, nullCallback;
        int width, xMax;
    };
    // Each case breaks one argument. Zero width comes with xMax 0, so the region does not also
    // stick out of the image; xMax 21 is one past the largest value allowed for width 20.
    const std::vector<Case> cases = {
        {"null seg", true, false, false, false, 20, 20},     {"null source", false, true, false, false, 20, 20},
        {"null image", false, false, true, false, 20, 20},   {"null callback", false, false, false, true, 20, 20},
        {"zero width", false, false, false, false, 0, 0},    {"region outside", false, false, false, false, 20, 21},
    };
    for (const Case &c : cases) {
        ExtraSeg seg;
        // A non-zero pattern makes any write by a refused call show up in the memcmp below.
        std::memset(&seg, 0x5A, sizeof seg);
        const ExtraSeg before = seg;
        int result = -1;
        const std::string errors = StderrOf([&] {
            result = InitExtraSegSharingTrees(c.nullSeg ? nullptr : &seg, c.nullSource ? nullptr : &source.seg,
                                              c.nullImage ? nullptr : image.data(), c.width, 20, 0, c.xMax, 0, 20,
                                              &recorder, c.nullCallback ? nullptr : RecordReport);
        });
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(errors, bad) << c.what;
        EXPECT_EQ(std::memcmp(&seg, &before, sizeof seg), 0) << c.what;
    }
    // A record cannot share its own trees, nor those of a released record.
    int result = -1;
    std::string errors = StderrOf([&] {
        result = InitExtraSegSharingTrees(&source.seg, &source.seg, image.data(), 20, 20, 0, 20, 0, 20, &recorder,
                                          RecordReport);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, bad);
    // Valid until released, so the refusal comes from its state and not from how it was set up.
    Scanner released(image, 20, 20, 5, 8, 60, 0, 20, 0, 20);
    EndExtraSeg(&released.seg);
    ExtraSeg seg{};
    errors = StderrOf([&] {
        result = InitExtraSegSharingTrees(&seg, &released.seg, image.data(), 20, 20, 0, 20, 0, 20, &recorder,
                                          RecordReport);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, bad);

    // A sharer may not link the trees it borrows.
    Sharer sharer(source.seg, image, 20, 20);
    ASSERT_TRUE(sharer.ready);
    errors = StderrOf([&] { result = InitChainCodeTreeForCurves(&sharer.seg); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "InitChainCodeTreeForCurves: Bad input parameters.\n");
}

TEST(Sharing, MemoryFailuresLeaveNoAllocation) {
    auto image = RandomScene(11, 20, 20);
    Scanner source(image, 20, 20, 5, 8, 60, 0, 20, 0, 20);
    ASSERT_TRUE(source.ready);
    // Fails the first and then the second allocation, so that in the second round there is already
    // a buffer to give back.
    for (int failAt : {1, 2}) {
        ExtraSeg seg;
        // With this pattern the pointers start out non-null, so the null checks below show that
        // the failed call cleared them itself. This differs from bad arguments, which leave the
        // record untouched.
        std::memset(&seg, 0x5A, sizeof seg);
        Recorder recorder;
        int result = -1;
        std::string errors;
        {
            FailingAllocations failing(failAt);
            errors = StderrOf([&] {
                result = InitExtraSegSharingTrees(&seg, &source.seg, image.data(), 20, 20, 0, 20, 0, 20, &recorder,
                                                  RecordReport);
            });
        }
        EXPECT_EQ(result, 0);
        EXPECT_EQ(errors, "InitExtraSegSharingTrees: Not enough memory.\n");
        EXPECT_EQ(seg.marks, nullptr);
        EXPECT_EQ(seg.walk, nullptr);
        EXPECT_EQ(seg.tree0.nodes, nullptr);
        // Releasing after a failure must work too; leftover pattern bytes would be taken for
        // pointers to free.
        EXPECT_EQ(EndExtraSeg(&seg), 1);
    }
    EXPECT_NE(source.seg.tree0.nodes, nullptr);
}

}  // namespace
