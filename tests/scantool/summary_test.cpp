// The batch's pieces that need no executable: shards from --shard and from
// Slurm's variables, {shard} names, the list file, TSV escapes, the split of
// processors between curves, summary rows from JSON, and the merge's checks.
#include "scantool/summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scantool/batch.hpp"
#include "lightcurve/error.hpp"

namespace velkstan::lightcurve {
namespace {

// K/N with 0 <= K < N, nothing else.
TEST(Summary, ShardFromFlag) {
  struct Case {
    const char* text;
    std::size_t index, count;
  };
  for (const Case& c : {Case{"0/1", 0, 1}, Case{"3/4", 3, 4}, Case{"11/12", 11, 12}}) {
    SCOPED_TRACE(c.text);
    const Shard s = parseShard(c.text);
    EXPECT_EQ(s.index, c.index);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.text(), c.text);
  }
  for (const char* bad : {"4/4", "0/0", "1", "/4", "1/", "-1/4", "1/-4", "a/b", "1/4x", " 1/4", "1//4"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseShard(bad), ScanError);
  }
}

// A task's place in the array is (ID - MIN) / STEP of COUNT, not its id.
TEST(Summary, ShardFromSlurmVariables) {
  struct Case {
    const char *id, *count, *min, *step;
    std::size_t index, shards;
  };
  const Case good[] = {
      {"0", "4", "0", "1", 0, 4}, {"3", "4", "0", "1", 3, 4}, {"1", "4", "1", "2", 0, 4},
      {"7", "4", "1", "2", 3, 4}, {"105", "10", "100", "1", 5, 10},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.id);
    const auto s = shardFromSlurm(c.id, c.count, c.min, c.step);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->index, c.index);
    EXPECT_EQ(s->count, c.shards);
  }
  EXPECT_FALSE(shardFromSlurm(nullptr, "4", "0", "1").has_value());
  // Uneven lists (0,4,9), ids off the step, missing or non-numeric variables.
  const Case bad[] = {
      {"9", "3", "0", "1", 0, 0}, {"2", "4", "1", "2", 0, 0}, {"0", "4", "1", "1", 0, 0},
      {"1", nullptr, "0", "1", 0, 0}, {"1", "4", "0", "x", 0, 0}, {"1", "0", "0", "1", 0, 0},
  };
  for (const Case& c : bad) {
    SCOPED_TRACE(c.id);
    EXPECT_THROW(shardFromSlurm(c.id, c.count, c.min, c.step), ScanError);
  }
}

// {shard} becomes K with the digits of N - 1, so that names sort in shard order.
TEST(Summary, ShardPattern) {
  EXPECT_EQ(expandShardPattern("out/{shard}.tsv", Shard{3, 4}), "out/3.tsv");
  EXPECT_EQ(expandShardPattern("out/{shard}.tsv", Shard{3, 12}), "out/03.tsv");
  EXPECT_EQ(expandShardPattern("s{shard}-{shard}", Shard{7, 1000}), "s007-007");
  EXPECT_EQ(expandShardPattern("all.tsv", Shard{2, 3}), "all.tsv");
  EXPECT_EQ(expandShardPattern("{shard}", Shard{}), "0");
  EXPECT_EQ(expandShardPattern("{shar}{shard", Shard{1, 2}), "{shar}{shard");
}

// One path per line, any line end, blanks trimmed, '#' lines and blank lines skipped.
TEST(Summary, ListFile) {
  EXPECT_EQ(parseCurveList("a.dat\n# b.dat\n\n c.dat \r\nd e.dat\re.dat"),
            (std::vector<std::string>{"a.dat", "c.dat", "d e.dat", "e.dat"}));
  EXPECT_EQ(parseCurveList(""), std::vector<std::string>{});
  EXPECT_EQ(parseCurveList("\r\n\r\n  # x\n\t\n"), std::vector<std::string>{});
  EXPECT_EQ(parseCurveList("x#y.dat\n"), std::vector<std::string>{"x#y.dat"});
}

TEST(Summary, TsvEscapes) {
  EXPECT_EQ(escapeTsvField("plain name.dat"), "plain name.dat");
  EXPECT_EQ(escapeTsvField("a\tb\nc\rd\\e"), "a\\tb\\nc\\rd\\\\e");
}

// Small curves run on their worker's share; a large one gets every processor.
TEST(Summary, ProcessorsPerCurve) {
  struct Case {
    std::int64_t work;
    int jobs, share, expected;
  };
  const Case cases[] = {
      {LARGE_CURVE_WORK - 1, 15, 1, 1}, {LARGE_CURVE_WORK, 15, 1, 15}, {LARGE_CURVE_WORK + 1, 15, 5, 15},
      {1000, 15, 5, 5},                 {1000, 4, 0, 1},               {LARGE_CURVE_WORK, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.work);
    EXPECT_EQ(processorsForCurve(c.work, c.jobs, c.share), c.expected);
  }
}

nlohmann::json summaryOf(double f1, const char* label, const char* sampling = nullptr) {
  return {{"program", "velkstan-scan"},
          {"input", "a.dat"},
          {"observations", {{"used", 80}, {"skipped", 2}}},
          {"span", 23.75},
          {"epoch", 2460000.5},
          {"best", {{"frequency", f1}, {"period", 1.0 / f1}, {"G", 0.0025}, {"frequency_hwhm", 0.008},
                    {"period_hwhm", nullptr},
                    {"sampling_alias", sampling == nullptr ? nlohmann::json(nullptr) : nlohmann::json{{"text", sampling}}}}},
          {"peaks", {{{"frequency", f1}, {"period", 1 / f1}, {"G", 0.0025}, {"label", {{"text", "best"}}}},
                     {{"frequency", 0.5}, {"period", 2.0}, {"G", 0.001}, {"label", {{"text", label}}}}}},
          {"warnings", {"w1", "w\t2"}}};
}

// Rows hold every column of the head; missing peaks and values are empty.
TEST(Summary, RowsFromJsonSummaries) {
  const SummaryWriter tsv(SummaryFormat::Tsv, 12, 3, Shard{1, 4});
  EXPECT_EQ(tsv.head(),
            "# velkstan-scan summary: 12 light curves in the list; shard 1/4\n"
            "index\tname\tstatus\tn_used\trows_skipped\tspan\tepoch\tfrequency\tperiod\tG\tfrequency_hwhm\tperiod_hwhm"
            "\tpeak2_frequency\tpeak2_period\tpeak2_G\tpeak2_label\tpeak3_frequency\tpeak3_period\tpeak3_G\tpeak3_label"
            "\tmessage\tsampling_alias\n");
  EXPECT_EQ(tsv.rowFromSummary(5, "a.dat", summaryOf(1.25, "subharmonic 1/2 of 1")),
            "5\ta.dat\tok\t80\t2\t23.75\t2460000.5\t1.25\t0.8\t0.0025\t0.008\t\t0.5\t2\t0.001\tsubharmonic 1/2 of 1"
            "\t\t\t\t\tw1; w\\t2\t\n");
  const std::string flagged = tsv.rowFromSummary(5, "a.dat", summaryOf(1.0027, "none", "1 sidereal c/d"));
  EXPECT_TRUE(flagged.ends_with("\tw1; w\\t2\t1 sidereal c/d\n")) << flagged;
  EXPECT_EQ(tsv.rowForFailure(9, "b.dat", 1, "b.dat: all 4 values are equal"),
            "9\tb.dat\tsearch-failed\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\tb.dat: all 4 values are equal\t\n");
  EXPECT_EQ(SummaryWriter(SummaryFormat::Tsv, 1, 1).head().substr(0, 51),
            "# velkstan-scan summary: 1 light curve in the list\n");

  const SummaryWriter jsonl(SummaryFormat::Jsonl, 12, 2);
  EXPECT_EQ(jsonl.head(), "");
  EXPECT_EQ(jsonl.rowFromSummary(0, "a.dat", summaryOf(1.25, "none")),
            R"({"index":0,"list_size":12,"name":"a.dat","status":"ok","n_used":80,"rows_skipped":2,"span":23.75,)"
            R"("epoch":2460000.5,"best":{"frequency":1.25,"period":0.8,"G":0.0025,"frequency_hwhm":0.008,)"
            R"("period_hwhm":null},"peaks":[{"rank":2,"frequency":0.5,"period":2.0,"G":0.001,"label":"none"}],)"
            R"("message":"w1; w\t2","sampling_alias":null})"
            "\n");
  EXPECT_NE(jsonl.rowFromSummary(0, "a.dat", summaryOf(1.0, "none", "1 c/d")).find(R"("sampling_alias":"1 c/d"})"),
            std::string::npos);
  EXPECT_EQ(jsonl.rowForFailure(3, "c.dat", 2, "c.dat: No such file or directory"),
            R"({"index":3,"list_size":12,"name":"c.dat","status":"error","n_used":null,"rows_skipped":null,)"
            R"("span":null,"epoch":null,"best":null,"peaks":[],"message":"c.dat: No such file or directory",)"
            R"("sampling_alias":null})"
            "\n");
  EXPECT_THROW(tsv.rowFromSummary(0, "a.dat", nlohmann::json{{"program", "velkstan-scan"}}), nlohmann::json::exception);
}

// With the FAP, every row is the row without it with the FAP fields
// appended: the number and method of each peak, empty where there is none.
TEST(Summary, FapFieldsAtTheEndOfEveryRow) {
  nlohmann::json j = summaryOf(1.25, "subharmonic 1/2 of 1");
  j["peaks"][0]["fap"] = 4.5e-13;
  j["peaks"][0]["fap_method"] = "fit";
  j["peaks"][1]["fap"] = 0.25;
  j["peaks"][1]["fap_method"] = "empirical";
  j["significance"] = {{"permutations", 99}, {"seed", 7}};
  const SummaryWriter plain(SummaryFormat::Tsv, 12, 3), fap(SummaryFormat::Tsv, 12, 3, Shard{}, true);
  const auto withoutLf = [](std::string s) { return s.substr(0, s.size() - 1); };
  EXPECT_EQ(fap.head(), withoutLf(plain.head()) +
                            "\tfap\tfap_method\tpeak2_fap\tpeak2_fap_method\tpeak3_fap\tpeak3_fap_method\n");
  EXPECT_EQ(fap.rowFromSummary(5, "a.dat", j), withoutLf(plain.rowFromSummary(5, "a.dat", j)) +
                                                   "\t4.5e-13\tfit\t0.25\tempirical\t\t\n");
  EXPECT_EQ(fap.rowForFailure(9, "b.dat", 1, "b.dat: no"),
            withoutLf(plain.rowForFailure(9, "b.dat", 1, "b.dat: no")) + "\t\t\t\t\t\t\n");
  // A summary made without permutations has no FAP to show: empty fields.
  EXPECT_EQ(fap.rowFromSummary(5, "a.dat", summaryOf(1.25, "none")),
            withoutLf(plain.rowFromSummary(5, "a.dat", summaryOf(1.25, "none"))) + "\t\t\t\t\t\t\n");

  const SummaryWriter lines(SummaryFormat::Jsonl, 12, 2, Shard{}, true), plainLines(SummaryFormat::Jsonl, 12, 2);
  const std::string row = plainLines.rowFromSummary(0, "a.dat", j);
  EXPECT_EQ(lines.rowFromSummary(0, "a.dat", j),
            row.substr(0, row.size() - 2) +
                R"(,"fap":{"permutations":99,"seed":7,"peaks":[{"rank":1,"fap":4.5e-13,"method":"fit"},)"
                R"({"rank":2,"fap":0.25,"method":"empirical"}]}})"
                "\n");
  const std::string failed = plainLines.rowForFailure(3, "c.dat", 2, "c.dat: no");
  EXPECT_EQ(lines.rowForFailure(3, "c.dat", 2, "c.dat: no"), failed.substr(0, failed.size() - 2) + R"(,"fap":null})" "\n");
}

// Rows keep their bytes and come in list order; the same row twice is kept
// once, two different rows for one position are refused.
TEST(Summary, MergeInListOrder) {
  const SummaryWriter s0(SummaryFormat::Tsv, 5, 1, Shard{0, 2}), s1(SummaryFormat::Tsv, 5, 1, Shard{1, 2});
  auto row = [](const SummaryWriter& w, std::size_t p) {
    std::string name = "c";
    name += std::to_string(p);
    return w.rowForFailure(p, name, 2, "x");
  };
  const std::string a = s0.head() + row(s0, 0) + row(s0, 2) + row(s0, 4);
  const std::string b = s1.head() + row(s1, 1) + row(s1, 3);
  const SummaryWriter whole(SummaryFormat::Tsv, 5, 1);
  const std::string expected = whole.head() + row(whole, 0) + row(whole, 1) + row(whole, 2) + row(whole, 3) + row(whole, 4);

  MergedSummary m = mergeSummaries({"b", "a"}, {b, a});
  EXPECT_EQ(m.text, expected);
  EXPECT_EQ(m.rows, 5u);
  EXPECT_EQ(m.failedRows, 5u);
  EXPECT_TRUE(m.missing.empty());

  m = mergeSummaries({"a", "a again"}, {a, a});
  EXPECT_EQ(m.missing, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(m.rows, 3u);

  const std::string clash = s1.head() + s1.rowForFailure(1, "c1", 2, "y");
  EXPECT_THROW(mergeSummaries({"b", "clash"}, {b, clash}), ScanError);
  const std::string beyond = s1.head() + row(s1, 5);
  EXPECT_THROW(mergeSummaries({"beyond"}, {beyond}), ScanError);
  EXPECT_THROW(mergeSummaries({"rows only"}, {row(whole, 0)}), ScanError);
  // A JSON-lines shard with no curves is empty and merges to nothing; an
  // empty file among TSV summaries, or alone, is no summary.
  const SummaryWriter j0(SummaryFormat::Jsonl, 1, 1, Shard{0, 2});
  const std::string only = j0.rowForFailure(0, "c0", 2, "x");
  EXPECT_EQ(mergeSummaries({"empty", "j0"}, {"", only}).text, only);
  EXPECT_THROW(mergeSummaries({"empty"}, {""}), ScanError);
  EXPECT_THROW(mergeSummaries({"a", "empty"}, {a, ""}), ScanError);
  // A row of another layout (here without its last column) is refused, naming its line.
  std::string older = row(s1, 1);
  older.erase(older.size() - 2, 1);
  try {
    mergeSummaries({"older"}, {s1.head() + older});
    ADD_FAILURE() << "merged";
  } catch (const ScanError& e) {
    EXPECT_STREQ(e.what(), "older line 3: 13 fields where the column names give 14");
  }
}

}  // namespace
}  // namespace velkstan::lightcurve
