// CSV and JSON Lines rows of the extraseg tool.
#include "output.h"

#include <charconv>

namespace extraseg::tool {
namespace {

void AppendInt(std::string &out, int value) {
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

void AppendCodes(std::string &out, const PathView &path) {
    for (int i = 0; i < path.length; ++i) out.push_back(static_cast<char>('0' + path.codes[i]));
}

const char *DirectionName(Direction direction) {
    return direction == Direction::UpRight ? "up-right" : "up-left";
}

}  // namespace

RowFormatter::RowFormatter(OutputFormat format, bool codes, std::string_view image)
    : format_(format), codes_(codes) {
    if (format_ == OutputFormat::Csv)
        prefix_ = CsvField(image) + ",";
    else
        prefix_ = "{\"image\":" + JsonString(image) + ",\"direction\":\"";
}

std::string RowFormatter::Header(OutputFormat format, bool codes) {
    if (format != OutputFormat::Csv) return {};
    return codes ? "image,direction,x_start,y_start,x_end,y_end,left_bound,right_bound,length,codes\n"
                 : "image,direction,x_start,y_start,x_end,y_end,left_bound,right_bound,length\n";
}

void RowFormatter::Append(const PathView &path, std::string &out) const {
    out += prefix_;
    out += DirectionName(path.direction);
    const int values[7] = {path.start.x, path.start.y,     path.end.x,  path.end.y,
                           path.leftBound, path.rightBound, path.length};
    if (format_ == OutputFormat::Csv) {
        for (int value : values) {
            out.push_back(',');
            AppendInt(out, value);
        }
        if (codes_) {
            out.push_back(',');
            AppendCodes(out, path);
        }
        out.push_back('\n');
        return;
    }
    static const char *const keys[7] = {"\",\"x_start\":",    ",\"y_start\":",     ",\"x_end\":", ",\"y_end\":",
                                        ",\"left_bound\":", ",\"right_bound\":", ",\"length\":"};
    for (int i = 0; i < 7; ++i) {
        out += keys[i];
        AppendInt(out, values[i]);
    }
    if (codes_) {
        out += ",\"codes\":\"";
        AppendCodes(out, path);
        out.push_back('"');
    }
    out += "}\n";
}

std::string RowFormatter::CsvField(std::string_view name) {
    if (name.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(name);
    std::string field = "\"";
    for (char c : name) {
        if (c == '"') field.push_back('"');
        field.push_back(c);
    }
    field.push_back('"');
    return field;
}

std::string RowFormatter::JsonString(std::string_view name) {
    static const char kHex[] = "0123456789abcdef";
    std::string text = "\"";
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        case '\b': text += "\\b"; break;
        case '\f': text += "\\f"; break;
        case '\n': text += "\\n"; break;
        case '\r': text += "\\r"; break;
        case '\t': text += "\\t"; break;
        default:
            if (byte < 0x20) {
                text += "\\u00";
                text.push_back(kHex[byte >> 4]);
                text.push_back(kHex[byte & 15]);
            } else {
                text.push_back(c);
            }
        }
    }
    text.push_back('"');
    return text;
}

}  // namespace extraseg::tool
