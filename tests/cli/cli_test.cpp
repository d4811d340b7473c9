// The built extraseg program, run on small files that the tests write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include <sys/stat.h>

#include "image_fixtures.h"
#include "image_io.h"
#include "overlay.h"
#include "tool_runner.h"
#include "xml_check.h"

namespace {

using extraseg::testing::Bytes;
using extraseg::testing::Lines;
using extraseg::testing::ReadFile;
using extraseg::testing::RunTool;
using extraseg::testing::ScratchDir;
using extraseg::testing::ToBytes;
using extraseg::testing::ToolRun;
using extraseg::testing::WriteFile;

// Second line of the error text for a refused command line; a file that merely fails to load does
// not get it.
const std::string kTryHelp = "Try 'extraseg --help' for more information.";

// The 6 x 6 test images of the library's own tests: B has an edge climbing
// up and to the right (bright above it), A one climbing up and to the left.
std::vector<int> ImageB() {
    std::vector<int> pixels;
    // Row y is bright in its first 5 - y pixels: five in row 0, one in row 4, none in row 5. The
    // boundary thus moves one pixel to the right for each row up.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) pixels.push_back(x + y <= 4 ? 200 : 50);
    return pixels;
}
std::vector<int> ImageA() {
    std::vector<int> pixels;
    // Row y is bright from column y to the right end: all six pixels in row 0, the last one alone
    // in row 5.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) pixels.push_back(x >= y ? 200 : 50);
    return pixels;
}
Bytes Pgm(const std::vector<int> &pixels, int width = 6, int height = 6) {
    // Binary form, one channel, largest level 255. The default size fits the two images above; any
    // other pixel list must come with its own width and height.
    return extraseg::testing::MakePnm(false, 1, width, height, 255, pixels);
}

// The parameters under which A and B give two paths each.
const std::vector<std::string> kSmall = {"-q", "--period", "4", "--min-length", "3", "--threshold", "100"};

// Takes the first list by value, so that the shared kSmall stays as it is from one test to the
// next.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The rows of `out` that belong to `image`, with the image column removed.
std::vector<std::string> RowsOf(const std::string &out, const std::string &image) {
    std::vector<std::string> rows;
    // The comma belongs to the match, so that "a.pgm" does not also take the rows of "a.pgm.pgm".
    // The cut leaves it in place: "b.pgm,up-right,1" becomes ",up-right,1", and rows of
    // differently named images can be compared directly. A name that CSV has to quote would not be
    // found this way.
    for (const std::string &line : Lines(out))
        if (line.compare(0, image.size() + 1, image + ",") == 0) rows.push_back(line.substr(image.size()));
    return rows;
}

// Repeating a level for each channel gives a colour pixel with equal parts, whose grey is that
// level again. The factor widens the range: with 257 an 8-bit 255 becomes 65535 and 200 becomes
// 51400, which is 0xC8C8, the same byte twice.
std::vector<int> Samples(const std::vector<std::uint8_t> &levels, int channels = 1, int factor = 1) {
    std::vector<int> samples;
    for (std::uint8_t level : levels)
        for (int c = 0; c < channels; ++c) samples.push_back(level * factor);
    return samples;
}

// In the codes a 1 goes up one row and a 0 goes one column sideways, to the right or the left by
// the direction. So 1010 from (1, 5) ends at (3, 3), and 101 from (3, 3) ends at (4, 1). The
// period of 4 cuts the seven cracks of image B's edge into pieces of 4 and 3, and the least length
// of 3 lets both through.
TEST(Cli, PrintsCsvAndJsonLinesRows) {
    ScratchDir dir;
    WriteFile(dir / "b.pgm", Pgm(ImageB()));
    WriteFile(dir / "a.pgm", Pgm(ImageA()));
    const ToolRun csv = RunTool(dir, With(kSmall, {"--codes", "b.pgm", "a.pgm"}));
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "image,direction,x_start,y_start,x_end,y_end,left_bound,right_bound,length,codes\n"
              "b.pgm,up-right,1,5,3,3,200,50,4,1010\n"
              "b.pgm,up-right,3,3,4,1,200,50,3,101\n"
              "a.pgm,up-left,5,5,3,3,50,200,4,0101\n"
              "a.pgm,up-left,3,3,1,1,50,200,4,0101\n");
    EXPECT_EQ(csv.err, "");

    // Without --codes the column goes from the header as well as from the rows, and nothing else
    // changes.
    const ToolRun plain = RunTool(dir, With(kSmall, {"b.pgm"}));
    EXPECT_EQ(plain.out,
              "image,direction,x_start,y_start,x_end,y_end,left_bound,right_bound,length\n"
              "b.pgm,up-right,1,5,3,3,200,50,4\n"
              "b.pgm,up-right,3,3,4,1,200,50,3\n");

    // JSON lines have no header, so the first line is already a row; the codes stay a string,
    // which keeps their leading zeros.
    const ToolRun jsonl = RunTool(dir, With(kSmall, {"--format", "jsonl", "--codes", "b.pgm"}));
    EXPECT_EQ(jsonl.status, 0);
    EXPECT_EQ(jsonl.out,
              "{\"image\":\"b.pgm\",\"direction\":\"up-right\",\"x_start\":1,\"y_start\":5,\"x_end\":3,\"y_end\":3,"
              "\"left_bound\":200,\"right_bound\":50,\"length\":4,\"codes\":\"1010\"}\n"
              "{\"image\":\"b.pgm\",\"direction\":\"up-right\",\"x_start\":3,\"y_start\":3,\"x_end\":4,\"y_end\":1,"
              "\"left_bound\":200,\"right_bound\":50,\"length\":3,\"codes\":\"101\"}\n");
    // Covers the spelling of an option with its value after an equals sign, and a row without the
    // codes key.
    const ToolRun jsonPlain = RunTool(dir, With(kSmall, {"--format=jsonl", "a.pgm"}));
    EXPECT_EQ(Lines(jsonPlain.out).at(0),
              "{\"image\":\"a.pgm\",\"direction\":\"up-left\",\"x_start\":5,\"y_start\":5,\"x_end\":3,\"y_end\":3,"
              "\"left_bound\":50,\"right_bound\":200,\"length\":4}");
}

// The name holds a comma, quotes, a blank and a backslash. CSV wraps it in quotes and doubles the
// inner ones but leaves the backslash alone; JSON puts a backslash before both the quotes and the
// backslash.
TEST(Cli, QuotesAndEscapesImageNames) {
    ScratchDir dir;
    const std::string odd = "x,\"y\" \\z.pgm";
    WriteFile(dir / odd, Pgm(ImageB()));
    const ToolRun csv = RunTool(dir, With(kSmall, {odd}));
    EXPECT_EQ(Lines(csv.out).at(1), "\"x,\"\"y\"\" \\z.pgm\",up-right,1,5,3,3,200,50,4");
    const ToolRun jsonl = RunTool(dir, With(kSmall, {"--format", "jsonl", odd}));
    // Compared up to the next key, which shows that the string was closed at the right place.
    const std::string json = "{\"image\":\"x,\\\"y\\\" \\\\z.pgm\",\"direction\"";
    EXPECT_EQ(Lines(jsonl.out).at(0).substr(0, json.size()), json);
}

TEST(Cli, CurvesRunOnPastThePeriod) {
    ScratchDir dir;
    WriteFile(dir / "b.pgm", Pgm(ImageB()));
    const ToolRun run = RunTool(dir, With(kSmall, {"--curves", "--codes", "b.pgm"}));
    EXPECT_EQ(run.status, 0) << run.err;
    // The header and one row: the pieces of 4 and 3 cracks that a plain scan gives for this image
    // are now one path of 7, from (1, 5) to (4, 1).
    ASSERT_EQ(Lines(run.out).size(), 2u);
    EXPECT_EQ(Lines(run.out)[1], "b.pgm,up-right,1,5,4,1,200,50,7,1010101");
    // A region of interest that keeps only the upper rows.
    const ToolRun roi = RunTool(dir, With(kSmall, {"--roi", "0,6,0,4", "b.pgm"}));
    EXPECT_EQ(roi.status, 0) << roi.err;
    // Rows 0 to 3 are left, so the path can no longer start at y = 5 as it does in the whole
    // image. RowsOf keeps the leading comma, so a number in the first column is also enclosed by
    // commas.
    for (const std::string &row : RowsOf(roi.out, "b.pgm")) EXPECT_EQ(row.find(",5,"), std::string::npos) << row;
}

// All the files are made from one set of grey levels, so whatever differs between their rows comes
// from the decoding. They go through a single run with the default parameters, and the rows are
// told apart by the image column.
TEST(Cli, EveryInputFormatGivesTheSameRows) {
    ScratchDir dir;
    const int w = 64, h = 48;
    const std::vector<std::uint8_t> grey = extraseg::testing::EdgeScene(w, h);
    using extraseg::testing::MakePng;
    using extraseg::testing::MakePnm;
    WriteFile(dir / "reference.pgm", MakePnm(false, 1, w, h, 255, Samples(grey)));
    // The 16-bit files hold each level times 257, so that reducing them to 8 bits gives back the
    // exact level, whether by dividing by 257 or by keeping the high byte.
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"p2.pgm", MakePnm(true, 1, w, h, 255, Samples(grey))},
        {"p5-16bit.pgm", MakePnm(false, 1, w, h, 65535, Samples(grey, 1, 257))},
        {"p6.ppm", MakePnm(false, 3, w, h, 255, Samples(grey, 3))},
        {"p3.ppm", MakePnm(true, 3, w, h, 255, Samples(grey, 3))},
        {"grey.png", MakePng(w, h, PNG_COLOR_TYPE_GRAY, 8, Samples(grey))},
        {"grey16.png", MakePng(w, h, PNG_COLOR_TYPE_GRAY, 16, Samples(grey, 1, 257))},
        {"rgb.png", MakePng(w, h, PNG_COLOR_TYPE_RGB, 8, Samples(grey, 3))},
        {"interlaced.png", MakePng(w, h, PNG_COLOR_TYPE_RGB, 8, Samples(grey, 3), true)},
        // Named for another format: the content decides.
        {"really-a-png.jpg", MakePng(w, h, PNG_COLOR_TYPE_GRAY, 8, Samples(grey))},
        {"no-extension", MakePnm(false, 1, w, h, 255, Samples(grey))},
    };
    // The reference goes first, then each variant is appended as its file is written.
    std::vector<std::string> args = {"-q", "reference.pgm"};
    for (const auto &file : files) {
        WriteFile(dir / file.first, file.second);
        args.push_back(file.first);
    }
    // A JPEG changes the pixels a little: compare it with its own decoding,
    // done here by libjpeg directly and written as a PGM.
    const Bytes jpeg = extraseg::testing::MakeJpeg(w, h, 1, grey, 85);
    WriteFile(dir / "photo.jpg", jpeg);
    // Set by JpegToGrey to the decoded size, which the PGM below needs for its header.
    int jw = 0, jh = 0;
    const std::vector<std::uint8_t> jpegGrey = extraseg::testing::JpegToGrey(jpeg, jw, jh);
    WriteFile(dir / "photo-decoded.pgm", MakePnm(false, 1, jw, jh, 255, Samples(jpegGrey)));
    args.insert(args.end(), {"photo.jpg", "photo-decoded.pgm"});

    const ToolRun run = RunTool(dir, args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> reference = RowsOf(run.out, "reference.pgm");
    // Guards the comparisons below: if the scene gave no rows, empty lists would equal each other
    // and the test would show nothing.
    ASSERT_GE(reference.size(), 10u);
    for (const auto &file : files) EXPECT_EQ(RowsOf(run.out, file.first), reference) << file.first;
    EXPECT_EQ(RowsOf(run.out, "photo.jpg"), RowsOf(run.out, "photo-decoded.pgm"));
    EXPECT_FALSE(RowsOf(run.out, "photo.jpg").empty());
}

TEST(Cli, ColourBecomesGreyWithLumaWeights) {
    // A red square on a green ground: grey 76 on 150, a clear edge only if
    // the weights are the luma ones (their plain mean would be 85 on 85).
    ScratchDir dir;
    std::vector<int> rgb, grey;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const bool inside = x >= 8 && x < 24 && y >= 8 && y < 24;
            // Pure red inside and pure green outside, with blue at zero in both, so the sum of the
            // three parts is 255 everywhere.
            rgb.insert(rgb.end(), {inside ? 255 : 0, inside ? 0 : 255, 0});
            grey.push_back(inside ? extraseg::testing::ExpectedLuma(255, 0, 0) : extraseg::testing::ExpectedLuma(0, 255, 0));
        }
    WriteFile(dir / "colour.ppm", extraseg::testing::MakePnm(false, 3, 32, 32, 255, rgb));
    WriteFile(dir / "grey.pgm", extraseg::testing::MakePnm(false, 1, 32, 32, 255, grey));
    // The threshold of 60 lies below the luma contrast of 150 - 76 = 74, so the square's edge
    // passes; with the plain mean the contrast would be 0 and no row would come out.
    const ToolRun run = RunTool(dir, {"-q", "--threshold", "60", "colour.ppm", "grey.pgm"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Has to be checked before the comparison, since two empty lists would be equal too.
    EXPECT_FALSE(RowsOf(run.out, "colour.ppm").empty());
    EXPECT_EQ(RowsOf(run.out, "colour.ppm"), RowsOf(run.out, "grey.pgm"));
}

// Standard input appears under the name "-" in the rows. It has no file name to go by, so the
// second run shows that a PNG is recognised there from its bytes.
TEST(Cli, ReadsStandardInput) {
    ScratchDir dir;
    const Bytes b = Pgm(ImageB());
    const ToolRun run = RunTool(dir, With(kSmall, {"-"}), std::string(b.begin(), b.end()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Lines(run.out).at(1), "-,up-right,1,5,3,3,200,50,4");
    const Bytes png = extraseg::testing::MakePng(6, 6, PNG_COLOR_TYPE_GRAY, 8, ImageB());
    // Built from iterators because PNG data contains zero bytes, at which a string made from a C
    // pointer would end.
    const ToolRun fromPng = RunTool(dir, With(kSmall, {"-"}), std::string(png.begin(), png.end()));
    EXPECT_EQ(fromPng.out, run.out);
}

// The images a walk finds, in the order of their rows.
std::vector<std::string> WalkedNames(const ToolRun &run) {
    std::vector<std::string> names;
    for (const std::string &line : Lines(run.out)) {
        const std::string name = line.substr(0, line.find(','));
        // Neighbouring rows of one image are merged into one name, but an image that comes back
        // after another is listed again. Comparing with an expected list therefore also checks
        // that each image's rows stay together. An image without rows does not appear, and a name
        // containing a comma would be cut short.
        if (name != "image" && (names.empty() || names.back() != name)) names.push_back(name);
    }
    return names;
}

// The text file in the tree is passed over without a message or a failure, and the names in the
// rows begin with the folder as it was given.
TEST(Cli, WalksDirectoriesWithR) {
    ScratchDir dir;
    WriteFile(dir / "in/b.pgm", Pgm(ImageB()));
    WriteFile(dir / "in/sub/a.png", extraseg::testing::MakePng(6, 6, PNG_COLOR_TYPE_GRAY, 8, ImageA()));
    WriteFile(dir / "in/sub/deeper/b2.pgm", Pgm(ImageB()));
    WriteFile(dir / "in/notes.txt", ToBytes("not an image\n"));
    WriteFile(dir / "in/a-first.pgm", Pgm(ImageA()));
    const ToolRun run = RunTool(dir, With(kSmall, {"-r", "in"}));
    EXPECT_EQ(run.status, 0) << run.err;
    // Sorted by whole path, not by the order of writing: in/a-first.pgm was written last and comes
    // first.
    EXPECT_EQ(WalkedNames(run), (std::vector<std::string>{"in/a-first.pgm", "in/b.pgm", "in/sub/a.png", "in/sub/deeper/b2.pgm"}));
    // Without -r a directory is a bad input like any other.
    const ToolRun flat = RunTool(dir, With(kSmall, {"in", "in/b.pgm"}));
    // Status 1 says that some input failed; the other input of the same run still gives its two
    // rows.
    EXPECT_EQ(flat.status, 1);
    EXPECT_EQ(flat.err, "extraseg: in: is a directory (use -r to walk it)\n");
    EXPECT_EQ(RowsOf(flat.out, "in/b.pgm").size(), 2u);
}

TEST(Cli, WalkOrdersByTheBytesOfThePaths) {
    ScratchDir dir;
    // Names alike in their first bytes, a longer name that is a prefix
    // plus more, a folder between files, and bytes above 0x7f, which
    // come after every ASCII byte.
    const std::vector<std::string> expected = {
        "in/long-common-head-10.pgm", "in/long-common-head-2.pgm", "in/long-common-head.pgm",
        "in/long-common-head.pgm.pgm", "in/long-common-head/x.pgm", "in/z.pgm", "in/\xc3\xa9.pgm"};
    // Written in reverse, so that an output which merely followed the order of creation would not
    // match.
    for (auto it = expected.rbegin(); it != expected.rend(); ++it) WriteFile(dir / *it, Pgm(ImageB()));
    const ToolRun run = RunTool(dir, With(kSmall, {"-r", "in"}));
    EXPECT_EQ(run.status, 0) << run.err;
    // The bytes after the common head decide: '-' is 0x2d, '.' is 0x2e and '/' is 0x2f, so the
    // file in the folder comes after the files beside it. "-10" precedes "-2" because '1' is less
    // than '2', and a name that ends first precedes its continuation.
    EXPECT_EQ(WalkedNames(run), expected);
}

TEST(Cli, WalkTakesLinksToFilesButNotToFolders) {
    ScratchDir dir;
    WriteFile(dir / "in/b.pgm", Pgm(ImageB()));
    WriteFile(dir / "in/sub/c.pgm", Pgm(ImageA()));
    namespace fs = std::filesystem;
    // A relative target is resolved from the folder that holds the link, so this one leads to
    // in/b.pgm.
    fs::create_symlink("../b.pgm", dir / "in/sub/link.pgm");
    fs::create_directory_symlink("..", dir / "in/sub/up");  // followed, the walk would never end
    // Its extension is that of an image, but there is nothing behind it; the walk must leave it
    // out and not report a missing file.
    fs::create_symlink("nowhere.pgm", dir / "in/dangling.pgm");
    ASSERT_EQ(::mkfifo((dir / "in/fifo.pgm").c_str(), 0600), 0);  // opened, it would block the walk
    // The prefix is the folder as typed, with a slash added if it does not end in one: "in" gives
    // "in/", while "in//" keeps both slashes.
    const struct {
        std::string given, prefix;
    } spellings[] = {{"in", "in/"}, {"in/", "in/"}, {"./in", "./in/"}, {"in//", "in//"}};
    for (const auto &spelling : spellings) {
        const ToolRun run = RunTool(dir, With(kSmall, {"-r", spelling.given}));
        // The dangling link, the pipe and the link to a folder are left out silently: a reported
        // failure would make the status 1.
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string &p = spelling.prefix;
        // The image behind link.pgm is listed twice, under its own path and under the link's.
        EXPECT_EQ(WalkedNames(run), (std::vector<std::string>{p + "b.pgm", p + "sub/c.pgm", p + "sub/link.pgm"}))
            << spelling.given;
    }
}

// Several images of different sizes, so that parallel jobs finish out of
// order, with a bad file among them.
std::vector<std::string> ManyImages(const ScratchDir &dir) {
    std::vector<std::string> names;
    for (int i = 0; i < 24; ++i) {
        // The factors scatter the sizes over widths 24 to 173 and heights 20 to 139 without any
        // randomness. Image 4 is 172 wide (148 + 24) and image 5 is 59 wide (185 % 150 + 24), so a
        // small image often follows a large one.
        const int w = 24 + (i * 37) % 150, h = 20 + (i * 53) % 120;
        const std::string name = "img" + std::to_string(i) + (i % 2 ? ".png" : ".pgm");
        const std::vector<std::uint8_t> grey = extraseg::testing::EdgeScene(w, h);
        WriteFile(dir / name, i % 2 ? extraseg::testing::MakePng(w, h, PNG_COLOR_TYPE_GRAY, 8, Samples(grey))
                                    : extraseg::testing::MakePnm(false, 1, w, h, 255, Samples(grey)));
        names.push_back(name);
        // The missing file stands at index 10, in the midst of the good ones.
        // ShowsProgressOnlyOnATerminal takes the first five names and relies on their being good.
        if (i == 9) names.push_back("missing.pgm");
    }
    return names;
}

// The run with one job sets the standard for the rows and the error text; the others must match it
// byte for byte.
TEST(Cli, RowOrderDoesNotDependOnJobs) {
    ScratchDir dir;
    const std::vector<std::string> names = ManyImages(dir);
    const ToolRun one = RunTool(dir, With({"-q", "--codes", "--jobs", "1"}, names));
    const ToolRun eight = RunTool(dir, With({"-q", "--codes", "--jobs", "8"}, names));
    // No --jobs here, so the program's own choice of their number is covered too.
    const ToolRun all = RunTool(dir, With({"-q", "--codes"}, names));
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(eight.status, 1);
    EXPECT_EQ(one.err, "extraseg: missing.pgm: No such file or directory\n");
    EXPECT_EQ(eight.err, one.err);
    // Enough rows that output mixed up between jobs would have room to show.
    ASSERT_GT(Lines(one.out).size(), 100u);
    EXPECT_EQ(eight.out, one.out);
    EXPECT_EQ(all.out, one.out);
    // The rows come image by image, in the order given.
    std::size_t at = 0;
    // The position in the names moves forward only. Images without rows are stepped over, but a
    // row whose image lies behind the position sends it off the end, and the assertion names that
    // image.
    for (const std::string &line : Lines(one.out)) {
        const std::string name = line.substr(0, line.find(','));
        if (name == "image") continue;
        while (at < names.size() && names[at] != name) ++at;
        ASSERT_LT(at, names.size()) << name << " is out of order";
    }
}

// The jobs begin on a walk's files while it is still read, in the order
// the folders list them; what comes out must be the run of one job: rows
// in path order, the failures and the skipped files at their places, the
// same summary.
TEST(Cli, WalkedRowsDoNotDependOnJobs) {
    // With 300 small files in three folders the jobs have work while the walk is still going on.
    ScratchDir dir;
    std::vector<std::string> expected;
    for (int i = 0; i < 300; ++i) {
        const int w = 16 + (i * 37) % 60, h = 12 + (i * 53) % 40;
        // Multiples of 3 go to in/sub/, the other multiples of 7 to in/sub/deeper/ and the rest to
        // in/. The letter alternates with the number, so path order differs from the order of
        // writing: 7 becomes in/sub/deeper/b7.pgm, 9 in/sub/b9.pgm and 10 in/a10.pgm.
        const std::string name = (i % 3 == 0 ? "in/sub/" : i % 7 == 0 ? "in/sub/deeper/" : "in/") +
                                 std::string(i % 2 ? "b" : "a") + std::to_string(i) + ".pgm";
        WriteFile(dir / name, extraseg::testing::MakePnm(false, 1, w, h, 255, Samples(extraseg::testing::EdgeScene(w, h))));
        expected.push_back(name);
    }
    WriteFile(dir / "in/sub/notes.txt", ToBytes("not an image\n"));
    WriteFile(dir / "in/readme", ToBytes("nor this\n"));
    // The header promises 40 x 30 = 1200 bytes and three follow. Together with the PNG below,
    // which breaks off after its signature, this gives the two failures of the summary; the two
    // text files above are its skipped ones.
    WriteFile(dir / "in/sub/deeper/cut.pgm", ToBytes("P5\n40 30\n255\nabc"));
    WriteFile(dir / "in/m-bad.png", ToBytes("\x89PNG\r\n\x1a\nnot the rest of one"));
    // Strings compare byte by byte as unsigned values, which is the order that the walk keeps.
    std::sort(expected.begin(), expected.end());
    // The summary line without its seconds and speed.
    const auto summary = [](const ToolRun &run) {
        // An empty error output gives an empty summary, which then fails a comparison below and
        // does not crash here.
        const std::string last = Lines(run.err).empty() ? "" : Lines(run.err).back();
        // The inner search finds the " s," after the seconds, the outer one the last ", " before
        // it. From "2 images, 4 paths, 0.01 s, 9.5 megapixels/s" there remains "2 images, 4
        // paths".
        return last.substr(0, last.rfind(", ", last.rfind(" s,")));
    };
    const ToolRun one = RunTool(dir, {"--codes", "--jobs", "1", "-r", "in"});
    EXPECT_EQ(one.status, 1);
    // Two failures and the summary; the skipped files get no line of their own and are just
    // counted.
    ASSERT_EQ(Lines(one.err).size(), 3u) << one.err;
    EXPECT_EQ(Lines(one.err).at(0).rfind("extraseg: in/m-bad.png: ", 0), 0u) << one.err;
    EXPECT_EQ(Lines(one.err).at(1).rfind("extraseg: in/sub/deeper/cut.pgm: ", 0), 0u) << one.err;
    EXPECT_EQ(summary(one).rfind("extraseg: 302 images (2 failed), 2 other files skipped, ", 0), 0u) << one.err;
    // The full list is expected, so every generated image must give at least one row; the two
    // broken ones give none.
    EXPECT_EQ(WalkedNames(one), expected);
    for (const char *jobs : {"2", "5", "16"}) {
        const ToolRun many = RunTool(dir, {"--codes", "--jobs", jobs, "-r", "in"});
        EXPECT_EQ(many.status, 1) << jobs;
        EXPECT_EQ(many.out, one.out) << jobs << " jobs";
        ASSERT_EQ(Lines(many.err).size(), 3u) << many.err;
        EXPECT_EQ(Lines(many.err).at(0), Lines(one.err).at(0)) << jobs;
        EXPECT_EQ(Lines(many.err).at(1), Lines(one.err).at(1)) << jobs;
        EXPECT_EQ(summary(many), summary(one)) << jobs;
    }
}

TEST(Cli, SpareJobsGoToTheScansWithTheSameRows) {
    // Fewer images than jobs: each scan gets the spare ones, and its rows
    // stay those of a scan on one thread.
    ScratchDir dir;
    // Noise: paths start in every part of the image.
    std::vector<int> noise(1100 * 900);
    // The fixed seed makes each run see the same picture. The standard lays down the output of
    // mt19937 but not that of its distributions, so the plain remainder below keeps the levels
    // alike on every platform.
    std::mt19937 random(3);
    for (int &level : noise) level = static_cast<int>(random() % 256);
    WriteFile(dir / "big.pgm", extraseg::testing::MakePnm(false, 1, 1100, 900, 255, noise));
    WriteFile(dir / "b.pgm", Pgm(ImageB()));
    // A single image leaves all the further jobs to its scan. With three inputs, 2 jobs leave none
    // to spare and 8 leave five; the tiny image between the two big ones finishes long before
    // them.
    for (const std::vector<std::string> &inputs : {std::vector<std::string>{"big.pgm"},
                                                   std::vector<std::string>{"big.pgm", "b.pgm", "big.pgm"}}) {
        const ToolRun one = RunTool(dir, With({"-q", "--codes", "--curves", "--threshold", "60", "--jobs", "1"}, inputs));
        ASSERT_EQ(one.status, 0) << one.err;
        // Over a thousand rows, so that a path lost, doubled or moved where the work is divided
        // would show.
        ASSERT_GT(Lines(one.out).size(), 1000u);
        for (const char *jobs : {"2", "8", "16"}) {
            const ToolRun many = RunTool(dir, With({"-q", "--codes", "--curves", "--threshold", "60", "--jobs", jobs}, inputs));
            EXPECT_EQ(many.status, 0) << many.err;
            EXPECT_EQ(many.out, one.out) << jobs << " jobs, " << inputs.size() << " inputs";
        }
    }
}

TEST(Cli, ReportsBadFilesAndDoesTheRest) {
    ScratchDir dir;
    const std::vector<std::uint8_t> grey = extraseg::testing::EdgeScene(64, 48);
    const Bytes png = extraseg::testing::MakePng(64, 48, PNG_COLOR_TYPE_GRAY, 8, Samples(grey));
    Bytes jpeg = extraseg::testing::MakeJpeg(64, 48, 1, grey, 90);
    // Half of the file: the signature and header are whole, so the format is recognised and the
    // fault turns up while the pixels are read.
    WriteFile(dir / "truncated.png", Bytes(png.begin(), png.begin() + static_cast<long>(png.size() / 2)));
    WriteFile(dir / "truncated.jpg", Bytes(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)));
    Bytes corrupt = png;
    // The signature takes 8 bytes, the chunk's length and type 4 each and its data 13, so the
    // checksum fills bytes 29 to 32 and this is the second of them.
    corrupt[30] ^= 0xff;  // the header's checksum
    WriteFile(dir / "corrupt.png", corrupt);
    // Named outright, a text file is a failure; a walk with -r would merely skip it.
    WriteFile(dir / "notes.txt", ToBytes("hello\n"));
    WriteFile(dir / "empty.pgm", Bytes{});
    // A header without any pixels. That the message speaks of the size and not of truncated data
    // shows that the limit is applied before the pixels are wanted. 70000 x 70000 is 4900000000,
    // which does not fit in 32 bits either.
    WriteFile(dir / "huge.pgm", ToBytes("P5\n70000 70000\n255\n"));
    WriteFile(dir / "bitmap.pbm", ToBytes("P4\n8 1\n\x0f"));
    std::filesystem::create_directories(dir / "folder");
    WriteFile(dir / "good.pgm", Pgm(ImageB()));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing.png", "No such file or directory"},
        {"truncated.png", "truncated PNG data"},
        {"truncated.jpg", "truncated JPEG data"},
        {"corrupt.png", "corrupt PNG data (IHDR: CRC error)"},
        {"notes.txt", "unsupported file type (supported: PGM/PPM, PNG and JPEG)"},
        {"empty.pgm", "empty file"},
        {"huge.pgm", "image of 70000 x 70000 pixels exceeds --max-pixels 100000000"},
        {"bitmap.pbm", "unsupported PNM type P4"},
        {"folder", "is a directory (use -r to walk it)"},
    };
    std::vector<std::string> args = kSmall;
    args.push_back("good.pgm");
    std::string expected;
    for (const auto &c : cases) {
        args.push_back(c.first);
        // A good image after each bad one shows that no failure spoils the next input.
        args.push_back("good.pgm");
        expected += "extraseg: " + c.first + ": " + c.second + "\n";
    }
    const ToolRun run = RunTool(dir, args);
    EXPECT_EQ(run.status, 1);
    // The whole error text is compared, so the messages must also come in the order of the inputs.
    EXPECT_EQ(run.err, expected);
    // The good image is given once at the start and once after each of the 9 bad files: 10 times 2
    // rows.
    EXPECT_EQ(RowsOf(run.out, "good.pgm").size(), 2 * (cases.size() + 1));

    // The limit can be set lower; at the limit an image is read.
    const ToolRun over = RunTool(dir, With(kSmall, {"--max-pixels", "35", "good.pgm"}));
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err, "extraseg: good.pgm: image of 6 x 6 pixels exceeds --max-pixels 35\n");
    const ToolRun at = RunTool(dir, With(kSmall, {"--max-pixels", "36", "good.pgm"}));
    EXPECT_EQ(at.status, 0) << at.err;

    // A region that does not fit the image is that image's failure.
    const ToolRun roi = RunTool(dir, With(kSmall, {"--roi", "0,100,0,100", "good.pgm"}));
    // The region is well formed by itself and can be judged only against an image, hence status 1
    // and not the 2 of a refused command line.
    EXPECT_EQ(roi.status, 1);
    EXPECT_EQ(roi.err, "extraseg: good.pgm: roi (0, 100, 0, 100) does not lie inside the image of width 6 and height 6\n");
}

TEST(Cli, RefusesBadCommandLines) {
    ScratchDir dir;
    WriteFile(dir / "b.pgm", Pgm(ImageB()));
    // Each case pairs the arguments with the text expected between the program's name and the
    // hint. Among the short options run together, -rx must blame the x alone, -qj takes the next
    // argument as the number of jobs, and -rqj has nothing left to take. Some cases combine
    // options that are valid singly, and two give no image at all.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--bogus", "b.pgm"}, "unknown option '--bogus'"},
        {{"-x", "b.pgm"}, "unknown option '-x'"},
        {{"b.pgm", "--period"}, "option '--period' needs a value"},
        {{"--period", "1", "b.pgm"}, "--period must be between 2 and 252, got 1"},
        {{"--period", "253", "b.pgm"}, "--period must be between 2 and 252, got 253"},
        {{"--threshold=256", "b.pgm"}, "--threshold must be between 0 and 255, got 256"},
        {{"--threshold", "2x", "b.pgm"}, "--threshold must be an integer, not '2x'"},
        {{"--min-length", "0", "b.pgm"}, "--min-length must be at least 1, got 0"},
        {{"--step", "-1", "b.pgm"}, "--step must be at least 1, got -1"},
        {{"--min-slope", "steep", "b.pgm"}, "--min-slope must be a number, not 'steep'"},
        {{"--min-slope", "inf", "b.pgm"}, "--min-slope must be a finite number, got inf"},
        {{"--roi", "5,2,0,4", "b.pgm"}, "--roi must have 0 <= x_min <= x_max and 0 <= y_min <= y_max, got (5, 2, 0, 4)"},
        {{"--roi", "0,2,0", "b.pgm"}, "--roi must be four integers X0,X1,Y0,Y1, not '0,2,0'"},
        {{"--format", "xml", "b.pgm"}, "--format must be csv or jsonl, not 'xml'"},
        {{"--jobs", "0", "b.pgm"}, "--jobs must be an integer from 1 to 1024, not '0'"},
        {{"--max-pixels", "0", "b.pgm"}, "--max-pixels must be an integer from 1 to 2147483647, not '0'"},
        {{"--codes=yes", "b.pgm"}, "option '--codes' takes no value"},
        {{"-rx", "b.pgm"}, "unknown option '-x'"},
        {{"-qj", "b.pgm"}, "--jobs must be an integer from 1 to 1024, not 'b.pgm'"},
        {{"-rqj"}, "option '-j' needs a value"},
        {{"--overlay", "out.jpg", "b.pgm"}, "--overlay FILE must end in .png or .svg, not 'out.jpg'"},
        {{"--overlay-format", "gif", "b.pgm"}, "--overlay-format must be png or svg, not 'gif'"},
        {{"--overlay", "o.png", "--overlay-dir", "d", "b.pgm"}, "--overlay and --overlay-dir cannot be used together"},
        {{"--overlay", "o.png", "b.pgm", "b.pgm"},
         "--overlay FILE takes exactly one input image, not 2; use --overlay-dir DIR for several"},
        {{"--curves", "--threshold", "0", "b.pgm"},
         "--curves with --threshold 0 are refused: every crack of a flat area then passes, so the number of walks "
         "grows without bound; set --force to run them anyway"},
        {{"--min-length", "17", "b.pgm"},
         "--min-length 17 is longer than --period 16: without --curves no path has more cracks than that, so "
         "none would be reported"},
        {{"-", "b.pgm", "-"}, "standard input ('-') can be read only once"},
        {{"--segments", "--codes", "b.pgm"}, "--codes belongs to paths and cannot be used with --segments"},
        {{}, "no input image given"},
        {{"-q"}, "no input image given"},
    };
    for (const auto &c : cases) {
        const ToolRun run = RunTool(dir, c.first);
        // Status 2 sets a refused command line apart from the 1 of inputs that failed.
        EXPECT_EQ(run.status, 2) << c.second;
        EXPECT_EQ(run.err, "extraseg: " + c.second + "\n" + kTryHelp + "\n");
        // Not even the CSV header may come out, though most of these cases name a readable image.
        EXPECT_EQ(run.out, "") << c.second;
    }
    // Several cases ask for this overlay; the refusal must come before anything is written.
    EXPECT_FALSE(std::filesystem::exists(dir / "o.png"));
}

TEST(Cli, CurvesWithThresholdZeroRunWithForce) {
    ScratchDir dir;
    // Flat, so each difference is 0 and still passes a threshold of 0. The image is kept to 25
    // pixels because the walks multiply quickly when every crack passes.
    WriteFile(dir / "flat.pgm", Pgm(std::vector<int>(25, 128), 5, 5));
    const ToolRun run = RunTool(dir, {"-q", "--curves", "--threshold", "0", "--force", "--min-length", "3",
                                      "--period", "3", "flat.pgm"});
    EXPECT_EQ(run.status, 0) << run.err;
    // More than the header: with --force the scan really ran and found paths.
    EXPECT_GT(Lines(run.out).size(), 1u);
}

TEST(Cli, HelpVersionAndSummary) {
    ScratchDir dir;
    const ToolRun help = RunTool(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    // A reverse search limited to position 0 returns 0 exactly when the text begins with the
    // pattern.
    EXPECT_EQ(help.out.rfind("Usage: extraseg [OPTION]... IMAGE...\n", 0), 0u);
    EXPECT_NE(help.out.find("--threshold N"), std::string::npos);
    EXPECT_EQ(help.err, "");
    // Help asked for first wins over the unknown option after it.
    EXPECT_EQ(RunTool(dir, {"-h", "--bogus"}).status, 0);
    const ToolRun version = RunTool(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("extraseg ") + EXTRASEG_VERSION + "\n");

    WriteFile(dir / "a.pgm", Pgm(ImageA()));
    WriteFile(dir / "b.pgm", Pgm(ImageB()));
    // Relies on -q being the first entry of kSmall; with it there would be no summary to read.
    std::vector<std::string> loud(kSmall.begin() + 1, kSmall.end());  // without -q
    const ToolRun two = RunTool(dir, With(loud, {"a.pgm", "b.pgm"}));
    EXPECT_EQ(two.status, 0);
    int images = 0, paths = 0;
    double seconds = -1, rate = -1;
    char end = 0;
    // The final %c takes the character after "megapixels/s", so a count of 5 shows that the line
    // matched to its end. Seconds and rate start at -1, which the checks below would catch if they
    // had not been read.
    EXPECT_EQ(std::sscanf(two.err.c_str(), "extraseg: %d images, %d paths, %lf s, %lf megapixels/s%c", &images, &paths,
                          &seconds, &rate, &end),
              5)
        << two.err;
    EXPECT_EQ(images, 2);
    // Two paths from each of the two images.
    EXPECT_EQ(paths, 4);
    EXPECT_GE(seconds, 0.0);
    EXPECT_GE(rate, 0.0);
    EXPECT_EQ(end, '\n');
    EXPECT_EQ(Lines(two.err).size(), 1u);
    const ToolRun failed = RunTool(dir, With(loud, {"a.pgm", "nothing.pgm"}));
    EXPECT_EQ(Lines(failed.err).at(0), "extraseg: nothing.pgm: No such file or directory");
    // The failed image is counted among the 2, while the 2 paths come from a.pgm alone.
    EXPECT_EQ(Lines(failed.err).at(1).rfind("extraseg: 2 images (1 failed), 2 paths, ", 0), 0u) << failed.err;
}

TEST(Cli, ShowsProgressOnlyOnATerminal) {
    ScratchDir dir;
    const std::vector<std::string> names = ManyImages(dir);
    // The first five names come before missing.pgm in the list, so the run can end with status 0.
    std::vector<std::string> good(names.begin(), names.begin() + 5);
    ToolRun run;
    // Returns false when no terminal can be provided; the test is then skipped, not failed.
    if (!extraseg::testing::RunToolOnTerminal(dir, With({"--jobs", "2"}, good), run))
        GTEST_SKIP() << "script(1) is not installed";
    EXPECT_EQ(run.status, 0) << run.err;
    // A carriage return followed by the bar's bracket: the bar is redrawn on the same line.
    EXPECT_NE(run.err.find("\r["), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("/5 images, "), std::string::npos) << run.err;
    // The bar is wiped before the summary, which stays.
    EXPECT_NE(run.err.find("\r\033[Kextraseg: 5 images, "), std::string::npos) << run.err;
    // The bar goes to the error output, so the rows are the same as those of a quiet run away from
    // a terminal.
    EXPECT_EQ(run.out, RunTool(dir, With({"-q"}, good)).out);

    // Also covers --quiet, the long spelling of -q, which silences both the bar and the summary.
    ASSERT_TRUE(extraseg::testing::RunToolOnTerminal(dir, With({"--quiet"}, good), run));
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(extraseg::testing::RunToolOnTerminal(dir, {good[0]}, run));
    EXPECT_EQ(run.err.find('['), std::string::npos) << run.err;  // one image: no bar
    // Away from a terminal there is no bar either (the summary alone).
    EXPECT_EQ(Lines(RunTool(dir, good).err).size(), 1u);
}

std::size_t CountColour(const extraseg::testing::PngPixels &png, const std::uint8_t *colour) {
    std::size_t count = 0;
    // Goes pixel by pixel, three samples at a time, so a colour that straddles two pixels is not
    // counted. The picture must be RGB. Adding 2 on the left side avoids subtracting from an
    // unsigned size, which would wrap for an empty picture.
    for (std::size_t i = 0; i + 2 < png.samples.size(); i += 3)
        if (std::equal(colour, colour + 3, png.samples.begin() + static_cast<long>(i))) ++count;
    return count;
}

TEST(Cli, WritesPngOverlays) {
    ScratchDir dir;
    const std::vector<std::uint8_t> grey = extraseg::testing::EdgeScene(64, 48);
    WriteFile(dir / "scene.pgm", extraseg::testing::MakePnm(false, 1, 64, 48, 255, Samples(grey)));
    const ToolRun run = RunTool(dir, {"-q", "--overlay", "scene.png", "scene.pgm"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string file = ReadFile(dir / "scene.png");
    const auto png = extraseg::testing::ReadPngFile(Bytes(file.begin(), file.end()));
    // Small images are enlarged; the test asks the tool's own function for the factor and does not
    // repeat its rule.
    const int scale = extraseg::tool::OverlayScale(64, 48);
    EXPECT_EQ(png.width, 64 * scale);
    EXPECT_EQ(png.height, 48 * scale);
    EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(png.bitDepth, 8);
    // Both colours must be there, so paths of both directions were drawn.
    EXPECT_GT(CountColour(png, extraseg::tool::kUpRightColour), 100u);
    EXPECT_GT(CountColour(png, extraseg::tool::kUpLeftColour), 100u);
    // The top-left corner, far from any edge, is the dimmed image.
    const std::uint8_t level = extraseg::tool::DimmedLevel(grey[0]);
    EXPECT_EQ(png.samples[0], level);
    EXPECT_EQ(png.samples[1], level);
    EXPECT_EQ(png.samples[2], level);

    // An overlay that cannot be written fails that image; its rows still come.
    const ToolRun bad = RunTool(dir, {"-q", "--overlay", "no/such/dir/o.png", "scene.pgm"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "extraseg: scene.pgm: cannot write overlay no/such/dir/o.png: No such file or directory\n");
    EXPECT_EQ(bad.out, run.out);
}

// The base64 text of the first data URI in `svg`, decoded.
Bytes EmbeddedPng(const std::string &svg) {
    const std::string marker = "data:image/png;base64,";
    const std::size_t begin = svg.find(marker);
    // Without a picture the result is empty, and decoding it in the caller then fails with a
    // message.
    if (begin == std::string::npos) return {};
    const std::size_t end = svg.find('"', begin);
    const std::string text = svg.substr(begin + marker.size(), end - begin - marker.size());
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    Bytes bytes;
    unsigned bits = 0, count = 0;
    for (char c : text) {
        if (c == '=') break;
        // Each character adds 6 bits at the low end, and a byte is taken from the top of those
        // still waiting. For "iV", the values 34 and 21 make 100010010101: the first eight bits
        // are 0x89, the first byte of any PNG, and four bits wait. Used bits stay in the variable,
        // but the cast to 8 bits drops them and unsigned shifts may push them out freely.
        bits = (bits << 6) | static_cast<unsigned>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return bytes;
}

TEST(Cli, WritesSvgOverlays) {
    ScratchDir dir;
    const std::vector<std::uint8_t> grey = extraseg::testing::EdgeScene(64, 48);
    WriteFile(dir / "scene.pgm", extraseg::testing::MakePnm(false, 1, 64, 48, 255, Samples(grey)));
    // The ending in capitals must be accepted as SVG too.
    const ToolRun run = RunTool(dir, {"-q", "--overlay", "scene.SVG", "scene.pgm"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string svg = ReadFile(dir / "scene.SVG");
    std::string problem;
    EXPECT_TRUE(extraseg::testing::IsWellFormedXml(svg, problem)) << problem;
    std::size_t polylines = 0;
    // Each search starts one character after the last hit, so every element is counted once.
    for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1))
        ++polylines;
    // One polyline for each row; the header line is taken off.
    EXPECT_EQ(polylines, Lines(run.out).size() - 1);
    EXPECT_NE(svg.find("viewBox=\"0 0 64 48\""), std::string::npos);
    // The picture underneath is the dimmed image itself.
    extraseg::tool::GreyImage embedded;
    std::string error;
    const Bytes png = EmbeddedPng(svg);
    // The limit of 2^20 pixels is far above the 64 x 48 = 3072 expected.
    ASSERT_TRUE(extraseg::tool::DecodeImage(png.data(), png.size(), 1u << 20, embedded, error)) << error;
    // Unlike the PNG overlay, the embedded picture keeps the size of the input, and the paths are
    // drawn in its units through the viewBox.
    ASSERT_EQ(embedded.width, 64);
    ASSERT_EQ(embedded.height, 48);
    for (std::size_t i = 0; i < grey.size(); ++i)
        ASSERT_EQ(embedded.pixels[i], extraseg::tool::DimmedLevel(grey[i])) << i;
}

TEST(Cli, WritesOneOverlayPerInputIntoADirectory) {
    ScratchDir dir;
    WriteFile(dir / "one/x.pgm", Pgm(ImageB()));
    WriteFile(dir / "two/x.pgm", Pgm(ImageA()));
    WriteFile(dir / "y.png", extraseg::testing::MakePng(6, 6, PNG_COLOR_TYPE_GRAY, 8, ImageA()));
    const Bytes b = Pgm(ImageB());
    // The two files called x.pgm would land on the same overlay name, so the second gets "-2".
    // Standard input is named "stdin", and out/new does not exist beforehand, so both levels have
    // to be created.
    const ToolRun run = RunTool(dir, With(kSmall, {"--overlay-dir", "out/new", "one/x.pgm", "two/x.pgm", "y.png", "-"}),
                                std::string(b.begin(), b.end()));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char *name : {"out/new/x.overlay.png", "out/new/x-2.overlay.png", "out/new/y.overlay.png",
                             "out/new/stdin.overlay.png"}) {
        const std::string file = ReadFile(dir / name);
        // The 6 pixels of the width are enlarged 4 times.
        EXPECT_EQ(extraseg::testing::ReadPngFile(Bytes(file.begin(), file.end())).width, 24) << name;
    }
    const ToolRun svg = RunTool(dir, With(kSmall, {"--overlay-dir", "svgs", "--overlay-format", "svg", "y.png"}));
    ASSERT_EQ(svg.status, 0) << svg.err;
    std::string problem;
    EXPECT_TRUE(extraseg::testing::IsWellFormedXml(ReadFile(dir / "svgs/y.overlay.svg"), problem)) << problem;
}

// A 60 x 60 bright square on a 100 x 100 dark image: four segments.
Bytes SquarePgm() {
    std::vector<int> pixels;
    // The bright columns and rows are 20 to 79, which makes 60 each way.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) pixels.push_back(x >= 20 && x < 80 && y >= 20 && y < 80 ? 180 : 60);
    return Pgm(pixels, 100, 100);
}

TEST(Cli, SegmentsGiveRowsOfEveryAttributeAndOverlaysOfLines) {
    ScratchDir dir;
    WriteFile(dir / "square.pgm", SquarePgm());
    const ToolRun csv = RunTool(dir, {"-q", "--segments", "--overlay", "s.svg", "square.pgm"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> lines = Lines(csv.out);
    // The header and one row for each side: the pieces of a side must have been joined into one
    // segment.
    ASSERT_EQ(lines.size(), 5u) << csv.out;
    EXPECT_EQ(lines[0], "image,x1,y1,x2,y2,length,left_level,right_level,residual,score");
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // In the order of the header: the ends in 0 to 3, then length, left level, right level,
        // residual and score.
        float v[9];
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "square.pgm,%f,%f,%f,%f,%f,%f,%f,%f,%f", &v[0], &v[1], &v[2], &v[3],
                              &v[4], &v[5], &v[6], &v[7], &v[8]),
                  9)
            << lines[i];
        // Sides between pixel centres 19 | 20 and 79 | 80: OpenCV's 19.5 and 79.5.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(std::min(std::fabs(v[k] - 19.5f), std::fabs(v[k] - 79.5f)), 0, 0.05);
        // From 19.5 to 79.5.
        EXPECT_NEAR(v[4], 60, 0.1);
        // Bright on the left and dark on the right for all four, since the ends are ordered by
        // polarity. The square's right side therefore runs upwards and has its second end at the
        // top right corner.
        EXPECT_NEAR(v[5], 180, 1);
        EXPECT_NEAR(v[6], 60, 1);
    }
    const std::string svg = ReadFile(dir / "s.svg");
    std::string problem;
    EXPECT_TRUE(extraseg::testing::IsWellFormedXml(svg, problem)) << problem;
    std::size_t drawn = 0;
    // The blank in the pattern keeps out longer element names that begin with "line", and
    // "<polyline" does not match either.
    for (std::size_t at = svg.find("<line "); at != std::string::npos; at = svg.find("<line ", at + 1)) ++drawn;
    EXPECT_EQ(drawn, 4u);
    // In the overlay's grid units the square's sides are at 20 and 80.
    EXPECT_NE(svg.find("x2=\"80.000\" y2=\"20.000\""), std::string::npos) << svg.substr(svg.find("<g class=\"segments\""));

    const ToolRun jsonl = RunTool(dir, {"-q", "--segments", "--format", "jsonl", "--overlay", "s.png", "square.pgm"});
    ASSERT_EQ(jsonl.status, 0) << jsonl.err;
    const std::vector<std::string> rows = Lines(jsonl.out);
    // Four rows without a header line.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].rfind("{\"image\":\"square.pgm\",\"x1\":", 0), 0u) << rows[0];
    EXPECT_NE(rows[0].find(",\"residual\":"), std::string::npos);
    // The PNG overlay is the enlarged image.
    extraseg::tool::GreyImage picture;
    std::string error;
    const Bytes png = ToBytes(ReadFile(dir / "s.png"));
    // The limit of 2^22 = 4194304 pixels leaves room for the enlarged picture: even 20 times 100 x
    // 100 would be 4000000.
    ASSERT_TRUE(extraseg::tool::DecodeImage(png.data(), png.size(), 1u << 22, picture, error)) << error;
    const int scale = extraseg::tool::OverlayScale(100, 100);
    EXPECT_EQ(picture.width, 100 * scale);
    EXPECT_EQ(picture.height, 100 * scale);
}

}  // namespace
