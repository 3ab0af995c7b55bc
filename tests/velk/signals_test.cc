// Termination signals. Every case runs in a child process, since the
// handlers and the signal mask are process-wide.

#include "message.h"
#include "progress.h"
#include "signals.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Inside the child: report the failed condition and exit 1.
#define CHILD_CHECK(cond) \
	do { \
		if (!(cond)) { \
			fprintf(stderr, "failed: %s\n", #cond); \
			_exit(1); \
		} \
	} while (0)

bool blocked(int sig)
{
	sigset_t mask;
	pthread_sigmask(SIG_BLOCK, nullptr, &mask);
	return sigismember(&mask, sig) == 1;
}

TEST(Signals, BlockingDoesNothingBeforeInit)
{
	EXPECT_EXIT({
		signals_block();
		CHILD_CHECK(!blocked(SIGINT));
		signals_unblock();
		_exit(0);
	}, testing::ExitedWithCode(0), "");
}

[[noreturn]] void block_nesting_child()
{
	CHILD_CHECK(!signals_init());
	CHILD_CHECK(!blocked(SIGINT));

	errno = EXDEV;
	signals_block();
	CHILD_CHECK(errno == EXDEV);
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, SIGXFSZ,
			SIGALRM, SIGUSR1})
		CHILD_CHECK(blocked(sig));

	signals_block();
	signals_unblock();
	CHILD_CHECK(blocked(SIGINT));

	// Held off until the outermost release.
	raise(SIGTERM);
	CHILD_CHECK(user_abort == 0);
	errno = ENOSPC;
	signals_unblock();
	CHILD_CHECK(errno == ENOSPC);
	CHILD_CHECK(user_abort == 1);
	CHILD_CHECK(!blocked(SIGINT));
	_exit(0);
}

TEST(Signals, BlockingNestsAndKeepsErrno)
{
	EXPECT_EXIT(block_nesting_child(), testing::ExitedWithCode(0), "");
}

[[noreturn]] void raise_again_child(int sig)
{
	// No core files from the signals that dump one.
	const struct rlimit none = {0, 0};
	setrlimit(RLIMIT_CORE, &none);
	CHILD_CHECK(!signals_init());

	// Interrupted calls must fail with EINTR, not restart, and the
	// handler holds the other signals off.
	struct sigaction sa;
	sigaction(sig, nullptr, &sa);
	CHILD_CHECK((sa.sa_flags & SA_RESTART) == 0);
	CHILD_CHECK(sigismember(&sa.sa_mask, SIGALRM) == 1);
	CHILD_CHECK(sigismember(&sa.sa_mask, SIGINT) == 1);

	raise(sig);
	CHILD_CHECK(user_abort == 1);
	signals_exit();
	_exit(3);
}

TEST(Signals, CaughtSignalIsRaisedAgainAtExit)
{
	for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU, SIGXFSZ}) {
		SCOPED_TRACE(sig);
		EXPECT_EXIT(raise_again_child(sig), testing::KilledBySignal(sig), "");
	}
}

TEST(Signals, IgnoredSignalStaysIgnored)
{
	EXPECT_EXIT({
		signal(SIGHUP, SIG_IGN);
		CHILD_CHECK(!signals_init());
		struct sigaction sa;
		sigaction(SIGHUP, nullptr, &sa);
		CHILD_CHECK(sa.sa_handler == SIG_IGN);
		raise(SIGHUP);
		CHILD_CHECK(user_abort == 0);
		// Nothing caught: signals_exit returns.
		signals_exit();
		_exit(0);
	}, testing::ExitedWithCode(0), "");
}

TEST(Signals, ProgressSignalsDoNotAbort)
{
	EXPECT_EXIT({
		message_init();
		progress_init();
		CHILD_CHECK(!signals_init());
		raise(SIGUSR1);
		raise(SIGALRM);
		CHILD_CHECK(user_abort == 0);
		signals_exit();
		_exit(0);
	}, testing::ExitedWithCode(0), "");
}

} // namespace
