// The replay of the parallel scan without threads: chunks walked ahead by a
// chunk walker on the test's own thread, replayed onto a record, against
// the row scan of the same record. The replay must set each mark between
// the same two callbacks as the row scan does, so the marks are compared at
// every report as well as at the end.
#include "extract/parallel/replay.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <vector>

#include "alloc.h"
#include "extract/parallel/chunk_walker.h"
#include "extract/record_blocks.h"
#include "extract/scan.h"
#include "scan_fixtures.h"

namespace extraseg::internal {
namespace {

using extraseg::testing::Report;
using extraseg::testing::Scanner;
using extraseg::testing::VariedImage;

std::uint64_t Hash(const unsigned char *bytes, std::size_t n) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    return h;
}

// The reports, the marks at each report and at the end, and the last start.
struct Outcome {
    std::vector<Report> reports;
    std::vector<std::uint64_t> marksSeen;
    std::vector<unsigned char> marks;
    int xStart = 0, yStart = 0;
};

// Runs `scan` on s's record with fresh marks and collects its outcome.
template <typename Scan>
Outcome Collect(Scanner &s, Scan &&scan) {
    Outcome out;
    const std::size_t bytes = static_cast<std::size_t>(s.seg.width) * s.seg.height;
    s.recorder.reports.clear();
    s.recorder.onReport = [&](ExtraSeg *seg) { out.marksSeen.push_back(Hash(seg->marks, bytes)); };
    s.seg.xStart = s.seg.yStart = -7;
    ClearMarks(&s.seg);
    scan();
    ForgetPath(&s.seg);
    s.recorder.onReport = nullptr;
    out.reports = s.recorder.reports;
    out.marks = s.Marks();
    out.xStart = s.seg.xStart;
    out.yStart = s.seg.yStart;
    return out;
}

// Replays every chunk in order onto s's record, as the calling thread of
// the parallel scan does, and collects the outcome.
Outcome Replayed(Scanner &s, const std::vector<Chunk> &chunks, int step) {
    LookTable look;
    return Collect(s, [&] {
        DirectScan scan(&s.seg, ReachPlanesOf(&s.seg), step);
        for (const Chunk &chunk : chunks) ReplayChunk(&s.seg, chunk, step, scan, look);
        scan.Finish();
    });
}

// What the parallel scan's storage would hold for the chunks of one test:
// a slot per chunk and one walker's blocks, released at the end.
struct ChunkStorage {
    std::vector<Slot> slots;
    WalkerBlocks blocks;
    explicit ChunkStorage(std::size_t chunks) : slots(chunks) {}
    ~ChunkStorage() {
        if (blocks.planes != nullptr) Release(blocks.planes);
        if (blocks.walk != nullptr) Release(blocks.walk);
        if (blocks.marks != nullptr) Release(blocks.marks);
    }
};

struct Case {
    unsigned kind, seed;
    int width, height, threshold, minLength, step;
    int chunkRows;  // the start rows split into chunks of this many
    bool borders;   // walk the border of each chunk with the one below
};

std::string Describe(const Case &c) {
    std::ostringstream out;
    out << "kind " << c.kind << " seed " << c.seed << " " << c.width << "x" << c.height << " T" << c.threshold << " L"
        << c.minLength << " step " << c.step << " chunks of " << c.chunkRows << (c.borders ? " with borders" : "");
    return out.str();
}

TEST(Replay, WalkedChunksReplayAsTheRowScan) {
    const std::vector<Case> cases = {
        {0, 11, 120, 60, 10, 10, 1, 64, false},  // one chunk: every start of the scan
        {2, 12, 90, 60, 20, 6, 1, 64, false},    {0, 13, 70, 50, 8, 4, 2, 64, false},  // every other row
        {0, 14, 130, 130, 12, 10, 1, 40, false},  // paths from one chunk into the next
        {0, 15, 130, 130, 10, 8, 1, 40, true},    // the same, guessed at the borders
        {6, 16, 100, 150, 40, 5, 1, 45, true},   {3, 17, 100, 120, 30, 8, 3, 12, true},
        {5, 18, 80, 100, 60, 3, 1, 30, true},
    };
    std::size_t prewalked = 0;
    for (const Case &c : cases) {
        auto image = VariedImage(c.kind, c.seed, c.width, c.height);
        Scanner s(image, c.width, c.height, c.minLength, 16, c.threshold, 1, c.width - 1, 0, c.height);
        ASSERT_TRUE(s.ready) << Describe(c);
        ASSERT_TRUE(ScansKnownSides(&s.seg)) << Describe(c);
        const Outcome rowScan = Collect(s, [&] { ScanOnCallingThread(&s.seg, c.step); });

        const int rowCount = StartRowCount(&s.seg, c.step);
        std::vector<Chunk> chunks;
        for (int done = 0; done < rowCount; done += c.chunkRows) {
            Chunk chunk;
            chunk.firstRow = s.seg.yMax - 2 - done * c.step;
            chunk.rows = rowCount - done < c.chunkRows ? rowCount - done : c.chunkRows;
            chunks.push_back(chunk);
        }
        ChunkStorage storage(chunks.size());
        const ExtraSeg record = s.seg;
        ChunkWalker walker(record, c.step, c.chunkRows, storage.blocks);
        ASSERT_TRUE(walker.ready());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            chunks[i].slot = &storage.slots[i];
            walker.Walk(chunks[i]);
            ASSERT_FALSE(chunks[i].failed) << Describe(c);
        }
        if (c.borders)
            for (std::size_t i = 1; i < chunks.size(); ++i) {
                walker.WalkBorder(chunks[i - 1], chunks[i]);
                prewalked += storage.slots[i].prewalked.size();
            }

        const Outcome replayed = Replayed(s, chunks, c.step);
        EXPECT_FALSE(rowScan.reports.empty()) << Describe(c);
        EXPECT_EQ(replayed.reports, rowScan.reports) << Describe(c);
        EXPECT_EQ(replayed.marksSeen, rowScan.marksSeen) << Describe(c);
        EXPECT_EQ(replayed.marks, rowScan.marks) << Describe(c);
        EXPECT_EQ(replayed.xStart, rowScan.xStart) << Describe(c);
        EXPECT_EQ(replayed.yStart, rowScan.yStart) << Describe(c);
    }
    EXPECT_GT(prewalked, 0u);  // the border walks took part
}

// Walkers keep their reach planes from one call to the next, and a border
// may be walked by a walker that has walked no chunk of this call yet. Its
// planes then hold a band of whatever it scanned before, here a flat image,
// whose planes say that nothing reaches anywhere: they must not prune the
// border's walks.
TEST(Replay, BorderWalkedWithPlanesKeptFromAnotherImage) {
    const int width = 130, height = 130, chunkRows = 40;
    auto image = VariedImage(0, 15, width, height);
    Scanner s(image, width, height, 8, 16, 10, 1, width - 1, 0, height);
    ASSERT_TRUE(s.ready);
    const Outcome rowScan = Collect(s, [&] { ScanOnCallingThread(&s.seg, 1); });
    const int rowCount = StartRowCount(&s.seg, 1);
    std::vector<Chunk> chunks;
    for (int done = 0; done < rowCount; done += chunkRows) {
        Chunk chunk;
        chunk.firstRow = s.seg.yMax - 2 - done;
        chunk.rows = rowCount - done < chunkRows ? rowCount - done : chunkRows;
        chunks.push_back(chunk);
    }
    ChunkStorage storage(chunks.size()), flatStorage(chunks.size()), borderBlocks(0);
    std::vector<unsigned char> flat(image.size(), 128);
    ExtraSeg flatRecord = s.seg;
    flatRecord.image = flat.data();
    const ExtraSeg record = s.seg;
    ChunkWalker walker(record, 1, chunkRows, storage.blocks);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        chunks[i].slot = &storage.slots[i];
        walker.Walk(chunks[i]);
    }
    std::size_t prewalked = 0;
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        {
            // The walker that walks the border walks the same chunk of the
            // flat image first: its planes then hold that chunk's band.
            ChunkWalker before(flatRecord, 1, chunkRows, borderBlocks.blocks);
            ASSERT_TRUE(before.ready());
            Chunk flatChunk = chunks[i];
            flatChunk.slot = &flatStorage.slots[i];
            before.Walk(flatChunk);
        }
        ChunkWalker borders(record, 1, chunkRows, borderBlocks.blocks);
        borders.WalkBorder(chunks[i - 1], chunks[i]);
        for (const PrewalkedStart &p : storage.slots[i].prewalked) prewalked += p.reportsEnd - p.reportsBegin;
    }
    EXPECT_GT(prewalked, 0u);  // border walks that report
    const Outcome replayed = Replayed(s, chunks, 1);
    EXPECT_EQ(replayed.reports, rowScan.reports);
    EXPECT_EQ(replayed.marksSeen, rowScan.marksSeen);
    EXPECT_EQ(replayed.marks, rowScan.marks);
}

// Everything a walk leaves in a chunk's slot, in one comparable list.
std::vector<long long> SlotContents(const Slot &slot) {
    std::vector<long long> out;
    for (const StartEntry &e : slot.starts) out.insert(out.end(), {e.x, e.by, e.row, e.flags});
    for (const WalkedStart &w : slot.walked) out.insert(out.end(), {w.reportsBegin, w.reportsEnd});
    for (const PrewalkedStart &p : slot.prewalked) out.insert(out.end(), {p.entry, p.reportsBegin, p.reportsEnd});
    for (const Recorded *r : {&slot.own, &slot.border}) {
        out.push_back(-1);
        for (const RecordedReport &report : r->reports)
            out.insert(out.end(), {report.x, report.y, report.tracer, report.length});
        out.insert(out.end(), r->codes.begin(), r->codes.end());
    }
    return out;
}

// A walker's marks are cleared as its walk reaches each row, not up front:
// marks left behind by the walker's last chunk, here of a busier image,
// must never show through, in a chunk's walk or in a border's. Each chunk
// and border is walked twice, once on storage that a noise image's chunk
// at the same rows has just filled with marks, once on fresh storage, and
// the slots must agree.
TEST(Replay, WalkerMarksLeftByAnotherChunkDoNotShow) {
    const int width = 150, height = 140, chunkRows = 45;
    auto image = VariedImage(1, 31, width, height);
    auto busy = VariedImage(0, 32, width, height);
    Scanner s(image, width, height, 8, 16, 10, 1, width - 1, 0, height);
    Scanner b(busy, width, height, 8, 16, 4, 1, width - 1, 0, height);
    ASSERT_TRUE(s.ready && b.ready);
    const int rowCount = StartRowCount(&s.seg, 1);
    std::vector<Chunk> chunks, busyChunks;
    for (int done = 0; done < rowCount; done += chunkRows) {
        Chunk chunk;
        chunk.firstRow = s.seg.yMax - 2 - done;
        chunk.rows = rowCount - done < chunkRows ? rowCount - done : chunkRows;
        chunks.push_back(chunk);
        busyChunks.push_back(chunk);
    }
    ASSERT_GE(chunks.size(), 3u);
    ChunkStorage fresh(chunks.size()), dirty(chunks.size()), busySlots(chunks.size());
    const ExtraSeg record = s.seg, busyRecord = b.seg;
    std::vector<Chunk> dirtyChunks = chunks;
    std::size_t busyMarks = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        chunks[i].slot = &fresh.slots[i];
        dirtyChunks[i].slot = &dirty.slots[i];
        busyChunks[i].slot = &busySlots.slots[i];
    }
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        {
            ChunkWalker busyWalker(busyRecord, 1, chunkRows, dirty.blocks);
            ASSERT_TRUE(busyWalker.ready());
            busyWalker.Walk(busyChunks[i]);
            busyMarks += busySlots.slots[i].own.codes.size();
        }
        ChunkWalker walker(record, 1, chunkRows, dirty.blocks);
        walker.Walk(dirtyChunks[i]);
        ChunkStorage once(0);
        ChunkWalker freshWalker(record, 1, chunkRows, once.blocks);
        freshWalker.Walk(chunks[i]);
        EXPECT_EQ(SlotContents(dirty.slots[i]), SlotContents(fresh.slots[i])) << "chunk " << i;
    }
    std::size_t prewalked = 0;
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        {
            ChunkWalker busyWalker(busyRecord, 1, chunkRows, dirty.blocks);
            busyWalker.Walk(busyChunks[i]);
            busyWalker.WalkBorder(busyChunks[i - 1], busyChunks[i]);
        }
        ChunkWalker walker(record, 1, chunkRows, dirty.blocks);
        walker.WalkBorder(dirtyChunks[i - 1], dirtyChunks[i]);
        ChunkStorage once(0);
        ChunkWalker freshWalker(record, 1, chunkRows, once.blocks);
        freshWalker.WalkBorder(chunks[i - 1], chunks[i]);
        EXPECT_EQ(SlotContents(dirty.slots[i]), SlotContents(fresh.slots[i])) << "border " << i;
        prewalked += fresh.slots[i].prewalked.size();
    }
    EXPECT_GT(busyMarks, 1000u);  // the busy image's walks left marks to show
    EXPECT_GT(prewalked, 0u);     // and the borders walked ahead
}

// A chunk that its walker could not walk is scanned by the row scan during
// the replay, between the chunks replayed around it.
TEST(Replay, FailedChunkIsScannedInstead) {
    auto image = VariedImage(0, 21, 120, 130);
    Scanner s(image, 120, 130, 10, 16, 12, 1, 119, 0, 130);
    ASSERT_TRUE(s.ready);
    const Outcome rowScan = Collect(s, [&] { ScanOnCallingThread(&s.seg, 1); });
    const int rowCount = StartRowCount(&s.seg, 1);
    std::vector<Chunk> chunks(3);
    ChunkStorage storage(chunks.size());
    const ExtraSeg record = s.seg;
    ChunkWalker walker(record, 1, 50, storage.blocks);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        chunks[i].firstRow = s.seg.yMax - 2 - static_cast<int>(i) * 50;
        chunks[i].rows = i + 1 < chunks.size() ? 50 : rowCount - 100;
        chunks[i].slot = &storage.slots[i];
        if (i != 1) walker.Walk(chunks[i]);
    }
    chunks[1].failed = true;
    const Outcome replayed = Replayed(s, chunks, 1);
    EXPECT_EQ(replayed.reports, rowScan.reports);
    EXPECT_EQ(replayed.marksSeen, rowScan.marksSeen);
    EXPECT_EQ(replayed.marks, rowScan.marks);
    EXPECT_EQ(replayed.xStart, rowScan.xStart);
    EXPECT_EQ(replayed.yStart, rowScan.yStart);
}

}  // namespace
}  // namespace extraseg::internal
