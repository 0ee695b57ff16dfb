// The one failure type of the search core and the dialogue. Every run-time
// failure is thrown as a Failure where it is met; the dialogue reports it once,
// at the top of the run, which writes the report and ends the run, and the
// light-curve scan turns it into its own ScanError. Carries a unit's number
// but knows nothing of the unit table, files or the console.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>

namespace velkstan {

/// Where a failure was raised: a small number per raising site, shown in the
/// report's location line so that a maintainer can find the site.
enum class FailureSite : std::uint16_t {
  None = 0x0000,
  // numeric
  StoreReal = 0x0101,
  Divide = 0x0102,
  Compare = 0x0103,
  TruncateToInteger = 0x0104,
  PowInteger = 0x0105,
  Pow = 0x0106,
  Sqrt = 0x0107,
  // textio
  OpenUnit = 0x0201,
  CloseUnit = 0x0202,
  WriteUnit = 0x0203,
  ReadUnit = 0x0204,
  UnitStorage = 0x0205,
  FreeFormat = 0x0206,
  ConsoleLine = 0x0207,
  NameQuestion = 0x0208,
};

/// A failure: the message bytes with their exact length (at most 80), the
/// error code and the status (0: no status). Thrown only by raiseFailure.
class Failure : public std::exception {
 public:
  static constexpr std::size_t MESSAGE_CAPACITY = 80;

  /// `unit` is the number of the unit whose operation failed, NO_UNIT when none.
  static constexpr std::uint16_t NO_UNIT = 0xFFFF;

  Failure(std::string_view message, std::uint16_t code, std::uint16_t status,
          FailureSite site, std::uint16_t unit = NO_UNIT) noexcept
      : code_(code), status_(status), site_(site), unit_(unit) {
    length_ = message.size() < MESSAGE_CAPACITY ? message.size() : MESSAGE_CAPACITY;
    // An empty view may have a null data(), which memcpy must not be given.
    if (length_ != 0) std::memcpy(message_, message.data(), length_);
  }

  std::string_view message() const noexcept { return {message_, length_}; }
  std::uint16_t code() const noexcept { return code_; }
  std::uint16_t status() const noexcept { return status_; }
  FailureSite site() const noexcept { return site_; }
  std::uint16_t unit() const noexcept { return unit_; }
  /// The 1-based index of the observation or trial frequency being handled
  /// when the failure was met; 0 when none. Set by the code that knows it.
  std::uint32_t index() const noexcept { return index_; }
  void setIndex(std::uint32_t index) noexcept { index_ = index; }
  const char* what() const noexcept override { return "velkstan failure"; }

 private:
  char message_[MESSAGE_CAPACITY] = {};
  std::size_t length_ = 0;
  std::uint16_t code_;
  std::uint16_t status_;
  FailureSite site_;
  std::uint16_t unit_;
  std::uint32_t index_ = 0;
};

/// Throws a Failure; never returns. The message is copied (cut at 80 bytes).
[[noreturn]] void raiseFailure(std::string_view message, std::uint16_t code,
                               std::uint16_t status, FailureSite site,
                               std::uint16_t unit = Failure::NO_UNIT);

}  // namespace velkstan
