/* The bare form of the journal's work for one transfer, for the journal's benchmark: a row
   inserted at the start and updated at the end with plain SQLite calls on a database set up as
   the journal's is, and the SHA-256 of the program in one call, with the library the journal
   hashes with. */

#include <nettle/sha2.h>
#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include "bare_journal.h"

int bare_journal_open(const char* path, sqlite3** db) {
    if (sqlite3_open(path, db) != SQLITE_OK) return -1;
    return sqlite3_exec(*db,
                        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                        "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, started TEXT, ended TEXT, name TEXT,"
                        " bytes INTEGER, sha256 TEXT, result TEXT);",
                        NULL, NULL, NULL) == SQLITE_OK
               ? 0
               : -1;
}

int bare_journal_transfer(sqlite3* db, const char* name, const unsigned char* program, size_t size) {
    sqlite3_stmt* insert = NULL;
    sqlite3_stmt* update = NULL;
    unsigned char digest[SHA256_DIGEST_SIZE];
    char hex[2 * SHA256_DIGEST_SIZE + 1];
    struct sha256_ctx sha;
    int ok = 0;

    if (sqlite3_prepare_v2(db, "INSERT INTO t (started, name) VALUES ('2026-01-01T00:00:00.000Z', ?1)", -1, &insert,
                           NULL) != SQLITE_OK)
        return -1;
    sqlite3_bind_text(insert, 1, name, -1, SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_finalize(insert);
    if (!ok) return -1;
    const sqlite3_int64 row = sqlite3_last_insert_rowid(db);

    sha256_init(&sha);
    sha256_update(&sha, size, program);
    sha256_digest(&sha, sizeof digest, digest);
    for (unsigned int i = 0; i < sizeof digest; ++i) snprintf(hex + 2 * i, 3, "%02x", digest[i]);

    if (sqlite3_prepare_v2(db, "UPDATE t SET ended = '2026-01-01T00:00:01.000Z', bytes = ?1, sha256 = ?2, result = 'done' WHERE id = ?3",
                           -1, &update, NULL) != SQLITE_OK)
        return -1;
    sqlite3_bind_int64(update, 1, (sqlite3_int64)size);
    sqlite3_bind_text(update, 2, hex, -1, SQLITE_STATIC);
    sqlite3_bind_int64(update, 3, row);
    ok = sqlite3_step(update) == SQLITE_DONE;
    sqlite3_finalize(update);
    return ok ? 0 : -1;
}
