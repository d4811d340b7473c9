// Command-line parsing: the values that reach the detector and the runner.
#include "options.h"
#include "output.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using extraseg::tool::Options;
using extraseg::tool::ParseOptions;

// Runs ParseOptions on the words as a process would receive them, with a program name put in front
// as argv[0]. The vector is taken by value, so the insertion leaves the caller's case table as it
// was.
bool Parse(std::vector<std::string> args, Options &options, std::string &error) {
    args.insert(args.begin(), "extraseg");
    // The pointers are collected only after the insertion, which may move the strings, and they
    // hold only while args lives, that is until this function returns. No null pointer ends the
    // list, so the count is what bounds it.
    std::vector<const char *> argv;
    for (const std::string &arg : args) argv.push_back(arg.c_str());
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), options, error);
}

// The detector's expected values come from a fresh Params rather than from literals, so a changed
// library default needs no change here.
TEST(Options, DefaultsAreTheLibrarysParams) {
    Options options;
    std::string error;
    ASSERT_TRUE(Parse({"x.png"}, options, error)) << error;
    const extraseg::Params d;
    EXPECT_EQ(options.params.period, d.period);
    EXPECT_EQ(options.params.minLength, d.minLength);
    EXPECT_EQ(options.params.threshold, d.threshold);
    EXPECT_EQ(options.params.step, d.step);
    EXPECT_EQ(options.params.minSlope, d.minSlope);
    EXPECT_FALSE(options.params.region.has_value());
    EXPECT_FALSE(options.params.curves);
    EXPECT_EQ(options.maxPixels, extraseg::tool::kDefaultMaxPixels);
    EXPECT_EQ(options.jobs, 0);
    EXPECT_EQ(options.inputs, std::vector<std::string>{"x.png"});
}

// Each case pairs the words of a command line with a predicate on the parsed Options; all of them
// must parse successfully.
TEST(Options, ReadsEveryValueInEitherSpelling) {
    struct Case {
        std::vector<std::string> args;
        std::function<bool(const Options &)> holds;
        const char *what;
    };
    // Some predicates also pin down what was not set. For "-rj 3 x" a single input shows that the
    // 3 was taken as the value of -j, and for the words after "--" a false quiet shows that "-q"
    // became an input. The slopes 0.5 and -2 are exact in binary, so comparing floats with == is
    // sound.
    const std::vector<Case> cases = {
        {{"--period", "24", "x"}, [](const Options &o) { return o.params.period == 24; }, "period"},
        {{"--period=24", "x"}, [](const Options &o) { return o.params.period == 24; }, "period="},
        {{"--min-slope", "0.5", "x"}, [](const Options &o) { return o.params.minSlope == 0.5f; }, "min-slope"},
        {{"--min-slope=-2", "x"}, [](const Options &o) { return o.params.minSlope == -2.0f; }, "negative slope"},
        {{"--min-length", "5", "x"}, [](const Options &o) { return o.params.minLength == 5; }, "min-length"},
        {{"--threshold", "0", "x"}, [](const Options &o) { return o.params.threshold == 0; }, "threshold"},
        {{"--step", "3", "x"}, [](const Options &o) { return o.params.step == 3; }, "step"},
        {{"--roi", "1,5,2,6", "x"},
         [](const Options &o) {
             // The region is optional, so it is tested before it is dereferenced. The four numbers
             // are both x bounds, then both y bounds: "1,5,2,6" means x from 1 to 5 and y from 2
             // to 6, not two corners.
             const auto &r = o.params.region;
             return r && r->xMin == 1 && r->xMax == 5 && r->yMin == 2 && r->yMax == 6;
         },
         "roi"},
        {{"--curves", "--min-length", "40", "x"},
         [](const Options &o) { return o.params.curves && o.params.minLength == 40; }, "curves"},
        {{"--curves", "--threshold", "0", "--force", "x"},
         [](const Options &o) { return o.params.curves && o.force; }, "force"},
        {{"-j4", "x"}, [](const Options &o) { return o.jobs == 4; }, "-j4"},
        {{"-j", "4", "x"}, [](const Options &o) { return o.jobs == 4; }, "-j 4"},
        {{"--jobs=16", "x"}, [](const Options &o) { return o.jobs == 16; }, "jobs"},
        {{"--max-pixels", "1000", "x"}, [](const Options &o) { return o.maxPixels == 1000; }, "max-pixels"},
        {{"--format", "jsonl", "--codes", "x"},
         [](const Options &o) { return o.format == extraseg::tool::OutputFormat::JsonLines && o.codes; }, "format"},
        {{"--overlay", "o.SVG", "x"},
         [](const Options &o) { return o.overlayFile == "o.SVG" && o.overlayFileKind == extraseg::tool::OverlayKind::Svg; },
         "overlay"},
        {{"--overlay-dir", "d", "--overlay-format", "svg", "x"},
         [](const Options &o) { return o.overlayDir == "d" && o.overlayDirKind == extraseg::tool::OverlayKind::Svg; },
         "overlay-dir"},
        {{"-r", "-q", "x"}, [](const Options &o) { return o.recursive && o.quiet; }, "-r -q"},
        {{"--recursive", "--quiet", "x"}, [](const Options &o) { return o.recursive && o.quiet; }, "long flags"},
        {{"-rq", "x"}, [](const Options &o) { return o.recursive && o.quiet; }, "-rq"},
        {{"-qrj8", "x"}, [](const Options &o) { return o.recursive && o.quiet && o.jobs == 8; }, "-qrj8"},
        {{"-rj", "3", "x"}, [](const Options &o) { return o.recursive && o.jobs == 3 && o.inputs.size() == 1; },
         "-rj 3"},
        {{"-qh", "--bogus"}, [](const Options &o) { return o.quiet && o.help; }, "help in a group"},
        {{"a", "-", "--", "--odd", "-q"},
         [](const Options &o) { return o.inputs == std::vector<std::string>{"a", "-", "--odd", "-q"} && !o.quiet; },
         "inputs after --"},
        {{"--help", "--bogus"}, [](const Options &o) { return o.help; }, "help stops parsing"},
        {{"-V"}, [](const Options &o) { return o.version; }, "version without inputs"},
    };
    for (const Case &c : cases) {
        // Fresh Options for every case keep a flag set by one from satisfying the predicate of a
        // later one.
        Options options;
        std::string error;
        ASSERT_TRUE(Parse(c.args, options, error)) << c.what << ": " << error;
        EXPECT_TRUE(c.holds(options)) << c.what;
    }
}

// Each number is searched with the text around it, so the same digits elsewhere in the usage
// cannot match. Period and threshold follow Params, while the pixel limit is a literal to be kept
// in step by hand.
TEST(Options, UsageShowsTheDefaults) {
    const std::string usage = extraseg::tool::UsageText();
    const extraseg::Params d;
    EXPECT_NE(usage.find("2..252; " + std::to_string(d.period) + ")"), std::string::npos) << usage;
    EXPECT_NE(usage.find("0..255 (" + std::to_string(d.threshold) + ")"), std::string::npos) << usage;
    EXPECT_NE(usage.find("(100000000)"), std::string::npos);
}

TEST(Options, UsageExplainsEveryColumn) {
    const std::string usage = extraseg::tool::UsageText();
    const std::string header = extraseg::tool::RowFormatter::Header(extraseg::tool::OutputFormat::Csv, true);
    // Every column of the header, as "  NAME " at the start of a line of
    // the columns section (pairs share a line: "x_start,y_start").
    const std::size_t section = usage.find("Columns");
    // Without this stop a missing section would fail every lookup below and hide the cause.
    ASSERT_NE(section, std::string::npos);
    std::string name;
    // A name is looked up when its separator arrives, so the last column is checked only because
    // the header ends in a newline.
    for (char c : header) {
        if (c != ',' && c != '\n') {
            name += c;
            continue;
        }
        // The delimiters on both sides keep a name from matching inside a longer one. In a line "
        // x_start,y_start " the first name is found by its indent and comma, the second by its
        // comma and space.
        const bool alone = usage.find("\n  " + name + " ", section) != std::string::npos;
        const bool paired = usage.find("\n  " + name + ",", section) != std::string::npos ||
                            usage.find("," + name + " ", section) != std::string::npos;
        EXPECT_TRUE(alone || paired) << name;
        name.clear();
    }
    // The literal spans a line break and the indent after it, so rewrapping this usage text means
    // changing it here too.
    EXPECT_NE(usage.find("a horizontal path gets the\n                    label of the tracer that found it"),
              std::string::npos);
}

// The refusals every front end shares (the table the C++ and Python
// suites read), given as options: the same messages, with the parameters
// named as the options are.
TEST(Options, RefusesWhatParamsRefuseWithItsMessages) {
    const std::pair<const char *, const char *> names[] = {
        {"period", "--period"},       {"min_slope", "--min-slope"}, {"min_length", "--min-length"},
        {"threshold", "--threshold"}, {"step", "--step"},           {"roi", "--roi"},
        {"curves", "--curves"},       {"force", "--force"},
    };
    // An empty result means that the tool has no option of that name; both the argument builder
    // and the message rewriter below rely on it.
    const auto option = [&](const std::string &name) -> std::string {
        for (const auto &[key, spelt] : names)
            if (name == key) return spelt;
        return "";
    };
    std::ifstream in(EXTRASEG_PARAM_REFUSALS);
    ASSERT_TRUE(in) << EXTRASEG_PARAM_REFUSALS;
    int checked = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t arrow = line.find(" => ");
        ASSERT_NE(arrow, std::string::npos) << line;
        std::vector<std::string> args;
        std::istringstream words(line.substr(0, arrow));
        bool toolHasThem = true;
        for (std::string word; words >> word;) {
            // Every word needs its '=': without one, npos + 1 wraps to 0 and the whole word would
            // serve as key and value alike.
            const std::size_t equals = word.find('=');
            const std::string key = word.substr(0, equals), value = word.substr(equals + 1);
            if (option(key).empty()) toolHasThem = false;  // threads: the tool runs images side by side instead
            // A True becomes the bare flag and a False adds nothing, since leaving a flag out is
            // how it is turned off.
            if (value == "True") args.push_back(option(key));
            else if (value != "False") args.push_back(option(key) + "=" + value);
        }
        if (!toolHasThem) continue;
        args.push_back("x.png");
        // The message with every whole-word parameter name spelt as its option.
        std::string expected;
        const std::string message = line.substr(arrow + 4);
        // Copies the message while replacing whole runs of letters and underscores: "period"
        // becomes "--period", but "periods" is another word and stays.
        for (std::size_t i = 0; i < message.size();) {
            std::size_t end = i;
            while (end < message.size() && (std::isalpha(static_cast<unsigned char>(message[end])) || message[end] == '_'))
                ++end;
            if (end == i) {
                expected.push_back(message[i++]);
                continue;
            }
            const std::string word = message.substr(i, end - i);
            expected += option(word).empty() ? word : option(word);
            i = end;
        }
        Options options;
        std::string error;
        EXPECT_FALSE(Parse(args, options, error)) << line;
        EXPECT_EQ(error, expected) << line;
        ++checked;
    }
    // Guards against a table whose lines were all skipped, which would otherwise pass without
    // testing anything.
    EXPECT_GT(checked, 0);
}

}  // namespace
