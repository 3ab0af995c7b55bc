// Termination signals: caught into user_abort, held off around critical
// sections, raised again at exit.

#include "signals.h"

#include <array>
#include <cerrno>
#include <pthread.h>

volatile sig_atomic_t user_abort = 0;

const int signals_progress[] = { SIGALRM, SIGUSR1, 0 };

// The last termination signal that arrived, 0 if none.
static volatile sig_atomic_t exit_signal = 0;

// The termination signals and the progress signals.
static sigset_t hooked_signals;

static bool signals_are_initialized = false;

// Depth of nested signals_block calls.
static unsigned int signals_block_count = 0;

static constexpr std::array<int, 6> termination_signals = {
	SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, SIGXFSZ,
};

// Only the flags: the loops notice them and clean up on their own.
static void signal_handler(int sig)
{
	exit_signal = sig;
	user_abort = 1;
}

bool signals_init(void)
{
	sigemptyset(&hooked_signals);
	for (int sig : termination_signals)
		sigaddset(&hooked_signals, sig);
	for (size_t i = 0; signals_progress[i] != 0; ++i)
		sigaddset(&hooked_signals, signals_progress[i]);

	// No SA_RESTART: blocked reads and writes return EINTR, so the
	// loops get to see user_abort.
	struct sigaction sa;
	sa.sa_handler = &signal_handler;
	sa.sa_mask = hooked_signals;
	sa.sa_flags = 0;

	for (int sig : termination_signals) {
		// A signal ignored by the parent (as under nohup) stays ignored.
		struct sigaction old;
		if (sigaction(sig, nullptr, &old) == 0
				&& old.sa_handler == SIG_IGN)
			continue;

		if (sigaction(sig, &sa, nullptr) != 0)
			return true;
	}

	signals_are_initialized = true;
	return false;
}

void signals_block(void)
{
	if (!signals_are_initialized)
		return;

	if (signals_block_count++ == 0) {
		const int saved_errno = errno;
		pthread_sigmask(SIG_BLOCK, &hooked_signals, nullptr);
		errno = saved_errno;
	}
}

void signals_unblock(void)
{
	if (!signals_are_initialized)
		return;

	// A signal that arrived meanwhile is delivered here.
	if (--signals_block_count == 0) {
		const int saved_errno = errno;
		pthread_sigmask(SIG_UNBLOCK, &hooked_signals, nullptr);
		errno = saved_errno;
	}
}

void signals_exit(void)
{
	const int sig = exit_signal;
	if (sig == 0)
		return;

	// The parent sees the same termination as without our handler.
	struct sigaction sa;
	sa.sa_handler = SIG_DFL;
	sigfillset(&sa.sa_mask);
	sa.sa_flags = 0;
	sigaction(sig, &sa, nullptr);
	raise(sig);
}
