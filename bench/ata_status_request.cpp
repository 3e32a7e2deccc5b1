// CPU cost of one status request in ata.
//
//   build/bin/bench_ata_status_request
//
// answer: ata's JSON answer built from memory with the GSM module known,
// 100 GSM call records and 100 SMS (with their texts: "status texts", the
// larger answer).
#include "appfw.h"
#include "core/state_machine.h"
#include "core/status_ata.h"
#include "gsm/gsm.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void answer(benchmark::State &state)
{
    app_init(0, nullptr, 0, "bench");
    appfw_set_log_level(0);
    gsm_module module{};
    ata_state_machine_init(&module.sm);
    gsm = &module;
    ata_set_state_observer(nullptr);
    status_ata_gsm_sent("AT+CGMM");
    status_ata_gsm_heard("SIM800", false);
    status_ata_gsm_heard("+CSQ: 20,0", false);
    status_ata_gsm_heard("+CREG: 0,1", false);
    for (int i = 0; i < 100; ++i) {
        status_ata_gsm_sent(("AT+CMGS=\"+1555" + std::to_string(1000 + i) + "\"").c_str());
        status_ata_gsm_sent((std::string(150, 'a') + " \"quoted\" \x1a").c_str());
    }
    std::string out;
    size_t bytes = 0;
    for (auto _ : state) {
        status_ata_answer(state.range(0) ? "status texts" : "status", &out);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["answer_bytes"] = static_cast<double>(bytes);
    gsm = nullptr;
    destroy_timer(module.sm.timer);
}

BENCHMARK(answer)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
