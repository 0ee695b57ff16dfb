// Bytes as JSON text and back: file names and headers come from anywhere
// (a Latin-1 "flux_\xB5Jy"), and a summary must still be valid JSON that
// reads back to the very bytes.
#pragma once

#include <string>
#include <string_view>

namespace velkstan::lightcurve {

/// Bytes as the text of a JSON string: UTF-8 sequences are kept, every byte
/// that is not part of one is written as the four characters \xNN (as the
/// messages show such bytes) and a backslash as two, so that any file name
/// or header makes valid JSON and reads back to its bytes with bytesOfJsonText.
std::string jsonText(std::string_view bytes);

/// The bytes jsonText was given: \\ and \xNN undone, everything else kept.
std::string bytesOfJsonText(std::string_view text);

}  // namespace velkstan::lightcurve
