// consumer FILE FMIN FMAX PEAKS: reads a table of time and value (and error)
// columns with its own parser, searches it with velkstan::search, and prints
// what it found, one "key value..." line each, numbers as the shortest
// decimals that read back as the same float or double.
#include <velkstan/velkstan.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

template <typename T>
std::string shortest(T x) {
  if (std::isnan(x)) return "nan";
  char text[48];
  const auto end = std::to_chars(text, text + sizeof text, x).ptr;
  return std::string(text, end);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: consumer FILE FMIN FMAX PEAKS\n";
    return 2;
  }
  std::vector<double> t, y, dy;
  std::ifstream in(argv[1]);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    double a = 0.0, b = 0.0, c = 0.0;
    fields >> a >> b;
    t.push_back(a);
    y.push_back(b);
    if (fields >> c) dy.push_back(c);
  }
  velkstan::Options options;
  options.grid.fmin = std::strtod(argv[2], nullptr);
  options.grid.fmax = std::strtod(argv[3], nullptr);
  options.peaks = static_cast<std::size_t>(std::strtoul(argv[4], nullptr, 10));
  velkstan::Observations observations{t, y};
  if (dy.size() == t.size()) observations.errors = dy;
  try {
    const velkstan::Result r = velkstan::search(observations, options);
    std::cout << "version " << velkstan::version() << "\n";
    std::cout << "epoch " << shortest(r.epoch) << "\n";
    std::cout << "points " << r.frequencies.size() << "\n";
    for (const velkstan::Peak& p : r.peaks) {
      std::cout << "peak " << p.rank << " " << shortest(p.frequency) << " " << shortest(p.merit) << " "
                << shortest(p.period) << " " << shortest(p.frequencyHwhm) << " " << shortest(p.periodHwhm) << " "
                << p.label << "\n";
    }
    std::cout << "phases";
    for (float phase : r.fold.phases) std::cout << " " << shortest(phase);
    std::cout << "\n";
  } catch (const velkstan::Error& e) {
    std::cerr << "consumer: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
