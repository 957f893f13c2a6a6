// Password changes through libpam and pam_keblo, one after another in one
// process, as a long-lived service makes them: the time per change and the
// resident memory after the first thousand and after the last.
//   pam_calls MODULE TCAN PWDCAN WORD COUNT [THREADS]
// Each change is a pam_start_confdir, a pam_chauthtok that answers both
// prompts with WORD, and a pam_end, on THREADS threads at once (default 1).
// MODULE pam_permit.so gives the cost of PAM itself. The module is kept
// loaded throughout, as by a service that has it open: PAM's own dlopen and
// dlclose at each change then only count references, and what grows is the
// module's.
#include <dlfcn.h>
#include <security/pam_appl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* word;

int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void*) {
  auto* replies = static_cast<struct pam_response*>(calloc(static_cast<size_t>(count), sizeof(struct pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) replies[i].resp = strdup(word);
  }
  *responses = replies;
  return PAM_SUCCESS;
}

long ResidentKib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: pam_calls MODULE TCAN PWDCAN WORD COUNT [THREADS]\n");
    return 2;
  }
  word = argv[4];
  if (argv[1][0] == '/' && dlopen(argv[1], RTLD_NOW) == nullptr) {
    std::fprintf(stderr, "pam_calls: %s\n", dlerror());
    return 2;
  }
  const long count = std::atol(argv[5]);
  const int threads = argc == 7 ? std::atoi(argv[6]) : 1;
  char dir[] = "/tmp/pam_calls.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 2;
  const std::string service = std::string(dir) + "/bench";
  std::ofstream(service) << "password requisite " << argv[1] << " tcan=" << argv[2] << " pwdcan=" << argv[3]
                         << " enforce_for_root\npassword required pam_permit.so\n";
  int last_status = 0;
  std::vector<double> in_chauthtok(static_cast<size_t>(threads), 0);
  const auto changes = [&](long n, int t) {
    for (long i = 0; i < n; ++i) {
      const struct pam_conv conversation = {Converse, nullptr};
      pam_handle_t* pamh = nullptr;
      int status = pam_start_confdir("bench", "alice", &conversation, dir, &pamh);
      const auto before = std::chrono::steady_clock::now();
      if (status == PAM_SUCCESS) status = pam_chauthtok(pamh, 0);
      in_chauthtok[static_cast<size_t>(t)] +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
      pam_end(pamh, status);
      last_status = status;
    }
  };
  const auto run = [&](long n) {
    std::vector<std::thread> others;
    for (int t = 1; t < threads; ++t) others.emplace_back(changes, n / threads, t);
    changes(n / threads, 0);
    for (std::thread& t : others) t.join();
  };
  run(1000);
  const long after_first = ResidentKib();
  for (double& t : in_chauthtok) t = 0;
  const auto start = std::chrono::steady_clock::now();
  run(count);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double chauthtok = 0;
  for (double t : in_chauthtok) chauthtok += t;
  std::printf("%ld changes on %d threads: %.1f us each, %.1f us of it in pam_chauthtok (%s), resident %ld KiB "
              "after 1000, %ld KiB after %ld more\n",
              count, threads, seconds * 1e6 * threads / static_cast<double>(count),
              chauthtok * 1e6 / static_cast<double>(count),
              last_status == PAM_SUCCESS ? "accepted" : "refused", after_first, ResidentKib(), count);
  unlink(service.c_str());
  rmdir(dir);
  return 0;
}
