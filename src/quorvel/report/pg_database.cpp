#include "quorvel/report/pg_database.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <fmt/format.h>

#include "contracts/errors.h"

namespace quorvel::pg {

namespace {

// What the operator can do, by the class of the server's SQLSTATE (or a connection failure).
std::string advice(std::string_view sqlstate, bool connection_lost) {
  if (connection_lost) return "请检查 PostgreSQL 服务是否在运行、地址与端口是否正确、网络是否可达";
  if (sqlstate.starts_with("28")) return "请检查用户名与密码 (REPORT_DB_URL)";
  if (sqlstate.starts_with("3D")) return "数据库不存在：请先创建该数据库 (createdb)";
  if (sqlstate.starts_with("42501")) return "该用户没有所需的权限";
  if (sqlstate.starts_with("53")) return "服务器资源不足 (磁盘、内存或连接数)";
  return "";
}

bool busy_state(std::string_view sqlstate) {
  // serialization_failure, deadlock_detected, lock_not_available, and a statement cancelled by the
  // lock time-out.
  return sqlstate == "40001" || sqlstate == "40P01" || sqlstate == "55P03" || sqlstate == "57014";
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string describe_url(const std::string& url) {
  // libpq's own parse errors quote the text they stumbled on, which may be the password: never shown.
  const auto invalid = [] {
    return ValueError("REPORT_DB_URL 无效 (应为 postgresql://user[:password]@host[:port]/dbname，密码中的 @ : / % "
                      "须写作 %40 %3A %2F %25)");
  };
  const auto scheme = url.find("://");
  if (scheme != std::string::npos) {
    const auto authority_end = url.find_first_of("/?", scheme + 3);
    const std::string authority = url.substr(scheme + 3, authority_end == std::string::npos ? std::string::npos
                                                                                              : authority_end - scheme - 3);
    if (std::count(authority.begin(), authority.end(), '@') > 1) throw invalid();
    // An "@" past the authority: a "/" or "?" of the password ended it early, and what libpq would
    // take for host, port and database holds the password.
    if (authority_end != std::string::npos && url.find('@', authority_end) != std::string::npos) throw invalid();
  }
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
  PQfreemem(error);
  if (!options) throw invalid();
  std::string user, host = "localhost", port = "5432", db;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val) continue;
    const std::string_view key = o->keyword;
    if (key == "user") user = o->val;
    if (key == "host" || (key == "hostaddr" && host == "localhost")) host = o->val;
    if (key == "port") port = o->val;
    if (key == "dbname") db = o->val;
  }
  PQconninfoFree(options);
  return fmt::format("postgresql://{}{}:{}/{}", user.empty() ? "" : user + "@", host, port, db);
}

// --- Database

Database::Database(std::string url, OpenOptions options) : url_(std::move(url)), options_(std::move(options)) {
  shown_ = describe_url(url_);
  connect();
}

Database::~Database() { PQfinish(conn_); }

void Database::connect() {
  PQfinish(conn_);
  prepared_.clear();
  const std::string timeout = std::to_string(options_.connect_timeout_s);
  // Keepalives: a server (or, for the server, a client holding a lock) that vanished from the
  // network is noticed within about half a minute, not after the system's two hours.
  const char* keys[] = {"dbname",         "connect_timeout",    "application_name", "keepalives",
                        "keepalives_idle", "keepalives_interval", "keepalives_count", nullptr};
  const char* values[] = {url_.c_str(), timeout.c_str(), "quorvel", "1", "10", "5", "3", nullptr};
  conn_ = PQconnectdbParams(keys, values, 1);
  if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
    const std::string why = conn_ ? trimmed(PQerrorMessage(conn_)) : "无法分配连接";
    PQfinish(conn_);
    conn_ = nullptr;
    std::string message = fmt::format("无法连接{} {}: {}", options_.label, shown_, why);
    const bool login = why.find("password") != std::string::npos || why.find("authentication") != std::string::npos;
    if (login) throw RuntimeError(message + " (请检查用户名与密码 (REPORT_DB_URL))");
    throw ConnectionLost(message + " (" + advice("", true) + ")");
  }
  exec(fmt::format("SET lock_timeout = {}", options_.lock_timeout_ms));
  exec("SET client_min_messages = warning");
}

pg_conn* Database::connection() {
  if (conn_ && PQstatus(conn_) == CONNECTION_OK) return conn_;
  if (in_transaction_)
    throw ConnectionLost(fmt::format("{} {} 的连接在事务中断开，本次写入未生效: {}", options_.label, shown_,
                                   conn_ ? trimmed(PQerrorMessage(conn_)) : ""));
  connect();
  return conn_;
}

void Database::fail(const pg_result* result, std::string_view context) {
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  const std::string sqlstate = state ? state : "";
  const bool lost = !conn_ || PQstatus(conn_) != CONNECTION_OK;
  std::string why = result ? trimmed(PQresultErrorMessage(result)) : "";
  if (why.empty() && conn_) why = trimmed(PQerrorMessage(conn_));
  std::string message = fmt::format("{} {} {}失败: {}", options_.label, shown_, context, why);
  if (const std::string a = advice(sqlstate, lost); !a.empty()) message += " (" + a + ")";
  if (busy_state(sqlstate)) throw DatabaseBusy(message);
  // 57P01..57P03: the server is shutting down or starting; the connection goes with it.
  if (lost || sqlstate.starts_with("57P")) throw ConnectionLost(message);
  throw RuntimeError(message);
}

void Database::exec(std::string_view sql) {
  const std::string text(sql);
  pg_result* r = PQexec(connection(), text.c_str());
  const auto status = PQresultStatus(r);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    try {
      fail(r, "执行 SQL ");
    } catch (...) {
      PQclear(r);
      throw;
    }
  }
  PQclear(r);
}

std::string Database::prepared(const std::string& sql, const std::vector<unsigned>& types) {
  pg_conn* c = connection();
  if (const auto it = prepared_.find(sql); it != prepared_.end()) return it->second;
  const std::string name = "q" + std::to_string(prepared_.size() + 1);
  const std::vector<Oid> oids(types.begin(), types.end());
  pg_result* r = PQprepare(c, name.c_str(), sql.c_str(), int(oids.size()), oids.empty() ? nullptr : oids.data());
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    try {
      fail(r, "准备语句");
    } catch (...) {
      PQclear(r);
      throw;
    }
  }
  PQclear(r);
  prepared_.emplace(sql, name);
  return name;
}

// --- Statement

PostgresSql postgres_parameters(std::string_view sql) {
  PostgresSql out;
  out.text.reserve(sql.size());
  const auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  // Copies sql[i, end) as it stands and returns end.
  const auto copy_to = [&](std::size_t i, std::size_t end) {
    end = std::min(end, sql.size());
    out.text.append(sql.substr(i, end - i));
    return end;
  };
  std::size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    const char next = i + 1 < sql.size() ? sql[i + 1] : '\0';
    if (c == '-' && next == '-') {
      const auto end = sql.find('\n', i);
      i = copy_to(i, end == std::string_view::npos ? sql.size() : end);
    } else if (c == '/' && next == '*') {
      const auto end = sql.find("*/", i + 2);
      i = copy_to(i, end == std::string_view::npos ? sql.size() : end + 2);
    } else if (c == '\'' || c == '"') {
      // '' and "" inside are two closings and an opening: the same walk handles them. An E'' string
      // also skips what a backslash escapes.
      const bool escapes = c == '\'' && i > 0 && (sql[i - 1] == 'E' || sql[i - 1] == 'e') &&
                           (i < 2 || !word_char(sql[i - 2]));
      std::size_t j = i + 1;
      while (j < sql.size() && sql[j] != c) j += escapes && sql[j] == '\\' ? 2 : 1;
      i = copy_to(i, j + 1);
    } else if (c == '$' && (next == '$' || ((std::isalpha(static_cast<unsigned char>(next)) || next == '_')))) {
      std::size_t j = i + 1;
      while (j < sql.size() && word_char(sql[j])) ++j;
      if (j < sql.size() && sql[j] == '$') {  // a $tag$ ... $tag$ body
        const std::string_view tag = sql.substr(i, j + 1 - i);
        const auto end = sql.find(tag, j + 1);
        i = copy_to(i, end == std::string_view::npos ? sql.size() : end + tag.size());
      } else {
        i = copy_to(i, j);
      }
    } else if (c == '?' && std::isdigit(static_cast<unsigned char>(next))) {
      std::size_t j = i + 1;
      long n = 0;
      while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) {
        n = n * 10 + (sql[j++] - '0');
        if (n > 65535) throw ValueError("SQL 参数编号超出范围: " + std::string(sql.substr(i, j - i)));
      }
      if (std::size_t(n) > out.used.size()) out.used.resize(std::size_t(n), false);
      if (n > 0) out.used[std::size_t(n - 1)] = true;
      out.text += '$' + std::to_string(n);
      i = j;
    } else {
      out.text += c;
      ++i;
    }
  }
  return out;
}

Statement::Statement(Database& db, std::string_view sql) : db_(&db) {
  PostgresSql rewritten = postgres_parameters(sql);
  sql_ = std::move(rewritten.text);
  constexpr unsigned TEXT_TYPE = 25;  // the server's oid of text
  for (const bool used : rewritten.used) types_.push_back(used ? 0 : TEXT_TYPE);
  params_.resize(types_.size());
  db_->prepared(sql_, types_);  // a malformed statement fails here, where it is written
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_),
      sql_(std::move(other.sql_)),
      types_(std::move(other.types_)),
      params_(std::move(other.params_)),
      result_(std::exchange(other.result_, nullptr)),
      row_(other.row_),
      executed_(other.executed_) {}

Statement::~Statement() { PQclear(result_); }

void Statement::set_param(int index, std::optional<std::string> value, bool binary) {
  if (index < 1 || std::size_t(index) > params_.size())
    throw RuntimeError(fmt::format("{} 绑定参数失败: 没有第 {} 个参数", db_->shown_url(), index));
  params_[std::size_t(index - 1)] = Param{std::move(value), binary};
}

Statement& Statement::bind(int index, std::string_view text) {
  // A text parameter ends at its first NUL on the server: refused rather than cut short.
  if (text.find('\0') != std::string_view::npos)
    throw ValueError(fmt::format("{} 第 {} 个参数的文本含 NUL 字符，无法存入", db_->shown_url(), index));
  set_param(index, std::string(text), false);
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  set_param(index, std::to_string(value), false);
  return *this;
}

Statement& Statement::bind(int index, double value) {
  if (std::isnan(value)) return bind_null(index);
  set_param(index, std::isinf(value) ? std::string(value > 0 ? "Infinity" : "-Infinity") : fmt::format("{}", value), false);
  return *this;
}

Statement& Statement::bind_null(int index) {
  set_param(index, std::nullopt, false);
  return *this;
}

Statement& Statement::bind_optional(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind_null(index);
}

Statement& Statement::bind_blob(int index, std::span<const std::byte> bytes) {
  set_param(index, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), true);
  return *this;
}

void Statement::execute() {
  const std::string name = db_->prepared(sql_, types_);
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const Param& p : params_) {
    values.push_back(p.value ? p.value->data() : nullptr);
    lengths.push_back(p.value ? int(p.value->size()) : 0);
    formats.push_back(p.binary ? 1 : 0);
  }
  PQclear(result_);
  result_ = PQexecPrepared(db_->connection(), name.c_str(), int(params_.size()), values.data(), lengths.data(),
                           formats.data(), 0);
  row_ = -1;
  const auto status = PQresultStatus(result_);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) db_->fail(result_, "执行语句");
  executed_ = true;  // a failed run is run again by the next step() or run()
}

bool Statement::step() {
  if (!executed_) execute();
  if (PQresultStatus(result_) != PGRES_TUPLES_OK) return false;
  return ++row_ < PQntuples(result_);
}

void Statement::run() {
  if (!executed_) execute();
}

void Statement::reset() {
  PQclear(result_);
  result_ = nullptr;
  executed_ = false;
  row_ = -1;
  for (Param& p : params_) p = Param{};
}

std::int64_t Statement::changes() const {
  const char* n = result_ ? PQcmdTuples(result_) : "";
  return n && *n ? std::strtoll(n, nullptr, 10) : 0;
}

bool Statement::is_null(int column) const { return PQgetisnull(result_, row_, column) != 0; }

std::string Statement::text(int column) const {
  if (is_null(column)) return {};
  return std::string(PQgetvalue(result_, row_, column), std::size_t(PQgetlength(result_, row_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t Statement::integer(int column) const {
  return is_null(column) ? 0 : std::strtoll(PQgetvalue(result_, row_, column), nullptr, 10);
}

double Statement::real(int column) const {
  return is_null(column) ? std::nan("") : std::strtod(PQgetvalue(result_, row_, column), nullptr);
}

std::vector<std::byte> Statement::blob(int column) const {
  if (is_null(column)) return {};
  std::size_t length = 0;
  unsigned char* raw =
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(result_, row_, column)), &length);
  if (!raw) throw RuntimeError(fmt::format("{} 读取二进制列失败: 内存不足", db_->shown_url()));
  std::vector<std::byte> out(reinterpret_cast<std::byte*>(raw), reinterpret_cast<std::byte*>(raw) + length);
  PQfreemem(raw);
  return out;
}

// --- AdvisoryLock

AdvisoryLock::AdvisoryLock(const std::string& url, std::string name, OpenOptions options)
    : db_(url, std::move(options)), name_(std::move(name)) {}

bool AdvisoryLock::try_take() {
  if (held_) return true;
  Statement s = db_.prepare("SELECT CASE WHEN pg_try_advisory_lock(hashtextextended(?1, 0)) THEN 1 ELSE 0 END");
  s.bind(1, name_);
  held_ = s.step() && s.integer(0) == 1;
  return held_;
}

// --- Transaction

Transaction::Transaction(Database& db) : db_(db) {
  if (db_.in_transaction_) throw RuntimeError(db_.shown_url() + " 已在一个事务中：事务不能嵌套");
  db_.exec("BEGIN");
  db_.in_transaction_ = true;
}

Transaction::~Transaction() {
  db_.in_transaction_ = false;
  // After a failed statement the server has aborted the transaction; ROLLBACK ends it either way.
  if (!done_ && db_.conn_ && PQstatus(db_.conn_) == CONNECTION_OK) PQclear(PQexec(db_.conn_, "ROLLBACK"));
}

void Transaction::commit() {
  pg_result* r = PQexec(db_.connection(), "COMMIT");
  const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
  // After a failed statement the server answers COMMIT with ROLLBACK: nothing was stored.
  const bool committed = ok && std::string_view(PQcmdStatus(r)) == "COMMIT";
  if (!ok) {
    try {
      db_.fail(r, "提交事务");
    } catch (...) {
      PQclear(r);
      throw;
    }
  }
  PQclear(r);
  db_.in_transaction_ = false;
  done_ = true;
  if (!committed) throw RuntimeError(db_.shown_url() + " 的事务因其中一条语句失败已被回滚，本次写入未生效");
}

}  // namespace quorvel::pg
