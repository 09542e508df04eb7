#pragma once

#include <string>
#include <vector>

namespace brondle {

// The program's arguments after its own name, as main received them in AArgc and AArgv.
// On Windows the URL comes from the wide command line as UTF-8, so a host name typed in any
// code page ("bücher.example") reaches the host-name conversion as the characters typed;
// an "@file" source, the target and the options keep the system's code page, in which the
// files are opened.
std::vector<std::string> ProgramArguments(int AArgc, char** AArgv);

}  // namespace brondle
