// Runs a command on a pseudo-terminal of its own and answers its prompts,
// as a person at a terminal would: each time what it wrote last ends in
// ": ", the next answer and a line end. Writes all it showed to standard
// output; ends with the command's status.
//   answer_prompts ANSWER... -- COMMAND [ARGUMENT]...
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::string> answers;
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) answers.emplace_back(argv[at]);
  if (at + 1 >= argc) {
    std::fprintf(stderr, "usage: answer_prompts ANSWER... -- COMMAND [ARGUMENT]...\n");
    return 2;
  }
  int terminal;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return 2;
  if (pid == 0) {
    execvp(argv[at + 1], argv + at + 1);
    _exit(127);
  }
  std::string shown;
  size_t next = 0, answered_at = 0;
  for (;;) {
    struct pollfd p = {terminal, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;  // (nothing for half a minute: no prompt is coming)
    char chunk[512];
    const ssize_t got = read(terminal, chunk, sizeof chunk);
    if (got <= 0) break;  // the command has ended (EIO once the other side is closed)
    shown.append(chunk, static_cast<size_t>(got));
    if (shown.size() > answered_at + 1 && shown.compare(shown.size() - 2, 2, ": ") == 0 && next < answers.size()) {
      const std::string line = answers[next++] + "\n";
      if (write(terminal, line.data(), line.size()) < 0) break;
      answered_at = shown.size();
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
