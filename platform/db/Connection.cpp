// One PostgreSQL connection over libpq: statement rewriting, untyped
// positional values, prepared statements for the texts sent repeatedly,
// transactions with statement savepoints, and reconnects that never run a
// statement twice.
#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <list>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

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
// What a text does to the server's prepared statements: DEALLOCATE and
// DISCARD remove some (which ones the client does not know) or all.
enum class Discards { None, Some, All };

struct Rewrite {
    std::string text;
    std::vector<std::string> markers;
    Discards discards = Discards::None;
};

Discards DiscardsOf(const std::string& text) {
    size_t i = 0;
    for (;;) {
        while (i < text.size() && IsSpace(text[i])) ++i;
        if (text.compare(i, 2, "--") == 0) {
            const size_t eol = text.find('\n', i);
            i = eol == std::string::npos ? text.size() : eol;
        } else if (text.compare(i, 2, "/*") == 0) {
            i = BlockCommentEnd(text, i);
        } else {
            break;
        }
    }
    auto word = [&] {
        while (i < text.size() && IsSpace(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && IsIdentChar(text[i])) ++i;
        return UpperCase(text.substr(start, i - start));
    };
    const std::string first = word();
    if (first == "DISCARD") return word() == "ALL" ? Discards::All : Discards::Some;
    if (first != "DEALLOCATE") return Discards::None;
    std::string second = word();
    if (second == "PREPARE") second = word();
    return second == "ALL" ? Discards::All : Discards::Some;
}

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
    r.discards = DiscardsOf(out);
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

// ---------------------------------------------------------------- prepared statements

// The statements a connection has prepared on the server, by the text they
// run. A text is prepared the second time it is sent, so that a text built
// for one call never takes a place; a full cache makes room by dropping its
// least recently used statement, which is deallocated with a later call
// made while no transaction is open.
class TPreparedStatements {
public:
    // The name a text is prepared under, else nullptr; marks it used.
    const std::string* Find(const std::string& text) {
        const auto it = entries_.find(text);
        if (it == entries_.end()) return nullptr;
        uses_.splice(uses_.begin(), uses_, it->second.use);
        return &it->second.name;
    }

    // Whether to prepare a text that is not prepared: it was sent before,
    // and statements waiting for their deallocation leave room.
    bool ShouldPrepare(const std::string& text) {
        if (limit_ == 0 || (entries_.size() >= limit_ && closing_.size() >= limit_)) return false;
        const size_t hash = std::hash<std::string>{}(text);
        if (sent_.count(hash)) return true;
        if (sent_.size() >= kSentLimit) sent_.clear();
        sent_.insert(hash);
        return false;
    }

    std::string NewName() { return "ks_p" + std::to_string(++counter_); }

    // A statement the server has prepared.
    void Add(const std::string& text, std::string name) {
        if (entries_.size() >= limit_) Evict();
        const auto it = entries_.emplace(text, Entry{std::move(name), {}}).first;
        uses_.push_front(&it->first);
        it->second.use = uses_.begin();
    }

    // Forgets a text's statement (close: it still exists on the server); the
    // text is prepared again when next sent.
    void Forget(const std::string& text, bool close) {
        sent_.insert(std::hash<std::string>{}(text));
        const auto it = entries_.find(text);
        if (it == entries_.end()) return;
        if (close) closing_.push_back(std::move(it->second.name));
        uses_.erase(it->second.use);
        entries_.erase(it);
    }

    void ForgetAll(bool close) {
        if (close)
            for (auto& [text, entry] : entries_) closing_.push_back(std::move(entry.name));
        entries_.clear();
        uses_.clear();
    }

    // The names to deallocate now.
    std::vector<std::string> TakeClosing() { return std::exchange(closing_, {}); }

    // A new server session has no prepared statements.
    void Reset() {
        entries_.clear();
        uses_.clear();
        closing_.clear();
    }

    size_t Limit() const { return limit_; }
    void SetLimit(size_t limit) {
        limit_ = limit;
        while (entries_.size() > limit_) Evict();
    }

private:
    struct Entry {
        std::string name;
        std::list<const std::string*>::iterator use;
    };
    // Texts sent once are remembered by hash; a collision only prepares a
    // text one call early.
    static constexpr size_t kSentLimit = 1024;

    void Evict() {
        const auto it = entries_.find(*uses_.back());
        closing_.push_back(std::move(it->second.name));
        uses_.pop_back();
        entries_.erase(it);
    }

    std::unordered_map<std::string, Entry> entries_;
    std::list<const std::string*> uses_;  // keys of entries_, most recently used first
    std::unordered_set<size_t> sent_;
    std::vector<std::string> closing_;
    size_t limit_ = TFDConnection::kPreparedStatementLimit;
    uint64_t counter_ = 0;
};

// How a named statement failed when the failure says it did not run: the
// server refused to bind it, because what it reads changed its result
// columns (a procedure or table replaced) or because the statement is gone.
enum class Stale { No, Changed, Missing };

Stale StaleStatement(const PGresult* res) {
    const char* state = PQresultErrorField(res, PG_DIAG_SQLSTATE);
    const char* function = PQresultErrorField(res, PG_DIAG_SOURCE_FUNCTION);
    const char* message = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    if (!state) return Stale::No;
    const std::string_view st(state), fn(function ? function : ""), msg(message ? message : "");
    if (st == "0A000" && (fn == "RevalidateCachedQuery" || msg == "cached plan must not change result type"))
        return Stale::Changed;
    if (st == "26000" && fn == "FetchPreparedStatement") return Stale::Missing;
    return Stale::No;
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

// One message of a pipeline.
struct Step {
    enum Kind { Text, Prepare, Prepared, Sync } kind;
    const char* text = nullptr;  // the statement, or the prepared statement's name
    int count = 0;
    const char* const* values = nullptr;
    const char* name = nullptr;  // of the statement a Prepare makes
};

}  // namespace

// Reconnecting never runs a statement twice: a connection found dead while
// idle (a terminated server process or a restarted server leaves an error
// and an end of file on the socket) is replaced before the statement is
// sent; a connection that breaks while a reply is awaited fails the call
// with kConnectionLost, since the statement may have run, and the next call
// reconnects. An open transaction dies with its connection, and so do the
// prepared statements.
struct TFDConnection::Impl {
    explicit Impl(TConnectionStatistics& s) : statistics(s) {}

    ConnPtr conn;          // null after a loss until the next call reconnects
    bool opened = false;   // Open was called and Close was not
    std::vector<std::string> keys, values;  // libpq keywords of the open connection
    bool inTransaction = false;
    TConnectionStatistics& statistics;
    TPreparedStatements prepared;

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
        prepared.Reset();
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

    // A live connection for the next statement.
    void Ready() {
        if (!opened) throw EDatabaseError("The connection is not open");
        if (IdleConnectionAlive()) return;
        const bool hadTransaction = inTransaction;
        conn.reset();
        inTransaction = false;
        Connect();
        if (hadTransaction)
            throw Unavailable(kConnectionLost, "connection found closed inside a transaction; reconnected");
    }

    // A statement of the connection's own (BEGIN, COMMIT); the result, failed or not.
    ResultPtr Control(const char* sql) {
        Ready();
        ++statistics.RoundTrips;
        ResultPtr res(PQexec(conn.get(), sql));
        if (!res || (!Succeeded(res.get()) && PQstatus(conn.get()) != CONNECTION_OK)) Lost();
        return res;
    }

    // Sends the steps in one flush and reads a result for each (a sync's
    // result included).
    std::vector<ResultPtr> Pipeline(const std::vector<Step>& steps) {
        PGconn* c = conn.get();
        if (PQenterPipelineMode(c) != 1) throw EDatabaseError(ConnectionMessage(c));
        for (const Step& s : steps) {
            int sent = 0;
            switch (s.kind) {
                case Step::Text:
                    sent = PQsendQueryParams(c, s.text, s.count, nullptr, s.values, nullptr, nullptr, 0);
                    break;
                case Step::Prepare: sent = PQsendPrepare(c, s.name, s.text, 0, nullptr); break;
                case Step::Prepared:
                    sent = PQsendQueryPrepared(c, s.text, s.count, s.values, nullptr, nullptr, 0);
                    break;
                case Step::Sync: sent = PQpipelineSync(c); break;
            }
            if (sent != 1) Lost();
        }
        ++statistics.RoundTrips;
        // A command's result is followed by a null; a failed command's by
        // PIPELINE_ABORTED for each command up to the next sync.
        std::vector<ResultPtr> results;
        results.reserve(steps.size());
        for (const Step& s : steps) {
            ResultPtr r(PQgetResult(c));
            if (!r || PQstatus(c) != CONNECTION_OK) Lost();
            if (s.kind == Step::Sync) {
                if (PQresultStatus(r.get()) != PGRES_PIPELINE_SYNC) Lost();
            } else if (ResultPtr extra(PQgetResult(c)); extra || PQstatus(c) != CONNECTION_OK) {
                Lost();
            }
            results.push_back(std::move(r));
        }
        if (PQexitPipelineMode(c) != 1) Lost();
        return results;
    }

    // Runs a caller's statement and returns its result, failed or not.
    //
    // A text sent again is prepared under a name: the Parse goes in the
    // same flush as the first execution, later calls only bind and execute.
    // Inside a transaction the savepoint, the statement and the release go
    // out together too, so success costs one round trip; a failure rolls
    // back to the savepoint in a second one.
    //
    // A prepared statement the server refuses to bind (its result columns
    // changed, or it is gone) did not run: it is prepared again and the
    // call run once more, where the server is as it was before the call
    // (no transaction, or back at the savepoint). A transaction the caller
    // opened with SQL of its own has no statement savepoint, and the failure
    // has ended it: there the statement is dropped and the failure reported.
    ResultPtr Call(const std::string& sql, const std::vector<const char*>& params, Discards discards, bool mayRetry) {
        PGconn* c = conn.get();
        const int count = static_cast<int>(params.size());
        const char* const* values = params.empty() ? nullptr : params.data();
        const bool underSavepoint = inTransaction;
        std::string name, newName;
        if (discards == Discards::None) {
            if (const std::string* cached = prepared.Find(sql))
                name = *cached;
            else if (prepared.ShouldPrepare(sql))
                name = newName = prepared.NewName();
        }
        // A deallocation goes alone between syncs, so that one whose
        // statement is already gone fails without touching the call; and
        // only while no transaction is open, which its failure would end.
        std::vector<std::string> closing;
        if (discards == Discards::None && !underSavepoint && PQtransactionStatus(c) == PQTRANS_IDLE)
            closing = prepared.TakeClosing();

        if (!underSavepoint && newName.empty() && closing.empty()) {
            ++statistics.RoundTrips;
            ResultPtr res(name.empty() ? PQexecParams(c, sql.c_str(), count, nullptr, values, nullptr, nullptr, 0)
                                       : PQexecPrepared(c, name.c_str(), count, values, nullptr, nullptr, 0));
            if (!res || (!Succeeded(res.get()) && PQstatus(c) != CONNECTION_OK)) Lost();
            if (Succeeded(res.get())) return Succeed(std::move(res), discards);
            return Fail(std::move(res), name, sql, params, discards, mayRetry, false);
        }

        std::vector<std::string> deallocations;
        deallocations.reserve(closing.size());
        std::vector<Step> steps;
        for (const std::string& n : closing) {
            deallocations.push_back("DEALLOCATE " + n);
            steps.push_back({Step::Text, deallocations.back().c_str()});
            steps.push_back({Step::Sync});
        }
        constexpr size_t none = std::string::npos;
        size_t savepointAt = none, prepareAt = none, releaseAt = none;
        if (underSavepoint) {
            savepointAt = steps.size();
            steps.push_back({Step::Text, kSavepoint});
        }
        if (!newName.empty()) {
            prepareAt = steps.size();
            steps.push_back({Step::Prepare, sql.c_str(), 0, nullptr, newName.c_str()});
        }
        const size_t statementAt = steps.size();
        if (name.empty())
            steps.push_back({Step::Text, sql.c_str(), count, values});
        else
            steps.push_back({Step::Prepared, name.c_str(), count, values});
        if (underSavepoint) {
            releaseAt = steps.size();
            steps.push_back({Step::Text, kRelease});
        }
        steps.push_back({Step::Sync});

        std::vector<ResultPtr> results = Pipeline(steps);
        // A statement once parsed stays prepared whatever followed it.
        if (prepareAt != none && Succeeded(results[prepareAt].get())) prepared.Add(sql, newName);
        // The first failure carries the message; the commands after it were
        // skipped by the server.
        size_t failed = none;
        for (const size_t at : {savepointAt, prepareAt, statementAt, releaseAt})
            if (at != none && !Succeeded(results[at].get())) {
                failed = at;
                break;
            }
        if (failed == none) return Succeed(std::move(results[statementAt]), discards);
        if (underSavepoint) {
            ++statistics.RoundTrips;
            ResultPtr undo(PQexec(c, kUndoStatement));
            if (PQstatus(c) != CONNECTION_OK) Lost();
        }
        return Fail(std::move(results[failed]), failed == statementAt ? name : std::string(), sql, params, discards,
                    mayRetry, underSavepoint);
    }

    ResultPtr Succeed(ResultPtr res, Discards discards) {
        // Which statements a partial DEALLOCATE or DISCARD removed is not
        // known: each is deallocated again, a failure is of no account.
        if (discards != Discards::None) prepared.ForgetAll(discards == Discards::Some);
        return res;
    }

    // name: of the prepared statement that failed, else empty.
    ResultPtr Fail(ResultPtr res, const std::string& name, const std::string& sql,
                   const std::vector<const char*>& params, Discards discards, bool mayRetry, bool underSavepoint) {
        if (name.empty()) return res;
        const Stale stale = StaleStatement(res.get());
        if (stale == Stale::No) return res;
        prepared.Forget(sql, stale == Stale::Changed);
        const PGTransactionStatusType before = underSavepoint ? PQTRANS_INTRANS : PQTRANS_IDLE;
        if (!mayRetry || PQtransactionStatus(conn.get()) != before) return res;
        return Call(sql, params, discards, false);
    }

    // Raises the server's message for a failed statement.
    ResultPtr Checked(ResultPtr res) {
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
        std::vector<std::optional<std::string>> texts;
        texts.reserve(values.size());
        for (const TVariant& v : values) texts.push_back(ParamText(v));
        std::vector<const char*> params;
        params.reserve(texts.size());
        for (const auto& t : texts) params.push_back(t ? t->c_str() : nullptr);
        Ready();
        return Checked(Call(rw.text, params, rw.discards, true));
    }
};

std::vector<std::string> TFDConnection::MarkerNames(const std::string& sql) { return CachedRewrite(sql).markers; }

size_t TFDConnection::MarkerCount(const std::string& sql) { return CachedRewrite(sql).markers.size(); }

std::string TFDConnection::RewriteStatement(const std::string& sql) { return RewriteSql(sql).text; }

namespace {

// Counts one statement and the time until its answer (the connection counts
// the round trips).
class TStatementClock {
public:
    explicit TStatementClock(TConnectionStatistics& statistics)
        : statistics_(statistics), start_(std::chrono::steady_clock::now()) {}
    ~TStatementClock() {
        ++statistics_.Statements;
        statistics_.Nanoseconds +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    TConnectionStatistics& statistics_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

TFDConnection::TFDConnection() : impl_(std::make_unique<Impl>(statistics_)) {}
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
    impl_->Checked(impl_->Control(begin));
    impl_->inTransaction = true;
}

void TFDConnection::Commit() {
    if (!impl_->inTransaction) return;
    // Whatever COMMIT answers, the transaction has ended; a connection lost
    // meanwhile fails the call.
    ResultPtr res;
    try {
        TStatementClock clock(statistics_);
        res = impl_->Checked(impl_->Control("COMMIT"));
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
    ++statistics_.RoundTrips;
    ResultPtr res(PQexec(impl_->conn.get(), "ROLLBACK"));
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK && Connected())
        throw EDatabaseError(ResultMessage(res.get(), impl_->conn.get()));
}

bool TFDConnection::InTransaction() const { return impl_->inTransaction; }

size_t TFDConnection::PreparedStatementLimit() const { return impl_->prepared.Limit(); }

void TFDConnection::PreparedStatementLimit(size_t limit) { impl_->prepared.SetLimit(limit); }

}  // namespace ks
