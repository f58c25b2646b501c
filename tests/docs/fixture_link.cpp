// fixture_link.cpp - the child-process harness of the start-up tests,
// compiled into this program too: the documentation's start-up examples run
// in children of their own, as the start-up's own tests do.
#include "startup/fixture.cpp"
