// The C++ interface: Detector, Params, Path and ImageView.
#include "extraseg.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "scan_fixtures.h"
#include "test_support.h"

namespace {

using extraseg::Corner;
using extraseg::Detector;
using extraseg::Direction;
using extraseg::ImageView;
using extraseg::Params;
using extraseg::Path;
using extraseg::Region;
using extraseg::testing::MakeImage;
using extraseg::testing::StderrOf;

// Turns each numeric code into one digit character, so that a path's codes can be compared with a
// literal such as "1010" or with the string the C scanner records. Digits come out right for codes
// 0 to 9.
std::string Codes(const Path &p) {
    std::string text;
    for (auto c : p.codes) text.push_back(static_cast<char>('0' + c));
    return text;
}

// The small hand-made images in the tests below step from 200 to 50, a difference of 150, which
// clears the threshold of 100. The short period and length suit paths of only four codes.
Params SmallParams() {
    Params p;
    p.period = 4;
    p.minLength = 3;
    p.threshold = 100;
    return p;
}

// Draws a bright ellipse on a dark ground, both with noise. Inside, values run from 190 to 210 and
// outside from 50 to 70, so they fit a byte and the two ranges never meet. The generator's
// sequence is fixed by the C++ standard and the seed is passed in, so a test gets the same scene
// on every run.
std::vector<unsigned char> RandomScene(unsigned seed, int width, int height) {
    std::mt19937 random(seed);
    // The centre may fall on any pixel, even at the border, so the image can cut the ellipse off.
    const int cx = static_cast<int>(random() % width), cy = static_cast<int>(random() % height);
    return MakeImage(width, height, [&](int x, int y) {
        // Doubling the x term makes the ellipse narrower than it is tall. For 90 by 70 the limit
        // is 6300 / 5 = 1260, so it reaches about 25 pixels to each side and 35 up and down.
        const int r2 = 2 * (x - cx) * (x - cx) + (y - cy) * (y - cy);
        return (r2 < width * height / 5 ? 190 : 50) + static_cast<int>(random() % 21);
    });
}

TEST(CppInterface, PathsUseGridCorners) {
    const auto b = MakeImage(6, 6, [](int x, int y) { return x + y <= 4 ? 200 : 50; });
    const auto paths = Detector(SmallParams()).detect(ImageView(b.data(), 6, 6));
    ASSERT_EQ(paths.size(), 2u);
    // Reported by the C interface as (3, 2) from (1, 4): lower-left corners.
    EXPECT_EQ(paths[0].direction, Direction::UpRight);
    // The walk goes from (1, 5) to (3, 3): two columns right and two rows up, which makes the four
    // unit steps counted by the length and spelled out by the codes.
    EXPECT_EQ(paths[0].start, (Corner{1, 5}));
    EXPECT_EQ(paths[0].end, (Corner{3, 3}));
    // Left and right are taken along the walk. Going up and right, the bright triangle in the
    // image's upper left lies on the left hand.
    EXPECT_EQ(paths[0].leftBound, 200);
    EXPECT_EQ(paths[0].rightBound, 50);
    EXPECT_EQ(paths[0].length, 4);
    EXPECT_EQ(Codes(paths[0]), "1010");

    const auto a = MakeImage(6, 6, [](int x, int y) { return x >= y ? 200 : 50; });
    const auto left = Detector(SmallParams()).detect(ImageView(a.data(), 6, 6));
    ASSERT_EQ(left.size(), 2u);
    // Reported as (2, 2) from (4, 4): lower-right corners.
    EXPECT_EQ(left[0].direction, Direction::UpLeft);
    // For this direction both coordinates move by one from the pixel: (4, 4) becomes (5, 5) and
    // (2, 2) becomes (3, 3). In the up-right case above, x stays as it is.
    EXPECT_EQ(left[0].start, (Corner{5, 5}));
    EXPECT_EQ(left[0].end, (Corner{3, 3}));
    EXPECT_EQ(Codes(left[0]), "0101");
}

// Runs the same image through both interfaces with the same settings and compares path by path, in
// order. A setting changed on one side must be changed on the other too, including the step, which
// the C side takes as the argument of Scan.
TEST(CppInterface, DetectMatchesTheCInterface) {
    for (bool curves : {false, true}) {
        Params params;
        params.period = 12;
        params.minLength = 6;
        params.threshold = 40;
        params.curves = curves;
        params.step = 2;
        const Detector detector(params);
        auto image = RandomScene(5, 90, 70);
        extraseg::testing::Scanner c(image, 90, 70, 6, 12, 40, 0, 90, 0, 70);
        ASSERT_TRUE(c.ready);
        // The Detector learns about curves from its Params. The C side needs this extra call, made
        // after the scanner is set up and before it scans.
        if (curves) {
            ASSERT_EQ(InitChainCodeTreeForCurves(&c.seg), 1);
        }
        const auto expected = c.Scan(2);
        const auto paths = detector.detect(ImageView(image.data(), 90, 70));
        // The sizes must agree before the loop, since it indexes both lists with one counter. The
        // check after it keeps two empty results from counting as agreement.
        ASSERT_EQ(paths.size(), expected.size());
        ASSERT_FALSE(paths.empty());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const auto &e = expected[i];
            // Converts a pixel of the C interface to a grid corner. An up-right path uses the
            // pixel's lower-left corner, so x is kept; otherwise it is the lower-right corner and
            // x grows by 1. Both lie on the pixel's lower edge, hence y + 1 in either case. Pixel
            // (4, 4) gives (4, 5) for up-right and (5, 5) for up-left.
            const int dx = e.tracer == TRACE_UP_RIGHT ? 0 : 1;
            EXPECT_EQ(paths[i].start, (Corner{e.xStart + dx, e.yStart + 1}));
            EXPECT_EQ(paths[i].end, (Corner{e.x + dx, e.y + 1}));
            EXPECT_EQ(paths[i].leftBound, e.leftBound);
            EXPECT_EQ(paths[i].rightBound, e.rightBound);
            EXPECT_EQ(Codes(paths[i]), e.codes);
            EXPECT_EQ(paths[i].length, static_cast<int>(e.codes.size()));
        }
        // for_each hands over the same paths in the same order.
        std::vector<Path> streamed;
        // Each view is turned into a Path within its own call, so the comparison below doesn't
        // rely on a view after the callable has returned.
        detector.for_each(ImageView(image.data(), 90, 70),
                          [&](const extraseg::PathView &p) { streamed.push_back(p.ToPath()); });
        ASSERT_EQ(streamed.size(), paths.size());
        for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(Codes(streamed[i]), Codes(paths[i]));
    }
}

TEST(CppInterface, StridedViewsGiveTheSamePaths) {
    auto image = RandomScene(8, 64, 48);
    const int stride = 80;
    // Each row gets 80 - 64 = 16 bytes of padding at 255, brighter than anything in the scene,
    // whose values stop at 210. A scan that took padding for pixels, or stepped rows by the width,
    // would see different edges.
    std::vector<unsigned char> padded(static_cast<std::size_t>(stride) * 48, 255);
    for (int y = 0; y < 48; ++y)
        std::copy(image.begin() + y * 64, image.begin() + (y + 1) * 64, padded.begin() + y * stride);
    const Detector detector(Params{});
    const auto contiguous = detector.detect(ImageView(image.data(), 64, 48));
    const auto strided = detector.detect(ImageView(padded.data(), 64, 48, stride));
    ASSERT_EQ(contiguous.size(), strided.size());
    ASSERT_FALSE(contiguous.empty());
    for (std::size_t i = 0; i < contiguous.size(); ++i) {
        EXPECT_EQ(contiguous[i].start, strided[i].start);
        EXPECT_EQ(contiguous[i].end, strided[i].end);
    }
}

TEST(CppInterface, RegionsOfTwoRowsOrColumnsHaveNoPath) {
    // No start pixel: no path, whatever the image (curves, minLength 1).
    Params params = SmallParams();
    params.curves = true;
    params.minLength = 1;
    params.threshold = 1;
    const Detector detector(params);
    std::mt19937 random(5);
    for (const auto &size : {std::pair<int, int>{2, 300}, {300, 2}, {1, 50}, {50, 1}}) {
        const auto image = MakeImage(size.first, size.second, [&](int, int) { return static_cast<int>(random() % 256); });
        EXPECT_TRUE(detector.detect(ImageView(image.data(), size.first, size.second)).empty())
            << size.first << " x " << size.second;
    }
    // Three of each do have paths, so the rule above is not vacuous.
    const auto three = MakeImage(3, 3, [](int x, int y) { return x + y < 3 ? 200 : 20; });
    // This is the same detector as in the loop, so the parameters are known to allow a path and
    // the empty results above come from the size.
    EXPECT_FALSE(detector.detect(ImageView(three.data(), 3, 3)).empty());
    // A row of 50 million pixels is accepted, though its walk storage,
    // which grows with the columns, could not be had.
    const std::vector<unsigned char> row(50000000, 7);
    EXPECT_TRUE(detector.detect(ImageView(row.data(), 50000000, 1)).empty());
}

TEST(CppInterface, RegionOfInterest) {
    auto image = RandomScene(9, 64, 48);
    Params params;
    // The order is xMin, xMax, yMin, yMax, and the upper bounds are exclusive: the whole 64 by 48
    // image is {0, 64, 0, 48}. Path ends are corners rather than pixels, so they may equal an
    // upper bound; the far side of column 49 is x = 50.
    params.region = Region{10, 50, 5, 40};
    const auto paths = Detector(params).detect(ImageView(image.data(), 64, 48));
    for (const Path &p : paths) {
        EXPECT_GE(p.end.x, 10);
        EXPECT_LE(p.end.x, 50);
        EXPECT_GE(p.end.y, 5);
        // Paths run upwards, so the start has the largest y and the end the smallest. That is why
        // the lower bound is checked on the end and the upper bound on the start.
        EXPECT_LE(p.start.y, 40);
    }
    // One column more than the image has, the smallest excess possible.
    params.region = Region{0, 65, 0, 48};
    try {
        Detector(params).detect(ImageView(image.data(), 64, 48));
        // Without this line a call that didn't throw would leave the try block quietly and the
        // test would pass.
        ADD_FAILURE() << "a region beyond the image was scanned";
    } catch (const extraseg::Error &e) {
        EXPECT_STREQ(e.what(), "roi (0, 65, 0, 48) does not lie inside the image of width 64 and height 48");
    }
    // An empty region, even one at the image's far corner, finds nothing;
    // no region at all is the whole image.
    for (const Region &empty : {Region{0, 0, 0, 0}, Region{10, 10, 0, 48}, Region{64, 64, 48, 48}}) {
        params.region = empty;
        EXPECT_TRUE(Detector(params).detect(ImageView(image.data(), 64, 48)).empty());
    }
    // An unset region differs from an empty one: unset means the whole image, while the empty
    // regions above find nothing.
    params.region.reset();
    params.threshold = 20;
    const auto whole = Detector(params).detect(ImageView(image.data(), 64, 48));
    params.region = Region{0, 64, 0, 48};
    EXPECT_FALSE(whole.empty());
    EXPECT_EQ(Detector(params).detect(ImageView(image.data(), 64, 48)).size(), whole.size());
}

// The refusals every front end shares, from the table the Python suite
// reads too: one line per case, "keyword=value ... => message".
struct Refusal {
    // The full table line is kept so that a failed check can show which case it was.
    std::string line;
    Params params;
    std::string message;
};

// Starts from the default Params and changes just the keys that are named, so each case shows only
// what it is about. Words are split at white space, so a value, the four roi numbers included,
// can't contain any. Integers that don't parse make std::stoi throw, while strtof doesn't throw.
Params ParseParams(const std::string &assignments) {
    Params p;
    std::istringstream words(assignments);
    std::string word;
    while (words >> word) {
        // A word without '=' gives npos. The key is then the whole word, and equals + 1 wraps to
        // 0, so the value is the whole word as well. Such a word normally ends in the unknown
        // parameter failure below.
        const std::size_t equals = word.find('=');
        const std::string key = word.substr(0, equals), value = word.substr(equals + 1);
        if (key == "period") p.period = std::stoi(value);
        else if (key == "min_length") p.minLength = std::stoi(value);
        else if (key == "threshold") p.threshold = std::stoi(value);
        else if (key == "step") p.step = std::stoi(value);
        else if (key == "threads") p.threads = std::stoi(value);
        else if (key == "min_slope") p.minSlope = std::strtof(value.c_str(), nullptr);
        else if (key == "curves") p.curves = value == "True";
        else if (key == "force") p.force = value == "True";
        else if (key == "roi") {
            extraseg::Region r;
            if (std::sscanf(value.c_str(), "%d,%d,%d,%d", &r.xMin, &r.xMax, &r.yMin, &r.yMax) != 4)
                ADD_FAILURE() << "bad roi " << value;
            // The region is set even after a failed parse. ADD_FAILURE records the failure and
            // carries on, so the test fails but the remaining cases still run.
            p.region = r;
        } else {
            // A misspelt or new key has to fail here. Otherwise its case would be tested with a
            // default in place of the value the table meant.
            ADD_FAILURE() << "unknown parameter " << key;
        }
    }
    return p;
}

std::vector<Refusal> SharedRefusals() {
    std::ifstream in(EXTRASEG_PARAM_REFUSALS);
    // EXPECT is used rather than ASSERT because ASSERT returns without a value, which a function
    // returning a vector can't do.
    EXPECT_TRUE(in) << EXTRASEG_PARAM_REFUSALS;
    std::vector<Refusal> cases;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The first arrow splits the line, so a message may itself contain one. In "period=1 =>
        // text" the arrow is found at 8, the assignments are the first 8 characters, and the
        // message starts at 8 + 4 = 12, past the arrow and its two spaces.
        const std::size_t arrow = line.find(" => ");
        if (arrow == std::string::npos) {
            ADD_FAILURE() << "no ' => ' in " << line;
            continue;
        }
        cases.push_back({line, ParseParams(line.substr(0, arrow)), line.substr(arrow + 4)});
    }
    // An empty table would make the loop over the cases run zero times and pass without checking
    // anything.
    EXPECT_FALSE(cases.empty());
    return cases;
}

TEST(CppInterface, ParametersAreRefusedWithTheSharedMessagesAndPrintNothing) {
    for (const Refusal &c : SharedRefusals()) {
        // Problem() and the constructor are held to the same text: this checks the query, and the
        // lines below check what the exception carries.
        EXPECT_EQ(c.params.Problem(), c.message) << c.line;
        // Message and code start at values that no refusal expects, so a constructor that fails to
        // throw is caught by the comparisons after the lambda.
        std::string message;
        int code = EXTRASEG_ERROR_NONE;
        const std::string errors = StderrOf([&] {
            try {
                Detector detector(c.params);
            } catch (const extraseg::Error &e) {
                message = e.what();
                code = e.code();
            }
        });
        EXPECT_EQ(message, c.message) << c.line;
        EXPECT_EQ(code, EXTRASEG_ERROR_BAD_INPUT) << c.line;
        EXPECT_EQ(errors, "") << c.line;
    }
}

// What the rules allow at their edges, and what force and curves unlock.
TEST(CppInterface, ParametersAtTheEdgesOfTheRulesAreAccepted) {
    std::vector<Params> cases(7);
    cases[0].period = 2, cases[0].minLength = 2;
    cases[1].minLength = 16;  // the period
    // A length of 20 exceeds the default period of 16 used in the case above, and is accepted here
    // with curves on.
    cases[2].minLength = 20, cases[2].curves = true;
    // Threshold 0 appears twice: here with curves and force together, and in the next case with
    // neither.
    cases[3].curves = true, cases[3].threshold = 0, cases[3].force = true;
    cases[4].threshold = 0;  // without curves a flat area ends every walk at the period
    cases[5].region = extraseg::Region{3, 3, 0, 0};  // empty
    cases[6].minSlope = -1e30f, cases[6].threshold = 255;
    for (const Params &p : cases) {
        EXPECT_EQ(p.Problem(), "");
        EXPECT_NO_THROW(Detector{p});
    }
}

TEST(CppInterface, ImagesAreRefusedWithTheirOwnMessages) {
    const Detector detector(Params{});
    EXPECT_THROW(detector.detect(ImageView(nullptr, 4, 4)), extraseg::Error);
    std::vector<unsigned char> pixels(16);
    // The buffer holds a full 4 by 4 image, so the stride of 3, shorter than a row of 4, is the
    // only thing wrong.
    EXPECT_THROW(detector.detect(ImageView(pixels.data(), 4, 4, 3)), extraseg::Error);
}

// Failures of the library come back as the library's own text and code
// (its last error), and only as the exception: nothing on standard error.
TEST(CppInterface, LibraryFailuresThrowTheLastErrorQuietly) {
    struct Case {
        int failAt;  // allocation that fails: 1 marks, 3 period list, 5 second pool
        bool scan;   // in detect() (the scan's own record) instead of the constructor
        const char *text;
    };
    // Allocation 1 appears twice with different texts because counting starts at a different
    // moment: in the constructor for the first case, and in the scan of a finished Detector for
    // the last.
    const Case cases[] = {
        {1, false, "InitExtraSeg: Not enough memory."},
        {3, false, "InitChainCodeTree: Not enough memory."},
        {5, false, "Not enough memory."},
        {1, true, "InitExtraSegSharingTrees: Not enough memory."},
    };
    std::vector<unsigned char> pixels(64, 0);
    for (const Case &c : cases) {
        std::unique_ptr<Detector> built;
        // Built before the failing allocator exists, so the constructor's own allocations succeed
        // and aren't counted.
        if (c.scan) built = std::make_unique<Detector>(SmallParams());
        std::string message;
        int code = EXTRASEG_ERROR_NONE;
        const std::string errors = StderrOf([&] {
            // Lives inside the lambda only, so it is gone before the checks below, which may
            // allocate themselves. The exception is also caught in here, so that StderrOf can
            // finish and return its text.
            extraseg::testing::FailingAllocations failing(c.failAt);
            try {
                if (c.scan)
                    built->detect(ImageView(pixels.data(), 8, 8));
                else
                    Detector detector(SmallParams());
            } catch (const extraseg::Error &e) {
                message = e.what();
                code = e.code();
            }
        });
        EXPECT_EQ(message, c.text);
        EXPECT_EQ(code, EXTRASEG_ERROR_NO_MEMORY) << c.text;
        EXPECT_EQ(errors, "") << c.text;
        // The result is read as the setting before the call, so 0 means that error printing was
        // still on for this thread, even after a constructor or scan that threw.
        EXPECT_EQ(ExtraSegQuietErrors(0), 0) << "the Detector left this thread quiet";
    }
}

TEST(CppInterface, ExceptionsFromTheCallableComeBackAfterTheScan) {
    auto image = RandomScene(3, 60, 60);
    const Detector detector(Params{});
    int calls = 0;
    EXPECT_THROW(detector.for_each(ImageView(image.data(), 60, 60),
                                   [&](const extraseg::PathView &) {
                                       ++calls;
                                       throw std::runtime_error("stop");
                                   }),
                 std::runtime_error);
    // The callable throws on its first call, so a count of 1 shows that no further path was handed
    // over.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(detector.detect(ImageView(image.data(), 60, 60)).empty());  // still usable
}

// Paths compared field by field, codes included.
bool SamePaths(const std::vector<Path> &a, const std::vector<Path> &b) {
    // Sizes come first so that indexing b stays in range. Paths are matched by position, so the
    // same paths in another order count as different. The length is left out because it is the
    // number of codes, which are compared.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].direction != b[i].direction || a[i].start != b[i].start || a[i].end != b[i].end ||
            a[i].leftBound != b[i].leftBound || a[i].rightBound != b[i].rightBound || a[i].codes != b[i].codes)
            return false;
    return true;
}

// Works on its own copy, so the caller's Params can be reused for other thread counts.
Params WithThreads(Params p, int threads) {
    p.threads = threads;
    return p;
}

// Large enough for the library's own choice (0) to start workers, and for
// several chunks of start rows.
constexpr int kWide = 800, kTall = 700;

TEST(CppInterface, EveryThreadCountGivesTheSamePaths) {
    auto image = extraseg::testing::VariedImage(3, 21, kWide, kTall);
    for (bool curves : {false, true}) {
        Params params;
        params.curves = curves;
        const auto expected = Detector(params).detect(ImageView(image.data(), kWide, kTall));
        // Demands a good number of paths, so that an ordering mistake between workers has
        // something to show up in.
        ASSERT_GT(expected.size(), 100u);
        for (int threads : {0, 2, 7})
            EXPECT_TRUE(SamePaths(Detector(WithThreads(params, threads)).detect(ImageView(image.data(), kWide, kTall)),
                                  expected))
                << threads << " threads, curves " << curves;
    }
}

// An exception from the callable, or from the stop callable, ends a
// parallel scan: nothing is delivered after it, the workers are stopped
// and joined, and the Detector scans as before. Run under the sanitizers
// this also shows that no worker outlives the scan's storage.
TEST(CppInterface, ExceptionsEndAParallelScanCleanly) {
    auto image = extraseg::testing::VariedImage(5, 22, kWide, kTall);
    const ImageView view(image.data(), kWide, kTall);
    const auto expected = Detector(Params{}).detect(view);
    // Keeps the throw positions below within the scan: 50 must be reached, and must differ from
    // the last position tried.
    ASSERT_GT(expected.size(), 200u);
    const Detector detector(WithThreads(Params{}, 4));
    // Positions count from 1: the first path, one in the middle, and the last but one. At least
    // one path is left after each, so the count checked below would reveal a delivery made after
    // the throw.
    for (int throwAt : {1, 50, static_cast<int>(expected.size()) - 1}) {
        int calls = 0;
        EXPECT_THROW(detector.for_each(view,
                                       [&](const extraseg::PathView &) {
                                           if (++calls == throwAt) throw std::runtime_error("stop");
                                       }),
                     std::runtime_error);
        EXPECT_EQ(calls, throwAt);
        EXPECT_TRUE(SamePaths(detector.detect(view), expected)) << "after a throw at path " << throwAt;
    }
    int asked = 0;
    EXPECT_THROW(detector.for_each(
                     view, [](const extraseg::PathView &) {},
                     [&] {
                         // The first two questions are answered with false, so the scan is already
                         // under way when the third throws. A different exception type from the
                         // one above shows that the original exception comes through.
                         if (++asked == 3) throw std::logic_error("stop asked");
                         return false;
                     }),
                 std::logic_error);
    EXPECT_TRUE(SamePaths(detector.detect(view), expected));
}

// A stop callable ends the scan early: what was delivered is the start of
// the full scan, on one thread and with workers.
TEST(CppInterface, StoppedScansDeliverTheFirstPaths) {
    auto image = extraseg::testing::VariedImage(3, 23, kWide, kTall);
    const ImageView view(image.data(), kWide, kTall);
    const auto expected = Detector(Params{}).detect(view);
    for (int threads : {1, 4}) {
        const Detector detector(WithThreads(Params{}, threads));
        std::vector<Path> got;
        int asked = 0;
        // The stop callable says no three times and yes the fourth time. for_each returns false
        // when it was stopped and true when it ran to the end.
        const bool complete = detector.for_each(
            view, [&](const extraseg::PathView &p) { got.push_back(p.ToPath()); }, [&] { return ++asked > 3; });
        EXPECT_FALSE(complete);
        // Strictly fewer paths show that the scan was really cut short, and they also keep the
        // iterator range on the next line inside the expected list.
        ASSERT_LT(got.size(), expected.size());
        EXPECT_TRUE(SamePaths(got, std::vector<Path>(expected.begin(), expected.begin() + got.size()))) << threads;
        // The same vector is filled again by the full scan, so the paths of the stopped one must
        // go first.
        got.clear();
        EXPECT_TRUE(detector.for_each(
            view, [&](const extraseg::PathView &p) { got.push_back(p.ToPath()); }, [] { return false; }));
        EXPECT_TRUE(SamePaths(got, expected)) << threads;
    }
}

// The expected paths are computed one image after another before any thread starts. Then eight
// threads call detect on the one const Detector at once, each with its own image, so a mix-up
// between scans would show as wrong paths.
TEST(CppInterface, OneDetectorServesSeveralThreads) {
    Params params;
    params.curves = true;
    const Detector detector(params);
    constexpr int kThreads = 8;
    std::vector<std::vector<unsigned char>> images;
    std::vector<std::vector<Path>> expected;
    for (int t = 0; t < kThreads; ++t) {
        images.push_back(RandomScene(40u + static_cast<unsigned>(t), 150, 110));
        expected.push_back(detector.detect(ImageView(images.back().data(), 150, 110)));
    }
    // Sized in advance so that each thread assigns only to its own element and the vector never
    // moves while threads are running. The images are complete by now as well and are only read.
    std::vector<std::vector<Path>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Repeating the scan makes overlap between threads more likely. Each round overwrites
            // the last, so the final round is the one compared.
            for (int round = 0; round < 4; ++round)
                got[static_cast<std::size_t>(t)] =
                    detector.detect(ImageView(images[static_cast<std::size_t>(t)].data(), 150, 110));
        });
    // All threads must have finished before their results are read, and a std::thread destroyed
    // while still joinable would end the program.
    for (auto &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const auto &g = got[static_cast<std::size_t>(t)];
        const auto &e = expected[static_cast<std::size_t>(t)];
        ASSERT_EQ(g.size(), e.size());
        for (std::size_t i = 0; i < g.size(); ++i) {
            EXPECT_EQ(g[i].start, e[i].start);
            EXPECT_EQ(g[i].end, e[i].end);
            EXPECT_EQ(g[i].codes, e[i].codes);
        }
    }
}

// A Detector keeps the record of a whole scan for the next image of the
// same size and region: every scan must give the paths of a fresh
// Detector's, whatever came before it (another image of that size, a
// strided copy, another size, a scan ended by an exception or stopped).
TEST(CppInterface, ScansAfterOthersGiveThePathsOfAFreshDetector) {
    for (bool curves : {false, true}) {
        SCOPED_TRACE(curves ? "curves" : "straight");
        Params params;
        params.curves = curves;
        params.threshold = 30;
        // Large enough for their records to be kept; d is not.
        const auto a = RandomScene(11, 400, 340), b = RandomScene(12, 400, 340), c = RandomScene(13, 480, 300),
                   d = RandomScene(14, 150, 110);
        // Each row has 420 - 400 = 20 bytes of padding at 0, darker than the scene's lowest value
        // of 50, so reading padding as image would add an edge.
        std::vector<unsigned char> padded(static_cast<std::size_t>(420) * 340, 0);
        for (int y = 0; y < 340; ++y) std::copy(b.begin() + y * 400, b.begin() + (y + 1) * 400, padded.begin() + y * 420);
        const ImageView viewA(a.data(), 400, 340), viewB(b.data(), 400, 340), stridedB(padded.data(), 400, 340, 420),
            viewC(c.data(), 480, 300), viewD(d.data(), 150, 110);
        // Builds a new Detector for every call, so the expected paths can't depend on an earlier
        // scan.
        const auto fresh = [&](const ImageView &view) { return Detector(params).detect(view); };
        const auto expectedA = fresh(viewA), expectedB = fresh(viewB), expectedC = fresh(viewC),
                   expectedD = fresh(viewD);
        ASSERT_FALSE(expectedA.empty());
        // If a and b had the same paths, a scan that wrongly answered from the previous image
        // would go unnoticed.
        ASSERT_FALSE(SamePaths(expectedA, expectedB));
        const Detector detector(params);
        // The order of the steps is the test, as they all run on one Detector: a change of image
        // at the same size, the same image through a stride, a change of size and back, and a
        // small image in between.
        const struct {
            const char *what;
            const ImageView *view;
            const std::vector<Path> *expected;
        } steps[] = {{"a", &viewA, &expectedA},         {"b after a", &viewB, &expectedB},
                     {"a after b", &viewA, &expectedA}, {"strided b", &stridedB, &expectedB},
                     {"c, another size", &viewC, &expectedC}, {"b after c", &viewB, &expectedB},
                     {"d, small", &viewD, &expectedD},        {"a after d", &viewA, &expectedA}};
        for (const auto &step : steps) EXPECT_TRUE(SamePaths(detector.detect(*step.view), *step.expected)) << step.what;
        int calls = 0;
        EXPECT_THROW(detector.for_each(viewA,
                                       [&](const extraseg::PathView &) {
                                           if (++calls == 3) throw std::runtime_error("stop");
                                       }),
                     std::runtime_error);
        // The scan of a has just been broken off at its third path. Scanning b at the same size
        // shows whether anything of that unfinished scan is left over.
        EXPECT_TRUE(SamePaths(detector.detect(viewB), expectedB)) << "b after a throw";
        int asked = 0;
        // Stops at the sixth question, then a is scanned after the unfinished b, the reverse of
        // the exception case above.
        EXPECT_FALSE(detector.for_each(viewB, [](const extraseg::PathView &) {}, [&] { return ++asked > 5; }));
        EXPECT_TRUE(SamePaths(detector.detect(viewA), expectedA)) << "a after a stopped scan";
    }
}

TEST(CppInterface, DetectorsMove) {
    Detector first(SmallParams());
    const auto b = MakeImage(6, 6, [](int x, int y) { return x + y <= 4 ? 200 : 50; });
    Detector second(std::move(first));
    EXPECT_EQ(second.detect(ImageView(b.data(), 6, 6)).size(), 2u);
    // Begins with default parameters, so the period of 4 read below can only have come from the
    // move assignment. The settings have then passed through two moves, first by construction and
    // then by assignment.
    Detector third(Params{});
    third = std::move(second);
    EXPECT_EQ(third.params().period, 4);
    EXPECT_EQ(third.detect(ImageView(b.data(), 6, 6)).size(), 2u);
}

}  // namespace
