/*
 * extraseg: straight line segments (and, on request, smooth curves) in
 * 8-bit grey images, found by tracing chains of pixel cracks upwards while
 * walking two precomputed binary trees of admissible chain codes.
 *
 * Usage, in short:
 *
 *     static int OnPath(ExtraSeg *seg, int x, int y,
 *                       unsigned char leftBound, unsigned char rightBound)
 *     {
 *         printf("(%d,%d) -> (%d,%d)\n", seg->xStart, seg->yStart, x, y);
 *         return 1;
 *     }
 *
 *     ExtraSeg seg;
 *     if (InitExtraSeg(&seg, pixels, w, h, 10, 16, 30, 0, w, 0, h,
 *                      NULL, OnPath, 0.0f)) {
 *         ExtractSegments(1, &seg);   // OnPath is called once per path
 *         EndExtraSeg(&seg);
 *     }
 *
 * The library keeps no list of results and no state of its own: every path
 * is handed at once to the host's callback, and everything lives in the
 * ExtraSeg record that the host provides.
 *
 * Coordinates. Pixel (x, y) is image[x + y * width]; x grows to the right,
 * y grows downwards (row 0 is the top row). A crack is the unit edge between
 * two 4-adjacent pixels. A path climbs upwards (towards smaller y) while it
 * moves either to the right (an "up-right" path) or to the left (an
 * "up-left" path). Each crack of a path has one code: 1 for a vertical crack
 * walked upwards, 0 for a horizontal crack walked sideways.
 *
 * A report names the two ends of a path by pixels, and each end is a pixel
 * CORNER whose choice depends on the direction of the path:
 *
 *       up-right path: lower-left corner      up-left path: lower-right corner
 *
 *              +-------+                              +-------+
 *              | (x,y) |                              | (x,y) |
 *              *-------+                              +-------*
 *
 * So for an up-right path, (xStart, yStart) and (x, y) are the lower-left
 * corners of those two pixels; for an up-left path, their lower-right
 * corners. The field `tracer` (set while the callback runs) tells which.
 *
 * Every operation returns 1 on success and 0 on failure; each failure
 * writes exactly one text to the standard error stream (quoted below with
 * each operation) and nothing else is ever printed. The same text, and a
 * code that tells the kinds of failure apart, are kept for the calling
 * thread (ExtraSegLastError, ExtraSegLastErrorCode), and a thread may keep
 * its failures off the standard error stream (ExtraSegQuietErrors). The
 * library never exits or aborts.
 *
 * Threads: the library starts none and takes no locks, except the opt-in
 * ExtractSegmentsInParallel, whose workers wait in the record between its
 * calls and are joined by EndExtraSeg. One record serves one operation at a
 * time; separate records are independent.
 *
 * This header compiles as C (C99 and later) and as C++.
 */
#ifndef EXTRASEG_H
#define EXTRASEG_H

#if defined(_WIN32) && !defined(EXTRASEG_STATIC)
#  if defined(EXTRASEG_BUILDING)
#    define EXTRASEG_API __declspec(dllexport)
#  else
#    define EXTRASEG_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define EXTRASEG_API __attribute__((visibility("default")))
#else
#  define EXTRASEG_API
#endif

#include <stddef.h> /* ptrdiff_t */

#ifdef __cplusplus
extern "C" {
#endif

/* ----------------------------------------------------------------------- */
/* Marks                                                                   */
/* ----------------------------------------------------------------------- */

/* Bits of the mark buffer (one byte per pixel, indexed like the image).
 * A set bit means that crack lies on a path reported by the last scan; the
 * scan makes no new start on a marked crack. No other bit is ever set. */
#define MARK_LEFT_CRACK 1   /* the pixel's left (vertical) crack */
#define MARK_BOTTOM_CRACK 2 /* the pixel's bottom (horizontal) crack */

/* Values of ExtraSeg.tracer: which tracer made the report being delivered. */
#define TRACE_NONE 0     /* outside a callback */
#define TRACE_UP_RIGHT 1 /* path of upward and rightward cracks; ends are lower-left corners */
#define TRACE_UP_LEFT 2  /* path of upward and leftward cracks; ends are lower-right corners */

/* Values of ExtraSegLastErrorCode: what kind of failure the last one was. */
#define EXTRASEG_ERROR_NONE 0       /* no failure yet on this thread */
#define EXTRASEG_ERROR_BAD_INPUT 1  /* a refused argument or record ("Bad input parameters", "= NULL") */
#define EXTRASEG_ERROR_NO_MEMORY 2  /* storage could not be had ("Not enough memory", "Not enough space") */
#define EXTRASEG_ERROR_BAD_PERIOD 3 /* a period outside 2 .. 252 ("Chain-code periode") */
#define EXTRASEG_ERROR_BAD_TREE 4   /* trees that cannot be linked for curves ("GoTree") */

/* ----------------------------------------------------------------------- */
/* Chain-code trees                                                        */
/* ----------------------------------------------------------------------- */

/* One node of a chain-code tree: the code string from the tree's root to
 * here, extended by code 0 (`left`) or by code 1 (`right`). A missing child
 * (null) means that extension is not admitted. After curve linking the
 * children of leaves point back into the trees (possibly the other tree). */
typedef struct ChainCodeNode {
    struct ChainCodeNode *left;  /* child for code 0, or null */
    struct ChainCodeNode *right; /* child for code 1, or null */
} ChainCodeNode;

/* One chain-code tree: a node pool allocated in one piece whose first node
 * is the root. The pool belongs to the ExtraSeg that holds the tree; hosts
 * only read these fields. */
typedef struct ChainCodeTree {
    ChainCodeNode *nodes; /* the pool; nodes[0] is the root; null without pool */
    int count;            /* nodes in use: nodes[0] .. nodes[count - 1] */
    int capacity;         /* nodes in the pool */
    int period;           /* window length P, the same for both trees */
} ChainCodeTree;

/* ----------------------------------------------------------------------- */
/* The context record                                                      */
/* ----------------------------------------------------------------------- */

struct ExtraSeg;

/* The host's report function, called from inside ExtractSegments on the
 * caller's thread, once for every path that cannot be continued and is at
 * least minLength cracks long.
 *   seg        the record passed to ExtractSegments; while the call runs,
 *              seg->xStart/yStart hold the start of the path, seg->userData
 *              the host's pointer, and seg->tracer, seg->pathCodes and
 *              seg->pathLength describe the path (see ExtraSeg).
 *   x, y       the end of the path, in the corner convention above.
 *   leftBound, rightBound
 *              grey-level bounds of the left-hand and right-hand side of the
 *              path (sides of the direction of travel) over all its cracks:
 *              on the bright side the least grey level met, on the dark side
 *              the greatest.
 * The result is ignored: whatever it returns, the scan goes on the same.
 * The callback must not call InitExtraSeg on the record being scanned (the
 * record would lose its buffers), and must not write its image: the scan
 * reads the contrast of a row ahead of its walks. EndExtraSeg,
 * InitChainCodeTreeForCurves, ExtractSegments and ExtractSegmentsInParallel
 * called from the callback on that record are refused with their "Bad input
 * parameters" texts, since seg->tracer is set. Other records may be used
 * freely. A scan of ExtractSegments always runs to its end: a host that
 * leaves its callback by longjmp must set seg->tracer back to TRACE_NONE
 * before it uses the record again. The callback of
 * ExtractSegmentsInParallel and ExtractSegmentsUntil must return normally
 * (see there); ExtractSegmentsUntil is the way to stop a scan early. */
typedef int (*SegmentCallback)(struct ExtraSeg *seg, int x, int y,
                               unsigned char leftBound,
                               unsigned char rightBound);

/* The context record. The host provides its storage (the library never
 * allocates or frees it) and fills it with InitExtraSeg. */
typedef struct ExtraSeg {
    /* --- The image (the host's; only its address is kept) ------------- */
    int width;            /* image width in pixels; also the row length of `marks` */
    int height;           /* image height in pixels */
    unsigned char *image; /* width * height grey levels, row after row from the
                             top; read only during ExtractSegments, never written */

    /* --- Buffer owned by the record ---------------------------------- */
    unsigned char *marks; /* width * height mark bytes (MARK_* bits); null
                             when the record holds none */

    /* --- Parameters ---------------------------------------------------- */
    int xMin;                /* region of interest: columns xMin .. xMax - 1 */
    int xMax;
    int yMin;                /* and rows yMin .. yMax - 1 */
    int yMax;
    int minLength;           /* least number of cracks of a reported path */
    unsigned char threshold; /* least grey-level difference across a crack */

    /* --- Chain-code trees owned by the record ------------------------- */
    ChainCodeTree tree0;     /* admitted windows that begin with code 0 */
    ChainCodeTree tree1;     /* admitted windows that begin with code 1 */

    /* --- Parameters, continued (placed here for the record's layout) --- */
    float minSlope;          /* least slope given to InitExtraSeg, kept for the host;
                                the trees were built with it */

    /* --- State of the path being traced ------------------------------- */
    int xStart;              /* start of the path (see the corner convention) */
    int yStart;

    /* --- The host's report function and pointer ----------------------- */
    SegmentCallback callback;
    void *userData;          /* passed through untouched */

    /* --- Extensions: the path being reported --------------------------
     * Valid only while the callback runs. */
    int tracer;                     /* TRACE_UP_RIGHT or TRACE_UP_LEFT */
    const unsigned char *pathCodes; /* codes of the path, first crack first,
                                       one byte (0 or 1) per crack; owned by
                                       the record, valid during the call only */
    int pathLength;                 /* number of cracks, = length of pathCodes */

    /* --- Internal: the walk's own stack, owned by the record -----------
     * Sized by InitExtraSeg for the longest path the region allows;
     * hosts must not touch these. */
    void *walk;
    int walkCapacity;
    int sharesTrees;   /* 1: tree0/tree1 belong to another record */

    /* --- Internal: ExtractSegmentsInParallel's threads and storage, owned
     * by the record. Made by its first call, kept for the next ones,
     * released by EndExtraSeg; null until then. Hosts must not touch it. */
    void *parallel;
} ExtraSeg;

/* ----------------------------------------------------------------------- */
/* Construction and destruction                                            */
/* ----------------------------------------------------------------------- */

/* Fills `seg` for scanning `image` and builds its two chain-code trees.
 *   seg        the host's record; must not be null.
 *   image      width * height grey levels (pixel (x, y) is image[x + y*width]);
 *              must not be null. Only its address is stored: the pixels may be
 *              written after this call and between scans.
 *   width, height
 *              at least 1 each, width * height at most INT_MAX.
 *   minLength  least number of cracks of a reported path (values below 1
 *              act as 1). A suggested value: 10.
 *   period     window length P of the chain codes, 2 to 252: without curve
 *              linking a path has at most P cracks. Memory and build time
 *              grow with P^4 (about 1.7 GB at 252). From P = 64 on, the
 *              build also takes scratch for a while (about 150 MB at 252,
 *              gone before the second tree is written, so the peak stays
 *              that of the trees); if the scratch cannot be had, the trees
 *              are built the slower way, with the same result and no text.
 *              A suggested value: 16.
 *   threshold  least grey-level difference between the two sides of a
 *              crack; only its low 8 bits are kept (300 is stored as 44).
 *   xMin, xMax, yMin, yMax
 *              the region of interest, columns xMin .. xMax - 1 and rows
 *              yMin .. yMax - 1; it must lie inside the image
 *              (0 <= xMin, xMax <= width, 0 <= yMin, yMax <= height). An empty
 *              region is legal and yields no path.
 *   userData   the host's pointer, passed through to the callback untouched.
 *   callback   the report function; must not be null.
 *   minSlope   least ratio of codes 1 to codes 0 of the admitted straight
 *              periods; any value <= 0 (and NaN or an infinity) admits all.
 * Result: 1 when the record is ready for ExtractSegments, else 0.
 * Failure texts:
 *   "InitExtraSeg: Bad input parameters.\n"  null callback, null seg, null
 *       image, a size below 1 or beyond int, or a region outside the image;
 *       the record is not touched.
 *   "InitExtraSeg: Not enough memory.\n"  the mark buffer or the walk storage
 *       could not be allocated.
 *   "CreateChainCodePeriods: Chain-code periode %d higher than 252.\n" and
 *   "CreateChainCodePeriods: Chain-code periode %d lower than 2.\n"  a period
 *       outside 2 .. 252.
 *   "InitChainCodeTree: Not enough memory.\n" or "Not enough memory.\n"
 *       the trees could not be allocated.
 * After any failure past the argument check the record holds no allocation
 * (`marks`, `walk` and both trees' `nodes` are null), so EndExtraSeg on it is
 * safe and releases nothing. A record must be passed to EndExtraSeg before it
 * is initialised again; InitExtraSeg does not release what it still holds. */
EXTRASEG_API int InitExtraSeg(ExtraSeg *seg, unsigned char *image, int width,
                              int height, int minLength, int period,
                              int threshold, int xMin, int xMax, int yMin,
                              int yMax, void *userData,
                              SegmentCallback callback, float minSlope);

/* Releases the mark buffer, the walk storage and both trees' node pools of
 * `seg`, and sets their pointers to null; the parameters stay. Safe on a
 * record whose InitExtraSeg failed and on one already released.
 * Result: 1, or 0 with "EndExtraSeg: Bad input parameters.\n" for a null seg
 * or a call from the callback of a scan of seg (nothing is released). */
EXTRASEG_API int EndExtraSeg(ExtraSeg *seg);

/* Fills `seg` for scanning `image` with the chain-code trees of `source`,
 * which are shared, not copied: building trees is the costly part of
 * InitExtraSeg, and a scan only reads them. minLength, threshold, minSlope
 * and the trees are taken from `source`; the image, the region, userData and
 * the callback are seg's own, and seg gets its own mark buffer and walk
 * storage. So several records sharing one source can scan different images
 * at the same time on different threads.
 *   source  a record filled by a successful InitExtraSeg; it must stay
 *           initialised, and its trees must not be linked or released, while
 *           any record shares them. Link it (InitChainCodeTreeForCurves)
 *           before sharing if curves are wanted.
 *   the other arguments as for InitExtraSeg.
 * EndExtraSeg on seg releases only seg's own buffers; InitChainCodeTreeForCurves
 * on seg would link the shared trees and is refused.
 * Result: 1 when seg is ready; 0 with
 *   "InitExtraSegSharingTrees: Bad input parameters.\n" (null seg, source,
 *   image or callback, a source without trees, a bad size or region; seg is
 *   not touched) or "InitExtraSegSharingTrees: Not enough memory.\n" (seg then
 *   holds no allocation). */
EXTRASEG_API int InitExtraSegSharingTrees(ExtraSeg *seg, const ExtraSeg *source,
                                          unsigned char *image, int width,
                                          int height, int xMin, int xMax,
                                          int yMin, int yMax, void *userData,
                                          SegmentCallback callback);

/* ----------------------------------------------------------------------- */
/* Curves                                                                  */
/* ----------------------------------------------------------------------- */

/* Links the leaves of seg's two trees back into the trees, so that the
 * following ExtractSegments calls report curves of any length: a path may
 * go on as long as every run of `period` consecutive codes in it is an
 * admitted window (a straight piece), instead of stopping after `period`
 * cracks. Call it after a successful InitExtraSeg, before or between scans.
 * Creates no node and allocates nothing. Linking the same trees again is
 * harmless and changes nothing.
 * Beware: with a low threshold on flat image areas the number of walks of a
 * curve scan grows without bound with the region's size.
 * Result: 1 when the trees are linked; 0 with
 *   "InitChainCodeTreeForCurves: Bad input parameters.\n" for a null seg, a
 *   record whose trees hold no pool (failed or released), one that shares
 *   another record's trees, or a call from the callback of a scan of seg,
 *   nothing changed;
 *   "GoTree: Bad tree for searching curves." (no line end) when a leaf has
 *   no continuation, which trees built by InitExtraSeg never lack. */
EXTRASEG_API int InitChainCodeTreeForCurves(ExtraSeg *seg);

/* ----------------------------------------------------------------------- */
/* Processing                                                              */
/* ----------------------------------------------------------------------- */

/* Scans the region of interest and calls seg->callback once for every path
 * found, synchronously, on the calling thread.
 *   step  distance between start rows, at least 1 (1 scans every row).
 *   seg   a record filled by a successful InitExtraSeg (and possibly linked
 *         by InitChainCodeTreeForCurves).
 * The whole mark buffer is cleared first. Start rows are yMax - 2,
 * yMax - 2 - step, ... while greater than yMin; in each row an up-right pass
 * visits the columns xMin + 1 .. xMax - 2 from left to right, then an
 * up-left pass visits them from right to left. At each pixel the vertical
 * start comes before the horizontal one, and each walk reports in depth-first
 * order, upward move first. A crack of a reported path is marked and starts
 * nothing later in the same scan. So the order of the callback calls is a
 * function of the image and the parameters alone.
 * The image may have changed since the last call; each scan reads it anew.
 * Allocates nothing.
 * A region with at most two columns or rows has no start pixel and yields
 * no path, whatever its bounds.
 * Result: 1 when the region was scanned; 0, calling nothing, with
 *   "ExtractSegments: Bad input parameters.\n" for a null seg, a step below
 *   1, a record that holds no buffers (failed or released), or a call from
 *   the callback of a scan of seg. */
EXTRASEG_API int ExtractSegments(int step, ExtraSeg *seg);

/* ----------------------------------------------------------------------- */
/* Extension: parallel scan                                                */
/* ----------------------------------------------------------------------- */

/* Does exactly what ExtractSegments(step, seg) does (the same callback
 * calls in the same order with the same arguments and extension fields, the
 * same marks, the same xStart / yStart afterwards) while walking ahead on
 * worker threads. A walk does not depend on the marks, so the workers walk
 * every start of a chunk of rows and keep its reports; the calling thread
 * then takes the starts in scan order, skips those whose crack is marked,
 * calls seg->callback for the others and sets their marks. The callback
 * runs on the calling thread only, never at the same time as itself.
 *   step     as for ExtractSegments.
 *   seg      as for ExtractSegments; the image must not change while the
 *            call runs.
 *   threads  most worker threads to start, at most one per 32768 pixels of
 *            the region; 1 scans on the calling thread alone. 0 or less
 *            lets the scan choose: none for regions below 524288 pixels,
 *            nor for those below 1048576 pixels where a sample of 16 rows
 *            finds less than one crack in 1024 reaching the threshold
 *            (starting threads would cost more than it saves), else one
 *            per core the calling thread may run on but one (the calling
 *            thread's): on Linux the cores of its affinity (taskset, a
 *            container's cpuset), elsewhere every hardware thread.
 * Threads and storage: the worker threads; for each worker a walk block
 * (about what InitExtraSeg allocates for the walk), and for the band of
 * rows it walks, marks (a byte and an index per pixel) and reach planes
 * (the part of the walk storage that grows with the region width); and for each
 * chunk of rows the reports walked ahead, which grow with the paths found
 * there. Measured with 15 workers and minLength 10, a 2800 x 2000 scan
 * peaks 23 MB above the same scan on one thread, a 10000 x 10000 one
 * 125 MB above. The first
 * call starts and makes them and keeps them in the record, the threads
 * waiting, so that later calls start no thread and touch no fresh memory;
 * a call with more workers adds to them, a record whose width, region
 * width or minLength changed gets them anew, and EndExtraSeg joins the
 * threads and releases it all.
 * Every call returns only when its workers are done with it. In a child
 * process forked after such a call, the record's waiting threads stayed in
 * the parent: a call there starts threads of its own, and EndExtraSeg there
 * releases the storage but leaves the parent's pool (a small block) alone. When
 * threads cannot be started or storage cannot be had, the calling thread
 * does that part of the scan itself, with the same result. A threshold of 0
 * is always scanned on the calling thread.
 * The callback must return normally. Leaving it by longjmp, or by a C++
 * exception thrown through the library, is not allowed, unlike with
 * ExtractSegments: the workers are still walking chunks in the record's
 * storage and the calling thread must wait for them before the call may
 * end. Skipping that wait leaves threads running over storage that
 * EndExtraSeg or the next scan then frees or reuses. A host that wants to
 * end the scan early uses ExtractSegmentsUntil; one whose callback may
 * fail records the failure and ignores the remaining reports (the C++
 * Detector does both).
 * Result: 1 when the region was scanned; 0, calling nothing, with
 *   "ExtractSegmentsInParallel: Bad input parameters.\n" for a null seg, a
 *   step below 1, or a record that holds no buffers. */
EXTRASEG_API int ExtractSegmentsInParallel(int step, ExtraSeg *seg, int threads);

/* ----------------------------------------------------------------------- */
/* Extension: a scan that the host can stop                                */
/* ----------------------------------------------------------------------- */

/* Does what ExtractSegmentsInParallel(step, seg, threads) does (and so, with
 * threads 1, what ExtractSegments(step, seg) does), asking stop(context)
 * before each start row, and in a parallel scan also before each chunk of
 * rows the calling thread takes over from the workers. Once stop returns
 * nonzero the scan launches no further start and calls the callback no
 * more; the workers end with the chunk they are walking, and the call
 * returns once they are all waiting again. The reports made until then are
 * exactly the first ones of the full scan, with their marks; the rest of
 * the mark buffer is clear. The record is then ready for any operation
 * (another scan, EndExtraSeg), as after a full scan; xStart / yStart are
 * left unspecified. stop runs on the calling thread, never at the same time
 * as the callback; it may be null (never stop). With stop never returning
 * nonzero, the callback calls, the marks and xStart / yStart are those of
 * ExtractSegmentsInParallel. This is the way to end a scan early: leaving
 * the callback of ExtractSegmentsInParallel non-locally is not allowed
 * (see there).
 * Result: 1 when the region was scanned to its end, 2 when stop ended the
 * scan; 0, calling nothing, with "ExtractSegmentsUntil: Bad input
 * parameters.\n" for what ExtractSegmentsInParallel refuses. */
EXTRASEG_API int ExtractSegmentsUntil(int step, ExtraSeg *seg, int threads, int (*stop)(void *context),
                                      void *context);

/* ----------------------------------------------------------------------- */
/* Failures                                                                */
/* ----------------------------------------------------------------------- */

/* The text of the last failure of an operation called on this thread,
 * exactly as written to the standard error stream but without its line
 * end (e.g. "InitExtraSeg: Not enough memory."), or "" before the first.
 * Each thread has its own: a failure never changes another thread's last
 * error, except that the workers of ExtractSegmentsInParallel report into
 * the calling thread's, since their work is part of its call. Successful
 * operations leave it alone, so it describes the last call only when that
 * call returned 0. The text belongs to the library; it stays valid and
 * unchanged until the next failure on this thread (copy it to keep it)
 * and is released when the thread ends. Never fails. */
EXTRASEG_API const char *ExtraSegLastError(void);

/* The EXTRASEG_ERROR_* code of the failure ExtraSegLastError describes, or
 * EXTRASEG_ERROR_NONE before the first. Never fails. */
EXTRASEG_API int ExtraSegLastErrorCode(void);

/* With `quiet` nonzero, failures of operations called on this thread (and
 * of the workers of its parallel scans) are no longer written to the
 * standard error stream; they still set ExtraSegLastError and
 * ExtraSegLastErrorCode. With 0, they are written again. Every thread
 * starts with 0, so a host that never calls this sees every text.
 * Meant for hosts that report failures in their own words.
 * Result: the setting before the call (1 quiet, 0 not). Never fails. */
EXTRASEG_API int ExtraSegQuietErrors(int quiet);

/* ----------------------------------------------------------------------- */
/* Extension: line segments                                                */
/* ----------------------------------------------------------------------- */

/* The scan reports exact crack paths. A camera's edge is blurred over two
 * or three pixels, so the paths along it are short and broken, and a
 * straight path has at most `period` cracks. The operations below make line
 * segments as a user of other line detectors knows them out of an image:
 *
 *   0. EstimateNoise measures the image's noise; the image is smoothed
 *      first (SmoothImage), more so when it is noisy, and the smoothed copy
 *      stands for the image in the steps below;
 *   1. SharpenEdges turns blurred ramps into steps of the edge's full
 *      contrast, so that the crack test sees them;
 *   2. a scan of the sharpened image with linked trees (curves) follows an
 *      edge along its whole length; its callback hands every path to a
 *      SegmentAssembly (CollectSegmentPath does that as the callback);
 *   3. AssembleSegments splits the paths where they bend, fits each piece
 *      to the grey levels of the UNSHARPENED image (the edge's place across
 *      each crack, to a fraction of a pixel), reports an edge traced twice
 *      (by both tracers or by sibling branches) once, and joins collinear
 *      pieces across small gaps.
 *
 *     float noise, texture;
 *     EstimateNoise(pixels, w, w, h, &noise, &texture);
 *     unsigned char *smooth = malloc(w * h), *sharp = malloc(w * h);
 *     SmoothImage(pixels, w, smooth, w, w, h, noise < 8 ? 1 : 3);
 *     const unsigned char *base = smooth;
 *     SharpenEdges(base, w, sharp, w, w, h, 1, 2, 1);
 *     SegmentParams params;
 *     DefaultSegmentParams(&params);
 *     params.bendTolerance = 1.5f;
 *     params.joinGap = 24;
 *     params.minScore = 0;
 *     // on a textured image, the noise counts as at least the texture's share
 *     const float share = texture < 1 ? 0 : texture < 2.5f ? (texture - 1) / 1.5f : 1;
 *     const float strong = fmaxf(texture / 36, 1);   // grass, gravel: the grain is the scene
 *     const float grain = share * 24 * powf(fmaxf(texture, 1) / 8, 0.25f) * strong * sqrtf(strong) *
 *                         20 / (20 + noise);
 *     params.noise = fmaxf(noise, grain);
 *     params.minSignificance = 7;
 *     SegmentAssembly assembly;
 *     InitSegmentAssembly(&assembly, base, w, h, w, &params);
 *     ExtraSeg seg;
 *     // a textured image with little noise is scanned more coarsely
 *     const int plain = noise >= 2 && texture < 4 ? 4 : 6;
 *     const float coarse = fminf(fmaxf((texture - 2.5f) / 1.5f, 0), 1) * fminf(fmaxf(3 - noise, 0), 1);
 *     InitExtraSeg(&seg, sharp, w, h, 12, 16, (int)lroundf(plain + (12 - plain) * coarse),
 *                  0, w, 0, h, &assembly, CollectSegmentPath, 0.0f);
 *     InitChainCodeTreeForCurves(&seg);
 *     ExtractSegments(1, &seg);
 *     AssembleSegments(&assembly);   // assembly.segments[0 .. count - 1]
 *     EndExtraSeg(&seg);
 *     EndSegmentAssembly(&assembly);
 *     free(smooth);
 *     free(sharp);
 *
 * (Each call's result must be checked; left out here.)
 *
 * Coordinates of segments. With `pixelCentres` set (the default), the
 * convention of OpenCV's line detectors: the centre of pixel (x, y) is the
 * point (x, y). With it clear, the grid convention of the C++ and Python
 * paths: the top-left corner of pixel (x, y) is (x, y), its centre
 * (x + 0.5, y + 0.5). Either way x grows to the right and y downwards. */

/* Edge sharpening. Filters the width x height image `src` (row r starting
 * at src + r * srcStride) into `dst` (row r at dst + r * dstStride): first
 * `smoothing` passes of the 3 x 3 binomial kernel [1 2 1]^T [1 2 1] / 16
 * (sigma 0.71 each), against noise; then `iterations` passes of a toggle in
 * which each pixel takes whichever of the least and the greatest level of
 * its (2 radius + 1) x (2 radius + 1) window is nearer to its own level
 * (keeping its own on a tie). A ramp across an edge becomes a step between
 * the levels on its two sides; a flat area and a step that is already sharp
 * stay as they are. Pixels beyond the border count as copies of the
 * nearest border pixel. Suggested: smoothing 1, radius 2, iterations 1.
 *   src, dst    the caller's buffers, at least (height - 1) * stride + width
 *               bytes each; they must not overlap. src is only read.
 *   srcStride, dstStride
 *               bytes from one row to the next, at least width.
 *   width, height  at least 1 each, width * height at most INT_MAX.
 *   smoothing   0 to 8; radius 1 to 8; iterations 1 to 8.
 * Takes up to two images' worth of scratch while it runs, which it frees.
 * Result: 1, or 0 with "SharpenEdges: Bad input parameters.\n" (null or
 * overlapping buffers, a size, stride or setting out of range; dst is not
 * touched) or "SharpenEdges: Not enough memory.\n". */
EXTRASEG_API int SharpenEdges(const unsigned char *src, ptrdiff_t srcStride, unsigned char *dst, ptrdiff_t dstStride,
                              int width, int height, int smoothing, int radius, int iterations);

/* The smoothing of SharpenEdges alone: `passes` passes (1 to 8) of the
 * binomial kernel [1 2 1]^T [1 2 1] / 16 from `src` into `dst`, borders
 * repeated, with the same buffers, strides and sizes as SharpenEdges takes.
 * Against heavy noise the segments are best fitted to such a smoothed
 * copy, not to the noisy original (see EstimateNoise).
 * Result: 1, or 0 with "SmoothImage: Bad input parameters.\n" (null or
 * overlapping buffers, a size, stride or pass count out of range; dst is
 * not touched) or "SmoothImage: Not enough memory.\n". */
EXTRASEG_API int SmoothImage(const unsigned char *src, ptrdiff_t srcStride, unsigned char *dst, ptrdiff_t dstStride,
                             int width, int height, int passes);

/* How noisy the width x height image (row r at image + r * stride) is, in
 * grey levels, from the median absolute response of the kernel
 * [1 -2 1]^T [1 -2 1], which is blind to flat areas and ramps and sees
 * edges only on their few pixels:
 *   *noise    the deviation of white (pixel to pixel independent) noise that
 *             explains the image's finest grain: about sigma for Gaussian
 *             noise of deviation sigma, 0 for a clean synthetic image;
 *   *texture  what means of 4 x 4 blocks fluctuate by beyond that noise: 0
 *             for a plain image with any white noise, several grey levels
 *             for a grain of 2 to 8 pixels (grass, gravel, a textured
 *             background).
 * Images of fewer than 3 rows or columns (12 for the texture) give 0.
 * Reads every pixel once; takes scratch for a sixteenth of the image.
 * Result: 1, or 0 with "EstimateNoise: Bad input parameters.\n" (null
 * image or result pointers, a bad size or stride; nothing written) or
 * "EstimateNoise: Not enough memory.\n". */
EXTRASEG_API int EstimateNoise(const unsigned char *image, ptrdiff_t stride, int width, int height, float *noise,
                               float *texture);

/* How paths become segments. DefaultSegmentParams fills the suggested
 * values, given with each field. */
typedef struct SegmentParams {
    float bendTolerance; /* a path is split where a crack's edge point lies
                            further than this from the chord of its piece,
                            in pixels (1.0) */
    float joinGap;       /* pieces on one line are joined across at most this
                            gap, in pixels (32); overlapping pieces (an edge
                            traced twice) are always absorbed */
    float joinAngle;     /* largest angle between joined pieces, degrees (10) */
    float joinDistance;  /* largest distance of any end of two joined pieces
                            from their common line, in pixels (2.0) */
    int minCracks;       /* least cracks of a straight piece (5) */
    float minLength;     /* least length of a reported segment, pixels (10) */
    float minScore;      /* least score (see LineSegment) of a reported one;
                            0 keeps every one (3.0) */
    int pixelCentres;    /* 1: OpenCV's coordinates, 0: the grid's (see above) (1) */
    float noise;         /* the image's noise deviation in grey levels, for
                            minSignificance (see EstimateNoise); at least 0 (0) */
    float minSignificance; /* least contrast * sqrt(length) / max(noise, 1)
                            of a reported segment: how many deviations of
                            the noise its mean contrast stands out by, its
                            length taken as so many samples of it. Unlike
                            minScore it lets short faint edges of a clean
                            image through and keeps noise out of a noisy
                            one. 0 keeps every one (0; the C++ and Python
                            segments() use 7 with an estimated noise, on a
                            textured image at least the texture's share) */
} SegmentParams;

EXTRASEG_API void DefaultSegmentParams(SegmentParams *params);

/* One line segment. Going from (x1, y1) to (x2, y2), the brighter side of
 * the edge lies on the left as the image is seen (y downwards), so that the
 * direction carries the polarity: a horizontal edge with its bright side
 * above runs from left to right (x2 > x1). */
typedef struct LineSegment {
    float x1, y1;      /* first end */
    float x2, y2;      /* second end */
    float length;      /* distance between the ends, pixels */
    float leftLevel;   /* mean grey level 2.5 pixels from the edge on its left (the brighter side) */
    float rightLevel;  /* and to the right; leftLevel - rightLevel is the contrast */
    float residual;    /* root mean square distance of the edge points from the
                          segment's line, weighted by their contrast, pixels */
    float score;       /* length times contrast / 255: larger for longer and
                          stronger edges, for ranking and filtering */
} LineSegment;

/* The segments of one image: the host provides the record, the library its
 * contents. `segments` and `count` are set by AssembleSegments; the rest is
 * internal. */
typedef struct SegmentAssembly {
    const LineSegment *segments; /* owned by the record; valid until the next
                                    AssembleSegments or EndSegmentAssembly */
    int count;
    void *internal;
} SegmentAssembly;

/* Makes `assembly` ready to collect the paths of one scan of an image.
 *   image      the unsharpened image (the original, or its smoothed copy for a
 *              noisy one), width x height,
 *              row r at image + r * stride; only its address is kept: it
 *              must stay unchanged until AssembleSegments returns.
 *   stride     bytes from one row to the next, at least width.
 *   params     the settings, copied; null takes DefaultSegmentParams.
 * Result: 1, or 0 with "InitSegmentAssembly: Bad input parameters.\n" (null
 * assembly or image, a bad size or stride, a negative or NaN setting; the
 * record is not touched) or "InitSegmentAssembly: Not enough memory.\n"
 * (the record then holds nothing). A record must be passed to
 * EndSegmentAssembly before it is initialised again. */
EXTRASEG_API int InitSegmentAssembly(SegmentAssembly *assembly, const unsigned char *image, int width, int height,
                                     ptrdiff_t stride, const SegmentParams *params);

/* Adds one path, described as a scan reports it: the tracer
 * (TRACE_UP_RIGHT or TRACE_UP_LEFT), the start pixel in the corner
 * convention of the reports, `length` codes (0 or 1 each, copied) and the
 * bounds of its two sides.
 * Result: 1, or 0 with "AddSegmentPath: Bad input parameters.\n" (null
 * assembly or codes, a length below 1, an unknown tracer or code, or a
 * crack outside the image; nothing added) or
 * "AddSegmentPath: Not enough memory.\n". */
EXTRASEG_API int AddSegmentPath(SegmentAssembly *assembly, int tracer, int xStart, int yStart,
                                const unsigned char *codes, int length, unsigned char leftBound,
                                unsigned char rightBound);

/* A SegmentCallback for InitExtraSeg that adds every reported path to the
 * SegmentAssembly that seg->userData points to. A path it cannot add leaves
 * AddSegmentPath's text and is counted: AssembleSegments then fails. */
EXTRASEG_API int CollectSegmentPath(ExtraSeg *seg, int x, int y, unsigned char leftBound,
                                    unsigned char rightBound);

/* Turns the paths added so far into segments, sets assembly->segments and
 * assembly->count, and forgets the paths, so that the record can collect
 * another scan of the same image. The segments are ordered by score, the
 * highest first, and the order is a function of the paths and the image.
 * Result: 1, or 0 with "AssembleSegments: Bad input parameters.\n" (null or
 * released record), "AssembleSegments: A path could not be collected.\n"
 * (CollectSegmentPath failed during the scan) or
 * "AssembleSegments: Not enough memory.\n"; count is 0 then. */
EXTRASEG_API int AssembleSegments(SegmentAssembly *assembly);

/* Releases what the record holds; safe on a failed or released record.
 * Result: 1, or 0 with "EndSegmentAssembly: Bad input parameters.\n" for a
 * null assembly. */
EXTRASEG_API int EndSegmentAssembly(SegmentAssembly *assembly);


#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* EXTRASEG_H */
