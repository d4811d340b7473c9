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

TEST(Output, EscapesJsonStrings) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.png", "\"a.png\""},
        {"q\"uote", "\"q\\\"uote\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tab\tnew\nline\r", "\"tab\\tnew\\nline\\r\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x01\x1f\b\f", "\"\\u0001\\u001f\\b\\f\""},
        {"caf\xc3\xa9/\x7f", "\"caf\xc3\xa9/\x7f\""},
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
