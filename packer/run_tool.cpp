/*
 * Starts the tool with the packer's own environment, waits for it to end and turns a bad outcome
 * into a failure exception.
 */
#include "packer/run_tool.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "packer/pack_error.h"

extern char** environ;

namespace zorvan {

void run_tool(const std::vector<std::string>& argv, const std::string& what) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's descriptor 1 is redirected; this process keeps its own.
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so errno is not consulted here.
  if (error != 0) throw failure(with_errno(what + ": cannot run " + argv[0], error));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal handled during the wait gives EINTR while the child still runs, so the wait is
    // repeated.
    if (errno != EINTR) throw failure(with_errno(what + ": cannot wait for " + argv[0], errno));
  }
  if (WIFSIGNALED(status)) throw failure(what + " failed: " + argv[0] + " ended by signal " + std::to_string(WTERMSIG(status)));
  if (WEXITSTATUS(status) != 0)
    throw failure(what + " failed: " + argv[0] + " exited with " + std::to_string(WEXITSTATUS(status)));
}

}  // namespace zorvan
