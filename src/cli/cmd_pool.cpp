// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 pool: makes the serial number pool several stations share, and reports
// what it holds. The pool itself is in the core.
#include <cstdio>
#include <iostream>

#include "cli/cli_context.h"
#include "pool/pool.h"
#include "station/station_report.h"

namespace kr29::cli {
namespace {

// Empty when the unit has no serial; otherwise zero-padded to nine digits, so 42 gives
// "000000042".
std::string SerialText(const PoolUnit& unit)
{
    if (!unit.serial) return "";
    char text[16];
    std::snprintf(text, sizeof text, "%09lu", static_cast<unsigned long>(*unit.serial));
    return text;
}

// A run that never finished: its station went away (number_written tells whether its number reached the unit).
std::string ResultOf(const PoolUnit& unit) { return unit.result.empty() ? "UNFINISHED" : unit.result; }

// The header's column order matches the fields array below, and each field goes through CsvField.
void PrintCsv(const std::vector<PoolUnit>& units)
{
    std::printf("serial,from_pool,number_written,result,error,station,port,username,firmware,started,finished\n");
    for (const PoolUnit& unit : units) {
        const std::string fields[] = {SerialText(unit), unit.fromPool ? "yes" : "no", unit.written ? "yes" : "no",
                                      ResultOf(unit), unit.error, unit.station, unit.port, unit.username,
                                      unit.firmware, unit.started, unit.finished};
        std::string line;
        for (const std::string& field : fields) {
            // Appended apart: "," + std::string makes GCC 12 warn of overlapping copies
            // that cannot happen (-Wrestrict, in the MinGW build).
            if (!line.empty()) line += ',';
            line += CsvField(field);
        }
        std::printf("%s\n", line.c_str());
    }
}

void PrintJson(const std::vector<PoolUnit>& units)
{
    for (const PoolUnit& unit : units) {
        JsonObject object;
        // A unit without a serial gets a JSON null rather than leaving the key out.
        if (unit.serial)
            object.Add("serial", static_cast<long long>(*unit.serial));
        else
            object.AddNull("serial");
        object.Add("type", "unit");
        object.Add("from_pool", unit.fromPool).Add("number_written", unit.written);
        // An unfinished run gets a null result here, where the text and CSV show "UNFINISHED".
        if (unit.result.empty())
            object.AddNull("result");
        else
            object.Add("result", unit.result);
        object.Add("error", unit.error).Add("station", unit.station).Add("port", unit.port);
        object.Add("username", unit.username).Add("firmware", unit.firmware).Add("started", unit.started);
        object.Add("finished", unit.finished);
        PrintJsonLine(object);
    }
}

void PrintText(const std::vector<PoolUnit>& units)
{
    for (const PoolUnit& unit : units) {
        std::string line = SerialText(unit);
        // Pads the serial to ten columns so the results line up; a unit without a serial gets ten
        // blanks.
        line.resize(10, ' ');
        line += ResultOf(unit);
        // Marks a number taken from the pool that never reached the unit.
        if (unit.fromPool && !unit.written) line += " (number taken, not written)";
        line += "  " + unit.station + "  " + unit.port + "  " + unit.started;
        if (!unit.error.empty()) line += "  " + unit.error;
        std::printf("%s\n", line.c_str());
    }
    // The count line is printed even with no unit, as "0 units.".
    std::printf("%zu %s.\n", units.size(), units.size() == 1 ? "unit" : "units");
}

// Returns an exit code so callers can return it at once; the error is printed here.
int OpenPool(PoolConnection& pool, const std::string& url)
{
    std::string error;
    if (pool.Open(url, error) == PoolStatus::Ok) return kExitOk;
    std::cerr << error << '\n';
    return kExitFailed;
}

// The confirmation goes straight to stdout; outcome.text stays empty, so PrintOutcome adds nothing
// after it without --json.
Outcome InitCommand(const PoolOptions& options)
{
    PoolConnection pool;
    if (const int code = OpenPool(pool, options.url); code != kExitOk) return {code, {}, {}};
    std::string error;
    if (InitPool(pool, options.first, error) != PoolStatus::Ok) {
        std::cerr << error << '\n';
        return {kExitFailed, {}, {}};
    }
    std::printf("Pool ready: the first serial number is %09lu.\n", static_cast<unsigned long>(options.first));
    Outcome outcome;
    outcome.data.Add("first", static_cast<long long>(options.first));
    return outcome;
}

// With --json each unit is an event line of its own, before the result.
Outcome ReportCommand(const GlobalOptions& global, const PoolOptions& options)
{
    PoolConnection pool;
    if (const int code = OpenPool(pool, options.url); code != kExitOk) return {code, {}, {}};
    std::string error;
    std::vector<PoolUnit> units;
    // The || stops at the first failure, so only one error is printed; the pool is checked before
    // its units are read.
    if (CheckPool(pool, error) != PoolStatus::Ok || ReadPoolUnits(pool, options.since, units, error) != PoolStatus::Ok) {
        std::cerr << error << '\n';
        return {kExitFailed, {}, {}};
    }
    // --json wins over --csv when both are given.
    if (global.json)
        PrintJson(units);
    else if (options.csv)
        PrintCsv(units);
    else
        PrintText(units);
    Outcome outcome;
    // The result's data holds only the count; the units themselves went out above.
    outcome.data.Add("units", static_cast<long long>(units.size()));
    return outcome;
}

Outcome UpgradeCommand(const PoolOptions& options)
{
    PoolConnection pool;
    if (const int code = OpenPool(pool, options.url); code != kExitOk) return {code, {}, {}};
    std::string error;
    int from = 0;
    // from receives the schema version the pool had before the upgrade.
    if (UpgradePool(pool, from, error) != PoolStatus::Ok) {
        std::cerr << error << '\n';
        return {kExitFailed, {}, {}};
    }
    // A pool already at kPoolSchemaVersion is reported as unchanged and still ends with exit 0.
    if (from == kPoolSchemaVersion)
        std::printf("The pool's schema is version %d already: nothing to do.\n", from);
    else
        std::printf("The pool's schema is now version %d (it was %d).\n", kPoolSchemaVersion, from);
    Outcome outcome;
    outcome.data.Add("from", static_cast<long long>(from)).Add("version", static_cast<long long>(kPoolSchemaVersion));
    return outcome;
}

}  // namespace

// Any action other than "init" or "upgrade", the empty one included, reports the units.
Outcome RunPool(const GlobalOptions& options, const PoolOptions& pool)
{
    if (pool.action == "init") return InitCommand(pool);
    if (pool.action == "upgrade") return UpgradeCommand(pool);
    return ReportCommand(options, pool);
}

}  // namespace kr29::cli
