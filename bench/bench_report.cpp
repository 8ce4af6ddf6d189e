/*
 * Prints the bench table and its detail to stdout, flushing after each line so a collecting script
 * sees it at once, and formats microseconds and order statistics for those lines.
 */
#include "bench/bench_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tolvex::bench {

void PrintRow(const Row& row) {
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", row.figure.c_str(), row.measured.c_str(),
              row.floor.c_str(), row.ratio.c_str(), row.goal.c_str(), row.met ? "yes" : "NO");
  std::fflush(stdout);
}

void PrintDetail(const std::string& text) {
  std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
}

double Quantile(std::vector<double> values, double share) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  // Linear between the two nearest ranks, so the median of an even count is
  // the mean of the middle pair.
  const double at = share * double(values.size() - 1);
  // For example, share 0.9 of five values gives at = 3.6, so lo is 3 and hi is 4, and the result
  // is v3 plus 0.6 of the step to v4.
  const size_t lo = size_t(std::floor(at)), hi = size_t(std::ceil(at));
  return values[lo] + (values[hi] - values[lo]) * (at - double(lo));
}

double Median(std::vector<double> values) {
  return Quantile(std::move(values), 0.5);
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Ms(double us, int decimals) {
  return Fixed(us / 1000.0, decimals) + " ms";
}

std::string SignedMs(double us, int decimals) {
  // Zero counts as non-negative and gets "+"; a negative value keeps the minus that printf writes.
  return (us >= 0 ? "+" : "") + Ms(us, decimals);
}

}  // namespace tolvex::bench
