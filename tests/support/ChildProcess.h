/*
 * Spawns a program directly with posix_spawn, with stdin read from /dev/null and stdout and stderr
 * redirected into two temporary files. It waits for the program to end, then reads both files into
 * a ProcessResult. The exit code is the program's own status, 128 plus the signal number when a
 * signal ended it, or -1 when spawning failed.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The current process's environment, passed on unchanged to the child.
extern char** environ;

namespace corvane::test
{
struct ProcessResult
{
    int exitCode = -1;
    juce::String out;
    juce::String err;
};

// Runs a program with the given arguments (no shell involved), capturing stdout and stderr.
inline ProcessResult runProcess (const juce::StringArray& command)
{
    const juce::TemporaryFile outFile, errFile;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, outFile.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen (&actions, 2, errFile.getFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    // Owns the argument strings so the char pointers in argv stay valid until posix_spawn returns;
    // argv ends with the null entry that exec expects.
    std::vector<std::string> storage;
    for (const auto& arg : command)
        storage.push_back (arg.toStdString());
    std::vector<char*> argv;
    for (auto& arg : storage)
        argv.push_back (arg.data());
    argv.push_back (nullptr);

    ProcessResult result;
    pid_t pid = 0;
    // argv[0] is used as a path exactly as given, with no PATH search.
    if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        // For example, a child killed by SIGKILL (9) reports 137.
        result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    }
    posix_spawn_file_actions_destroy (&actions);
    // Read only after waitpid, so the child has finished writing both files.
    result.out = outFile.getFile().loadFileAsString();
    result.err = errFile.getFile().loadFileAsString();
    return result;
}
} // namespace corvane::test
