/* Initialises a record for a small image and prints the sizes of its two
 * chain-code trees: the smallest host there is. */
#include <stdio.h>
#include <stdlib.h>

#include "extraseg.h"

static int Ignore(ExtraSeg *seg, int x, int y, unsigned char l, unsigned char r) {
    (void)seg; (void)x; (void)y; (void)l; (void)r;
    return 1;
}

int main(int argc, char **argv) {
    int period = argc > 1 ? atoi(argv[1]) : 16;
    unsigned char image[64] = {0};
    ExtraSeg seg;
    if (!InitExtraSeg(&seg, image, 8, 8, 10, period, 30, 0, 8, 0, 8, NULL, Ignore, 0.0f)) return 1;
    printf("period %d: tree0 %d of %d nodes, tree1 %d of %d nodes\n", period, seg.tree0.count,
           seg.tree0.capacity, seg.tree1.count, seg.tree1.capacity);
    EndExtraSeg(&seg);
    return 0;
}
