// probe.dll: a packaged application that reports what the launcher gave it.
//
// It writes one block to standard output, exactly (UTF-8, "\n" line ends,
// written with WriteFile so no runtime translates anything):
//   begin pid=<own process id>
//   argc=<n>
//   argv[<i>]=<argument>            one line per element
//   dll=<dll_path>
//   env <NAME>=<value> | env <NAME> unset   one line per protocol variable
//   end
// Texts are escaped so every line stays one line: "\\" for a backslash,
// "\n", "\t", "\r", and "\xHH" for any other control unit.
//
// Arguments it acts on (after argv[0], up to "--spawn-self"):
//   --exit=N        return N (decimal, or hex with 0x; all 32 bits). Without
//                   it the value comes from ZORVAN_TEST_EXIT, else 0.
//   --ready=PATH    create PATH (holding the pid) once the block is written
//   --release=PATH  then wait until PATH exists (at most 120 s)
//   --sleep-ms=N    then sleep N ms
//   --done=PATH     create PATH just before returning
//   --print-dacl=P  print "dacl <P>=<SDDL of P's DACL>" and "user=<own SID>"
//                   (P relative to the folder of dll_path)
//   --spawn-form=F  how --spawn-self names the executable: "plain" (argv[0],
//                   the default), "prefixed" (with \\?\ in front) or "short"
//                   (GetShortPathNameW of argv[0])
//   --spawn-self    start argv[0] again with the arguments that follow, wait
//                   for it and print "spawned exit=<code>" before returning
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "zorvan/run_code.h"

namespace {

const char* const kProtocolVariables[] = {
    "ZORVAN_ONEFILE_PARENT",    "ZORVAN_ONEFILE_START",  "ZORVAN_ONEFILE_TIME_US",
    "ZORVAN_ONEFILE_RANDOM",    "ZORVAN_ONEFILE_DIRECTORY", "ZORVAN_ORIGINAL_ARGV0",
};

void append_utf8_escaped(std::string& out, const wchar_t* text) {
  for (const wchar_t* p = text; *p != 0; ++p) {
    wchar_t c = *p;
    if (c == L'\\') { out += "\\\\"; continue; }
    if (c == L'\n') { out += "\\n"; continue; }
    if (c == L'\t') { out += "\\t"; continue; }
    if (c == L'\r') { out += "\\r"; continue; }
    if (c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
      out += hex;
      continue;
    }
    // A surrogate pair converts as one; a lone surrogate becomes U+FFFD.
    int units = (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) ? 2 : 1;
    char utf8[8];
    int n = WideCharToMultiByte(CP_UTF8, 0, p, units, utf8, sizeof utf8, nullptr, nullptr);
    out.append(utf8, n > 0 ? n : 0);
    p += units - 1;
  }
}

void write_stdout(const std::string& text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

void create_marker(const wchar_t* path) {
  HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string pid = std::to_string(GetCurrentProcessId()) + "\n";
  DWORD written = 0;
  WriteFile(h, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  CloseHandle(h);
}

const wchar_t* option_value(const wchar_t* arg, const wchar_t* name) {
  size_t n = wcslen(name);
  return wcsncmp(arg, name, n) == 0 ? arg + n : nullptr;
}

// The system's splitting rules, inverted (empty arguments kept as "").
void append_quoted(std::wstring& out, const wchar_t* arg) {
  if (*arg != 0 && wcspbrk(arg, L" \t\n\v\"") == nullptr) {
    out += arg;
    return;
  }
  out += L'"';
  size_t pending = 0;
  for (const wchar_t* p = arg; *p != 0; ++p) {
    if (*p == L'\\') { ++pending; continue; }
    out.append(*p == L'"' ? 2 * pending + 1 : pending, L'\\');
    pending = 0;
    out += *p;
  }
  out.append(2 * pending, L'\\');
  out += L'"';
}

DWORD spawn_self(int argc, wchar_t** argv, int first, const wchar_t* form) {
  std::wstring program = argv[0];
  if (wcscmp(form, L"prefixed") == 0) {
    program = L"\\\\?\\" + program;
  } else if (wcscmp(form, L"short") == 0) {
    wchar_t short_path[MAX_PATH * 4];
    DWORD n = GetShortPathNameW(argv[0], short_path, MAX_PATH * 4);
    if (n == 0 || n >= MAX_PATH * 4) {
      write_stdout("short path failed error=" + std::to_string(GetLastError()) + "\n");
      return 0xFFFFFFFF;
    }
    program = short_path;
  }
  std::wstring command_line;
  append_quoted(command_line, program.c_str());
  for (int i = first; i < argc; ++i) {
    command_line += L' ';
    append_quoted(command_line, argv[i]);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process)) {
    write_stdout("spawn failed error=" + std::to_string(GetLastError()) + "\n");
    return 0xFFFFFFFF;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  return code;
}

// The DACL of |path| in SDDL, or "error <code>".
std::string dacl_text(const wchar_t* path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                      nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return "error " + std::to_string(error);
  wchar_t* sddl = nullptr;
  std::string out;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                           DACL_SECURITY_INFORMATION, &sddl,
                                                           nullptr)) {
    append_utf8_escaped(out, sddl);
    LocalFree(sddl);
  } else {
    out = "error " + std::to_string(GetLastError());
  }
  LocalFree(descriptor);
  return out;
}

std::string own_sid_text() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "error";
  char buffer[256];
  DWORD size = 0;
  std::string out = "error";
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    wchar_t* sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
      out.clear();
      append_utf8_escaped(out, sid);
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return out;
}

}  // namespace

extern "C" ZORVAN_RUN_CODE_EXPORT int run_code(int argc, wchar_t** argv, const wchar_t* dll_path) {
  std::string block = "begin pid=" + std::to_string(GetCurrentProcessId()) + "\n";
  block += "argc=" + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) {
    block += "argv[" + std::to_string(i) + "]=";
    append_utf8_escaped(block, argv[i]);
    block += "\n";
  }
  block += "dll=";
  append_utf8_escaped(block, dll_path);
  block += "\n";
  for (const char* name : kProtocolVariables) {
    wchar_t wide_name[64];
    std::swprintf(wide_name, 64, L"%hs", name);
    static wchar_t value[32768];
    DWORD n = GetEnvironmentVariableW(wide_name, value, 32768);
    block += std::string("env ") + name;
    if (n == 0 || n >= 32768) {
      block += " unset\n";
    } else {
      block += "=";
      append_utf8_escaped(block, value);
      block += "\n";
    }
  }
  block += "end\n";
  write_stdout(block);

  unsigned long exit_code = 0;
  wchar_t from_env[64];
  if (GetEnvironmentVariableW(L"ZORVAN_TEST_EXIT", from_env, 64) - 1 < 63) {
    exit_code = std::wcstoul(from_env, nullptr, 0);
  }
  const wchar_t *ready = nullptr, *release = nullptr, *done = nullptr;
  unsigned long sleep_ms = 0;
  int spawn_from = 0;
  const wchar_t* spawn_form = L"plain";
  for (int i = 1; i < argc; ++i) {
    const wchar_t* v;
    if ((v = option_value(argv[i], L"--exit="))) exit_code = std::wcstoul(v, nullptr, 0);
    else if ((v = option_value(argv[i], L"--ready="))) ready = v;
    else if ((v = option_value(argv[i], L"--release="))) release = v;
    else if ((v = option_value(argv[i], L"--done="))) done = v;
    else if ((v = option_value(argv[i], L"--sleep-ms="))) sleep_ms = std::wcstoul(v, nullptr, 10);
    else if ((v = option_value(argv[i], L"--spawn-form="))) spawn_form = v;
    else if (wcscmp(argv[i], L"--spawn-self") == 0) { spawn_from = i + 1; break; }
  }

  for (int i = 1; i < (spawn_from ? spawn_from : argc); ++i) {
    const wchar_t* relative = option_value(argv[i], L"--print-dacl=");
    if (relative == nullptr) continue;
    std::wstring path = dll_path;
    path.resize(path.rfind(L'\\') + 1);
    path += relative;
    std::string line = "dacl ";
    append_utf8_escaped(line, relative);
    write_stdout(line + "=" + dacl_text(path.c_str()) + "\nuser=" + own_sid_text() + "\n");
  }
  if (ready) create_marker(ready);
  if (release) {
    for (int waited = 0; waited < 120000; waited += 20) {
      if (GetFileAttributesW(release) != INVALID_FILE_ATTRIBUTES) break;
      Sleep(20);
    }
  }
  if (sleep_ms) Sleep(sleep_ms);
  if (spawn_from) {
    DWORD code = spawn_self(argc, argv, spawn_from, spawn_form);
    write_stdout("spawned exit=" + std::to_string(code) + "\n");
  }
  if (done) create_marker(done);
  return static_cast<int>(exit_code);
}
