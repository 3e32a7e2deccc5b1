// Every test of this binary runs against a private configuration store:
// the runtime root is set before any test reads it.
#include "common/test_root.h"
#include <cstdlib>
#include <string>

namespace {

const bool g_root_set = [] {
    return !zeq_test::test_root("zeq-unit-sip").empty();
}();

} // namespace
