// One PostgreSQL connection over libpq: statement rewriting, untyped
// positional values, transactions with statement savepoints, and reconnects
// that never run a statement twice.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <unordered_map>

#include "platform/db/DB.h"

namespace ks {

namespace {

struct PGconnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct PGresultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ConnPtr = std::unique_ptr<PGconn, PGconnDeleter>;
using ResultPtr = std::unique_ptr<PGresult, PGresultDeleter>;

std::string TrimMessage(const char* text) { return text ? TrimRight(text) : std::string(); }

std::string ConnectionMessage(PGconn* conn) {
    std::string m = conn ? TrimMessage(PQerrorMessage(conn)) : std::string();
    return m.empty() ? std::string("The connection to the database is lost") : m;
}

// The server's primary message, else libpq's.
std::string ResultMessage(PGresult* res, PGconn* conn) {
    if (res) {
        const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
        if (primary && *primary) return primary;
        const std::string m = TrimMessage(PQresultErrorMessage(res));
        if (!m.empty()) return m;
    }
    return ConnectionMessage(conn);
}

// Column types by the OIDs of PostgreSQL's built-in types; anything else
// (citext, varchar, enums, ...) reads as text.
TFieldType FieldTypeOf(Oid oid) {
    switch (oid) {
        case 16: return TFieldType::ftBoolean;
        case 20: return TFieldType::ftLargeint;
        case 21: return TFieldType::ftSmallint;
        case 23: return TFieldType::ftInteger;
        case 700:
        case 701: return TFieldType::ftFloat;
        case 1700: return TFieldType::ftBCD;
        case 1082: return TFieldType::ftDate;
        case 1083: return TFieldType::ftTime;
        case 1114:
        case 1184: return TFieldType::ftDateTime;
        default: return TFieldType::ftWideString;
    }
}

// The text form of a value as the server reads an untyped parameter;
// nullopt is SQL NULL.
std::optional<std::string> ParamText(const TVariant& value) {
    struct Visitor {
        std::optional<std::string> operator()(const VUnassigned&) const { return std::nullopt; }
        std::optional<std::string> operator()(const VNull&) const { return std::nullopt; }
        std::optional<std::string> operator()(bool b) const { return std::string(b ? "true" : "false"); }
        std::optional<std::string> operator()(int32_t i) const { return std::to_string(i); }
        std::optional<std::string> operator()(int64_t i) const { return std::to_string(i); }
        std::optional<std::string> operator()(double d) const {
            if (std::isnan(d)) return std::string("NaN");
            if (std::isinf(d)) return std::string(d > 0 ? "Infinity" : "-Infinity");
            char buf[64];
            const auto r = std::to_chars(buf, buf + sizeof buf, d);  // shortest round trip
            return std::string(buf, r.ptr);
        }
        std::optional<std::string> operator()(const std::string& s) const {
            if (s.find('\0') != std::string::npos)
                throw EDatabaseError("A text value holds a NUL character, which the database does not accept");
            return s;
        }
    };
    return std::visit(Visitor{}, value.Raw());
}

bool IsIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}
bool IsIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Length of "EXECUTE <blanks> PROCEDURE" at i as a whole phrase, else 0.
size_t ExecuteProcedureAt(const std::string& sql, size_t i) {
    if (i > 0 && IsIdentChar(sql[i - 1])) return 0;
    if (!StartsText("EXECUTE", sql.substr(i, 7))) return 0;
    size_t p = i + 7;
    if (p >= sql.size() || !IsSpace(sql[p])) return 0;
    while (p < sql.size() && IsSpace(sql[p])) ++p;
    if (!StartsText("PROCEDURE", sql.substr(p, 9))) return 0;
    p += 9;
    if (p < sql.size() && IsIdentChar(sql[p])) return 0;
    return p - i;
}

// End (one past the closing quote) of the quoted text starting at i; a
// doubled quote stands for itself. Unclosed text runs to the end.
size_t QuotedEnd(const std::string& sql, size_t i, bool backslashEscapes) {
    const char quote = sql[i];
    size_t j = i + 1;
    while (j < sql.size()) {
        if (backslashEscapes && sql[j] == '\\' && j + 1 < sql.size()) {
            j += 2;
        } else if (sql[j] != quote) {
            ++j;
        } else if (j + 1 < sql.size() && sql[j + 1] == quote) {
            j += 2;
        } else {
            return j + 1;
        }
    }
    return sql.size();
}

// End of the block comment starting at i; block comments nest.
size_t BlockCommentEnd(const std::string& sql, size_t i) {
    int depth = 0;
    size_t j = i;
    while (j + 1 < sql.size()) {
        if (sql[j] == '/' && sql[j + 1] == '*') {
            ++depth;
            j += 2;
        } else if (sql[j] == '*' && sql[j + 1] == '/') {
            j += 2;
            if (--depth == 0) return j;
        } else {
            ++j;
        }
    }
    return sql.size();
}

// One pass over a statement: copies literals, quoted identifiers, comments
// and "::" casts unchanged, turns "EXECUTE PROCEDURE" into "SELECT * FROM"
// and each ":name" marker into the next "$n".
struct Rewrite {
    std::string text;
    std::vector<std::string> markers;
};

Rewrite RewriteSql(const std::string& sql) {
    Rewrite r;
    std::string& out = r.text;
    const size_t n = sql.size();
    size_t i = 0;
    while (i < n) {
        const char c = sql[i];
        if (c == '\'') {
            // E'...' strings take backslash escapes.
            const bool escapes = i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') && (i < 2 || !IsIdentChar(sql[i - 2]));
            const size_t end = QuotedEnd(sql, i, escapes);
            out.append(sql, i, end - i);
            i = end;
        } else if (c == '"') {
            const size_t end = QuotedEnd(sql, i, false);
            out.append(sql, i, end - i);
            i = end;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            const size_t eol = sql.find('\n', i);
            const size_t end = eol == std::string::npos ? n : eol;
            out.append(sql, i, end - i);
            i = end;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const size_t end = BlockCommentEnd(sql, i);
            out.append(sql, i, end - i);
            i = end;
        } else if (c == '$' && (i == 0 || !IsIdentChar(sql[i - 1]))) {
            // Dollar-quoted text: $tag$ ... $tag$.
            size_t j = i + 1;
            while (j < n && IsIdentChar(sql[j]) && !(sql[j] >= '0' && sql[j] <= '9' && j == i + 1)) ++j;
            if (j < n && sql[j] == '$') {
                const std::string tag = sql.substr(i, j - i + 1);
                const size_t close = sql.find(tag, j + 1);
                const size_t end = close == std::string::npos ? n : close + tag.size();
                out.append(sql, i, end - i);
                i = end;
            } else {
                out += c;
                ++i;
            }
        } else if (c == ':') {
            if (i + 1 < n && sql[i + 1] == ':') {
                out += "::";
                i += 2;
            } else if (i + 1 < n && IsIdentStart(sql[i + 1])) {
                size_t j = i + 1;
                while (j < n && IsIdentChar(sql[j])) ++j;
                r.markers.push_back(sql.substr(i + 1, j - i - 1));
                out += '$';
                out += std::to_string(r.markers.size());
                i = j;
            } else {
                out += c;
                ++i;
            }
        } else if (const size_t len = (c == 'E' || c == 'e') ? ExecuteProcedureAt(sql, i) : 0; len > 0) {
            out += "SELECT * FROM";
            i += len;
        } else {
            out += c;
            ++i;
        }
    }
    // The statement runs alone: a closing semicolon is dropped.
    out = TrimRight(out);
    if (!out.empty() && out.back() == ';') {
        out.pop_back();
        out = TrimRight(out);
    }
    return r;
}

// Pages send a few hundred fixed statement texts over and over: each thread
// keeps the rewrites it made, so a call parses its text once.
const Rewrite& CachedRewrite(const std::string& sql) {
    thread_local std::unordered_map<std::string, Rewrite> cache;
    if (const auto it = cache.find(sql); it != cache.end()) return it->second;
    if (cache.size() >= 1024) cache.clear();  // texts built at run time must not grow it without end
    return cache.emplace(sql, RewriteSql(sql)).first->second;
}

// ---------------------------------------------------------------- connection

const char* const kConnectionLost =
    "The connection to the database was lost. Your last change may not have been saved; please check it and try "
    "again.";

// Inside a transaction every statement runs under this savepoint, so that a
// failed statement undoes only itself, as the suite's database does.
const char* const kSavepoint = "SAVEPOINT ks_statement";
const char* const kRelease = "RELEASE SAVEPOINT ks_statement";
const char* const kUndoStatement = "ROLLBACK TO SAVEPOINT ks_statement; RELEASE SAVEPOINT ks_statement";

// The server's cancel of a statement that passed statement_timeout.
const char* const kQueryCanceled = "57014";
// serialization_failure and deadlock_detected.
const char* const kSerializationFailure = "40001";
const char* const kDeadlockDetected = "40P01";

// The user's message raised; the technical reason written to the log.
EDatabaseUnavailable Unavailable(const char* message, const std::string& reason) {
    std::cerr << "kestrane: database: " << reason << std::endl;
    return EDatabaseUnavailable(message, reason);
}

bool Succeeded(const PGresult* res) {
    const ExecStatusType st = PQresultStatus(res);
    return st == PGRES_TUPLES_OK || st == PGRES_COMMAND_OK;
}

}  // namespace

// Reconnecting never runs a statement twice: a connection found dead while
// idle (a terminated server process or a restarted server leaves an error
// and an end of file on the socket) is replaced before the statement is
// sent; a connection that breaks while a reply is awaited fails the call
// with kConnectionLost, since the statement may have run, and the next call
// reconnects. An open transaction dies with its connection.
struct TFDConnection::Impl {
    ConnPtr conn;          // null after a loss until the next call reconnects
    bool opened = false;   // Open was called and Close was not
    std::vector<std::string> keys, values;  // libpq keywords of the open connection
    bool inTransaction = false;

    void Connect() {
        std::vector<const char*> k, v;
        for (size_t i = 0; i < keys.size(); ++i) {
            k.push_back(keys[i].c_str());
            v.push_back(values[i].c_str());
        }
        k.push_back(nullptr);
        v.push_back(nullptr);
        ConnPtr c(PQconnectdbParams(k.data(), v.data(), 0));
        if (!c) throw EDatabaseError("Out of memory while connecting to the database");
        if (PQstatus(c.get()) != CONNECTION_OK) throw Unavailable(kDatabaseUnreachable, ConnectionMessage(c.get()));
        conn = std::move(c);
    }

    [[noreturn]] void Lost() {
        const std::string reason = "connection lost during a call: " + ConnectionMessage(conn.get());
        conn.reset();
        inTransaction = false;
        throw Unavailable(kConnectionLost, reason);
    }

    // Whether the idle connection is still there; costs a poll, no round trip.
    bool IdleConnectionAlive() {
        if (!conn || PQstatus(conn.get()) != CONNECTION_OK) return false;
        for (int i = 0; i < 8; ++i) {
            pollfd p{PQsocket(conn.get()), POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) return true;
            // Something arrived unasked: a notice, or the server's farewell
            // and the end of the stream.
            if (!PQconsumeInput(conn.get()) || PQstatus(conn.get()) != CONNECTION_OK) return false;
        }
        return true;
    }

    // Runs one statement, under the statement savepoint when asked and a
    // transaction is open. Returns the statement's result, failed or not.
    ResultPtr Exec(const std::string& sql, const std::vector<std::optional<std::string>>& params, bool savepoint) {
        if (!opened) throw EDatabaseError("The connection is not open");
        if (!IdleConnectionAlive()) {
            const bool hadTransaction = inTransaction;
            conn.reset();
            inTransaction = false;
            Connect();
            if (hadTransaction)
                throw Unavailable(kConnectionLost, "connection found closed inside a transaction; reconnected");
        }
        std::vector<const char*> ptrs;
        ptrs.reserve(params.size());
        for (const auto& p : params) ptrs.push_back(p ? p->c_str() : nullptr);
        if (savepoint && inTransaction) return ExecUnderSavepoint(sql, ptrs);
        ResultPtr res(PQexecParams(conn.get(), sql.c_str(), static_cast<int>(ptrs.size()), nullptr,
                                   ptrs.empty() ? nullptr : ptrs.data(), nullptr, nullptr, 0));
        if (!res || (!Succeeded(res.get()) && PQstatus(conn.get()) != CONNECTION_OK)) Lost();
        return res;
    }

    // Savepoint, statement and release go out together in one pipeline, so
    // success costs no extra round trip; a failure rolls back to the
    // savepoint in a second one.
    ResultPtr ExecUnderSavepoint(const std::string& sql, std::vector<const char*>& ptrs) {
        PGconn* c = conn.get();
        auto send = [&](const char* text, int n, const char* const* values) {
            return PQsendQueryParams(c, text, n, nullptr, values, nullptr, nullptr, 0) == 1;
        };
        if (PQenterPipelineMode(c) != 1) throw EDatabaseError(ConnectionMessage(c));
        if (!send(kSavepoint, 0, nullptr) ||
            !send(sql.c_str(), static_cast<int>(ptrs.size()), ptrs.empty() ? nullptr : ptrs.data()) ||
            !send(kRelease, 0, nullptr) || PQpipelineSync(c) != 1)
            Lost();
        // Each command's result is followed by a null; the sync ends the lot.
        std::vector<ResultPtr> results;
        for (int nulls = 0;;) {
            ResultPtr r(PQgetResult(c));
            if (PQstatus(c) != CONNECTION_OK) Lost();
            if (!r) {
                if (++nulls > 2) Lost();
                continue;
            }
            nulls = 0;
            if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
            results.push_back(std::move(r));
        }
        if (PQexitPipelineMode(c) != 1 || results.size() != 3) Lost();
        if (Succeeded(results[0].get()) && Succeeded(results[1].get()) && Succeeded(results[2].get()))
            return std::move(results[1]);
        // The first failure carries the message; the commands after it were
        // skipped by the server.
        size_t failed = 0;
        while (Succeeded(results[failed].get())) ++failed;
        ResultPtr undo(PQexec(c, kUndoStatement));
        if (PQstatus(c) != CONNECTION_OK) Lost();
        return std::move(results[failed]);
    }

    // Exec, raising the server's message for a failed statement.
    ResultPtr ExecChecked(const std::string& sql, const std::vector<std::optional<std::string>>& params,
                          bool savepoint) {
        ResultPtr res = Exec(sql, params, savepoint);
        if (!Succeeded(res.get())) {
            const char* state = PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
            const std::string_view code = state ? state : "";
            if (code == kQueryCanceled) throw EDatabaseTimeout(kDatabaseTimeout);
            if (code == kSerializationFailure || code == kDeadlockDetected)
                throw EDatabaseSerializationFailure(ResultMessage(res.get(), conn.get()));
            throw EDatabaseError(ResultMessage(res.get(), conn.get()));
        }
        return res;
    }

    ResultPtr Run(const std::string& sql, const std::vector<TVariant>& values) {
        const Rewrite& rw = CachedRewrite(sql);
        if (values.size() > rw.markers.size())
            throw EDatabaseError("The statement has " + std::to_string(rw.markers.size()) + " parameter markers but " +
                                 std::to_string(values.size()) + " values were given");
        if (values.size() < rw.markers.size())
            throw EDatabaseError("No value was given for the parameter '" + rw.markers[values.size()] + "'");
        std::vector<std::optional<std::string>> params;
        params.reserve(values.size());
        for (const TVariant& v : values) params.push_back(ParamText(v));
        return ExecChecked(rw.text, params, true);
    }
};

std::vector<std::string> TFDConnection::MarkerNames(const std::string& sql) { return CachedRewrite(sql).markers; }

size_t TFDConnection::MarkerCount(const std::string& sql) { return CachedRewrite(sql).markers.size(); }

std::string TFDConnection::RewriteStatement(const std::string& sql) { return RewriteSql(sql).text; }

namespace {

// Counts one statement sent in one round trip and the time until its answer.
class TStatementClock {
public:
    explicit TStatementClock(TConnectionStatistics& statistics)
        : statistics_(statistics), start_(std::chrono::steady_clock::now()) {}
    ~TStatementClock() {
        ++statistics_.Statements;
        ++statistics_.RoundTrips;
        statistics_.Nanoseconds +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    TConnectionStatistics& statistics_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

TFDConnection::TFDConnection() : impl_(std::make_unique<Impl>()) {}
TFDConnection::~TFDConnection() = default;

void TFDConnection::Open(const TFDManager& manager) {
    if (ConnectionDefName.empty()) throw EDatabaseError("The connection has no connection definition name");
    const std::map<std::string, std::string> params = manager.ResolvedParams(ConnectionDefName);
    auto param = [&](const char* name) -> std::string {
        for (const auto& [key, value] : params)
            if (SameText(key, name)) return value;
        return {};
    };
    Close();
    auto& keys = impl_->keys;
    auto& values = impl_->values;
    keys.clear();
    values.clear();
    auto add = [&](const char* key, const std::string& value) {
        if (value.empty()) return;
        keys.emplace_back(key);
        values.push_back(value);
    };
    add("host", param("Server"));
    add("port", param("Port"));
    add("dbname", param("Database"));
    add("user", param("User_Name"));
    add("password", param("Password"));
    add("connect_timeout", param("LoginTimeout").empty() ? std::string("10") : param("LoginTimeout"));
    add("application_name", param("ApplicationName").empty() ? std::string("kestrane") : param("ApplicationName"));
    add("sslmode", param("SSLMode"));
    add("client_encoding", "UTF8");
    // A statement may not hold the session (and a request thread) as long
    // as the server likes.
    int timeoutSeconds = 30;
    if (const std::string t = param("StatementTimeout"); !t.empty() && !TryStrToInt(t, timeoutSeconds))
        throw EDatabaseError("StatementTimeout of \"" + ConnectionDefName + "\" is not a number of seconds: " + t);
    timeoutSeconds = std::clamp(timeoutSeconds, 0, 86400);
    // Dates travel as text: the server writes ISO and reads month before day.
    add("options", "-c DateStyle=ISO,MDY -c statement_timeout=" + std::to_string(timeoutSeconds * 1000));
    impl_->Connect();
    impl_->opened = true;
}

void TFDConnection::Close() {
    impl_->conn.reset();
    impl_->opened = false;
    impl_->inTransaction = false;
}

bool TFDConnection::Opened() const { return impl_->opened; }

bool TFDConnection::Connected() const { return impl_->conn && PQstatus(impl_->conn.get()) == CONNECTION_OK; }

EDatabaseUnavailable::EDatabaseUnavailable(const std::string& message, std::string reason)
    : EDatabaseError(message), reason_(std::move(reason)) {}

std::unique_ptr<TClientDataSet> TFDConnection::Query(const std::string& sql, const std::vector<TVariant>& values) {
    ResultPtr res;
    {
        TStatementClock clock(statistics_);
        res = impl_->Run(sql, values);
    }
    PGresult* r = res.get();
    const int fields = PQnfields(r);
    const int tuples = PQntuples(r);
    std::vector<std::string> names;
    std::vector<TFieldType> types;
    names.reserve(static_cast<size_t>(fields));
    types.reserve(static_cast<size_t>(fields));
    for (int f = 0; f < fields; ++f) {
        names.emplace_back(PQfname(r, f));
        types.push_back(FieldTypeOf(PQftype(r, f)));
    }
    std::vector<std::vector<std::optional<std::string>>> rows(static_cast<size_t>(tuples));
    for (int t = 0; t < tuples; ++t) {
        auto& row = rows[static_cast<size_t>(t)];
        row.reserve(static_cast<size_t>(fields));
        for (int f = 0; f < fields; ++f) {
            if (PQgetisnull(r, t, f))
                row.emplace_back();
            else
                row.emplace_back(std::in_place, PQgetvalue(r, t, f), static_cast<size_t>(PQgetlength(r, t, f)));
        }
    }
    return std::make_unique<TClientDataSet>(std::move(names), std::move(types), std::move(rows));
}

void TFDConnection::ExecSQL(const std::string& sql, const std::vector<TVariant>& values) {
    TStatementClock clock(statistics_);
    impl_->Run(sql, values);
}

void TFDConnection::StartTransaction(TFDTxIsolation isolation) {
    if (impl_->inTransaction) throw EDatabaseError("A transaction is already active");
    const char* begin = "BEGIN";
    switch (isolation) {
        case TFDTxIsolation::xiUnspecified: break;
        case TFDTxIsolation::xiReadCommitted: begin = "BEGIN ISOLATION LEVEL READ COMMITTED"; break;
        case TFDTxIsolation::xiRepeatableRead: begin = "BEGIN ISOLATION LEVEL REPEATABLE READ"; break;
        case TFDTxIsolation::xiSerializable: begin = "BEGIN ISOLATION LEVEL SERIALIZABLE"; break;
    }
    TStatementClock clock(statistics_);
    impl_->ExecChecked(begin, {}, false);
    impl_->inTransaction = true;
}

void TFDConnection::Commit() {
    if (!impl_->inTransaction) return;
    // Whatever COMMIT answers, the transaction has ended; a connection lost
    // meanwhile fails the call.
    ResultPtr res;
    try {
        TStatementClock clock(statistics_);
        res = impl_->ExecChecked("COMMIT", {}, false);
    } catch (...) {
        impl_->inTransaction = false;
        throw;
    }
    impl_->inTransaction = false;
    // COMMIT of a transaction left failed (a savepoint that could not be
    // undone) rolls it back.
    const char* tag = PQcmdStatus(res.get());
    if (tag && std::string(tag) == "ROLLBACK")
        throw EDatabaseError("The transaction was rolled back because a statement in it failed");
}

void TFDConnection::Rollback() {
    if (!impl_->inTransaction) return;
    impl_->inTransaction = false;
    // On a lost connection the server has already discarded the transaction.
    if (!Connected()) return;
    TStatementClock clock(statistics_);
    ResultPtr res(PQexec(impl_->conn.get(), "ROLLBACK"));
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK && Connected())
        throw EDatabaseError(ResultMessage(res.get(), impl_->conn.get()));
}

bool TFDConnection::InTransaction() const { return impl_->inTransaction; }

}  // namespace ks
