// SPDX-License-Identifier: GPL-3.0-or-later
#include "pool/pool_connection.h"

#include <libpq-fe.h>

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
    // A station waiting for its pool must notice a dead link in seconds, not
    // the system's hours; what the address itself says wins (it comes later).
    const char* keys[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                          "application_name", "dbname", nullptr};
    const char* values[] = {"10", "10", "5", "3", "kr29", impl_->url.c_str(), nullptr};
    impl_->conn = PQconnectdbParams(keys, values, 1);
    if (PQstatus(impl_->conn) == CONNECTION_OK) return PoolStatus::Ok;
    error = "the pool is out of reach: " + MessageOf(PQerrorMessage(impl_->conn));
    impl_->Close();
    return PoolStatus::Lost;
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
    PQclear(result);
    // A lost connection is told by its state, whatever the message says.
    if (PQstatus(impl_->conn) != CONNECTION_OK) {
        error = "the pool is out of reach: " + error;
        impl_->Close();
        return PoolStatus::Lost;
    }
    return PoolStatus::Failed;
}

}  // namespace kr29
