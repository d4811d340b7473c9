/*
 * Walks along the cracks between pixels and delivers each path that has sufficient contrast,
 * follows a chain-code tree and reaches the minimum length. Run goes through the start rows from
 * the bottom up, and each unmarked crack with enough contrast launches a recursive walk up and to
 * the right or left. Right and Left narrow the brightness bounds, descend the tree with each code
 * and hand finished paths to Deliver. Success travels back through the return values, which set
 * the marks that keep later starts off those cracks. The walks themselves ignore marks, so paths
 * may share cracks.
 */
#include "reference_scan.h"

#include <algorithm>

namespace extraseg::testing {

// A path of seven cracks prints as "(5,3,120,80) from (2,7) up-right 1011010": its three 0 codes
// add 3 to x and its four 1 codes take 4 from y.
std::ostream &operator<<(std::ostream &out, const Report &r) {
    return out << "(" << r.x << "," << r.y << "," << r.leftBound << "," << r.rightBound << ") from (" << r.xStart << ","
               << r.yStart << ") "
               << (r.tracer == TRACE_UP_RIGHT  ? "up-right "
                   : r.tracer == TRACE_UP_LEFT ? "up-left "
                                               : "? ")
               << r.codes;
}

// The mark buffer gets its size once, while width is read through the reference on every access,
// so the record's dimensions must not change during this object's life.
ReferenceScan::ReferenceScan(const ExtraSeg &seg)
    : s_(seg), marks_(static_cast<std::size_t>(seg.width) * seg.height, 0) {}

void ReferenceScan::Run(int step) { Run(step, nullptr); }

void ReferenceScan::Run(int step, ExtraSeg *host) {
    host_ = host;
    std::fill(marks_.begin(), marks_.end(), 0);
    reports_.clear();
    launched_ = false;
    // The order of rows, and of right before left within a row, decides which starts find their
    // crack already marked, so it is part of the result. With yMin 0, yMax 10 and step 3 the start
    // rows are 8, 5 and 2. A step below 1 would never end the loop.
    for (int y = s_.yMax - 2; y > s_.yMin; y -= step) {
        for (int x = s_.xMin + 1; x < s_.xMax - 1; ++x) StartUpRight(x, y);
        for (int x = s_.xMax - 2; x > s_.xMin; --x) StartUpLeft(x, y);
    }
    if (host_ != nullptr) {
        host_->tracer = TRACE_NONE;
        host_->pathCodes = nullptr;
        host_->pathLength = 0;
    }
}

bool ReferenceScan::Contrast(int a, int b) const { return std::max(a, b) >= std::min(a, b) + s_.threshold; }

void ReferenceScan::Launch(int x, int y, unsigned char code) {
    xStart_ = x, yStart_ = y, launched_ = true;
    // The start test has already accepted the first crack, so its code goes in here and the walk
    // begins one step further on, at the root of the tree for that code.
    codes_.assign(1, code);
    if (host_ != nullptr) host_->xStart = x, host_->yStart = y;
}

void ReferenceScan::StartUpRight(int x, int y) {
    if (!(Mark(x, y) & MARK_LEFT_CRACK)) {
        const int a = Pixel(x - 1, y), b = Pixel(x, y);
        if (Contrast(a, b) && y > s_.yMin) {
            Launch(x, y, 1);
            if (Right(x, y - 1, a, b, &s_.tree1.nodes[0])) Mark(x, y) |= MARK_LEFT_CRACK;
        }
    }
    if (!(Mark(x, y) & MARK_BOTTOM_CRACK)) {
        const int a = Pixel(x, y), b = Pixel(x, y + 1);
        if (Contrast(a, b) && x + 2 < s_.xMax) {
            Launch(x, y, 0);
            if (Right(x + 1, y, a, b, &s_.tree0.nodes[0])) Mark(x, y) |= MARK_BOTTOM_CRACK;
        }
    }
}

void ReferenceScan::StartUpLeft(int x, int y) {
    if (!(Mark(x + 1, y) & MARK_LEFT_CRACK)) {
        const int a = Pixel(x, y), b = Pixel(x + 1, y);
        if (Contrast(a, b) && y > s_.yMin) {
            Launch(x, y, 1);
            if (Left(x, y - 1, a, b, &s_.tree1.nodes[0])) Mark(x + 1, y) |= MARK_LEFT_CRACK;
        }
    }
    if (!(Mark(x, y) & MARK_BOTTOM_CRACK)) {
        const int a = Pixel(x, y), b = Pixel(x, y + 1);
        if (Contrast(a, b) && x > s_.xMin) {
            Launch(x, y, 0);
            // Heading left, the lower pixel is on the left hand, so b and a change places compared
            // with StartUpRight.
            if (Left(x - 1, y, b, a, &s_.tree0.nodes[0])) Mark(x, y) |= MARK_BOTTOM_CRACK;
        }
    }
}

// New bounds for a crack with left-hand pixel a and right-hand pixel b.
bool ReferenceScan::Step(bool leftBright, int L, int R, int a, int b, int &nl, int &nr) const {
    // The bounds keep the darkest pixel of the bright side and the brightest of the dark side over
    // the whole path. With threshold 30 and bounds 100 and 50, a crack 90|55 passes, as 90 >= 85,
    // but 90|65 fails, as 90 < 95.
    if (leftBright) {
        nl = std::min(L, a), nr = std::max(R, b);
        return nl >= nr + s_.threshold;
    }
    nr = std::min(R, b), nl = std::max(L, a);
    return nr >= nl + s_.threshold;
}

int ReferenceScan::Right(int x, int y, int L, int R, const ChainCodeNode *node) {
    int result = 0, nl = 0, nr = 0;
    const bool leftBright = L > R;
    if (node->right && Step(leftBright, L, R, Pixel(x - 1, y), Pixel(x, y), nl, nr) && y > s_.yMin) {
        codes_.push_back(1);
        result = Right(x, y - 1, nl, nr, node->right);
        codes_.pop_back();
        if (result) Mark(x, y) |= MARK_LEFT_CRACK;
    }
    // Both branches start from this call's own L and R, not from the bounds the first branch
    // narrowed, and the pop above has restored the common path. A fork can therefore deliver two
    // paths.
    if (node->left && Step(leftBright, L, R, Pixel(x, y), Pixel(x, y + 1), nl, nr) && x + 2 < s_.xMax) {
        codes_.push_back(0);
        const int r = Right(x + 1, y, nl, nr, node->left);
        codes_.pop_back();
        if (r) Mark(x, y) |= MARK_BOTTOM_CRACK;
        result |= r;
    }
    // A path is delivered only where no continuation was, so its shorter beginnings are not
    // reported as well.
    if (result) return 1;
    // Each code moves one pixel, so this sum equals the number of codes. From (10,20) to (12,18)
    // it is 4, enough for a minLength of 4. Returning 0 leaves the cracks unmarked for later
    // starts.
    if ((x - xStart_) + (yStart_ - y) < s_.minLength) return 0;
    Deliver(x, y, L, R, TRACE_UP_RIGHT);
    return 1;
}

int ReferenceScan::Left(int x, int y, int L, int R, const ChainCodeNode *node) {
    int result = 0, nl = 0, nr = 0;
    // Equal bounds count as left bright here but as right bright in Right. They can occur only
    // with a threshold of 0 or less.
    const bool leftBright = !(R > L);
    if (node->right && Step(leftBright, L, R, Pixel(x, y), Pixel(x + 1, y), nl, nr) && y > s_.yMin) {
        codes_.push_back(1);
        result = Left(x, y - 1, nl, nr, node->right);
        codes_.pop_back();
        if (result) Mark(x + 1, y) |= MARK_LEFT_CRACK;
    }
    if (node->left && Step(leftBright, L, R, Pixel(x, y + 1), Pixel(x, y), nl, nr) && x > s_.xMin) {
        codes_.push_back(0);
        const int r = Left(x - 1, y, nl, nr, node->left);
        codes_.pop_back();
        if (r) Mark(x, y) |= MARK_BOTTOM_CRACK;
        result |= r;
    }
    if (result) return 1;
    if ((xStart_ - x) + (yStart_ - y) < s_.minLength) return 0;
    Deliver(x, y, L, R, TRACE_UP_LEFT);
    return 1;
}

void ReferenceScan::Deliver(int x, int y, int L, int R, int tracer) {
    if (host_ != nullptr) {
        host_->tracer = tracer;
        // The pointer leads into the live path, which the walk changes as soon as the callback
        // returns, so a callback that needs the codes later must copy them.
        host_->pathCodes = codes_.data();
        host_->pathLength = static_cast<int>(codes_.size());
        host_->callback(host_, x, y, static_cast<unsigned char>(L), static_cast<unsigned char>(R));
        // Outside a callback the record names no tracer.
        host_->tracer = TRACE_NONE;
        return;
    }
    std::string codes(codes_.size(), '0');
    for (std::size_t i = 0; i < codes_.size(); ++i) codes[i] = static_cast<char>('0' + codes_[i]);
    reports_.push_back(Report{x, y, L, R, xStart_, yStart_, tracer, std::move(codes)});
}

}  // namespace extraseg::testing
