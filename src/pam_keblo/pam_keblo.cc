// pam_keblo: a PAM password module that screens each new password against
// keblo's two lists, with keblo's own screening, as
// `keblo TCAN PWDCAN password` would.
//
//   password requisite pam_keblo.so tcan=/etc/keblo/TCAN pwdcan=/etc/keblo/PWDCAN
//
// It is loaded into long-lived programs (sshd, display managers, web
// services) and called from their threads: it keeps nothing between calls,
// changes nothing of the process, and wipes every copy of a password it
// makes. It never logs a password, an entry or a fragment.
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "keblo.h"
#include "platform.h"

namespace {

struct Options {
  const char* tcan = nullptr;
  const char* pwdcan = nullptr;
  int retry = 1;
  bool enforce_for_root = false;
  bool use_authtok = false;
  bool quiet = false;
  bool debug = false;
};

// The module's arguments; false, with a log line, when a list is not named.
bool ParseOptions(pam_handle_t* pamh, int argc, const char** argv, Options* options) {
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    if (strncmp(a, "tcan=", 5) == 0) {
      options->tcan = a + 5;
    } else if (strncmp(a, "pwdcan=", 7) == 0) {
      options->pwdcan = a + 7;
    } else if (strncmp(a, "retry=", 6) == 0) {
      char* end = nullptr;
      const long n = strtol(a + 6, &end, 10);
      if (end == a + 6 || *end != '\0' || n < 1 || n > 100) {
        pam_syslog(pamh, LOG_ERR, "retry= takes a count from 1 to 100, not \"%s\"; 1 it is", a + 6);
      } else {
        options->retry = static_cast<int>(n);
      }
    } else if (strcmp(a, "enforce_for_root") == 0) {
      options->enforce_for_root = true;
    } else if (strcmp(a, "use_authtok") == 0) {
      options->use_authtok = true;
    } else if (strcmp(a, "quiet") == 0) {
      options->quiet = true;
    } else if (strcmp(a, "debug") == 0) {
      options->debug = true;
    } else {
      pam_syslog(pamh, LOG_ERR, "unknown option \"%s\", ignored", a);
    }
  }
  if (options->tcan == nullptr || *options->tcan == '\0' || options->pwdcan == nullptr ||
      *options->pwdcan == '\0') {
    pam_syslog(pamh, LOG_ERR, "both lists must be named: tcan=PATH pwdcan=PATH");
    return false;
  }
  return true;
}

const char kListsUnreadable[] =
    "The password lists could not be read, so no password can be checked: ask the administrator.";

// The user's name, for log lines (as the application set it: never asked
// for here).
const char* UserOf(pam_handle_t* pamh) {
  const void* user = nullptr;
  return pam_get_item(pamh, PAM_USER, &user) == PAM_SUCCESS && user != nullptr ? static_cast<const char*>(user) : "?";
}

// Refuses the change because a list cannot be used: the user is told to ask
// the administrator; the log names the list, the user and the service.
int ListsUnusable(pam_handle_t* pamh, const char* list, const char* why) {
  pam_syslog(pamh, LOG_ERR, "%s: %s; password change refused for user %s", list, why, UserOf(pamh));
  pam_error(pamh, "%s", kListsUnreadable);
  return PAM_AUTHTOK_ERR;
}

// Opens each list as keblo does, and closes it again.
int CheckListsOpen(pam_handle_t* pamh, const Options& options) {
  for (const char* list : {options.tcan, options.pwdcan}) {
    platform::ListFile file;
    if (!platform::OpenList(list, &file)) return ListsUnusable(pamh, list, "cannot be opened");
    platform::CloseList(file);
  }
  return PAM_SUCCESS;
}

// What the user is told of a refused password: the fragment it holds
// (bytes they typed themselves; control bytes shown as '?'), or that it is
// listed, never the listed entry itself.
std::string WhyRefused(const keblo::Screened& screened, const unsigned char* entry, bool quiet) {
  if (quiet) return "BAD PASSWORD: it is not allowed";
  if (screened.finding == keblo::Finding::kRefusedByTcan) return "BAD PASSWORD: it is a listed password";
  std::string fragment(reinterpret_cast<const char*>(entry), screened.entry_size);
  for (char& c : fragment) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  std::string text = "BAD PASSWORD: it holds \"" + fragment + "\", which no password may hold";
  explicit_bzero(&fragment[0], fragment.size());
  return text;
}

// Screens one password: PAM_SUCCESS when no list refuses it, PAM_AUTHTOK_ERR
// with the user told why when one does, and when a list cannot be used.
// *refused tells the first of these apart.
int ScreenPassword(pam_handle_t* pamh, const Options& options, const char* password, bool* refused) {
  *refused = false;
  const size_t size = strlen(password);
  unsigned char* entry = static_cast<unsigned char*>(malloc(size + 1));
  if (entry == nullptr) return ListsUnusable(pamh, "memory", "not enough for the screening");
  keblo::ScreenOptions screen_options;  // inside another program
  const keblo::Screened screened =
      keblo::Screen(options.tcan, options.pwdcan, keblo::ByteView{reinterpret_cast<const unsigned char*>(password), size},
                    screen_options, entry);
  int status = PAM_SUCCESS;
  switch (screened.finding) {
    case keblo::Finding::kNotRefused:
      if (options.debug) pam_syslog(pamh, LOG_DEBUG, "new password of user %s: not refused", UserOf(pamh));
      break;
    case keblo::Finding::kRefusedByPwdcan:
    case keblo::Finding::kRefusedByTcan: {
      *refused = true;
      if (options.debug) {
        pam_syslog(pamh, LOG_DEBUG, "new password of user %s: refused by %s", UserOf(pamh),
                   screened.finding == keblo::Finding::kRefusedByTcan ? "TCAN" : "PWDCAN");
      }
      std::string message = WhyRefused(screened, entry, options.quiet);
      pam_error(pamh, "%s", message.c_str());
      explicit_bzero(&message[0], message.size());
      status = PAM_AUTHTOK_ERR;
      break;
    }
    case keblo::Finding::kTcanNotOpened:
      status = ListsUnusable(pamh, options.tcan, "cannot be opened");
      break;
    case keblo::Finding::kPwdcanNotOpened:
      status = ListsUnusable(pamh, options.pwdcan, "cannot be opened");
      break;
    case keblo::Finding::kTcanUnreadable:
      status = ListsUnusable(pamh, options.tcan, "cannot be read (a failed read, or UTF-16, not DOS text)");
      break;
    case keblo::Finding::kPwdcanUnreadable:
      status = ListsUnusable(pamh, options.pwdcan, "cannot be read (a failed read, or UTF-16, not DOS text)");
      break;
    case keblo::Finding::kOutOfMemory:
      status = ListsUnusable(pamh, "memory", "not enough for the screening");
      break;
  }
  explicit_bzero(entry, size + 1);
  free(entry);
  return status;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pam_sm_chauthtok(pam_handle_t* pamh, int flags,
                                                                                  int argc, const char** argv) {
  try {
    Options options;
    if (!ParseOptions(pamh, argc, argv, &options)) return PAM_SERVICE_ERR;
    if ((flags & PAM_PRELIM_CHECK) != 0) return CheckListsOpen(pamh, options);
    if ((flags & PAM_UPDATE_AUTHTOK) == 0) return PAM_SERVICE_ERR;
    // Root is warned and let through, unless told otherwise or the password
    // has expired (as pam_pwquality does).
    const bool only_warn = getuid() == 0 && !options.enforce_for_root && (flags & PAM_CHANGE_EXPIRED_AUTHTOK) == 0;
    const int tries = options.use_authtok ? 1 : options.retry;
    for (int attempt = 0; attempt < tries; ++attempt) {
      const void* item = nullptr;
      const char* password = nullptr;
      int got;
      if (options.use_authtok) {
        got = pam_get_item(pamh, PAM_AUTHTOK, &item);
        password = static_cast<const char*>(item);
        if (got == PAM_SUCCESS && password == nullptr) got = PAM_AUTHTOK_ERR;
      } else {
        got = pam_get_authtok(pamh, PAM_AUTHTOK, &password, nullptr);
      }
      if (got != PAM_SUCCESS) {
        if (options.debug) pam_syslog(pamh, LOG_DEBUG, "no new password: %s", pam_strerror(pamh, got));
        return got;
      }
      bool refused;
      const int screened = ScreenPassword(pamh, options, password, &refused);
      if (!refused) return screened;
      if (only_warn) return PAM_SUCCESS;
      // Asked for again on the next round.
      if (!options.use_authtok) pam_set_item(pamh, PAM_AUTHTOK, nullptr);
    }
    return PAM_AUTHTOK_ERR;
  } catch (...) {
    return PAM_BUF_ERR;
  }
}
