#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "common/system_error.h"
#include "launcher/launcher_state.h"
#include "payload/run_directory.h"
#include "payload/unpack.h"

namespace {

[[noreturn]] void fail(DWORD code) {
  char message[128 + 3 * kRunDirectoryCapacity];
  std::snprintf(message, sizeof message, "Error, couldn't create run directory '%ls'.",
                run_directory.c_str());
  report_system_error(message, code);
  exit_with_code(kFailureExitCode);
}

// The current user's SID, from the process token. Lives until exit.
PSID current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) fail(GetLastError());
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  auto* user = static_cast<TOKEN_USER*>(std::malloc(size));
  if (user == nullptr) terminate_abnormally();
  if (!GetTokenInformation(token, TokenUser, user, size, &size)) fail(GetLastError());
  CloseHandle(token);
  return user->User.Sid;
}

}  // namespace

void create_run_directory() {
  // Missing ancestors (a temporary folder that does not exist yet) are made
  // the way every entry's directories are; only the run directory is special.
  create_containing_directories(run_directory.c_str());
  // A protected DACL with one inheritable ACE: full access for the current
  // user, nothing for anyone else, and nothing inherited from a shared
  // temporary folder such as C:\Windows\Temp.
  PSID sid = current_user_sid();
  DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
  auto* acl = static_cast<ACL*>(std::malloc(acl_size));
  if (acl == nullptr) terminate_abnormally();
  SECURITY_DESCRIPTOR descriptor;
  if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                             FILE_ALL_ACCESS, sid) ||
      !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    fail(GetLastError());
  }
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
  // CreateDirectoryW fails on an existing directory: this is what makes the
  // directory ours alone rather than one that somebody prepared for us.
  if (!CreateDirectoryW(run_directory.c_str(), &attributes)) fail(GetLastError());
}
