// kebloflt.dll: a Windows password filter that screens each new password
// against keblo's two lists, with keblo's own screening, as
// `keblo.exe TCAN PWDCAN password` would from a batch file in the OEM code
// page. The Local Security Authority loads it (Notification Packages) and
// calls PasswordFilter from several threads; the lists' paths are read from
// HKLM\SOFTWARE\keblo at each call. It fails closed, keeps nothing between
// calls, wipes every copy of a password it makes, and lets no exception out.
#include <windows.h>
#include <ntsecapi.h>

#include <string>

#include "keblo.h"
#include "word_bytes_windows.h"

namespace {

constexpr NTSTATUS kSuccess = 0;

// A registry value of HKLM\SOFTWARE\keblo, REG_SZ or REG_EXPAND_SZ (expanded),
// in UTF-8; empty when it is missing or cannot be read.
std::string ListPath(const wchar_t* name) {
  // (RRF_RT_REG_SZ takes a REG_EXPAND_SZ too, expanded: asking for that type
  // by name needs RRF_NOEXPAND.)
  std::wstring wide(MAX_PATH, L'\0');
  LSTATUS got = ERROR_MORE_DATA;
  for (int tries = 0; tries < 4 && got == ERROR_MORE_DATA; ++tries) {
    DWORD size = static_cast<DWORD>(wide.size() * sizeof(wchar_t));
    got = RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\keblo", name, RRF_RT_REG_SZ, nullptr, &wide[0], &size);
    if (got == ERROR_MORE_DATA) wide.assign(size / sizeof(wchar_t) + MAX_PATH, L'\0');
  }
  if (got != ERROR_SUCCESS) return std::string();
  wide.resize(wcslen(wide.c_str()));
  if (wide.empty()) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 1) return std::string();
  std::string path(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.c_str(), -1, &path[0], bytes, nullptr, nullptr);
  path.resize(static_cast<size_t>(bytes - 1));
  return path;
}

std::wstring Wide(const std::string& utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  if (size <= 1) return std::wstring();
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], size);
  wide.resize(static_cast<size_t>(size - 1));
  return wide;
}

// An entry in the Application event log, source "keblo": what could not be
// used, for which account. Never a password, an entry or a fragment.
void Report(const std::wstring& what, const UNICODE_STRING* account) {
  std::wstring text = L"keblo's password filter refused a password change";
  if (account != nullptr && account->Buffer != nullptr) {
    text += L" for account ";
    text.append(account->Buffer, account->Length / sizeof(wchar_t));
  }
  text += L": " + what + L". No password can be checked until that is mended.";
  HANDLE log = RegisterEventSourceW(nullptr, L"keblo");
  if (log == nullptr) return;
  const wchar_t* strings[] = {text.c_str()};
  ReportEventW(log, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}

// Whether the password may be set: keblo's lists refuse it not.
BOOLEAN Screen(const UNICODE_STRING* account, const UNICODE_STRING* password) {
  const std::string tcan = ListPath(L"TCAN"), pwdcan = ListPath(L"PWDCAN");
  if (tcan.empty() || pwdcan.empty()) {
    Report(std::wstring(L"the registry value HKLM\\SOFTWARE\\keblo\\") + (tcan.empty() ? L"TCAN" : L"PWDCAN") +
               L" is missing or empty",
           account);
    return FALSE;
  }
  // The password in the OEM code page, as keblo.exe takes its word without
  // a console: at most 4 bytes for each UTF-16 unit (GB18030).
  const int length = password == nullptr || password->Buffer == nullptr ? 0 : password->Length / sizeof(wchar_t);
  const size_t room = 4 * static_cast<size_t>(length) + 1;
  char* bytes = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, room));
  if (bytes == nullptr) {
    Report(L"not enough memory to screen a password", account);
    return FALSE;
  }
  const int size = length == 0 ? 0 : platform::WordBytesIn(GetOEMCP(), password->Buffer, length, bytes,
                                                              static_cast<int>(room));
  BOOLEAN accept = FALSE;
  if (size < 0) {
    Report(L"Windows could not turn a password into the OEM code page", account);
  } else {
    keblo::ScreenOptions options;  // inside another program
    const keblo::Screened screened =
        keblo::Screen(tcan.c_str(), pwdcan.c_str(),
                      keblo::ByteView{reinterpret_cast<const unsigned char*>(bytes), static_cast<size_t>(size)},
                      options, nullptr);
    switch (screened.finding) {
      case keblo::Finding::kNotRefused:
        accept = TRUE;
        break;
      case keblo::Finding::kRefusedByPwdcan:
      case keblo::Finding::kRefusedByTcan:
        break;
      case keblo::Finding::kTcanNotOpened:
        Report(L"the list " + Wide(tcan) + L" (TCAN) cannot be opened", account);
        break;
      case keblo::Finding::kPwdcanNotOpened:
        Report(L"the list " + Wide(pwdcan) + L" (PWDCAN) cannot be opened", account);
        break;
      case keblo::Finding::kTcanUnreadable:
        Report(L"the list " + Wide(tcan) + L" (TCAN) cannot be read (a failed read, or UTF-16, not DOS text)",
               account);
        break;
      case keblo::Finding::kPwdcanUnreadable:
        Report(L"the list " + Wide(pwdcan) + L" (PWDCAN) cannot be read (a failed read, or UTF-16, not DOS text)",
               account);
        break;
      case keblo::Finding::kOutOfMemory:
        Report(L"not enough memory to screen a password", account);
        break;
    }
  }
  SecureZeroMemory(bytes, room);
  HeapFree(GetProcessHeap(), 0, bytes);
  return accept;
}

}  // namespace

extern "C" {

__declspec(dllexport) BOOLEAN NTAPI InitializeChangeNotify() { return TRUE; }

__declspec(dllexport) BOOLEAN NTAPI PasswordFilter(PUNICODE_STRING AccountName, PUNICODE_STRING FullName,
                                                   PUNICODE_STRING Password, BOOLEAN SetOperation) {
  (void)FullName;
  (void)SetOperation;
  try {
    return Screen(AccountName, Password);
  } catch (...) {
    return FALSE;
  }
}

__declspec(dllexport) NTSTATUS NTAPI PasswordChangeNotify(PUNICODE_STRING UserName, ULONG RelativeId,
                                                         PUNICODE_STRING NewPassword) {
  (void)UserName;
  (void)RelativeId;
  (void)NewPassword;
  return kSuccess;
}

}  // extern "C"
