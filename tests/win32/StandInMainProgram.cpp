// A stand-in for the main program in the Windows end-to-end run: it records the arguments it
// was started with and the folder it was started in, one a line, into "started-with.txt"
// beside itself, and ends.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  char exe[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string record = exe;
  record.erase(record.rfind('\\') + 1);
  record += "started-with.txt";
  char cwd[MAX_PATH] = {};
  ::GetCurrentDirectoryA(MAX_PATH, cwd);
  std::FILE* out = std::fopen(record.c_str(), "wb");
  if (out == nullptr) return 1;
  std::fprintf(out, "cwd=%s\n", cwd);
  for (int i = 1; i < argc; ++i) std::fprintf(out, "arg=%s\n", argv[i]);
  std::fclose(out);
  return 0;
}
