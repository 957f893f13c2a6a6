// kebloflt.dll as the Local Security Authority calls it, run under Wine by
// scripts/test: loaded with LoadLibrary, its three exports found, the
// registry values set in the (scratch) prefix, and PasswordFilter called
// with UNICODE_STRINGs from a table; then its answers against keblo.exe's
// status on random words, and several calls at once against the same calls
// one at a time.
//   kebloflt_test KEBLOFLT.DLL KEBLO.EXE
//   kebloflt_test KEBLOFLT.DLL TCAN PWDCAN WORD COUNT
// The second: COUNT calls on those lists, with the time per call and the
// working set after the first thousand and after the last.
#include <windows.h>
#include <ntsecapi.h>
#include <psapi.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using Filter = BOOLEAN(NTAPI*)(PUNICODE_STRING, PUNICODE_STRING, PUNICODE_STRING, BOOLEAN);
// Set once by wmain, before the first call to Accepts and before the threads start, so they can
// all read it without a lock.
Filter password_filter;
int failures = 0;

// A failure is counted and the run goes on, so one bad answer does not hide the later ones. Where
// the next step needs what was checked, wmain tests it again and returns.
void Expect(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

// GetTempPathW ends its path with a backslash, so the folder's name follows directly. The result
// of CreateDirectoryW is not looked at: a folder left by an earlier run serves as well, since
// WriteList overwrites its files.
std::wstring TempDir() {
  wchar_t path[MAX_PATH];
  GetTempPathW(MAX_PATH, path);
  std::wstring dir = std::wstring(path) + L"kebloflt-test";
  CreateDirectoryW(dir.c_str(), nullptr);
  return dir;
}

// The bytes go out untranslated, so a list can hold OEM characters, NULs or a byte order mark. The
// file is opened without sharing, so it has to be closed before the filter can read it.
std::wstring WriteList(const std::wstring& dir, const wchar_t* name, const std::string& bytes) {
  const std::wstring path = dir + L"\\" + name;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD wrote = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
  CloseHandle(file);
  return path;
}

// RegSetKeyValueW makes the key if it is missing. The size is in bytes and takes in the final NUL:
// "abc" gives 8, and an empty string gives 2, a value that exists but is empty, unlike one removed
// by DeleteValue.
void SetValue(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
  RegSetKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\keblo", name, type, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void DeleteValue(const wchar_t* name) { RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\keblo", name); }

// UNICODE_STRING counts bytes, not characters: 10,000 characters give a Length of 20,000. No final
// NUL is counted, and an empty password goes in with a null buffer. The strings are locals because
// Buffer is not const and because several threads call this at once.
bool Accepts(const std::wstring& password) {
  std::wstring account = L"alice", full = L"Alice Example", copy = password;
  UNICODE_STRING a{static_cast<USHORT>(account.size() * 2), static_cast<USHORT>(account.size() * 2), &account[0]};
  UNICODE_STRING f{static_cast<USHORT>(full.size() * 2), static_cast<USHORT>(full.size() * 2), &full[0]};
  // (A UNICODE_STRING holds at most 32,767 characters.)
  UNICODE_STRING p{static_cast<USHORT>(copy.size() * 2), static_cast<USHORT>(copy.size() * 2),
                   copy.empty() ? nullptr : &copy[0]};
  return password_filter(&a, &f, &p, TRUE) != FALSE;
}

// keblo.exe's status for the word, started without a console as a service
// would be.
DWORD KebloStatus(const std::wstring& keblo, const std::wstring& tcan, const std::wstring& pwdcan,
                  const std::wstring& word) {
  // The quotes keep a path with spaces in one argument. The word is not escaped, so it must hold
  // no quote and not end in a backslash; the letters wmain draws from include neither.
  // CreateProcessW may write to this buffer, so it has to be a modifiable string.
  std::wstring line = L"\"" + keblo + L"\" \"" + tcan + L"\" \"" + pwdcan + L"\" \"" + word + L"\"";
  STARTUPINFOW start{};
  start.cb = sizeof start;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr,
                      nullptr, &start, &process)) {
    // 99 means no answer was had. It is above 1, so the caller's loop tries again.
    return 99;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 99;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

// The word list is shared and only read; each thread has its own answers, which must already be as
// long as the list, since CallAll writes by index.
struct Calls {
  const std::vector<std::wstring>* words;
  std::vector<char> answers;
};

DWORD WINAPI CallAll(void* context) {
  Calls* calls = static_cast<Calls*>(context);
  for (size_t i = 0; i < calls->words->size(); ++i) calls->answers[i] = Accepts((*calls->words)[i]);
  return 0;
}

}  // namespace

// The counters start at zero, so a failed query gives 0.
size_t WorkingSetKib() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.WorkingSetSize / 1024;
}

// Needs password_filter set. The first thousand calls are left out of the time, so what is done
// once at the start does not count, and they give the working set that the last figure is compared
// with: growth between the two hints at a leak.
int Measure(wchar_t** argv) {
  SetValue(L"TCAN", argv[2]);
  SetValue(L"PWDCAN", argv[3]);
  const long count = _wtol(argv[5]);
  for (int i = 0; i < 1000; ++i) Accepts(argv[4]);
  const size_t after_first = WorkingSetKib();
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  bool accepted = false;
  for (long i = 0; i < count; ++i) accepted = Accepts(argv[4]);
  QueryPerformanceCounter(&end);
  // Ticks over frequency are seconds: 5,000,000 ticks at 10,000,000 a second are 0.5 s, which over
  // 1,000 calls is 500 us each.
  std::printf("%ld calls: %.1f us each (%s), working set %zu KiB after 1000, %zu KiB after %ld more\n", count,
              1e6 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart) /
                  static_cast<double>(count),
              accepted ? "accepted" : "refused", after_first, WorkingSetKib(), count);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\keblo");
  return 0;
}

// Answers 2 for wrong arguments, 1 if a check failed and 0 if none did. The wide arguments carry
// paths and the word through without a code page.
int wmain(int argc, wchar_t** argv) {
  if (argc != 3 && argc != 6) {
    std::fprintf(stderr, "usage: kebloflt_test KEBLOFLT.DLL KEBLO.EXE | KEBLOFLT.DLL TCAN PWDCAN WORD COUNT\n");
    return 2;
  }
  HMODULE dll = LoadLibraryW(argv[1]);
  Expect(dll != nullptr, "LoadLibrary");
  if (dll == nullptr) return 1;
  const auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(dll, name)); };
  auto initialize = reinterpret_cast<BOOLEAN(NTAPI*)()>(find("InitializeChangeNotify"));
  password_filter = reinterpret_cast<Filter>(find("PasswordFilter"));
  auto notify = reinterpret_cast<NTSTATUS(NTAPI*)(PUNICODE_STRING, ULONG, PUNICODE_STRING)>(find("PasswordChangeNotify"));
  Expect(initialize != nullptr && password_filter != nullptr && notify != nullptr, "the three exports");
  if (initialize == nullptr || password_filter == nullptr || notify == nullptr) return 1;
  // Called before this program sets the registry values, in the order the Local Security Authority
  // uses: initialization first, passwords later.
  Expect(initialize() == TRUE, "InitializeChangeNotify answers TRUE");
  Expect(notify(nullptr, 0, nullptr) == 0, "PasswordChangeNotify does nothing and succeeds");
  if (argc == 6) return Measure(argv);

  const std::wstring dir = TempDir();
  // 0x82 is é in code page 437, the OEM one here.
  const std::wstring tcan = WriteList(dir, L"TCAN", "Dragon\r\nletmein\r\n");
  const std::wstring pwdcan = WriteList(dir, L"PWDCAN", "batter\r\ncaf\x82\r\n");
  // The literal is split because b is a hex digit and would join the \xFE escape. The length is
  // given because the text holds NULs: two bytes of byte order mark and two for each letter make
  // 6.
  const std::wstring utf16 = WriteList(dir, L"UTF16", std::string("\xFF\xFE" "b\0a\0", 6));
  const std::wstring empty = WriteList(dir, L"EMPTY", "");
  SetValue(L"TCAN", tcan);
  SetValue(L"PWDCAN", pwdcan);
  struct Case {
    const char* name;
    std::wstring password;
    bool accepted;
  } cases[] = {
      {"a listed password refused, letters folded", L"DRAGON", false},
      {"a fragment refused", L"my-batter-9", false},
      {"a good password accepted", L"Correct-Horse-42", true},
      {"the empty password accepted", L"", true},
      {"a fragment in the OEM code page refused", L"Caf\u00e9-au-lait", false},
      {"a character the code page cannot hold matches nothing", L"caf\u4e2d", true},
      {"256 characters, a fragment at the end", std::wstring(250, L'x') + L"batter", false},
      {"10,000 characters, good", std::wstring(10000, L'y'), true},
      {"10,000 characters, a fragment in the middle", std::wstring(5000, L'y') + L"batter" + std::wstring(4994, L'y'),
       false},
  };
  // The accepted cases matter as much as the refused ones: a filter that could not read its lists
  // would refuse everything and still pass the others.
  for (const Case& c : cases) Expect(Accepts(c.password) == c.accepted, c.name);

  // Fails closed.
  SetValue(L"TCAN", dir + L"\\missing");
  // This password was accepted with both lists in place, so here and below only the broken setting
  // can be what refuses it.
  Expect(!Accepts(L"Correct-Horse-42"), "TCAN missing: refused");
  // Put back first, so that only one value is wrong at a time.
  SetValue(L"TCAN", tcan);
  SetValue(L"PWDCAN", utf16);
  Expect(!Accepts(L"Correct-Horse-42"), "PWDCAN in UTF-16: refused");
  SetValue(L"PWDCAN", dir);
  Expect(!Accepts(L"Correct-Horse-42"), "PWDCAN a folder: refused");
  DeleteValue(L"PWDCAN");
  Expect(!Accepts(L"Correct-Horse-42"), "the PWDCAN value missing: refused");
  SetValue(L"PWDCAN", L"");
  Expect(!Accepts(L"Correct-Horse-42"), "the PWDCAN value empty: refused");
  // REG_EXPAND_SZ, read at each call.
  SetEnvironmentVariableW(L"KEBLO_TEST_LISTS", dir.c_str());
  SetValue(L"PWDCAN", L"%KEBLO_TEST_LISTS%\\PWDCAN", REG_EXPAND_SZ);
  // The DLL shares this process's environment, so it sees the variable just set. The accepted word
  // is the real proof: a path left unexpanded would be refused like a missing list.
  Expect(!Accepts(L"my-batter-9") && Accepts(L"Correct-Horse-42"), "REG_EXPAND_SZ, expanded, and read at each call");
  SetValue(L"PWDCAN", empty);
  // The same word was refused a moment ago. An empty list file holds no fragments and refuses
  // nothing, whereas an empty registry value refuses everything.
  Expect(Accepts(L"my-batter-9"), "a change of the value takes effect at once");
  SetValue(L"PWDCAN", pwdcan);

  // The filter and keblo.exe agree, word by word.
  std::mt19937 random(2027);
  const wchar_t letters[] = L"abAB\u00e9\u00c9zd-1";
  std::string tcan_bytes, pwdcan_bytes;
  for (int i = 0; i < 30; ++i) {
    std::string line(1 + random() % 5, ' ');
    // Split before the d, a hex digit that would otherwise become part of the \x82 escape. The
    // remainder of 9 leaves out the final NUL.
    for (char& ch : line) ch = "abABz\x82" "d-1"[random() % 9];
    tcan_bytes += line + "\r\n";
  }
  for (int i = 0; i < 20; ++i) {
    // Three to five characters: a fragment of one would refuse every word that holds it, and too
    // few words would be accepted.
    std::string line(3 + random() % 3, ' ');
    for (char& ch : line) ch = "abABz\x82" "d-1"[random() % 9];
    pwdcan_bytes += line + "\r\n";
  }
  const std::wstring random_tcan = WriteList(dir, L"RTCAN", tcan_bytes), random_pwdcan = WriteList(dir, L"RPWDCAN", pwdcan_bytes);
  SetValue(L"TCAN", random_tcan);
  SetValue(L"PWDCAN", random_pwdcan);
  std::vector<std::wstring> words;
  for (int i = 0; i < 2000; ++i) {
    std::wstring word(1 + random() % 8, L' ');
    for (wchar_t& ch : word) ch = letters[random() % 10];
    words.push_back(word);
  }
  int agreed = 0, refused = 0;
  std::vector<char> one_at_a_time;
  for (const std::wstring& word : words) {
    const bool accepted = Accepts(word);
    one_at_a_time.push_back(accepted);
    // (Wine on a loaded machine now and then fails to start a program: a
    // status above 1 is asked for again.)
    DWORD status = 99;
    // Status 0 or 1 is an answer and ends the loop. After three tries without one, the word counts
    // as a disagreement.
    for (int tries = 0; tries < 3 && status > 1; ++tries) status = KebloStatus(argv[2], random_tcan, random_pwdcan, word);
    const bool agrees = (status == 0 && accepted) || (status == 1 && !accepted);
    agreed += agrees;
    if (!agrees) {
      std::string shown;
      for (wchar_t ch : word) shown += ch < 0x80 ? std::string(1, static_cast<char>(ch)) : "U+" + std::to_string(ch);
      std::printf("  [%s]: the filter %s, keblo.exe status %lu\n", shown.c_str(), accepted ? "accepts" : "refuses",
                  static_cast<unsigned long>(status));
    }
    refused += !accepted;
  }
  Expect(agreed == static_cast<int>(words.size()), "agrees with keblo.exe on " + std::to_string(agreed) + " of " +
                                                       std::to_string(words.size()) + " words (" +
                                                       std::to_string(refused) + " refused)");
  // If nearly all words got the same answer, the agreement above would show little; at least a
  // tenth or so of the 2,000 must fall on each side.
  Expect(refused > 200 && refused < 1800, "the random words are both refused and accepted");

  // Several calls at once, on threads of their own.
  constexpr int kThreads = 8;
  // Made at full size before any thread starts, so the addresses handed to the threads stay valid.
  std::vector<Calls> calls(kThreads, Calls{&words, std::vector<char>(words.size())});
  HANDLE threads[kThreads];
  for (int t = 0; t < kThreads; ++t) threads[t] = CreateThread(nullptr, 0, CallAll, &calls[t], 0, nullptr);
  // The answers may be read only once all the threads have ended. The registry values are left
  // alone meanwhile, so each call sees the same lists as the calls made one at a time.
  WaitForMultipleObjects(kThreads, threads, TRUE, INFINITE);
  bool same = true;
  for (int t = 0; t < kThreads; ++t) {
    CloseHandle(threads[t]);
    same = same && calls[t].answers == one_at_a_time;
  }
  Expect(same, "calls at once on 8 threads answer as calls one at a time");

  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\keblo");
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
