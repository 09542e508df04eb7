#include <string>
#include <vector>

#include "app/Tovlin.h"
#include "app/TargetFile.h"

int main(int argc, char** argv) {
  // A file size limit then ends the download with the error line, not the process.
  brondle::ReportFileSizeLimitAsWriteError();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return brondle::RunTovlin(args, brondle::DefaultTovlinEnvironment());
}
