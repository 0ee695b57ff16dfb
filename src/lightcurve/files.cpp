// Whole-file input for the readers, and the stamp that tells whether an
// input changed since it was read. The only place in the light-curve scan
// that reads a file or standard input.
#include "lightcurve/reader.hpp"
#include "lightcurve/scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velkstan::lightcurve {

std::string displayNameOf(const std::string& path) { return path == "-" ? "standard input" : path; }

std::string readWholeFile(const std::string& path) {
  const bool standardInput = path == "-";
  const int fd = standardInput ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ScanError(ErrorKind::Input, displayNameOf(path) + ": " + std::strerror(errno));
  std::string bytes;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    const int error = errno;
    if (!standardInput) ::close(fd);
    throw ScanError(ErrorKind::Input, displayNameOf(path) + ": " + std::strerror(error));
  }
  if (!standardInput) ::close(fd);
  return bytes;
}

std::optional<FileStamp> fileStampOf(const std::string& path) {
  struct stat st {};
  if (path == "-" || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace velkstan::lightcurve
