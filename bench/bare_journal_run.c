/* The bare baseline of a journal's cost to a whole process: what `kald send` does for its
 * journal, as one plain C process: the database opened and set up as the journal's is, one
 * row inserted and completed with the SHA-256 of the program, the database closed.
 * With "none" it only reads the program and ends: the same process without the journal's
 * work, so that the difference of the two is what the journal's work costs a process.
 *
 *   bare_journal_run DATABASE FILE [none]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bare_journal.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: bare_journal_run DATABASE FILE [none]\n");
        return 2;
    }
    FILE* in = fopen(argv[2], "rb");
    if (!in) {
        perror(argv[2]);
        return 1;
    }
    unsigned char* program = NULL;
    size_t size = 0, cap = 0;
    for (;;) {
        if (size == cap) {
            cap = cap ? 2 * cap : 65536;
            program = realloc(program, cap);
            if (!program) return 1;
        }
        size_t n = fread(program + size, 1, cap - size, in);
        if (n == 0) break;
        size += n;
    }
    fclose(in);
    if (argc == 4 && strcmp(argv[3], "none") == 0) return 0;
    sqlite3* db = NULL;
    if (bare_journal_open(argv[1], &db) != 0) return 1;
    int failed = bare_journal_transfer(db, "SMALL.NC", program, size);
    sqlite3_close(db);
    free(program);
    return failed ? 1 : 0;
}
