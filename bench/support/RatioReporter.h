#pragma once
// What every benchmark program shares: Google Benchmark's console output,
// each run's time and counters kept for the end (of repetitions, the
// fastest), and a table of our time over a baseline's measured in the same
// run.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace rastova::bench {

struct TRatioRow {
  std::string ours;      // benchmark names, arguments included
  std::string baseline;
  std::string label;     // e.g. the frame size
  std::string goal;      // e.g. "<= 1.2"; empty when the row only informs
};

class TRatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // Adjusted real time of a run, -1 when it did not run.
  double Time(const std::string& name) const;
  // Adjusted CPU time of the thread that ran it, -1 when it did not run.
  double CpuTime(const std::string& name) const;
  // A counter of a run, -1 when the run or the counter is missing.
  double Counter(const std::string& name, const std::string& counter) const;
  benchmark::IterationCount Iterations(const std::string& name) const;
  // The runs that carry `counter`, in name order.
  std::vector<std::string> RunsWith(const std::string& counter) const;

  // One line per row whose two runs both ran: the ratio of wall times and
  // of CPU times (steadier on a busy machine).
  void PrintRatios(const std::vector<TRatioRow>& rows) const;

private:
  struct TResult {
    double time = -1;
    double cpu = -1;
    benchmark::IterationCount iterations = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, TResult> results_;
};

// Starts the library, runs the benchmarks the command line selects, hands
// the reporter to `report` for the closing table, and shuts down.
int RunBenchmarks(int argc, char** argv, const std::function<void(const TRatioReporter&)>& report);

// RunBenchmarks, except that unless the command line says otherwise each
// benchmark runs in five short repetitions of `minimumSeconds` ("0.3")
// shuffled among the others', and the table takes the fastest of each: ours
// and its baseline then meet the same spells of load from the rest of the
// machine, which one long run each does not ensure.
int RunShuffledBenchmarks(int argc, char** argv, const char* minimumSeconds,
                          const std::function<void(const TRatioReporter&)>& report);

}  // namespace rastova::bench
