// Parsing and checking of the extraseg command line.
#include "options.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace extraseg::tool {
namespace {

// Upper limit of --jobs. It fits an int, so the rule that stores the value can narrow it without
// loss.
constexpr int kMaxJobs = 1024;

// Accepts `text` only when all of it is one decimal integer within low..high. from_chars skips no
// blanks and takes no leading '+', and it stops at the first foreign character, so "16x" fails
// because result.ptr is not `end`. A number too large for long long fails through result.ec.
// `value` may have been written even when the result is false (300 against a high of 252), so
// callers use it only after true.
bool ParseInt(std::string_view text, long long low, long long high, long long &value) {
    const char *end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end && value >= low && value <= high;
}

// One message serves both text that is no number and a number out of range: "--jobs must be an
// integer from 1 to 1024, not '0'".
std::string IntRangeError(const std::string &option, long long low, long long high, std::string_view text) {
    return option + " must be an integer from " + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
           std::string(text) + "'";
}

// Only `text` is folded to lower case, so `suffix` must be given in lower case: "A.PNG" ends with
// ".png", but a suffix written ".PNG" would match nothing.
bool EndsWith(const std::string &text, const char *suffix) {
    const std::string_view s(suffix);
    // Without this test the unsigned subtraction below would wrap round for a text shorter than
    // the suffix and index far outside it.
    if (text.size() < s.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = text[text.size() - s.size() + i];
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != s[i]) return false;
    }
    return true;
}

// Parses "X0,X1,Y0,Y1" into a region; which regions are allowed is
// Params' rule.
bool ParseRegion(std::string_view text, std::optional<Region> &region) {
    // Wide enough for ParseInt; each bound is held to the range of int there, so the casts further
    // down lose nothing.
    long long bounds[4];
    for (int i = 0; i < 4; ++i) {
        // The first three numbers end at a comma and the fourth takes all that is left. "1,2,3"
        // fails at the third, which finds no comma, and "1,2,3,4,5" fails because its last piece
        // "4,5" is not an integer.
        const std::size_t comma = i < 3 ? text.find(',') : text.size();
        if (comma == std::string_view::npos) return false;
        if (!ParseInt(text.substr(0, comma), INT_MIN, INT_MAX, bounds[i])) return false;
        // The comma is skipped too, except after the last number, where `comma` is the size of the
        // view and one more would step beyond its end.
        text.remove_prefix(i < 3 ? comma + 1 : comma);
    }
    // Written only once all four numbers have parsed, so a failure leaves `region` as it was.
    region = Region{static_cast<int>(bounds[0]), static_cast<int>(bounds[1]), static_cast<int>(bounds[2]),
                    static_cast<int>(bounds[3])};
    return true;
}

// A message of Params' rules with the parameters named as this tool's
// options: "min_length 20 is longer than period 16" becomes "--min-length
// 20 is longer than --period 16". The rules use those names only as names.
std::string AsOptions(const std::string &message) {
    // Keys are compared with whole words of the message, so a name that is merely part of a longer
    // word stays as it is. A parameter that Params' messages mention needs an entry here to be
    // shown as an option.
    static const std::pair<const char *, const char *> names[] = {
        {"period", "--period"},       {"min_slope", "--min-slope"}, {"min_length", "--min-length"},
        {"threshold", "--threshold"}, {"step", "--step"},           {"roi", "--roi"},
        {"curves", "--curves"},       {"force", "--force"},
    };
    // The underscore counts, so that "min_length" is looked up as one word; digits do not, and are
    // copied through unchanged.
    auto isWordChar = [](char c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::string out;
    for (std::size_t i = 0; i < message.size();) {
        std::size_t end = i;
        while (end < message.size() && isWordChar(message[end])) ++end;
        // No word starts here: copying one character moves `i` on, so the loop always advances.
        if (end == i) {
            out.push_back(message[i++]);
            continue;
        }
        const std::string word = message.substr(i, end - i);
        // Points either into `word` or at a literal of the table; both outlive the append below.
        const char *spelt = word.c_str();
        for (const auto &[name, option] : names)
            if (word == name) spelt = option;
        out += spelt;
        i = end;
    }
    return out;
}

// One option: its long name, an optional one-letter name, and what it does
// with its value (options without a value get an empty one).
struct OptionRule {
    // Without the leading "--". The pointer is kept, not the text, so it must be a string literal
    // or live as long as the table.
    const char *name;
    // 0 when there is no short form; FindRule relies on 0 meaning "none".
    char letter;
    bool takesValue;
    // Returns false with the error set when the value is refused. The view it gets points into
    // argv, so text to be kept is copied into a std::string.
    std::function<bool(Options &, std::string_view, std::string &)> apply;
};

// An integer option from `low` to `high`, handed to `store`.
OptionRule IntOption(const char *name, char letter, long long low, long long high,
                     std::function<void(Options &, long long)> store) {
    // Captured by copy, since the function object lives on in the table of Rules() long after this
    // call has returned.
    return {name, letter, true, [=](Options &o, std::string_view v, std::string &error) {
                long long value = 0;
                if (!ParseInt(v, low, high, value)) {
                    error = IntRangeError(std::string("--") + name, low, high, v);
                    return false;
                }
                // `store` sees only values within low..high, which is what lets the callers'
                // lambdas cast to a narrower type.
                store(o, value);
                return true;
            }};
}

// An integer detection parameter stored into `field` of Params; its range
// is Params' rule, checked once every option is read.
OptionRule ParamOption(const char *name, int Params::*field) {
    // Limiting the text to the range of int makes the cast below exact; 3000000000 is refused here
    // with the same message as "abc".
    return {name, 0, true, [=](Options &o, std::string_view v, std::string &error) {
                long long value = 0;
                if (!ParseInt(v, INT_MIN, INT_MAX, value)) {
                    error = std::string("--") + name + " must be an integer, not '" + std::string(v) + "'";
                    return false;
                }
                o.params.*field = static_cast<int>(value);
                return true;
            }};
}

// Options without a value can only switch a field on, so giving one twice changes nothing and no
// later argument can switch it off again.
OptionRule FlagOption(const char *name, char letter, bool Options::*field) {
    return {name, letter, false, [=](Options &o, std::string_view, std::string &) {
                o.*field = true;
                return true;
            }};
}

// Built at the first call and then shared. FindRule hands out pointers to its elements, so the
// vector must stay unchanged afterwards. Long names and letters must each be unique, as the first
// match wins.
const std::vector<OptionRule> &Rules() {
    static const std::vector<OptionRule> rules = {
        ParamOption("period", &Params::period),
        ParamOption("min-length", &Params::minLength),
        ParamOption("threshold", &Params::threshold),
        ParamOption("step", &Params::step),
        {"min-slope", 0, true,
         [](Options &o, std::string_view v, std::string &error) {
             // from_chars ignores the locale: the decimal separator is a point, and "0,5" is
             // refused because parsing stops at the comma. Which values are allowed is left to
             // Params' check.
             float value = 0;
             const char *end = v.data() + v.size();
             const auto result = std::from_chars(v.data(), end, value);
             if (v.empty() || result.ec != std::errc() || result.ptr != end) {
                 error = "--min-slope must be a number, not '" + std::string(v) + "'";
                 return false;
             }
             o.params.minSlope = value;
             return true;
         }},
        {"roi", 0, true,
         [](Options &o, std::string_view v, std::string &error) {
             if (ParseRegion(v, o.params.region)) return true;
             error = "--roi must be four integers X0,X1,Y0,Y1, not '" + std::string(v) + "'";
             return false;
         }},
        {"curves", 0, false,
         [](Options &o, std::string_view, std::string &) {
             // Written out because the field belongs to Params, while FlagOption takes fields of
             // Options.
             o.params.curves = true;
             return true;
         }},
        {"format", 0, true,
         [](Options &o, std::string_view v, std::string &error) {
             // Compared exactly, so "CSV" is refused.
             if (v == "csv") {
                 o.format = OutputFormat::Csv;
             } else if (v == "jsonl") {
                 o.format = OutputFormat::JsonLines;
             } else {
                 error = "--format must be csv or jsonl, not '" + std::string(v) + "'";
                 return false;
             }
             return true;
         }},
        FlagOption("codes", 0, &Options::codes),
        FlagOption("segments", 0, &Options::segments),
        {"overlay", 0, true,
         [](Options &o, std::string_view v, std::string &error) {
             // An empty value fails the suffix tests below, so after a successful parse an empty
             // overlayFile means that --overlay was not given.
             o.overlayFile = std::string(v);
             if (EndsWith(o.overlayFile, ".png")) {
                 o.overlayFileKind = OverlayKind::Png;
             } else if (EndsWith(o.overlayFile, ".svg")) {
                 o.overlayFileKind = OverlayKind::Svg;
             } else {
                 error = "--overlay FILE must end in .png or .svg, not '" + o.overlayFile + "'";
                 return false;
             }
             return true;
         }},
        {"overlay-dir", 0, true,
         [](Options &o, std::string_view v, std::string &error) {
             // An empty overlayDir stands for "not given" in the later checks, so an empty value
             // would otherwise be ignored silently.
             if (v.empty()) {
                 error = "--overlay-dir needs a directory name";
                 return false;
             }
             o.overlayDir = std::string(v);
             return true;
         }},
        {"overlay-format", 0, true,
         [](Options &o, std::string_view v, std::string &error) {
             if (v == "png") {
                 // Kept apart from overlayFileKind, which follows the suffix of --overlay FILE:
                 // this option does not change that file's format, whatever the order of the two.
                 o.overlayDirKind = OverlayKind::Png;
             } else if (v == "svg") {
                 o.overlayDirKind = OverlayKind::Svg;
             } else {
                 error = "--overlay-format must be png or svg, not '" + std::string(v) + "'";
                 return false;
             }
             return true;
         }},
        IntOption("jobs", 'j', 1, kMaxJobs, [](Options &o, long long v) { o.jobs = static_cast<int>(v); }),
        IntOption("max-pixels", 0, 1, INT_MAX,
                  [](Options &o, long long v) { o.maxPixels = static_cast<std::size_t>(v); }),
        FlagOption("recursive", 'r', &Options::recursive),
        FlagOption("quiet", 'q', &Options::quiet),
        FlagOption("force", 0, &Options::force),
        FlagOption("help", 'h', &Options::help),
        FlagOption("version", 'V', &Options::version),
    };
    return rules;
}

// A non-zero `letter` searches by letter alone, and 0 searches by the full name. Names are not
// completed from a beginning: "--rec" finds nothing. Returns null when no rule fits.
const OptionRule *FindRule(std::string_view name, char letter) {
    for (const OptionRule &rule : Rules())
        if ((letter != 0 && rule.letter == letter) || (letter == 0 && name == rule.name)) return &rule;
    return nullptr;
}

// Combinations that every single option allows but that cannot run.
bool CheckCombination(const Options &o, std::string &error) {
    // These checks run after the last argument, so the order of options on the command line does
    // not matter. The first problem found is the one reported.
    if (!o.overlayFile.empty() && !o.overlayDir.empty()) {
        error = "--overlay and --overlay-dir cannot be used together";
        return false;
    }
    const std::string problem = o.params.Problem();
    // An empty text means that Params has no objection.
    if (!problem.empty()) {
        error = AsOptions(problem);
        return false;
    }
    if (o.segments && o.codes) {
        error = "--codes belongs to paths and cannot be used with --segments";
        return false;
    }
    // Options alone are not enough: "-r" without a name ends here too.
    if (o.inputs.empty()) {
        error = "no input image given";
        return false;
    }
    // Two readers of one stream would each get a part of it.
    if (std::count(o.inputs.begin(), o.inputs.end(), "-") > 1) {
        // Only the exact name "-" counts, also when it comes after "--". A file of that name can
        // be given as "./-".
        error = "standard input ('-') can be read only once";
        return false;
    }
    return true;
}

}  // namespace

// Goes through the arguments once, from left to right: input names are collected in order, and
// each option is looked up with FindRule and applied at once, so the last of a repeated option
// wins. It stops at the first error with false, and `options` is then only partly filled. The
// combinations are checked at the end, except when help or version was asked for.
bool ParseOptions(int argc, const char *const *argv, Options &options, std::string &error) {
    bool optionsEnded = false;
    // Applies `rule`, written as `shown`, with the value after "=" or in
    // the same word if there was one, else with the next argument.
    const auto apply = [&](const OptionRule &rule, const std::string &shown, bool hasValue, std::string_view value,
                           int &i) {
        // A value attached to the option takes precedence; the next argument is used only when
        // there is none.
        if (rule.takesValue && !hasValue) {
            if (i + 1 >= argc) {
                error = "option '" + shown + "' needs a value";
                return false;
            }
            // Takes the next argument whatever it looks like, so that "--roi -5,10,0,10" works;
            // "--overlay-dir -r" therefore names a directory "-r". Because `i` is the caller's
            // loop counter, the value is not read again as an input.
            value = argv[++i];
        } else if (!rule.takesValue && hasValue) {
            // For example "--quiet=1".
            error = "option '" + shown + "' takes no value";
            return false;
        }
        return rule.apply(options, value, error);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        // A lone "-" is standard input, not an option. The test for an empty argument must come
        // before arg[0] is read; such an argument is kept as an input name.
        if (optionsEnded || arg == "-" || arg.empty() || arg[0] != '-') {
            options.inputs.emplace_back(arg);
            continue;
        }
        // Everything after it is an input, so a file named "-x.png" can be given; a second "--" is
        // then a name as well.
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg.substr(0, 2) == "--") {
            const std::size_t equals = arg.find('=');
            // For "--period=16" the sign is at 8, so the name is the 6 characters from 2,
            // "period", and the value starts at 9. Only the first "=" divides: "--overlay=a=b.png"
            // gives the value "a=b.png".
            const std::string_view name = arg.substr(2, equals == std::string_view::npos ? arg.npos : equals - 2);
            const std::string shown = "--" + std::string(name);
            const OptionRule *rule = FindRule(name, 0);
            if (rule == nullptr) {
                error = "unknown option '" + shown + "'";
                return false;
            }
            // Kept apart from the value being empty: "--jobs=" has an empty value, which its rule
            // refuses, and does not take the next argument.
            const bool hasValue = equals != std::string_view::npos;
            if (!apply(*rule, shown, hasValue, hasValue ? arg.substr(equals + 1) : std::string_view(), i))
                return false;
        } else {
            // One-letter options may be grouped as POSIX tools allow: "-rq"
            // is "-r -q", and a letter that takes a value takes the rest of
            // the word ("-rj4") or else the next argument ("-rj 4").
            for (std::size_t at = 1; at < arg.size(); ++at) {
                const std::string shown = std::string("-") + arg[at];
                const OptionRule *rule = FindRule({}, arg[at]);
                if (rule == nullptr) {
                    error = "unknown option '" + shown + "'";
                    return false;
                }
                // In "-rj4", 'r' takes no value, and 'j' at 2 finds one more character, so its
                // value is "4". An "=" is not special here: "-j=4" passes on "=4", which is
                // refused.
                const bool rest = rule->takesValue && at + 1 < arg.size();
                if (!apply(*rule, shown, rest, rest ? arg.substr(at + 1) : std::string_view(), i)) return false;
                // A letter with a value has used up the word, or the next argument, so no letters
                // are left to read. After help or version the rest of the word is not looked at.
                if (rule->takesValue || options.help || options.version) break;
            }
        }
        // Returning before the checks lets "extraseg --help" succeed without an input. Errors in
        // earlier arguments have already ended the parse, while later arguments are never read.
        if (options.help || options.version) return true;
    }
    // Must come before the check, which asks Params about its own copy of the flag.
    options.params.force = options.force;
    return CheckCombination(options, error);
}

std::string UsageText() {
    // A default-made Params supplies the defaults shown, so they follow its definition. Ranges
    // such as 2..252 are plain text below and must be changed by hand.
    const Params d;
    auto number = [](double v) {
        // to_string gives six decimals: 0.5 becomes "0.500000" and is cut to "0.5". The cutting
        // stops at the point, so 10 goes from "10.000000" to "10." and then "10", keeping its own
        // zero.
        std::string text = std::to_string(v);
        while (text.size() > 1 && text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
        return text;
    };
    // This text is not made from Rules(), so an option added or changed there needs its line here
    // too. Adjacent literals join into one, and each "+" needs a std::string on one side, which
    // the to_string and number() calls provide.
    return "Usage: extraseg [OPTION]... IMAGE...\n"
           "Finds straight line segments (or, with --curves, smooth curves) along grey-level\n"
           "edges in each IMAGE and prints one row per path on standard output.\n"
           "IMAGE is a PGM/PPM (P2, P3, P5, P6), PNG or JPEG file, recognised by its content;\n"
           "'-' reads standard input. Colour is turned into grey with the usual luma weights.\n"
           "\n"
           "Detection:\n"
           "  --period N        window length: longest straight piece, in cracks (2..252; " +
           std::to_string(d.period) +
           ")\n"
           "  --min-slope F     least ratio of vertical to horizontal cracks; 0 admits all (" +
           number(d.minSlope) +
           ")\n"
           "  --min-length N    least number of cracks of a reported path (" +
           std::to_string(d.minLength) +
           ")\n"
           "  --threshold N     least grey-level contrast across the path, 0..255 (" +
           std::to_string(d.threshold) +
           ")\n"
           "  --step N          scan every N-th row for starts (" +
           std::to_string(d.step) +
           ")\n"
           "  --roi X0,X1,Y0,Y1 scan only columns X0..X1-1 and rows Y0..Y1-1 (whole image)\n"
           "  --curves          let paths run on as curves made of straight pieces\n"
           "  --force           allow --curves with --threshold 0 (may run without end)\n"
           "\n"
           "Output:\n"
           "  --format F        csv (with a header row) or jsonl (csv)\n"
           "  --codes           add each path's chain code (1 up, 0 sideways)\n"
           "  --segments        print and draw line segments instead of paths: edges sharpened,\n"
           "                    followed as curves, split where they bend, fitted to a fraction of\n"
           "                    a pixel, joined across small gaps (the detection options are\n"
           "                    those of the paths and do not apply, but for --roi)\n"
           "  --overlay FILE    draw the paths over the image into FILE (.png or .svg);\n"
           "                    one input only\n"
           "  --overlay-dir DIR write one overlay per input into DIR as NAME.overlay.png\n"
           "                    (NAME-2, NAME-3, ... for names already taken in the run)\n"
           "  --overlay-format F  png or svg, for --overlay-dir (png)\n"
           "\n"
           "Input and running:\n"
           "  -r, --recursive   walk directories; files that are not images are skipped\n"
           "  -j, --jobs N      images processed at once (one per core); the jobs beyond\n"
           "                    the number of images help scan them\n"
           "  --max-pixels N    refuse larger images before reading them (" +
           std::to_string(kDefaultMaxPixels) +
           ")\n"
           "  -q, --quiet       no progress bar and no summary on standard error\n"
           "  -h, --help        print this help and exit\n"
           "  -V, --version     print the version and exit\n"
           "\n"
           "Columns (one row per path):\n"
           "  image             the input's name as given ('-' for standard input)\n"
           "  direction         up-right or up-left: the tracer that found the path, which\n"
           "                    climbs up and to that side; a horizontal path gets the\n"
           "                    label of the tracer that found it\n"
           "  x_start,y_start   the grid corner where the path begins (its lowest point)\n"
           "  x_end,y_end       the grid corner where it ends\n"
           "  left_bound        grey-level bound of the side on the left of the path, seen\n"
           "                    climbing: its least level if it is the brighter side, else\n"
           "                    its greatest\n"
           "  right_bound       the same for the side on the right\n"
           "  length            number of cracks (pixel edges) along the path\n"
           "  codes             with --codes: one digit per crack, 1 up, 0 sideways\n"
           "Coordinates are pixel-grid corners: (x, y) is the top-left corner of pixel (x, y).\n"
           "With --segments: image,x1,y1,x2,y2,length,left_level,right_level,residual,score\n"
           "in OpenCV's coordinates (the centre of pixel (x, y) is (x, y)), the brighter side\n"
           "on the left going from (x1, y1) to (x2, y2), highest score first.\n"
           "Exit status: 0 if every image was read, 1 if any could not be, 2 for a bad command line.\n";
}

}  // namespace extraseg::tool
