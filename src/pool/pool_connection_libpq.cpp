// SPDX-License-Identifier: GPL-3.0-or-later
#include "pool/pool_connection.h"

#include <libpq-fe.h>

#include <set>

namespace kr29 {
namespace {

// libpq's message ends with a line break; ours do not.
std::string MessageOf(const char* text)
{
    std::string message = text != nullptr ? text : "";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    return message;
}

bool HasPassword(const std::string& url, std::string& error)
{
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &parseError);
    if (options == nullptr) {
        error = "the pool's address: " + MessageOf(parseError);
        PQfreemem(parseError);
        return true;  // not opened either way
    }
    bool found = false;
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::string(option->keyword) == "password" && option->val != nullptr) found = true;
    }
    PQconninfoFree(options);
    if (found) error = "the pool's address holds a password: give it in PGPASSFILE, PGPASSWORD or the service file";
    return found;
}

// Our defaults for the link, each used only where nothing else sets the
// option: the address, a service file or the environment. A station waiting
// for its pool must notice a dead link in seconds, not the system's hours.
struct LinkDefault {
    const char* keyword;
    const char* value;
};
constexpr LinkDefault kLinkDefaults[] = {
    {"connect_timeout", "10"},   {"keepalives_idle", "10"}, {"keepalives_interval", "5"},
    {"keepalives_count", "3"},   {"tcp_user_timeout", "20000"},  // ms unacknowledged on the wire
    {"application_name", "kr29"},
};

// And for the session: a station behind a lock or a statement that hangs gives
// up, says so and tries again, unless the server's or the connection's
// settings (options=-c ..., PGOPTIONS, ALTER ROLE ... SET) chose otherwise.
constexpr LinkDefault kSessionDefaults[] = {
    {"lock_timeout", "10s"},
    {"statement_timeout", "30s"},
};

// The options that url, a service file or the environment set. libpq resolves
// them as it starts a connection, and only then; that connection is dropped
// at once, before it is authenticated (a server takes such a drop silently,
// as it takes psql's when it asks for a password).
std::set<std::string> OptionsSet(const std::string& url)
{
    std::set<std::string> set;
    const char* keys[] = {"dbname", nullptr};
    const char* values[] = {url.c_str(), nullptr};
    PGconn* probe = PQconnectStartParams(keys, values, 1);
    if (probe == nullptr) return set;
    if (PQconninfoOption* options = PQconninfo(probe)) {
        for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
            if (option->val != nullptr && option->val[0] != '\0') set.insert(option->keyword);
        }
        PQconninfoFree(options);
    }
    PQfinish(probe);
    return set;
}

// The statement gave up waiting (a lock, the statement's own time): the pool
// is there but busy, worth trying again.
bool GaveUpWaiting(const PGresult* result)
{
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    const std::string code = state != nullptr ? state : "";
    return code == "55P03" || code == "57014";
}

}  // namespace

struct PoolConnection::Impl {
    PGconn* conn = nullptr;
    std::string url;

    void Close()
    {
        if (conn != nullptr) PQfinish(conn);
        conn = nullptr;
    }
};

PoolConnection::PoolConnection() : impl_(std::make_unique<Impl>()) {}

PoolConnection::~PoolConnection() { impl_->Close(); }

bool PoolConnection::IsOpen() const { return impl_->conn != nullptr && PQstatus(impl_->conn) == CONNECTION_OK; }

PoolStatus PoolConnection::Open(const std::string& url, std::string& error)
{
    impl_->Close();
    if (HasPassword(url, error)) return PoolStatus::Failed;
    impl_->url = url;
    return Reopen(error);
}

PoolStatus PoolConnection::Reopen(std::string& error)
{
    impl_->Close();
    const std::set<std::string> set = OptionsSet(impl_->url);
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const LinkDefault& option : kLinkDefaults) {
        if (set.count(option.keyword) != 0) continue;
        keys.push_back(option.keyword);
        values.push_back(option.value);
    }
    keys.push_back("dbname");  // expanded: what the address says comes after our defaults and wins
    values.push_back(impl_->url.c_str());
    keys.push_back(nullptr);
    values.push_back(nullptr);
    impl_->conn = PQconnectdbParams(keys.data(), values.data(), 1);
    if (PQstatus(impl_->conn) != CONNECTION_OK) {
        error = "the pool is out of reach: " + MessageOf(PQerrorMessage(impl_->conn));
        impl_->Close();
        return PoolStatus::Lost;
    }
    for (const LinkDefault& setting : kSessionDefaults) {
        std::vector<PoolRow> rows;
        // Set by nobody: its source is the server's built-in default (0, no limit).
        PoolStatus status = Exec("SELECT source = 'default' FROM pg_settings WHERE name = $1", {setting.keyword}, rows,
                                 error);
        if (status == PoolStatus::Ok && !rows.empty() && rows[0].at(0) == "t")
            status = Exec("SELECT set_config($1, $2, false)", {setting.keyword, setting.value}, rows, error);
        if (status != PoolStatus::Ok) return status;
    }
    return PoolStatus::Ok;
}

std::string PoolConnection::Setting(const std::string& keyword) const
{
    std::string value;
    if (impl_->conn == nullptr) return value;
    if (PQconninfoOption* options = PQconninfo(impl_->conn)) {
        for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
            if (keyword == option->keyword && option->val != nullptr) value = option->val;
        }
        PQconninfoFree(options);
    }
    return value;
}

PoolStatus PoolConnection::Exec(const char* sql, const std::vector<PoolValue>& params, std::vector<PoolRow>& rows,
                                std::string& error)
{
    rows.clear();
    if (!IsOpen()) {
        error = "the pool is out of reach";
        return PoolStatus::Lost;
    }
    std::vector<const char*> values;
    for (const PoolValue& value : params) values.push_back(value ? value->c_str() : nullptr);
    PGresult* result = PQexecParams(impl_->conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                    nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        for (int r = 0; r < PQntuples(result); ++r) {
            PoolRow& row = rows.emplace_back();
            for (int c = 0; c < PQnfields(result); ++c)
                row.push_back(PQgetisnull(result, r, c) ? PoolValue() : PoolValue(PQgetvalue(result, r, c)));
        }
        PQclear(result);
        return PoolStatus::Ok;
    }
    error = MessageOf(PQerrorMessage(impl_->conn));
    const bool gaveUp = GaveUpWaiting(result);
    PQclear(result);
    // A lost connection is told by its state, whatever the message says.
    if (PQstatus(impl_->conn) != CONNECTION_OK) {
        error = "the pool is out of reach: " + error;
        impl_->Close();
        return PoolStatus::Lost;
    }
    if (gaveUp) {
        error = "the pool is busy: " + error;
        return PoolStatus::Lost;
    }
    return PoolStatus::Failed;
}

}  // namespace kr29
