// A host for tests: standard input from a string, standard output and error
// captured, files held in memory, and failures injected per operation.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "textio/host_files.hpp"

namespace velkstan::testing {

class FakeHost final : public HostFiles {
 public:
  struct File {
    std::string bytes;
    bool readOnly = false;   // opening for writing is refused (error 5)
    bool directory = false;  // opening for writing is refused (5); reading it fails (5)
    bool regular = true;     // false: a FIFO or device, which is never cut
  };
  struct Handle {
    std::string name;
    std::size_t position = 0;
    bool canWrite = false;
    bool canRead = false;
  };

  std::string input;        // standard input
  std::size_t inputPosition = 0;
  std::string output;       // standard output
  std::string error;        // standard error
  std::vector<std::size_t> outputWrites;  // the size of every write to standard output
  // Standard output: a terminal (the console writes every line at once) or
  // not (the console gathers); the file it is (identifyHandle), when it is
  // one of `files`; how many more bytes it takes before it refuses the rest
  // of a write as a full device (npos: no end).
  bool outputIsTerminal = true;
  std::string outputFile;
  std::size_t outputRoom = std::string::npos;
  bool outputRecovers = false;  // after refusing, standard output takes everything again
  // Called before every write to standard output (a test may hold it up).
  std::function<void()> beforeOutputWrite = [] {};
  // The monotonic clock, in milliseconds.
  std::int64_t now = 0;
  // Every write to a file handle: the file's name and the size, in order
  // with the writes to standard output (named "stdout").
  std::vector<std::pair<std::string, std::size_t>> writeLog;
  std::map<std::string, File> files;
  // Other names of a file (links): a name here is the file it refers to.
  std::map<std::string, std::string> links;
  // Every open: the name and the access asked for.
  std::vector<std::pair<std::string, OpenAccess>> opens;
  std::map<int, Handle> handles;
  int nextHandle = 10;

  // Injected failures: the n-th (1-based) write to a file handle transfers
  // nothing (DeviceFull); 0 = never. A refusal of creation with an error number.
  int failFileWriteNumber = 0;
  int fileWrites = 0;
  std::uint16_t refuseCreate = 0;

  /// The file a name refers to, its links followed.
  std::string target(const char* name) const {
    auto link = links.find(name);
    return link == links.end() ? std::string(name) : link->second;
  }

  HostStatus open(const char* given, OpenAccess access, int& handle) override {
    opens.emplace_back(given, access);
    const std::string name = target(given);
    auto it = files.find(name);
    if (it == files.end()) return HostStatus::refused(name.find('/') != std::string::npos ? 3 : 2);
    const bool wantsWrite = access != OpenAccess::ReadOnly;
    if (wantsWrite && (it->second.readOnly || it->second.directory)) return HostStatus::refused(5);
    handle = nextHandle++;
    handles[handle] = Handle{name, 0, wantsWrite, access != OpenAccess::WriteOnly};
    return HostStatus::success();
  }
  HostStatus create(const char* given) override {
    const std::string name = target(given);
    if (refuseCreate != 0) return HostStatus::refused(refuseCreate);
    auto it = files.find(name);
    if (it != files.end() && (it->second.readOnly || it->second.directory)) return HostStatus::refused(5);
    files[name].bytes.clear();
    return HostStatus::success();
  }
  HostStatus read(int handle, void* buffer, std::size_t size, std::size_t& got) override {
    if (handle == STANDARD_INPUT) {
      got = std::min(size, input.size() - inputPosition);
      std::memcpy(buffer, input.data() + inputPosition, got);
      inputPosition += got;
      return HostStatus::success();
    }
    Handle& h = handles.at(handle);
    File& f = files.at(h.name);
    if (f.directory) return HostStatus::refused(5);
    got = std::min(size, f.bytes.size() - std::min(h.position, f.bytes.size()));
    std::memcpy(buffer, f.bytes.data() + h.position, got);
    h.position += got;
    return HostStatus::success();
  }
  HostStatus write(int handle, const void* buffer, std::size_t size) override {
    std::size_t written = 0;
    return writeCounted(handle, buffer, size, written);
  }
  HostStatus writeCounted(int handle, const void* buffer, std::size_t size, std::size_t& written) override {
    const char* p = static_cast<const char*>(buffer);
    written = size;
    if (handle == STANDARD_OUTPUT) {
      beforeOutputWrite();
      outputWrites.push_back(size);
      writeLog.emplace_back("stdout", size);
      if (size > outputRoom) {
        written = outputRoom;
        output.append(p, outputRoom);
        outputRoom = outputRecovers ? std::string::npos : 0;
        return HostStatus::deviceFull();
      }
      if (outputRoom != std::string::npos) outputRoom -= size;
      output.append(p, size);
      return HostStatus::success();
    }
    if (handle == STANDARD_ERROR) {
      error.append(p, size);
      return HostStatus::success();
    }
    ++fileWrites;
    if (failFileWriteNumber != 0 && fileWrites >= failFileWriteNumber) {
      written = 0;
      return HostStatus::deviceFull();
    }
    Handle& h = handles.at(handle);
    writeLog.emplace_back(h.name, size);
    std::string& bytes = files.at(h.name).bytes;
    if (bytes.size() < h.position + size) bytes.resize(h.position + size);
    bytes.replace(h.position, size, p, size);
    h.position += size;
    return HostStatus::success();
  }
  HostStatus cutAtPosition(int handle) override {
    Handle& h = handles.at(handle);
    File& f = files.at(h.name);
    if (f.regular) f.bytes.resize(h.position);
    return HostStatus::success();
  }
  HostStatus close(int handle) override {
    handles.erase(handle);
    return HostStatus::success();
  }
  HostStatus remove(const char* name) override {
    files.erase(name);
    return HostStatus::success();
  }
  FileIdentity identifyHandle(int handle) override {
    if (handle == STANDARD_OUTPUT) return outputFile.empty() ? FileIdentity{} : identify(outputFile.c_str());
    auto it = handles.find(handle);
    return it == handles.end() ? FileIdentity{} : identify(it->second.name.c_str());
  }
  bool isTerminal(int handle) override { return handle != STANDARD_OUTPUT || outputIsTerminal; }
  std::int64_t monotonicMilliseconds() override { return now; }
  FileIdentity identify(const char* given) override {
    const std::string name = target(given);
    auto it = files.find(name);
    if (it == files.end()) return {};
    return {true, it->second.regular && !it->second.directory, 1, std::hash<std::string>{}(name)};
  }
};

}  // namespace velkstan::testing
