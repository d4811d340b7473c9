// How many workers the parallel scan starts: as asked, or where they pay
// when left to choose.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "extract/parallel/worker_count.h"
#include "scan_fixtures.h"

namespace {

using extraseg::internal::WorkersToUse;
using extraseg::testing::Scanner;
using extraseg::testing::VariedImage;

// A smooth ramp, one grey level per step: no crack reaches a threshold of 2.
std::vector<unsigned char> Ramp(int width, int height) {
    std::vector<unsigned char> image(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image[static_cast<std::size_t>(y) * width + x] = (x + y) / 8 % 256;
    return image;
}

// The cores the calling thread may run on.
unsigned UsableCores() {
#if defined(__linux__)
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<unsigned>(CPU_COUNT(&cores));
#endif
    return std::thread::hardware_concurrency();
}

// What threads <= 0 gives where workers pay: one per usable core but one,
// at most one per 32768 pixels.
int ChosenWorkers(long long pixels) {
    const unsigned cores = UsableCores();
    const long long wanted = cores > 1 ? cores - 1 : 1;
    return static_cast<int>(std::max(1LL, std::min(wanted, pixels / 32768)));
}

TEST(WorkerCount, LeftToChooseItStartsWorkersOnlyWhereTheScanIsLongEnough) {
    struct Case {
        const char *what;
        std::vector<unsigned char> image;
        int width, height, threshold;
        bool workers;
    };
    std::vector<unsigned char> edge = Ramp(900, 700);
    for (int y = 0; y < 300; ++y) edge[static_cast<std::size_t>(y) * 900 + 450] = 255;  // one line: 600 cracks
    std::vector<unsigned char> late = Ramp(900, 700);
    for (int y = 600; y < 700; ++y)  // edges only in the last rows sampled
        for (int x = 0; x < 900; x += 2) late[static_cast<std::size_t>(y) * 900 + x] = 200;
    const Case cases[] = {
        {"small textured image", VariedImage(0, 1, 700, 700), 700, 700, 20, false},
        {"middle-sized ramp", Ramp(900, 700), 900, 700, 2, false},
        {"middle-sized ramp with one line", edge, 900, 700, 20, false},
        {"middle-sized textured image", VariedImage(0, 2, 900, 700), 900, 700, 20, true},
        {"middle-sized image with edges at the bottom", late, 900, 700, 20, true},
        {"middle-sized ramp, threshold 0 (not sampled)", Ramp(900, 700), 900, 700, 0, true},
        {"large ramp", Ramp(1100, 1000), 1100, 1000, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> image = c.image;
        Scanner s(image, c.width, c.height, 10, 16, c.threshold, 0, c.width, 0, c.height);
        ASSERT_TRUE(s.ready);
        const long long pixels = static_cast<long long>(c.width) * c.height;
        EXPECT_EQ(WorkersToUse(0, &s.seg), c.workers ? ChosenWorkers(pixels) : 1);
        EXPECT_EQ(WorkersToUse(-3, &s.seg), WorkersToUse(0, &s.seg));
        // Asked for, workers are started whatever the image holds.
        EXPECT_EQ(WorkersToUse(4, &s.seg), 4);
    }
}

#if defined(__linux__)
// Left to choose, a scan on a thread held to fewer cores (taskset, a
// container's cpuset) starts no more workers than those cores but one.
TEST(WorkerCount, LeftToChooseItKeepsToTheCoresOfTheCallingThread) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 3; ++cpu)
        if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
    std::vector<unsigned char> image = VariedImage(0, 4, 1100, 1000);
    Scanner s(image, 1100, 1000, 10, 16, 20, 0, 1100, 0, 1000);
    ASSERT_TRUE(s.ready);
    for (std::size_t held = 1; held <= allowed.size(); ++held) {
        int chosen = -1;
        // On a thread of its own, so that the test's own thread keeps its cores.
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (std::size_t k = 0; k < held; ++k) CPU_SET(allowed[k], &some);
            if (sched_setaffinity(0, sizeof some, &some) == 0) chosen = WorkersToUse(0, &s.seg);
        }).join();
        ASSERT_NE(chosen, -1) << "could not hold a thread to " << held << " cores";
        EXPECT_EQ(chosen, held > 1 ? static_cast<int>(held) - 1 : 1) << held << " cores";
    }
}
#endif

TEST(WorkerCount, AtMostOnePer32768PixelsOfTheRegion) {
    std::vector<unsigned char> image = VariedImage(0, 3, 1000, 1000);
    const struct {
        int xMin, xMax, yMin, yMax, asked, expected;
    } cases[] = {
        {0, 1000, 0, 1000, 15, 15}, {0, 1000, 0, 1000, 40, 30}, {0, 100, 0, 100, 8, 1},
        {0, 1000, 0, 100, 8, 3},    {500, 500, 0, 1000, 8, 1},  {0, 1000, 0, 1000, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.xMin << ".." << c.xMax << " x " << c.yMin << ".." << c.yMax);
        Scanner s(image, 1000, 1000, 10, 16, 20, c.xMin, c.xMax, c.yMin, c.yMax);
        ASSERT_TRUE(s.ready);
        EXPECT_EQ(WorkersToUse(c.asked, &s.seg), c.expected);
    }
}

}  // namespace
