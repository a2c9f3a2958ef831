#pragma once
/* The bare journal of the journal's benchmark (bare_journal.c). */

#include <sqlite3.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

int bare_journal_open(const char* path, sqlite3** db);
int bare_journal_transfer(sqlite3* db, const char* name, const unsigned char* program, size_t size);

#ifdef __cplusplus
}
#endif
