// A tool for the privileged-execution tests. Writes to standard output, each
// field ended by a NUL byte: its effective user id, its working directory, then
// every argument after argv[0].
#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string out = std::to_string(geteuid());
    out.push_back('\0');
    char cwd[4096];
    out += getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "?";
    out.push_back('\0');
    for (int index = 1; index < argc; ++index) {
        out += argv[index];
        out.push_back('\0');
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
