#include <string>
#include <vector>

#include "app/Arguments.h"
#include "app/Tovlin.h"
#include "app/TargetFile.h"

int main(int argc, char** argv) {
  // A file size limit then ends the download with the error line, not the process.
  brondle::ReportFileSizeLimitAsWriteError();
  return brondle::RunTovlin(brondle::ProgramArguments(argc, argv), brondle::DefaultTovlinEnvironment());
}
