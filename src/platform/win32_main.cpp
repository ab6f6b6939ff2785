// The Windows entry of the console programs. The build compiles the
// program's portable `main` under the name tarn_utf8_main and links this
// wmain in front of it, which hardens the process and hands over the
// arguments as UTF-8 (WTF-8 where they are not valid UTF-16).
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32.h"

int tarn_utf8_main(int argc, char** argv);

int wmain(int argc, wchar_t** argv) {
  // Before anything can load a DLL: a program started from a Downloads folder
  // must never load a DLL planted beside it or in the current directory, so
  // only the system directory is searched from here on.
  if (!SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    std::fprintf(stderr, "cannot restrict the DLL search path (error %lu)\n", GetLastError());
    std::fflush(stderr);
    return 3;
  }
  // Output is UTF-8, as on every other system.
  SetConsoleOutputCP(CP_UTF8);

  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(tarn::platform::win32::from_wide(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return tarn_utf8_main(argc, pointers.data());
}
