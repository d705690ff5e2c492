// Calls per second of one small procedure through the session gateway and
// through bare libpq, by several clients at once, outside and inside a
// transaction. Not a test.
//
//   ks_bench_db FOLDER MODE CLIENTS SECONDS
//
// FOLDER holds data.ini and FDDrivers.ini of the database; bare libpq
// connects with the conninfo in KS_BENCH_CONNINFO. Modes:
//   gateway      TIWUserSession::ExecuteQuery (the statement prepared from
//                its second call on)
//   gateway-unprepared  the same with the connection's prepared statements
//                switched off (every call parsed and planned)
//   gateway-tx   the gateway inside transactions (statement savepoints)
//   libpq        PQexecParams of the statement the gateway sends
//   libpq-tx     the same inside transactions
//   libpq-tx-sp  inside transactions, savepoint, statement and release
//                pipelined as the gateway sends them
//   libpq-named  the statement prepared once under a name, then executed
//                (what the server saves by not parsing and planning it)
// Prints "calls=N seconds=S calls_per_s=R us_per_call=L client_cpu_us=C
// server_cpu_us=V" (L: mean latency of one call as a client sees it; C and V:
// processor time per call of this process and of the server processes
// serving it, which other load on the machine disturbs far less than L).
#include <libpq-fe.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/ServerController.h"
#include "core/UserSessionUnit.h"

using namespace ks;

namespace {

const char* const kGatewayStatement = "EXECUTE PROCEDURE ksm_GetUserMobileRights3(:userid);";
const char* const kStatement = "SELECT * FROM ksm_GetUserMobileRights3($1)";
const int kUserId = 1;
const int kCallsPerTransaction = 100;

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "ks_bench_db: %s\n", message.c_str());
    std::exit(1);
}

// One client of bare libpq.
class PgClient {
public:
    explicit PgClient(const char* conninfo) : conn_(PQconnectdb(conninfo)) {
        if (PQstatus(conn_) != CONNECTION_OK) Die(PQerrorMessage(conn_));
    }
    ~PgClient() { PQfinish(conn_); }

    void Exec(const char* sql) {
        PGresult* r = PQexec(conn_, sql);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(PQerrorMessage(conn_));
        PQclear(r);
    }

    int BackendPid() { return PQbackendPID(conn_); }

    void Prepare() {
        PGresult* r = PQprepare(conn_, "call", kStatement, 1, nullptr);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) Die(PQerrorMessage(conn_));
        PQclear(r);
    }

    void CallPrepared() {
        const char* values[] = {"1"};
        PGresult* r = PQexecPrepared(conn_, "call", 1, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) Die(PQerrorMessage(conn_));
        PQclear(r);
    }

    void Call() {
        const char* values[] = {"1"};
        PGresult* r = PQexecParams(conn_, kStatement, 1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK) Die(PQerrorMessage(conn_));
        PQclear(r);
    }

    void CallUnderSavepoint() {
        const char* values[] = {"1"};
        if (PQenterPipelineMode(conn_) != 1 ||
            PQsendQueryParams(conn_, "SAVEPOINT ks_statement", 0, nullptr, nullptr, nullptr, nullptr, 0) != 1 ||
            PQsendQueryParams(conn_, kStatement, 1, nullptr, values, nullptr, nullptr, 0) != 1 ||
            PQsendQueryParams(conn_, "RELEASE SAVEPOINT ks_statement", 0, nullptr, nullptr, nullptr, nullptr, 0) != 1 ||
            PQpipelineSync(conn_) != 1)
            Die(PQerrorMessage(conn_));
        for (;;) {
            PGresult* r = PQgetResult(conn_);
            if (!r) continue;
            const ExecStatusType st = PQresultStatus(r);
            PQclear(r);
            if (st == PGRES_PIPELINE_SYNC) break;
            if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) Die(PQerrorMessage(conn_));
        }
        if (PQexitPipelineMode(conn_) != 1) Die(PQerrorMessage(conn_));
    }

private:
    PGconn* conn_;
};

// User and system time of a process so far, in microseconds (0 when gone).
double ProcessCpuMicros(int pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return 0;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // Fields after the command name, which ends at the last ')': state is 3,
    // utime 14, stime 15.
    const char* p = std::strrchr(buf, ')');
    if (!p) return 0;
    unsigned long long utime = 0, stime = 0;
    if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
    return static_cast<double>(utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double SelfCpuMicros() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) Die("usage: ks_bench_db FOLDER MODE CLIENTS SECONDS");
    const std::string folder = std::string(argv[1]) + "/";
    const std::string mode = argv[2];
    const int clients = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    const bool gateway = mode.rfind("gateway", 0) == 0;
    const bool unprepared = mode == "gateway-unprepared";
    const bool inTransaction = mode.find("-tx") != std::string::npos;
    const char* conninfo = std::getenv("KS_BENCH_CONNINFO");
    if (!gateway && !conninfo) Die("KS_BENCH_CONNINFO is not set");
    if (mode != "gateway" && mode != "gateway-unprepared" && mode != "gateway-tx" && mode != "libpq" &&
        mode != "libpq-tx" && mode != "libpq-tx-sp" && mode != "libpq-named")
        Die("unknown mode " + mode);
    const bool named = mode == "libpq-named";

    TIWServerController controller(folder + "libkestrane.so");
    // Every client connects before the clock starts.
    std::vector<std::unique_ptr<TIWUserSession>> sessions;
    std::vector<std::unique_ptr<PgClient>> pgClients;
    for (int i = 0; i < clients; ++i) {
        if (gateway) {
            // Signed-in sessions, each on a connection of its own.
            sessions.push_back(std::make_unique<TIWUserSession>());
            sessions.back()->OpenSessionConnection();
            if (unprepared) sessions.back()->FDConnection->PreparedStatementLimit(0);
        } else {
            pgClients.push_back(std::make_unique<PgClient>(conninfo));
            if (named) pgClients.back()->Prepare();
        }
    }

    // The server processes serving the clients (bench and server share the machine).
    std::vector<int> backends;
    for (int i = 0; i < clients; ++i) {
        if (gateway) {
            auto r = sessions[static_cast<size_t>(i)]->FDConnection->Query("SELECT pg_backend_pid() AS pid", {});
            backends.push_back(r->Fields(0).AsInteger());
        } else {
            backends.push_back(pgClients[static_cast<size_t>(i)]->BackendPid());
        }
    }
    auto serverCpu = [&] {
        double sum = 0;
        for (int pid : backends) sum += ProcessCpuMicros(pid);
        return sum;
    };

    std::atomic<bool> go{false}, stop{false};
    std::atomic<int64_t> calls{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            int64_t mine = 0;
            TSQLParams params(1);
            params.Add(0, kUserId);
            while (!stop) {
                if (gateway) {
                    TFDConnection& c = *sessions[static_cast<size_t>(i)]->FDConnection;
                    if (inTransaction) c.StartTransaction();
                    for (int k = 0; k < (inTransaction ? kCallsPerTransaction : 1) && !stop; ++k, ++mine)
                        sessions[static_cast<size_t>(i)]->ExecuteQuery(params, kGatewayStatement);
                    if (inTransaction) c.Commit();
                } else {
                    PgClient& c = *pgClients[static_cast<size_t>(i)];
                    if (inTransaction) c.Exec("BEGIN");
                    for (int k = 0; k < (inTransaction ? kCallsPerTransaction : 1) && !stop; ++k, ++mine) {
                        if (mode == "libpq-tx-sp")
                            c.CallUnderSavepoint();
                        else if (named)
                            c.CallPrepared();
                        else
                            c.Call();
                    }
                    if (inTransaction) c.Exec("COMMIT");
                }
            }
            calls += mine;
        });
    }
    const double serverBefore = serverCpu(), clientBefore = SelfCpuMicros();
    const auto start = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double clientUsed = SelfCpuMicros() - clientBefore, serverUsed = serverCpu() - serverBefore;
    const double n = static_cast<double>(calls.load());
    const double rate = n / elapsed;
    std::printf("calls=%lld seconds=%.2f calls_per_s=%.0f us_per_call=%.1f client_cpu_us=%.1f server_cpu_us=%.1f\n",
                static_cast<long long>(calls.load()), elapsed, rate, 1e6 * clients / rate, clientUsed / n,
                serverUsed / n);
    return 0;
}
