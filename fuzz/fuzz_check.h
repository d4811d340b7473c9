// Checks of the fuzz harnesses: a broken rule ends the process at once with
// a short message, which libFuzzer records as a crash with its input.
#ifndef EXTRASEG_FUZZ_FUZZ_CHECK_H
#define EXTRASEG_FUZZ_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace extraseg::fuzz {

// Writes straight to file descriptor 2: the stream `stderr` may be
// redirected to a capture at that moment.
[[noreturn]] inline void Fail(const char *rule, const std::string &detail = std::string()) {
    const std::string text = "broken rule: " + std::string(rule) + (detail.empty() ? "" : " (" + detail + ")") + "\n";
    const ssize_t written = write(2, text.data(), text.size());
    (void)written;
    std::abort();
}

inline void Check(bool holds, const char *rule) {
    if (!holds) Fail(rule);
}

// While alive, everything written to `stderr` goes to a buffer instead.
class CapturedErrors {
public:
    CapturedErrors() : file_(fmemopen(buffer_, sizeof buffer_, "w")), saved_(stderr) {
        if (file_ == nullptr) Fail("fmemopen works");
        stderr = file_;
    }
    ~CapturedErrors() {
        stderr = saved_;
        std::fclose(file_);
    }
    CapturedErrors(const CapturedErrors &) = delete;
    CapturedErrors &operator=(const CapturedErrors &) = delete;

    // What was written so far; the next call returns only what follows.
    std::string Take() {
        std::fflush(file_);
        const long length = std::ftell(file_);
        std::string text(buffer_, length > 0 ? static_cast<std::size_t>(length) : 0);
        std::rewind(file_);
        return text;
    }

private:
    char buffer_[1024] = {};
    FILE *file_;
    FILE *saved_;
};

}  // namespace extraseg::fuzz

#endif
