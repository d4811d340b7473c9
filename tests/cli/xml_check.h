// A small well-formedness check for the SVG overlays: balanced, properly
// nested elements, quoted attributes, escaped text. Enough to catch a
// broken writer; not a full XML parser (no DTDs, no CDATA).
#ifndef EXTRASEG_TESTS_CLI_XML_CHECK_H
#define EXTRASEG_TESTS_CLI_XML_CHECK_H

#include <cctype>
#include <string>
#include <vector>

namespace extraseg::testing {

// Reads a document once from left to right with a stack of open element names, and stops at the
// first violation. IsWellFormedXml drives the scan, using IsNameChar to find where tag and
// attribute names end and IsEntity to judge each & in text and attribute values. On failure it
// returns false and fills in a reason with a byte offset; on success the reason is left as the
// caller passed it.
inline bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':' || c == '.';
}

// True when `text` (an entity reference begins at text[at] == '&') names one
// of the five predefined entities or a character reference.
inline bool IsEntity(const std::string &text, std::size_t at) {
    // The search runs to the end of the text, so a bare & with some later semicolon yields a long
    // name that matches none of the five. For "&#65;" the name is "#65", while "&#;" fails because
    // nothing follows the #.
    const std::size_t end = text.find(';', at);
    if (end == std::string::npos) return false;
    const std::string name = text.substr(at + 1, end - at - 1);
    if (name == "lt" || name == "gt" || name == "amp" || name == "quot" || name == "apos") return true;
    return name.size() > 1 && name[0] == '#';
}

inline bool IsWellFormedXml(const std::string &text, std::string &problem) {
    std::vector<std::string> open;
    std::size_t i = 0;
    bool sawRoot = false;
    // Captures i by reference. Inside a tag only j moves, so the reported offset is that of the
    // tag's opening <, not of the faulty attribute.
    const auto fail = [&](const std::string &why) {
        problem = why + " at byte " + std::to_string(i);
        return false;
    };
    // The declaration is accepted at byte 0 only; a later "<?" fails as a tag without a name.
    if (text.compare(0, 5, "<?xml") == 0) {
        i = text.find("?>");
        if (i == std::string::npos) return fail("unclosed declaration");
        i += 2;
    }
    while (i < text.size()) {
        if (text[i] != '<') {
            // An empty stack means before or after the root, where only whitespace and comments
            // may stand.
            if (open.empty() && !std::isspace(static_cast<unsigned char>(text[i]))) return fail("text outside the root");
            if (text[i] == '&' && !IsEntity(text, i)) return fail("bare &");
            if (text[i] == '>') return fail("bare >");
            ++i;
            continue;
        }
        if (text.compare(i, 4, "<!--") == 0) {
            const std::size_t end = text.find("-->", i);
            if (end == std::string::npos) return fail("unclosed comment");
            i = end + 3;
            continue;
        }
        const bool closing = i + 1 < text.size() && text[i + 1] == '/';
        std::size_t j = i + (closing ? 2 : 1);
        const std::size_t nameStart = j;
        while (j < text.size() && IsNameChar(text[j])) ++j;
        const std::string name = text.substr(nameStart, j - nameStart);
        if (name.empty()) return fail("tag without a name");
        if (closing) {
            while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
            if (j >= text.size() || text[j] != '>') return fail("bad end tag");
            // Only the innermost element may close: in <a><b></a> the top of the stack is b, so
            // the end tag is refused.
            if (open.empty() || open.back() != name) return fail("end tag </" + name + "> does not match");
            open.pop_back();
            i = j + 1;
            continue;
        }
        if (open.empty() && sawRoot) return fail("second root element");
        sawRoot = true;
        std::vector<std::string> attributes;
        for (;;) {
            while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j]))) ++j;
            if (j >= text.size()) return fail("unclosed tag <" + name);
            // The loop leaves j on the > or on the / of "/>", which the code after it relies on.
            if (text[j] == '>' || text.compare(j, 2, "/>") == 0) break;
            const std::size_t attrStart = j;
            while (j < text.size() && IsNameChar(text[j])) ++j;
            const std::string attr = text.substr(attrStart, j - attrStart);
            if (attr.empty() || j >= text.size() || text[j] != '=') return fail("bad attribute in <" + name);
            for (const std::string &seen : attributes)
                if (seen == attr) return fail("repeated attribute " + attr);
            attributes.push_back(attr);
            ++j;
            if (j >= text.size() || (text[j] != '"' && text[j] != '\'')) return fail("unquoted attribute " + attr);
            // Remembering which quote opened the value lets the other kind appear inside it.
            const char quote = text[j++];
            for (; j < text.size() && text[j] != quote; ++j) {
                if (text[j] == '<') return fail("< in attribute " + attr);
                if (text[j] == '&' && !IsEntity(text, j)) return fail("bare & in attribute " + attr);
            }
            if (j >= text.size()) return fail("unclosed attribute " + attr);
            ++j;
        }
        if (text[j] == '>') {
            open.push_back(name);
            i = j + 1;
        } else {
            // A self-closing element is never pushed, as no end tag will pop it.
            i = j + 2;
        }
    }
    if (!open.empty()) return fail("unclosed element <" + open.back() + ">");
    if (!sawRoot) return fail("no root element");
    return true;
}

}  // namespace extraseg::testing

#endif  // EXTRASEG_TESTS_CLI_XML_CHECK_H
