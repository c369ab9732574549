// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 station --pool against a throwaway PostgreSQL cluster of the test's own
// (initdb into a temporary folder, the server on a Unix socket there, stopped
// at the end) and emulators on pseudo-terminals: two stations at once, a
// station killed in the middle, the database gone for a while.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "base/clock.h"
#include "emulator.h"
#include "firmware_test_support.h"
#include "pool/pool.h"
#include "sim_host.h"

namespace kr29 {
namespace {

// For the shell commands that run the server: our own paths, no quotes in them.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Where initdb and pg_ctl live: pg_config's answer, else Debian's folder.
std::string PostgresBinDir()
{
    std::string dir;
    if (FILE* p = ::popen("pg_config --bindir 2>/dev/null", "r")) {
        char line[512];
        if (std::fgets(line, sizeof line, p) != nullptr) dir = line;
        ::pclose(p);
    }
    while (!dir.empty() && dir.back() == '\n') dir.pop_back();
    if (!dir.empty() && std::filesystem::exists(dir + "/initdb")) return dir;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        if (std::filesystem::exists(entry.path() / "bin/initdb")) return (entry.path() / "bin").string();
    }
    return {};
}

// A cluster in dir/pg, its socket in the same folder. The server refuses to
// run as root: then it runs as the postgres user.
class Cluster {
public:
    Cluster(const std::string& bin, const std::string& dir) : bin_(bin), data_(dir + "/pg")
    {
        if (::geteuid() == 0 && ::getpwnam("postgres") != nullptr) runAs_ = "runuser -u postgres -- ";
        ::chmod(dir.c_str(), 0755);
        std::filesystem::create_directory(data_);
        if (!runAs_.empty()) std::system(("chown postgres " + Quoted(data_)).c_str());
        ::chmod(data_.c_str(), 0700);
        // The server speaks English whatever the run's locale: the tests read its messages.
        initialised_ = Run(bin_ + "/initdb -D " + Quoted(data_) + " -A trust -U postgres --no-sync --locale=C >" +
                           Quoted(dir + "/initdb.log") + " 2>&1");
    }
    ~Cluster() { Stop(); }

    bool Start()
    {
        running_ = initialised_ && Run(bin_ + "/pg_ctl -D " + Quoted(data_) + " -w -l " + Quoted(data_ + "/log") +
                                       " -o \"-k " + Quoted(data_) + " -c listen_addresses='' -F\" start >/dev/null");
        return running_;
    }
    void Stop()
    {
        if (running_) Run(bin_ + "/pg_ctl -D " + Quoted(data_) + " -w -m fast stop >/dev/null");
        running_ = false;
    }
    // The folder quoted, as a connection string wants a value with blanks.
    std::string Url() const { return "host='" + data_ + "' dbname=postgres user=postgres"; }
    const std::string& Folder() const { return data_; }
    std::string Socket() const { return data_ + "/.s.PGSQL.5432"; }

private:
    bool Run(const std::string& command) { return std::system((runAs_ + command).c_str()) == 0; }

    std::string bin_;
    std::string data_;
    std::string runAs_;
    bool initialised_ = false;
    bool running_ = false;
};

using Args = std::vector<std::string>;

// A kr29 run in the background, its arguments as they are (no shell), its
// output read line by line.
class Kr29Process {
public:
    Kr29Process(const std::string& portDir, const Args& args)
    {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::setenv("KR29_PORT_DIR", portDir.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(KR29_CLI_PATH)};
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            ::execv(KR29_CLI_PATH, argv.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        pipe_ = ::fdopen(fds[0], "r");
    }
    ~Kr29Process() { Wait(); }
    Kr29Process(const Kr29Process&) = delete;
    Kr29Process& operator=(const Kr29Process&) = delete;

    // True once a line holding part came; false at the end of the output.
    bool WaitFor(const std::string& part)
    {
        char line[1024];
        while (pipe_ != nullptr && std::fgets(line, sizeof line, pipe_) != nullptr) {
            output += line;
            if (std::string(line).find(part) != std::string::npos) return true;
        }
        return false;
    }
    // Its exit status, or 128 + the signal that ended it.
    int Wait()
    {
        if (pipe_ == nullptr) return status_;
        WaitFor("\x01");  // the rest of the output
        std::fclose(pipe_);
        pipe_ = nullptr;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
    }
    void Kill() { ::kill(pid_, SIGKILL); }
    std::string output;

private:
    pid_t pid_ = -1;
    FILE* pipe_ = nullptr;
    int status_ = -1;
};

std::string RunKr29(const Args& args, int& status)
{
    Kr29Process process("/nonexistent", args);
    status = process.Wait();
    return process.output;
}

// A row per statement's result, its fields joined by '|'.
std::vector<std::string> Query(PoolConnection& pool, const char* sql, const std::vector<PoolValue>& params = {})
{
    std::vector<PoolRow> rows;
    std::string error;
    EXPECT_EQ(pool.Exec(sql, params, rows, error), PoolStatus::Ok) << sql << ": " << error;
    std::vector<std::string> lines;
    for (const PoolRow& row : rows) {
        std::string line;
        for (const PoolValue& value : row) line += (line.empty() ? "" : "|") + value.value_or("NULL");
        lines.push_back(line);
    }
    return lines;
}

// A port on the loopback address that passes each connection on to the
// cluster's socket, and cuts a connection once for each trigger: after the
// server answered the statement whose text holds it (so the statement took
// effect), before the client has the answer. The client speaks without TLS
// (sslmode=disable gssencmode=disable): one untyped start-up message, then
// typed ones; the server only typed ones.
class CuttingProxy {
public:
    CuttingProxy(const std::string& socketPath, std::vector<std::string> triggers)
        : socketPath_(socketPath), triggers_(std::move(triggers))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Loop(); });
    }
    ~CuttingProxy()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (Pair& pair : pairs_) Close(pair);
        ::close(listen_);
    }
    CuttingProxy(const CuttingProxy&) = delete;
    CuttingProxy& operator=(const CuttingProxy&) = delete;

    std::string Url() const
    {
        return "host=127.0.0.1 port=" + std::to_string(port_) +
               " dbname=postgres user=postgres sslmode=disable gssencmode=disable";
    }
    int Cuts() const { return cuts_; }

private:
    struct Pair {
        int client = -1;
        int server = -1;
        std::string fromClient;
        std::string fromServer;
        bool started = false;  // the start-up message went
        bool armed = false;    // a trigger went: the answer is held, the cut comes with ReadyForQuery
    };

    static std::size_t LengthAt(const std::string& data, std::size_t at)
    {
        const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(data[at + i])); };
        return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    }
    static void Close(Pair& pair)
    {
        if (pair.client >= 0) ::close(pair.client);
        if (pair.server >= 0) ::close(pair.server);
        pair.client = pair.server = -1;
    }
    static void Send(int fd, const std::string& data)
    {
        for (std::size_t sent = 0; sent < data.size();) {
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    void Accept()
    {
        Pair pair;
        pair.client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        pair.server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath_.copy(address.sun_path, sizeof address.sun_path - 1);
        if (pair.client < 0 || ::connect(pair.server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return Close(pair);
        pairs_.push_back(pair);
    }

    // Whole messages from the client go on; one holding a trigger arms the cut.
    void FromClient(Pair& pair)
    {
        for (;;) {
            const std::size_t head = pair.started ? 5 : 4;
            if (pair.fromClient.size() < head) return;
            const std::size_t total = (pair.started ? 1 : 0) + LengthAt(pair.fromClient, pair.started ? 1 : 0);
            if (pair.fromClient.size() < total) return;
            const std::string message = pair.fromClient.substr(0, total);
            pair.fromClient.erase(0, total);
            if (pair.started && message[0] == 'P') {
                for (std::string& trigger : triggers_) {
                    if (!trigger.empty() && message.find(trigger) != std::string::npos) {
                        trigger.clear();
                        pair.armed = true;
                        break;
                    }
                }
            }
            pair.started = true;
            Send(pair.server, message);
        }
    }

    // Unarmed, the server's bytes go on as they come; armed, they are held
    // until its ReadyForQuery, and then the connection is cut.
    void FromServer(Pair& pair)
    {
        if (!pair.armed) {
            Send(pair.client, pair.fromServer);
            pair.fromServer.clear();
            return;
        }
        for (std::size_t at = 0; at + 5 <= pair.fromServer.size();) {
            const std::size_t total = 1 + LengthAt(pair.fromServer, at + 1);
            if (at + total > pair.fromServer.size()) return;
            if (pair.fromServer[at] == 'Z') {
                Close(pair);
                ++cuts_;
                return;
            }
            at += total;
        }
    }

    void Loop()
    {
        while (!stop_) {
            std::vector<pollfd> fds{{listen_, POLLIN, 0}};
            for (const Pair& pair : pairs_) {
                fds.push_back({pair.client, POLLIN, 0});
                fds.push_back({pair.server, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            if (fds[0].revents & POLLIN) Accept();
            for (std::size_t i = 0; i + 2 < fds.size(); i += 2) {
                Pair& pair = pairs_[i / 2];
                char buffer[65536];
                for (int side = 0; side < 2 && pair.client >= 0; ++side) {
                    if ((fds[1 + i + side].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                    const ssize_t n = ::recv(side == 0 ? pair.client : pair.server, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        Close(pair);
                        break;
                    }
                    (side == 0 ? pair.fromClient : pair.fromServer).append(buffer, static_cast<std::size_t>(n));
                    if (side == 0) FromClient(pair);
                    else FromServer(pair);
                }
            }
            pairs_.erase(std::remove_if(pairs_.begin(), pairs_.end(), [](const Pair& p) { return p.client < 0; }),
                         pairs_.end());
        }
    }

    std::string socketPath_;
    std::vector<std::string> triggers_;
    int listen_ = -1;
    int port_ = 0;
    std::vector<Pair> pairs_;
    std::atomic<int> cuts_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The statements the pool's guide (docs/pool.md) gives a station's role (line2 there), for role.
std::vector<std::string> ReadmeGrants(const std::string& role)
{
    std::ifstream readme(std::string(KR29_SOURCE_DIR) + "/docs/pool.md");
    std::vector<std::string> grants;
    for (std::string line; std::getline(readme, line);) {
        const std::size_t name = line.find(" line2");
        if ((line.rfind("    CREATE ROLE ", 0) != 0 && line.rfind("    GRANT ", 0) != 0) || name == std::string::npos ||
            line.back() != ';')
            continue;
        grants.push_back(line.substr(4, name + 1 - 4) + role + line.substr(name + 6, line.size() - 1 - name - 6));
    }
    return grants;
}

// The usual unit with a factory number below the pool's range (--first 1000).
EmulatorOptions FactoryUnit()
{
    EmulatorOptions options = OptionsOfUnit(UsualUnit());
    options.serial = 123;
    return options;
}

class PoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string bin = PostgresBinDir();
        if (bin.empty()) GTEST_SKIP() << "PostgreSQL's initdb and pg_ctl are not installed (Debian: postgresql)";
        cluster = std::make_unique<Cluster>(bin, dir.path());
        ASSERT_TRUE(cluster->Start()) << "the test's PostgreSQL did not start; see " << (dir / "pg/log");
        url = cluster->Url();
        int status = -1;
        const std::string out = RunKr29({"pool", "init", url, "--first", "1000"}, status);
        ASSERT_EQ(status, 0) << out;
        std::string error;
        ASSERT_EQ(db.Open(cluster->Url(), error), PoolStatus::Ok) << error;
    }

    // count emulators under dir/station; options as given, their ports there.
    // A factory unit by default: the rows name its factory serial number.
    std::vector<Emulator*> StartUnits(const std::string& station, int count, EmulatorOptions options = FactoryUnit())
    {
        options.portDir = dir / station;
        std::vector<Emulator*> started;
        for (int i = 0; i < count; ++i) {
            units.push_back(std::make_unique<Emulator>(options));
            EXPECT_TRUE(units.back()->Start()) << units.back()->LastError();
            started.push_back(units.back().get());
        }
        return started;
    }

    // Sessions of the database waiting for a lock. Asked on a connection of its
    // own: within db's transaction the view would show the same rows every time.
    int LockWaiters()
    {
        PoolConnection watch;
        std::string error;
        if (watch.Open(cluster->Url(), error) != PoolStatus::Ok) return -1;
        const auto rows = Query(watch, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'");
        return rows.empty() ? -1 : std::stoi(rows[0]);
    }
    void AwaitLockWaiters(int count)
    {
        const std::int64_t deadline = MonotonicMs() + 120000;
        while (LockWaiters() < count && MonotonicMs() < deadline) SleepMs(100);
        ASSERT_EQ(LockWaiters(), count);
    }

    // A row as an earlier run left it: number taken from the sequence for a
    // unit with factory number 123, written to it or not.
    void GiveNumber(std::uint32_t number, bool written)
    {
        Query(db, "SELECT setval('kr29_serial', $1, true)", {std::to_string(number)});
        Query(db,
              "INSERT INTO unit_run (station, port, port_identity, old_serial, number_given, number_new, number_written,"
              " username, firmware_before, firmware_after, started)"
              " VALUES ('earlier', 'COM9', '', 123, $1, true, $2, '', '', '', now() - interval '1 day')",
              {std::to_string(number), written ? "true" : "false"});
    }

    test::TempDir dir;
    std::unique_ptr<Cluster> cluster;
    std::string url;
    PoolConnection db;
    std::vector<std::unique_ptr<Emulator>> units;
};

// Two stations at once, each its own process with its own ports: every unit
// a number of its own from --first on, on the device and in its row. The
// username and one station's name carry quotes and semicolons: stored as they are.
TEST_F(PoolTest, TwoStationsAtOnceHandOutEveryNumberOnce)
{
    const std::string hostileStation = "b'; DROP TABLE unit_run; --\"";
    const std::string hostileUser = "O'N\";DROP--";
    // Station b has only the rights the pool's guide tells a site to give a station:
    // none to change the number a row was given.
    const std::vector<std::string> grants = ReadmeGrants("station_b");
    ASSERT_EQ(grants.size(), 6u);
    for (const std::string& grant : grants) Query(db, grant.c_str());
    EXPECT_EQ(Query(db, "SELECT has_column_privilege('station_b', 'unit_run', 'number_given', 'UPDATE'),"
                        " has_column_privilege('station_b', 'unit_run', 'number_new', 'UPDATE')"),
              std::vector<std::string>{"f|f"});
    const std::vector<Emulator*> a = StartUnits("a", 4);
    const std::vector<Emulator*> b = StartUnits("b", 4);
    Kr29Process stationA(dir / "a", {"station", "--once", "--pool", url, "--station", "line-a", "--username",
                                     hostileUser, "--report", dir / "a.csv"});
    Kr29Process stationB(dir / "b", {"station", "--once", "--pool", url + " user=station_b", "--station", hostileStation, "--username",
                                     hostileUser, "--report", dir / "b.csv"});
    EXPECT_EQ(stationA.Wait(), 0) << stationA.output;
    EXPECT_EQ(stationB.Wait(), 0) << stationB.output;

    std::map<std::uint32_t, std::string> onDevices;  // number -> station
    for (const Emulator* unit : a) onDevices[unit->Identity().serial] = "line-a";
    for (const Emulator* unit : b) onDevices[unit->Identity().serial] = hostileStation;
    ASSERT_EQ(onDevices.size(), 8u) << "a number on two units";
    EXPECT_EQ(onDevices.begin()->first, 1000u);
    EXPECT_EQ(onDevices.rbegin()->first, 1007u);
    for (const auto& unit : units) EXPECT_EQ(unit->Identity().username, hostileUser);

    const auto rows = Query(db,
                            "SELECT number_given, station, username, number_written, number_new, result, old_serial"
                            " FROM unit_run ORDER BY number_given");
    ASSERT_EQ(rows.size(), 8u);
    for (const auto& [number, station] : onDevices) {
        EXPECT_EQ(rows[number - 1000], std::to_string(number) + "|" + station + "|" + hostileUser + "|t|t|PASS|123");
    }
}

// Killed with SIGKILL after its units hold their numbers, before the rows say
// so: the report shows the rows taken and not written. The next run cannot
// tell these units from others showing the same numbers: it fails them, the
// row naming the run that took the number, and hands out none. Once the
// owner marks the rows written, the run after keeps each unit's number.
TEST_F(PoolTest, StationKilledMidRunLeavesItsRowsTakenNotWritten)
{
    // The marks wait on a lock the test holds, as if the station died just before each.
    Query(db,
          "CREATE FUNCTION hold_mark() RETURNS trigger AS"
          " 'BEGIN PERFORM pg_advisory_xact_lock_shared(4242); RETURN NEW; END' LANGUAGE plpgsql");
    Query(db, "CREATE TRIGGER hold_mark BEFORE UPDATE OF number_written ON unit_run FOR EACH ROW"
              " EXECUTE FUNCTION hold_mark()");
    Query(db, "SELECT pg_advisory_lock(4242)");
    const std::vector<Emulator*> line = StartUnits("a", 3);
    {
        Kr29Process killed(dir / "a", {"station", "--pool", url + " options='-c lock_timeout=0'", "--station", "doomed",
                                       "--report", dir / "a.csv"});
        AwaitLockWaiters(3);
        killed.Kill();
        EXPECT_EQ(killed.Wait(), 128 + SIGKILL) << killed.output;
    }
    // Its sessions die with it: their marks never commit.
    Query(db, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE wait_event_type = 'Lock'");
    Query(db, "SELECT pg_advisory_unlock(4242)");
    Query(db, "DROP TRIGGER hold_mark ON unit_run");

    int status = -1;
    std::string report = RunKr29({"pool", "report", url, "--csv"}, status);
    ASSERT_EQ(status, 0) << report;
    for (std::uint32_t number : {1000u, 1001u, 1002u})
        EXPECT_NE(report.find(std::to_string(number).insert(0, "00000") +
                              ",yes,no,UNFINISHED,,doomed,"),
                  std::string::npos)
            << report;

    Kr29Process again(dir / "a", {"station", "--once", "--pool", url, "--station", "again", "--report", dir / "b.csv"});
    EXPECT_EQ(again.Wait(), 1) << again.output;
    std::set<std::uint32_t> numbers;
    for (const Emulator* unit : line) numbers.insert(unit->Identity().serial);
    EXPECT_EQ(numbers, (std::set<std::uint32_t>{1000, 1001, 1002}));
    EXPECT_EQ(Query(db, "SELECT count(*), bool_and(number_given IS NULL), bool_and(error LIKE"
                        " '%was taken from the pool by station doomed, port % and never recorded as written%')"
                        " FROM unit_run WHERE station = 'again' AND result = 'FAIL'"),
              std::vector<std::string>{"3|t|t"});
    EXPECT_EQ(Query(db, "SELECT last_value FROM kr29_serial"), std::vector<std::string>{"1002"});

    Query(db, "UPDATE unit_run SET number_written = true WHERE station = 'doomed'");
    Kr29Process kept(dir / "a", {"station", "--once", "--pool", url, "--station", "kept", "--report", dir / "c.csv"});
    EXPECT_EQ(kept.Wait(), 0) << kept.output;
    // Kept, not taken again: the sequence was not touched.
    EXPECT_EQ(Query(db, "SELECT count(*), bool_and(NOT number_new), bool_and(number_written) FROM unit_run"
                        " WHERE station = 'kept' AND result = 'PASS'"),
              std::vector<std::string>{"3|t|t"});
    EXPECT_EQ(Query(db, "SELECT last_value FROM kr29_serial"), std::vector<std::string>{"1002"});
    report = RunKr29({"pool", "report", url, "--json"}, status);
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 4) << report;  // a line per unit, then the result
    EXPECT_EQ(report.find("doomed"), std::string::npos) << "the last run of each unit is the third";
    report = RunKr29({"pool", "report", url, "--since", "2999-01-01T00:00:00Z"}, status);
    EXPECT_EQ(report, "0 units.\n");
}

// The database goes away while units wait for their numbers: they say so,
// wait, and get their numbers once it is back; none fails for it.
TEST_F(PoolTest, UnitsWaitWhileTheDatabaseIsAway)
{
    // Every take waits on this lock until the server stops: then none got a number yet.
    Query(db, "BEGIN");
    Query(db, "LOCK TABLE unit_run IN ACCESS EXCLUSIVE MODE");
    const std::vector<Emulator*> line = StartUnits("a", 3);
    Kr29Process station(dir / "a", {"station", "--once", "--pool", url, "--report", dir / "a.csv"});
    AwaitLockWaiters(3);
    cluster->Stop();
    EXPECT_TRUE(station.WaitFor("waiting for the pool: the pool is out of reach")) << station.output;
    ASSERT_TRUE(cluster->Start());
    EXPECT_EQ(station.Wait(), 0) << station.output;
    EXPECT_NE(station.output.find("3 devices: 3 passed, 0 failed."), std::string::npos) << station.output;

    std::set<std::uint32_t> numbers;
    for (const Emulator* unit : line) numbers.insert(unit->Identity().serial);
    EXPECT_EQ(numbers, (std::set<std::uint32_t>{1000, 1001, 1002}));
    std::string error;
    ASSERT_EQ(db.Reopen(error), PoolStatus::Ok) << error;
    EXPECT_EQ(Query(db, "SELECT count(*), bool_and(number_written), min(number_given), max(number_given)"
                        " FROM unit_run WHERE result = 'PASS'"),
              std::vector<std::string>{"3|t|1000|1002"});
}

// A unit that a failed update left in its boot loader tells no serial number
// until it is updated; the number the pool gave it then decides: it keeps it,
// whether the self-test's connect or the identity step's first learns it.
TEST_F(PoolTest, AUnitFoundInItsBootLoaderKeepsItsNumber)
{
    GiveNumber(1000, true);
    const std::string newVersion = "V1.1G1216A";
    const test::Bytes image = test::FirmwareImage(4096, newVersion);
    std::ofstream(dir / "fw.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    for (const bool selftest : {false, true}) {
        const std::string name = selftest ? "retry-selftest" : "retry";
        EmulatorOptions options = FactoryUnit();
        options.serial = 1000;
        options.bootloader = true;
        options.restartMs = 500;
        Emulator& unit = *StartUnits(name, 1, options).at(0);
        Args args{"station", "--once", "--update", dir / "fw.bin", "--pool", url, "--station", name, "--report",
                  dir / (name + ".csv")};
        if (selftest) args.push_back("--selftest");
        Kr29Process station(dir / name, args);
        EXPECT_EQ(station.Wait(), 0) << station.output;
        EXPECT_EQ(unit.Identity().serial, 1000u) << name;
        EXPECT_EQ(unit.Identity().version, newVersion) << name;
        EXPECT_EQ(Query(db, "SELECT old_serial, number_given, number_new, number_written, result FROM unit_run"
                            " WHERE station = $1", {name}),
                  std::vector<std::string>{"1000|1000|f|t|PASS"});
    }
    EXPECT_EQ(Query(db, "SELECT last_value FROM kr29_serial"), std::vector<std::string>{"1000"});
}

// A unit keeps its number only where the pool gave it and saw it written. A
// factory number inside the pool's range and a number taken but never seen
// written fail their unit, the row naming the clash; the device keeps what it
// had and the line goes on.
TEST_F(PoolTest, NumbersThePoolDidNotSeeWrittenAreClashes)
{
    GiveNumber(1000, false);
    const struct {
        std::uint32_t serial;
        const char* error;  // empty: passes with the next number
    } cases[] = {
        {5000, "serial 000005000 lies in the pool's range (from 000001000) but the pool never gave it"},
        {1000, "serial 000001000 was taken from the pool by station earlier, port COM9 at "},
        {123, ""},
    };
    std::vector<Emulator*> line;
    for (const auto& c : cases) {
        EmulatorOptions options = FactoryUnit();
        options.serial = c.serial;
        line.push_back(StartUnits("a", 1, options).at(0));
    }
    Kr29Process station(dir / "a", {"station", "--once", "--pool", url, "--station", "line", "--report", dir / "a.csv"});
    EXPECT_EQ(station.Wait(), 1) << station.output;
    EXPECT_NE(station.output.find("3 devices: 1 passed, 2 failed."), std::string::npos) << station.output;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto& c = cases[i];
        const std::vector<std::string> row = Query(
            db, "SELECT result, coalesce(number_given, 0), error FROM unit_run WHERE station = 'line' AND old_serial = $1",
            {std::to_string(c.serial)});
        ASSERT_EQ(row.size(), 1u) << c.serial;
        if (*c.error == '\0') {
            EXPECT_EQ(row[0], "PASS|1001|") << c.serial;
            EXPECT_EQ(line[i]->Identity().serial, 1001u);
        } else {
            EXPECT_EQ(row[0].rfind("FAIL|0|the pool gave no number: ", 0), 0u) << row[0];
            EXPECT_NE(row[0].find(c.error), std::string::npos) << row[0];
            EXPECT_EQ(line[i]->Identity().serial, c.serial);
        }
    }
}

// Two units showing one number at the same time: the first holds it while its
// run goes on (here waiting to record the write), the second fails, naming it.
TEST_F(PoolTest, TwoUnitsShowingOneNumberAtOnce)
{
    GiveNumber(1000, true);
    Query(db,
          "CREATE FUNCTION hold_mark() RETURNS trigger AS"
          " 'BEGIN PERFORM pg_advisory_xact_lock_shared(4242); RETURN NEW; END' LANGUAGE plpgsql");
    Query(db, "CREATE TRIGGER hold_mark BEFORE UPDATE OF number_written ON unit_run FOR EACH ROW"
              " EXECUTE FUNCTION hold_mark()");
    Query(db, "SELECT pg_advisory_lock(4242)");
    EmulatorOptions options = FactoryUnit();
    options.serial = 1000;
    Emulator& first = *StartUnits("a", 1, options).at(0);
    Emulator& second = *StartUnits("b", 1, options).at(0);
    // Its wait is without end (the site's choice here): it holds the number throughout.
    Kr29Process stationA(dir / "a", {"station", "--once", "--pool", url + " options='-c lock_timeout=0'", "--station",
                                     "line-a", "--report", dir / "a.csv"});
    AwaitLockWaiters(1);
    Kr29Process stationB(dir / "b", {"station", "--once", "--pool", url, "--station", "line-b", "--report", dir / "b.csv"});
    EXPECT_EQ(stationB.Wait(), 1) << stationB.output;
    Query(db, "SELECT pg_advisory_unlock(4242)");
    EXPECT_EQ(stationA.Wait(), 0) << stationA.output;
    EXPECT_EQ(Query(db, "SELECT station, result, coalesce(number_given, 0), number_new FROM unit_run"
                        " WHERE station LIKE 'line-%' ORDER BY station"),
              (std::vector<std::string>{"line-a|PASS|1000|f", "line-b|FAIL|0|f"}));
    const std::vector<std::string> error = Query(db, "SELECT error FROM unit_run WHERE station = 'line-b'");
    EXPECT_EQ(error, std::vector<std::string>{"the pool gave no number: serial 000001000 shows on another unit at the"
                                              " same time (station line-a, port " + first.ComName() + ")"});
    EXPECT_EQ(second.Identity().serial, 1000u);
    EXPECT_EQ(Query(db, "SELECT last_value FROM kr29_serial"), std::vector<std::string>{"1000"});
}

// The link drops right after the server answered a statement, before the
// station has the answer: after COMMIT of the number taken, after the row of a
// unit that failed. Sent again, each finds its run's row: one row per unit,
// one number taken.
TEST_F(PoolTest, ALostReplyWritesNoSecondRow)
{
    CuttingProxy proxy(cluster->Socket(), {"COMMIT", "result, error, finished)"});
    Emulator& passing = *StartUnits("a", 1).at(0);
    EmulatorOptions failingOptions = FactoryUnit();
    failingOptions.bitResult = 0x0400000Bu;  // every default item but the RTC
    StartUnits("a", 1, failingOptions);
    Kr29Process station(dir / "a", {"station", "--once", "--selftest", "--pool", proxy.Url(), "--station", "cut",
                                    "--report", dir / "a.csv"});
    EXPECT_EQ(station.Wait(), 1) << station.output;
    EXPECT_NE(station.output.find("2 devices: 1 passed, 1 failed."), std::string::npos) << station.output;
    EXPECT_EQ(proxy.Cuts(), 2);
    EXPECT_EQ(passing.Identity().serial, 1000u);
    EXPECT_EQ(Query(db, "SELECT coalesce(number_given, 0), number_new, number_written, result FROM unit_run"
                        " ORDER BY result DESC"),
              (std::vector<std::string>{"1000|t|t|PASS", "0|f|f|FAIL"}));
    EXPECT_EQ(Query(db, "SELECT last_value FROM kr29_serial"), std::vector<std::string>{"1000"});
}

// A line per unit: its pool number where it has one (a retest that failed
// before its number was written counts under it), otherwise its run: two
// units that failed under one factory number are two lines.
TEST_F(PoolTest, ReportHasALinePerUnit)
{
    const char* insert =
        "INSERT INTO unit_run (station, port, port_identity, old_serial, number_given, number_new, number_written,"
        " username, firmware_before, firmware_after, result, error, started, finished)"
        " VALUES ('s', 'COM1', '', $1, $2, $3, $3, '', '', '', $4, $5, $6::timestamptz, $6::timestamptz)";
    const std::vector<std::vector<PoolValue>> runs = {
        {"123", std::nullopt, "false", "FAIL", "rtc", "2026-12-01T08:00:00Z"},
        {"123", std::nullopt, "false", "FAIL", "sfm", "2026-12-01T09:00:00Z"},
        {"123", "1000", "true", "PASS", "", "2026-12-01T10:00:00Z"},
        {"1000", std::nullopt, "false", "FAIL", "log", "2026-12-01T11:00:00Z"},
    };
    for (const auto& run : runs) Query(db, insert, run);
    int status = -1;
    const std::string report = RunKr29({"pool", "report", url, "--csv"}, status);
    ASSERT_EQ(status, 0) << report;
    std::istringstream lines(report);
    std::vector<std::string> heads;  // each line up to its station
    for (std::string line; std::getline(lines, line);) heads.push_back(line.substr(0, line.find(",s,")));
    EXPECT_EQ(heads, (std::vector<std::string>{"serial,from_pool,number_written,result,error,station,port,username,"
                                               "firmware,started,finished",
                                               "000000123,no,no,FAIL,rtc", "000000123,no,no,FAIL,sfm",
                                               "000001000,yes,yes,FAIL,log"}));
}

// A station behind a lock gives up after its lock timeout (the address's own
// here), says it is waiting for the pool and tries again: once the lock is
// gone the unit gets its number.
TEST_F(PoolTest, AStationBehindALockSaysItWaits)
{
    Query(db, "BEGIN");
    Query(db, "LOCK TABLE unit_run IN ACCESS EXCLUSIVE MODE");
    Emulator& unit = *StartUnits("a", 1).at(0);
    Kr29Process station(dir / "a", {"station", "--once", "--pool", url + " options='-c lock_timeout=300'",
                                    "--report", dir / "a.csv"});
    EXPECT_TRUE(station.WaitFor("waiting for the pool: the pool is busy:")) << station.output;
    Query(db, "COMMIT");
    EXPECT_EQ(station.Wait(), 0) << station.output;
    EXPECT_EQ(unit.Identity().serial, 1000u);
}

// Our link defaults and session timeouts apply only where nothing else sets
// them: the address, the service file (in a folder with a blank and an
// umlaut), the environment, the connection's options.
TEST_F(PoolTest, LinkDefaultsYieldToWhatTheSiteSets)
{
    const std::string serviceDir = dir / "Dienst ü";
    std::filesystem::create_directory(serviceDir);
    std::ofstream(serviceDir + "/pg_service.conf")
        << "[kr29]\nhost=" << cluster->Folder() << "\ndbname=postgres\nuser=postgres\nkeepalives_idle=77\n"
        << "tcp_user_timeout=1234\noptions=-c lock_timeout=3s\n";
    ::setenv("PGSERVICEFILE", (serviceDir + "/pg_service.conf").c_str(), 1);
    const struct {
        std::string url;
        const char* connectTimeout;  // PGCONNECT_TIMEOUT; nullptr: unset
        std::string settings;        // connect_timeout|keepalives_idle|tcp_user_timeout|lock_timeout|statement_timeout
    } cases[] = {
        {url, nullptr, "10|10|20000|10s|30s"},
        {"service=kr29", nullptr, "10|77|1234|3s|30s"},
        {url + " keepalives_idle=8 options='-c statement_timeout=5s -c lock_timeout=0'", "7", "7|8|20000|0|5s"},
    };
    for (const auto& c : cases) {
        if (c.connectTimeout != nullptr)
            ::setenv("PGCONNECT_TIMEOUT", c.connectTimeout, 1);
        else
            ::unsetenv("PGCONNECT_TIMEOUT");
        PoolConnection pool;
        std::string error;
        ASSERT_EQ(pool.Open(c.url, error), PoolStatus::Ok) << c.url << ": " << error;
        const std::vector<std::string> session =
            Query(pool, "SELECT current_setting('lock_timeout') || '|' || current_setting('statement_timeout')");
        EXPECT_EQ(pool.Setting("connect_timeout") + "|" + pool.Setting("keepalives_idle") + "|" +
                      pool.Setting("tcp_user_timeout") + "|" + session.at(0),
                  c.settings)
            << c.url;
    }
    ::unsetenv("PGCONNECT_TIMEOUT");
    ::unsetenv("PGSERVICEFILE");
}

// An older schema is refused by a station until kr29 pool upgrade brought it
// up; a newer one is refused by both. Version 1 is this one without what 2 added.
TEST_F(PoolTest, SchemaVersionsOlderAndNewer)
{
    int status = -1;
    std::string out = RunKr29({"pool", "upgrade", url}, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("version 2 already: nothing to do"), std::string::npos) << out;

    for (const char* statement : {"ALTER TABLE unit_run DROP COLUMN run_key", "ALTER TABLE kr29_schema DROP COLUMN first_serial",
                                  "UPDATE kr29_schema SET version = 1"})
        Query(db, statement);
    Emulator& unit = *StartUnits("a", 1).at(0);
    out = RunKr29({"station", "--once", "--pool", url, "--report", dir / "r.csv"}, status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("the pool's schema is version 1, this program uses 2: upgrade it with kr29 pool upgrade"),
              std::string::npos) << out;
    out = RunKr29({"pool", "upgrade", url}, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("now version 2 (it was 1)"), std::string::npos) << out;
    EXPECT_EQ(Query(db, "SELECT version, first_serial FROM kr29_schema"), std::vector<std::string>{"2|1000"});
    Kr29Process station(dir / "a", {"station", "--once", "--pool", url, "--report", dir / "a.csv"});
    EXPECT_EQ(station.Wait(), 0) << station.output;
    EXPECT_EQ(unit.Identity().serial, 1000u);

    Query(db, "UPDATE kr29_schema SET version = 3");
    for (const Args& args : {Args{"station", "--once", "--pool", url, "--report", dir / "r.csv"}, Args{"pool", "upgrade", url}}) {
        out = RunKr29(args, status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("the pool's schema is version 3, newer than this program knows (2)"), std::string::npos) << out;
    }
}

// The schema is checked on every connection, not only at start: a station
// whose unit's connection was lost while the pool was upgraded gives that unit
// no number when it connects again, and stops with the upgrade's message.
TEST_F(PoolTest, AStationThatReconnectsToAnUpgradedPoolStops)
{
    Query(db, "BEGIN");
    Query(db, "LOCK TABLE unit_run IN ACCESS EXCLUSIVE MODE");  // the take waits on its connection
    Emulator& unit = *StartUnits("a", 1).at(0);
    Kr29Process station(dir / "a", {"station", "--once", "--pool", url, "--report", dir / "a.csv"});
    AwaitLockWaiters(1);
    // Upgraded meanwhile (committed at once), then the station's connection is cut.
    PoolConnection owner;
    std::string error;
    ASSERT_EQ(owner.Open(url, error), PoolStatus::Ok) << error;
    Query(owner, "UPDATE kr29_schema SET version = 3");
    EXPECT_EQ(Query(owner, "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"),
              std::vector<std::string>{"1"});
    Query(db, "COMMIT");

    const std::string upgrade = "the pool's schema is version 3, newer than this program knows (2): use the kr29 that upgraded it";
    EXPECT_EQ(station.Wait(), 1) << station.output;
    EXPECT_NE(station.output.find("The station stopped: " + upgrade), std::string::npos) << station.output;
    EXPECT_EQ(unit.Identity().serial, 123u);
    EXPECT_EQ(Query(db, "SELECT count(*) FROM unit_run WHERE number_given IS NOT NULL"), std::vector<std::string>{"0"});
    std::stringstream report;
    report << std::ifstream(dir / "a.csv").rdbuf();
    EXPECT_NE(report.str().find("the pool gave no number: " + upgrade), std::string::npos) << report.str();
}

// The address is checked before anything else: a password in it is refused
// (it would be on the command line); a database without a pool says so.
TEST_F(PoolTest, AddressesThatAreRefused)
{
    struct Case {
        const char* name;
        Args args;
        const char* says;
    };
    const std::string noPool = url + " dbname=template1";
    const Case cases[] = {
        {"password in a string", {"pool", "report", url + " password=secret"}, "holds a password"},
        {"password in a URI", {"pool", "report", "postgresql://u:secret@localhost/db"}, "holds a password"},
        {"no pool there", {"pool", "report", noPool}, "holds no pool"},
        {"a time that is none", {"pool", "report", url, "--since", "yesterday'; --"}, "invalid input syntax"},
        {"pool made twice", {"pool", "init", url, "--first", "5"}, "holds a pool already"},
        {"numbers from 0", {"pool", "init", url, "--first", "0"}, "--first: at least 1"},
        {"station without a pool", {"station", "--once", "--pool", noPool, "--report", dir / "r.csv"}, "holds no pool"},
    };
    for (const Case& c : cases) {
        int status = -1;
        const std::string out = RunKr29(c.args, status);
        EXPECT_NE(status, 0) << c.name;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(out.find("secret"), std::string::npos) << c.name << ": " << out;
    }
}

}  // namespace
}  // namespace kr29
