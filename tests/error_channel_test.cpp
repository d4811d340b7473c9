// The error channel: every failure's text on standard error, the same text
// and its code as the thread's last error, quiet threads, and the workers
// of a parallel scan reporting into their caller's last error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "chaincode/chaincode_tree.h"
#include "chaincode/curve_linking.h"
#include "chaincode/period_list.h"
#include "diagnostics.h"
#include "extract/worker_pool.h"
#include "scan_fixtures.h"
#include "test_support.h"

namespace {

using extraseg::testing::FailingAllocations;
using extraseg::testing::RecordReport;
using extraseg::testing::Scanner;
using extraseg::testing::StderrOf;

// One failure as both sides of the channel show it: the captured standard error text, and the last
// error read on the same thread right after the action.
struct Observed {
    int result;
    std::string stderrText;
    std::string lastError;
    int code;
};

// Runs `action` on a thread of its own, which starts with no last error,
// quiet or not, and returns what it left behind.
Observed ObserveOnFreshThread(const std::function<int()> &action, bool quiet) {
    // Both numbers start at -1, so an action that never ran cannot pass for the result 0 the tests
    // expect.
    Observed seen{-1, "", "", -1};
    std::thread thread([&] {
        // These two checks fail if the last error were shared between threads, because the cases
        // run before this one left their own failure behind.
        EXPECT_STREQ(ExtraSegLastError(), "");
        EXPECT_EQ(ExtraSegLastErrorCode(), EXTRASEG_ERROR_NONE);
        // The setting belongs to the calling thread, so it has to be made here and not before the
        // thread starts.
        ExtraSegQuietErrors(quiet ? 1 : 0);
        seen.stderrText = StderrOf([&] { seen.result = action(); });
        // Copied into a string while the thread still runs, since the last error is the thread's
        // own.
        seen.lastError = ExtraSegLastError();
        seen.code = ExtraSegLastErrorCode();
    });
    // The thread writes into `seen` by reference, so it must have ended before `seen` is returned.
    thread.join();
    return seen;
}

// Grey level 200 on and right of the diagonal, 50 below it. The step of 150 exceeds the threshold
// of 100 used here, so a scan of this image has something to report.
std::vector<unsigned char> Edge() {
    return extraseg::testing::MakeImage(8, 8, [](int x, int y) { return x >= y ? 200 : 50; });
}

// Only the period varies; the other arguments are valid, so a failure comes from the period or
// from an allocation the caller made fail.
int InitEdge(ExtraSeg &seg, std::vector<unsigned char> &image, int period) {
    return InitExtraSeg(&seg, image.data(), 8, 8, 3, period, 100, 0, 8, 0, 8, nullptr, RecordReport, 0.0f);
}

// InitExtraSeg on the edge with allocation `failAt` failing; releases
// whatever it got.
int InitFailingAt(int failAt) {
    auto image = Edge();
    ExtraSeg seg{};
    int result;
    {
        // InitExtraSeg asks for the marks, the walk storage, the period list and then the two node
        // pools. Failing request 1, 3 or 5 therefore hits the marks, the list or the second pool.
        FailingAllocations failing(failAt);
        result = InitEdge(seg, image, 4);
    }
    // Runs after the block has ended the forced failures. It must not change the last error, which
    // is read only after this function returns.
    EndExtraSeg(&seg);
    return result;
}

// `text` is compared twice: as it stands with standard error, and without its line end with the
// last error. Some texts have no line end at all, so each case spells its own out.
struct Case {
    const char *what;
    std::function<int()> action;
    std::string text;  // as written to standard error
    int code;
};

std::vector<Case> EveryFailure() {
    // Static because the actions use `image` and `ready` after this function has returned.
    static auto image = Edge();
    // Built on the test's own thread before any action runs, so nothing it does shows up in what a
    // fresh thread observes.
    static Scanner ready(image, 8, 8, 3, 4, 100, 0, 8, 0, 8);
    return {
        {"InitExtraSeg without a record",
         [] { return InitExtraSeg(nullptr, image.data(), 8, 8, 3, 4, 100, 0, 8, 0, 8, nullptr, RecordReport, 0.0f); },
         "InitExtraSeg: Bad input parameters.\n", EXTRASEG_ERROR_BAD_INPUT},
        {"InitExtraSeg without marks", [] { return InitFailingAt(1); }, "InitExtraSeg: Not enough memory.\n",
         EXTRASEG_ERROR_NO_MEMORY},
        {"InitExtraSeg without the period list", [] { return InitFailingAt(3); },
         "InitChainCodeTree: Not enough memory.\n", EXTRASEG_ERROR_NO_MEMORY},
        {"InitExtraSeg without the second pool", [] { return InitFailingAt(5); }, "Not enough memory.\n",
         EXTRASEG_ERROR_NO_MEMORY},
        {"period 1",
         [] {
             ExtraSeg seg{};
             // 1 here and 253 in the next case are the nearest values outside the accepted 2 to
             // 252, and each text must quote the value passed.
             return InitEdge(seg, image, 1);
         },
         "CreateChainCodePeriods: Chain-code periode 1 lower than 2.\n", EXTRASEG_ERROR_BAD_PERIOD},
        {"period 253",
         [] {
             ExtraSeg seg{};
             return InitEdge(seg, image, 253);
         },
         "CreateChainCodePeriods: Chain-code periode 253 higher than 252.\n", EXTRASEG_ERROR_BAD_PERIOD},
        {"sharing without a source",
         [] {
             ExtraSeg seg{};
             return InitExtraSegSharingTrees(&seg, nullptr, image.data(), 8, 8, 0, 8, 0, 8, nullptr, RecordReport);
         },
         "InitExtraSegSharingTrees: Bad input parameters.\n", EXTRASEG_ERROR_BAD_INPUT},
        {"sharing without marks",
         [] {
             ExtraSeg seg{};
             int result;
             {
                 FailingAllocations failing(1);
                 result = InitExtraSegSharingTrees(&seg, &ready.seg, image.data(), 8, 8, 0, 8, 0, 8, nullptr,
                                                   RecordReport);
             }
             // Ending the failed record must leave the trees of `ready.seg` in place, because
             // later cases still use them.
             EndExtraSeg(&seg);
             return result;
         },
         "InitExtraSegSharingTrees: Not enough memory.\n", EXTRASEG_ERROR_NO_MEMORY},
        {"EndExtraSeg without a record", [] { return EndExtraSeg(nullptr); }, "EndExtraSeg: Bad input parameters.\n",
         EXTRASEG_ERROR_BAD_INPUT},
        {"scan with step 0", [] { return ExtractSegments(0, &ready.seg); }, "ExtractSegments: Bad input parameters.\n",
         EXTRASEG_ERROR_BAD_INPUT},
        {"parallel scan with step 0", [] { return ExtractSegmentsInParallel(0, &ready.seg, 2); },
         "ExtractSegmentsInParallel: Bad input parameters.\n", EXTRASEG_ERROR_BAD_INPUT},
        {"curves without a record", [] { return InitChainCodeTreeForCurves(nullptr); },
         "InitChainCodeTreeForCurves: Bad input parameters.\n", EXTRASEG_ERROR_BAD_INPUT},
        {"linking without tree0",
         [] { return extraseg::internal::InitChainCodeTreeForCurves(nullptr, &ready.seg.tree1); },
         "InitChainCodeTreeForCurves: ptree0 = NULL.", EXTRASEG_ERROR_BAD_INPUT},
        {"building without tree1",
         [] {
             // A real tree0 makes the missing tree1 the only thing to complain about.
             ChainCodeTree tree0{};
             return extraseg::internal::InitChainCodeTree(&tree0, nullptr, 4, 0.0f);
         },
         "InitChainCodeTree: ptree1 = NULL.", EXTRASEG_ERROR_BAD_INPUT},
        {"a leaf without continuation",
         [] {
             // P = 3, tree0 holds 001 only, so the leaf's lookup "01" fails.
             std::vector<ChainCodeNode> pool0(4, ChainCodeNode{nullptr, nullptr}), pool1(1, ChainCodeNode{});
             ChainCodeTree tree0{pool0.data(), 1, 4, 3}, tree1{pool1.data(), 1, 1, 3};
             // The root already stands for the leading 0, so left then right spells 001. Looking
             // up 01 starts at the same root and needs a right child, but the root has only a left
             // one.
             extraseg::internal::CreateRight(extraseg::internal::CreateLeft(&pool0[0], &tree0), &tree0);
             return extraseg::internal::InitChainCodeTreeForCurves(&tree0, &tree1);
         },
         "GoTree: Bad tree for searching curves.", EXTRASEG_ERROR_BAD_TREE},
        {"a full tree, code 0",
         [] {
             ChainCodeNode root{nullptr, nullptr};
             ChainCodeTree tree{&root, 1, 1, 3};
             // One node used out of a capacity of one leaves no room for a child. The null pointer
             // is turned into 0 so that this case fits the common check for result 0.
             return extraseg::internal::CreateLeft(&root, &tree) == nullptr ? 0 : 1;
         },
         "CreateLeft: Not enough memory in chain-code tree.\n", EXTRASEG_ERROR_NO_MEMORY},
        {"a full tree, code 1",
         [] {
             ChainCodeNode root{nullptr, nullptr};
             ChainCodeTree tree{&root, 1, 1, 3};
             return extraseg::internal::CreateRight(&root, &tree) == nullptr ? 0 : 1;
         },
         "CreateRight: Not enough memor in chain-code tree.\n", EXTRASEG_ERROR_NO_MEMORY},
        {"a full period list",
         [] {
             // Period 5 takes 5 + 1 = 6 bytes a slot, so this buffer is exactly one slot.
             // InitExtraSeg would provide 25 / 3 + 5 = 13 of them.
             std::vector<unsigned char> slots(6);
             extraseg::internal::ChainCodeList list{slots.data(), 0, 1, 5};
             return extraseg::internal::CreateChainCodePeriods(nullptr, &list);
         },
         "CreateChainCodePeriods: Not enough space in chain-code list.\n", EXTRASEG_ERROR_NO_MEMORY},
    };
}

std::string WithoutLineEnd(std::string text) {
    // Removes one line end at most and leaves texts without one unchanged; back() may not be
    // called on an empty string.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(ErrorChannel, EveryFailureWritesItsTextAndKeepsItAsTheLastError) {
    for (const Case &c : EveryFailure()) {
        const Observed seen = ObserveOnFreshThread(c.action, false);
        EXPECT_EQ(seen.result, 0) << c.what;
        EXPECT_EQ(seen.stderrText, c.text) << c.what;
        EXPECT_EQ(seen.lastError, WithoutLineEnd(c.text)) << c.what;
        EXPECT_EQ(seen.code, c.code) << c.what;
    }
}

TEST(ErrorChannel, QuietThreadsWriteNothingYetKeepTheLastError) {
    for (const Case &c : EveryFailure()) {
        const Observed seen = ObserveOnFreshThread(c.action, true);
        EXPECT_EQ(seen.result, 0) << c.what;
        EXPECT_EQ(seen.stderrText, "") << c.what;
        EXPECT_EQ(seen.lastError, WithoutLineEnd(c.text)) << c.what;
        EXPECT_EQ(seen.code, c.code) << c.what;
    }
}

TEST(ErrorChannel, QuietSettingReturnsThePreviousOneAndLoudAgainWrites) {
    // A separate thread keeps the changed setting away from the tests that follow.
    std::thread thread([] {
        EXPECT_EQ(ExtraSegQuietErrors(1), 0);
        EXPECT_EQ(ExtraSegQuietErrors(7), 1);
        EXPECT_EQ(StderrOf([] { EndExtraSeg(nullptr); }), "");
        // Returns 1 although 7 was set: a nonzero value counts as quiet and is reported as 1.
        EXPECT_EQ(ExtraSegQuietErrors(0), 1);
        EXPECT_EQ(StderrOf([] { EndExtraSeg(nullptr); }), "EndExtraSeg: Bad input parameters.\n");
        EXPECT_EQ(ExtraSegQuietErrors(0), 0);
    });
    thread.join();
}

TEST(ErrorChannel, SuccessLeavesTheLastErrorAlone) {
    std::thread thread([] {
        auto image = Edge();
        // Plants a known failure first; the capture keeps its text out of the test output.
        StderrOf([] { EndExtraSeg(nullptr); });
        Scanner s(image, 8, 8, 3, 4, 100, 0, 8, 0, 8);
        // A failed ASSERT leaves only this lambda, so the join below still runs.
        ASSERT_TRUE(s.ready);
        EXPECT_FALSE(s.Scan().empty());
        EXPECT_STREQ(ExtraSegLastError(), "EndExtraSeg: Bad input parameters.");
        EXPECT_EQ(ExtraSegLastErrorCode(), EXTRASEG_ERROR_BAD_INPUT);
    });
    thread.join();
}

// Two threads fail at the same time in different ways, one of them quiet:
// each keeps its own failure, only the loud one's text is written, and the
// thread that started them sees neither.
TEST(ErrorChannel, ThreadsHaveSeparateLastErrorsAndQuietSettings) {
    const std::string before = ExtraSegLastError();
    const int beforeCode = ExtraSegLastErrorCode();
    std::string seenQuiet, seenLoud;
    int quietCode = -1, loudCode = -1;
    const std::string written = StderrOf([&] {
        std::thread quiet([&] {
            ExtraSegQuietErrors(1);
            // Repeating the failure makes it likely to overlap with the loud thread's; a single
            // leaked line would break the exact comparison of `written`.
            for (int i = 0; i < 200; ++i) ExtractSegments(0, nullptr);
            seenQuiet = ExtraSegLastError();
            quietCode = ExtraSegLastErrorCode();
        });
        std::thread loud([&] {
            auto image = Edge();
            ExtraSeg seg{};
            InitEdge(seg, image, 300);
            seenLoud = ExtraSegLastError();
            loudCode = ExtraSegLastErrorCode();
        });
        // Both joins belong inside the capture, so that all writing is over before the text is
        // taken.
        quiet.join();
        loud.join();
    });
    EXPECT_EQ(written, "CreateChainCodePeriods: Chain-code periode 300 higher than 252.\n");
    EXPECT_EQ(seenQuiet, "ExtractSegments: Bad input parameters.");
    EXPECT_EQ(quietCode, EXTRASEG_ERROR_BAD_INPUT);
    EXPECT_EQ(seenLoud, "CreateChainCodePeriods: Chain-code periode 300 higher than 252.");
    EXPECT_EQ(loudCode, EXTRASEG_ERROR_BAD_PERIOD);
    EXPECT_EQ(ExtraSegLastError(), before);
    EXPECT_EQ(ExtraSegLastErrorCode(), beforeCode);
}

// A failure inside a worker's job is a failure of the call that runs the
// job: it reaches the calling thread's last error and follows its quiet
// setting, and the worker keeps no last error of its own.
TEST(ErrorChannel, WorkerFailuresReachTheCallersLastError) {
    for (bool quiet : {false, true}) {
        std::thread caller([quiet] {
            ExtraSegQuietErrors(quiet ? 1 : 0);
            extraseg::internal::WorkerPool pool;
            struct Context {
                std::string workersOwn[3];
            } context;
            // Captures nothing, so its state travels through the void pointer. Each worker writes
            // only its own slot, which needs no lock.
            const auto job = [](void *c, int worker) {
                if (worker == 1) extraseg::internal::Fail(extraseg::internal::failures::kTreeFullLeft);
                // Read after the failure in worker 1, whose own text must still be empty.
                static_cast<Context *>(c)->workersOwn[worker] = extraseg::internal::OwnChannel().text;
            };
            int workers = -1;
            const std::string written =
                StderrOf([&] { pool.Run(3, job, &context, [&](int n) { workers = n; }); });
            // Needed for the last loop to mean anything: a slot no worker had filled would be
            // empty as well.
            ASSERT_EQ(workers, 3);
            EXPECT_EQ(written, quiet ? "" : "CreateLeft: Not enough memory in chain-code tree.\n");
            EXPECT_STREQ(ExtraSegLastError(), "CreateLeft: Not enough memory in chain-code tree.");
            EXPECT_EQ(ExtraSegLastErrorCode(), EXTRASEG_ERROR_NO_MEMORY);
            for (const std::string &own : context.workersOwn) EXPECT_EQ(own, "");
        });
        caller.join();
    }
}

}  // namespace
