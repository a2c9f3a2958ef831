/* The bare form of the journal's rows, for its rate benchmark: each row inserted whole at a
   transfer's start and completed at its end, with statements prepared once, through plain
   SQLite and plain libpq calls, into a table with the journal's columns and indexes. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* rows rows into a new SQLite file at path, set up as the journal's; 0, or -1 with the reason
   on stderr. */
int bare_rows_sqlite(const char* path, int rows);
/* rows rows into a table of their own in the PostgreSQL database at url, which keeps the rows
   of the rounds before, as the journal's table does. */
int bare_rows_postgres(const char* url, int round, int rows);

#ifdef __cplusplus
}
#endif
