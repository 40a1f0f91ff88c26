/*
 * Collects the results of a benchmark program and turns them into a closing table. While the
 * benchmarks run, ReportRuns stores one result per name and passes everything on to the console
 * output. The lookups and PrintRatios then read that map, so they have values only once the runs
 * are done, which is when RunBenchmarks calls the report. RunShuffledBenchmarks only adds flags
 * before handing over to it.
 */
#include "RatioReporter.h"

#include <cstdio>

#include "lib/settings/kxSettings.h"

namespace rastova::bench {

void TRatioReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    // Of repeated runs the fastest is kept: the others lost time to the
    // rest of the machine, which the ratios should not measure.
    if (run.run_type == Run::RT_Aggregate) continue;
    // Repetitions of a benchmark share one name, so they meet in one entry: times of 5.1, 4.8 and
    // 4.9 leave 4.8, and a tie keeps the earlier run.
    const auto kept = results_.find(run.benchmark_name());
    if (kept != results_.end() && kept->second.time <= run.GetAdjustedRealTime()) continue;
    TResult& result = results_[run.benchmark_name()];
    // The entry may hold a slower repetition's counters; clearing them keeps time and counters
    // from the same run.
    result.counters.clear();
    result.time = run.GetAdjustedRealTime();
    result.cpu = run.GetAdjustedCPUTime();
    result.iterations = run.iterations;
    for (const auto& [name, counter] : run.counters) result.counters[name] = counter.value;
  }
  // The console still gets every run, aggregates and slower repetitions included.
  ConsoleReporter::ReportRuns(runs);
}

double TRatioReporter::Time(const std::string& name) const {
  const auto found = results_.find(name);
  return found == results_.end() ? -1 : found->second.time;
}

double TRatioReporter::Counter(const std::string& name, const std::string& counter) const {
  const auto found = results_.find(name);
  if (found == results_.end()) return -1;
  const auto value = found->second.counters.find(counter);
  // Looked up with find, since operator[] would insert a zero and could not be told from a counter
  // that is really 0.
  return value == found->second.counters.end() ? -1 : value->second;
}

double TRatioReporter::CpuTime(const std::string& name) const {
  const auto found = results_.find(name);
  return found == results_.end() ? -1 : found->second.cpu;
}

benchmark::IterationCount TRatioReporter::Iterations(const std::string& name) const {
  const auto found = results_.find(name);
  return found == results_.end() ? 0 : found->second.iterations;
}

std::vector<std::string> TRatioReporter::RunsWith(const std::string& counter) const {
  std::vector<std::string> names;
  for (const auto& [name, result] : results_)
    if (result.counters.count(counter)) names.push_back(name);
  return names;
}

void TRatioReporter::PrintRatios(const std::vector<TRatioRow>& rows) const {
  std::printf("\n%-34s %-34s %-10s %8s %8s %7s\n", "ours", "baseline", "size", "wall", "CPU", "goal");
  for (const TRatioRow& row : rows) {
    const double ours = Time(row.ours), oursCpu = CpuTime(row.ours);
    const double base = Time(row.baseline), baseCpu = CpuTime(row.baseline);
    // Drops rows with a missing run (-1) and keeps a zero baseline out of the divisions. With 3 ms
    // against 2.5 ms the row shows 1.20; the goal is printed beside it, not checked.
    if (ours <= 0 || base <= 0 || oursCpu <= 0 || baseCpu <= 0) continue;
    std::printf("%-34s %-34s %-10s %8.2f %8.2f %7s\n", row.ours.c_str(), row.baseline.c_str(), row.label.c_str(),
                ours / base, oursCpu / baseCpu, row.goal.c_str());
  }
}

int RunBenchmarks(int argc, char** argv, const std::function<void(const TRatioReporter&)>& report) {
  StaticInit();
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  report(reporter);
  benchmark::Shutdown();
  StaticFinal();
  return 0;
}

int RunShuffledBenchmarks(int argc, char** argv, const char* minimumSeconds,
                          const std::function<void(const TRatioReporter&)>& report) {
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleaved = "--benchmark_enable_random_interleaving=true";
  std::string minimumTime = std::string("--benchmark_min_time=") + minimumSeconds;
  // Holds pointers into argv and the three strings above, which stay alive until RunBenchmarks
  // returns.
  std::vector<char*> args(argv, argv + argc);
  // Right after the program's name, so that the command line's own flags
  // come later and win.
  args.insert(args.begin() + 1, {repetitions.data(), interleaved.data(), minimumTime.data()});
  return RunBenchmarks(static_cast<int>(args.size()), args.data(), report);
}

}  // namespace rastova::bench
