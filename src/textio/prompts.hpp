// Prompts and name entry: a prompt is a format text interpreted each time it
// is shown (1X, quoted text, the $ that suppresses the line end); a name is
// taken whole from one console line into a 64-character field.
#pragma once

#include <string_view>

#include "textio/units.hpp"

namespace velkstan {

/// Interprets the format text into its record: "(1X,'Enter Data Filename: '$)"
/// gives a blank and "Enter Data Filename: ". Returns the record's length.
std::size_t interpretPromptFormat(std::string_view format, char* record, std::size_t capacity);

/// Shows a prompt on the console: an owed CR LF first, the record without its
/// control blank (all of it in mid-line), no line end; leaves MID_LINE.
void showPrompt(TextIo& io, std::string_view format);

/// Takes one console line into the 64-character field exactly as typed,
/// filled with blanks or cut at 64. The end of the input fails with 1298, a
/// line of 132 or more characters with 1273.
void readName(TextIo& io, char (&field)[NAME_LENGTH]);

}  // namespace velkstan
