// The launch of one start: its walk from the start crack, then the start
// crack's mark when a path was reported. The row scan, the plain scan, the
// replay of the parallel scan and its chunk walkers all launch through here,
// so a start begins the same way wherever it is walked.
#ifndef EXTRASEG_SRC_EXTRACT_LAUNCH_H
#define EXTRASEG_SRC_EXTRACT_LAUNCH_H

#include "extraseg.h"
#include "reach_planes.h"
#include "start_rows.h"
#include "walk.h"
#include "walk_stack.h"

namespace extraseg::internal {

// How the walks of a scan choose the bright side (see walk.h).
enum class SideChoice { kKnown, kTieAware };

// The walk in `Direction` from a start crack whose first code is
// `firstCode`, with the side rule of `Choice` (kKnown: the bright side that
// `leftBright` names and the planes of `reach`; kTieAware: neither is read).
// One function per direction holds the walks of both bright sides, and the
// launch stays small enough to be inlined where the scans visit their starts.
template <typename Direction, SideChoice Choice, typename Sink>
EXTRASEG_NOINLINE int WalkInDirection(const ExtraSeg &seg, const WalkStack &stack, unsigned char firstCode,
                                      bool leftBright, const StartCrack &crack, const ReachPlanes *reach, Sink sink) {
    if constexpr (Choice == SideChoice::kTieAware) {
        (void)leftBright;
        (void)reach;
        return Walk<Direction>(seg, stack, TieAware<Direction>{}, sink,
                               WalkBegin{crack.x, crack.y, firstCode, crack.left, crack.right, crack.root});
    } else {
        const WalkBegin begin{crack.x, crack.y, firstCode, crack.bright, crack.dark, crack.root};
        // Walks too short to be pruned get a loop without the planes.
        if (KnownSide<true>::LastPrunedDepth(seg.minLength) < 0) {
            return leftBright ? Walk<Direction>(seg, stack, KnownSide<true, false>{}, sink, begin)
                              : Walk<Direction>(seg, stack, KnownSide<false, false>{}, sink, begin);
        }
        return leftBright ? Walk<Direction>(seg, stack, KnownSide<true>{ViewOf(reach, Direction::kLeftBrightTable)},
                                            sink, begin)
                          : Walk<Direction>(seg, stack, KnownSide<false>{ViewOf(reach, Direction::kRightBrightTable)},
                                            sink, begin);
    }
}

// The walk of start s from its crack, in the direction of its pass.
template <SideChoice Choice, typename Sink>
EXTRASEG_ALWAYS_INLINE int WalkFromCrack(const ExtraSeg &seg, const WalkStack &stack, const WalkingStart &s,
                                         const StartCrack &crack, const ReachPlanes *reach, Sink sink) {
    const unsigned char firstCode = s.vertical ? 1 : 0;
    return s.pass == kUpRightPass
               ? WalkInDirection<UpRight, Choice>(seg, stack, firstCode, s.leftBright, crack, reach, sink)
               : WalkInDirection<UpLeft, Choice>(seg, stack, firstCode, s.leftBright, crack, reach, sink);
}

// Launches start s from its crack (CrackOf): tells the sink the start pixel,
// walks, and hands the sink the start crack's mark when a path was
// reported. Result 1 then, else 0. Whether the start is made at all (its
// mark, its contrast) is the caller's test.
template <SideChoice Choice, typename Sink>
EXTRASEG_ALWAYS_INLINE int Launch(const ExtraSeg &seg, const WalkStack &stack, const WalkingStart &s,
                                  const StartCrack &crack, const ReachPlanes *reach, Sink sink) {
    sink.Begin(s.x, s.y);
    const int reported = WalkFromCrack<Choice>(seg, stack, s, crack, reach, sink);
    if (reported) sink.Mark(crack.markIndex, crack.markBit);
    return reported;
}

// The launch of a start of the row scan (threshold 1 or more).
template <typename Sink>
EXTRASEG_ALWAYS_INLINE int LaunchKnownSide(const ExtraSeg &seg, const WalkStack &stack, const WalkingStart &s,
                                           const ReachPlanes *reach, Sink sink) {
    return Launch<SideChoice::kKnown>(seg, stack, s, CrackOf(&seg, s), reach, sink);
}

}  // namespace extraseg::internal

#endif
