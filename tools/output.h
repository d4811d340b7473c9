// The rows that the extraseg tool prints: CSV or JSON Lines, one per path.
#ifndef EXTRASEG_TOOL_OUTPUT_H
#define EXTRASEG_TOOL_OUTPUT_H

#include <string>
#include <string_view>

#include "extraseg.hpp"
#include "options.h"

namespace extraseg::tool {

// Formats the rows of one image. The image name is encoded once, when the
// writer is made, and every row is appended to a caller's string.
class RowFormatter {
public:
    // `image` is the name printed in every row, as given on the command line.
    RowFormatter(OutputFormat format, bool codes, std::string_view image);

    // The CSV header line "image,direction,...,length[,codes]\n"; JSON Lines
    // has none, so it is empty then.
    static std::string Header(OutputFormat format, bool codes);

    // Appends one row with its line end. CSV:
    //   a.png,up-right,1,5,3,3,200,50,4[,1010]
    // JSON Lines, keys in the same order, no spaces:
    //   {"image":"a.png","direction":"up-right","x_start":1,...,"length":4[,"codes":"1010"]}
    void Append(const PathView &path, std::string &out) const;

    // `name` as a CSV field: quoted, with quotes doubled, only if it holds a
    // comma, a quote or a line break.
    static std::string CsvField(std::string_view name);

    // `name` as a JSON string with its quotes; quotes, backslashes and control
    // characters are escaped, well-formed UTF-8 is kept as it is, and what
    // is not well-formed UTF-8 becomes U+FFFD, one for each maximal part of
    // a broken sequence, as Python's bytes.decode("utf-8", "replace") does.
    static std::string JsonString(std::string_view name);

private:
    OutputFormat format_;
    bool codes_;
    std::string prefix_;  // everything up to the direction, encoded once
};

// Formats the rows of one image's line segments (--segments). Floats are
// written as the shortest text that reads back as the same float.
class SegmentRowFormatter {
public:
    SegmentRowFormatter(OutputFormat format, std::string_view image);

    // "image,x1,y1,x2,y2,length,left_level,right_level,residual,score\n" for
    // CSV; empty for JSON Lines.
    static std::string Header(OutputFormat format);

    // Appends one row with its line end. CSV:
    //   a.png,10.25,3.5,80,3.5,69.75,200,50,0.01,41.03
    // JSON Lines, keys in the same order, no spaces:
    //   {"image":"a.png","x1":10.25,...,"score":41.03}
    void Append(const Segment &segment, std::string &out) const;

private:
    OutputFormat format_;
    std::string prefix_;
};

}  // namespace extraseg::tool

#endif  // EXTRASEG_TOOL_OUTPUT_H
