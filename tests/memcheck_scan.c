/* Every kind of scan once, on a fresh record and again on the same record,
 * for a run under valgrind's memcheck: a host must be able to check its own
 * program that way without reports from inside the library. */
#include <stdio.h>
#include <stdlib.h>

#include "extraseg.h"

static int CountReport(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound) {
    (void)x;
    (void)y;
    (void)leftBound;
    (void)rightBound;
    ++*(long *)seg->userData;
    return 1;
}

/* Discs and a tilted edge: paths of every direction, curved ones too. */
static void DrawScene(unsigned char *image, int width, int height) {
    int x, y;
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x) {
            int level = 3 * x + 2 * y > 2 * width ? 170 : 60;
            const int dx = x - width / 3, dy = y - height / 2;
            if (dx * dx + dy * dy < (width / 5) * (width / 5)) level = 230;
            image[x + y * width] = (unsigned char)(level + (x * 7 + y * 13) % 5);
        }
}

/* threshold 0 takes the plain per-pixel scan, the others the row scan. */
static int ScanAll(unsigned char *image, int width, int height, int threshold, long *reports) {
    ExtraSeg seg;
    int ok;
    if (!InitExtraSeg(&seg, image, width, height, 10, 16, threshold, 0, width, 0, height, reports, CountReport, 0.0f))
        return 0;
    ok = ExtractSegments(1, &seg) && ExtractSegments(2, &seg) && ExtractSegmentsInParallel(1, &seg, 2) &&
         ExtractSegmentsInParallel(1, &seg, 2) && InitChainCodeTreeForCurves(&seg) && ExtractSegments(1, &seg);
    return EndExtraSeg(&seg) && ok;
}

int main(void) {
    /* Large enough for the parallel scan to start two workers. */
    enum { kWidth = 320, kHeight = 240 };
    unsigned char *image = malloc(kWidth * kHeight);
    long reports = 0;
    if (image == NULL) return 1;
    DrawScene(image, kWidth, kHeight);
    if (!ScanAll(image, kWidth, kHeight, 30, &reports) || reports == 0) return 2;
    if (!ScanAll(image, 24, 24, 0, &reports)) return 3;
    free(image);
    printf("memcheck scan: %ld reports\n", reports);
    return 0;
}
