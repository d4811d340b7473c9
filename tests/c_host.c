/* A host written in C99: the public header must compile as C and the
 * operations must link with C linkage. */
#include <stdio.h>

#include "extraseg.h"

static int CountReport(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound) {
    (void)x;
    (void)y;
    (void)leftBound;
    (void)rightBound;
    ++*(int *)seg->userData;
    return 1;
}

int main(void) {
    unsigned char image[8 * 8] = {0};
    ExtraSeg seg;
    int reports = 0;
    if (!InitExtraSeg(&seg, image, 8, 8, 3, 4, 50, 0, 8, 0, 8, &reports, CountReport, 0.0f)) return 1;
    if (seg.tree0.count != 14 || seg.tree1.count != 14) return 2;
    image[2 * 8 + 3] = 200; /* a small bright blob */
    image[3 * 8 + 3] = 200;
    image[3 * 8 + 4] = 200;
    if (!ExtractSegments(1, &seg) || reports == 0) return 5;
    if (!InitChainCodeTreeForCurves(&seg) || !ExtractSegments(1, &seg)) return 6;
    {
        ExtraSeg sharer;
        if (!InitExtraSegSharingTrees(&sharer, &seg, image, 8, 8, 0, 8, 0, 8, &reports, CountReport)) return 7;
        if (!ExtractSegments(2, &sharer) || !EndExtraSeg(&sharer)) return 8;
    }
    if (seg.tracer != TRACE_NONE || seg.pathCodes != NULL) return 9;
    if (!EndExtraSeg(&seg)) return 3;
    if (seg.marks != NULL || seg.tree0.nodes != NULL) return 4;
    printf("C host: ok\n");
    return 0;
}
