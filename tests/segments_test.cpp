// Line segments: what the assembly makes of edges of known geometry, how
// it absorbs paths traced twice, its C entry points and their failures.
#include "extraseg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "edge_fixtures.h"
#include "test_support.h"

namespace {

using extraseg::Detector;
using extraseg::ImageView;
using extraseg::Params;
using extraseg::Segment;
using extraseg::testing::DrawShape;
using extraseg::testing::InsideConvex;
using extraseg::testing::Point2;
using extraseg::testing::Rectangle;
using extraseg::testing::StderrOf;

constexpr double kPi = 3.14159265358979323846;

// Segments in grid coordinates, where the fixtures' shapes are drawn.
std::vector<Segment> GridSegments(const std::vector<std::uint8_t> &image, int w, int h) {
    Params params;
    params.segments.pixelCentres = false;
    return Detector(params).segments(ImageView(image.data(), w, h));
}

double Distance(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

// Distance of (x, y) from the infinite line through a and b.
double FromLine(Point2 a, Point2 b, double x, double y) {
    return std::fabs((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / Distance(a.x, a.y, b.x, b.y);
}

// The segments lying along the side from a to b: both ends within 1.5 px
// of its line and inside its extent (with a pixel to spare).
std::vector<Segment> Along(const std::vector<Segment> &segments, Point2 a, Point2 b) {
    std::vector<Segment> found;
    const double length = Distance(a.x, a.y, b.x, b.y);
    for (const Segment &s : segments) {
        bool near = true;
        for (auto [x, y] : {std::pair<double, double>{s.x1, s.y1}, {s.x2, s.y2}}) {
            const double t = ((x - a.x) * (b.x - a.x) + (y - a.y) * (b.y - a.y)) / length;
            near = near && FromLine(a, b, x, y) <= 1.5 && t >= -1 && t <= length + 1;
        }
        if (near) found.push_back(s);
    }
    return found;
}

class LongStraightEdge : public ::testing::TestWithParam<double> {};

TEST_P(LongStraightEdge, IsOneSegmentWithEndsNearTheTruth) {
    // A 200 x 100 bright rectangle, contrast 60, blurred with sigma 1: its
    // long sides are the edges, its corners the true ends.
    const double degrees = GetParam();
    const auto corners = Rectangle(160.3, 120.6, 200, 100, degrees);
    const auto image =
        DrawShape(320, 240, [&](double x, double y) { return InsideConvex(corners, x, y); }, 140, 80, 1.0);
    const auto segments = GridSegments(image, 320, 240);
    for (int side = 0; side < 4; side += 2) {
        const Point2 a = corners[side], b = corners[side + 1];
        const auto found = Along(segments, a, b);
        ASSERT_EQ(found.size(), 1u) << "side " << side;
        const Segment &s = found[0];
        // Either order of the ends; the polarity test checks which.
        const double forward = std::max(Distance(s.x1, s.y1, a.x, a.y), Distance(s.x2, s.y2, b.x, b.y));
        const double backward = std::max(Distance(s.x1, s.y1, b.x, b.y), Distance(s.x2, s.y2, a.x, a.y));
        EXPECT_LE(std::min(forward, backward), 0.2) << "side " << side << ": " << s.x1 << "," << s.y1 << " "
                                                     << s.x2 << "," << s.y2;
        const double angle = std::atan2(s.y2 - s.y1, s.x2 - s.x1), truth = std::atan2(b.y - a.y, b.x - a.x);
        const double off = std::fabs(std::remainder(angle - truth, kPi)) * 180 / kPi;
        EXPECT_LE(off, 0.3) << "side " << side;
    }
}

INSTANTIATE_TEST_SUITE_P(Angles, LongStraightEdge, ::testing::Values(0.0, 7.0, 20.0, 33.0, 45.0, 62.0, 90.0, 118.0,
                                                                     151.0, 176.0));

TEST(Segments, SquareGivesFour) {
    for (double degrees : {0.0, 15.0, 30.0, 45.0, 72.0}) {
        const auto corners = Rectangle(100.5, 90.2, 110, 110, degrees);
        const auto image =
            DrawShape(200, 180, [&](double x, double y) { return InsideConvex(corners, x, y); }, 70, 150, 1.0);
        const auto segments = GridSegments(image, 200, 180);
        EXPECT_EQ(segments.size(), 4u) << degrees << " degrees";
        for (int side = 0; side < 4; ++side)
            EXPECT_EQ(Along(segments, corners[side], corners[(side + 1) % 4]).size(), 1u)
                << degrees << " degrees, side " << side;
    }
}

TEST(Segments, CircleGivesAChainOfShortChords) {
    const double cx = 100.3, cy = 95.7, r = 60;
    const auto image = DrawShape(200, 190, [&](double x, double y) { return Distance(x, y, cx, cy) < r; }, 180,
                                 60, 1.0);
    const auto segments = GridSegments(image, 200, 190);
    ASSERT_GE(segments.size(), 8u);
    double covered = 0;
    for (const Segment &s : segments) {
        // Chords: ends on the circle, the middle inside it by at most the
        // bend tolerance and the edge's blur.
        EXPECT_NEAR(Distance(s.x1, s.y1, cx, cy), r, 1.0);
        EXPECT_NEAR(Distance(s.x2, s.y2, cx, cy), r, 1.0);
        EXPECT_NEAR(Distance(0.5 * (s.x1 + s.x2), 0.5 * (s.y1 + s.y2), cx, cy), r, 1.5);
        EXPECT_LE(s.length, 2 * std::sqrt(2 * r * 1.5) + 2);
        covered += s.length;
    }
    EXPECT_GE(covered, 0.8 * 2 * kPi * r);
    EXPECT_LE(covered, 1.02 * 2 * kPi * r);  // no arc twice
}

TEST(Segments, BrightSideIsOnTheLeftAndLevelsAreTheSides) {
    // Bright above a horizontal edge: walking left to right, above is left.
    const auto image = DrawShape(80, 40, [](double x, double y) { return y < 20.4 && x > 10 && x < 70; }, 190, 40,
                                 0.8);
    const auto segments = GridSegments(image, 80, 40);
    const auto bottom = Along(segments, {10, 20.4}, {70, 20.4});
    ASSERT_EQ(bottom.size(), 1u);
    EXPECT_GT(bottom[0].x2, bottom[0].x1);
    EXPECT_NEAR(bottom[0].y1, 20.4, 0.1);
    EXPECT_NEAR(bottom[0].leftLevel, 190, 4);
    EXPECT_NEAR(bottom[0].rightLevel, 40, 4);
    EXPECT_NEAR(bottom[0].score, bottom[0].length * (bottom[0].leftLevel - bottom[0].rightLevel) / 255, 1e-3);
    // Pixel centres: the same segments half a pixel up and to the left.
    const auto centred = Detector(Params{}).segments(ImageView(image.data(), 80, 40));
    ASSERT_EQ(centred.size(), segments.size());
    for (std::size_t i = 0; i < centred.size(); ++i) {
        EXPECT_FLOAT_EQ(centred[i].x1, segments[i].x1 - 0.5f);
        EXPECT_FLOAT_EQ(centred[i].y2, segments[i].y2 - 0.5f);
        EXPECT_EQ(centred[i].length, segments[i].length);
    }
}

// An assembly over `image` fed with hand-made paths.
class Assembly {
public:
    Assembly(const std::vector<std::uint8_t> &image, int w, int h) {
        SegmentParams params;
        DefaultSegmentParams(&params);
        params.pixelCentres = 0;
        EXPECT_EQ(InitSegmentAssembly(&assembly_, image.data(), w, h, w, &params), 1);
    }
    ~Assembly() { EndSegmentAssembly(&assembly_); }
    Assembly(const Assembly &) = delete;
    Assembly &operator=(const Assembly &) = delete;

    void Add(int tracer, int xStart, int yStart, const std::string &codes, int leftBound, int rightBound) {
        std::vector<unsigned char> c;
        for (char ch : codes) c.push_back(static_cast<unsigned char>(ch - '0'));
        EXPECT_EQ(AddSegmentPath(&assembly_, tracer, xStart, yStart, c.data(), static_cast<int>(c.size()),
                                 static_cast<unsigned char>(leftBound), static_cast<unsigned char>(rightBound)),
                  1);
    }
    std::vector<Segment> Assemble() {
        EXPECT_EQ(AssembleSegments(&assembly_), 1);
        return std::vector<Segment>(assembly_.segments, assembly_.segments + assembly_.count);
    }
    SegmentAssembly *get() { return &assembly_; }

private:
    SegmentAssembly assembly_{};
};

TEST(Segments, HorizontalEdgeTracedByBothTracersGivesOne) {
    // Bright rows 0 .. 9 over dark rows 10 ..: the cracks between rows 9 and
    // 10 from column 5 to 44, walked rightwards by the up-right tracer and
    // leftwards by the up-left one, as a scan reports them.
    const int w = 50, h = 20;
    const auto image = DrawShape(w, h, [](double, double y) { return y < 10; }, 200, 60, 0);
    Assembly assembly(image, w, h);
    // Up-right: start pixel (5, 9), whose lower-left corner is (5, 10); the
    // bright side is the left of travel.
    assembly.Add(TRACE_UP_RIGHT, 5, 9, std::string(40, '0'), 200, 60);
    // Up-left: start pixel (44, 9), lower-right corner (45, 10); going left
    // the bright side is on the right.
    assembly.Add(TRACE_UP_LEFT, 44, 9, std::string(40, '0'), 60, 200);
    // And a sibling branch of the first: the same cracks but its last three.
    assembly.Add(TRACE_UP_RIGHT, 5, 9, std::string(37, '0'), 200, 60);
    const auto segments = assembly.Assemble();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_NEAR(segments[0].x1, 5, 1e-4);
    EXPECT_NEAR(segments[0].x2, 45, 1e-4);
    EXPECT_NEAR(segments[0].y1, 10, 1e-4);
    EXPECT_NEAR(segments[0].y2, 10, 1e-4);
}

// A busy scene: shapes at random places and angles with noise.
std::vector<std::uint8_t> BusyScene(int w, int h) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<std::vector<Point2>> shapes;
    for (int i = 0; i < 6; ++i)
        shapes.push_back(Rectangle(w * unit(random), h * unit(random), 20 + 60 * unit(random),
                                   10 + 40 * unit(random), 180 * unit(random)));
    auto image = DrawShape(w, h, [&](double x, double y) {
        for (const auto &s : shapes)
            if (InsideConvex(s, x, y)) return true;
        return false;
    }, 170, 90, 1.0);
    std::normal_distribution<double> noise(0, 4);
    for (auto &v : image) v = static_cast<std::uint8_t>(std::clamp(v + noise(random), 0.0, 255.0));
    return image;
}

TEST(Segments, CPipelineGivesWhatDetectorSegmentsGives) {
    const int w = 160, h = 120;
    const auto image = BusyScene(w, h);
    const Params params;
    const auto expected = Detector(params).segments(ImageView(image.data(), w, h));
    ASSERT_GE(expected.size(), 10u);

    // The steps of the header's example, with the settings that follow
    // the noise resolved by PlanSegments (smoothing first, as for every
    // image).
    const extraseg::SegmentParams &s = params.segments;
    float noise = -1, texture = -1;
    ASSERT_EQ(EstimateNoise(image.data(), w, w, h, &noise, &texture), 1);
    const extraseg::SegmentPlan plan = extraseg::PlanSegments(s, ImageView(image.data(), w, h));
    EXPECT_EQ(plan.noise, noise);
    EXPECT_EQ(plan.texture, texture);
    ASSERT_GE(plan.denoise, 1);
    std::vector<unsigned char> smooth(image.size()), sharp(image.size());
    ASSERT_EQ(SmoothImage(image.data(), w, smooth.data(), w, w, h, plan.denoise), 1);
    ASSERT_EQ(SharpenEdges(smooth.data(), w, sharp.data(), w, w, h, s.smoothing, s.radius, s.iterations), 1);
    SegmentAssembly assembly;
    ASSERT_EQ(InitSegmentAssembly(&assembly, smooth.data(), w, h, w, &plan.assembly), 1);
    ExtraSeg seg;
    ASSERT_EQ(InitExtraSeg(&seg, sharp.data(), w, h, s.minLength, s.period, plan.threshold, 0, w, 0, h, &assembly,
                           CollectSegmentPath, 0.0f),
              1);
    ASSERT_EQ(InitChainCodeTreeForCurves(&seg), 1);
    ASSERT_EQ(ExtractSegments(1, &seg), 1);
    ASSERT_EQ(AssembleSegments(&assembly), 1);
    ASSERT_EQ(static_cast<std::size_t>(assembly.count), expected.size());
    for (int i = 0; i < assembly.count; ++i) {
        const Segment &a = assembly.segments[i], &b = expected[i];
        EXPECT_TRUE(a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 && a.length == b.length &&
                    a.leftLevel == b.leftLevel && a.rightLevel == b.rightLevel && a.residual == b.residual &&
                    a.score == b.score)
            << "segment " << i;
    }
    EndExtraSeg(&seg);
    EndSegmentAssembly(&assembly);

    // A strided view of the same pixels gives the same segments.
    const int stride = w + 9;
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(stride) * h, 0);
    for (int y = 0; y < h; ++y) std::copy(&image[y * w], &image[y * w] + w, &padded[y * stride]);
    const auto strided = Detector(params).segments(ImageView(padded.data(), w, h, stride));
    ASSERT_EQ(strided.size(), expected.size());
    for (std::size_t i = 0; i < strided.size(); ++i) EXPECT_EQ(strided[i].score, expected[i].score);
}

bool SameSegments(const std::vector<Segment> &a, const std::vector<Segment> &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i].x1 == b[i].x1 && a[i].y1 == b[i].y1 && a[i].x2 == b[i].x2 && a[i].y2 == b[i].y2 &&
              a[i].length == b[i].length && a[i].leftLevel == b[i].leftLevel && a[i].rightLevel == b[i].rightLevel &&
              a[i].residual == b[i].residual && a[i].score == b[i].score))
            return false;
    return true;
}

// A detector keeps the image copies of its past calls for the next ones:
// whatever it worked on before (a larger image, a smaller one, a noisy one
// that was smoothed, a clean one that was not), each image gets the
// segments a fresh detector gives it, on one thread and on several at once.
TEST(Segments, ThreadsSharingADetectorGetTheSegmentsOfOneThread) {
    struct Scene {
        int w, h;
        std::vector<std::uint8_t> pixels;
    };
    // The clean scene follows a noisy one of its size: copies of the same
    // size must be made again, not taken as they are. The scan's record,
    // kept for the next image of its size, must give that image's paths
    // alone: the busy scene turned round follows the clean one.
    // Those three are large enough for the record to be kept.
    Scene clean{400, 330, {}};
    clean.pixels = DrawShape(400, 330, [](double x, double y) { return x > 30 && x < 290 && y > 20 && y < 170; },
                             200, 40, 1.0);
    Scene turned{400, 330, BusyScene(400, 330)};
    std::reverse(turned.pixels.begin(), turned.pixels.end());
    std::vector<Scene> scenes = {{400, 330, BusyScene(400, 330)}, clean, turned, {300, 90, BusyScene(300, 90)},
                                 {70, 150, BusyScene(70, 150)}};
    std::vector<std::vector<Segment>> expected;
    for (const Scene &scene : scenes) {
        expected.push_back(Detector().segments(ImageView(scene.pixels.data(), scene.w, scene.h)));
        ASSERT_FALSE(expected.back().empty());
    }
    const Detector detector;
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = 0; i < scenes.size(); ++i)
            EXPECT_TRUE(SameSegments(detector.segments(ImageView(scenes[i].pixels.data(), scenes[i].w, scenes[i].h)),
                                     expected[i]))
                << "scene " << i << " round " << round;
    constexpr int kThreads = 4;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                const std::size_t i = static_cast<std::size_t>(t + round) % scenes.size();
                const Scene &scene = scenes[i];
                if (!SameSegments(detector.segments(ImageView(scene.pixels.data(), scene.w, scene.h)), expected[i]))
                    ++mismatches[static_cast<std::size_t>(t)];
            }
        });
    for (auto &t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

TEST(Segments, BadArgumentsAreRefusedWithOneText) {
    const std::vector<std::uint8_t> image(100, 9);
    SegmentAssembly assembly{};
    SegmentParams bad;
    DefaultSegmentParams(&bad);
    bad.joinAngle = std::nanf("");
    const char *initText = "InitSegmentAssembly: Bad input parameters.\n";
    EXPECT_EQ(StderrOf([&] { EXPECT_EQ(InitSegmentAssembly(nullptr, image.data(), 10, 10, 10, nullptr), 0); }),
              initText);
    EXPECT_EQ(StderrOf([&] { EXPECT_EQ(InitSegmentAssembly(&assembly, nullptr, 10, 10, 10, nullptr), 0); }),
              initText);
    EXPECT_EQ(StderrOf([&] { EXPECT_EQ(InitSegmentAssembly(&assembly, image.data(), 10, 10, 9, nullptr), 0); }),
              initText);
    EXPECT_EQ(StderrOf([&] { EXPECT_EQ(InitSegmentAssembly(&assembly, image.data(), 10, 10, 10, &bad), 0); }),
              initText);

    ASSERT_EQ(InitSegmentAssembly(&assembly, image.data(), 10, 10, 10, nullptr), 1);
    const unsigned char up[3] = {1, 1, 1}, odd[2] = {0, 2};
    const char *addText = "AddSegmentPath: Bad input parameters.\n";
    struct Case {
        int tracer, x, y;
        const unsigned char *codes;
        int length;
    };
    // Unknown tracer, no codes, no length, a code that is neither 0 nor 1,
    // and cracks outside the image: beyond the left, right, top and bottom.
    const Case cases[] = {{0, 3, 5, up, 3},  {TRACE_UP_RIGHT, 3, 5, nullptr, 3}, {TRACE_UP_RIGHT, 3, 5, up, 0},
                          {TRACE_UP_RIGHT, 3, 5, odd, 2}, {TRACE_UP_RIGHT, 0, 5, up, 3},
                          {TRACE_UP_LEFT, 9, 5, up, 3},   {TRACE_UP_RIGHT, 3, 1, up, 3},
                          {TRACE_UP_RIGHT, 3, 10, up, 3}};
    for (const Case &c : cases)
        EXPECT_EQ(StderrOf([&] { EXPECT_EQ(AddSegmentPath(&assembly, c.tracer, c.x, c.y, c.codes, c.length, 9, 1), 0); }),
                  addText);

    // A path the collecting callback could not add fails the assembly once.
    ExtraSeg seg{};
    seg.userData = &assembly;
    seg.tracer = TRACE_UP_RIGHT;
    seg.xStart = 0;
    seg.yStart = 5;
    seg.pathCodes = up;
    seg.pathLength = 3;
    EXPECT_EQ(StderrOf([&] { CollectSegmentPath(&seg, 0, 2, 9, 1); }), addText);
    EXPECT_EQ(StderrOf([&] { EXPECT_EQ(AssembleSegments(&assembly), 0); }),
              "AssembleSegments: A path could not be collected.\n");
    EXPECT_EQ(assembly.count, 0);
    EXPECT_EQ(AssembleSegments(&assembly), 1);

    EXPECT_EQ(EndSegmentAssembly(&assembly), 1);
    EXPECT_EQ(EndSegmentAssembly(&assembly), 1);  // released twice is harmless
    EXPECT_EQ(StderrOf([&] { EXPECT_EQ(AssembleSegments(&assembly), 0); }),
              "AssembleSegments: Bad input parameters.\n");
    EXPECT_EQ(StderrOf([&] { EXPECT_EQ(EndSegmentAssembly(nullptr), 0); }),
              "EndSegmentAssembly: Bad input parameters.\n");
}

// `image` with Gaussian noise of deviation `sigma` added (seeded).
std::vector<std::uint8_t> WithNoise(std::vector<std::uint8_t> image, double sigma, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, sigma);
    for (auto &v : image) v = static_cast<std::uint8_t>(std::clamp(std::lround(v + noise(random)), 0L, 255L));
    return image;
}

TEST(SegmentPlan, FollowsTheNoiseUnlessSettingsAreGiven) {
    const auto corners = Rectangle(160.3, 120.6, 200, 100, 20);
    const auto clean =
        DrawShape(320, 240, [&](double x, double y) { return InsideConvex(corners, x, y); }, 140, 100, 1.0);
    const extraseg::SegmentParams defaults;
    const extraseg::SegmentPlan calm = extraseg::PlanSegments(defaults, ImageView(clean.data(), 320, 240));
    EXPECT_LT(calm.noise, 0.5f);
    EXPECT_EQ(calm.denoise, 1);
    EXPECT_EQ(calm.threshold, 6);
    EXPECT_EQ(calm.assembly.minSignificance, defaults.minSignificance);
    // A plain image: the test is made against the noise alone, and a least
    // score given gives way to it.
    EXPECT_EQ(calm.assembly.noise, calm.noise);
    extraseg::SegmentParams scored;
    scored.minScore = 5;
    EXPECT_LT(extraseg::PlanSegments(scored, ImageView(clean.data(), 320, 240)).assembly.minScore, 0.5f * scored.minScore);

    // Stronger noise, stronger smoothing, never weaker.
    int before = 0;
    for (const double sigma : {2.5, 5.0, 10.0, 20.0}) {
        const auto noisy = WithNoise(clean, sigma, 5);
        const extraseg::SegmentPlan plan = extraseg::PlanSegments(defaults, ImageView(noisy.data(), 320, 240));
        EXPECT_NEAR(plan.noise, sigma, 0.1 * sigma) << sigma;
        EXPECT_EQ(plan.assembly.noise, plan.noise);
        EXPECT_GE(plan.denoise, std::max(before, 1)) << sigma;
        before = plan.denoise;
    }
    EXPECT_EQ(before, 3);

    // Explicit settings are used as given, and no estimate overrides them.
    extraseg::SegmentParams given;
    given.denoise = 0;
    given.threshold = 9;
    given.noise = 2;
    given.texture = 8;
    given.minScore = 5;
    const auto noisy = WithNoise(clean, 10, 5);
    const extraseg::SegmentPlan plan = extraseg::PlanSegments(given, ImageView(noisy.data(), 320, 240));
    EXPECT_EQ(plan.denoise, 0);
    EXPECT_EQ(plan.threshold, 9);
    EXPECT_EQ(plan.noise, 2.0f);
    // Texture 8: the test against the noise is made against the texture's
    // 24 grey levels instead, and the least score counts in full; both
    // relaxed by the noise.
    EXPECT_FLOAT_EQ(plan.assembly.noise, 24.0f * 20 / 22);
    EXPECT_FLOAT_EQ(plan.assembly.minScore, given.minScore * 20 / 22);

    // The shares of the texture's noise and of the least score: none on a
    // plain image, all on a textured clean one, in proportion between (the
    // texture's noise from texture 1 to 2.5, the score's to 4), and less as
    // the noise rises; the texture's noise grows as the texture's fourth
    // root, from texture 36 on (the grain is the scene) steeply, by a
    // further (texture / 36)^(3/2), and the pixel noise counts where it is
    // the larger.
    const auto root = [](float texture) { return std::pow(texture / 8.0f, 0.25f); };
    const struct {
        float noise, texture, scoreShare, textureNoise;
    } shares[] = {{0, 0.5f, 0, 0},
                  {0, 1, 0, 0},
                  {0, 1.75f, 0.25f, 12 * root(1.75f)},
                  {0, 2.5f, 0.5f, 24 * root(2.5f)},
                  {0, 4, 1, 24 * root(4)},
                  {0, 30, 1, 24 * root(30)},
                  {0, 36, 1, 24 * root(36)},
                  {0, 72, 1, 24 * root(72) * std::pow(2.0f, 1.5f)},
                  {20, 144, 0.5f, 0.5f * 24 * root(144) * 8},
                  {20, 8, 0.5f, 20},
                  {5, 2.5f, 0.4f, 0.8f * 24 * root(2.5f)},
                  {30, 8, 0.4f, 30}};
    for (const auto &c : shares) {
        extraseg::SegmentParams known;
        known.noise = c.noise;
        known.texture = c.texture;
        known.minScore = 5;
        const extraseg::SegmentPlan p = extraseg::PlanSegments(known, ImageView(noisy.data(), 320, 240));
        EXPECT_NEAR(p.assembly.minScore, c.scoreShare * known.minScore, 1e-5f) << c.noise << " " << c.texture;
        EXPECT_NEAR(p.assembly.noise, c.textureNoise, 1e-4f) << c.noise << " " << c.texture;
    }
}

TEST(SegmentPlan, TexturedQuietImagesAreScannedCoarsely) {
    // The scan's threshold: 6, or 4 for a noisy plain image; raised towards
    // 12 as the texture grows from 1 to 2.5, the less so from noise 2 to 3,
    // except on a texture of 36 or more, raised in full below noise 8.
    const auto image = std::vector<std::uint8_t>(64 * 48, 128);
    const struct {
        float noise, texture;
        int threshold;
    } cases[] = {{0, 0, 6},        {0, 1, 6},      {0, 1.75f, 9},  {0, 2.5f, 12},   {0, 4, 12},
                 {0, 60, 12},      {1.9f, 8, 12},  {2.5f, 8, 9},   {3, 8, 6},       {2.5f, 1, 4},
                 {2.5f, 1.75f, 6}, {2.5f, 4, 9},   {5, 2, 4},      {5, 35, 6},      {5, 36, 12},
                 {7.9f, 60, 12},   {8, 60, 6},     {10, 60, 6}};
    for (const auto &c : cases) {
        extraseg::SegmentParams known;
        known.noise = c.noise;
        known.texture = c.texture;
        EXPECT_EQ(extraseg::PlanSegments(known, ImageView(image.data(), 64, 48)).threshold, c.threshold)
            << c.noise << " " << c.texture;
    }
    // A threshold given is used as it is.
    extraseg::SegmentParams given;
    given.noise = 0;
    given.texture = 8;
    given.threshold = 5;
    EXPECT_EQ(extraseg::PlanSegments(given, ImageView(image.data(), 64, 48)).threshold, 5);
}

TEST(Segments, ShortFaintEdgeOfACleanImageIsKept) {
    // A 30 x 30 square of contrast 15: each side scores 30 * 15 / 255,
    // below the least score, but stands far out of a clean image's noise.
    const auto corners = Rectangle(60.3, 50.6, 30, 30, 12);
    const auto image =
        DrawShape(120, 100, [&](double x, double y) { return InsideConvex(corners, x, y); }, 115, 100, 1.0);
    const auto segments = GridSegments(image, 120, 100);
    EXPECT_EQ(segments.size(), 4u);
    for (int side = 0; side < 4; ++side)
        EXPECT_EQ(Along(segments, corners[side], corners[(side + 1) % 4]).size(), 1u) << "side " << side;
    // The same square under noise of deviation 10 is not worth reporting:
    // its sides do not stand out of the noise, and nothing else may either.
    const auto noisy = WithNoise(image, 10, 3);
    EXPECT_EQ(GridSegments(noisy, 120, 100).size(), 0u);
}

TEST(Segments, NoisyRectangleGivesItsFourSidesWhole) {
    // Contrast 40 under noise of deviation 10: each side comes whole and on
    // its line, and the noise adds nothing.
    for (unsigned seed : {1u, 2u, 3u}) {
        const auto corners = Rectangle(160.3, 120.6, 180, 110, 17);
        const auto image = WithNoise(
            DrawShape(320, 240, [&](double x, double y) { return InsideConvex(corners, x, y); }, 140, 100, 1.0), 10,
            seed);
        const auto segments = GridSegments(image, 320, 240);
        std::size_t onSides = 0;
        for (int side = 0; side < 4; ++side) {
            const Point2 a = corners[side], b = corners[(side + 1) % 4];
            const auto found = Along(segments, a, b);
            onSides += found.size();
            ASSERT_GE(found.size(), 1u) << "seed " << seed << ", side " << side;
            double longest = 0;
            for (const Segment &s : found) longest = std::max(longest, static_cast<double>(s.length));
            EXPECT_GE(longest, 0.8 * Distance(a.x, a.y, b.x, b.y)) << "seed " << seed << ", side " << side;
        }
        EXPECT_EQ(segments.size(), onSides) << "seed " << seed;
    }
}

TEST(Segments, BadSettingsAreRefusedBeforeTheLibraryIsCalled) {
    for (auto change : std::vector<void (*)(Params &)>{
             [](Params &p) { p.segments.threshold = 0; }, [](Params &p) { p.segments.radius = 0; },
             [](Params &p) { p.segments.joinAngle = -1; }, [](Params &p) { p.segments.bendTolerance = std::nanf(""); },
             [](Params &p) { p.segments.period = 1; }, [](Params &p) { p.segments.threshold = -2; },
             [](Params &p) { p.segments.denoise = 9; }, [](Params &p) { p.segments.denoise = -2; },
             [](Params &p) { p.segments.noise = std::nanf(""); },
             [](Params &p) { p.segments.minSignificance = -1; }}) {
        Params p;
        change(p);
        EXPECT_EQ(StderrOf([&] { EXPECT_THROW(Detector{p}, extraseg::Error); }), "");
    }
    Params p;
    p.segments.radius = 0;
    try {
        Detector{p};
        ADD_FAILURE() << "radius 0 was taken";
    } catch (const extraseg::Error &e) {
        EXPECT_STREQ(e.what(), "segments.radius must be between 1 and 8, got 0");
    }
    p.segments.radius = 2;
    p.segments.threshold = 0;
    try {
        Detector{p};
        ADD_FAILURE() << "threshold 0 was taken";
    } catch (const extraseg::Error &e) {
        EXPECT_STREQ(e.what(), "segments.threshold must be -1 (from the noise) or between 1 and 255, got 0");
    }
}

}  // namespace
