#pragma once
// Runs the benchmarks the command line names and gives the program's exit
// status: 1 when one of them failed (SkipWithError: a goal missed, a
// screen never ready), so a script running them sees it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <vector>

namespace bench {

class ReporterConEsito : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as the library's own reporter does.
    ReporterConEsito() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
    bool fallito = false;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            fallito = fallito || r.error_occurred;
        ConsoleReporter::ReportRuns(runs);
    }
};

inline int esegui()
{
    ReporterConEsito reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.fallito ? 1 : 0;
}

} // namespace bench
