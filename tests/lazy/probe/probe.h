#pragma once
// A library of the tests' own, loaded through the stubs of lazy/: its functions take their
// arguments in every kind of register and on the stack, and give back what they were given.

extern "C" {

struct KaldProbePair {
    long first;
    long second;
};

// Every argument into one number, each at a place of its own: a value that went astray shows.
double kald_probe_mix(int a, long b, int c, long d, int e, long f, int g, long h, double x0, double x1,
                      double x2, double x3, double x4, double x5, double x6, double x7, double x8);
// Returned in two registers.
KaldProbePair kald_probe_pair(long first, long second);
// How often kald_probe_mix was called.
int kald_probe_calls();

// Of a library that is nowhere: only its stub exists.
int kald_absent_call(int);
}
