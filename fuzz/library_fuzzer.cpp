// libFuzzer target for the library: every input is one image of at most
// 64 x 64 pixels with one set of parameters (see scan_case.h), taken through
// InitExtraSeg, the optional curve linking, a record sharing the trees, one
// or two scans, the C++ interface and the release, with these checks:
//   - every call gives the documented result and writes exactly the
//     documented text (nothing on success);
//   - a refused record is untouched, a failed one owns nothing;
//   - the trees have the documented sizes and shape;
//   - every report obeys the rules of path_checks.h;
//   - the reports and the marks are those of a plain recursive scan, and
//     the marks are exactly the cracks of the reported paths;
//   - the C++ interface reports the same paths in grid corners.
// Scans whose worst-case work exceeds a budget are left out (walk_bound.h):
// curve scans at threshold 0 on flat regions grow without bound.
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "extraseg.h"
#include "extraseg.hpp"
#include "fuzz_check.h"
#include "path_checks.h"
#include "reference_run.h"
#include "scan_case.h"
#include "walk_bound.h"

namespace {

using namespace extraseg::fuzz;

// Tracer frames plus report checks that one input may cost; larger scans
// are left out.
constexpr double kWorkBudget = 4e6;

// Trees up to this many nodes are walked node by node.
constexpr int kLargestCheckedTree = 50000;

const std::string kNoText;

ExtraSeg DirtyRecord() {
    ExtraSeg seg;
    std::memset(&seg, 0xA5, sizeof seg);
    return seg;
}

bool SameBytes(const ExtraSeg &a, const ExtraSeg &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void CheckOwnsNothing(const ExtraSeg &seg, const char *rule) {
    Check(seg.marks == nullptr && seg.walk == nullptr && seg.tree0.nodes == nullptr && seg.tree1.nodes == nullptr,
          rule);
}

void CheckText(CapturedErrors &errors, const std::string &expected, const char *rule) {
    const std::string text = errors.Take();
    if (text != expected) Fail(rule, "wrote \"" + text + "\", expected \"" + expected + "\"");
}

// What the callback sees of the scan it reports from.
struct Observer {
    const ExtraSeg *record = nullptr;
    int step = 1;
    bool curves = false;
    bool misuse = false;            // call the refused operations from the first report
    CapturedErrors *errors = nullptr;
    std::vector<Report> reports;
    std::vector<unsigned char> marks;  // the cracks of the reported paths
};

int Observe(ExtraSeg *seg, int x, int y, unsigned char leftBound, unsigned char rightBound) {
    auto *observer = static_cast<Observer *>(seg->userData);
    Check(seg == observer->record, "the callback gets the record being scanned");
    Check(seg->pathCodes != nullptr && seg->pathLength >= 1, "a report carries its codes");
    std::string codes;
    for (int i = 0; i < seg->pathLength; ++i) {
        Check(seg->pathCodes[i] <= 1, "codes are 0 or 1");
        codes.push_back(static_cast<char>('0' + seg->pathCodes[i]));
    }
    const Report report{x, y, leftBound, rightBound, seg->xStart, seg->yStart, seg->tracer, codes};
    CheckReport(*seg, observer->step, observer->curves, report);
    MarkPath(*seg, report, observer->marks);
    observer->reports.push_back(report);

    if (observer->misuse && observer->reports.size() == 1) {
        // Operations the callback must not call on the record it reports
        // from are refused while the scan runs.
        CapturedErrors &errors = *observer->errors;
        const std::string before = errors.Take();
        Check(EndExtraSeg(seg) == 0, "EndExtraSeg is refused inside the callback");
        CheckText(errors, "EndExtraSeg: Bad input parameters.\n", "EndExtraSeg inside the callback");
        Check(InitChainCodeTreeForCurves(seg) == 0, "linking is refused inside the callback");
        CheckText(errors, "InitChainCodeTreeForCurves: Bad input parameters.\n", "linking inside the callback");
        Check(ExtractSegments(1, seg) == 0, "a nested scan is refused");
        CheckText(errors, "ExtractSegments: Bad input parameters.\n", "a nested scan");
        Check(before.empty(), "a scan writes nothing");
    }
    // Any result: the scan must not depend on it.
    return static_cast<int>(observer->reports.size() % 3) - 1;
}

double PoolCapacity(int period) {
    const float p = static_cast<float>(period);
    return static_cast<double>(static_cast<long long>(
        ((static_cast<double>(p) * p * static_cast<double>(0.013333334f) + static_cast<double>(3.0f)) * p) * p +
        static_cast<double>(10.0f)));
}

// Walks a tree node by node: every child lies in the used part of the
// pool, after its parent; every node is reached once; leaves lie at depth
// period - 1 (a bare root excepted).
void CheckTreeShape(const ChainCodeTree &tree, bool mayBeBare) {
    if (tree.count > kLargestCheckedTree) return;
    if (tree.count == 1 && mayBeBare) {
        Check(tree.nodes[0].left == nullptr && tree.nodes[0].right == nullptr, "a bare root has no child");
        return;
    }
    std::vector<char> reached(static_cast<std::size_t>(tree.count), 0);
    struct Visit {
        int index, depth;
    };
    std::vector<Visit> pending{{0, 0}};
    int visited = 0;
    while (!pending.empty()) {
        const Visit v = pending.back();
        pending.pop_back();
        Check(!reached[static_cast<std::size_t>(v.index)], "every node has one parent");
        reached[static_cast<std::size_t>(v.index)] = 1;
        ++visited;
        const ChainCodeNode &node = tree.nodes[v.index];
        if (node.left == nullptr && node.right == nullptr) {
            Check(v.depth == tree.period - 1, "leaves lie at depth period - 1");
            continue;
        }
        Check(v.depth < tree.period - 1, "no node lies below depth period - 1");
        for (const ChainCodeNode *child : {node.left, node.right}) {
            if (child == nullptr) continue;
            const std::ptrdiff_t index = child - tree.nodes;
            Check(index > v.index && index < tree.count, "children lie in the used pool, after their parent");
            pending.push_back({static_cast<int>(index), v.depth + 1});
        }
    }
    Check(visited == tree.count, "every node in use is reached from the root");
}

void CheckTrees(const ExtraSeg &seg, int period) {
    Check(seg.tree0.period == period && seg.tree1.period == period, "both trees carry the period");
    const double capacity = PoolCapacity(period);
    Check(seg.tree0.capacity == capacity && seg.tree1.capacity == capacity, "pools have the documented size");
    Check(seg.tree0.count >= 1 && seg.tree0.count <= seg.tree0.capacity, "tree0 count within its pool");
    Check(seg.tree1.count >= period && seg.tree1.count <= seg.tree1.capacity, "tree1 count within its pool");
    const ChainCodeNode *node = &seg.tree1.nodes[0];
    for (int i = 1; i < period; ++i) {
        node = node->right;
        Check(node != nullptr, "tree1 holds the window of period codes 1");
    }
    CheckTreeShape(seg.tree0, true);
    CheckTreeShape(seg.tree1, false);
}

// After linking every leaf of a checked tree leads on.
void CheckLinkedLeaves(const ExtraSeg &seg) {
    for (const ChainCodeTree *tree : {&seg.tree0, &seg.tree1}) {
        if (tree->count > kLargestCheckedTree || tree->count == 1) continue;
        // Leaves are the nodes at depth period - 1: walk down to them.
        struct Visit {
            const ChainCodeNode *node;
            int depth;
        };
        std::vector<Visit> pending{{&tree->nodes[0], 0}};
        while (!pending.empty()) {
            const Visit v = pending.back();
            pending.pop_back();
            if (v.depth == tree->period - 1) {
                Check(v.node->left != nullptr || v.node->right != nullptr, "linked leaves lead on");
                continue;
            }
            if (v.node->left) pending.push_back({v.node->left, v.depth + 1});
            if (v.node->right) pending.push_back({v.node->right, v.depth + 1});
        }
    }
}

bool HasStartPixels(const ExtraSeg &seg) {
    return static_cast<long long>(seg.xMax) - seg.xMin > 2 && static_cast<long long>(seg.yMax) - seg.yMin > 2;
}

double ScanWork(const ExtraSeg &record, int step, bool curves) {
    const double frames = WalkFrameBound(record, step, curves);
    return frames * (4 + CheckCost(LongestPath(record, curves), record.tree0.period, curves));
}

// One scan of `record`, checked against the rules and the plain recursion.
std::vector<Report> ScanAndCheck(ExtraSeg &record, Observer &observer, CapturedErrors &errors) {
    observer.reports.clear();
    observer.marks.assign(static_cast<std::size_t>(record.width) * static_cast<std::size_t>(record.height), 0);
    Check(ExtractSegments(observer.step, &record) == 1, "a scan of a ready record succeeds");
    CheckText(errors, kNoText, "a scan writes nothing");
    Check(record.tracer == TRACE_NONE && record.pathCodes == nullptr, "after the scan no path is current");
    const std::vector<unsigned char> marks(record.marks,
                                           record.marks + static_cast<std::size_t>(record.width) * record.height);
    Check(marks == observer.marks, "the marks are exactly the cracks of the reported paths");
    if (!HasStartPixels(record)) {
        Check(observer.reports.empty(), "a region without start pixels reports nothing");
        return observer.reports;
    }
    const ReferenceResult reference = RunReferenceScan(record, observer.step);
    Check(observer.reports == reference.reports, "the reports are those of the plain recursion");
    Check(marks == reference.marks, "the marks are those of the plain recursion");
    return observer.reports;
}

extraseg::Corner GridCorner(int tracer, int x, int y) {
    return tracer == TRACE_UP_RIGHT ? extraseg::Corner{x, y + 1} : extraseg::Corner{x + 1, y + 1};
}

// The C++ interface on the same image and parameters: the same paths in
// grid corners, or an Error for what it refuses.
void CheckDetector(const ScanCase &c, const std::vector<Report> *expected, CapturedErrors &errors) {
    extraseg::Params params;
    params.period = c.period;
    params.minSlope = c.minSlope;
    params.minLength = c.minLength;
    params.threshold = c.threshold;
    params.step = c.step;
    params.region = extraseg::Region{c.xMin, c.xMax, c.yMin, c.yMax};
    params.curves = c.has(kCurves);
    // The rules of Params, and a region that must lie inside the image.
    const bool refused = !c.periodIsAccepted() || c.threshold < 0 || c.threshold > 255 || c.step < 1 ||
                         c.minLength < 1 || !std::isfinite(c.minSlope) || (!params.curves && c.minLength > c.period) ||
                         (params.curves && c.threshold == 0) || c.xMin < 0 || c.yMin < 0 || c.xMin > c.xMax ||
                         c.yMin > c.yMax || c.xMax > c.width || c.yMax > c.height;
    // A strided copy of the image, so that the interface copies it back.
    const int padding = c.minLength & 3;
    const int stride = c.width + padding;
    std::vector<std::uint8_t> strided(static_cast<std::size_t>(stride) * c.height, 0xEE);
    for (int y = 0; y < c.height; ++y)
        std::memcpy(&strided[static_cast<std::size_t>(y) * stride], &c.pixels[static_cast<std::size_t>(y) * c.width],
                    static_cast<std::size_t>(c.width));
    std::vector<extraseg::Path> paths;
    try {
        const extraseg::Detector detector(params);
        paths = detector.detect(extraseg::ImageView(strided.data(), c.width, c.height, stride));
    } catch (const extraseg::Error &error) {
        Check(refused, "the C++ interface refuses only what it documents");
        Check(std::strlen(error.what()) > 0, "a refusal says why");
        CheckText(errors, kNoText, "the C++ interface refuses without printing");
        return;
    }
    CheckText(errors, kNoText, "the C++ interface writes nothing");
    Check(!refused, "the C++ interface refuses bad parameters");
    if (expected == nullptr) return;
    Check(paths.size() == expected->size(), "the C++ interface reports as many paths");
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const Report &r = (*expected)[i];
        const extraseg::Path &p = paths[i];
        std::string codes;
        for (std::uint8_t code : p.codes) codes.push_back(static_cast<char>('0' + code));
        Check(static_cast<int>(p.direction) == r.tracer && p.start == GridCorner(r.tracer, r.xStart, r.yStart) &&
                  p.end == GridCorner(r.tracer, r.x, r.y) && p.leftBound == r.leftBound &&
                  p.rightBound == r.rightBound && p.length == static_cast<int>(r.codes.size()) && codes == r.codes,
              "the C++ interface reports the same paths in grid corners");
    }
}

// Operations on a record that holds no buffers are refused.
void CheckReleasedRecordIsRefused(ExtraSeg &seg, CapturedErrors &errors) {
    Check(ExtractSegments(1, &seg) == 0, "a released record is not scanned");
    CheckText(errors, "ExtractSegments: Bad input parameters.\n", "scan of a released record");
    Check(InitChainCodeTreeForCurves(&seg) == 0, "a released record is not linked");
    CheckText(errors, "InitChainCodeTreeForCurves: Bad input parameters.\n", "linking of a released record");
    Check(EndExtraSeg(&seg) == 1, "a second release is harmless");
    CheckText(errors, kNoText, "a second release writes nothing");
    CheckOwnsNothing(seg, "a released record owns nothing");
}

// Trees of periods above 64 take seconds to build under the sanitizers.
// The last such trees stay built, in a record over a pixel of its own, for
// the next inputs with the same period, admitted periods and curve mode,
// which then scan through a record sharing them. A sharer takes minLength,
// the threshold and minSlope from its source: the cached record is given
// the input's, as InitExtraSeg would have stored them.
constexpr int kLargestUncachedPeriod = 64;

struct CachedTrees {
    bool valid = false;
    int period = 0;
    std::uint32_t slopeBits = 0;
    bool curves = false;
    unsigned char pixel = 0;
    ExtraSeg record{};

    // Slopes that admit the same periods build the same trees: every slope
    // <= 0, NaN and +inf admit all, every finite slope above P - 1 none.
    static std::uint32_t SlopeBits(const ScanCase &c) {
        float slope = c.minSlope;
        if (!(slope > 0.0f) || slope == std::numeric_limits<float>::infinity()) slope = 0.0f;
        if (slope > static_cast<float>(c.period - 1) && std::isfinite(slope)) slope = static_cast<float>(c.period);
        std::uint32_t bits;
        std::memcpy(&bits, &slope, sizeof bits);
        return bits;
    }
    bool Holds(const ScanCase &c) const {
        return valid && period == c.period && slopeBits == SlopeBits(c) && curves == c.has(kCurves);
    }
    void Keep(const ScanCase &c) {
        valid = true;
        period = c.period;
        slopeBits = SlopeBits(c);
        curves = c.has(kCurves);
    }
    void Adopt(const ScanCase &c) {
        record.minLength = c.minLength;
        record.threshold = static_cast<unsigned char>(c.threshold & 0xFF);
        record.minSlope = c.minSlope;
    }
    void Release() {
        if (valid) EndExtraSeg(&record);
        valid = false;
    }
};

CachedTrees &Cache() {
    static CachedTrees cache;
    return cache;
}

// Builds the record that owns the trees and checks it; false when the
// build failed as documented (then the record owns nothing and is
// released). `image` and its size are what the owner scans itself.
bool BuildOwner(ExtraSeg &owner, const ScanCase &c, unsigned char *image, int width, int height, int xMin, int xMax,
                int yMin, int yMax, Observer *observer, CapturedErrors &errors) {
    const ExtraSeg dirty = owner;
    const bool regionSound = xMin >= 0 && xMax <= width && yMin >= 0 && yMax <= height;
    const int built = InitExtraSeg(&owner, image, width, height, c.minLength, c.period, c.threshold, xMin, xMax,
                                   yMin, yMax, observer, Observe, c.minSlope);
    if (!regionSound) {
        Check(built == 0, "a region outside the image is refused");
        CheckText(errors, "InitExtraSeg: Bad input parameters.\n", "refused region");
        Check(SameBytes(owner, dirty), "a refused record is untouched");
        return false;
    }
    CheckText(errors, PeriodFailureText(c.period), "InitExtraSeg text");
    Check(built == (c.periodIsAccepted() ? 1 : 0), "InitExtraSeg accepts exactly the periods 2 .. 252");
    if (!built) {
        CheckOwnsNothing(owner, "a failed record owns nothing");
        Check(EndExtraSeg(&owner) == 1, "a failed record can be released");
        CheckText(errors, kNoText, "release of a failed record");
        CheckReleasedRecordIsRefused(owner, errors);
        return false;
    }
    Check(owner.width == width && owner.height == height && owner.image == image, "the record keeps the image");
    Check(owner.xMin == xMin && owner.xMax == xMax && owner.yMin == yMin && owner.yMax == yMax,
          "the record keeps the region");
    Check(owner.minLength == c.minLength && owner.threshold == (c.threshold & 0xFF),
          "the record keeps minLength and the low 8 bits of threshold");
    Check(std::memcmp(&owner.minSlope, &c.minSlope, sizeof c.minSlope) == 0, "the record keeps minSlope");
    Check(owner.userData == observer && owner.callback == &Observe, "the record keeps userData and the callback");
    Check(owner.tracer == TRACE_NONE, "no path is current before a scan");
    CheckTrees(owner, c.period);
    const int count0 = owner.tree0.count, count1 = owner.tree1.count;

    if (c.has(kCurves)) {
        Check(InitChainCodeTreeForCurves(&owner) == 1, "trees of a ready record link");
        CheckText(errors, kNoText, "linking writes nothing");
        Check(owner.tree0.count == count0 && owner.tree1.count == count1, "linking creates no node");
        CheckLinkedLeaves(owner);
        if (c.has(kLifecycle)) {
            Check(InitChainCodeTreeForCurves(&owner) == 1, "linking again is harmless");
            CheckText(errors, kNoText, "linking again writes nothing");
            CheckLinkedLeaves(owner);
        }
    }
    return true;
}

// The scans of one record with their checks, within the work budget.
void ScanRecord(ExtraSeg &record, ScanCase &c, Observer &observer, CapturedErrors &errors) {
    observer.record = &record;
    const bool curves = c.has(kCurves);
    if (c.step < 1) {
        Check(ExtractSegments(c.step, &record) == 0, "a step below 1 is refused");
        CheckText(errors, "ExtractSegments: Bad input parameters.\n", "refused step");
        Check(observer.reports.empty(), "a refused scan reports nothing");
        if (c.has(kDetector)) CheckDetector(c, nullptr, errors);
        return;
    }
    if (ScanWork(record, c.step, curves) > kWorkBudget) return;
    const std::vector<Report> first = ScanAndCheck(record, observer, errors);
    if (c.has(kDetector) && c.period <= kLargestUncachedPeriod) CheckDetector(c, &first, errors);
    if (!c.has(kScanTwice)) return;
    if (c.has(kRewriteImage)) {
        // Each scan reads the pixels of its own time.
        for (unsigned char &v : c.pixels) v = static_cast<unsigned char>(v * 7 + 3);
        if (ScanWork(record, c.step, curves) > kWorkBudget) return;
    }
    observer.misuse = false;
    const std::vector<Report> second = ScanAndCheck(record, observer, errors);
    Check(c.has(kRewriteImage) || second == first, "a second scan of the same image repeats the first");
}

void Run(ScanCase &c) {
    CapturedErrors errors;
    const bool cached = c.periodIsAccepted() && c.period > kLargestUncachedPeriod;
    const bool share = c.has(kShareTrees) || cached;
    Observer observer;
    observer.step = c.step;
    observer.curves = c.has(kCurves);
    observer.misuse = c.has(kLifecycle);
    observer.errors = &errors;

    // The record that builds the trees scans the case's region itself, or
    // the whole image when another record shares its trees.
    ExtraSeg local = DirtyRecord();
    ExtraSeg *owner = &local;
    CachedTrees &cache = Cache();
    if (cached) {
        owner = &cache.record;
        if (!cache.Holds(c)) {
            cache.Release();
            cache.record = DirtyRecord();
            if (!BuildOwner(cache.record, c, &cache.pixel, 1, 1, 0, 1, 0, 1, nullptr, errors)) return;
            cache.Keep(c);
        }
        cache.Adopt(c);
    } else if (share) {
        if (!BuildOwner(local, c, c.pixels.data(), c.width, c.height, 0, c.width, 0, c.height, nullptr, errors))
            return;
    } else if (!BuildOwner(local, c, c.pixels.data(), c.width, c.height, c.xMin, c.xMax, c.yMin, c.yMax, &observer,
                           errors)) {
        return;
    }

    ExtraSeg sharer = DirtyRecord();
    if (!share) {
        ScanRecord(*owner, c, observer, errors);
    } else {
        const ExtraSeg dirtySharer = sharer;
        const int shared = InitExtraSegSharingTrees(&sharer, owner, c.pixels.data(), c.width, c.height, c.xMin,
                                                    c.xMax, c.yMin, c.yMax, &observer, Observe);
        if (!c.regionIsSound()) {
            Check(shared == 0, "a sharer with a region outside the image is refused");
            CheckText(errors, "InitExtraSegSharingTrees: Bad input parameters.\n", "refused sharer");
            Check(SameBytes(sharer, dirtySharer), "a refused sharer is untouched");
        } else {
            Check(shared == 1, "a sharer with a sound region is ready");
            CheckText(errors, kNoText, "sharing writes nothing");
            Check(sharer.tree0.nodes == owner->tree0.nodes && sharer.tree1.nodes == owner->tree1.nodes &&
                      sharer.minLength == owner->minLength && sharer.threshold == owner->threshold,
                  "a sharer takes the trees and parameters of its source");
            Check(InitChainCodeTreeForCurves(&sharer) == 0, "shared trees are not linked through a sharer");
            CheckText(errors, "InitChainCodeTreeForCurves: Bad input parameters.\n", "linking a sharer");
            ScanRecord(sharer, c, observer, errors);
            Check(EndExtraSeg(&sharer) == 1, "a sharer is released");
            CheckText(errors, kNoText, "release of a sharer");
            Check(owner->tree0.nodes != nullptr && owner->tree1.nodes != nullptr, "releasing a sharer keeps the trees");
            if (c.has(kLifecycle)) CheckReleasedRecordIsRefused(sharer, errors);
        }
    }
    if (cached) return;
    Check(EndExtraSeg(owner) == 1, "a record is released");
    CheckText(errors, kNoText, "release writes nothing");
    CheckOwnsNothing(*owner, "a released record owns nothing");
    if (c.has(kLifecycle)) CheckReleasedRecordIsRefused(*owner, errors);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ScanCase c = DecodeScanCase(data, size);
    Run(c);
    return 0;
}
