// A database written by the sqlite3 program reads back through the
// wrapper's query, statement and table, and one written by the wrapper reads
// back through the program.
#include <gtest/gtest.h>

#include <string>

#include "CppSQLite3.h"
#include "TestSupport.h"

using testsupport::Sqlite3Peer;

TEST(SqlitePeer, WrittenBySqlite3ReadThroughTheWrapper) {
    testsupport::ScratchDir dir{"sqlite-peer"};
    const std::string path = dir.file("peer.db");
    // Creating and inserting print nothing, so an empty output is the expected one. The test stops
    // here otherwise, as everything below reads these three rows.
    ASSERT_EQ(Sqlite3Peer(path,
                          "create table p(id INTEGER, name TEXT, v REAL, b BLOB);"
                          "insert into p values(1, 'it''s', 2.5, x'00ff');"
                          "insert into p values(2, NULL, NULL, NULL);"
                          "insert into p values(3, '网银', -1, x'');"),
              "");
    CppSQLite3DB db;
    db.open(path.c_str());

    // The query already stands on its first row; nextRow() is needed only for the later ones.
    CppSQLite3Query q = db.execQuery("select id, name, v, b from p order by id");
    EXPECT_STREQ(q.fieldValue("name"), "it's");
    EXPECT_DOUBLE_EQ(q.getFloatField("v"), 2.5);
    int nLen = 0;
    const unsigned char* pBlob = q.getBlobField("b", nLen);
    // The length has to come from nLen, since the blob begins with a zero byte and cannot be
    // measured as a string.
    EXPECT_EQ(testsupport::ToHex(pBlob, nLen), "00ff");
    q.nextRow();
    EXPECT_TRUE(q.fieldIsNull("name"));
    q.nextRow();
    EXPECT_STREQ(q.getStringField(1), "网银");
    q.nextRow();
    EXPECT_TRUE(q.eof());
    q.finalize();

    CppSQLite3Statement statement = db.compileStatement("select name from p where id = ?");
    statement.bind(1, 3);
    // The temporary query lives to the end of this full expression, so the returned text is still
    // valid while it is compared.
    EXPECT_STREQ(statement.execQuery().getStringField(0), "网银");
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    statement.reset();
    statement.bind(1, 1);
    EXPECT_STREQ(statement.execQuery().getStringField(0), "it's");
    statement.finalize();

    CppSQLite3Table table = db.getTable("select id, name from p order by id");
    ASSERT_EQ(table.numRows(), 3);
    // Rows count from 0, so row 2 is the one with id 3. Unlike a query, the table can also go
    // back, as the move to row 1 below does.
    table.setRow(2);
    EXPECT_EQ(table.getIntField("id"), 3);
    EXPECT_STREQ(table.fieldValue(1), "网银");
    table.setRow(1);
    EXPECT_TRUE(table.fieldIsNull(1));
}

TEST(SqlitePeer, WrittenByTheWrapperReadBySqlite3) {
    testsupport::ScratchDir dir{"sqlite-peer"};
    const std::string path = dir.file("mine.db");
    {
        // The inner block destroys the statement and then the connection before the sqlite3
        // program opens the file.
        CppSQLite3DB db;
        db.open(path.c_str());
        db.execDML("create table w(k TEXT primary key, n INTEGER)");
        CppSQLite3Statement insert = db.compileStatement("insert into w values(?, ?)");
        for (int i = 0; i < 3; ++i) {
            // The temporary string is gone before execDML() runs, so bind() has to keep its own
            // copy of the text.
            insert.bind(1, ("key'" + std::to_string(i)).c_str());
            insert.bind(2, i * 10);
            // No reset() is called between rounds: execDML() leaves the statement ready for new
            // bindings.
            insert.execDML();
        }
    }
    EXPECT_EQ(Sqlite3Peer(path, "select k, n from w order by n"), "key'0|0\nkey'1|10\nkey'2|20\n");
    EXPECT_EQ(Sqlite3Peer(path, "pragma integrity_check"), "ok\n");
}
