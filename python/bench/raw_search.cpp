// raw_search FILE FMIN FMAX DF REPEATS THREADS: the least processor time of
// velkstan::search (or velkstan::periodogram with PERIODOGRAM as a seventh
// argument) on the binary file FILE (n doubles of times, then n of values),
// called from C++ directly: the baseline of the Python module's overhead.
#include <velkstan/velkstan.hpp>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: raw_search FILE FMIN FMAX DF REPEATS THREADS [periodogram]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::vector<double> data;
  const auto bytes = static_cast<std::size_t>(in.tellg());
  data.assign(bytes / sizeof(double), 0.0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(bytes));
  const std::size_t n = data.size() / 2;
  velkstan::Observations o{{data.data(), n}, {data.data() + n, n}};
  velkstan::Options options;
  options.grid.fmin = std::strtod(argv[2], nullptr);
  options.grid.fmax = std::strtod(argv[3], nullptr);
  options.grid.df = std::strtod(argv[4], nullptr);
  options.threads = std::atoi(argv[6]);
  const bool periodogramOnly = argc > 7 && std::string(argv[7]) == "periodogram";
  std::vector<double> seconds;
  for (int i = 0; i < std::atoi(argv[5]); ++i) {
    // Processor time of the whole process (every thread): steadier than wall
    // time on a shared machine.
    const std::clock_t start = std::clock();
    if (periodogramOnly) {
      velkstan::periodogram(o, options);
    } else {
      velkstan::search(o, options);
    }
    seconds.push_back(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
  }
  std::printf("%.9f\n", *std::min_element(seconds.begin(), seconds.end()));
  return 0;
}
