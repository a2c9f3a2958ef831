/* The bare form of the journal's rows, for its rate benchmark: each row inserted whole at a
   transfer's start and completed at its end, with statements prepared once, through plain
   SQLite and plain libpq calls. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* rows rows into a new SQLite file at path, set up as the journal's; 0, or -1 with the reason
   on stderr. */
int bare_rows_sqlite(const char* path, int rows);
/* rows rows into a table of their own in the PostgreSQL database at url. */
int bare_rows_postgres(const char* url, int rows);

#ifdef __cplusplus
}
#endif
