// The SQLite wrapper: thrown codes and texts, scalar and table-exists
// queries, hand-over on copy, index and name checks, re-run statements, and a
// second connection waiting for a held write lock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "CppSQLite3.h"
#include "TestSupport.h"

using testsupport::ScratchDir;

namespace {

// Runs `body`; the code and message of the wrapper exception it throws.
template <typename Body>
std::pair<int, std::string> Thrown(Body body) {
    // Only the wrapper's exception is turned into a pair; any other type leaves this function and
    // fails the test.
    try {
        body();
    } catch (const CppSQLite3Exception& e) {
        return {e.errorCode(), e.errorMessage()};
    }
    // -12345 is neither an SQLite code nor the wrapper's 1000, so a test expecting a particular
    // code fails and prints the text beside it.
    return {-12345, "nothing thrown"};
}

// Code 1000 marks errors raised by the wrapper itself; errors from SQLite keep SQLite's number and
// name in the same format.
std::string WrapperText(const char* szText) { return std::string("CPPSQLITE_ERROR[1000]: ") + szText; }

// Gives each test a new database with two rows: id 1 is 'alpha' with score 1.5, and id 2 has NULL
// for both name and score. The row counts and ids expected in the tests below follow from these
// two, so a change to SetUp() changes them too.
class SqliteWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.open(dir.file("t.db").c_str());
        db.execDML("create table t(id INTEGER primary key, name TEXT, score REAL, data BLOB);"
                   "insert into t(name, score) values('alpha', 1.5);"
                   "insert into t(name, score) values(NULL, NULL);");
    }
    // Declared before `db` so that it is destroyed after it: the connection is closed while the
    // folder object still exists.
    ScratchDir dir{"sqlite-wrapper"};
    CppSQLite3DB db;
};

}  // namespace

TEST(SqliteException, CodeNames) {
    // The position in the array is the code itself, so the order must stay as it is; 26 entries
    // cover 0 to 25.
    const char* const primary[] = {
        "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",       "SQLITE_ABORT",
        "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",    "SQLITE_READONLY",   "SQLITE_INTERRUPT",
        "SQLITE_IOERR",    "SQLITE_CORRUPT",  "SQLITE_NOTFOUND", "SQLITE_FULL",       "SQLITE_CANTOPEN",
        "SQLITE_PROTOCOL", "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",     "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",       "SQLITE_FORMAT",
        "SQLITE_RANGE"};
    for (int n = 0; n <= 25; ++n) {
        EXPECT_STREQ(CppSQLite3Exception::errorCodeAsString(n), primary[n]) << n;
    }
    // Besides the three named codes, these are the neighbours of the known ranges and two extended
    // codes. SQLITE_BUSY_SNAPSHOT is 517, whose low byte is 5, yet it must not be reported as
    // SQLITE_BUSY: the lookup uses the whole number.
    const std::pair<int, const char*> others[] = {
        {100, "SQLITE_ROW"},           {101, "SQLITE_DONE"},          {1000, "CPPSQLITE_ERROR"},
        {26, "UNKNOWN_ERROR"},         {99, "UNKNOWN_ERROR"},         {SQLITE_BUSY_SNAPSHOT, "UNKNOWN_ERROR"},
        {SQLITE_IOERR_READ, "UNKNOWN_ERROR"}, {-1, "UNKNOWN_ERROR"},  {102, "UNKNOWN_ERROR"},
    };
    for (const auto& o : others) EXPECT_STREQ(CppSQLite3Exception::errorCodeAsString(o.first), o.second) << o.first;
}

TEST(SqliteException, TextAndCopy) {
    CppSQLite3Exception e(26, nullptr);
    // A null message is accepted and leaves just the prefix.
    EXPECT_STREQ(e.errorMessage(), "UNKNOWN_ERROR[26]: ");
    // The test never frees the string from sqlite3_mprintf; passing true hands it to the
    // exception.
    CppSQLite3Exception owned(5, sqlite3_mprintf("held %d", 7), true);
    EXPECT_STREQ(owned.errorMessage(), "SQLITE_BUSY[5]: held 7");
    // Both objects are destroyed at the end of the test, so the copy needs a message of its own
    // rather than the same pointer.
    CppSQLite3Exception copy(owned);
    EXPECT_EQ(copy.errorCode(), 5);
    EXPECT_STREQ(copy.errorMessage(), owned.errorMessage());
    // Assignment goes into an exception that already holds a text, so it must replace the code and
    // the message together.
    e = copy;
    EXPECT_EQ(e.errorCode(), 5);
    EXPECT_STREQ(e.errorMessage(), "SQLITE_BUSY[5]: held 7");
}

TEST(SqliteDb, OpenFailsInAMissingFolder) {
    ScratchDir dir{"sqlite-open"};
    CppSQLite3DB db;
    // SQLite creates a missing database file but not a missing folder, which makes this path fail
    // with SQLITE_CANTOPEN, 14.
    const auto thrown = Thrown([&] { db.open(dir.file("missing/x.db").c_str()); });
    EXPECT_EQ(thrown.first, 14);
    // rfind with position 0 can match only at the very start, so this tests the prefix and leaves
    // the rest of SQLite's wording open.
    EXPECT_EQ(thrown.second.rfind("SQLITE_CANTOPEN[14]: ", 0), 0u) << thrown.second;
    // Still closed: every operation says so.
    EXPECT_EQ(Thrown([&] { db.execDML("select 1"); }).second, WrapperText("Database not open"));
}

TEST(SqliteDb, ClosedConnectionRefusesEveryOperation) {
    CppSQLite3DB db;
    // Each call has to be stopped by the wrapper's own check before a null connection reaches
    // SQLite, hence code 1000 for all of them.
    const std::function<void()> operations[] = {
        [&] { db.execDML("select 1"); },        [&] { db.execQuery("select 1"); },
        [&] { db.execScalar("select 1"); },     [&] { db.getTable("select 1"); },
        [&] { db.compileStatement("select 1"); }, [&] { db.tableExists("t"); },
        [&] { db.lastRowId(); },                [&] { db.IsAutoCommitOn(); },
    };
    for (const auto& op : operations) {
        const auto thrown = Thrown(op);
        EXPECT_EQ(thrown.first, 1000);
        EXPECT_EQ(thrown.second, WrapperText("Database not open"));
    }
    db.close();  // nothing when closed
}

TEST_F(SqliteWrapperTest, SyntaxErrorCarriesSqlitesText) {
    const auto thrown = Thrown([&] { db.execDML("creat table x(a)"); });
    EXPECT_EQ(thrown.first, 1);
    EXPECT_EQ(thrown.second, "SQLITE_ERROR[1]: near \"creat\": syntax error");
    // execQuery() compiles its statement while execDML() above runs the text directly; both paths
    // must deliver SQLite's code and message.
    const auto prepared = Thrown([&] { db.execQuery("select a from nowhere"); });
    EXPECT_EQ(prepared.first, 1);
    EXPECT_EQ(prepared.second, "SQLITE_ERROR[1]: no such table: nowhere");
    // A text without any statement is a failure, never reported as code 0.
    EXPECT_NE(Thrown([&] { db.execQuery("  -- only a comment"); }).first, 0);
}

TEST_F(SqliteWrapperTest, ExecDmlCountsTheLastStatementsRows) {
    // The row whose score is NULL counts too, since the update has no condition.
    EXPECT_EQ(db.execDML("update t set score = 2"), 2);
    // The insert and the delete change one row each; the result is 1 and not 2 because only the
    // last statement is counted.
    EXPECT_EQ(db.execDML("insert into t(name) values('b'); delete from t where name = 'alpha'"), 1);
    // The insert above received id 3, after the two rows of SetUp(), and the delete that followed
    // does not alter the last row id.
    EXPECT_EQ(db.lastRowId(), 3);
    EXPECT_TRUE(db.IsAutoCommitOn());
    db.execDML("begin");
    // An open transaction switches autocommit off until the commit.
    EXPECT_FALSE(db.IsAutoCommitOn());
    db.execDML("commit");
}

TEST_F(SqliteWrapperTest, Scalars) {
    db.execDML("create table empty(a)");
    // count(*) yields one row even for an empty table, so this is a valid scalar of 0, unlike the
    // query without rows further down.
    EXPECT_EQ(db.execScalar("select count(*) from empty"), 0);
    EXPECT_EQ(db.execScalar("select count(*) from t"), 2);
    // The row exists but its value is NULL, so the caller's default is returned.
    EXPECT_EQ(db.execScalar("select score from t where name is null", -7), -7);
    // Without any row there is no value to replace by a default, and the call throws instead.
    const auto thrown = Thrown([&] { db.execScalar("select a from empty"); });
    EXPECT_EQ(thrown.first, 1000);
    EXPECT_EQ(thrown.second, WrapperText("Invalid scalar query"));
}

TEST_F(SqliteWrapperTest, TableExistsBindsTheName) {
    EXPECT_TRUE(db.tableExists("t"));
    // Had the name been pasted into the SQL, a lone quote would break the statement and the text
    // with '1'='1 could match every row. Bound as a parameter, each is just a name that no table
    // has.
    const char* absent[] = {"T2", "t'", "'", "t' or '1'='1", "x'); drop table t; --", ""};
    for (const char* name : absent) {
        // Starts as true so that a call that throws cannot pass for "not found".
        bool bExists = true;
        EXPECT_NO_THROW(bExists = db.tableExists(name)) << name;
        EXPECT_FALSE(bExists) << name;
    }
    // The table is still there after the name containing "drop table" was looked up.
    EXPECT_TRUE(db.tableExists("t"));
}

TEST_F(SqliteWrapperTest, QueryReadsRowsAndChecksIndexAndName) {
    db.execDML("update t set data = x'00ff10' where name = 'alpha'");
    CppSQLite3Query q = db.execQuery("select id, name, score, data from t order by id");
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.numFields(), 4);
    EXPECT_EQ(q.fieldIndex("score"), 2);
    EXPECT_STREQ(q.fieldName(1), "name");
    // The declared type comes from the create statement, whereas fieldDataType() below gives the
    // storage type of the value in the current row.
    EXPECT_STREQ(q.fieldDeclType(1), "TEXT");
    EXPECT_EQ(q.fieldDataType(2), SQLITE_FLOAT);
    EXPECT_STREQ(q.fieldValue("name"), "alpha");
    EXPECT_EQ(q.getIntField("id"), 1);
    EXPECT_EQ(q.getInt64Field(0), 1);
    EXPECT_DOUBLE_EQ(q.getFloatField("score"), 1.5);
    int nLen = 0;
    const unsigned char* pBlob = q.getBlobField("data", nLen);
    ASSERT_EQ(nLen, 3);
    EXPECT_EQ(testsupport::ToHex(pBlob, nLen), "00ff10");
    q.nextRow();
    ASSERT_FALSE(q.eof());
    EXPECT_TRUE(q.fieldIsNull("name"));
    // Without a default, NULL is read as a null pointer; the calls below show each getter
    // returning its default instead.
    EXPECT_EQ(q.fieldValue(1), nullptr);
    EXPECT_STREQ(q.getStringField(1, "none"), "none");
    EXPECT_EQ(q.getIntField(2, 42), 42);
    EXPECT_DOUBLE_EQ(q.getFloatField(2, 0.25), 0.25);

    // With four fields the valid indexes are 0 to 3, so 4 and -1 lie just outside. "Name" fails
    // although "name" exists, since names are matched with case, and a null name is refused as
    // well.
    const std::pair<std::function<void()>, const char*> bad[] = {
        {[&] { q.fieldValue(4); }, "Invalid field index requested"},
        {[&] { q.fieldValue(-1); }, "Invalid field index requested"},
        {[&] { q.fieldName(4); }, "Invalid field index requested"},
        {[&] { q.fieldValue("Name"); }, "Invalid field name requested"},
        {[&] { q.fieldIndex(nullptr); }, "Invalid field name requested"},
    };
    for (const auto& b : bad) EXPECT_EQ(Thrown(b.first), std::make_pair(1000, WrapperText(b.second)));
    q.nextRow();
    EXPECT_TRUE(q.eof());
}

TEST_F(SqliteWrapperTest, CopiesHandOverQueryStatementAndTable) {
    CppSQLite3Query source = db.execQuery("select name from t order by id");
    // Copying moves the SQLite statement over: the copy continues on the same row and the source
    // is left with nothing. Two owners would finalize the same statement twice.
    CppSQLite3Query copy(source);
    EXPECT_STREQ(copy.fieldValue(0), "alpha");
    const std::string noVm = WrapperText("Null Virtual Machine pointer");
    EXPECT_EQ(Thrown([&] { source.fieldValue(0); }).second, noVm);
    EXPECT_EQ(Thrown([&] { source.eof(); }).second, noVm);
    CppSQLite3Query assigned;
    // Assignment hands over in the same way, so `copy`, an owner until now, becomes unusable.
    assigned = copy;
    EXPECT_EQ(Thrown([&] { copy.nextRow(); }).second, noVm);
    EXPECT_STREQ(assigned.fieldValue(0), "alpha");

    CppSQLite3Statement stSource = db.compileStatement("select count(*) from t");
    CppSQLite3Statement stCopy(stSource);
    // An emptied statement must refuse both running and binding, because either would pass a null
    // statement to SQLite.
    EXPECT_EQ(Thrown([&] { stSource.execQuery(); }).second, noVm);
    EXPECT_EQ(Thrown([&] { stSource.bind(1, 1); }).second, noVm);
    CppSQLite3Statement stAssigned;
    stAssigned = stCopy;
    EXPECT_EQ(Thrown([&] { stCopy.execDML(); }).second, noVm);
    EXPECT_EQ(stAssigned.execQuery().getIntField(0), 2);

    CppSQLite3Table tSource = db.getTable("select name from t");
    CppSQLite3Table tCopy(tSource);
    EXPECT_EQ(tCopy.numRows(), 2);
    // A table has no virtual machine, so its emptied source reports the missing results instead.
    EXPECT_EQ(Thrown([&] { tSource.numRows(); }).second, WrapperText("Null Results pointer"));
    CppSQLite3Table tAssigned;
    tAssigned = tCopy;
    EXPECT_EQ(Thrown([&] { tCopy.fieldValue(0); }).second, WrapperText("Null Results pointer"));
    EXPECT_STREQ(tAssigned.fieldValue(0), "alpha");
    // Every hand-over released its statement: the connection closes cleanly.
    source = CppSQLite3Query();
    // Assigning an empty query releases the statement that `assigned` held. Left alive, it would
    // make close() throw, as CloseRefusedWhileAStatementLives shows; the tables hold fetched
    // results and need no such step.
    assigned = CppSQLite3Query();
    stAssigned.finalize();
    EXPECT_NO_THROW(db.close());
}

TEST_F(SqliteWrapperTest, CloseRefusedWhileAStatementLives) {
    // The unfinished query keeps a statement open on the connection.
    CppSQLite3Query q = db.execQuery("select * from t");
    EXPECT_EQ(Thrown([&] { db.close(); }), std::make_pair(1000, WrapperText("Unable to close database")));
    // A refused close must leave the connection usable, so that the caller can finalize and try
    // again.
    EXPECT_EQ(db.execScalar("select count(*) from t"), 2);  // still open
    q.finalize();
    EXPECT_NO_THROW(db.close());
}

TEST_F(SqliteWrapperTest, TableRowsIndexAndNames) {
    CppSQLite3Table table = db.getTable("select name, score, id from t order by id");
    EXPECT_EQ(table.numFields(), 3);
    EXPECT_EQ(table.numRows(), 2);
    EXPECT_STREQ(table.fieldName(2), "id");
    EXPECT_STREQ(table.fieldValue("name"), "alpha");
    EXPECT_DOUBLE_EQ(table.getFloatField(1), 1.5);
    EXPECT_EQ(table.getIntField("score"), 1);  // as atoi reads "1.5"
    // Rows are numbered from 0, so this is the second one, with NULL for name and score.
    table.setRow(1);
    EXPECT_TRUE(table.fieldIsNull("name"));
    EXPECT_STREQ(table.getStringField(0, "null"), "null");
    EXPECT_EQ(table.getIntField(1, -1), -1);
    EXPECT_EQ(table.getIntField("id"), 2);
    // Two rows and three fields: each index tested is the first one past an end, 2 or -1 for rows,
    // 3 or -1 for fields.
    const std::pair<std::function<void()>, const char*> bad[] = {
        {[&] { table.setRow(2); }, "Invalid row index requested"},
        {[&] { table.setRow(-1); }, "Invalid row index requested"},
        {[&] { table.fieldValue(3); }, "Invalid field index requested"},
        {[&] { table.fieldName(-1); }, "Invalid field index requested"},
        {[&] { table.fieldValue("nope"); }, "Invalid field name requested"},
    };
    for (const auto& b : bad) EXPECT_EQ(Thrown(b.first), std::make_pair(1000, WrapperText(b.second)));
    const auto failed = Thrown([&] { db.getTable("select * from nowhere"); });
    EXPECT_EQ(failed, std::make_pair(1, std::string("SQLITE_ERROR[1]: no such table: nowhere")));
    // No rows: nothing to read, and no read past the results.
    CppSQLite3Table none = db.getTable("select name from t where 0");
    EXPECT_EQ(none.numRows(), 0);
    // Index 0 is a valid column here, so the refusal comes from the absence of rows.
    EXPECT_EQ(Thrown([&] { none.fieldValue(0); }).first, 1000);
}

TEST_F(SqliteWrapperTest, StatementBindsRunsAgainAndNamesBadParameters) {
    CppSQLite3Statement insert =
        db.compileStatement("insert into t(name, score, data) values(:name, :score, :data)");
    const unsigned char blob[] = {0, 1, 2};
    for (int i = 0; i < 3; ++i) {
        // The temporary string ends with this line, before execDML() uses the value, so bind()
        // must copy it.
        insert.bind(":name", ("n" + std::to_string(i)).c_str());
        insert.bind(":score", i + 0.5);
        insert.bind(":data", blob, static_cast<int>(sizeof blob));
        EXPECT_EQ(insert.execDML(), 1);
    }
    // Parameters are numbered from 1 in order of first appearance: 1 is :name, 2 is :score and 3
    // is :data. Bindings outlast a run, so all three are set anew here; otherwise the values of
    // the last round would be inserted again.
    insert.bind(1, 7);
    insert.bindNull(2);
    insert.bindNull(":data");
    EXPECT_EQ(insert.execDML(), 1);
    // The integer 7 was stored as the text '7' because the column is declared TEXT.
    EXPECT_EQ(db.execScalar("select count(*) from t where score is null and name = '7'"), 1);
    EXPECT_EQ(db.execScalar("select count(*) from t where data = x'000102'"), 3);

    // The unknown name is caught by the wrapper with its code 1000, while the index 9 below is
    // refused by SQLite itself with SQLITE_RANGE.
    EXPECT_EQ(Thrown([&] { insert.bind(":nope", 1); }),
              std::make_pair(1000, WrapperText("Parameter ':nope' is not valid for this statement")));
    const std::pair<std::function<void()>, const char*> badBinds[] = {
        {[&] { insert.bind(9, "x"); }, "Error binding string param"},
        {[&] { insert.bind(9, 1); }, "Error binding int param"},
        {[&] { insert.bind(9, 1.0); }, "Error binding double param"},
        {[&] { insert.bind(9, blob, 3); }, "Error binding blob param"},
        {[&] { insert.bindNull(9); }, "Error binding NULL param"},
    };
    for (const auto& b : badBinds)
        EXPECT_EQ(Thrown(b.first), std::make_pair(SQLITE_RANGE, std::string("SQLITE_RANGE[25]: ") + b.second));

    CppSQLite3Statement update = db.compileStatement("update t set score = ? where score is not null");
    update.bind(1, 9.0);
    // Four rows have a score: 'alpha' and the three from the loop. Id 2 and the row named '7' are
    // NULL.
    EXPECT_EQ(update.execDML(), 4);
    // Runs again without reset() or a new bind(). SQLite counts rows the update touches even when
    // the value stays the same, so the result is 4 again.
    EXPECT_EQ(update.execDML(), 4);

    // A constraint failure: the reset's code and the connection's text.
    CppSQLite3Statement dup = db.compileStatement("insert into t(id) values(1)");
    // Id 1 belongs to 'alpha' from SetUp().
    const auto thrown = Thrown([&] { dup.execDML(); });
    EXPECT_EQ(thrown.first, SQLITE_CONSTRAINT);
    EXPECT_NE(thrown.second.find("UNIQUE constraint failed: t.id"), std::string::npos) << thrown.second;

    // A statement's query does not own it: the statement runs again after.
    CppSQLite3Statement count = db.compileStatement("select count(*) from t where score > ?");
    count.bind(1, 5.0);
    {
        CppSQLite3Query q = count.execQuery();
        // The update above set the four scores to 9, which exceeds 5.
        EXPECT_EQ(q.getIntField(0), 4);
    }
    // Leaving the block destroyed the query but not the statement, which still has to be reset
    // before SQLite accepts another binding.
    count.reset();
    count.bind(1, 100.0);
    EXPECT_EQ(count.execQuery().getIntField(0), 0);
}

TEST(SqliteDb, SecondConnectionWaitsForItsBusyTimeOut) {
    ScratchDir dir{"sqlite-busy"};
    const std::string path = dir.file("b.db");
    CppSQLite3DB holder;
    holder.open(path.c_str());
    holder.execDML("create table t(a)");
    // An exclusive transaction takes its lock at once, and nothing releases it while the other
    // connection waits, since both run on this one thread. The wait can therefore end only by the
    // time-out.
    holder.execDML("begin exclusive");
    holder.execDML("insert into t values(1)");

    CppSQLite3DB waiter;
    waiter.open(path.c_str());
    waiter.setBusyTimeout(400);
    // steady_clock is unaffected by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    const auto thrown = Thrown([&] { waiter.execDML("insert into t values(2)"); });
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(thrown.first, SQLITE_BUSY);
    EXPECT_EQ(thrown.second.rfind("SQLITE_BUSY[5]: ", 0), 0u) << thrown.second;
    // 380 leaves 20 ms of tolerance below the 400 requested. The upper limit is wide for slow
    // machines but still catches a wait that ignores the setting.
    EXPECT_GE(waited, std::chrono::milliseconds(380));
    EXPECT_LT(waited, std::chrono::seconds(10));

    // Once the lock is gone the same write goes through.
    holder.execDML("commit");
    EXPECT_EQ(waiter.execDML("insert into t values(2)"), 1);
    // Both inserts are counted: the holder's committed row and the waiter's second attempt.
    EXPECT_EQ(holder.execScalar("select count(*) from t"), 2);
}

TEST(SqliteBuffer, FormatsWithSqlitesQuoting) {
    CppSQLite3Buffer buffer;
    // %Q adds the surrounding quotes and doubles the one inside, so the text can stand directly in
    // a statement.
    EXPECT_STREQ(buffer.format("insert into t values(%Q, %d)", "it's", 5), "insert into t values('it''s', 5)");
    EXPECT_STREQ(static_cast<const char*>(buffer), "insert into t values('it''s', 5)");
    // A null pointer becomes the SQL word NULL without quotes. The cast gives the variadic call a
    // char pointer.
    EXPECT_STREQ(buffer.format("%Q", static_cast<const char*>(nullptr)), "NULL");
    buffer.clear();
    // After clear() the conversion yields a null pointer, not an empty string.
    EXPECT_EQ(static_cast<const char*>(buffer), nullptr);
}
