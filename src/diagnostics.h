// The library's only output: one text per failure on the standard error
// stream, written in one piece so that texts from several threads or
// processes do not interleave.
#ifndef EXTRASEG_SRC_DIAGNOSTICS_H
#define EXTRASEG_SRC_DIAGNOSTICS_H

namespace extraseg::internal {

void WriteText(const char *text);

// `format` holds exactly one %d.
void WriteTextWithNumber(const char *format, int number);

}  // namespace extraseg::internal

#endif
