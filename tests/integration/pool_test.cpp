// SPDX-License-Identifier: GPL-3.0-or-later
// kr29 station --pool against a throwaway PostgreSQL cluster of the test's own
// (initdb into a temporary folder, the server on a Unix socket there, stopped
// at the end) and emulators on pseudo-terminals: two stations at once, a
// station killed in the middle, the database gone for a while.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "base/clock.h"
#include "emulator.h"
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
    // The usual unit by default: the rows name its factory serial number.
    std::vector<Emulator*> StartUnits(const std::string& station, int count,
                                      EmulatorOptions options = OptionsOfUnit(UsualUnit()))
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
    // Station b has only the rights the README tells a site to give a station.
    for (const char* grant : {"CREATE ROLE station_b LOGIN", "GRANT SELECT ON kr29_schema TO station_b",
                              "GRANT SELECT (id, number_given), INSERT, UPDATE ON unit_run TO station_b",
                              "GRANT USAGE ON SEQUENCE kr29_serial TO station_b"})
        Query(db, grant);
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
        EXPECT_EQ(rows[number - 1000], std::to_string(number) + "|" + station + "|" + hostileUser + "|t|t|PASS|12345");
    }
}

// Killed with SIGKILL after its units hold their numbers, before the rows say
// so: the report shows the rows taken and not written. The next run keeps
// each unit's number: no number is handed out twice, none is lost to a unit.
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
        Kr29Process killed(dir / "a", {"station", "--pool", url, "--station", "doomed", "--report", dir / "a.csv"});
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
    EXPECT_EQ(again.Wait(), 0) << again.output;
    std::set<std::uint32_t> numbers;
    for (const Emulator* unit : line) numbers.insert(unit->Identity().serial);
    EXPECT_EQ(numbers, (std::set<std::uint32_t>{1000, 1001, 1002}));
    // Kept, not taken again: the sequence was not touched by the second run.
    EXPECT_EQ(Query(db, "SELECT count(*), bool_and(NOT number_new), bool_and(number_written) FROM unit_run"
                        " WHERE station = 'again' AND result = 'PASS'"),
              std::vector<std::string>{"3|t|t"});
    EXPECT_EQ(Query(db, "SELECT last_value FROM kr29_serial"), std::vector<std::string>{"1002"});
    report = RunKr29({"pool", "report", url, "--json"}, status);
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 4) << report;  // a line per unit, then the result
    EXPECT_EQ(report.find("doomed"), std::string::npos) << "the last run of each unit is the second";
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
