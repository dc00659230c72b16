// Message text commands (page end, append a literal, append a value) and the
// command that reads a text file into a text array.
#pragma once

#include <cstdint>

int32_t CmdTextPageEnd();     // 81
int32_t CmdReadTextFile();    // 98
int32_t CmdTextAppend();      // 108
int32_t CmdTextAppendValue(); // 112

// Splits file data into lines at CR LF, a lone CR or a lone LF (double-byte
// characters are kept as pairs) and stores line k, with a CR added, into
// element k of the text variable, up to `limit` elements; then the text after
// the last line break and an empty text go into the two elements that follow
// (when they are below the limit). Lines longer than the line buffer are
// cut. Returns the number of lines stored.
uint32_t StoreTextLines(uint32_t var, int64_t limit, const uint8_t* data, uint32_t size);

// Creates the message text when it does not exist, hooks it up and stores
// these handlers in the command table.
void InstallTextCommands();
