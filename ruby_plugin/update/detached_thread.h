// Starting a thread of the update check that nobody joins: its caller only
// ever waits for it with a limit, through a descriptor it writes.
#pragma once

// Starts body(data) on a detached thread with every signal blocked, so that
// the host's signals keep going to the host's own threads. Answers 0, or the
// error of pthread_create (EAGAIN when the process may not have another
// thread); body then never runs.
int start_detached_thread(void* (*body)(void*), void* data);
