/*
 * Sends summary bytes to standard output, flushed at each write, or into an atomic file that is
 * named at commit. The constructor picks the route once, and from then on whether file_ holds a
 * value decides it.
 */
#include "scan/summary_output.hpp"

#include "lightcurve/error.hpp"

namespace velkstan::scanapp {
namespace {

using lightcurve::ErrorKind;
using lightcurve::ScanError;

// Runs the step and rethrows the file writer's error as ScanError, the type that callers catch.
template <typename F>
void guarded(F&& step) {
  try {
    step();
  } catch (const files::WriteError& e) {
    throw ScanError(ErrorKind::Input, e.what());
  }
}

}  // namespace

SummaryOutput::SummaryOutput(const std::string& path, files::FileHost& host, std::FILE* standardOutput)
    : path_(path), standardOutput_(standardOutput) {
  if (path_ != "-") file_.emplace(path_, "the summary " + path_, host);
}

void SummaryOutput::write(std::string_view bytes) {
  if (!file_) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), standardOutput_) != bytes.size() ||
        std::fflush(standardOutput_) != 0) {
      throw ScanError(ErrorKind::Input, "cannot write the summary to standard output");
    }
    return;
  }
  guarded([&] { file_->write(bytes); });
}

void SummaryOutput::commit() {
  if (file_) guarded([&] { file_->commit(); });
}

}  // namespace velkstan::scanapp
