#pragma once
#include <string>
#include <vector>

namespace tolvex::bench {

// One line of the final table. scripts/bench collects the lines that start
// with "ROW<tab>" and prints them together; everything else a bench prints
// is detail that the script passes through.
struct Row {
  std::string figure;
  std::string measured;
  std::string floor;
  std::string ratio;
  std::string goal;
  bool met = false;
};

void PrintRow(const Row& row);
// A line of detail under the figure being measured.
void PrintDetail(const std::string& text);

double Median(std::vector<double> values);
// The value below which the given share (0..1) of the values lie.
double Quantile(std::vector<double> values, double share);

// Microseconds shown as milliseconds with the given decimals: "18.74 ms".
std::string Ms(double us, int decimals = 2);
// The same with its sign always shown: "+1.20 ms".
std::string SignedMs(double us, int decimals = 2);
std::string Fixed(double value, int decimals);

}  // namespace tolvex::bench
