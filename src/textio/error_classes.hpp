// The classes of unit failures, their texts and the class of each
// file-service error number. Knows nothing of units or reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velkstan {

enum class ErrorClass : std::uint8_t {
  None = 0,
  HardData = 1,
  DeviceName = 2,
  Operation = 3,
  FileSystem = 4,
  DeviceOffline = 5,
  LostFile = 6,
  FileName = 7,
  DeviceFull = 8,
  UnknownDevice = 9,
  FileNotFound = 10,
  ProtectedFile = 11,
  FileInUse = 12,
  FileNotOpen = 13,
  DataFormat = 14,
  LineTooLong = 15,
  Locking = 16,
  ListDirected = 17,
  Blocking = 18,
};

inline constexpr std::size_t FAILURE_MESSAGE_LIMIT = 78;
inline constexpr std::string_view ERROR_IN_FILE = " error in file ";

/// The text of a class ("Data format" for 14); empty for 0.
std::string_view errorClassText(ErrorClass c);

/// The class of the file-service error number n (1..18): 2 and 3 are
/// "File not found", 5 "Protected file", 11 and 13 "Data format", 15
/// "Unknown device", 1 "Operation", the rest "File system".
ErrorClass systemErrorClass(std::uint16_t n);

}  // namespace velkstan
