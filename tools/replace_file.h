// Writing a file so that no reader ever sees it half written: the bytes go
// to a temporary file beside it, which is renamed onto the name only once
// everything is written.
#ifndef EXTRASEG_TOOL_REPLACE_FILE_H
#define EXTRASEG_TOOL_REPLACE_FILE_H

#include <cstddef>
#include <string>

namespace extraseg::tool {

// Writes `size` bytes at `data` to `file`, replacing any file of that name
// in one step. The bytes are first written to a new file in the same folder
// (".extraseg-NAME.XXXXXX.tmp", mode 0666 less the umask) and renamed onto
// `file` once written and closed. Returns false with `reason` set to the
// system's text ("No space left on device", ...) when any step fails; the
// temporary file is then removed and `file` is left as it was.
bool ReplaceFile(const std::string &file, const void *data, std::size_t size, std::string &reason);

// True for a file name (without its folder) that ReplaceFile uses for its
// temporary files, so that a walk over a folder being written can leave
// them out.
bool IsTemporaryFileName(const std::string &name);

}  // namespace extraseg::tool

#endif  // EXTRASEG_TOOL_REPLACE_FILE_H
