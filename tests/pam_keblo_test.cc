// pam_keblo through libpam itself: a service file in a scratch directory
// (pam_start_confdir), the prompts answered from a table, what the user is
// told and what is logged taken down. Nothing in /etc is read or changed.
#include <gtest/gtest.h>
#include <security/pam_appl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "process.h"

// libpam logs through syslog(3) (__syslog_chk where it is built fortified):
// the test binary's own take the lines down.
namespace {
// Guards `logged`. Take locks it on whatever thread logs, so a test must not hold it while it runs
// a change: the mutex is not recursive, and a line logged on the same thread would lock it twice.
std::mutex log_mutex;
// Grows over the whole run of the binary, whichever test causes the lines, so a test that looks at
// it clears it first.
std::vector<std::string> logged;

// Formats before it locks, so the mutex covers only the append. A line longer than 1023 bytes is
// cut there, and the priority is dropped by the callers.
void Take(const char* format, va_list args) {
  char line[1024];
  vsnprintf(line, sizeof line, format, args);
  const std::lock_guard<std::mutex> lock(log_mutex);
  logged.emplace_back(line);
}
}  // namespace

extern "C" void vsyslog(int, const char* format, va_list args) { Take(format, args); }
extern "C" void __vsyslog_chk(int, int, const char* format, va_list args) { Take(format, args); }
// The variadic forms must turn their arguments into a va_list before Take can use them; the second
// int is the fortify flag and plays no part here.
extern "C" void __syslog_chk(int, int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Take(format, args);
  va_end(args);
}
extern "C" void syslog(int, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Take(format, args);
  va_end(args);
}

namespace keblo {
namespace {

using namespace std::string_literals;

// Lives through one whole password change: Converse may be called several times in it, and `next`
// carries on from call to call, so a retry gets the answers after those already used.
struct Talk {
  std::vector<std::string> answers;  // to the prompts, in turn
  size_t next = 0;
  std::string shown;  // "?" for each prompt, "E:..." and "I:..." for each message, one a line
};

// The conversation function libpam calls back. The array and each answer pass to the caller, which
// releases them with free(), hence calloc and strdup. The zeroed array also leaves `resp` null for
// messages, which take no answer.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* context) {
  Talk* talk = static_cast<Talk*>(context);
  auto* replies = static_cast<struct pam_response*>(calloc(static_cast<size_t>(count), sizeof(struct pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
      case PAM_PROMPT_ECHO_ON:
        talk->shown += "?\n";
        // Once the answers run out, a prompt gets the empty string rather than an error, so a
        // prompt too many shows up as one more "?" in `shown`.
        replies[i].resp = strdup(talk->next < talk->answers.size() ? talk->answers[talk->next++].c_str() : "");
        break;
      case PAM_ERROR_MSG:
        talk->shown += "E:"s + messages[i]->msg + "\n";
        break;
      default:
        talk->shown += "I:"s + messages[i]->msg + "\n";
        break;
    }
  }
  *responses = replies;
  return PAM_SUCCESS;
}

struct Changed {
  int status;
  std::string shown;
};

// A password change by the stack in `service` (lines of a PAM service file,
// modules by their paths), with `answers` to its prompts.
Changed Change(const ScratchDir& dir, const std::string& service, const std::vector<std::string>& answers) {
  // The file's name must be the service name given to pam_start_confdir below, which looks for it
  // in this directory.
  dir.Write("keblo-test", service);
  // Must outlive the handle: libpam keeps the pointer to it and hands it to Converse at each call.
  Talk talk{answers, 0, ""};
  const struct pam_conv conversation = {Converse, &talk};
  pam_handle_t* pamh = nullptr;
  int status = pam_start_confdir("keblo-test", "alice", &conversation, dir.path().c_str(), &pamh);
  // Runs the stack twice, first with PAM_PRELIM_CHECK and then with PAM_UPDATE_AUTHTOK. If the
  // start failed, its status is the result and no module runs.
  if (status == PAM_SUCCESS) status = pam_chauthtok(pamh, 0);
  pam_end(pamh, status);
  return Changed{status, talk.shown};
}

// Negative, so it can't be taken for a PAM status, and different from the -1 that stands for a
// child's answer without a status line.
constexpr int kNotLoaded = -2;

// The same in a child process that runs as nobody, when this one is root;
// kNotLoaded when nobody may not load the module.
Changed ChangeAsNobody(const ScratchDir& dir, const std::string& service, const std::vector<std::string>& answers) {
  if (getuid() != 0) return Change(dir, service, answers);
  dir.Write("keblo-test", service);
  // Lets nobody enter the directory, to reach the service file and the lists in it.
  chmod(dir.path().c_str(), 0755);
  int out[2];
  if (pipe(out) != 0) abort();
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    // The group goes first: once the user is no longer root, setgid would be refused. The child
    // leaves by _exit throughout, so it runs none of the test binary's exit handlers and doesn't
    // flush its copied output buffers.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    // (A module in a build tree that only its owner may enter is not for
    // nobody to load.)
    if (access(PAM_KEBLO_MODULE, R_OK) != 0) _exit(0);
    const Changed changed = Change(dir, service, answers);
    // The status, a line end, then the transcript: an accepted change with two prompts is
    // "0\n?\n?\n". The transcript has line ends of its own, so the parent splits at the first one
    // only.
    const std::string text = std::to_string(changed.status) + "\n" + changed.shown;
    if (write(out[1], text.data(), text.size()) < 0) _exit(2);
    _exit(0);
  }
  // Without this the parent would itself hold a writing end open, and reading to the end of the
  // pipe would never finish.
  close(out[1]);
  const std::string text = ReadAllFrom(out[0]);
  // Waits only after reading, since a child blocked on a full pipe would never exit.
  waitpid(pid, nullptr, 0);
  const size_t line = text.find('\n');
  if (text.empty()) return Changed{kNotLoaded, ""};
  if (line == std::string::npos) return Changed{-1, text};
  return Changed{std::stoi(text.substr(0, line)), text.substr(line + 1)};
}

// With `requisite` a refusal ends the stack at once with the module's own status, so that is what
// Change returns. The module's path is joined in as a string literal.
std::string KebloLine(const std::string& options) {
  return "password requisite " PAM_KEBLO_MODULE " " + options + "\npassword required pam_permit.so\n";
}

const char kUnreadable[] =
    "E:The password lists could not be read, so no password can be checked: ask the administrator.\n";

TEST(PamKebloTest, RefusesWhatKebloRefusesAndSaysWhy) {
  ScratchDir dir;
  const std::string tcan = dir.Write("TCAN", "dragon\r\nLetMeIn\r\n");
  const std::string pwdcan = dir.Write("PWDCAN", "batter\r\n\xE9t\xE9\r\n");
  // The literal is split because "\xFEb" would be read as one hex escape, and the s suffix keeps
  // the zero bytes, at the first of which a plain C string would end.
  const std::string utf16 = dir.Write("UTF16", "\xFF\xFE" "b\0a\0"s);
  const std::string missing = dir.path() + "/missing";
  // `enforce_for_root` gives the table the same outcome whether or not root runs the tests.
  const std::string lists = "tcan=" + tcan + " pwdcan=" + pwdcan + " enforce_for_root";
  const std::string listed = "E:BAD PASSWORD: it is a listed password\n";
  const std::string holds = "E:BAD PASSWORD: it holds \"batter\", which no password may hold\n";
  const std::string asked = "?\n?\n";  // "New password:", "Retype new password:"
  // A list that is missing or a directory is expected to be refused before any prompt. The UTF-16
  // file and /proc/self/mem can be opened and fail only when their bytes are used, so there the
  // two prompts come first.
  struct Case {
    const char* name;
    std::string service;
    std::vector<std::string> answers;
    int status;
    std::string shown;
  } cases[] = {
      {"a good password", KebloLine(lists), {"correct-Horse", "correct-Horse"}, PAM_SUCCESS, asked},
      {"a listed password", KebloLine(lists), {"DRAGON", "DRAGON"}, PAM_AUTHTOK_ERR, asked + listed},
      {"a fragment, named as listed", KebloLine(lists), {"xBaTTeRx", "xBaTTeRx"}, PAM_AUTHTOK_ERR, asked + holds},
      {"asked again, then a good one", KebloLine(lists + " retry=3"), {"letmein", "letmein", "abatter", "abatter", "ok-now", "ok-now"},
       PAM_SUCCESS, asked + listed + asked + holds + asked},
      {"asked again, every time refused", KebloLine(lists + " retry=2"), {"dragon", "dragon", "batter", "batter"},
       PAM_AUTHTOK_ERR, asked + listed + asked + holds},
      {"quiet", KebloLine(lists + " quiet"), {"dragon", "dragon"}, PAM_AUTHTOK_ERR,
       asked + "E:BAD PASSWORD: it is not allowed\n"},
      {"bytes above 0x7F, as they are", KebloLine(lists), {"x\xE9t\xE9y", "x\xE9t\xE9y"}, PAM_AUTHTOK_ERR,
       asked + "E:BAD PASSWORD: it holds \"\xE9t\xE9\", which no password may hold\n"},
      {"no folding above Z", KebloLine(lists), {"x\xC9T\xC9y", "x\xC9T\xC9y"}, PAM_SUCCESS, asked},
      {"the empty password", KebloLine(lists), {"", ""}, PAM_SUCCESS, asked},
      {"use_authtok, a listed one", "password requisite " PAM_SET_TOKEN_MODULE " token=dragon\n" +
       KebloLine(lists + " use_authtok"), {}, PAM_AUTHTOK_ERR, listed},
      {"use_authtok, a good one", "password requisite " PAM_SET_TOKEN_MODULE " token=fine-one\n" +
       KebloLine(lists + " use_authtok"), {}, PAM_SUCCESS, ""},
      {"TCAN missing", KebloLine("tcan=" + missing + " pwdcan=" + pwdcan), {"fine", "fine"}, PAM_AUTHTOK_ERR,
       kUnreadable},
      {"PWDCAN missing", KebloLine("tcan=" + tcan + " pwdcan=" + missing), {"fine", "fine"}, PAM_AUTHTOK_ERR,
       kUnreadable},
      {"PWDCAN a directory", KebloLine("tcan=" + tcan + " pwdcan=" + dir.path()), {"fine", "fine"},
       PAM_AUTHTOK_ERR, kUnreadable},
      {"PWDCAN in UTF-16", KebloLine("tcan=" + tcan + " pwdcan=" + utf16), {"fine", "fine"}, PAM_AUTHTOK_ERR,
       asked + kUnreadable},
      {"TCAN unreadable", KebloLine("tcan=/proc/self/mem pwdcan=" + pwdcan), {"fine", "fine"}, PAM_AUTHTOK_ERR,
       asked + kUnreadable},
      {"no PWDCAN named", KebloLine("tcan=" + tcan), {"fine", "fine"}, PAM_SERVICE_ERR, ""},
      {"an unknown option, ignored", KebloLine(lists + " colour=blue"), {"dragon", "dragon"}, PAM_AUTHTOK_ERR,
       asked + listed},
  };
  for (const Case& c : cases) {
    const Changed changed = Change(dir, c.service, c.answers);
    EXPECT_EQ(changed.status, c.status) << c.name << ": " << changed.shown;
    // The whole transcript is compared, so the order and number of prompts count too: with
    // retry=2, two prompts, the first reason, two prompts, the second reason, and no third round.
    EXPECT_EQ(changed.shown, c.shown) << c.name;
  }
  // Root is warned and let through, unless enforce_for_root; anyone else is
  // refused.
  const std::string plain = "tcan=" + tcan + " pwdcan=" + pwdcan;
  if (getuid() == 0) {
    const Changed warned = Change(dir, KebloLine(plain), {"dragon", "dragon"});
    EXPECT_EQ(warned.status, PAM_SUCCESS);
    EXPECT_EQ(warned.shown, asked + listed);
  }
  const Changed user = ChangeAsNobody(dir, KebloLine(plain), {"dragon", "dragon"});
  if (user.status != kNotLoaded) {
    EXPECT_EQ(user.status, PAM_AUTHTOK_ERR) << user.shown;
    EXPECT_EQ(user.shown, asked + listed);
  }
}

// What is logged names the list, the user and the service, never a
// password, an entry or a fragment.
TEST(PamKebloTest, LogsNoPasswordNorEntry) {
  ScratchDir dir;
  const std::string tcan = dir.Write("TCAN", "Secret-Dragon\r\n");
  const std::string pwdcan = dir.Write("PWDCAN", "Batter-Frag\r\n");
  const std::string utf16 = dir.Write("UTF16", "\xFF\xFE" "b\0a\0"s);
  {
    // The lock has a scope of its own, as the changes below log through Take, which needs it.
    const std::lock_guard<std::mutex> lock(log_mutex);
    logged.clear();
  }
  const std::string lists = "tcan=" + tcan + " pwdcan=" + pwdcan + " enforce_for_root debug";
  Change(dir, KebloLine(lists), {"secret-dragon", "secret-dragon"});
  Change(dir, KebloLine(lists), {"x-batter-frag-y", "x-batter-frag-y"});
  Change(dir, KebloLine(lists), {"Unlisted-Word", "Unlisted-Word"});
  Change(dir, KebloLine("tcan=" + tcan + " pwdcan=" + utf16 + " debug"), {"Other-Word", "Other-Word"});
  const std::lock_guard<std::mutex> lock(log_mutex);
  std::string all;
  for (const std::string& line : logged) all += line + "\n";
  // The first letter is left off so that one needle finds both the listed and the typed spelling:
  // "ecret" is in "Secret-Dragon" and in "secret-dragon".
  for (const char* secret : {"ecret", "ECRET", "atter", "ATTER", "nlisted", "ther-W"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in:\n" << all;
  }
  // These also show that lines were taken down at all; with an empty log the loop above would pass
  // without testing anything.
  EXPECT_NE(all.find(utf16 + ": cannot be read"), std::string::npos) << all;
  EXPECT_NE(all.find("alice"), std::string::npos) << all;
  EXPECT_NE(all.find("keblo-test"), std::string::npos) << all;
}

// The module and keblo agree on every word: keblo's status 1 is a refused
// change, 0 an accepted one.
TEST(PamKebloTest, AnswersAsKebloDoesForEveryWord) {
  ScratchDir dir;
  // A fixed seed, so each run has the same lists and words and a failure can be repeated.
  std::mt19937 random(2027);
  const auto random_text = [&](size_t least, size_t most) {
    std::string s(least + random() % (most - least + 1), ' ');
    // Few different bytes, so that short words often hit an entry. \xE9 and \xC9 differ only in
    // the 0x20 bit, as a letter's two cases do, but must not be folded.
    for (char& c : s) c = "abAB\xE9\xC9z1-"[random() % 9];
    return s;
  };
  std::string tcan_bytes, pwdcan_bytes;
  // Every third line ends in a bare LF and the others in CRLF, so both programs must split mixed
  // line ends alike.
  for (int i = 0; i < 40; ++i) tcan_bytes += random_text(1, 5) + (i % 3 == 0 ? "\n" : "\r\n");
  for (int i = 0; i < 25; ++i) pwdcan_bytes += random_text(3, 5) + "\r\n";
  const std::string tcan = dir.Write("TCAN", tcan_bytes), pwdcan = dir.Write("PWDCAN", pwdcan_bytes);
  const std::string service = KebloLine("tcan=" + tcan + " pwdcan=" + pwdcan + " enforce_for_root");
  int refused = 0;
  for (int round = 0; round < 1500; ++round) {
    const std::string word = random_text(1, 9);
    const int keblo = RunProgram({KEBLO_BINARY, tcan, pwdcan, word}).status;
    const Changed changed = Change(dir, service, {word, word});
    // Any PAM status but these two becomes -1, and so fails against keblo's 0 or 1 instead of
    // passing for a refusal.
    ASSERT_EQ(changed.status == PAM_SUCCESS ? 0 : changed.status == PAM_AUTHTOK_ERR ? 1 : -1, keblo)
        << "word [" << word << "]: " << changed.shown;
    refused += keblo;
  }
  // Between a tenth and nine tenths of the 1500 words must be refused; otherwise the agreement
  // could come from two programs that give nearly every word the same answer.
  EXPECT_GT(refused, 150);
  EXPECT_LT(refused, 1350);
}

}  // namespace
}  // namespace keblo
