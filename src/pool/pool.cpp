// SPDX-License-Identifier: GPL-3.0-or-later
#include "pool/pool.h"

#include <array>
#include <random>

#include "base/text_format.h"

namespace kr29 {
namespace {

// The schema as version 1 made it, statement by statement; the steps to each
// later version follow. A new pool is made as version 1 and brought up by the
// same steps an old one takes. The identity column needs no grant of its own;
// the serial sequence does (USAGE), and nothing else.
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

// Version 2: each run's key, so that a statement sent again after a lost reply
// writes no second row; and the first number of the pool's range, where a
// unit's number counts as the pool's (an old pool's: the least number it gave,
// else the next it would give).
constexpr std::array kToVersion2 = {
    "ALTER TABLE unit_run ADD COLUMN run_key text",
    "CREATE UNIQUE INDEX unit_run_run_key ON unit_run (run_key)",
    "ALTER TABLE kr29_schema ADD COLUMN first_serial bigint",
    "UPDATE kr29_schema SET first_serial = COALESCE((SELECT min(number_given) FROM unit_run WHERE number_new),"
    " (SELECT last_value + CASE WHEN is_called THEN 1 ELSE 0 END FROM kr29_serial))",
};

struct SchemaStep {
    int version;  // the version it leads to
    const char* const* statements;
    std::size_t count;
};

constexpr std::array kSchemaSteps = {
    SchemaStep{2, kToVersion2.data(), kToVersion2.size()},
};
static_assert(kSchemaSteps.back().version == kPoolSchemaVersion);

// The session locks that hold a number while its unit is at a station: the
// first key is ours, the second the number (at most 999999999, an integer).
constexpr const char* kNumberLockSpace = "2029";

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

std::string SerialText(std::uint32_t number) { return FormatText("%09lu", static_cast<unsigned long>(number)); }

// The columns a run's row starts with, as parameters $1..$11.
std::vector<PoolValue> StartParams(const UnitRun& run)
{
    return {Text(run.station),       Text(run.port),          Text(run.portIdentity), NumberOrNull(run.oldSerial),
            Text(run.username),      Text(run.firmwareBefore), Text(run.firmwareAfter), TextOrNull(run.testItems),
            NumberOrNull(run.battery), Text(run.started),       Text(run.key)};
}

PoolStatus SchemaVersion(PoolConnection& pool, int& version, std::string& error)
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
    if (!rows.at(0).at(0)) {
        error = "the pool's schema has no version";
        return PoolStatus::Failed;
    }
    version = std::stoi(*rows.at(0).at(0));
    return PoolStatus::Ok;
}

// The steps from version from to this program's, and the version noted.
PoolStatus UpgradeFrom(PoolConnection& pool, int from, std::string& error)
{
    PoolStatus status = PoolStatus::Ok;
    for (const SchemaStep& step : kSchemaSteps) {
        if (step.version <= from) continue;
        for (std::size_t i = 0; i < step.count && status == PoolStatus::Ok; ++i)
            status = Exec(pool, step.statements[i], {}, error);
        if (status == PoolStatus::Ok)
            status = Exec(pool, "UPDATE kr29_schema SET version = $1", {std::to_string(step.version)}, error);
        if (status != PoolStatus::Ok) return status;
    }
    return status;
}

// Holds number on this connection until it closes; held false while another
// connection holds it.
PoolStatus HoldNumber(PoolConnection& pool, std::uint32_t number, bool& held, std::string& error)
{
    std::vector<PoolRow> rows;
    const PoolStatus status = pool.Exec("SELECT pg_try_advisory_lock($1::integer, $2::integer)",
                                        {kNumberLockSpace, std::to_string(number)}, rows, error);
    held = status == PoolStatus::Ok && rows.at(0).at(0) == "t";
    return status;
}

// Another unit shows number now: the run that holds it, as far as its row tells.
PoolStatus ClashOfTwo(PoolConnection& pool, std::uint32_t number, std::string& error)
{
    std::vector<PoolRow> rows;
    const PoolStatus status = pool.Exec(
        "SELECT station, port FROM unit_run WHERE number_given = $1 AND result IS NULL ORDER BY started DESC, id DESC"
        " LIMIT 1",
        {std::to_string(number)}, rows, error);
    if (status != PoolStatus::Ok) return status;
    error = "serial " + SerialText(number) + " shows on another unit at the same time";
    if (!rows.empty()) error += " (station " + rows[0][0].value_or("") + ", port " + rows[0][1].value_or("") + ")";
    return PoolStatus::Failed;
}

// The unit's own number where this pool gave it and saw it written; the next
// one where the unit's number lies below the pool's range; a clash otherwise.
PoolStatus NumberForUnit(PoolConnection& pool, const UnitRun& run, TakenNumber& taken, std::string& error)
{
    if (!run.oldSerial) {
        error = "the unit's serial number is not known";
        return PoolStatus::Failed;
    }
    const std::uint32_t serial = *run.oldSerial;
    std::vector<PoolRow> rows;
    PoolStatus status = pool.Exec(
        "SELECT number_written, station, port,"
        " to_char(started AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
        " FROM unit_run WHERE number_given = $1 AND number_new",
        {std::to_string(serial)}, rows, error);
    if (status != PoolStatus::Ok) return status;
    if (!rows.empty() && rows[0][0] == "t") {
        bool held = false;
        status = HoldNumber(pool, serial, held, error);
        if (status != PoolStatus::Ok) return status;
        if (!held) return ClashOfTwo(pool, serial, error);
        taken.number = serial;
        taken.kept = true;
        return PoolStatus::Ok;
    }
    if (!rows.empty()) {
        error = "serial " + SerialText(serial) + " was taken from the pool by station " + rows[0][1].value_or("") +
                ", port " + rows[0][2].value_or("") + " at " + rows[0][3].value_or("") +
                " and never recorded as written: another unit's number, or this one's if that station stopped"
                " between the write and the record";
        return PoolStatus::Failed;
    }
    status = pool.Exec("SELECT first_serial FROM kr29_schema", {}, rows, error);
    if (status != PoolStatus::Ok) return status;
    if (const std::optional<std::uint32_t> first = NumberOf(rows.at(0).at(0)); first && serial >= *first) {
        error = "serial " + SerialText(serial) + " lies in the pool's range (from " + SerialText(*first) +
                ") but the pool never gave it: a factory number that clashes with the pool's";
        return PoolStatus::Failed;
    }
    status = pool.Exec("SELECT nextval('kr29_serial')", {}, rows, error);
    if (status != PoolStatus::Ok) return status;
    taken.number = *NumberOf(rows.at(0).at(0));
    bool held = false;  // a new number: no other unit may show it (it lies in the range)
    return HoldNumber(pool, taken.number, held, error);
}

// The number a run with this key took before, its reply lost.
PoolStatus TakenBefore(PoolConnection& pool, const std::string& key, std::optional<TakenNumber>& before,
                       std::string& error)
{
    std::vector<PoolRow> rows;
    PoolStatus status = pool.Exec(
        "SELECT id, number_given, number_new FROM unit_run WHERE run_key = $1 AND number_given IS NOT NULL",
        {key}, rows, error);
    if (status != PoolStatus::Ok || rows.empty()) return status;
    TakenNumber taken;
    taken.runId = *rows[0][0];
    taken.number = *NumberOf(rows[0][1]);
    taken.kept = rows[0][2] != "t";
    // Held again; the connection that lost the reply may not be gone yet from
    // the server: waited for (within the lock timeout).
    status = Exec(pool, "SELECT pg_advisory_lock($1::integer, $2::integer)",
                  {kNumberLockSpace, std::to_string(taken.number)}, error);
    if (status == PoolStatus::Ok) before = taken;
    return status;
}

}  // namespace

std::string NewRunKey()
{
    std::random_device source;
    std::string key;
    for (int i = 0; i < 4; ++i) key += FormatText("%08lx", static_cast<unsigned long>(source() & 0xFFFFFFFFu));
    return key;
}

PoolStatus InitPool(PoolConnection& pool, std::uint32_t first, std::string& error)
{
    if (first > 999999999u) {
        error = "--first: at most 999999999";
        return PoolStatus::Failed;
    }
    // Units come with 0 when they have no number: in the pool's range, every
    // one of them would clash with the unit that got 0.
    if (first == 0) {
        error = "--first: at least 1 (0 is the number of a unit that has none)";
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
        if (status == PoolStatus::Ok) status = Exec(pool, "INSERT INTO kr29_schema (version) VALUES (1)", {}, error);
        if (status == PoolStatus::Ok)
            status = Exec(pool, "SELECT setval('kr29_serial', $1, false)", {std::to_string(first)}, error);
        if (status == PoolStatus::Ok) status = UpgradeFrom(pool, 1, error);
        return status;
    });
}

PoolStatus CheckPool(PoolConnection& pool, std::string& error)
{
    int version = 0;
    const PoolStatus status = SchemaVersion(pool, version, error);
    if (status != PoolStatus::Ok) return status;
    if (version < kPoolSchemaVersion) {
        error = "the pool's schema is version " + std::to_string(version) + ", this program uses " +
                std::to_string(kPoolSchemaVersion) + ": upgrade it with kr29 pool upgrade, as the pool's owner";
        return PoolStatus::Failed;
    }
    if (version > kPoolSchemaVersion) {
        error = "the pool's schema is version " + std::to_string(version) + ", newer than this program knows (" +
                std::to_string(kPoolSchemaVersion) + "): use the kr29 that upgraded it";
        return PoolStatus::Failed;
    }
    return PoolStatus::Ok;
}

PoolStatus UpgradePool(PoolConnection& pool, int& from, std::string& error)
{
    from = 0;
    return InTransaction(pool, error, [&] {
        // No station takes a number while the schema changes under it.
        PoolStatus status = SchemaVersion(pool, from, error);
        if (status == PoolStatus::Ok) status = Exec(pool, "LOCK TABLE kr29_schema, unit_run IN ACCESS EXCLUSIVE MODE", {}, error);
        if (status == PoolStatus::Ok) status = SchemaVersion(pool, from, error);
        if (status != PoolStatus::Ok) return status;
        if (from > kPoolSchemaVersion) return CheckPool(pool, error);
        return UpgradeFrom(pool, from, error);
    });
}

PoolStatus TakeNumber(PoolConnection& pool, const UnitRun& run, TakenNumber& taken, std::string& error)
{
    taken = TakenNumber{};
    return InTransaction(pool, error, [&] {
        std::optional<TakenNumber> before;
        PoolStatus status = TakenBefore(pool, run.key, before, error);
        if (status != PoolStatus::Ok) return status;
        if (before) {
            taken = *before;
            return PoolStatus::Ok;
        }
        status = NumberForUnit(pool, run, taken, error);
        if (status != PoolStatus::Ok) return status;
        std::vector<PoolValue> params = StartParams(run);
        params.push_back(std::to_string(taken.number));
        params.push_back(taken.kept ? "false" : "true");
        std::vector<PoolRow> rows;
        status = pool.Exec(
            "INSERT INTO unit_run (station, port, port_identity, old_serial, username, firmware_before,"
            " firmware_after, test_items, battery, started, run_key, number_given, number_new)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7, $8::jsonb, $9, $10::timestamptz, $11, $12, $13) RETURNING id",
            params, rows, error);
        if (status == PoolStatus::Ok) taken.runId = *rows.at(0).at(0);
        return status;
    });
}

PoolStatus MarkNumberWritten(PoolConnection& pool, const std::string& runId, std::string& error)
{
    // Held again first: a connection opened after a loss holds nothing yet.
    std::vector<PoolRow> rows;
    PoolStatus status = pool.Exec(
        "SELECT pg_advisory_lock($2::integer, number_given::integer) FROM unit_run WHERE id = $1",
        {runId, kNumberLockSpace}, rows, error);
    if (status == PoolStatus::Ok) status = Exec(pool, "UPDATE unit_run SET number_written = true WHERE id = $1", {runId}, error);
    return status;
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
                " firmware_after, test_items, battery, started, run_key, result, error, finished)"
                " VALUES ($1, $2, $3, $4, $5, $6, $7, $8::jsonb, $9, $10::timestamptz, $11, $12, $13,"
                " $14::timestamptz) ON CONFLICT (run_key) DO NOTHING",
                params, error);
}

PoolStatus ReadPoolUnits(PoolConnection& pool, const std::string& since, std::vector<PoolUnit>& units,
                         std::string& error)
{
    units.clear();
    std::vector<PoolRow> rows;
    // A run belongs to the unit of its pool number: the one it was given, or
    // the one it held where the pool gave that and saw it written. A run
    // without one stands alone: factory numbers are shared by many units.
    // One pass: each run joined to the row that gave its number (at most one,
    // by the unique index), then each unit's last run.
    const PoolStatus status = pool.Exec(
        "SELECT COALESCE(pool_number, old_serial) AS serial, pool_number IS NOT NULL, written,"
        " result, error, station, port, username, firmware_after,"
        " to_char(started AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'),"
        " to_char(finished AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')"
        " FROM (SELECT DISTINCT ON (pool_number, CASE WHEN pool_number IS NULL THEN id END) * FROM"
        "  (SELECT r.id, r.old_serial, r.result, r.error, r.station, r.port, r.username, r.firmware_after,"
        "   r.started, r.finished, COALESCE(r.number_given, g.number_given) AS pool_number,"
        "   r.number_written OR g.id IS NOT NULL AS written"
        "   FROM unit_run AS r LEFT JOIN unit_run AS g"
        "   ON g.number_new AND g.number_written AND g.number_given = COALESCE(r.number_given, r.old_serial)) AS runs"
        "  ORDER BY pool_number, CASE WHEN pool_number IS NULL THEN id END, started DESC, id DESC) AS last_run"
        " WHERE $1::timestamptz IS NULL OR started >= $1::timestamptz"
        " ORDER BY serial NULLS LAST, started, id",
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
