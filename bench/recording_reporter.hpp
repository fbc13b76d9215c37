#pragma once
// A console reporter that also keeps the time per iteration of each benchmark, so that a
// benchmark program can compare its results with its targets at the end.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace ferndocket::bench {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                seconds[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Seconds per iteration, by benchmark function name.
    std::map<std::string, double> seconds;
};

}  // namespace ferndocket::bench
