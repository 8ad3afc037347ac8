// The benchmark process itself is a client: it runs on client_cpu(0), the
// place every floor's client takes too.
#include "main.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpus.hpp"
#include "fresh.hpp"

namespace bench {

bool quick()
{
    const char *q = std::getenv("VSAN_BENCH_QUICK");
    return q && std::strcmp(q, "0") != 0;
}

uint32_t scaled(uint32_t n) { return quick() ? (n / 100 > 0 ? n / 100 : 1) : n; }

namespace {

// Where this benchmark places its processes, for the scripts that measure
// beside it (bench/python_bench.py): args "server", or "client" and i.
double cpu_of(const std::vector<std::string> &args)
{
    if (args.empty())
        return -1;
    if (args[0] == "server")
        return server_cpu();
    return client_cpu(args.size() > 1 ? std::stoi(args[1]) : 0);
}

const bool registered = register_measurement("cpu", &cpu_of);

} // namespace

} // namespace bench

int main(int argc, char **argv)
{
    if (bench::run_measurement(argc, argv))
        return 0;
    bench::usable_cpus();
    bench::pin_self(bench::client_cpu(0));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
