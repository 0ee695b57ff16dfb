#include "lightcurve/batch.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "lightcurve/error.hpp"
#include "lightcurve/figures.hpp"
#include "lightcurve/outputs.hpp"
#include "lightcurve/text_lines.hpp"
#include "search/search.hpp"

namespace velkstan::lightcurve {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// The calling thread reports progress at least this often while it waits.
constexpr std::chrono::milliseconds PROGRESS_TICK{200};

/// A finished curve: its row and whether it failed, or was resumed.
struct Finished {
  std::size_t slot = 0;  // its place among the curves of this run
  std::string row;
  std::string failure;   // the sentence, when it failed
  bool failed = false, resumed = false;
  plot::ReportRow report;  // its row of the report, when one is written
};

/// The figure of a curve relative to the report's directory, when it exists.
std::string figureLink(const std::string& input, const ScanRequest& scan, const std::string& reportDir) {
  if (!scan.plot || scan.outputDir.empty()) return "";
  const std::string figure = figurePathFor(input, scan.outputDir);
  std::error_code ec;
  if (!fs::is_regular_file(figure, ec)) return "";
  const fs::path link = fs::relative(fs::absolute(figure, ec), fs::absolute(reportDir, ec), ec);
  return ec ? "" : link.generic_string();
}

/// The JSON summary of an earlier run of the same curve, when it is
/// complete: written last of the three files, so its presence marks a whole
/// set; it must parse and name this input.
std::optional<nlohmann::json> completedSummary(const std::string& input, const std::string& dir) {
  const std::string path = outputPathsFor(input, dir)[2];
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::string bytes;
  try {
    bytes = readWholeFile(path);
  } catch (const ScanError&) {
    return std::nullopt;
  }
  nlohmann::json j = nlohmann::json::parse(bytes, nullptr, false);
  if (!j.is_object() || j.value("program", "") != "velkstan-scan" || j.value("input", "") != jsonText(displayNameOf(input))) {
    return std::nullopt;
  }
  return j;
}

/// Refuses, before anything is scanned, what cannot work for the whole list.
void checkList(const BatchRequest& request) {
  if (request.scan.peaks < 1) throw ScanError(ErrorKind::Usage, "--peaks must be at least 1");
  if (request.scan.peaks > MAX_PEAKS) {
    throw ScanError(ErrorKind::Usage, "--peaks must be at most " + std::to_string(MAX_PEAKS) + ", not " +
                                          std::to_string(request.scan.peaks));
  }
  if (request.resume && request.scan.outputDir.empty()) {
    throw ScanError(ErrorKind::Usage, "--resume needs --output: it takes finished curves from their output files");
  }
  std::unordered_map<std::string, std::size_t> writers;  // output JSON path -> position
  for (std::size_t p = 0; p < request.inputs.size(); ++p) {
    const std::string& input = request.inputs[p];
    if (input == "-") {
      throw ScanError(ErrorKind::Usage, "standard input (\"-\") cannot be one of many light curves: name the files");
    }
    if (request.scan.outputDir.empty()) continue;
    const std::string json = outputPathsFor(input, request.scan.outputDir)[2];
    const auto [it, inserted] = writers.try_emplace(json, p);
    if (!inserted) {
      throw ScanError(ErrorKind::Usage, request.inputs[it->second] + " and " + input + " would both write " + json +
                                            ": give the files different names or scan them into different --output "
                                            "directories");
    }
  }
}

}  // namespace

std::vector<std::string> parseCurveList(std::string_view text) {
  std::vector<std::string> paths;
  detail::LineCursor lines(text);
  for (std::string_view line; lines.next(line);) {
    line = detail::trim(line);
    if (!line.empty() && line.front() != '#') paths.emplace_back(line);
  }
  return paths;
}

int processorsForCurve(std::int64_t work, int jobs, int share) {
  // A large curve's threads share the processors with the other workers:
  // the system divides them fairly among every large curve being scanned,
  // and hands a finished curve's processors to those still running.
  return std::max(work >= LARGE_CURVE_WORK ? jobs : share, 1);
}

BatchProgress runBatch(const BatchRequest& request) {
  checkList(request);
  const Clock::time_point started = Clock::now();

  // 1. The curves of this shard, and what every scan shares: a grid that does
  //    not depend on the span is planned once here.
  std::vector<std::size_t> positions;
  for (std::size_t p = 0; p < request.inputs.size(); ++p) {
    if (request.shard.contains(p)) positions.push_back(p);
  }
  ScanRequest shared = request.scan;
  shared.progress = nullptr;
  const GridOptions& g = request.scan.grid;
  if (g.df && (g.fmin || g.pmax)) shared.plannedGrid = std::make_shared<const GridPlan>(planGrid(g, 0.0));
  const SummaryWriter writer(request.format, request.inputs.size(), request.scan.peaks, request.shard);

  // No more workers than curves, and no more processors than the process
  // may run on: more only costs each one's memory and the switching.
  const int processors = availableProcessors();
  const int jobs = request.jobs > 0 ? std::min(request.jobs, processors) : processors;
  const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), positions.size()));

  // 2. The workers take the curves in list order, one at a time; each
  //    finished row goes to `finished` for the calling thread.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Finished> finished;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::exception_ptr lost;  // a failure no row could carry; it ends the batch
  auto work = [&](int worker) {
    // The processors split evenly among the workers: 15 on 4 workers gives 4, 4, 4, 3.
    const int share = jobs / std::max(workers, 1) + (worker < jobs % std::max(workers, 1) ? 1 : 0);
    for (std::size_t slot; !stop && (slot = next.fetch_add(1)) < positions.size();) {
      const std::size_t position = positions[slot];
      const std::string& input = request.inputs[position];
      Finished f;
      f.slot = slot;
      std::optional<nlohmann::json> earlier;
      if (request.resume) earlier = completedSummary(input, request.scan.outputDir);
      try {
        if (earlier) {
          f.row = writer.rowFromSummary(position, input, *earlier);
          f.resumed = true;
        }
      } catch (const nlohmann::json::exception&) {
        f.resumed = false;  // a summary of another layout: scan the curve again
      }
      if (!f.resumed) {
        try {
          ScanRequest scan = shared;
          scan.input = input;
          scan.chooseProcessors = [&](std::size_t observations, std::int64_t points) {
            return processorsForCurve(static_cast<std::int64_t>(observations) * points, jobs, share);
          };
          const ScanOutcome outcome = scanLightCurve(scan);
          if (outcome.ok()) {
            const nlohmann::json summary = summaryJson(*outcome.result);
            f.row = writer.rowFromSummary(position, input, summary);
            if (!request.reportDir.empty()) {
              f.report = reportRowFor(input, &summary, "", figureLink(input, shared, request.reportDir),
                                      thumbnailSvg(*outcome.result));
            }
          } else {
            f.failed = true;
            f.failure = outcome.error;
            f.row = writer.rowForFailure(position, input, outcome.exitStatus, outcome.error);
            if (!request.reportDir.empty()) f.report = reportRowFor(input, nullptr, outcome.error, "", "");
          }
        } catch (const std::exception& e) {
          // Making the row failed (memory, most likely): the curve fails and
          // the batch goes on; when not even its failure row can be made, it stops.
          try {
            f = Finished{};
            f.slot = slot;
            f.failed = true;
            f.failure = displayNameOf(input) + ": " +
                        (dynamic_cast<const std::bad_alloc*>(&e) ? "not enough memory for its summary row" : e.what());
            f.row = writer.rowForFailure(position, input, 2, f.failure);
            if (!request.reportDir.empty()) f.report = reportRowFor(input, nullptr, f.failure, "", "");
          } catch (...) {
            {
              const std::lock_guard lock(mutex);
              if (!lost) lost = std::current_exception();
            }
            stop = true;
            changed.notify_one();
            return;
          }
        }
      } else if (!request.reportDir.empty()) {
        f.report = reportRowFor(input, &*earlier, "", figureLink(input, shared, request.reportDir), "");
      }
      {
        const std::lock_guard lock(mutex);
        finished.push_back(std::move(f));
      }
      changed.notify_one();
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(workers));
  auto joinAll = [&] {
    for (std::thread& t : pool) t.join();
    pool.clear();
  };

  // 3. The calling thread hands the rows on in list order and reports progress.
  BatchProgress progress;
  progress.total = positions.size();
  try {
    // A thread the system refuses to start is done without; with none at
    // all the batch cannot run, and says so before any of the summary is out.
    try {
      for (int w = 0; w < workers; ++w) pool.emplace_back(work, w);
    } catch (const std::system_error& e) {
      if (pool.empty()) {
        throw ScanError(ErrorKind::Input, std::string("cannot start a thread to scan the light curves: ") +
                                              e.code().message());
      }
    }
    request.sink(writer.head());
    std::map<std::size_t, std::string> waiting;  // finished rows after a gap, by slot
    std::vector<plot::ReportRow> reportRows(request.reportDir.empty() ? 0 : positions.size());
    std::size_t written = 0;
    std::vector<Finished> taken;
    while (written < positions.size()) {
      {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, PROGRESS_TICK, [&] { return !finished.empty() || lost; });
        if (lost) std::rethrow_exception(lost);
        taken.swap(finished);
      }
      for (Finished& f : taken) {
        ++progress.done;
        if (f.resumed) ++progress.resumed;
        if (f.failed) {
          ++progress.failed;
          if (request.onFailure) request.onFailure(f.failure);
        }
        if (!reportRows.empty()) reportRows[f.slot] = std::move(f.report);
        waiting.emplace(f.slot, std::move(f.row));
      }
      taken.clear();
      for (auto it = waiting.begin(); it != waiting.end() && it->first == written; it = waiting.erase(it)) {
        request.sink(it->second);
        ++written;
      }
      progress.elapsed = std::chrono::duration<double>(Clock::now() - started).count();
      if (request.progress) request.progress(progress);
    }
    if (!reportRows.empty()) {
      joinAll();
      try {
        plot::writeReport(request.reportDir, reportRows, "velkstan-scan: " + std::to_string(positions.size()) +
                                                             " light curves");
      } catch (const std::runtime_error& e) {
        throw ScanError(ErrorKind::Input, e.what());
      }
    }
  } catch (...) {
    stop = true;
    joinAll();
    throw;
  }
  joinAll();
  return progress;
}

plot::ReportRow reportRowFor(const std::string& input, const nlohmann::json* summary, const std::string& failure,
                             std::string svgLink, std::string thumbnail) {
  plot::ReportRow row;
  row.name = displayNameOf(input);
  if (summary == nullptr) {
    row.status = failure;
    return row;
  }
  const nlohmann::json& j = *summary;
  row.count = j.at("observations").at("used").get<std::size_t>();
  const nlohmann::json& best = j.at("best");
  row.bestFrequency = best.at("frequency").get<double>();
  row.period = best.at("period").get<double>();
  row.merit = best.at("G").get<double>();
  if (best.at("frequency_hwhm").is_number()) row.uncertainty = best.at("frequency_hwhm").get<double>();
  const nlohmann::json& peaks = j.at("peaks");
  for (std::size_t i = 1; i < peaks.size(); ++i) {
    row.nextPeaks.push_back({peaks[i].at("rank").get<int>(), peaks[i].at("frequency").get<double>(),
                             peaks[i].at("label").at("text").get<std::string>()});
  }
  row.svgLink = std::move(svgLink);
  row.thumbnail = std::move(thumbnail);
  return row;
}

}  // namespace velkstan::lightcurve
