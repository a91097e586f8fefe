// Console events and cleanup against real child processes.
//
// The children are this test program itself, started with a hidden test
// (ChildProcess.DISABLED_*) that sleeps, or holds a file open, as told
// through the environment.
#include "launcher/cleanup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "launcher/delete_tree.h"
#include "launcher/launcher_state.h"
#include "win_test_support.h"

namespace {

using zorvan_test::TemporaryDirectory;

// Atomic because some tests run console_event_handler on several threads at once.
std::atomic<int> delete_requests{0};

// Counts the request and then really deletes, so a test can check both the number of attempts and
// what is left on disk.
void counting_delete_request(const wchar_t* directory) {
  ++delete_requests;
  delete_tree(directory);
}

// Starts this program again running |child_test| with |variables| set.
HANDLE start_child(const wchar_t* child_test, const std::vector<std::wstring>& variables) {
  // The child gets its settings by inheriting this process's environment, since CreateProcessW
  // below is given no environment block. Each entry is split at its first '=', so
  // "ZORVAN_TEST_SLEEP_MS=300" sets that name to "300".
  for (const auto& v : variables) {
    size_t eq = v.find(L'=');
    SetEnvironmentVariableW(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str());
  }
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The quotes keep a program path with spaces in one piece. Without the first flag gtest would
  // skip the DISABLED_ test that the filter selects.
  std::wstring command = std::wstring(L"\"") + self +
                         L"\" --gtest_also_run_disabled_tests --gtest_filter=ChildProcess." +
                         child_test;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, so it must be a mutable buffer and not a
  // literal.
  BOOL ok = CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process);
  // Removed whether or not the start succeeded, or the next child would inherit leftovers. A
  // started child already has its own copy.
  for (const auto& v : variables) SetEnvironmentVariableW(v.substr(0, v.find(L'=')).c_str(), nullptr);
  if (!ok) return nullptr;
  // Only the process handle is handed out, and the caller becomes responsible for it.
  CloseHandle(process.hThread);
  return process.hProcess;
}

// An unset variable leaves the zeroed buffer as it is and gives 0, so a child without
// ZORVAN_TEST_EXIT_CODE exits with 0.
DWORD variable_number(const wchar_t* name) {
  wchar_t value[32] = {};
  GetEnvironmentVariableW(name, value, 32);
  return static_cast<DWORD>(_wtoi(value));
}

// Puts the launcher's global state into the middle of a run: unpacking has started, the run
// directory exists with a file in it, and delete requests are counted. The globals outlive each
// test, so TearDown has to reset them.
class Cleanup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory_.valid());
    run_directory.assign((directory_.path() + L"\\onefile_run").c_str());
    ASSERT_TRUE(CreateDirectoryW(run_directory.c_str(), nullptr));
    ASSERT_TRUE(zorvan_test::create_empty_file(std::wstring(run_directory.c_str()) + L"\\app.dll"));
    unpack_started = 1;
    delete_requests = 0;
    cleanup_delete_request = counting_delete_request;
  }
  void TearDown() override {
    cleanup_delete_request = delete_tree;
    // Some tests never publish a child and others have already retired theirs, so this call must
    // cope with having nothing to retire.
    retire_child_process();
    unpack_started = 0;
  }
  static bool run_directory_exists() {
    return GetFileAttributesW(run_directory.c_str()) != INVALID_FILE_ATTRIBUTES;
  }

  TemporaryDirectory directory_{L"cleanup"};
};

TEST(ChildProcess, DISABLED_Sleep) {
  Sleep(variable_number(L"ZORVAN_TEST_SLEEP_MS"));
  // Leaving through ExitProcess makes the exit code the one the parent chose, not gtest's own
  // result.
  ExitProcess(variable_number(L"ZORVAN_TEST_EXIT_CODE"));
}

TEST(ChildProcess, DISABLED_HoldFile) {
  wchar_t path[1024] = {};
  GetEnvironmentVariableW(L"ZORVAN_TEST_HOLD", path, 1024);
  // No delete sharing: nobody can remove the file, nor its folder, meanwhile.
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // Signalled only after the file has been opened, so the parent does not start its cleanup too
  // early. The event is opened and not created here, so the parent must create it before starting
  // this child.
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, L"zorvan_test_hold_ready");
  if (ready != nullptr) SetEvent(ready);
  Sleep(variable_number(L"ZORVAN_TEST_SLEEP_MS"));
  ExitProcess(file == INVALID_HANDLE_VALUE ? 1 : 0);
}

TEST_F(Cleanup, EventTypesThatDoNothing) {
  HANDLE child = start_child(L"DISABLED_Sleep", {L"ZORVAN_TEST_SLEEP_MS=60000"});
  ASSERT_NE(child, nullptr);
  publish_child_process(child);
  // Windows defines the console events 0, 1, 2, 5 and 6; these values lie in the gap between them
  // and above them.
  for (DWORD type : {3u, 4u, 7u, 8u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(console_event_handler(type)) << type;
  }
  EXPECT_EQ(delete_requests, 0);
  EXPECT_TRUE(run_directory_exists());
  // A zero timeout only polls: WAIT_TIMEOUT means the child is still running.
  EXPECT_EQ(WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "child was ended";
  TerminateProcess(child, 9);
}

TEST_F(Cleanup, EventBeforeUnpackingDeletesNothing) {
  // The directory is there to be deleted, so its survival shows that this flag alone holds the
  // handler back.
  unpack_started = 0;
  for (DWORD type : {0u, 1u, 2u, 5u, 6u}) EXPECT_FALSE(console_event_handler(type)) << type;
  EXPECT_EQ(delete_requests, 0);
  EXPECT_TRUE(run_directory_exists());
}

TEST_F(Cleanup, EachActingEventRemovesTheRunDirectory) {
  for (DWORD type : {0u, 1u, 2u, 5u, 6u}) {
    SCOPED_TRACE(type);
    if (!run_directory_exists()) {
      // The previous event removed the directory; without a new one this event would have nothing
      // to delete.
      ASSERT_TRUE(CreateDirectoryW(run_directory.c_str(), nullptr));
    }
    delete_requests = 0;
    EXPECT_FALSE(console_event_handler(type));
    EXPECT_FALSE(run_directory_exists());
    EXPECT_EQ(delete_requests, 1) << "a removed directory needs one request and no pause";
  }
}

TEST_F(Cleanup, ChildThatEndsWithinTheGraceIsNotTerminated) {
  HANDLE child = start_child(L"DISABLED_Sleep",
                             {L"ZORVAN_TEST_SLEEP_MS=300", L"ZORVAN_TEST_EXIT_CODE=42"});
  ASSERT_NE(child, nullptr);
  publish_child_process(child);
  console_event_handler(CTRL_C_EVENT);
  DWORD code = 0;
  // The handle must still be open after the handler returns; it is retired only in TearDown. Code
  // 42 is the child's own, whereas a terminated child would show 0.
  ASSERT_TRUE(GetExitCodeProcess(child, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_FALSE(run_directory_exists());
}

TEST_F(Cleanup, ChildStillRunningAfterTheGraceIsTerminatedWithZero) {
  HANDLE child = start_child(L"DISABLED_Sleep",
                             {L"ZORVAN_TEST_SLEEP_MS=60000", L"ZORVAN_TEST_EXIT_CODE=42"});
  ASSERT_NE(child, nullptr);
  publish_child_process(child);
  ULONGLONG start = GetTickCount64();
  console_event_handler(CTRL_CLOSE_EVENT);
  ULONGLONG waited = GetTickCount64() - start;
  // Termination completes asynchronously, so the exit code is read only once the process has
  // really ended.
  ASSERT_EQ(WaitForSingleObject(child, 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  ASSERT_TRUE(GetExitCodeProcess(child, &code));
  EXPECT_EQ(code, 0u);
  // Not a speed target: the child must have been given its grace at all.
  EXPECT_GE(waited, 4900u);
  EXPECT_FALSE(run_directory_exists());
}

// The main thread's side of a run, as the child launch does it.
struct MainThreadWait {
  // A value no child here exits with, so a code that was never read stands out.
  DWORD exit_code = 12345;
  bool exit_code_read = false;
  void operator()(HANDLE child) {
    WaitForSingleObject(child, INFINITE);
    // The code must be read before the child is retired, because the handle may not be used after
    // that.
    exit_code_read = GetExitCodeProcess(child, &exit_code) != 0;
    retire_child_process();
  }
};

TEST_F(Cleanup, ManyHandlersBesideTheWaitingMainThreadShareTheHandleSafely) {
  DWORD handles_before = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles_before);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    if (!run_directory_exists()) ASSERT_TRUE(CreateDirectoryW(run_directory.c_str(), nullptr));
    // The sleeps cycle through 0, 20, 40, 60 and 80 ms (round 7 gives 20 * 2 = 40), so handlers
    // meet children at different stages of ending.
    HANDLE child = start_child(L"DISABLED_Sleep",
                               {L"ZORVAN_TEST_SLEEP_MS=" + std::to_wstring(20 * (round % 5)),
                                L"ZORVAN_TEST_EXIT_CODE=5"});
    ASSERT_NE(child, nullptr);
    publish_child_process(child);
    MainThreadWait main_side;
    std::thread main_thread([&] { main_side(child); });
    std::vector<std::thread> handlers;
    // i % 2 alternates CTRL_C_EVENT (0) and CTRL_BREAK_EVENT (1), two handlers for each.
    for (int i = 0; i < 4; ++i) handlers.emplace_back([i] { console_event_handler(i % 2); });
    for (auto& t : handlers) t.join();
    main_thread.join();
    EXPECT_TRUE(main_side.exit_code_read);
    EXPECT_EQ(main_side.exit_code, 5u);
  }
  // Every duplicate that a handler made was closed, and the main thread's
  // handle once: nothing leaked, nothing closed twice (a second close of a
  // reused value would have taken some other handle of this process).
  DWORD handles_after = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles_after);
  // The small allowance covers handles the process opens for other reasons. A leak of one handle
  // per round would add 20 and still fail.
  EXPECT_LE(handles_after, handles_before + 2);
}

TEST_F(Cleanup, HandlersDoNotWaitBehindTheMainThreadsUnboundedWait) {
  HANDLE child = start_child(L"DISABLED_Sleep", {L"ZORVAN_TEST_SLEEP_MS=60000"});
  ASSERT_NE(child, nullptr);
  publish_child_process(child);
  MainThreadWait main_side;
  // If the wait in this thread kept handlers out, the handler below could not act until the
  // child's 60 seconds were over.
  std::thread main_thread([&] { main_side(child); });
  Sleep(100);  // let the main side block in its wait
  std::thread handler([] { console_event_handler(CTRL_BREAK_EVENT); });
  handler.join();  // returns after the grace, having terminated the child
  main_thread.join();
  EXPECT_TRUE(main_side.exit_code_read);
  EXPECT_EQ(main_side.exit_code, 0u);
  EXPECT_FALSE(run_directory_exists());
}

TEST_F(Cleanup, DirectoryThatCannotBeRemovedGetsTwentyOneRequests) {
  std::wstring held = std::wstring(run_directory.c_str()) + L"\\app.dll";
  // Created before the child starts, because the child only opens it by name.
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, L"zorvan_test_hold_ready");
  HANDLE holder = start_child(L"DISABLED_HoldFile",
                              {L"ZORVAN_TEST_HOLD=" + held, L"ZORVAN_TEST_SLEEP_MS=30000"});
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(WaitForSingleObject(ready, 20000), WAIT_OBJECT_0);
  cleanup_run();
  // The held file keeps the directory in place, so cleanup repeats its request until it gives up
  // after the 21st.
  EXPECT_EQ(delete_requests, 21);
  EXPECT_TRUE(run_directory_exists());
  // The holder must be gone before the fixture's directory is cleaned up, as its open file blocks
  // removal. It was never published, so its handle is closed here.
  TerminateProcess(holder, 0);
  WaitForSingleObject(holder, 10000);
  CloseHandle(holder);
  CloseHandle(ready);
}

TEST_F(Cleanup, PathThatIsAFileGetsOneRequest) {
  std::wstring file = directory_.path() + L"\\plain_file";
  ASSERT_TRUE(zorvan_test::create_empty_file(file));
  run_directory.assign(file.c_str());
  cleanup_run();
  EXPECT_EQ(delete_requests, 1);
}

}  // namespace
