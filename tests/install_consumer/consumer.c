/*
 * Sets up and ends one record on a blank 4 x 4 image from plain C, without scanning, so Report is
 * never called.
 */
#include <extraseg.h>
#include <stdio.h>

static int Report(ExtraSeg *seg, int x, int y, unsigned char l, unsigned char r) {
    (void)seg; (void)x; (void)y; (void)l; (void)r;
    return 1;
}

int main(void) {
    unsigned char image[16] = {0};
    ExtraSeg seg;
    if (!InitExtraSeg(&seg, image, 4, 4, 2, 4, 10, 0, 4, 0, 4, NULL, Report, 0.0f)) return 1;
    EndExtraSeg(&seg);
    puts("consumer: ok");
    return 0;
}
