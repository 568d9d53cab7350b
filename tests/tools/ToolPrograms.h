// The stand-in tools as the tests run them: where the build leaves them, and a
// run that waits for the end and keeps what they printed.
#pragma once

#include "tests/support/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lmt::test {

inline const std::filesystem::path vidpontProgram =
    std::filesystem::path(LMT_PRODUCTS_DIR) / "Lumetra Skellar.app/Contents/MacOS/vidpont";
inline const std::filesystem::path cameraViewerProgram =
    std::filesystem::path(LMT_PRODUCTS_DIR) / "bin/camera-viewer";

struct ToolRun {
    std::optional<int> status; // none: still running when the time was up (then killed)
    std::string output;
    std::string error;
};

inline ToolRun runTool(const std::filesystem::path& program,
                       const std::vector<std::string>& arguments,
                       const std::map<std::string, std::string>& environment = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    ChildProcess process(program, arguments, environment);
    ToolRun run;
    run.status = process.wait(timeout);
    run.output = process.standardOutput();
    run.error = process.standardError();
    return run;
}

inline size_t lineCount(const std::string& text) {
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    return lines;
}

} // namespace lmt::test
