#include "scantool/batch.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "lightcurve/error.hpp"
#include "lightcurve/json_text.hpp"
#include "lightcurve/object_table.hpp"
#include "lightcurve/text_lines.hpp"
#include "scantool/figures.hpp"
#include "util/processors.hpp"

namespace velkstan::lightcurve {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

/// The calling thread reports progress at least this often while it waits.
constexpr std::chrono::milliseconds PROGRESS_TICK{200};

/// A curve of the batch: a file of one curve, or an object of a table.
struct BatchCurve {
  std::string input;                 // the file read: the curve's, or its table's
  std::string name;                  // the row's name: the input, or the object's identifier
  std::string stem;                  // the stem of its files
  std::optional<std::string> id;     // the object's identifier; none: a file of one curve
  std::shared_ptr<LightCurve> rows;  // an object of this run: its rows, until it is scanned
  std::optional<FileStamp> stamp;    // its table as it was read
  std::string label() const { return id ? objectLabel(input, *id) : input; }
};

/// The curves of the batch: its files, or with an identifier column the
/// objects of its tables, each table read once; only the objects of this
/// run's shard keep their rows.
std::vector<BatchCurve> curvesOf(const BatchRequest& request) {
  std::vector<BatchCurve> curves;
  if (request.idColumn.empty()) {
    for (const std::string& input : request.inputs) curves.push_back({input, input, inputStemOf(input), {}, {}, {}});
    return curves;
  }
  // A table is read on as many processors as the scans will use.
  const int processors = availableProcessors();
  const auto readers = static_cast<std::size_t>(request.jobs > 0 ? std::min(request.jobs, processors) : processors);
  for (const std::string& table : request.inputs) {
    const std::size_t offset = curves.size();
    // Every object is kept without a shard, which a reader does in one pass.
    KeepObject keep;
    if (request.shard.count > 1) keep = [&](std::size_t p) { return request.shard.contains(offset + p); };
    ObjectTable read = readObjectTableFile(table, request.scan.format, request.scan.text, request.scan.fits,
                                           request.idColumn, keep, readers);
    for (std::string& id : read.ids) {
      std::string stem = objectStem(id);
      curves.push_back({table, id, std::move(stem), std::move(id), {}, read.stamp});
    }
    for (TableObject& o : read.objects) {
      curves[offset + o.position].rows = std::make_shared<LightCurve>(std::move(o.curve));
    }
  }
  return curves;
}

/// Scans an object's rows as a file of them alone would be scanned and
/// writes its outputs, named by its identifier; its JSON records the table
/// (with its stamp) and the identifier.
ScanOutcome scanObject(BatchCurve& c, const ScanRequest& request, const OutputRequest& outputs) noexcept {
  ScanOutcome outcome;
  const std::string label = c.label();
  // The scan names the curve by its identifier; its sentences are the object's.
  const std::string prefix = displayNameOf(*c.id) + ": ";
  auto fail = [&](const std::string& sentence, int status) {
    outcome.result.reset();
    outcome.error = label + ": " + (sentence.starts_with(prefix) ? sentence.substr(prefix.size()) : sentence);
    outcome.exitStatus = status;
  };
  try {
    ScanRequest scan = request;
    scan.input = *c.id;
    LightCurve rows = std::move(*c.rows);
    c.rows.reset();
    outcome.result = scanCurve(std::move(rows), scan);
    ScanResult& r = *outcome.result;
    r.displayName = displayNameOf(c.input);
    r.inputStamp = c.stamp;
    r.objectId = c.id;
    if (outputs.writesFiles()) writeScanOutputs(r, outputs);
  } catch (const ScanError& e) {
    fail(e.what(), e.exitStatus());
  } catch (const std::bad_alloc&) {
    fail("not enough memory for this light curve and grid", 2);
  } catch (const std::exception& e) {
    fail(e.what(), 2);
  }
  return outcome;
}

/// A finished curve: its row and whether it failed, or was resumed.
struct Finished {
  std::size_t slot = 0;  // its place among the curves of this run
  std::string row;
  std::string failure;   // the sentence, when it failed
  bool failed = false, resumed = false;
  plot::ReportRow report;  // its row of the report, when one is written
};

/// The figure of a curve relative to the report's directory, when it exists.
std::string figureLink(const BatchCurve& c, const OutputRequest& outputs, const std::string& reportDir) {
  if (!outputs.plot || outputs.outputDir.empty()) return "";
  const std::string figure = figurePathForStem(c.stem, outputs.outputDir);
  std::error_code ec;
  if (!fs::is_regular_file(figure, ec)) return "";
  const fs::path link = fs::relative(fs::absolute(figure, ec), fs::absolute(reportDir, ec), ec);
  return ec ? "" : link.generic_string();
}

/// The member `key` of the object `o`, or null.
const nlohmann::json* member(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

bool finiteAt(const nlohmann::json& o, const char* key) {
  const nlohmann::json* m = member(o, key);
  return m != nullptr && m->is_number() && std::isfinite(m->get<double>());
}

bool finiteOrNullAt(const nlohmann::json& o, const char* key) {
  const nlohmann::json* m = member(o, key);
  return m != nullptr && (m->is_null() || finiteAt(o, key));
}

bool countAt(const nlohmann::json& o, const char* key) {
  const nlohmann::json* m = member(o, key);
  return m != nullptr && m->is_number_unsigned();
}

/// Whether a JSON summary holds, with their types, the fields a summary row
/// and a report row are made of: a file edited or written by another program
/// gives no row of numbers it does not have.
bool rowFieldsHold(const nlohmann::json& j) {
  const nlohmann::json* observations = member(j, "observations");
  const nlohmann::json* best = member(j, "best");
  const nlohmann::json* peaks = member(j, "peaks");
  const nlohmann::json* warnings = member(j, "warnings");
  if (observations == nullptr || !countAt(*observations, "used") || !countAt(*observations, "skipped") ||
      observations->at("used").get<std::uint64_t>() < 2 || !finiteAt(j, "span") || !finiteAt(j, "epoch")) {
    return false;
  }
  if (best == nullptr || !finiteAt(*best, "frequency") || !finiteAt(*best, "period") || !finiteAt(*best, "G") ||
      !finiteOrNullAt(*best, "frequency_hwhm") || !finiteOrNullAt(*best, "period_hwhm")) {
    return false;
  }
  if (peaks == nullptr || !peaks->is_array() || peaks->empty()) return false;
  for (const nlohmann::json& p : *peaks) {
    const nlohmann::json* label = member(p, "label");
    const nlohmann::json* text = label == nullptr ? nullptr : member(*label, "text");
    if (!countAt(p, "rank") || !finiteAt(p, "frequency") || !finiteAt(p, "period") || !finiteAt(p, "G") ||
        text == nullptr || !text->is_string()) {
      return false;
    }
  }
  return warnings != nullptr && warnings->is_array() &&
         std::all_of(warnings->begin(), warnings->end(), [](const nlohmann::json& w) { return w.is_string(); });
}

/// Whether the input is the file the JSON was made from: the size and
/// modification time it records are those of the file now.
bool inputUnchanged(const std::string& input, const nlohmann::json& j) {
  const nlohmann::json* recorded = member(j, "input_file");
  const std::optional<FileStamp> now = fileStampOf(input);
  if (recorded == nullptr || !now || !countAt(*recorded, "size")) return false;
  const nlohmann::json* modified = member(*recorded, "modified_ns");
  return modified != nullptr && modified->is_number_integer() && recorded->at("size").get<std::uint64_t>() == now->size &&
         modified->get<std::int64_t>() == now->modifiedNs;
}

/// Whether the files the JSON names are in `dir` with the sizes it records,
/// the JSON last, and among them the periodogram, the folded data and, when
/// this run draws, the figure.
bool companionsComplete(const std::string& stem, const std::string& dir, bool plot, const nlohmann::json& j) {
  const nlohmann::json* outputs = member(j, "outputs");
  const nlohmann::json* sizes = member(j, "output_bytes");
  if (outputs == nullptr || sizes == nullptr || !outputs->is_array() || !sizes->is_array() ||
      outputs->size() != sizes->size() || outputs->empty()) {
    return false;
  }
  std::vector<std::string> expected = outputPathsForStem(stem, dir);
  if (plot) expected.push_back(figurePathForStem(stem, dir));
  std::vector<std::string> found;
  for (std::size_t i = 0; i < outputs->size(); ++i) {
    if (!(*outputs)[i].is_string()) return false;
    // The directory may be spelled otherwise in this run: the names count.
    const fs::path path = fs::path(dir) / fs::path(bytesOfJsonText((*outputs)[i].get<std::string>())).filename();
    found.push_back(path.string());
    if (i + 1 == outputs->size()) break;  // the JSON itself, being read
    std::error_code ec;
    if (!(*sizes)[i].is_number_unsigned() || !fs::is_regular_file(path, ec) ||
        fs::file_size(path, ec) != (*sizes)[i].get<std::uint64_t>() || ec) {
      return false;
    }
  }
  if (found.back() != expected[2]) return false;
  return std::all_of(expected.begin(), expected.end(),
                     [&](const std::string& e) { return std::find(found.begin(), found.end(), e) != found.end(); });
}

/// The JSON summary of an earlier run of the same curve, when its outputs
/// are complete and of the input as it is now: the JSON is removed before
/// the files are rewritten and written last, so its presence marks a whole
/// set; it must parse, name this input, hold the fields of a row, and agree
/// with the input file and the other files. Anything else: scan again.
std::optional<SummaryRecord> completedSummary(const BatchCurve& c, const std::string& dir, bool plot) {
  const std::string& input = c.input;
  const std::string path = outputPathsForStem(c.stem, dir)[2];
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
  // An object's JSON names its identifier; a file's names none.
  const nlohmann::json* id = member(j, "id");
  if (c.id ? (id == nullptr || !id->is_string() || id->get<std::string>() != jsonText(*c.id)) : id != nullptr) {
    return std::nullopt;
  }
  if (!rowFieldsHold(j) || !inputUnchanged(input, j) || !companionsComplete(c.stem, dir, plot, j)) return std::nullopt;
  try {
    return recordFromJson(j);
  } catch (const std::exception&) {
    return std::nullopt;  // a summary of another layout: scan the curve again
  }
}

/// Whether a JSON read back has the FAPs this run asks for: none without
/// permutations, else those of the same count and seed for every peak (a
/// summary made without --fap or with another count or seed is scanned again).
bool drawnAsAsked(const SummaryRecord& s, const ScanRequest& scan) {
  if (scan.permutations == 0) return !s.significance;
  return s.significance && s.significance->permutations == scan.permutations && s.significance->seed == scan.seed &&
         std::all_of(s.peaks.begin(), s.peaks.end(), [](const PeakRecord& p) { return p.fap > 0.0 && p.fap <= 1.0; });
}

/// The files a curve writes: with an output directory its JSON, periodogram,
/// folded data and figure (when drawn); without one its figure in the
/// current directory, when drawn.
std::vector<std::string> filesWrittenFor(const BatchCurve& c, const OutputRequest& scan) {
  if (scan.outputDir.empty()) return scan.plot ? std::vector<std::string>{figurePathForStem(c.stem, ".")} : std::vector<std::string>{};
  const std::vector<std::string> three = outputPathsForStem(c.stem, scan.outputDir);
  std::vector<std::string> paths{three[2], three[0], three[1]};
  if (scan.plot) paths.push_back(figurePathForStem(c.stem, scan.outputDir));
  return paths;
}

bool namesAFile(const std::string& path) { return !path.empty() && path != "-"; }

/// Refuses, before anything is scanned, what cannot work for the whole list:
/// no file of the batch may be written twice, and none it writes (a curve's
/// outputs, the report, the summary) may be one it reads (a curve, the list)
/// or, for the summary, one a curve writes; paths are compared as files, so
/// any spelling of one is caught.
void checkOptions(const BatchRequest& request) {
  checkRequest(request.scan);  // the scan's own checks, once for the whole list
  if (request.resume && request.outputs.outputDir.empty()) {
    throw ScanError(ErrorKind::Usage, "--resume needs --output: it takes finished curves from their output files");
  }
  // One table of objects may come from standard input; many curves cannot.
  const auto fromStandardInput = std::count(request.inputs.begin(), request.inputs.end(), "-");
  if (fromStandardInput > 0 && (request.idColumn.empty() || fromStandardInput > 1)) {
    throw ScanError(ErrorKind::Usage, request.idColumn.empty()
                                          ? "standard input (\"-\") cannot be one of many light curves: name the files"
                                          : "standard input (\"-\") can be read once only: name the other tables' files");
  }
}

void checkList(const BatchRequest& request, const std::vector<BatchCurve>& curves) {
  std::unordered_map<std::string, std::string> read;  // identity -> what the batch reads there
  for (const std::string& input : request.inputs) {
    if (input != "-") read.try_emplace(fileIdentity(input), "the input file " + input);
  }
  if (namesAFile(request.listPath)) read.try_emplace(fileIdentity(request.listPath), "the list " + request.listPath);

  const std::string dir = request.outputs.outputDir.empty() ? std::string(".") : request.outputs.outputDir;
  std::error_code ec;
  const fs::path canonicalDir = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  const std::string advice = request.outputs.outputDir.empty() ? "give --output a directory for the figures"
                                                            : "choose another --output directory";
  std::unordered_map<std::string, std::size_t> writers;  // output path -> position
  std::unordered_map<std::string, std::string> written;  // identity -> what the batch writes there
  for (std::size_t p = 0; p < curves.size(); ++p) {
    const std::string input = curves[p].label();
    for (const std::string& path : filesWrittenFor(curves[p], request.outputs)) {
      const auto [it, inserted] = writers.try_emplace(path, p);
      if (!inserted) {
        throw ScanError(ErrorKind::Usage, curves[it->second].label() + " and " + input + " would both write " + path +
                                              (request.idColumn.empty()
                                                   ? ": give the files different names or scan them into different "
                                                     "--output directories"
                                                   : ": scan their tables into different --output directories"));
      }
      const std::string id = fileIdentity(path, ec ? nullptr : &canonicalDir);
      if (const auto r = read.find(id); r != read.end()) {
        throw ScanError(ErrorKind::Usage, "the output " + path + " of " + input + " would replace " + r->second + ": " +
                                              advice);
      }
      written.try_emplace(id, "the output " + path + " of " + input);
    }
  }
  if (!request.reportDir.empty()) {
    const std::string report = (fs::path(request.reportDir) / "index.html").string();
    const std::string id = fileIdentity(report);
    if (const auto r = read.find(id); r != read.end()) {
      throw ScanError(ErrorKind::Usage, "the report " + report + " would replace " + r->second + ": choose another --report directory");
    }
    written.try_emplace(id, "the report " + report);
  }
  if (namesAFile(request.summaryPath)) {
    const std::string id = fileIdentity(request.summaryPath);
    for (const auto* files : {&read, &written}) {
      if (const auto r = files->find(id); r != files->end()) {
        throw ScanError(ErrorKind::Usage, "the summary " + request.summaryPath + " would replace " + r->second +
                                              ": choose another --summary file");
      }
    }
  }
}

/// Creates the directories the batch writes into, so that a summary or a
/// report inside them can be opened before the first curve is done.
void createDirectories(const BatchRequest& request) {
  for (const std::string& dir : {request.outputs.outputDir, request.reportDir}) {
    if (dir.empty()) continue;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw ScanError(ErrorKind::Input, "cannot create the directory " + dir + ": " + ec.message());
  }
}

/// Removes from the output directory the temporary files (".x.json.tmp-PID-N")
/// a run stopped part-way (killed, or on a machine that went down) left for
/// the curves of this run. No other run writes these names: two curves of one
/// list never share an output name, and shards share no curve.
void removeStaleTemporaries(const BatchRequest& request, const std::vector<BatchCurve>& curves,
                            const std::vector<std::size_t>& positions) {
  if (request.outputs.outputDir.empty()) return;
  std::unordered_set<std::string> ours;
  for (const std::size_t p : positions) {
    for (const std::string& path : outputPathsForStem(curves[p].stem, request.outputs.outputDir)) {
      ours.insert(fs::path(path).filename().string());
    }
    ours.insert(fs::path(figurePathForStem(curves[p].stem, request.outputs.outputDir)).filename().string());
  }
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(request.outputs.outputDir, ec)) {
    const std::string target = temporaryTarget(e.path().filename().string());
    std::error_code ignored;
    if (!target.empty() && ours.contains(target)) fs::remove(e.path(), ignored);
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
  checkOptions(request);
  std::vector<BatchCurve> curves = curvesOf(request);
  checkList(request, curves);
  const Clock::time_point started = Clock::now();

  // 1. The curves of this shard, and what every scan shares: a grid that does
  //    not depend on the span is planned once here; the directories made,
  //    cleared of what an interrupted run left.
  std::vector<std::size_t> positions;
  for (std::size_t p = 0; p < curves.size(); ++p) {
    if (request.shard.contains(p)) positions.push_back(p);
  }
  ScanRequest shared = request.scan;
  shared.progress = nullptr;
  const GridOptions& g = request.scan.grid;
  if (g.df && (g.fmin || g.pmax)) shared.plannedGrid = std::make_shared<const GridPlan>(planGrid(g, 0.0));
  const SummaryWriter writer(request.format, curves.size(), request.scan.peaks, request.shard,
                             request.scan.permutations > 0, request.scan.multiband);
  createDirectories(request);
  removeStaleTemporaries(request, curves, positions);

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
      BatchCurve& curve = curves[position];
      const std::string& input = curve.name;
      Finished f;
      f.slot = slot;
      std::optional<SummaryRecord> earlier;
      if (request.resume) {
        earlier = completedSummary(curve, request.outputs.outputDir, request.outputs.plot);
        if (earlier && !drawnAsAsked(*earlier, request.scan)) earlier.reset();
      }
      if (earlier) {
        f.row = writer.rowFromRecord(position, input, *earlier);
        f.resumed = true;
      }
      if (!f.resumed) {
        try {
          ScanRequest scan = shared;
          scan.input = curve.input;
          scan.chooseProcessors = [&](std::size_t observations, std::int64_t points) {
            return processorsForCurve(static_cast<std::int64_t>(observations) * points, jobs, share);
          };
          const ScanOutcome outcome =
              curve.id ? scanObject(curve, scan, request.outputs) : scanAndWrite(scan, request.outputs);
          if (outcome.ok()) {
            const SummaryRecord summary = summaryOf(*outcome.result);
            f.row = writer.rowFromRecord(position, input, summary);
            if (!request.reportDir.empty()) {
              f.report = reportRowFor(input, &summary, "", figureLink(curve, request.outputs, request.reportDir),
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
            f.failure = curve.label() + ": " +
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
        // A resumed curve's thumbnail is drawn from the periodogram file its
        // resume found complete, so the report is that of a fresh run.
        std::string thumbnail;
        try {
          thumbnail = thumbnailSvgFromFile(readWholeFile(outputPathsForStem(curve.stem, request.outputs.outputDir)[0]),
                                           *earlier);
        } catch (const std::exception&) {
          thumbnail.clear();  // unreadable after all: the row goes without one
        }
        f.report = reportRowFor(input, &*earlier, "", figureLink(curve, request.outputs, request.reportDir),
                                std::move(thumbnail));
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
      writeFileAtomically((fs::path(request.reportDir) / "index.html").string(),
                          plot::renderReport(reportRows, "velkstan-scan: " + std::to_string(positions.size()) +
                                                             " light curves",
                                             request.scan.permutations > 0));
    }
  } catch (...) {
    stop = true;
    joinAll();
    throw;
  }
  joinAll();
  return progress;
}

plot::ReportRow reportRowFor(const std::string& input, const SummaryRecord* summary, const std::string& failure,
                             std::string svgLink, std::string thumbnail) {
  plot::ReportRow row;
  row.name = input == "-" ? displayNameOf(input) : input;
  if (summary == nullptr) {
    row.status = failure;
    return row;
  }
  const SummaryRecord& s = *summary;
  row.count = s.used;
  const PeakRecord& best = s.peaks.front();
  row.bestFrequency = best.frequency;
  row.period = best.period;
  row.merit = best.merit;
  if (!std::isnan(best.frequencyHwhm)) row.uncertainty = best.frequencyHwhm;
  if (s.significance) {
    row.fap = best.fap;
    row.fapShown = fapText(best.fap, best.fapMethod, best.fapFloored);
  }
  for (std::size_t i = 1; i < s.peaks.size(); ++i) {
    row.nextPeaks.push_back({static_cast<int>(s.peaks[i].rank), s.peaks[i].frequency, s.peaks[i].label});
  }
  row.svgLink = std::move(svgLink);
  row.thumbnail = std::move(thumbnail);
  return row;
}

}  // namespace velkstan::lightcurve
