/* The bare form of the journal's rows: see bare_rows.h. */

#include "bare_rows.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdio.h>

#define STARTED "2027-01-02T08:00:00.000Z"
#define ENDED "2027-01-02T08:00:01.000Z"
#define SHA256 "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"

/* The name index stores no text of its own: it refers to bare by id, and the trigger feeds it at
   each insert. No update trigger is needed while the UPDATE leaves dos_name and host_path alone;
   one that changed them would put the index out of step. */
static const char* const kSqliteTable =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS bare (id INTEGER PRIMARY KEY, key TEXT UNIQUE, server TEXT, started TEXT NOT NULL,"
    " ended TEXT, direction TEXT NOT NULL, port TEXT NOT NULL, settings TEXT NOT NULL, machine TEXT,"
    " host_path TEXT NOT NULL, dos_name TEXT NOT NULL, line_bytes INTEGER, program_bytes INTEGER, blocks INTEGER,"
    " sha256 TEXT, parity_faults INTEGER, parity_blocks TEXT, line_errors INTEGER, result TEXT, program INTEGER);"
    /* the journal's own indexes, which its view's searches need */
    "CREATE INDEX IF NOT EXISTS bare_machine ON bare (machine, id);"
    "CREATE INDEX IF NOT EXISTS bare_program ON bare (program, id);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS bare_names USING fts5(dos_name, host_path, content='bare', content_rowid='id',"
    " tokenize='trigram case_sensitive 1', detail='none', columnsize=0);"
    "CREATE TRIGGER IF NOT EXISTS bare_named AFTER INSERT ON bare BEGIN"
    " INSERT INTO bare_names (rowid, dos_name, host_path) VALUES (new.id, new.dos_name, new.host_path); END;";

/* Sent as one PQexec string, so it runs as a single transaction. The message level hides the
   notices that IF NOT EXISTS gives on later rounds, and pg_trgm must come before the two gin
   indexes that use its operator class. */
static const char* const kPostgresTable =
    "SET client_min_messages TO warning;"
    "CREATE TABLE IF NOT EXISTS bare (id bigserial PRIMARY KEY, key text UNIQUE, server text, started text NOT NULL,"
    " ended text, direction text NOT NULL, port text NOT NULL, settings text NOT NULL, machine text,"
    " host_path text NOT NULL, dos_name text NOT NULL, line_bytes bigint, program_bytes bigint, blocks bigint,"
    " sha256 text, parity_faults bigint, parity_blocks text, line_errors bigint, result text, program bigint);"
    /* the journal's own indexes, which its view's searches need */
    "CREATE INDEX IF NOT EXISTS bare_started ON bare (started);"
    "CREATE INDEX IF NOT EXISTS bare_machine ON bare (machine, id);"
    "CREATE INDEX IF NOT EXISTS bare_program ON bare (program, id);"
    "CREATE EXTENSION IF NOT EXISTS pg_trgm;"
    "CREATE INDEX IF NOT EXISTS bare_dos_name ON bare USING gin (dos_name gin_trgm_ops);"
    "CREATE INDEX IF NOT EXISTS bare_host_path ON bare USING gin (host_path gin_trgm_ops);";

/* The placeholders are macro arguments because SQLite is given ?1 and PostgreSQL $1; adjacent
   literals then join into one statement. The columns ended, sha256 and result are not named, so
   they stay NULL until the update. */
#define INSERT_SQL(P1, P2, P3)                                                                                     \
    "INSERT INTO bare (key, server, started, direction, port, settings, machine, host_path, dos_name, line_bytes," \
    " program_bytes, blocks, parity_faults, parity_blocks, line_errors, program) VALUES (" P1 ", 'hall-1', '"     \
    STARTED "', 'receive', '/dev/ttyUSB0', '9600,N,8,1,BIN,CS0,RS', 'lathe-2', '/srv/nc/O1001.NC', " P2                \
    ", 0, 0, 0, 0, '', 0, 1001)"
/* The digest is a fixed text, so the loops time row writes and no hashing. The row is found by its
   key, through the index that UNIQUE makes. */
#define UPDATE_SQL(P1)                                                                                      \
    "UPDATE bare SET ended = '" ENDED "', line_bytes = 3, program_bytes = 3, blocks = 1, sha256 = '" SHA256 \
    "', result = 'done' WHERE key = " P1

/* Runs an insert and an update for each row with no BEGIN, so each statement commits by itself.
   The keys restart at bare-0 on every call, so a file that already holds these rows fails at the
   first insert. */
int bare_rows_sqlite(const char* path, int rows) {
    sqlite3* db = NULL;
    sqlite3_stmt* insert = NULL;
    sqlite3_stmt* update = NULL;
    /* The order matters: preparing a statement needs the table to exist, and && stops at the first
       failure. */
    int ok = sqlite3_open(path, &db) == SQLITE_OK && sqlite3_exec(db, kSqliteTable, NULL, NULL, NULL) == SQLITE_OK &&
             sqlite3_prepare_v2(db, INSERT_SQL("?1", "?2", ""), -1, &insert, NULL) == SQLITE_OK &&
             sqlite3_prepare_v2(db, UPDATE_SQL("?1"), -1, &update, NULL) == SQLITE_OK;
    char key[32];
    for (int i = 0; ok && i < rows; ++i) {
        snprintf(key, sizeof key, "bare-%d", i);
        /* SQLITE_STATIC makes SQLite keep the pointer, so key must stay unchanged until the step
           is done; it is rewritten only in the next pass. */
        sqlite3_bind_text(insert, 1, key, -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, "O1001.NC", -1, SQLITE_STATIC);
        /* A stepped statement must be reset before it can take new bindings in the next pass. */
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
        sqlite3_bind_text(update, 1, key, -1, SQLITE_STATIC);
        ok = ok && sqlite3_step(update) == SQLITE_DONE && sqlite3_reset(update) == SQLITE_OK;
    }
    /* The message is read before the clean-up, which could replace it and ends by closing db. */
    if (!ok) fprintf(stderr, "bare SQLite: %s\n", db ? sqlite3_errmsg(db) : "out of memory");
    /* Finalizing NULL does nothing, so this also serves a failed prepare. Both statements must go
       before the close, which refuses while one is left. */
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    sqlite3_close(db);
    return ok ? 0 : -1;
}

/* Takes over the result: it is cleared here on success and failure alike, so callers can chain
   calls with && and free nothing. */
static int done(PGconn* conn, PGresult* result) {
    const int ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    if (!ok) fprintf(stderr, "bare libpq: %s", PQerrorMessage(conn));
    PQclear(result);
    return ok;
}

int bare_rows_postgres(const char* url, int round, int rows) {
    PGconn* conn = PQconnectdb(url);
    int ok = PQstatus(conn) == CONNECTION_OK;
    if (!ok) fprintf(stderr, "bare libpq: %s", PQerrorMessage(conn));
    ok = ok && done(conn, PQexec(conn, kPostgresTable)) &&
         done(conn, PQprepare(conn, "insert", INSERT_SQL("$1", "$2", ""), 2, NULL)) &&
         done(conn, PQprepare(conn, "update", UPDATE_SQL("$1"), 1, NULL));
    char key[32];
    for (int i = 0; ok && i < rows; ++i) {
        /* The table outlives the call, so the round keeps keys apart: round 2, row 5 is bare-2-5.
           Repeating a round number on the same table breaks the UNIQUE rule and ends the run. */
        snprintf(key, sizeof key, "bare-%d-%d", round, i);
        const char* values[2] = {key, "O1001.NC"};
        ok = done(conn, PQexecPrepared(conn, "insert", 2, values, NULL, NULL, 0)) &&
             done(conn, PQexecPrepared(conn, "update", 1, values, NULL, NULL, 0));
    }
    /* Needed after a failed connection too, since the connection object still holds memory. */
    PQfinish(conn);
    return ok ? 0 : -1;
}
