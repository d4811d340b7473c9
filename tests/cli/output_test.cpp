// Row formatting: CSV fields and JSON strings for awkward image names.
#include "output.h"

#include <gtest/gtest.h>

namespace {

using extraseg::tool::OutputFormat;
using extraseg::tool::RowFormatter;

TEST(Output, QuotesCsvFieldsOnlyWhenNeeded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.png", "a.png"},
        {"dir/with space.png", "dir/with space.png"},
        {"a,b.png", "\"a,b.png\""},
        {"say \"hi\".png", "\"say \"\"hi\"\".png\""},
        {"two\nlines.png", "\"two\nlines.png\""},
        {"cr\r.png", "\"cr\r.png\""},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(RowFormatter::CsvField(c.first), c.second) << c.first;
}

// n times U+FFFD in UTF-8.
std::string Replacements(int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += "\xef\xbf\xbd";
    return text;
}

TEST(Output, EscapesJsonStrings) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.png", "\"a.png\""},
        {"q\"uote", "\"q\\\"uote\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tab\tnew\nline\r", "\"tab\\tnew\\nline\\r\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x01\x1f\b\f", "\"\\u0001\\u001f\\b\\f\""},
        {"caf\xc3\xa9/\x7f", "\"caf\xc3\xa9/\x7f\""},
        // Well-formed UTF-8 of every length is kept.
        {"\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
         "\"\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\""},
        // Bytes a file name may hold but JSON may not become U+FFFD, one
        // for each maximal part of a broken sequence: Latin-1, a stray
        // continuation, a cut sequence (also at the end), overlong forms, a
        // surrogate and a code point above U+10FFFF.
        {"caf\xe9.png", "\"caf\xef\xbf\xbd.png\""},
        {"\x80x", "\"\xef\xbf\xbdx\""},
        {"\xe2\x82x", "\"\xef\xbf\xbdx\""},
        {"end\xf0\x9f", "\"end\xef\xbf\xbd\""},
        {"\xc0\xaf\xe0\x80\xaf", "\"" + Replacements(5) + "\""},
        {"\xed\xa0\x80", "\"" + Replacements(3) + "\""},
        {"\xf4\x90\x80\x80\xff", "\"" + Replacements(5) + "\""},
    };
    for (const auto &c : cases) EXPECT_EQ(RowFormatter::JsonString(c.first), c.second) << c.first;
}

TEST(Output, AppendsRowsWithNegativeAndLargeNumbers) {
    // Corners are plain ints; nothing assumes small or positive values.
    const std::uint8_t codes[] = {1, 0};
    const extraseg::PathView path{extraseg::Direction::UpLeft, {-3, 2147483647}, {0, -1}, 0, 255, 2, codes};
    std::string out;
    RowFormatter(OutputFormat::Csv, true, "n").Append(path, out);
    EXPECT_EQ(out, "n,up-left,-3,2147483647,0,-1,0,255,2,10\n");
    out.clear();
    RowFormatter(OutputFormat::JsonLines, false, "n").Append(path, out);
    EXPECT_EQ(out,
              "{\"image\":\"n\",\"direction\":\"up-left\",\"x_start\":-3,\"y_start\":2147483647,\"x_end\":0,"
              "\"y_end\":-1,\"left_bound\":0,\"right_bound\":255,\"length\":2}\n");
    EXPECT_EQ(RowFormatter::Header(OutputFormat::JsonLines, true), "");
}

}  // namespace
