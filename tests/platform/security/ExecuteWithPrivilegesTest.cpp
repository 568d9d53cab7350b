/*
 * Runs real tools through the execute-with-privileges entry point, which is looked up by name in
 * the dynamic symbol table, under a granting FixedAuthorizationPolicy. The tests run only as root.
 * The run helper passes a NUL-terminated argv, takes the returned stream and learns the child's
 * pid from the stream's owner. It then reads all output, closes the stream and reaps the child for
 * its exit code. The print-arguments tool writes NUL-ended fields, a first field expected to be
 * "0", then the working directory, then each argument; splitFields recovers them.
 */
#include "platform/security/ExecuteWithPrivileges.h"
#include "platform/security/FixedAuthorizationPolicy.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lmt {
namespace {

// Splits on NUL and keeps only fields that end with one; any text after the last NUL is dropped.
// For example, "a\0b\0" gives {a, b}, "" gives nothing, and an empty argument survives as an empty
// field.
std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
        fields.push_back(text.substr(start, end - start));
    return fields;
}

// Reads until fread returns 0, which happens at end of stream or on error; the two cases are not
// told apart.
std::string readAll(FILE* stream) {
    std::string text;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), stream)) > 0)
        text.append(buffer, count);
    return text;
}

class ExecuteWithPrivilegesTest : public ::testing::Test {
protected:
    // A skip here comes before the reference is created, so TearDown finds authorization nullptr
    // and frees nothing.
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "runs tools directly only as root; the polkit test covers other users";
        AuthorizationServices::setPolicy(policy);
        execute = reinterpret_cast<ExecuteWithPrivilegesFunction>(
            dlsym(RTLD_DEFAULT, executeWithPrivilegesSymbol));
        // A null lookup stops the test, since every test calls through execute.
        ASSERT_NE(execute, nullptr) << "the entry point is not in the dynamic symbol table";
        ASSERT_EQ(AuthorizationServices::create(nullptr, 0, &authorization),
                  AuthorizationStatus::success);
    }
    void TearDown() override {
        if (authorization != nullptr)
            AuthorizationServices::free(authorization, 0);
        AuthorizationServices::setPolicy(nullptr);
    }

    // The outcome of one run. exitCode stays -1 unless the child was reaped after a normal exit,
    // and owner and output stay empty when the call fails.
    struct Run {
        OSStatus status = AuthorizationStatus::internal;
        std::string output;
        pid_t owner = 0;
        int exitCode = -1;
    };

    // Arguments are taken by value so that data() yields writable char* pointers that stay valid
    // for the whole call.
    Run run(const char* tool, std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        FILE* stream = nullptr;
        Run result;
        result.status = execute(authorization, tool, 0, argv.data(), &stream);
        if (result.status != AuthorizationStatus::success)
            return result;
        // The stream's descriptor has the child as its owner, which is how the caller learns the
        // pid to reap.
        result.owner = fcntl(fileno(stream), F_GETOWN);
        result.output = readAll(stream);
        fclose(stream);
        int status = 0;
        // Only a normal exit is recorded; a child ended by a signal leaves exitCode at -1.
        if (waitpid(result.owner, &status, 0) == result.owner && WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        return result;
    }

    std::shared_ptr<FixedAuthorizationPolicy> policy =
        std::make_shared<FixedAuthorizationPolicy>(AuthorizationStatus::success);
    ExecuteWithPrivilegesFunction execute = nullptr;
    AuthorizationRef authorization = nullptr;
};

// Arguments with spaces, quotes, shell syntax, an empty string, "--" and "*" must arrive
// unchanged. The policy receives one admin-right request whose value is the tool path.
TEST_F(ExecuteWithPrivilegesTest, ToolGetsEveryArgumentIntactAndItsOutputIsTheStream) {
    const std::vector<std::string> arguments{
        "-R", "two words", "it's \"quoted\"", "a; rm -rf /tmp/x", "$(id)", "", "--", "*"};
    Run result = run(PRINT_ARGUMENTS_TOOL, arguments);
    ASSERT_EQ(result.status, AuthorizationStatus::success);
    EXPECT_EQ(result.exitCode, 0) << "the stream's owner is the child the caller can reap";
    std::vector<std::string> fields = splitFields(result.output);
    ASSERT_EQ(fields.size(), arguments.size() + 2);
    EXPECT_EQ(fields[0], "0");
    EXPECT_EQ(fields[1], std::filesystem::current_path().string());
    EXPECT_EQ(std::vector<std::string>(fields.begin() + 2, fields.end()), arguments);
    // The right asked for is the administrator right, qualified by the tool.
    ASSERT_EQ(policy->requests().size(), 1u);
    EXPECT_EQ(policy->requests()[0].right.name, "system.privilege.admin");
    EXPECT_EQ(policy->requests()[0].right.value, PRINT_ARGUMENTS_TOOL);
}

// Each exit status is the tool's own, and the two runs get different child pids.
TEST_F(ExecuteWithPrivilegesTest, ExitCodeIsTheToolsAndTheChildRunsInTheCurrentDirectory) {
    Run three = run("/bin/sh", {"-c", "pwd; read line; exit 3"});
    ASSERT_EQ(three.status, AuthorizationStatus::success);
    EXPECT_EQ(three.exitCode, 3);
    EXPECT_EQ(three.output, std::filesystem::current_path().string() + "\n");
    Run zero = run("/bin/true", {});
    ASSERT_EQ(zero.status, AuthorizationStatus::success);
    EXPECT_EQ(zero.exitCode, 0);
    EXPECT_GT(zero.owner, 0);
    EXPECT_NE(zero.owner, three.owner);
}

// A refused answer is returned unchanged and the stream stays null. waitpid with WNOHANG returning
// -1 shows that no child process exists.
TEST_F(ExecuteWithPrivilegesTest, RefusedRightStartsNothing) {
    for (OSStatus answer : {AuthorizationStatus::denied, AuthorizationStatus::canceled}) {
        policy->setAnswer(answer);
        FILE* stream = nullptr;
        char* const arguments[] = {nullptr};
        EXPECT_EQ(execute(authorization, "/bin/true", 0, arguments, &stream), answer);
        EXPECT_EQ(stream, nullptr);
    }
    // No child was left to reap.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// A null tool path, nonzero flags, a null reference, a missing path, a directory and a plain file
// are each refused. Every one leaves the stream null and no child to reap.
TEST_F(ExecuteWithPrivilegesTest, BadCallsAreRefusedWithTheirStatus) {
    FILE* stream = nullptr;
    char* const arguments[] = {nullptr};
    EXPECT_EQ(execute(authorization, nullptr, 0, arguments, &stream),
              AuthorizationStatus::invalidPointer);
    EXPECT_EQ(execute(authorization, "/bin/true", 1, arguments, &stream),
              AuthorizationStatus::invalidFlags);
    EXPECT_EQ(execute(nullptr, "/bin/true", 0, arguments, &stream),
              AuthorizationStatus::invalidRef);
    EXPECT_EQ(execute(authorization, "/nonexistent/tool", 0, arguments, &stream),
              AuthorizationStatus::toolExecuteFailure);
    EXPECT_EQ(execute(authorization, "/tmp", 0, arguments, &stream),
              AuthorizationStatus::toolExecuteFailure);
    EXPECT_EQ(execute(authorization, "/etc/hostname", 0, arguments, &stream),
              AuthorizationStatus::toolExecuteFailure);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// A null argument list is accepted, and only the two leading fields come back.
TEST_F(ExecuteWithPrivilegesTest, AbsentArgumentListRunsTheToolWithNoArguments) {
    FILE* stream = nullptr;
    ASSERT_EQ(execute(authorization, PRINT_ARGUMENTS_TOOL, 0, nullptr, &stream),
              AuthorizationStatus::success);
    pid_t child = fcntl(fileno(stream), F_GETOWN);
    EXPECT_EQ(splitFields(readAll(stream)).size(), 2u);
    fclose(stream);
    EXPECT_EQ(waitpid(child, nullptr, 0), child);
}

} // namespace
} // namespace lmt
