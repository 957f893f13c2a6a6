// A PAM password module for the tests only: sets the new password to its
// token=... argument, as a module that asks for it would.
#include <security/pam_modules.h>
#include <string.h>

extern "C" int pam_sm_chauthtok(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  if ((flags & PAM_UPDATE_AUTHTOK) == 0) return PAM_SUCCESS;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "token=", 6) == 0) return pam_set_item(pamh, PAM_AUTHTOK, argv[i] + 6);
  }
  return PAM_SERVICE_ERR;
}
