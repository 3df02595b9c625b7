// What a trace site costs: disabled (the common case, two comparisons), and enabled with a
// record written to a log file; and what the message formatting of an error costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "logging/Log.h"
#include "logging/TraceProvider.h"

namespace {

using namespace quilvane;

void BM_TraceFlowDisabled(benchmark::State& state)
{
    RegisterTraceProvider();
    for (auto _ : state) {
        TraceFlow(kEntryFlowMessageGuid, kEntryGetClassObject);
        benchmark::ClobberMemory();
    }
    UnregisterTraceProvider();
}
BENCHMARK(BM_TraceFlowDisabled);

void BM_TraceFlowEnabled(benchmark::State& state)
{
    const std::string path = "trace-bench.qvlog";
    TRACEHANDLE session = 0;
    QvStartTraceSession(path.c_str(), &session);
    QvEnableTraceProvider(session, &kTraceControlGuid, 5, kTraceFlagFlow);
    RegisterTraceProvider();
    for (auto _ : state) {
        TraceFlow(kEntryFlowMessageGuid, kEntryGetClassObject);
    }
    UnregisterTraceProvider();
    QvStopTraceSession(session);
    std::remove(path.c_str());
}
BENCHMARK(BM_TraceFlowEnabled);

void BM_LogFormatDiagnostic(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(Log::Format("%s(%d) : %s\n", "src/Base/io/Unit.cpp", 120, "pFixedPage is null."));
    }
}
BENCHMARK(BM_LogFormatDiagnostic);

void BM_LogFormatWide(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(Log::FormatWide(L"%s_%u.xaml", L"Resolutionfilter_", 17u));
    }
}
BENCHMARK(BM_LogFormatWide);

}  // namespace

BENCHMARK_MAIN();
