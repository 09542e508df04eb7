// The machine's proxy settings would send the tests' loopback traffic elsewhere: every test
// starts from none (an empty variable counts as not set), and the tests about proxies set
// their own. Programs the tests start inherit this.

#include "support/TlsFixture.h"

namespace {

const brondle::test::ScopedEnv kNoMachineProxy[] = {
    {"http_proxy", ""}, {"https_proxy", ""}, {"HTTPS_PROXY", ""}, {"all_proxy", ""},
    {"ALL_PROXY", ""},  {"no_proxy", ""},    {"NO_PROXY", ""},
};

}  // namespace
