#ifndef TANDRY_TESTS_MSVC_RESULTS_H
#define TANDRY_TESTS_MSVC_RESULTS_H

// Runs every operation and both results tables; 0 when all answered right.
int runResults();

#endif  // TANDRY_TESTS_MSVC_RESULTS_H
