// envrun_link.cpp - the environment-file runner helper of the environment
// language tests, compiled into this program too: the documentation's
// examples run through the same helper as the language's own tests.
#include "env/envrun.cpp"
