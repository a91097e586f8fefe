// Console events and removal of the run directory.
#pragma once

#include <windows.h>

// How long a console event gives a running child before terminating it.
constexpr DWORD kChildGraceMilliseconds = 5000;
// Delete requests after the first one, with a pause before each.
constexpr int kDeleteRetries = 20;
constexpr DWORD kDeleteRetryPauseMilliseconds = 100;

// The console control handler of the owner role. Interrupt, break, close,
// logoff and shutdown run cleanup_run; every other event type does nothing.
// Always returns FALSE, so the next handler (in the end the system's default,
// which ends the process) still runs.
BOOL WINAPI console_event_handler(DWORD event_type);

// Ends a child that is still running (5 s of grace, then TerminateProcess with
// exit code 0) and, once unpacking has started, removes the run directory:
// up to 21 delete requests, 100 ms apart, until the path is no longer a
// directory. Links inside the tree are removed, never followed. Silent; safe to run from several threads at once.
void cleanup_run();

// Hand-over of the child's process handle between the main thread and the
// handler threads (see cleanup.cpp). The main thread publishes the handle
// right after the start, and retires it (closes it and sets it to null)
// after it has read the exit code.
void publish_child_process(HANDLE process);
void retire_child_process();

// One delete request for |directory| (delete_tree); tests may count the
// requests through it.
extern void (*cleanup_delete_request)(const wchar_t* directory);
