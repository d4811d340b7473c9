#include "start_rows.h"

#include <climits>

namespace extraseg::internal {

bool TreesAreLinked(const ExtraSeg *seg) {
    // The straight run of tree1 gets a continuation only from curve linking.
    const ChainCodeNode *node = &seg->tree1.nodes[0];
    for (int j = 1; j < seg->tree1.period && node != nullptr; ++j) node = node->right;
    return node != nullptr && node->right != nullptr;
}

StartRows::StartRows(const ExtraSeg *seg, ReachPlanes *reach)
    : seg_(seg), reach_(reach), xMin_(seg->xMin), yMin_(seg->yMin) {
    const int longest = TreesAreLinked(seg) ? INT_MAX : seg->tree1.period;
    canReport_ = longest >= seg->minLength;
    const long long wanted = static_cast<long long>(seg->minLength) - 1;
    planes_ = canReport_ && wanted > 0 ? static_cast<int>(wanted < reach->planes ? wanted : reach->planes) : 0;
    reach->used = 0;
    reach->top = 1;
    reach->bottom = 0;
    ComputeRegionMasks(reach);
}

StartRows::RowPlanes StartRows::PlanesOf(int y) const {
    RowPlanes p{};
    if (planes_ == 0) return p;
    const int k = planes_;
    const ReachView rl = ViewOf(reach_, kUpRightLeftBright), rr = ViewOf(reach_, kUpRightRightBright);
    const ReachView ll = ViewOf(reach_, kUpLeftLeftBright), lr = ViewOf(reach_, kUpLeftRightBright);
    // Vertical starts reach row y - 1 first, horizontal ones stay in row y.
    p.rightLeftAbove = PlaneRow(rl, y - 1, k);
    p.rightRightAbove = PlaneRow(rr, y - 1, k);
    p.leftLeftAbove = PlaneRow(ll, y - 1, k);
    p.leftRightAbove = PlaneRow(lr, y - 1, k);
    p.rightLeft = PlaneRow(rl, y, k);
    p.rightRight = PlaneRow(rr, y, k);
    p.leftLeft = PlaneRow(ll, y, k);
    p.leftRight = PlaneRow(lr, y, k);
    return p;
}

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
            for (int w = 0; w < reach_->words; ++w) {  // the up-left pass, backwards
                const Masks m = Candidates(c, w);
                for (std::uint64_t bits = m.leftVertical | m.leftHorizontal; bits != 0; bits &= bits - 1) {
                    const int bit = LowestBit(bits);
                    const int x = xMin_ + w * 64 + bit;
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
        if (y > firstRow - step) return false;
    }
}

}  // namespace extraseg::internal
