// The test program's output goes unbuffered on Windows: the C runtime holds a piped stdout
// in a block buffer until exit, so a test program that dies takes everything it printed
// with it, and a run that shows nothing would not tell a crash from a program that never
// started.
#include <cstdio>

namespace {

[[maybe_unused]] const int kUnbuffered = std::setvbuf(stdout, nullptr, _IONBF, 0);

}  // namespace
