// CSV and JSON Lines rows of the extraseg tool.
#include "output.h"

#include <charconv>
#include <cstring>

namespace extraseg::tool {
namespace {

void AppendCodes(std::string &out, const PathView &path) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(path.length));
    for (int i = 0; i < path.length; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + path.codes[i]);
}

void AppendFloat(std::string &out, float value) {
    char digits[32];
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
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
    // The row is put together in a buffer on the stack and appended at
    // once: a push_back or append for each field and comma was a tenth of
    // a batch of small images. The longest row without its codes: the
    // direction, 7 ints of at most 11 characters and the JSON keys.
    char row[256];
    char *at = row;
    const auto put = [&at](const char *text) {
        const std::size_t length = std::strlen(text);
        std::memcpy(at, text, length);
        at += length;
    };
    const auto number = [&at](int value) { at = std::to_chars(at, at + 11, value).ptr; };
    put(DirectionName(path.direction));
    const int values[7] = {path.start.x, path.start.y,     path.end.x,  path.end.y,
                           path.leftBound, path.rightBound, path.length};
    const bool csv = format_ == OutputFormat::Csv;
    static const char *const keys[7] = {"\",\"x_start\":",    ",\"y_start\":",     ",\"x_end\":", ",\"y_end\":",
                                        ",\"left_bound\":", ",\"right_bound\":", ",\"length\":"};
    for (int i = 0; i < 7; ++i) {
        if (csv)
            *at++ = ',';
        else
            put(keys[i]);
        number(values[i]);
    }
    out += prefix_;
    out.append(row, at);
    if (codes_) {
        out += csv ? "," : ",\"codes\":\"";
        AppendCodes(out, path);
        if (!csv) out.push_back('"');
    }
    out += csv ? "\n" : "}\n";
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

namespace {

// How many bytes from `p` (at most `n` there) form one well-formed UTF-8
// character. When they form none, *valid is false and the count is that of
// the bytes to replace by one U+FFFD: the lead byte and the continuation
// bytes that fit it before the sequence breaks off (one for a byte that
// cannot begin a sequence), as Unicode recommends and Python decodes.
// Overlong forms, surrogates and code points above U+10FFFF break off at
// their second byte.
std::size_t Utf8Sequence(const unsigned char *p, std::size_t n, bool *valid) {
    const unsigned char lead = p[0];
    *valid = true;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        *valid = false;
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const bool fits = i < n && p[i] >= (i == 1 ? low : 0x80) && p[i] <= (i == 1 ? high : 0xBF);
        if (!fits) {
            *valid = false;
            return i;
        }
    }
    return length;
}

}  // namespace

std::string RowFormatter::JsonString(std::string_view name) {
    static const char kHex[] = "0123456789abcdef";
    const auto *bytes = reinterpret_cast<const unsigned char *>(name.data());
    std::string text = "\"";
    for (std::size_t i = 0; i < name.size();) {
        const unsigned char byte = bytes[i];
        switch (byte) {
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
            } else if (byte >= 0x80) {
                // JSON text is UTF-8, while a file name may be any bytes:
                // what is not well-formed becomes U+FFFD, so that every
                // line stays valid JSON.
                bool valid = false;
                const std::size_t length = Utf8Sequence(bytes + i, name.size() - i, &valid);
                if (valid) {
                    text.append(name.data() + i, length);
                } else {
                    text += "\xef\xbf\xbd";
                }
                i += length;
                continue;
            } else {
                text.push_back(static_cast<char>(byte));
            }
        }
        ++i;
    }
    text.push_back('"');
    return text;
}

SegmentRowFormatter::SegmentRowFormatter(OutputFormat format, std::string_view image) : format_(format) {
    prefix_ = format_ == OutputFormat::Csv ? RowFormatter::CsvField(image) : "{\"image\":" + RowFormatter::JsonString(image);
}

std::string SegmentRowFormatter::Header(OutputFormat format) {
    return format == OutputFormat::Csv ? "image,x1,y1,x2,y2,length,left_level,right_level,residual,score\n" : "";
}

void SegmentRowFormatter::Append(const Segment &s, std::string &out) const {
    static const char *const keys[9] = {",\"x1\":",         ",\"y1\":",          ",\"x2\":",
                                        ",\"y2\":",         ",\"length\":",      ",\"left_level\":",
                                        ",\"right_level\":", ",\"residual\":",    ",\"score\":"};
    const float values[9] = {s.x1, s.y1, s.x2, s.y2, s.length, s.leftLevel, s.rightLevel, s.residual, s.score};
    out += prefix_;
    const bool csv = format_ == OutputFormat::Csv;
    for (int i = 0; i < 9; ++i) {
        if (csv)
            out.push_back(',');
        else
            out += keys[i];
        AppendFloat(out, values[i]);
    }
    out += csv ? "\n" : "}\n";
}

}  // namespace extraseg::tool
