#include "diagnostics.h"

#include <cstdio>
#include <cstring>

namespace extraseg::internal {

void WriteText(const char *text) {
    std::fwrite(text, 1, std::strlen(text), stderr);
}

void WriteTextWithNumber(const char *format, int number) {
    char text[160];
    std::snprintf(text, sizeof text, format, number);
    WriteText(text);
}

}  // namespace extraseg::internal
