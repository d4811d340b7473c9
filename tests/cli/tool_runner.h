// Running the built extraseg program from a test: a scratch directory, file
// helpers, and one call that runs the tool and returns what it printed.
#ifndef EXTRASEG_TESTS_CLI_TOOL_RUNNER_H
#define EXTRASEG_TESTS_CLI_TOOL_RUNNER_H

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace extraseg::testing {

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "extraseg-cli-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

template <typename Bytes>
void WriteFile(const std::string &file, const Bytes &bytes) {
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct ToolRun {
    int status = -1;  // the exit status
    std::string out;  // standard output
    std::string err;  // standard error
};

inline std::string ShellQuoted(const std::string &word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs the tool at EXTRASEG_TOOL with `args` in `dir`, with `input` as its
// standard input, after the shell commands `setup` (limits, traps; run by
// /bin/sh in the same shell, so that they bind the tool).
inline ToolRun RunToolAfter(const std::string &setup, const ScratchDir &dir, const std::vector<std::string> &args,
                            const std::string &input = "") {
    const std::string in = dir / ".stdin", out = dir / ".stdout", err = dir / ".stderr";
    WriteFile(in, input);
    std::string command = "cd " + ShellQuoted(dir.path().string()) + " && " + setup + " " + ShellQuoted(EXTRASEG_TOOL);
    for (const std::string &arg : args) command += " " + ShellQuoted(arg);
    command += " <" + ShellQuoted(in) + " >" + ShellQuoted(out) + " 2>" + ShellQuoted(err);
    const int raw = std::system(command.c_str());
    ToolRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(err);
    return run;
}

inline ToolRun RunTool(const ScratchDir &dir, const std::vector<std::string> &args, const std::string &input = "") {
    return RunToolAfter("", dir, args, input);
}

// Runs the tool as RunTool does, but with standard error on a terminal made
// by script(1); `err` is what the terminal showed. Returns false when script
// is not installed.
inline bool RunToolOnTerminal(const ScratchDir &dir, const std::vector<std::string> &args, ToolRun &run) {
    if (std::system("command -v script >/dev/null 2>&1") != 0) return false;
    const std::string out = dir / ".stdout", tty = dir / ".tty";
    std::string inner = "cd " + ShellQuoted(dir.path().string()) + " && " + ShellQuoted(EXTRASEG_TOOL);
    for (const std::string &arg : args) inner += " " + ShellQuoted(arg);
    inner += " >" + ShellQuoted(out);
    const std::string command = "script -qec " + ShellQuoted(inner) + " /dev/null </dev/null >" + ShellQuoted(tty);
    const int raw = std::system(command.c_str());
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = ReadFile(out);
    run.err = ReadFile(tty);
    return true;
}

}  // namespace extraseg::testing

#endif  // EXTRASEG_TESTS_CLI_TOOL_RUNNER_H
