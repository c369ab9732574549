// SPDX-License-Identifier: GPL-3.0-or-later
// One connection to the pool's PostgreSQL database. Every statement goes with
// its values as parameters, never spliced into the SQL text, so no value
// (a username, a station name) can change what a statement does.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kr29 {

using PoolValue = std::optional<std::string>;  // none: SQL NULL
using PoolRow = std::vector<PoolValue>;

enum class PoolStatus {
    Ok,
    Lost,    // the server is out of reach, went away or gave up waiting (a lock): worth trying again later
    Failed,  // the server refused the statement: trying again changes nothing
};

class PoolConnection {
public:
    PoolConnection();
    ~PoolConnection();
    PoolConnection(const PoolConnection&) = delete;
    PoolConnection& operator=(const PoolConnection&) = delete;

    // url: a libpq connection string or URI. A password in it is refused: it
    // would sit on the command line for every user of the machine to read;
    // libpq finds it in PGPASSFILE, PGPASSWORD or the service file.
    PoolStatus Open(const std::string& url, std::string& error);
    bool IsOpen() const;
    // Opens again after a loss, with the url of the last Open. Our link
    // defaults (connect and keepalive times) and session timeouts (lock,
    // statement) apply where neither the url, a service file, the
    // environment nor the server's settings choose one.
    PoolStatus Reopen(std::string& error);
    // A connection option as the open connection uses it ("" when none).
    std::string Setting(const std::string& keyword) const;
    // One statement; rows (if any) into rows, every field as text.
    PoolStatus Exec(const char* sql, const std::vector<PoolValue>& params, std::vector<PoolRow>& rows,
                    std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kr29
