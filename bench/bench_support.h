// What the benchmark programs share: the samples they collect by name, and
// their medians.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace qbbench {

// Samples by name, kept for the program's summary.
inline std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}

// The middle value (the mean of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The console's table, keeping each run's counters by benchmark name for a
// summary printed after it (a run that failed keeps none).
class CountersReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) counters_[r.run_name.function_name] = r.counters;
    ConsoleReporter::ReportRuns(runs);
  }

 protected:
  std::map<std::string, benchmark::UserCounters> counters_;
};

}  // namespace qbbench
