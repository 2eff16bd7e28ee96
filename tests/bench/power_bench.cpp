// The power figures: how long a typical USB-C charger takes from attach to the PS_RDY of a 9 V
// contract (virtual time, beside the protocol's own minimum for a direct 9 V contract), with the
// message trace of that negotiation; and the wall time of 10 virtual minutes of charging with
// the power service's one-second update.

#include <chrono>
#include <cstdio>

#include "lib/mavo/core/kernel.h"
#include "platform/devices/pd_source/pd_source.h"
#include "tests/unit/power/power_device.h"

namespace {

constexpr double kMs = double(sim::kMillisecond);

// A direct 9 V contract with nothing wasted: the source's first capabilities at the earliest
// tTypeCSendSourceCap (100 ms), every message on the wire once with its GoodCRC, the sink
// answering at once, Accept at once and PS_RDY after the shortest tSrcTransition (25 ms).
double protocol_minimum_ms() {
    auto wire = [](size_t bytes) { return double(stm32u5::ucpd_wire_time(bytes)) / kMs; };
    double good_crc = wire(2);
    return 100.0 + wire(2 + 4 * 3) + good_crc + wire(6) + good_crc + wire(2) + good_crc + 25.0 + wire(2) + good_crc;
}

void negotiation() {
    power_device::Setup setup;
    setup.with_source = true;
    pd_source::script_named("9 V fixed + PPS 3.3-11 V", &setup.source);
    setup.charger = [](bq25798::Charger& c) { c.set_battery_voltage(3700); };
    auto r = power_device::run(setup, [](Power*) {
        mavo_delay_ms(5000);
        const pd_source::Source& source = power_device::source();
        const auto& contracts = source.contracts();
        sim::Time sink_start = 0;
        for(const pd_source::TraceEntry& entry : source.trace()) {
            if(entry.text == "SNK Hard Reset") {
                sink_start = entry.when;
                break;
            }
        }
        if(contracts.empty() || contracts.back().millivolts != 9000) {
            std::printf("9 V contract: NOT REACHED\n%s", source.trace_text().c_str());
            return;
        }
        double total = double(contracts.back().when - source.attached_at()) / kMs;
        double from_sink = double(contracts.back().when - sink_start) / kMs;
        std::printf("USB PD: attach to PS_RDY of the 9 V contract\n");
        std::printf("  virtual time from attach            %9.3f ms\n", total);
        std::printf("    of which before the sink starts   %9.3f ms (charger reaches fast charge, 1 s update)\n",
                    double(sink_start - source.attached_at()) / kMs);
        std::printf("    from the sink's hard reset        %9.3f ms (source recovery, 5 V contract, then 9 V)\n",
                    from_sink);
        std::printf("  protocol minimum, direct 9 V        %9.3f ms\n", protocol_minimum_ms());
        std::printf("  ratio                               %9.2f\n", total / protocol_minimum_ms());
        std::printf("  violations                          %9zu\n", source.violations().size());
        std::printf("message trace (seconds of virtual time):\n%s", source.trace_text().c_str());
        std::fflush(stdout);
    });
    if(r.halted()) std::printf("the device crashed: %s\n", r.crash_message.c_str());
}

void charging_run() {
    power_device::Setup setup;
    setup.with_source = true;
    setup.deadline = 700 * sim::kSecond;
    pd_source::script_named("9 V fixed + PPS 3.3-11 V", &setup.source);
    setup.charger = [](bq25798::Charger& c) { c.set_battery_voltage(3500); };
    auto wall_start = std::chrono::steady_clock::now();
    auto r = power_device::run(setup, [](Power* power) {
        mavo_delay_ms(600 * 1000);
        PowerInfo info;
        power_get_info(power, &info);
        std::printf("10 virtual minutes of charging (9 V contract, 1 s update)\n");
        std::printf("  battery                             %9.0f mV, %d mA, %u %%\n", info.voltage_battery,
                    int(info.current_battery), unsigned(info.charge));
        std::printf("  charge phase                        %9u (status register)\n",
                    unsigned(info.debug.charger_status.chg_stat));
        std::printf("  input current limit                 %9u mA\n", unsigned(info.charge_ilim_usb));
        std::fflush(stdout);
        sim::stop(sim::Stop::Returned);
    });
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    std::printf("  virtual time                        %9.3f s\n", double(r.elapsed) / double(sim::kSecond));
    std::printf("  wall time                           %9.3f s (device boot included)\n", wall);
    if(r.halted()) std::printf("the device crashed: %s\n", r.crash_message.c_str());
}

}  // namespace

int main() {
    negotiation();
    charging_run();
    return 0;
}
