#include "start_rows.h"

#include <climits>

#include "walk.h"

namespace extraseg::internal {

// Follows `right` for period - 1 steps from the root, then asks whether one more node follows.
// With a period of 1 the root itself is asked.
bool TreesAreLinked(const ExtraSeg *seg) {
    // The straight run of tree1 gets a continuation only from curve linking.
    const ChainCodeNode *node = &seg->tree1.nodes[0];
    for (int j = 1; j < seg->tree1.period && node != nullptr; ++j) node = node->right;
    return node != nullptr && node->right != nullptr;
}

namespace {

// Whether every path of the tree below `node` (reached at `depth` by codes
// whose last one is `last` and in which "00" (bit 0) and "11" (bit 1) were
// `seen`) down to depth `limit` lacks "00" or lacks "11".
bool BalancedBelow(const ChainCodeNode *node, int depth, int last, int seen, int limit) {
    if (seen == 3) return false;
    if (depth == limit) return true;
    for (int code = 0; code < 2; ++code) {
        const ChainCodeNode *child = code != 0 ? node->right : node->left;
        if (child != nullptr && !BalancedBelow(child, depth + 1, code, seen | (code == last ? 1 << code : 0), limit))
            return false;
    }
    return true;
}

}  // namespace

bool TreesAreBalancedTo(const ExtraSeg *seg, int cracks) {
    // Depths up to period - 1 are those of the windows' own nodes, which
    // curve linking leaves as they are.
    if (cracks < 1 || cracks > seg->tree0.period || cracks > seg->tree1.period) return false;
    return BalancedBelow(&seg->tree0.nodes[0], 0, 0, 0, cracks - 1) &&
           BalancedBelow(&seg->tree1.nodes[0], 0, 1, 0, cracks - 1);
}

StartRows::StartRows(const ExtraSeg *seg, ReachPlanes *reach, BandChoice *carried)
    : seg_(seg), reach_(reach), xMin_(seg->xMin), yMin_(seg->yMin), carried_(carried) {
    const int longest = TreesAreLinked(seg) ? INT_MAX : seg->tree1.period;
    canReport_ = longest >= seg->minLength;
    const long long wanted = static_cast<long long>(seg->minLength) - 1;
    planes_ = canReport_ && wanted > 0 ? static_cast<int>(wanted < reach->planes ? wanted : reach->planes) : 0;
    // A start's walk that reports has a path of planes_ cracks after the
    // start crack; balanced bands are exact for them when its trees keep
    // those planes_ + 1 codes straight (checked on the trees themselves,
    // whatever built them), and the walks ask no planes, which then hold
    // only the starts' results. Below 3 cracks after the start crack no
    // path holds both "00" and "11". They pay where many walks die of the
    // trees' straightness: with linked trees, whose scans run at low
    // thresholds; straight scans keep the plain bands. The trees are
    // checked when a band would first be balanced: the first one is.
    balancedAllowed_ = planes_ >= 3 && longest == INT_MAX && KnownSide<true>::LastPrunedDepth(seg->minLength) < 0;
    balanced_ = balancedAllowed_;
    dropMarked_ = longest == INT_MAX;
    if (carried_ != nullptr && carried_->known) {
        treesChecked_ = carried_->treesChecked;
        if (treesChecked_) balancedAllowed_ = balancedAllowed_ && carried_->treesBalanced;
        balanced_ = balancedAllowed_ && carried_->balanced;
        wasted_ = carried_->wasted;
        bandRows_ = carried_->rows;
    }
    reach->used = 0;
    reach->top = 1;
    reach->bottom = 0;
    ComputeRegionMasks(reach);
}

StartRows::~StartRows() {
    if (carried_ == nullptr) return;
    carried_->known = true;
    carried_->balanced = balanced_;
    carried_->treesChecked = treesChecked_;
    carried_->treesBalanced = balancedAllowed_;
    carried_->wasted = wasted_;
    carried_->rows = bandRows_;
}

void StartRows::ChooseBands(int rows) {
    if (balancedAllowed_ && bandRows_ > 0) {
        // From the walks of the band before, which reported nothing: a
        // balanced band costs about two and a half plain ones, and pays
        // back through the walks it leaves out, some 40 to 60 % of those.
        // Below about one such walk per row and 64 columns the plain band
        // is the cheaper one; a balanced band that still lets half as many
        // through keeps its place. Either band drops only starts that
        // report nothing, so the choice changes the time alone.
        const double perWord =
            static_cast<double>(wasted_) / (static_cast<double>(bandRows_) * (reach_->words > 0 ? reach_->words : 1));
        balanced_ = balanced_ ? perWord >= 0.5 : perWord > 1.0;
    }
    if (balanced_ && !treesChecked_) {
        treesChecked_ = true;
        balancedAllowed_ = TreesAreBalancedTo(seg_, planes_ + 1);
        balanced_ = balancedAllowed_;
    }
    wasted_ = 0;
    bandRows_ = rows;
}

StartRows::RowPlanes StartRows::PlanesOf(int y) const {
    RowPlanes p{};
    if (planes_ == 0) return p;
    // Balanced bands keep a sideways start's result in plane 1 and an
    // upward one's in plane 2.
    const int k = reach_->balanced ? 1 : planes_, kAbove = reach_->balanced ? 2 : planes_;
    const ReachView rl = ViewOf(reach_, kUpRightLeftBright), rr = ViewOf(reach_, kUpRightRightBright);
    const ReachView ll = ViewOf(reach_, kUpLeftLeftBright), lr = ViewOf(reach_, kUpLeftRightBright);
    // Vertical starts reach row y - 1 first, horizontal ones stay in row y.
    p.rightLeftAbove = PlaneRow(rl, y - 1, kAbove);
    p.rightRightAbove = PlaneRow(rr, y - 1, kAbove);
    p.leftLeftAbove = PlaneRow(ll, y - 1, kAbove);
    p.leftRightAbove = PlaneRow(lr, y - 1, kAbove);
    p.rightLeft = PlaneRow(rl, y, k);
    p.rightRight = PlaneRow(rr, y, k);
    p.leftLeft = PlaneRow(ll, y, k);
    p.leftRight = PlaneRow(lr, y, k);
    return p;
}

// Walks the scan order backwards and stops at the first start that was launched. A crack still
// unmarked was launched without reporting; the last reporting start has marked its own crack, so
// it is recognised by position and pass. Starts whose crack a later path marked need no care, as
// that path's start is met first. lastRow must be a visited start row.
bool StartRows::FindLastLaunch(const unsigned char *marks, int lastRow, int step, bool anyReported,
                               const WalkingStart &reported, int &xFound, int &yFound) {
    reach_->used = 0;  // the band may not hold these rows
    const int width = seg_->width;
    const int firstRow = seg_->yMax - 2;
    const auto unmarked = [&](const WalkingStart &s) { return (marks[s.MarkIndex(width)] & s.MarkBit()) == 0; };
    const auto isReported = [&](int x, int y, ScanPass pass) {
        return anyReported && reported.x == x && reported.y == y && reported.pass == pass;
    };
    for (int y = lastRow;; y += step) {
        RowContrast masks;
        const RowContrast *contrast = ContrastOfRow(seg_, reach_, y, masks);
        if (contrast != nullptr) {
            const RowContrast &c = *contrast;
            // This pass ran last and from right to left, so its latest start has the lowest
            // column.
            for (int w = 0; w < reach_->words; ++w) {  // the up-left pass, backwards
                const Masks m = Candidates(c, w);
                for (std::uint64_t bits = m.leftVertical | m.leftHorizontal; bits != 0; bits &= bits - 1) {
                    const int bit = LowestBit(bits);
                    const int x = xMin_ + w * 64 + bit;
                    // One free crack of the two is enough, because only the pixel is returned.
                    const bool free = (((m.leftVertical >> bit) & 1) && unmarked(WalkingStart{kUpLeftPass, true, x, y, false})) ||
                                      (((m.leftHorizontal >> bit) & 1) && unmarked(WalkingStart{kUpLeftPass, false, x, y, false}));
                    if (free || isReported(x, y, kUpLeftPass)) {
                        xFound = x;
                        yFound = y;
                        return true;
                    }
                }
            }
            for (int w = reach_->words - 1; w >= 0; --w) {  // the up-right pass, backwards
                const Masks m = Candidates(c, w);
                for (std::uint64_t bits = m.rightVertical | m.rightHorizontal; bits != 0;) {
                    const int bit = HighestBit(bits);
                    bits &= ~(std::uint64_t{1} << bit);
                    const int x = xMin_ + w * 64 + bit;
                    const bool free =
                        (((m.rightVertical >> bit) & 1) && unmarked(WalkingStart{kUpRightPass, true, x, y, false})) ||
                        (((m.rightHorizontal >> bit) & 1) && unmarked(WalkingStart{kUpRightPass, false, x, y, false}));
                    if (free || isReported(x, y, kUpRightPass)) {
                        xFound = x;
                        yFound = y;
                        return true;
                    }
                }
            }
        }
        // Stops when the next row would lie beyond the first one scanned; subtracting from
        // firstRow avoids overflow in y + step. With firstRow 98 and step 5, row 93 goes on to 98,
        // and 98 ends the search.
        if (y > firstRow - step) return false;
    }
}

}  // namespace extraseg::internal
