#include "launcher/cleanup.h"

#include "launcher/delete_tree.h"
#include "launcher/launcher_state.h"

void (*cleanup_delete_request)(const wchar_t* directory) = delete_tree;

namespace {

// Hand-over of the child's handle. The main thread owns child_process_handle:
// it is the only thread that closes it, exactly once, in
// retire_child_process, after its own wait and the exit-code query. A handler
// never uses that handle beyond duplicating it under the lock; it waits on,
// terminates and closes its own duplicate. The lock is held only around the
// duplication and the retirement, never across a wait, so no handler is held
// up by the main thread's unbounded wait, and handlers share the lock among
// themselves.
HANDLE child_process_handle = nullptr;
SRWLOCK child_handle_lock = SRWLOCK_INIT;

HANDLE duplicate_child_handle() {
  HANDLE own = nullptr;
  AcquireSRWLockShared(&child_handle_lock);
  if (child_process_handle != nullptr &&
      !DuplicateHandle(GetCurrentProcess(), child_process_handle, GetCurrentProcess(), &own, 0,
                       FALSE, DUPLICATE_SAME_ACCESS)) {
    own = nullptr;
  }
  ReleaseSRWLockShared(&child_handle_lock);
  return own;
}

// One delete request: the run directory's tree, removed by delete_tree. The
// shell's SHFileOperationW is not used: it builds paths in MAX_PATH buffers,
// and Wine's, given a tree deeper than that, goes on with an empty path and
// deletes the contents of the current directory instead.
void issue_delete_request() { cleanup_delete_request(run_directory.c_str()); }

bool run_directory_still_there() {
  DWORD attributes = GetFileAttributesW(run_directory.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void publish_child_process(HANDLE process) {
  AcquireSRWLockExclusive(&child_handle_lock);
  child_process_handle = process;
  ReleaseSRWLockExclusive(&child_handle_lock);
}

void retire_child_process() {
  AcquireSRWLockExclusive(&child_handle_lock);
  HANDLE process = child_process_handle;
  child_process_handle = nullptr;
  ReleaseSRWLockExclusive(&child_handle_lock);
  if (process != nullptr) CloseHandle(process);
}

void cleanup_run() {
  HANDLE child = duplicate_child_handle();
  if (child != nullptr) {
    if (WaitForSingleObject(child, kChildGraceMilliseconds) != WAIT_OBJECT_0) {
      TerminateProcess(child, 0);
    }
    CloseHandle(child);
  }
  if (unpack_started != 1) return;
  issue_delete_request();
  for (int attempt = 0; attempt < kDeleteRetries; ++attempt) {
    if (!run_directory_still_there()) return;
    Sleep(kDeleteRetryPauseMilliseconds);
    issue_delete_request();
  }
}

BOOL WINAPI console_event_handler(DWORD event_type) {
  switch (event_type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      cleanup_run();
      break;
    default:
      break;
  }
  return FALSE;
}
