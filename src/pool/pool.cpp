// SPDX-License-Identifier: GPL-3.0-or-later
#include "pool/pool.h"

#include <array>

namespace kr29 {
namespace {

// The schema, statement by statement. The identity column needs no grant of
// its own; the serial sequence does (USAGE), and nothing else.
constexpr std::array kCreateSchema = {
    "CREATE TABLE kr29_schema (version integer NOT NULL)",
    "CREATE SEQUENCE kr29_serial AS bigint MINVALUE 0 MAXVALUE 999999999 NO CYCLE",
    "CREATE TABLE unit_run ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " station text NOT NULL,"
    " port text NOT NULL,"
    " port_identity text NOT NULL,"
    " old_serial bigint,"
    " number_given bigint,"
    " number_new boolean NOT NULL DEFAULT false,"
    " number_written boolean NOT NULL DEFAULT false,"
    " username text NOT NULL,"
    " firmware_before text NOT NULL,"
    " firmware_after text NOT NULL,"
    " test_items jsonb,"
    " battery integer,"
    " result text,"
    " error text NOT NULL DEFAULT '',"
    " started timestamptz NOT NULL,"
    " finished timestamptz)",
    // A number taken from the sequence belongs to one run; a retest's row repeats it with number_new false.
    "CREATE UNIQUE INDEX unit_run_number_new ON unit_run (number_given) WHERE number_new",
    "CREATE INDEX unit_run_number ON unit_run (number_given)",
};

PoolValue Text(const std::string& text) { return text; }
PoolValue TextOrNull(const std::string& text) { return text.empty() ? PoolValue() : PoolValue(text); }

template <typename Number>
PoolValue NumberOrNull(const std::optional<Number>& number)
{
    return number ? PoolValue(std::to_string(*number)) : PoolValue();
}

PoolStatus Exec(PoolConnection& pool, const char* sql, const std::vector<PoolValue>& params, std::string& error)
{
    std::vector<PoolRow> rows;
    return pool.Exec(sql, params, rows, error);
}

// Runs body between BEGIN and COMMIT; anything but Ok rolls back.
template <typename Body>
PoolStatus InTransaction(PoolConnection& pool, std::string& error, Body body)
{
    PoolStatus status = Exec(pool, "BEGIN", {}, error);
    if (status == PoolStatus::Ok) status = body();
    if (status == PoolStatus::Ok) return Exec(pool, "COMMIT", {}, error);
    std::string ignored;
    if (pool.IsOpen()) Exec(pool, "ROLLBACK", {}, ignored);
    return status;
}

std::optional<std::uint32_t> NumberOf(const PoolValue& value)
{
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(*value));
}

// The columns a run's row starts with, as parameters $1..$10.
std::vector<PoolValue> StartParams(const UnitRun& run)
{
    return {Text(run.station),       Text(run.port),          Text(run.portIdentity), NumberOrNull(run.oldSerial),
            Text(run.username),      Text(run.firmwareBefore), Text(run.firmwareAfter), TextOrNull(run.testItems),
            NumberOrNull(run.battery), Text(run.started)};
}

PoolStatus NumberForUnit(PoolConnection& pool, const UnitRun& run, TakenNumber& taken, std::string& error)
{
    std::vector<PoolRow> rows;
    if (run.oldSerial) {
        const PoolStatus status = pool.Exec("SELECT number_given FROM unit_run WHERE number_given = $1 LIMIT 1",
                                            {NumberOrNull(run.oldSerial)}, rows, error);
        if (status != PoolStatus::Ok) return status;
        taken.kept = !rows.empty();
    }
    if (taken.kept) {
        taken.number = *run.oldSerial;
        return PoolStatus::Ok;
    }
    const PoolStatus status = pool.Exec("SELECT nextval('kr29_serial')", {}, rows, error);
    if (status == PoolStatus::Ok) taken.number = *NumberOf(rows.at(0).at(0));
    return status;
}

}  // namespace

PoolStatus InitPool(PoolConnection& pool, std::uint32_t first, std::string& error)
{
    if (first > 999999999u) {
        error = "--first: at most 999999999";
        return PoolStatus::Failed;
    }
    return InTransaction(pool, error, [&] {
        std::vector<PoolRow> rows;
        PoolStatus status = pool.Exec("SELECT to_regclass('kr29_schema') IS NOT NULL", {}, rows, error);
        if (status == PoolStatus::Ok && rows.at(0).at(0) == "t") {
            error = "the database holds a pool already; its numbers go on";
            return PoolStatus::Failed;
        }
        for (const char* statement : kCreateSchema) {
            if (status == PoolStatus::Ok) status = Exec(pool, statement, {}, error);
        }
        if (status == PoolStatus::Ok)
            status = Exec(pool, "INSERT INTO kr29_schema (version) VALUES ($1)",
                          {std::to_string(kPoolSchemaVersion)}, error);
        if (status == PoolStatus::Ok)
            status = Exec(pool, "SELECT setval('kr29_serial', $1, false)", {std::to_string(first)}, error);
        return status;
    });
}

PoolStatus CheckPool(PoolConnection& pool, std::string& error)
{
    std::vector<PoolRow> rows;
    PoolStatus status = pool.Exec("SELECT to_regclass('kr29_schema') IS NOT NULL", {}, rows, error);
    if (status != PoolStatus::Ok) return status;
    if (rows.at(0).at(0) != "t") {
        error = "the database holds no pool: make one with kr29 pool init";
        return PoolStatus::Failed;
    }
    status = pool.Exec("SELECT max(version) FROM kr29_schema", {}, rows, error);
    if (status != PoolStatus::Ok) return status;
    if (rows.at(0).at(0) != std::to_string(kPoolSchemaVersion)) {
        error = "the pool's schema is version " + rows.at(0).at(0).value_or("none") + ", this program knows " +
                std::to_string(kPoolSchemaVersion);
        return PoolStatus::Failed;
    }
    return PoolStatus::Ok;
}

PoolStatus TakeNumber(PoolConnection& pool, const UnitRun& run, TakenNumber& taken, std::string& error)
{
    taken = TakenNumber{};
    return InTransaction(pool, error, [&] {
        PoolStatus status = NumberForUnit(pool, run, taken, error);
        if (status != PoolStatus::Ok) return status;
        std::vector<PoolValue> params = StartParams(run);
        params.push_back(std::to_string(taken.number));
        params.push_back(taken.kept ? "false" : "true");
        std::vector<PoolRow> rows;
        status = pool.Exec(
            "INSERT INTO unit_run (station, port, port_identity, old_serial, username, firmware_before,"
            " firmware_after, test_items, battery, started, number_given, number_new)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8::jsonb, $9, $10::timestamptz, $11, $12) RETURNING id",
            params, rows, error);
        if (status == PoolStatus::Ok) taken.runId = *rows.at(0).at(0);
        return status;
    });
}

PoolStatus MarkNumberWritten(PoolConnection& pool, const std::string& runId, std::string& error)
{
    return Exec(pool, "UPDATE unit_run SET number_written = true WHERE id = $1", {runId}, error);
}

PoolStatus FinishRun(PoolConnection& pool, const std::string& runId, const UnitRun& run, std::string& error)
{
    return Exec(pool,
                "UPDATE unit_run SET username = $2, firmware_after = $3, test_items = $4::jsonb, battery = $5,"
                " result = $6, error = $7, finished = $8::timestamptz WHERE id = $1",
                {runId, Text(run.username), Text(run.firmwareAfter), TextOrNull(run.testItems),
                 NumberOrNull(run.battery), Text(run.result), Text(run.error), Text(run.finished)},
                error);
}

PoolStatus AddRun(PoolConnection& pool, const UnitRun& run, std::string& error)
{
    std::vector<PoolValue> params = StartParams(run);
    params.insert(params.end(), {Text(run.result), Text(run.error), Text(run.finished)});
    return Exec(pool,
                "INSERT INTO unit_run (station, port, port_identity, old_serial, username, firmware_before,"
                " firmware_after, test_items, battery, started, result, error, finished)"
                " VALUES ($1, $2, $3, $4, $5, $6, $7, $8::jsonb, $9, $10::timestamptz, $11, $12, $13::timestamptz)",
                params, error);
}

PoolStatus ReadPoolUnits(PoolConnection& pool, const std::string& since, std::vector<PoolUnit>& units,
                         std::string& error)
{
    units.clear();
    std::vector<PoolRow> rows;
    const PoolStatus status = pool.Exec(
        "SELECT serial, number_given IS NOT NULL, number_written, result, error, station, port, username,"
        " firmware_after,"
        " to_char(started AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
        " to_char(finished AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
        " FROM (SELECT DISTINCT ON (COALESCE(number_given, old_serial)) *,"
        "  COALESCE(number_given, old_serial) AS serial FROM unit_run"
        "  ORDER BY COALESCE(number_given, old_serial), started DESC, id DESC) AS last_run"
        " WHERE $1::timestamptz IS NULL OR started >= $1::timestamptz"
        " ORDER BY serial NULLS LAST, started",
        {TextOrNull(since)}, rows, error);
    if (status != PoolStatus::Ok) return status;
    for (const PoolRow& row : rows) {
        PoolUnit& unit = units.emplace_back();
        unit.serial = NumberOf(row[0]);
        unit.fromPool = row[1] == "t";
        unit.written = row[2] == "t";
        unit.result = row[3].value_or("");
        unit.error = row[4].value_or("");
        unit.station = row[5].value_or("");
        unit.port = row[6].value_or("");
        unit.username = row[7].value_or("");
        unit.firmware = row[8].value_or("");
        unit.started = row[9].value_or("");
        unit.finished = row[10].value_or("");
    }
    return PoolStatus::Ok;
}

}  // namespace kr29
