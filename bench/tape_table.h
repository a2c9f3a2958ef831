/* The tape code tables of the bare baselines, built the way the program's own are: the
 * characters that carry their parity bit on the line, each with bit 7 set there. */
#ifndef KALD_BENCH_TAPE_TABLE_H
#define KALD_BENCH_TAPE_TABLE_H

#include <stddef.h>

static const unsigned char kParityCarriers[] = {'1', '2', '4', '7', '8', 'C', 'E', 'F', 'I', 'J', 'L',
                                                'O', 'Q', 'R', 'T', 'W', 'X', 0x7F, 0x08, 0x0D, ' ', '%',
                                                ')', '/', '#', '&', '*', ',', ';', '=', '>', '@'};

/* Plain code to line code (send) and line code to plain code (receive, with ":" as "O"). */
static void build_tables(unsigned char tx[256], unsigned char rx[256]) {
    for (int b = 0; b < 256; ++b) tx[b] = rx[b] = (unsigned char)b;
    for (size_t i = 0; i < sizeof kParityCarriers; ++i) {
        tx[kParityCarriers[i]] = kParityCarriers[i] | 0x80;
        rx[kParityCarriers[i] | 0x80] = kParityCarriers[i];
    }
    rx[':'] = 'O';
}

#endif
