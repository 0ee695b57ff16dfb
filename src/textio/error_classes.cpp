/*
 * Finds a failure class's report text by table index and a file-service error number's class by a
 * switch, each with a fallback for unlisted values.
 */
#include "textio/error_classes.hpp"

namespace velkstan {

namespace {

// Indexed by the ErrorClass value, so the order must match the enumerators: 8 gives "Device full".
constexpr std::string_view CLASS_TEXTS[19] = {
    "",               "Hard data",     "Device name",   "Operation",      "File system",
    "Device offline", "Lost file",     "File name",     "Device full",    "Unknown device",
    "File not found", "Protected file", "File in use",  "File not open",  "Data format",
    "Line too long",  "Locking",       "List directed", "Blocking",
};

}  // namespace

std::string_view errorClassText(ErrorClass c) {
  const auto i = static_cast<std::size_t>(c);
  // A value past 18 gets the same empty text as None.
  return i < 19 ? CLASS_TEXTS[i] : std::string_view{};
}

ErrorClass systemErrorClass(std::uint16_t n) {
  switch (n) {
    case 1:
      return ErrorClass::Operation;
    case 2:
    case 3:
      return ErrorClass::FileNotFound;
    case 5:
      return ErrorClass::ProtectedFile;
    case 11:
    case 13:
      return ErrorClass::DataFormat;
    case 15:
      return ErrorClass::UnknownDevice;
    // Also takes 0 and numbers above 18.
    default:
      return ErrorClass::FileSystem;
  }
}

}  // namespace velkstan
