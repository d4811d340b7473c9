#include "diagnostics.h"

#include <cstdio>
#include <cstring>

namespace extraseg::internal {
namespace {

thread_local ErrorChannel ownChannel;
thread_local ErrorChannel *currentChannel = nullptr;  // null: ownChannel

void Deliver(int code, const char *text) {
    ErrorChannel &channel = CurrentErrorChannel();
    std::lock_guard<std::mutex> lock(channel.mutex);
    if (!channel.quiet) std::fwrite(text, 1, std::strlen(text), stderr);
    // Kept without its line end: some texts have one and some do not, and a
    // host printing the last error should not have to care.
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n') --length;
    if (length >= sizeof channel.text) length = sizeof channel.text - 1;
    std::memcpy(channel.text, text, length);
    channel.text[length] = '\0';
    channel.code = code;
}

}  // namespace

ErrorChannel &OwnChannel() { return ownChannel; }

ErrorChannel &CurrentErrorChannel() { return currentChannel != nullptr ? *currentChannel : OwnChannel(); }

ErrorChannelRedirect::ErrorChannelRedirect(ErrorChannel &channel) : previous_(currentChannel) {
    currentChannel = &channel;
}

ErrorChannelRedirect::~ErrorChannelRedirect() { currentChannel = previous_; }

void Fail(const Failure &failure) { Deliver(failure.code, failure.text); }

void FailWithNumber(const Failure &failure, int number) {
    char text[160];
    std::snprintf(text, sizeof text, failure.text, number);
    Deliver(failure.code, text);
}

}  // namespace extraseg::internal

using extraseg::internal::ErrorChannel;

// The public side reads and sets the calling thread's own channel.
extern "C" const char *ExtraSegLastError(void) { return extraseg::internal::OwnChannel().text; }

extern "C" int ExtraSegLastErrorCode(void) { return extraseg::internal::OwnChannel().code; }

extern "C" int ExtraSegQuietErrors(int quiet) {
    ErrorChannel &channel = extraseg::internal::OwnChannel();
    std::lock_guard<std::mutex> lock(channel.mutex);
    const int previous = channel.quiet ? 1 : 0;
    channel.quiet = quiet != 0;
    return previous;
}
