// What the benchmark programs share: the samples they collect by name, and
// their medians.
#pragma once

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

}  // namespace qbbench
