// The limits the README states: the memory InitExtraSeg asks for, the
// largest image, what happens when memory runs out, and how the work of a
// curve scan at threshold 0 grows on flat regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "chaincode/chaincode_tree.h"
#include "extract/reach_planes.h"
#include "scan_fixtures.h"
#include "test_support.h"

#if defined(__linux__)
#include <sys/resource.h>
#endif
#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define EXTRASEG_HAS_VALGRIND_HEADER 1
#endif
#endif

namespace {

using extraseg::testing::Recorder;
using extraseg::testing::RecordReport;
using extraseg::testing::Scanner;
using extraseg::testing::StderrOf;

// Records every request; requests of `bigBytes` or more get a placeholder
// block that is never touched (the library fails before it would write
// to it), or fail when `failBig` is set. Request number `failAt` fails.
class RecordingAllocations {
public:
    explicit RecordingAllocations(std::size_t bigBytes, bool failBig, int failAt = 0) {
        state() = State{};
        state().bigBytes = bigBytes;
        state().failBig = failBig;
        state().failAt = failAt;
        extraseg::internal::allocateHook = &Allocate;
        extraseg::internal::releaseHook = &Release;
    }
    ~RecordingAllocations() {
        extraseg::internal::allocateHook = std::malloc;
        extraseg::internal::releaseHook = std::free;
    }
    RecordingAllocations(const RecordingAllocations &) = delete;
    RecordingAllocations &operator=(const RecordingAllocations &) = delete;

    static const std::vector<std::size_t> &requests() { return state().requests; }
    static int live() { return state().live; }

private:
    struct State {
        std::size_t bigBytes = 0;
        bool failBig = false;
        int failAt = 0;
        std::vector<std::size_t> requests;
        int live = 0;
    };
    static State &state() {
        static State s;
        return s;
    }
    static char placeholder;
    static void *Allocate(std::size_t bytes) {
        state().requests.push_back(bytes);
        if (static_cast<int>(state().requests.size()) == state().failAt) return nullptr;
        if (bytes >= state().bigBytes) {
            if (state().failBig) return nullptr;
            ++state().live;
            return &placeholder;
        }
        void *block = std::malloc(bytes);
        if (block != nullptr) ++state().live;
        return block;
    }
    static void Release(void *block) {
        if (block == nullptr) return;
        --state().live;
        if (block != &placeholder) std::free(block);
    }
};
char RecordingAllocations::placeholder = 0;

constexpr std::size_t kNodeBytes = sizeof(ChainCodeNode);                  // 16 on 64-bit hosts
constexpr std::size_t kFrameBytes = sizeof(void *) == 8 ? 16 + 1 : 8 + 1;  // walk frame and its code byte

// The walk block: one frame and one code byte per column plus row of the
// region, rounded up to 64 bytes, then the reach planes of the fast scan,
// which grow with the region's columns and with minLength (up to a cap).
std::size_t WalkBytes(long long frames, int columns, int minLength) {
    return (static_cast<std::size_t>(frames) * kFrameBytes + 63) / 64 * 64 +
           extraseg::internal::ReachStorageBytes(columns, minLength);
}

std::size_t ListBytes(long long period) { return static_cast<std::size_t>((period * period / 3 + 5) * (period + 1)); }

// InitExtraSeg asks for, in this order: the mark buffer (one byte per pixel
// of the image), the walk storage (see WalkBytes), the temporary period list ((P^2/3 + 5) slots of
// P + 1 bytes, released before it returns) and the two node pools (one
// capacity each, of two pointers per node). From kLayoutFromPeriod on, the
// fill then asks for scratch, all released before it returns too. It keeps
// all but the list and the scratch.
TEST(Limits, MemoryThatInitExtraSegAsksFor) {
    struct Case {
        int width, height, xMin, xMax, yMin, yMax, period;
        std::size_t poolNodes;  // the documented pool capacity for the period
    };
    const std::vector<Case> cases = {
        {6, 6, 0, 6, 0, 6, 2, 22},
        {640, 480, 0, 640, 0, 480, 16, 1651},
        {640, 480, 100, 200, 50, 70, 16, 1651},  // the walk is sized by the region
        {640, 480, 300, 200, 70, 50, 32, 17063},  // an empty region still gets one frame
        {1, 1, 0, 1, 0, 1, 64, 235994},
        {100, 3, 0, 100, 0, 3, 100, 1363343},
    };
    std::vector<unsigned char> image(640 * 480, 0);
    for (const Case &c : cases) {
        ExtraSeg seg{};
        {
            RecordingAllocations recording(std::size_t{1} << 40, true);
            ASSERT_EQ(InitExtraSeg(&seg, image.data(), c.width, c.height, 10, c.period, 30, c.xMin, c.xMax, c.yMin,
                                   c.yMax, nullptr, RecordReport, 0.0f),
                      1);
            const long long frames = std::max(1, std::max(0, c.xMax - c.xMin) + std::max(0, c.yMax - c.yMin));
            const std::vector<std::size_t> expected = {
                static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height),
                WalkBytes(frames, std::max(0, c.xMax - c.xMin), 10), ListBytes(c.period), c.poolNodes * kNodeBytes,
                c.poolNodes * kNodeBytes};
            std::vector<std::size_t> requests = RecordingAllocations::requests();
            const bool scratch = requests.size() > expected.size();
            EXPECT_EQ(scratch, c.period >= extraseg::internal::kLayoutFromPeriod) << "P=" << c.period;
            requests.resize(std::min(requests.size(), expected.size()));
            EXPECT_EQ(requests, expected) << "P=" << c.period << " " << c.width;
            EXPECT_EQ(RecordingAllocations::live(), 4) << "the period list and scratch are released";
            EndExtraSeg(&seg);
            EXPECT_EQ(RecordingAllocations::live(), 0);
        }
    }
}

// At the largest period each pool is 53,960,630 nodes (863 MB with 16-byte
// nodes, 1.73 GB for both); a host that cannot give them gets the memory
// text, result 0, and a record that owns nothing.
TEST(Limits, LargestPeriodWhenItsPoolsCannotBeHad) {
    std::vector<unsigned char> image(36, 0);
    const std::size_t pool = 53960630 * kNodeBytes;
    struct Case {
        bool failBoth;  // else only the second pool fails
        std::string text;
    };
    for (const Case &c : {Case{true, "InitChainCodeTree: Not enough memory.\n"}, Case{false, "Not enough memory.\n"}}) {
        ExtraSeg seg;
        std::memset(&seg, 0x3C, sizeof seg);
        RecordingAllocations recording(pool, c.failBoth, c.failBoth ? 0 : 5);
        int result = -1;
        const std::string errors = StderrOf([&] {
            result = InitExtraSeg(&seg, image.data(), 6, 6, 10, 252, 30, 0, 6, 0, 6, nullptr, RecordReport, 0.0f);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(errors, c.text);
        std::vector<std::size_t> expected = {36, WalkBytes(12, 6, 10), ListBytes(252), pool};
        if (!c.failBoth) expected.push_back(pool);
        EXPECT_EQ(RecordingAllocations::requests(), expected);
        EXPECT_EQ(RecordingAllocations::live(), 0);
        EXPECT_EQ(seg.marks, nullptr);
        EXPECT_EQ(seg.walk, nullptr);
        EXPECT_EQ(seg.tree0.nodes, nullptr);
        EXPECT_EQ(seg.tree1.nodes, nullptr);
    }
}

// The largest image has width * height <= INT_MAX pixels (46340 x 46340 is
// the largest square); beyond that InitExtraSeg refuses it before asking
// for any memory. INT_MAX x 1 passes that test, but a walk along its whole
// width would need more frames than an int counts: the memory text.
TEST(Limits, LargestImage) {
    unsigned char pixel = 0;
    struct Case {
        int width, height;
        std::string text;
        std::vector<std::size_t> requests;
    };
    const std::vector<Case> cases = {
        {46341, 46341, "InitExtraSeg: Bad input parameters.\n", {}},
        {INT_MAX, 2, "InitExtraSeg: Bad input parameters.\n", {}},
        {46340, 46340, "InitExtraSeg: Not enough memory.\n", {std::size_t{46340} * 46340}},
        {INT_MAX, 1, "InitExtraSeg: Not enough memory.\n", {std::size_t{INT_MAX}}},
    };
    for (const Case &c : cases) {
        ExtraSeg seg{};
        // Requests of 1 GB and more fail, except the mark buffer of the
        // single row, which gets a placeholder so that the walk is sized.
        const bool singleRow = c.height == 1;
        RecordingAllocations recording(std::size_t{1} << 30, !singleRow);
        int result = -1;
        const std::string errors = StderrOf([&] {
            result = InitExtraSeg(&seg, &pixel, c.width, c.height, 10, 16, 30, 0, c.width, 0, c.height, nullptr,
                                  RecordReport, 0.0f);
        });
        EXPECT_EQ(result, 0) << c.width << " x " << c.height;
        EXPECT_EQ(errors, c.text) << c.width << " x " << c.height;
        EXPECT_EQ(RecordingAllocations::requests(), c.requests) << c.width << " x " << c.height;
        EXPECT_EQ(RecordingAllocations::live(), 0);
        EXPECT_EQ(seg.marks, nullptr);
        EXPECT_EQ(seg.walk, nullptr);
    }
}

bool UnderMemoryChecker() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
#if defined(EXTRASEG_HAS_VALGRIND_HEADER)
    if (RUNNING_ON_VALGRIND) return true;
#endif
    return false;
}

#if defined(__linux__)
// In a process whose address space is limited to 768 MB: the pools of
// period 252 and the mark buffer of a 30000 x 30000 image cannot be had.
// Exits with 0 when both InitExtraSeg calls fail cleanly.
[[noreturn]] void InitWithoutEnoughAddressSpace() {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t{768} << 20;
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    std::vector<unsigned char> image(36, 0);
    ExtraSeg seg{};
    const int trees = InitExtraSeg(&seg, image.data(), 6, 6, 10, 252, 30, 0, 6, 0, 6, nullptr, RecordReport, 0.0f);
    const bool treesOwnNothing = seg.marks == nullptr && seg.tree0.nodes == nullptr;
    const int marks =
        InitExtraSeg(&seg, image.data(), 30000, 30000, 10, 16, 30, 0, 6, 0, 6, nullptr, RecordReport, 0.0f);
    std::_Exit(trees == 0 && marks == 0 && treesOwnNothing && seg.marks == nullptr ? 0 : 1);
}
#endif

// With the real allocator, memory that cannot be had gives the text and
// result 0; InitExtraSeg never aborts.
TEST(Limits, RealOutOfMemoryGivesTheTextAndZero) {
#if !defined(__linux__)
    GTEST_SKIP() << "address-space limits are set with setrlimit on Linux";
#else
    if (UnderMemoryChecker()) GTEST_SKIP() << "sanitizers and valgrind reserve address space of their own";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(InitWithoutEnoughAddressSpace(), ::testing::ExitedWithCode(0),
                "^InitChainCodeTree: Not enough memory\\.\nInitExtraSeg: Not enough memory\\.\n$");
#endif
}

// Curve scans at threshold 0 on a flat region: every crack passes, and the
// number of paths multiplies with every row and column added (about 1.45
// times at period 16), without bound. A straight scan of the same region
// stays within the trees: at most one walk per start crack, each at most
// the nodes of its tree.
TEST(Limits, CurveScanAtThresholdZeroOnFlatRegionsGrowsWithoutBound) {
    long previous = 0;
    for (int n = 10; n <= 18; ++n) {
        std::vector<unsigned char> image(static_cast<std::size_t>(n) * n, 100);
        Scanner curves(image, n, n, 1, 16, 0, 0, n, 0, n);
        ASSERT_TRUE(curves.ready);
        ASSERT_EQ(InitChainCodeTreeForCurves(&curves.seg), 1);
        const long paths = static_cast<long>(curves.Scan().size());
        if (previous > 0) {
            EXPECT_GT(paths, previous * 13 / 10) << n;
        }
        previous = paths;

        Scanner straight(image, n, n, 1, 16, 0, 0, n, 0, n);
        ASSERT_TRUE(straight.ready);
        const long starts = 4L * (n - 2) * (n - 2);
        EXPECT_LE(static_cast<long>(straight.Scan().size()), starts * straight.seg.tree1.count) << n;
    }
    EXPECT_GT(previous, 3000);  // 18 x 18 already; 40 x 40 gives millions

    // A threshold of 1 leaves nothing to walk on the same region.
    std::vector<unsigned char> flat(64 * 64, 100);
    Scanner s(flat, 64, 64, 1, 16, 1, 0, 64, 0, 64);
    ASSERT_TRUE(s.ready);
    ASSERT_EQ(InitChainCodeTreeForCurves(&s.seg), 1);
    EXPECT_TRUE(s.Scan().empty());
}

}  // namespace
