// SPDX-License-Identifier: GPL-3.0-or-later
// Built where libpq is not to be had: every pool command says so.
#include "pool/pool_connection.h"

namespace kr29 {

struct PoolConnection::Impl {};

PoolConnection::PoolConnection() : impl_(std::make_unique<Impl>()) {}
PoolConnection::~PoolConnection() = default;

bool PoolConnection::IsOpen() const { return false; }

PoolStatus PoolConnection::Open(const std::string&, std::string& error)
{
    error = "this build has no PostgreSQL client: no pool";
    return PoolStatus::Failed;
}

PoolStatus PoolConnection::Reopen(std::string& error) { return Open({}, error); }

std::string PoolConnection::Setting(const std::string&) const { return {}; }

PoolStatus PoolConnection::Exec(const char*, const std::vector<PoolValue>&, std::vector<PoolRow>&, std::string& error)
{
    return Open({}, error);
}

}  // namespace kr29
