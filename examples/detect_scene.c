/* Loads a binary PGM image (P5, 8 bits) and prints one line per path that
 * the detector reports:
 *
 *     detect_scene [IMAGE.pgm]
 *
 * Without an argument it reads the bundled synthetic scene. */
#include <stdio.h>
#include <stdlib.h>

#include "extraseg.h"

#ifndef DEFAULT_SCENE
/* Reads a greyscale image into memory, scans it once with fixed parameters and prints each path as
   the scan reports it. The scan calls PrintPath, which reaches main's Totals through the record's
   userData, so the count is complete once ExtractSegments returns. */
#define DEFAULT_SCENE "scene.pgm"
#endif

typedef struct {
    long paths;
} Totals;

/* x and y are the end of the path. The tracer must be read here, as it goes back to TRACE_NONE
   after the scan. */
static int PrintPath(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound) {
    Totals *totals = (Totals *)seg->userData;
    printf("%-8s start %3d %3d  end %3d %3d  length %2d  bounds %3d %3d\n",
           seg->tracer == TRACE_UP_RIGHT ? "up-right" : "up-left", seg->xStart, seg->yStart, x, y,
           seg->pathLength, leftBound, rightBound);
    ++totals->paths;
    return 1;
}

/* Skips white space and comments of a PGM header. */
static void SkipSpace(FILE *file) {
    int c;
    while ((c = fgetc(file)) != EOF) {
        if (c == '#') {
            while ((c = fgetc(file)) != EOF && c != '\n') {}
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            /* Without this the next fscanf would lose a digit and read 512 as 12. */
            ungetc(c, file);
            return;
        }
    }
}

static unsigned char *ReadPgm(const char *path, int *width, int *height) {
    FILE *file = fopen(path, "rb");
    unsigned char *pixels = NULL;
    int maxval = 0;
    if (file == NULL) return NULL;
    if (fgetc(file) == 'P' && fgetc(file) == '5') {
        SkipSpace(file);
        if (fscanf(file, "%d", width) == 1) SkipSpace(file);
        if (fscanf(file, "%d", height) == 1) SkipSpace(file);
        /* Exactly one byte is taken after maxval: SkipSpace here would also swallow leading pixels
           of value 10 or 32. */
        if (fscanf(file, "%d", &maxval) == 1 && maxval == 255 && *width > 0 && *height > 0 &&
            *width <= 16384 && *height <= 16384 && fgetc(file) != EOF) {
            size_t size = (size_t)*width * (size_t)*height;
            pixels = (unsigned char *)malloc(size);
            /* A file with too few pixel bytes is refused; surplus bytes are ignored. */
            if (pixels != NULL && fread(pixels, 1, size, file) != size) {
                free(pixels);
                pixels = NULL;
            }
        }
    }
    fclose(file);
    return pixels;
}

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : DEFAULT_SCENE;
    int width = 0, height = 0;
    Totals totals = {0};
    ExtraSeg seg;
    unsigned char *image = ReadPgm(path, &width, &height);
    if (image == NULL) {
        fprintf(stderr, "detect_scene: cannot read %s as an 8-bit binary PGM\n", path);
        return 1;
    }
    /* minLength 10, period 16, threshold 30, the whole image, every slope. */
    if (!InitExtraSeg(&seg, image, width, height, 10, 16, 30, 0, width, 0, height, &totals, PrintPath, 0.0f)) {
        /* A failed record owns no buffers, so only the image is released. */
        free(image);
        return 1;
    }
    ExtractSegments(1, &seg);
    EndExtraSeg(&seg);
    /* The record points to these pixels without copying them, so they must outlive the scan. */
    free(image);
    printf("%s: %d x %d pixels, %ld paths\n", path, width, height, totals.paths);
    return 0;
}
