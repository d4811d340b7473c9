// Initialising and releasing the context record.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "extraseg.h"
#include "test_support.h"

namespace {

using extraseg::testing::FailingAllocations;
using extraseg::testing::StderrOf;
using extraseg::testing::StoredWindows;
using extraseg::testing::Strings;

// Follows a context record through its life: what InitExtraSeg stores, which arguments it refuses
// before writing anything, what is released when building fails, and whether EndExtraSeg leaves
// the record fit for another round. Records start out as DirtyRecord's pattern, so a field the
// library forgot to write does not pass for a zero. Init passes an InitArgs on to the C call, and
// a test changes only the values it is about. Both library calls return 1 for success and 0 for
// refusal or failure, with the reason on standard error, which StderrOf captures.
int IgnoreReport(ExtraSeg *, int, int, unsigned char, unsigned char) { return 1; }

// A record filled with a recognisable pattern, as a host's stack would be.
ExtraSeg DirtyRecord() {
    // The pattern makes the pointers non-null as well, so ExpectOwnsNothing can pass only if the
    // library itself set them to null.
    ExtraSeg seg;
    std::memset(&seg, 0xA5, sizeof seg);
    return seg;
}

// The defaults are valid together and describe the 36-byte images used below: 6 by 6 pixels, with
// the region covering all of them.
struct InitArgs {
    int width = 6, height = 6, minLength = 3, period = 4, threshold = 100;
    int xMin = 0, xMax = 6, yMin = 0, yMax = 6;
    float minSlope = 0.0f;
};

// The callback comes before userData here, the reverse of the C call, so that a test can replace
// the callback alone.
int Init(ExtraSeg *seg, unsigned char *image, const InitArgs &a, SegmentCallback callback = IgnoreReport,
         void *userData = nullptr) {
    return InitExtraSeg(seg, image, a.width, a.height, a.minLength, a.period, a.threshold, a.xMin, a.xMax,
                        a.yMin, a.yMax, userData, callback, a.minSlope);
}

void ExpectOwnsNothing(const ExtraSeg &seg) {
    EXPECT_EQ(seg.marks, nullptr);
    EXPECT_EQ(seg.walk, nullptr);
    EXPECT_EQ(seg.tree0.nodes, nullptr);
    EXPECT_EQ(seg.tree1.nodes, nullptr);
}

TEST(Context, InitStoresParametersAndBuildsTheTrees) {
    std::vector<unsigned char> image(36, 0);
    ExtraSeg seg = DirtyRecord();
    int marker = 0;
    InitArgs args;
    args.xMin = 1;
    args.xMax = 5;
    args.yMin = 2;
    args.yMax = 6;
    args.minSlope = 0.0f;
    std::string errors;
    // A failed ASSERT_EQ returns from the lambda only, so the checks below would still run.
    errors = StderrOf([&] { ASSERT_EQ(Init(&seg, image.data(), args, IgnoreReport, &marker), 1); });
    EXPECT_EQ(errors, "");
    EXPECT_EQ(seg.width, 6);
    EXPECT_EQ(seg.height, 6);
    // Compared by address: the record refers to the caller's pixels, so the buffer has to outlive
    // its use.
    EXPECT_EQ(seg.image, image.data());
    EXPECT_NE(seg.marks, nullptr);
    EXPECT_EQ(seg.xMin, 1);
    EXPECT_EQ(seg.xMax, 5);
    EXPECT_EQ(seg.yMin, 2);
    EXPECT_EQ(seg.yMax, 6);
    EXPECT_EQ(seg.minLength, 3);
    EXPECT_EQ(seg.threshold, 100);
    EXPECT_EQ(seg.minSlope, 0.0f);
    EXPECT_EQ(seg.userData, &marker);
    EXPECT_EQ(seg.callback, &IgnoreReport);
    EXPECT_EQ(seg.tree0.period, 4);
    EXPECT_EQ(seg.tree1.period, 4);
    // Each tree holds seven of the eight windows of length 4 with its first code. 0011 is missing
    // here and 1100 below, because each contains both 00 and 11, which a straight digital line
    // cannot.
    EXPECT_EQ(StoredWindows(seg.tree0, '0'),
              Strings({"0000", "0001", "0010", "0100", "0101", "0110", "0111"}));
    EXPECT_EQ(StoredWindows(seg.tree1, '1'),
              Strings({"1000", "1001", "1010", "1011", "1101", "1110", "1111"}));
    EXPECT_EQ(EndExtraSeg(&seg), 1);
    ExpectOwnsNothing(seg);
    EXPECT_EQ(seg.minLength, 3);  // parameters stay
}

TEST(Context, ThresholdKeepsItsLowEightBits) {
    std::vector<unsigned char> image(36, 0);
    // 300 is 256 + 44, so 44 is kept; -1 has all bits set, so its low byte is 255.
    for (auto [given, stored] : {std::pair{255, 255}, {256, 0}, {300, 44}, {-1, 255}, {0, 0}}) {
        ExtraSeg seg = DirtyRecord();
        InitArgs args;
        args.threshold = given;
        ASSERT_EQ(Init(&seg, image.data(), args), 1);
        EXPECT_EQ(seg.threshold, stored) << given;
        EndExtraSeg(&seg);
    }
}

TEST(Context, RefusedArgumentsLeaveTheRecordUntouched) {
    std::vector<unsigned char> image(36, 0);
    struct Case {
        const char *what;
        InitArgs args;
        bool nullImage = false;
    };
    // Applies one change to fresh defaults, so a case departs from valid arguments only in what it
    // names.
    auto with = [](auto change) {
        InitArgs a;
        change(a);
        return a;
    };
    // 65536 times 65536 is 2^32, too large for a 32-bit int although each side fits. A bound of 7
    // is one more than the largest legal value, 6.
    const std::vector<Case> cases = {
        {"null image", InitArgs{}, true},
        {"width 0", with([](InitArgs &a) { a.width = 0; })},
        {"height -3", with([](InitArgs &a) { a.height = -3; })},
        {"size beyond int", with([](InitArgs &a) { a.width = 65536; a.height = 65536; })},
        {"xMin < 0", with([](InitArgs &a) { a.xMin = -1; })},
        {"xMax > width", with([](InitArgs &a) { a.xMax = 7; })},
        {"yMin < 0", with([](InitArgs &a) { a.yMin = -1; })},
        {"yMax > height", with([](InitArgs &a) { a.yMax = 7; })},
    };
    for (const Case &c : cases) {
        ExtraSeg seg = DirtyRecord();
        const ExtraSeg before = seg;
        // -1 is neither outcome, so a result of 0 must have come from the call.
        int result = -1;
        const std::string errors =
            StderrOf([&] { result = Init(&seg, c.nullImage ? nullptr : image.data(), c.args); });
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(errors, "InitExtraSeg: Bad input parameters.\n") << c.what;
        // Comparing all the bytes shows that the arguments are checked before the first field is
        // written.
        EXPECT_EQ(std::memcmp(&seg, &before, sizeof seg), 0) << c.what;
    }

    // The callback is tested before the record, each writing the text once.
    ExtraSeg seg = DirtyRecord();
    const ExtraSeg before = seg;
    int result = -1;
    std::string errors = StderrOf([&] { result = Init(&seg, image.data(), InitArgs{}, nullptr); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "InitExtraSeg: Bad input parameters.\n");
    EXPECT_EQ(std::memcmp(&seg, &before, sizeof seg), 0);
    errors = StderrOf([&] { result = Init(nullptr, image.data(), InitArgs{}, nullptr); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "InitExtraSeg: Bad input parameters.\n");
    errors = StderrOf([&] { result = Init(nullptr, image.data(), InitArgs{}); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "InitExtraSeg: Bad input parameters.\n");
}

TEST(Context, EmptyRegionsAreLegal) {
    std::vector<unsigned char> image(36, 0);
    // Covers equal bounds, reversed bounds (5 to 2, 4 to 1) and a region at the far corner. None
    // of them is an error.
    for (auto [xMin, xMax, yMin, yMax] : {std::tuple{3, 3, 0, 6}, {0, 6, 6, 6}, {5, 2, 4, 1}, {6, 6, 6, 6}}) {
        ExtraSeg seg = DirtyRecord();
        InitArgs args;
        args.xMin = xMin;
        args.xMax = xMax;
        args.yMin = yMin;
        args.yMax = yMax;
        EXPECT_EQ(Init(&seg, image.data(), args), 1);
        EXPECT_EQ(EndExtraSeg(&seg), 1);
    }
}

TEST(Context, BadPeriodsFailInTheTreeBuildAndLeaveNoAllocation) {
    std::vector<unsigned char> image(36, 0);
    // 253 and INT_MAX are both above 252 but give different texts: for INT_MAX the memory is
    // refused before the range is judged.
    const std::vector<std::pair<int, std::string>> cases = {
        {1, "CreateChainCodePeriods: Chain-code periode 1 lower than 2.\n"},
        {253, "CreateChainCodePeriods: Chain-code periode 253 higher than 252.\n"},
        {INT_MAX, "InitChainCodeTree: Not enough memory.\n"},
    };
    for (const auto &[period, text] : cases) {
        ExtraSeg seg = DirtyRecord();
        InitArgs args;
        args.period = period;
        int result = -1;
        const std::string errors = StderrOf([&] { result = Init(&seg, image.data(), args); });
        EXPECT_EQ(result, 0) << period;
        EXPECT_EQ(errors, text) << period;
        ExpectOwnsNothing(seg);
        // Unlike the refused arguments above, these failures come after the parameters were
        // written.
        EXPECT_EQ(seg.minLength, 3);  // the parameters were stored
        // Releasing after a failed initialisation still succeeds, so a caller can clean up the
        // same way in both cases.
        EXPECT_EQ(EndExtraSeg(&seg), 1);
    }
    for (int period : {2, 252}) {
        ExtraSeg seg = DirtyRecord();
        InitArgs args;
        args.period = period;
        if (period == 252) continue;  // built once in the slow suite
        EXPECT_EQ(Init(&seg, image.data(), args), 1) << period;
        EndExtraSeg(&seg);
    }
}

TEST(Context, EveryAllocationFailureIsReportedAndReleasesEverything) {
    // Allocations, in order: marks, walk storage, period list, pool 0, pool 1.
    const std::vector<std::string> texts = {
        "InitExtraSeg: Not enough memory.\n", "InitExtraSeg: Not enough memory.\n",
        "InitChainCodeTree: Not enough memory.\n", "InitChainCodeTree: Not enough memory.\n",
        "Not enough memory.\n"};
    std::vector<unsigned char> image(36, 0);
    for (std::size_t k = 0; k < texts.size(); ++k) {
        ExtraSeg seg = DirtyRecord();
        int result = -1;
        std::string errors;
        {
            // Allocations are counted from 1 and texts from 0, hence the + 1. The inner scope ends
            // the simulated failure before the record is released.
            FailingAllocations failing(static_cast<int>(k) + 1);
            errors = StderrOf([&] { result = Init(&seg, image.data(), InitArgs{}); });
        }
        EXPECT_EQ(result, 0) << "allocation " << k + 1;
        EXPECT_EQ(errors, texts[k]) << "allocation " << k + 1;
        ExpectOwnsNothing(seg);
        EXPECT_EQ(EndExtraSeg(&seg), 1);
    }
    // And the sixth allocation is never asked for.
    ExtraSeg seg = DirtyRecord();
    {
        // With the failure set on the sixth request all five real ones succeed, and the count of 5
        // shows that no other was made.
        FailingAllocations failing(6);
        ASSERT_EQ(Init(&seg, image.data(), InitArgs{}), 1);
        EXPECT_EQ(FailingAllocations::requests(), 5);
    }
    EndExtraSeg(&seg);
}

TEST(Context, RecordsCanBeInitialisedAgainAfterRelease) {
    std::vector<unsigned char> image(36, 0);
    ExtraSeg seg = DirtyRecord();
    for (int round = 0; round < 2; ++round) {
        // The second round starts from a released record instead of the dirty pattern, so
        // leftovers of the first round must not matter.
        EXPECT_EQ(Init(&seg, image.data(), InitArgs{}), 1);
        EXPECT_EQ(EndExtraSeg(&seg), 1);
        ExpectOwnsNothing(seg);
    }
    EXPECT_EQ(EndExtraSeg(&seg), 1);  // a second release is harmless
    ExpectOwnsNothing(seg);
}

TEST(Context, EndWithoutRecordIsRefused) {
    int result = -1;
    const std::string errors = StderrOf([&] { result = EndExtraSeg(nullptr); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(errors, "EndExtraSeg: Bad input parameters.\n");
}

}  // namespace
