// The dialogue as typed answers shape it: line ends, empty and crowded answer
// lines, and file names left blank, which come from the command line or from
// the question "UNIT n? ". Each run is the four-observation example, so the
// console, the G(f) file and the phased-data file are known whole.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "e2e/run_helper.hpp"

namespace velkstan::e2e {
namespace {

const std::string NAME_MISSING = "File name missing or blank - Please enter name\r\n";

struct DialogueCase {
  const char* name;
  std::vector<std::string> args;
  std::string input;
  std::string console;
};

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

class Dialogue : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(Dialogue, RunsTheFourObservationExample) {
  const DialogueCase& c = GetParam();
  TempDir dir;
  dir.write("a.dat", four::data());
  const RunResult r = runVelkstan(c.input, c.args, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.console);
  EXPECT_EQ(dir.read("g.out"), four::meritFile());
  EXPECT_EQ(dir.read("p.out"), four::phasedFile());
}

// After a name question the console stands in mid-line, so the first scan line
// is written whole, its opening blank included, with no CR LF in front.
std::string scanAfterQuestion() {
  const std::string s = four::scanAndSummary();
  return join({" ", std::string_view(s).substr(2)});  // the opening blank instead of the owed CR LF
}

// The blank line of step 11 owes its CR LF: the text stands on that line, the
// owed CR LF follows, and the question starts a line of its own.
std::string question(int unit) { return join({NAME_MISSING, "\r\nUNIT ", std::to_string(unit), "? "}); }

INSTANTIATE_TEST_SUITE_P(
    Run, Dialogue,
    ::testing::Values(
        DialogueCase{"CrLfAnswers", {}, answers({"a.dat", "g.out", "p.out", "0", "2", "1"}), four::console()},
        DialogueCase{"LfAnswers", {}, answers({"a.dat", "g.out", "p.out", "0", "2", "1"}, "\n"), four::console()},
        // An empty line at a number prompt is skipped; the prompt is not shown again.
        DialogueCase{"EmptyLinesAtNumberPrompts",
                     {},
                     answers({"a.dat", "g.out", "p.out", "", "0", "", "", "2", "", "1"}),
                     four::console()},
        // Only the first number of a line is taken: were the 2.0 taken as
        // f(high), the next line would give Df = 2 and the grid 0, 2.
        DialogueCase{"SecondNumberOnALineDiscarded",
                     {},
                     answers({"a.dat", "g.out", "p.out", "0 2.0", "2", "1"}),
                     four::console()},
        DialogueCase{"BlankNamesFromTheCommandLine",
                     {"a.dat", "g.out", "p.out"},
                     answers({"", "", "", "0", "2", "1"}),
                     four::console()},
        DialogueCase{"CommaSeparatedCommandLine",
                     {"a.dat,g.out,p.out"},
                     answers({"", "", "", "0", "2", "1"}),
                     four::console()},
        // Only the blank name is taken from the command line.
        DialogueCase{"CommandLineOnlyForTheBlankName",
                     {"g.out"},
                     answers({"a.dat", "", "p.out", "0", "2", "1"}),
                     four::console()},
        // An empty command line: the data file's unit 4 asks once the scan
        // is about to need the file.
        DialogueCase{"QuestionForTheDataFile",
                     {},
                     answers({"", "g.out", "p.out", "0", "2", "1", "a.dat"}),
                     dialogueThrough(11) + question(4) + scanAfterQuestion()},
        // An empty answer repeats the text and the question; the console is
        // already in mid-line, so nothing separates them from the first question.
        DialogueCase{"QuestionRepeatedAfterAnEmptyAnswer",
                     {},
                     answers({"", "g.out", "p.out", "0", "2", "1", "", "a.dat"}),
                     join({dialogueThrough(11), question(4), NAME_MISSING, "UNIT 4? ", scanAfterQuestion()})},
        // Three names in one answer serve the three blank names in turn.
        DialogueCase{"OneAnswerForThreeBlankNames",
                     {},
                     answers({"", "", "", "0", "2", "1", "a.dat g.out p.out"}),
                     dialogueThrough(11) + question(4) + scanAfterQuestion()},
        // The command-line text is used only when it is at most 79 characters long.
        DialogueCase{"CommandLineOf79Characters",
                     {"a.dat", "g.out", "p.out", std::string(61, 'x')},
                     answers({"", "", "", "0", "2", "1"}),
                     four::console()},
        DialogueCase{"CommandLineOf80CharactersIgnored",
                     {"a.dat", "g.out", "p.out", std::string(62, 'x')},
                     answers({"", "", "", "0", "2", "1", "a.dat g.out p.out"}),
                     dialogueThrough(11) + question(4) + scanAfterQuestion()},
        DialogueCase{"QuestionForTheMeritFile",
                     {},
                     answers({"a.dat", "", "p.out", "0", "2", "1", "g.out"}),
                     dialogueThrough(11) + question(9) + scanAfterQuestion()}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(NameQuestion, EndOfInputEndsTheRun) {
  TempDir dir;
  dir.write("a.dat", four::data());
  const RunResult r = runVelkstan(answers({"", "g.out", "p.out", "0", "2", "1"}), {}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, dialogueThrough(11) + question(4) +
                       report("Operation error in file USER", "  Error Code 1298, Status  0003",
                              location(12, FailureSite::NameQuestion, 0)));
  EXPECT_FALSE(dir.exists("g.out"));
  EXPECT_FALSE(dir.exists("p.out"));
}

// A CR at the very end of the input, with no LF after it, is an ordinary
// character of the answer to the question: the name "obs.dat" and a CR is
// rejected, as a CR inside a name is.
TEST(NameQuestion, CrAtTheEndOfTheInputIsPartOfTheName) {
  TempDir dir;
  dir.write("obs.dat", four::data());
  const RunResult r = runVelkstan(answers({"", "g.out", "p.out", "0", "2", "1"}) + "obs.dat\r", {}, dir.path());
  EXPECT_FALSE(r.hung);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, dialogueThrough(11) + question(4) +
                       report("File name error in file obs.dat\r", "  Error Code 1027, Status  0007",
                              location(12, FailureSite::OpenUnit, 4)));
  EXPECT_FALSE(dir.exists("g.out"));
  EXPECT_FALSE(dir.exists("p.out"));
}

}  // namespace
}  // namespace velkstan::e2e
