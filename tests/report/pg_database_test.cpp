// The PostgreSQL layer against a private server: statements written as for SQLite read back the
// same values (NULL for NaN, bytes, quotes), transactions roll back unless committed, a row lock
// held elsewhere is a DatabaseBusy, SKIP LOCKED passes over it, and a server that goes away and
// comes back costs one failed statement, never a password in a message.
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel/report/pg_database.h"
#include "quorvel/report/pg_migrations.h"
#include "support/postgres_server.h"

namespace quorvel::pg {
namespace {

using testing::shared_postgres;

Database open_db(int lock_timeout_ms = 15000) {
  return Database(shared_postgres().url(), {.label = "报告数据库", .connect_timeout_s = 5, .lock_timeout_ms = lock_timeout_ms});
}

TEST(PgDatabase, StatementsReadAsOnSqlite) {
  Database db = open_db();
  db.exec("DROP TABLE IF EXISTS t; CREATE TABLE t (id BIGSERIAL PRIMARY KEY, name TEXT, n BIGINT, x DOUBLE PRECISION, b BYTEA)");
  const std::byte bytes[] = {std::byte{0}, std::byte{0xff}, std::byte{'?'}, std::byte{0}};
  Statement insert = db.prepare("INSERT INTO t (name, n, x, b) VALUES (?1, ?2, ?3, ?4) RETURNING id");
  insert.bind(1, std::string_view("it's ?1 \"quoted\"")).bind(2, std::int64_t(-42)).bind(3, std::nan("")).bind_blob(4, bytes);
  ASSERT_TRUE(insert.step());
  const std::int64_t id = insert.integer(0);
  insert.reset();
  insert.bind_null(1).bind(2, std::int64_t(1) << 40).bind(3, 0.1 + 0.2).bind_blob(4, {});
  insert.run();
  EXPECT_EQ(insert.changes(), 1);

  Statement read = db.prepare("SELECT name, n, x, b FROM t WHERE id >= ?1 AND name IS DISTINCT FROM '?2' ORDER BY id");
  read.bind(1, id);
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.text(0), "it's ?1 \"quoted\"");
  EXPECT_EQ(read.integer(1), -42);
  EXPECT_TRUE(std::isnan(read.real(2)));
  EXPECT_EQ(read.blob(3), std::vector<std::byte>(std::begin(bytes), std::end(bytes)));
  ASSERT_TRUE(read.step());
  EXPECT_FALSE(read.optional_text(0));
  EXPECT_EQ(read.integer(1), std::int64_t(1) << 40);
  EXPECT_EQ(read.real(2), 0.1 + 0.2);  // the shortest text that reads back as the same double
  EXPECT_FALSE(read.step());

  // Parameters are found only outside quotes and comments; a skipped number is declared as text.
  Statement odd = db.prepare(
      "SELECT ?1::bigint + 1, -- it's ?2\n E'\\' ?9' || $q$ ?7 it's $q$ /* ?8 */, ?3 FROM t WHERE id = ?1");
  odd.bind(1, id).bind(3, std::string_view("third"));
  ASSERT_TRUE(odd.step());
  EXPECT_EQ(odd.integer(0), id + 1);
  EXPECT_EQ(odd.text(1), "' ?9 ?7 it's ");
  EXPECT_EQ(odd.text(2), "third");
  EXPECT_THROW(insert.bind(1, std::string_view("a\0b", 3)), ValueError);  // never stored cut short

  {
    Transaction tx(db);
    db.prepare("DELETE FROM t").run();
    EXPECT_THROW(Transaction{db}, RuntimeError);  // no nesting
  }  // not committed
  Statement count = db.prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.integer(0), 2);
  {
    Transaction tx(db);
    db.prepare("INSERT INTO t (name) VALUES ('kept?')").run();
    EXPECT_THROW(db.prepare("INSERT INTO t (id) VALUES (?1)").bind(1, id).run(), RuntimeError);  // a duplicate key
    EXPECT_THROW(tx.commit(), RuntimeError);  // the server rolled it all back
  }
  count.reset();
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.integer(0), 2);
}

TEST(PgDatabase, LocksAndALostServer) {
  Database a = open_db(), b = open_db(200);
  a.exec("DROP TABLE IF EXISTS q; CREATE TABLE q (id INT PRIMARY KEY, owner TEXT); INSERT INTO q VALUES (1, NULL), (2, NULL)");
  {
    Transaction holding(a);
    a.prepare("SELECT id FROM q WHERE id = 1 FOR UPDATE").run();
    Statement take = b.prepare("UPDATE q SET owner = 'b' WHERE id = 1");
    EXPECT_THROW(take.run(), DatabaseBusy);
    holding.commit();
    take.run();  // tried again once the lock is gone: it runs
    EXPECT_EQ(take.changes(), 1);
  }
  {
    Transaction holding(a);
    a.prepare("SELECT id FROM q WHERE id = 1 FOR UPDATE").run();
    Statement free_rows = b.prepare("SELECT id FROM q ORDER BY id FOR UPDATE SKIP LOCKED");
    ASSERT_TRUE(free_rows.step());
    EXPECT_EQ(free_rows.integer(0), 2);
  }
  shared_postgres().stop();
  try {
    a.prepare("SELECT 1").run();
    ADD_FAILURE() << "a statement on a stopped server succeeded";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("PostgreSQL 服务是否在运行"), std::string::npos) << e.what();
  }
  shared_postgres().start();
  Statement after = a.prepare("SELECT COUNT(*) FROM q");  // connects again
  ASSERT_TRUE(after.step());
  EXPECT_EQ(after.integer(0), 2);

  EXPECT_EQ(describe_url("postgresql://desk:s3cret-PW@db.example:6543/reports"), "postgresql://desk@db.example:6543/reports");
  for (const char* malformed : {"postgresql://desk:s3cret%zzPW@db/reports", "postgresql://desk:s3cret@PW@db/reports",
                                "postgresql://desk:Xy7/s3cret+Tb2@db:5432/reports", "postgresql://desk:s3cret?x@db/r"}) {
    try {
      describe_url(malformed);
      ADD_FAILURE() << malformed;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()).find("s3cret"), std::string::npos) << e.what();
    }
  }
  try {
    Database("postgresql://desk:s3cret-PW@127.0.0.1:1/reports", {.connect_timeout_s = 2});
    ADD_FAILURE() << "connected to a closed port";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()).find("s3cret-PW"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("postgresql://desk@127.0.0.1:1/reports"), std::string::npos) << e.what();
  }
}

std::int64_t count_of(Database& db, const char* sql) {
  Statement s = db.prepare(sql);
  return s.step() ? s.integer(0) : -1;
}

TEST(PgDatabase, SchemaChangesApplyOnceInOrderAndAllOrNothing) {
  open_db().exec("DROP TABLE IF EXISTS schema_migrations, m1, m2");
  const Migration two[] = {{1, "CREATE TABLE m1 (id INT)"},
                           {2, "ALTER TABLE m1 ADD COLUMN note TEXT; CREATE TABLE m2 (id INT)"}};
  // Four processes opening a new database at once apply each change once.
  std::atomic<int> failures{0};
  {
    std::vector<std::jthread> openers;
    for (int i = 0; i < 4; ++i)
      openers.emplace_back([&] {
        try {
          Database db = open_db();
          failures += apply_migrations(db, two) != 2;
        } catch (const std::exception&) {
          ++failures;
        }
      });
  }
  EXPECT_EQ(failures, 0);
  Database db = open_db();
  EXPECT_EQ(count_of(db, "SELECT COUNT(*) FROM schema_migrations"), 2);

  const Migration failing[] = {two[0], two[1], {3, "ALTER TABLE m1 ADD COLUMN extra INT; SELECT no_such FROM m1"}};
  EXPECT_THROW(apply_migrations(db, failing), RuntimeError);
  EXPECT_EQ(count_of(db, "SELECT COUNT(*) FROM information_schema.columns WHERE table_name = 'm1' AND "
                         "column_name = 'extra'"),
            0);  // nothing of the failed change stays
  EXPECT_EQ(count_of(db, "SELECT MAX(version) FROM schema_migrations"), 2);
  EXPECT_THROW(apply_migrations(db, std::span(two, 1)), RuntimeError);  // a newer database, an older program
}

}  // namespace
}  // namespace quorvel::pg
