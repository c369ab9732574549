// SPDX-License-Identifier: GPL-3.0-or-later
// The serial number pool several stations share: a PostgreSQL database with a
// versioned schema, a sequence that hands out the numbers and one row per unit
// run. A number is taken and its run's row written in one transaction, before
// the number goes to the device: a crash leaves a number taken and not
// written (the row says so), never one number on two units.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pool/pool_connection.h"

namespace kr29 {

constexpr int kPoolSchemaVersion = 2;

// Creates the schema; the first number handed out is first. Refused where a
// pool exists already: its numbers are not to be started over.
PoolStatus InitPool(PoolConnection& pool, std::uint32_t first, std::string& error);

// The database holds a pool of this program's schema version. An older one
// is to be upgraded first, a newer one needs a newer program.
PoolStatus CheckPool(PoolConnection& pool, std::string& error);

// Brings an older schema to this program's version, in one transaction;
// from: the version found. Nothing to do where it is current.
PoolStatus UpgradePool(PoolConnection& pool, int& from, std::string& error);

// A run's key, made by the station before its first statement: a statement
// sent again after its reply was lost finds the run's row instead of
// writing a second one. 32 hex digits from the system's random source.
std::string NewRunKey();

// What one run did to one unit. Times are ISO 8601 UTC.
struct UnitRun {
    std::string key;  // NewRunKey
    std::string station;
    std::string port;
    std::string portIdentity;
    std::optional<std::uint32_t> oldSerial;  // the serial number the device held
    std::string username;
    std::string firmwareBefore;
    std::string firmwareAfter;
    std::string testItems;  // JSON object: item short name -> passed
    std::optional<std::uint16_t> battery;
    std::string result;  // empty while the run goes on
    std::string error;
    std::string started;
    std::string finished;
};

struct TakenNumber {
    std::string runId;  // the run's row
    std::uint32_t number = 0;
    bool kept = false;  // the unit's own number, given by this pool before
};

// A unit whose serial number this pool gave before, and saw written, keeps
// it; a unit whose number lies below the pool's range gets the next one.
// Either way its run's row is written in the same transaction, and the number
// is held by this connection until it closes: another unit showing it at the
// same time is refused. Refused (Failed, the clash named) as well: a number
// in the pool's range that the pool never saw written. run.oldSerial must be
// known. Taken again with the same run key, the same number comes back.
PoolStatus TakeNumber(PoolConnection& pool, const UnitRun& run, TakenNumber& taken, std::string& error);
// Holds the run's number again first: a connection opened after a loss holds nothing yet.
PoolStatus MarkNumberWritten(PoolConnection& pool, const std::string& runId, std::string& error);
// The end of a run that took a number: its row updated.
PoolStatus FinishRun(PoolConnection& pool, const std::string& runId, const UnitRun& run, std::string& error);
// The row of a run that took no number; written once per run key.
PoolStatus AddRun(PoolConnection& pool, const UnitRun& run, std::string& error);

// One unit's last run, for the pool's report. A unit is told by its pool
// number (given by a run, or held by it when the pool gave it before); a run
// of a unit without one stands for itself.
struct PoolUnit {
    std::optional<std::uint32_t> serial;  // the pool's number, else the one it held
    bool fromPool = false;
    bool written = false;  // the pool's number reached the unit
    std::string result;  // empty: never finished (the station went away)
    std::string error;
    std::string station;
    std::string port;
    std::string username;
    std::string firmware;
    std::string started;
    std::string finished;
};

// Every unit's last run; with since (ISO 8601), only units whose last run started then or later.
PoolStatus ReadPoolUnits(PoolConnection& pool, const std::string& since, std::vector<PoolUnit>& units,
                         std::string& error);

}  // namespace kr29
