// The library's only output: one text per failure. Each text is written in
// one piece on the standard error stream (unless the thread asked for
// quiet), so that texts from several threads or processes do not
// interleave, and kept as the thread's last error for
// ExtraSegLastError / ExtraSegLastErrorCode.
//
// Every text the library can give is named here, once; hosts and tests
// rely on them byte for byte, line ends (or their lack) included.
#ifndef EXTRASEG_SRC_DIAGNOSTICS_H
#define EXTRASEG_SRC_DIAGNOSTICS_H

#include <mutex>

#include "extraseg.h"

namespace extraseg::internal {

// A failure: its code (EXTRASEG_ERROR_*) and its text, exactly as written.
struct Failure {
    int code;
    const char *text;
};

namespace failures {

inline constexpr Failure kInitBadInput{EXTRASEG_ERROR_BAD_INPUT, "InitExtraSeg: Bad input parameters.\n"};
inline constexpr Failure kInitNoMemory{EXTRASEG_ERROR_NO_MEMORY, "InitExtraSeg: Not enough memory.\n"};
inline constexpr Failure kSharingBadInput{EXTRASEG_ERROR_BAD_INPUT,
                                          "InitExtraSegSharingTrees: Bad input parameters.\n"};
inline constexpr Failure kSharingNoMemory{EXTRASEG_ERROR_NO_MEMORY, "InitExtraSegSharingTrees: Not enough memory.\n"};
inline constexpr Failure kEndBadInput{EXTRASEG_ERROR_BAD_INPUT, "EndExtraSeg: Bad input parameters.\n"};
inline constexpr Failure kScanBadInput{EXTRASEG_ERROR_BAD_INPUT, "ExtractSegments: Bad input parameters.\n"};
inline constexpr Failure kParallelScanBadInput{EXTRASEG_ERROR_BAD_INPUT,
                                               "ExtractSegmentsInParallel: Bad input parameters.\n"};
inline constexpr Failure kStoppableScanBadInput{EXTRASEG_ERROR_BAD_INPUT,
                                                "ExtractSegmentsUntil: Bad input parameters.\n"};
inline constexpr Failure kCurvesBadInput{EXTRASEG_ERROR_BAD_INPUT,
                                         "InitChainCodeTreeForCurves: Bad input parameters.\n"};
inline constexpr Failure kCurvesNoTree0{EXTRASEG_ERROR_BAD_INPUT, "InitChainCodeTreeForCurves: ptree0 = NULL."};
inline constexpr Failure kCurvesNoTree1{EXTRASEG_ERROR_BAD_INPUT, "InitChainCodeTreeForCurves: ptree1 = NULL."};
inline constexpr Failure kBadCurveTree{EXTRASEG_ERROR_BAD_TREE, "GoTree: Bad tree for searching curves."};
inline constexpr Failure kTreeNoTree0{EXTRASEG_ERROR_BAD_INPUT, "InitChainCodeTree: ptree0 = NULL."};
inline constexpr Failure kTreeNoTree1{EXTRASEG_ERROR_BAD_INPUT, "InitChainCodeTree: ptree1 = NULL."};
inline constexpr Failure kTreeNoMemory{EXTRASEG_ERROR_NO_MEMORY, "InitChainCodeTree: Not enough memory.\n"};
inline constexpr Failure kSecondTreeNoMemory{EXTRASEG_ERROR_NO_MEMORY, "Not enough memory.\n"};
inline constexpr Failure kTreeFullLeft{EXTRASEG_ERROR_NO_MEMORY, "CreateLeft: Not enough memory in chain-code tree.\n"};
// The misspelling is the text hosts have always seen.
inline constexpr Failure kTreeFullRight{EXTRASEG_ERROR_NO_MEMORY,
                                        "CreateRight: Not enough memor in chain-code tree.\n"};
inline constexpr Failure kPeriodListFull{EXTRASEG_ERROR_NO_MEMORY,
                                         "CreateChainCodePeriods: Not enough space in chain-code list.\n"};
// These two hold one %d: the period given.
inline constexpr Failure kPeriodTooHigh{EXTRASEG_ERROR_BAD_PERIOD,
                                        "CreateChainCodePeriods: Chain-code periode %d higher than 252.\n"};
inline constexpr Failure kPeriodTooLow{EXTRASEG_ERROR_BAD_PERIOD,
                                       "CreateChainCodePeriods: Chain-code periode %d lower than 2.\n"};

// The pre-filter and the segment assembly.
inline constexpr Failure kSharpenBadInput{EXTRASEG_ERROR_BAD_INPUT, "SharpenEdges: Bad input parameters.\n"};
inline constexpr Failure kSharpenNoMemory{EXTRASEG_ERROR_NO_MEMORY, "SharpenEdges: Not enough memory.\n"};
inline constexpr Failure kSmoothBadInput{EXTRASEG_ERROR_BAD_INPUT, "SmoothImage: Bad input parameters.\n"};
inline constexpr Failure kSmoothNoMemory{EXTRASEG_ERROR_NO_MEMORY, "SmoothImage: Not enough memory.\n"};
inline constexpr Failure kNoiseBadInput{EXTRASEG_ERROR_BAD_INPUT, "EstimateNoise: Bad input parameters.\n"};
inline constexpr Failure kNoiseNoMemory{EXTRASEG_ERROR_NO_MEMORY, "EstimateNoise: Not enough memory.\n"};
inline constexpr Failure kAssemblyInitBadInput{EXTRASEG_ERROR_BAD_INPUT,
                                               "InitSegmentAssembly: Bad input parameters.\n"};
inline constexpr Failure kAssemblyInitNoMemory{EXTRASEG_ERROR_NO_MEMORY,
                                               "InitSegmentAssembly: Not enough memory.\n"};
inline constexpr Failure kAddPathBadInput{EXTRASEG_ERROR_BAD_INPUT, "AddSegmentPath: Bad input parameters.\n"};
inline constexpr Failure kAddPathNoMemory{EXTRASEG_ERROR_NO_MEMORY, "AddSegmentPath: Not enough memory.\n"};
inline constexpr Failure kAssembleBadInput{EXTRASEG_ERROR_BAD_INPUT, "AssembleSegments: Bad input parameters.\n"};
// A path the scan reported could not be kept (memory ran out in the callback).
inline constexpr Failure kAssembleLostPath{EXTRASEG_ERROR_NO_MEMORY,
                                           "AssembleSegments: A path could not be collected.\n"};
inline constexpr Failure kAssembleNoMemory{EXTRASEG_ERROR_NO_MEMORY, "AssembleSegments: Not enough memory.\n"};
inline constexpr Failure kAssemblyEndBadInput{EXTRASEG_ERROR_BAD_INPUT,
                                              "EndSegmentAssembly: Bad input parameters.\n"};
}  // namespace failures

void Fail(const Failure &failure);

// `failure.text` holds exactly one %d, replaced by `number`.
void FailWithNumber(const Failure &failure, int number);

// Where a thread's failures go: its quiet setting and its last error.
struct ErrorChannel {
    std::mutex mutex;  // a parallel scan's workers report into the caller's channel
    bool quiet = false;
    int code = EXTRASEG_ERROR_NONE;
    char text[160] = "";  // without the line end
};

// This thread's own channel, the one ExtraSegLastError reads.
ErrorChannel &OwnChannel();

// The channel failures of this thread go to: its own, or the one of the
// thread whose work it is doing (see ErrorChannelRedirect).
ErrorChannel &CurrentErrorChannel();

// While alive, failures of this thread go to `channel`: a worker thread
// doing part of another thread's call reports as that thread would, so
// that the failure reaches the caller's last error and follows its quiet
// setting.
class ErrorChannelRedirect {
public:
    explicit ErrorChannelRedirect(ErrorChannel &channel);
    ~ErrorChannelRedirect();
    ErrorChannelRedirect(const ErrorChannelRedirect &) = delete;
    ErrorChannelRedirect &operator=(const ErrorChannelRedirect &) = delete;

private:
    ErrorChannel *previous_;
};

}  // namespace extraseg::internal

#endif
