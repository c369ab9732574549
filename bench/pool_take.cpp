// SPDX-License-Identifier: GPL-3.0-or-later
// The time a station waits for a serial number from the pool: the number taken
// and the unit's row written in one transaction, several stations (threads,
// each with its own connection) at once. Prints the median and the 99th
// percentile. Needs a pool: bench/pool_take.sh makes one and runs this.
// Usage: pool_take URL [STATIONS] [TAKES_PER_STATION]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pool/pool.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each take's time in microseconds; empty when the pool failed.
std::vector<double> Takes(const std::string& url, int station, int count)
{
    kr29::PoolConnection pool;
    std::string error;
    if (pool.Open(url, error) != kr29::PoolStatus::Ok) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return {};
    }
    kr29::UnitRun run;
    run.station = "bench-" + std::to_string(station);
    run.port = "COM3";
    run.firmwareBefore = run.firmwareAfter = "V1.0G0907A";
    run.started = "2026-12-17T08:00:00Z";
    run.oldSerial = 0;  // a factory number below the pool's range (--first 1)
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        kr29::TakenNumber taken;
        run.key = kr29::NewRunKey();  // each take a unit of its own
        const auto start = Clock::now();
        if (kr29::TakeNumber(pool, run, taken, error) != kr29::PoolStatus::Ok) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return {};
        }
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        // A station's unit lets its number go when its connection closes;
        // here the connection serves the next take.
        std::vector<kr29::PoolRow> rows;
        pool.Exec("SELECT pg_advisory_unlock_all()", {}, rows, error);
    }
    return times;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: pool_take URL [STATIONS] [TAKES_PER_STATION]\n");
        return 2;
    }
    const int stations = argc > 2 ? std::atoi(argv[2]) : 4;
    const int count = argc > 3 ? std::atoi(argv[3]) : 1000;
    std::vector<std::vector<double>> results(static_cast<std::size_t>(stations));
    std::vector<std::thread> threads;
    for (int s = 0; s < stations; ++s)
        threads.emplace_back([&, s] { results[static_cast<std::size_t>(s)] = Takes(argv[1], s, count); });
    for (std::thread& thread : threads) thread.join();
    std::vector<double> all;
    for (const auto& times : results) {
        if (times.empty()) return 1;
        all.insert(all.end(), times.begin(), times.end());
    }
    std::sort(all.begin(), all.end());
    const auto at = [&](double share) { return all[static_cast<std::size_t>(share * static_cast<double>(all.size() - 1))]; };
    std::printf("%d %s at once, %d takes each: median %.2f ms, p99 %.2f ms, max %.2f ms\n", stations,
                stations == 1 ? "station" : "stations", count,
                at(0.5) / 1000, at(0.99) / 1000, all.back() / 1000);
    return 0;
}
